// The host's routes are declared once: the dispatcher, the Allow header,
// --help and the OpenAPI document all follow the table.
#include "tools/kel-host/http/host_routes.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/tools/support/temp_dir.h"
#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/http/openapi_document.h"
#include "tools/kel-host/options.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {
namespace {

const std::string* FindHeader(const OutgoingAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// A path the route answers: itself, or one below it.
std::string Concrete(const HostRoute& route) {
    return route.Prefix() ? std::string(route.path) + "eula.txt" : std::string(route.path);
}

TEST(HostRoutes, TheTableFeedsTheDispatcherAllowHelpAndOpenApi) {
    TempDir assets;
    TempDir state;
    assets.Write("eula.txt", "e");
    DataStore store;
    std::string error;
    ASSERT_TRUE(store.Open(state.Path(), error)) << error;
    AssetService assetService(assets.Path());
    HostServices services(store, assetService, [] {});
    EventBus bus;
    PluginSet plugins;
    Dispatcher dispatcher(plugins, services, store, bus);

    rapidjson::Document openApi;
    openApi.Parse(OpenApiDocument(plugins.Api(), "", "http://127.0.0.1:1").c_str());
    ASSERT_TRUE(openApi.IsObject());
    const std::string help = UsageText();

    for (const HostRoute& route : HostRoutes()) {
        const std::string what = std::string(route.method) + " " + route.DocumentedPath();
        // --help names it.
        EXPECT_NE(help.find(std::string(route.method) + (route.method[3] ? " " : "  ") +
                            route.DocumentedPath()),
                  std::string::npos)
            << what;
        // The OpenAPI document has it, with its id and every status of the table.
        std::string method = route.method;
        for (char& c : method) {
            c = static_cast<char>(c - 'A' + 'a');
        }
        const auto path = openApi["paths"].FindMember(route.DocumentedPath().c_str());
        ASSERT_NE(path, openApi["paths"].MemberEnd()) << what;
        const auto op = path->value.FindMember(method.c_str());
        ASSERT_NE(op, path->value.MemberEnd()) << what;
        EXPECT_STREQ(op->value["operationId"].GetString(), route.operationId);
        for (const HostRouteAnswer& answer : route.answers) {
            EXPECT_TRUE(op->value["responses"].HasMember(std::to_string(answer.status).c_str()))
                << what << " " << answer.status;
        }
        // The dispatcher answers it (a quit is left out: it would end the test's host).
        IncomingRequest request;
        request.method = route.method;
        request.target = Concrete(route);
        if (std::string(route.path) != kQuitPath) {
            const OutgoingAnswer answer = dispatcher.Handle(request);
            // Its handler answered: not the dispatcher's own 404 or 405.
            EXPECT_EQ(answer.body.find("nothing answers"), std::string::npos) << what;
            EXPECT_NE(answer.status, 405) << what << ": " << answer.body;
        }
        // A plug-in's SendRequest finds the services by the same table.
        bool otherMethod = true;
        const HostRoute* service = FindServiceRoute(route.method, Concrete(route), otherMethod);
        EXPECT_EQ(service, route.service != nullptr ? &route : nullptr) << what;
        EXPECT_FALSE(FindServiceRoute("PATCH", Concrete(route), otherMethod)) << what;
        EXPECT_EQ(otherMethod, route.service != nullptr) << what;
        // Another method is refused with an Allow header that names this one.
        request.method = "PATCH";
        const OutgoingAnswer refused = dispatcher.Handle(request);
        EXPECT_EQ(refused.status, 405) << what;
        const std::string* allow = FindHeader(refused, "Allow");
        ASSERT_NE(allow, nullptr) << what;
        EXPECT_NE(allow->find(route.method), std::string::npos) << what << ": " << *allow;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
