/*
 * Checks the numeric ids that C++ types carry at run time. Some ids are fixed numbers that must
 * stay as given, others are derived from the type, and the last test puts both sorts into one map
 * to show that no two entries share a number. The other tests check that a type has a single id
 * record, whatever const or reference is added to it.
 */
#include "runtime/binding/type_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/binding/builtin_types.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime {
namespace {

// These two types are given no id here, so they stand for the derived case.
struct LocalRecord {};
enum class LocalEnum { A };

// The name is there for failure messages; only the id takes part in the comparison.
struct NamedId {
    std::string name;
    std::uint32_t id;
};

// Ids that other areas register under fixed numbers; no derived id may take one.
const std::vector<NamedId> kWellKnownIds = {
    {"void", kVoidTypeIdValue},
    {"PluginManagerState", 0xF4E3B901},
    {"PluginManagerResource", 0xFA58397C},
    {"PluginResourceEventType", 0xDC24D2AD},
    {"PluginResourceEvent", 0xA54F35FD},
    {"PluginLcdsEvent", 0x739F2EF4},
    {"PluginLcdsResponse", 0xF4476A4F},
    {"PluginServiceProxyResponse", 0x2C5E7588},
    {"KelLicenseAgreementLicenseAgreementType", 0x0FDC8AC8},
    {"KelLicenseAgreementLicenseAgreement", 0xE10D9FF0},
    {"KelLicenseAgreementPluginRegionLocaleChangedEvent", 0x21DF01AC},
};

// Pairs a type's id with a label. The label is free text and is not checked against the type.
template <typename T>
NamedId Entry(const char* name) {
    return {name, TypeIdOf<T>().id};
}

TEST(TypeIdTest, GivenIdsAreUsedAsGiven) {
    EXPECT_EQ(TypeIdOf<void>().id, kVoidTypeIdValue);
    // The addresses must match, not just the numbers, so both ways of asking lead to the same
    // record.
    EXPECT_EQ(&VoidTypeId(), &TypeIdOf<void>());
    EXPECT_EQ(TypeIdOf<BindingHelpFormat>().id, 0x2698AA94u);
    EXPECT_EQ(TypeIdOf<BindingAsyncCancelEvent>().id, 0x96EAAF44u);
}

TEST(TypeIdTest, OneRecordPerTypeWhateverTheQualifiers) {
    // Type ids are passed around by pointer, for example in EnumValue, so a second record for a
    // qualified type would break comparisons by address.
    EXPECT_EQ(&TypeIdOf<LocalRecord>(), &TypeIdOf<const LocalRecord>());
    EXPECT_EQ(&TypeIdOf<LocalRecord>(), &TypeIdOf<const LocalRecord&>());
    EXPECT_NE(TypeIdOf<LocalRecord>().id, TypeIdOf<LocalEnum>().id);
    // The constant and the run-time record must agree on the number.
    EXPECT_EQ(TypeIdOf<LocalRecord>(), TypeId{kTypeIdValueOf<LocalRecord>});
}

TEST(TypeIdTest, NoTwoKnownTypesShareAnId) {
    std::vector<NamedId> all = kWellKnownIds;
    // Types with a fixed id are listed too. Void is left out because kWellKnownIds already has it
    // and it would clash with itself. A type is covered only if it is listed, so new ones have to
    // be added here.
    const std::vector<NamedId> derived = {
        Entry<bool>("bool"),
        Entry<std::int8_t>("int8"),
        Entry<std::uint8_t>("uint8"),
        Entry<std::int16_t>("int16"),
        Entry<std::uint16_t>("uint16"),
        Entry<std::int32_t>("int32"),
        Entry<std::uint32_t>("uint32"),
        Entry<std::int64_t>("int64"),
        Entry<std::uint64_t>("uint64"),
        Entry<float>("float"),
        Entry<double>("double"),
        Entry<std::string>("string"),
        Entry<Value>("Value"),
        Entry<std::vector<std::string>>("vector<string>"),
        Entry<std::vector<Value>>("vector<Value>"),
        Entry<std::vector<std::int32_t>>("vector<int32>"),
        Entry<LocalRecord>("LocalRecord"),
        Entry<LocalEnum>("LocalEnum"),
        Entry<BindingHelpFormat>("BindingHelpFormat"),
        Entry<BindingAsyncState>("BindingAsyncState"),
        Entry<BindingFullTypeIdentifier>("BindingFullTypeIdentifier"),
        Entry<BindingFullArgumentHelp>("BindingFullArgumentHelp"),
        Entry<BindingFullFunctionHelp>("BindingFullFunctionHelp"),
        Entry<BindingFullEnumValueHelp>("BindingFullEnumValueHelp"),
        Entry<BindingFullFieldHelp>("BindingFullFieldHelp"),
        Entry<BindingFullTypeHelp>("BindingFullTypeHelp"),
        Entry<BindingFullEventHelp>("BindingFullEventHelp"),
        Entry<BindingFullApiHelp>("BindingFullApiHelp"),
        Entry<BindingGenericEvent>("BindingGenericEvent"),
        Entry<BindingCallbackEvent>("BindingCallbackEvent"),
        Entry<BindingGenericAsyncEvent>("BindingGenericAsyncEvent"),
        Entry<BindingAsyncFailureEvent>("BindingAsyncFailureEvent"),
        Entry<BindingAsyncCancelEvent>("BindingAsyncCancelEvent"),
    };
    all.insert(all.end(), derived.begin(), derived.end());
    std::map<std::uint32_t, std::string> seen;
    for (const NamedId& entry : all) {
        // On a clash emplace keeps the earlier entry and returns its position, so the message can
        // name both: if int8 had the id of bool, it would read "int8 and bool share the id".
        auto [position, inserted] = seen.emplace(entry.id, entry.name);
        EXPECT_TRUE(inserted) << entry.name << " and " << position->second << " share the id "
                              << std::hex << entry.id;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
