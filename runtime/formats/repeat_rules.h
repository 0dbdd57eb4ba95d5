#pragma once
// What a value does to a node that already holds one: the member a key
// names a second time in the same map, and what lies inside it. The three
// formats the readers take agree on most of it, so only where they differ
// is a rule: a scalar always replaces what was there, and a container after
// a value of another kind replaces it too.
#include <cstdint>

namespace Zarn::Runtime {

enum class ContainerAgain : std::uint8_t {
    Replace,    // the earlier container goes
    Merge,      // members go into the earlier structure, each by these rules again
    Append,     // elements go after the earlier collection's
    Overwrite,  // elements go over the earlier collection's, position by position,
                // each by these rules again; the earlier ones past the later ones stay
};

enum class NullAgain : std::uint8_t {
    Keep,   // null writes nothing: the earlier value stays
    Clear,  // null empties the node
};

struct RepeatRules {
    ContainerAgain arrayAfterArray;
    ContainerAgain mapAfterMap;
    NullAgain null;
};

// Side by side, so that a change to one format's rule is seen against the
// others'. A YAML mapping replaces an earlier mapping under the same key
// instead of merging into it, as it replaces anything else.
// clang-format off
//                                             array after array          map after map            null
inline constexpr RepeatRules kJsonRules        {ContainerAgain::Append,    ContainerAgain::Merge,   NullAgain::Keep};
inline constexpr RepeatRules kMessagePackRules {ContainerAgain::Overwrite, ContainerAgain::Merge,   NullAgain::Keep};
inline constexpr RepeatRules kYamlRules        {ContainerAgain::Append,    ContainerAgain::Replace, NullAgain::Clear};
// clang-format on

}  // namespace Zarn::Runtime
