#include "runtime/abi/entry_point_name.h"

#include <gtest/gtest.h>

namespace Zarn::Runtime {
namespace {

TEST(EntryPointName, FollowsTheLibrarysFileName) {
    struct Case {
        const char* library;
        const char* entry;
    };
    const Case cases[] = {
        {"hsp-be-kel-license-agreement.dll", "load_kel_license_agreement"},
        {"/usr/lib/kel-host/hsp-be-kel-license-agreement.so", "load_kel_license_agreement"},
        {"C:\\Games\\plugins\\hsp-be-player-notes.dll", "load_player_notes"},
        {"build/hsp-be-fake.so", "load_fake"},
        {"hsp-be-a-b-c", "load_a_b_c"},
        // Not named by the rule: the whole file name, '-' as '_'.
        {"/opt/my-plugin.so", "load_my_plugin"},
        {"./plugins.d/x.so", "load_x"},
        {"hsp-be-.so", "load_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryPointName(c.library), c.entry) << c.library;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
