// The API description a host reads after the handshake: one route record
// per endpoint, and the runtime's and the plug-in's types and events.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/abi/argument_location.h"
#include "runtime/abi/http_method_code.h"
#include "runtime/abi/route_records.h"
#include "support/loaded_plugin.h"
#include "support/unaligned.h"

namespace Zarn::TestSupport {
namespace {

using Runtime::ArgumentLocation;
using Runtime::HostRouteDescription;
using Runtime::HttpMethod;

// What one record must say. The path is the template with {id} still in it, and locations has one
// entry per argument, so it is empty for the two GET routes.
struct ExpectedRoute {
    HttpMethod method;
    const char* path;
    std::vector<ArgumentLocation> locations;
};

TEST(DescriptionTest, EveryEndpointHasARouteRecord) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    const Runtime::HostApiDescription* description = plugin.Interface().description;
    ASSERT_NE(description, nullptr);

    const std::map<std::string, ExpectedRoute> expected = {
        {"GetKelLicenseAgreementV1Agreements",
         {HttpMethod::Get, "/kel-license-agreement/v1/agreements", {}}},
        {"GetKelLicenseAgreementV1AllAgreements",
         {HttpMethod::Get, "/kel-license-agreement/v1/all-agreements", {}}},
        {"PostKelLicenseAgreementV1AgreementsByIdAccept",
         {HttpMethod::Post,
          "/kel-license-agreement/v1/agreements/{id}/accept",
          {ArgumentLocation::Path}}},
        {"PostKelLicenseAgreementV1AgreementsByIdDecline",
         {HttpMethod::Post,
          "/kel-license-agreement/v1/agreements/{id}/decline",
          {ArgumentLocation::Path}}},
    };
    std::map<std::string, const HostRouteDescription*> seen;
    std::uint32_t count = 0;
    for (auto* f = description->functions; f != nullptr; f = f->next, ++count) {
        ASSERT_LT(count, 100u) << "the chain does not end";
        const auto* route = reinterpret_cast<const HostRouteDescription*>(f);
        ASSERT_NE(Copy(f->name), nullptr);
        seen[f->name] = route;
    }
    EXPECT_EQ(count, Copy(description->functionCount));
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [name, want] : expected) {
        ASSERT_TRUE(seen.count(name)) << name;
        const HostRouteDescription& route = *seen[name];
        EXPECT_EQ(Copy(route.method), static_cast<std::uint32_t>(want.method)) << name;
        ASSERT_NE(Copy(route.pathTemplate), nullptr);
        EXPECT_STREQ(Copy(route.pathTemplate), want.path);
        EXPECT_NE(Copy(route.function.context), nullptr) << name;
        EXPECT_EQ(Copy(route.function.reserved), 0u) << name;
        EXPECT_EQ(Copy(route.flag), 0u);
        EXPECT_EQ(Copy(route.texts), nullptr);
        EXPECT_EQ(Copy(route.textCount), 0u);
        ASSERT_NE(Copy(route.customMethodName), nullptr);
        EXPECT_STREQ(Copy(route.customMethodName), "");
        std::vector<ArgumentLocation> locations;
        for (auto* node = route.argumentLocations; node != nullptr; node = node->next) {
            locations.push_back(static_cast<ArgumentLocation>(Copy(node->location)));
        }
        EXPECT_EQ(locations, want.locations) << name;
        EXPECT_EQ(Copy(route.function.argumentCount), want.locations.size()) << name;
        std::vector<std::string> tags;
        for (std::uint32_t i = 0; i < Copy(route.function.tagCount); ++i) {
            tags.push_back(route.function.tags[i]);
        }
        EXPECT_EQ(tags, (std::vector<std::string>{"Plugins", "Plugin kel-license-agreement"}))
            << name;
    }
}

TEST(DescriptionTest, TypesAndEventsOfTheRuntimeAndThePlugin) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    const Runtime::HostApiDescription* description = plugin.Interface().description;
    ASSERT_NE(description, nullptr);
    std::vector<std::string> types;
    for (auto* t = description->types; t != nullptr; t = t->next) {
        types.push_back(Copy(t->name));
    }
    // The stored count has to agree with the length of the chain, because a host may rely on
    // either.
    EXPECT_EQ(types.size(), Copy(description->typeCount));
    // Seven types of the runtime, then three of the plug-in. Only their presence is checked, so
    // further types do not break the test.
    for (const char* name :
         {"PluginManagerState", "PluginManagerResource", "PluginResourceEventType",
          "PluginResourceEvent", "PluginLcdsEvent", "PluginLcdsResponse",
          "PluginServiceProxyResponse", "KelLicenseAgreementLicenseAgreementType",
          "KelLicenseAgreementLicenseAgreement",
          "KelLicenseAgreementPluginRegionLocaleChangedEvent"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), name), types.end()) << name;
    }
    std::map<std::string, std::string> events;
    for (auto* e = description->events; e != nullptr; e = e->next) {
        // Building a std::string from a null pointer is undefined, so an event without a
        // description is stored with an empty text.
        events[e->name] = e->description == nullptr ? "" : e->description;
    }
    // operator[] adds an empty entry for a name that is absent, so a missing event fails as a
    // plain text mismatch.
    EXPECT_EQ(events["OnJsonApiEvent"], "Fired when a resource is changed.");
    EXPECT_EQ(events["OnServiceProxyMethodEvent"],
              "Fired when a method-based service proxy message is received.");
}

}  // namespace
}  // namespace Zarn::TestSupport
