/*
 * Joins a window of a string span in two passes: the first sums the exact length, the second
 * appends into storage reserved once.
 */
#include "runtime/support/join_range.h"

#include <algorithm>

namespace Zarn::Runtime {

std::string JoinRange(std::span<const std::string> items, std::string_view separator,
                      std::size_t first, std::size_t count) {
    std::string result;
    if (first >= items.size() || count == 0) {
        return result;
    }
    // Clamping to the remaining items keeps the sum from overflowing: 5 items, first 3, count 10
    // gives last 5.
    const std::size_t last = first + std::min(count, items.size() - first);
    std::size_t length = separator.size() * (last - first - 1);
    for (std::size_t i = first; i < last; ++i) {
        length += items[i].size();
    }
    result.reserve(length);
    for (std::size_t i = first; i < last; ++i) {
        if (i != first) {
            result += separator;
        }
        result += items[i];
    }
    return result;
}

}  // namespace Zarn::Runtime
