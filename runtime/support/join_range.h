#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace Zarn::Runtime {

// The items from `first` on, at most `count` of them, separated by
// `separator`; empty when `first` is past the end or `count` is 0.
std::string JoinRange(std::span<const std::string> items, std::string_view separator,
                      std::size_t first, std::size_t count);

}  // namespace Zarn::Runtime
