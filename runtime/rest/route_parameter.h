#pragma once
// One capture of a path template: "{name}" is a Segment (stops at "/"),
// "{+name}" a Reserved capture (takes the rest, "/" included) and "{#name}" a
// Fragment ("#" followed by the rest). Kind None only comes from a stray "}".
#include <cstdint>
#include <string>

namespace Zarn::Runtime {

enum class RouteParameterKind : std::uint32_t {
    None = 0,
    Segment = 1,
    Reserved = 2,
    Fragment = 3,
};

struct RouteParameter {
    RouteParameterKind kind = RouteParameterKind::None;
    std::string name;

    bool operator==(const RouteParameter&) const = default;
};

}  // namespace Zarn::Runtime
