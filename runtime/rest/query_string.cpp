/*
 * Cuts the raw text into pieces first and decodes names and values afterwards, so an escaped "%26"
 * or "%3D" ends up as data instead of a separator.
 */
#include "runtime/rest/query_string.h"

#include "runtime/rest/percent_decode.h"

namespace Zarn::Runtime {

QueryPairs ParseQueryString(std::string_view text) {
    QueryPairs pairs;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('&', start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t equals = piece.find('=');
        // Without "=", equals is npos and the whole piece is the name.
        std::string name = PercentDecode(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos
                                ? std::string()
                                : PercentDecode(piece.substr(equals + 1));
        // Empty pieces land here too: "a=1&&b" stores "a", "" and "b", and an empty text stores
        // one pair with an empty name.
        pairs.insert_or_assign(std::move(name), std::move(value));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace Zarn::Runtime
