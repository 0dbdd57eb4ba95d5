/*
 * Checks the two pure text functions behind resource events: one reduces a path to the event name
 * its family shares, the other tests a path against a pattern with '*'. Both are driven from
 * tables and need no host.
 */
#include "runtime/host/resource_event_name.h"

#include <gtest/gtest.h>

namespace Zarn::Runtime {
namespace {

// Empty pieces between slashes are dropped, and at most three pieces are kept, or five when the
// first is "kel-platform-config". So "//a///b//c//d//e" ends after c, while the namespaces path
// keeps A and B but loses C. Paths without pieces give the bare "OnJsonApiEvent".
TEST(ResourceEventNameTest, FamilyNamesFromPaths) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/kel-license-agreement/v1/agreements",
         "OnJsonApiEvent_kel-license-agreement_v1_agreements"},
        {"/kel-license-agreement/v1/agreements/eula/accept",
         "OnJsonApiEvent_kel-license-agreement_v1_agreements"},
        {"/kel-platform-config/v1/namespaces/A/B/C",
         "OnJsonApiEvent_kel-platform-config_v1_namespaces_A_B"},
        {"/kel-platform-config/v1", "OnJsonApiEvent_kel-platform-config_v1"},
        {"", "OnJsonApiEvent"},
        {"/", "OnJsonApiEvent"},
        {"///", "OnJsonApiEvent"},
        {"a//b/", "OnJsonApiEvent_a_b"},
        {"//a///b//c//d//e", "OnJsonApiEvent_a_b_c"},
        // Only the first piece selects the longer limit.
        {"/x/kel-platform-config/a/b/c", "OnJsonApiEvent_x_kel-platform-config_a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResourceEventName(c.path), c.name) << c.path;
    }
}

// The whole path must match, and '*' does not cross a slash. Between slashes it may stand for
// nothing, as in "/a//c", but at the end it needs at least one character, so "/a/" fails.
TEST(ResourceEventNameTest, PatternMatching) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/a/*/c", "/a/b/c", true},
        {"/a/*/c", "/a//c", true},
        {"/a/*/c", "/a/bbb/c", true},
        {"/a/*/c", "/a/b/d", false},
        {"/a/*/c", "/a/b/c/", false},
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/bcd", true},
        {"/a/*", "/a/", false},
        {"/a/*", "/a/b/c", false},
        {"/a/*c", "/a/bc", false},
        {"/a/b", "/a/b", true},
        {"/a/b", "/a/bc", false},
        {"/a/bc", "/a/b", false},
        {"*", "x", true},
        {"*", "", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResourcePatternMatches(c.pattern, c.path), c.matches)
            << c.pattern << " vs " << c.path;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
