// The OpenAPI document, from `kel-host describe --openapi` and from a running
// host, checked for what a validator would refuse and for what the host
// really serves.
#include <signal.h>

#include <cctype>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "tests/tools/support/host_client.h"
#include "tests/tools/support/host_process.h"
#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// Calls `visit` for every "$ref" anywhere in `value`.
void ForEachRef(const rapidjson::Value& value,
                const std::function<void(const std::string&)>& visit) {
    // Goes through the tree depth first. A string "$ref" is reported and not entered; a member of
    // that name holding anything else, such as a schema property, is searched like other members.
    // Scalars end the recursion.
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            if (std::string(member.name.GetString()) == "$ref" && member.value.IsString()) {
                visit(member.value.GetString());
            } else {
                ForEachRef(member.value, visit);
            }
        }
    } else if (value.IsArray()) {
        for (const auto& item : value.GetArray()) {
            ForEachRef(item, visit);
        }
    }
}

// What an OpenAPI 3.0 validator checks that a generator gets wrong most easily,
// plus the house rules: a description per operation, no unused components.
void ExpectWellFormed(const std::string& text, const std::string& serverUrl) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // The lookups below need members that exist, so the shape is asserted first. An ASSERT here
    // returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(doc.IsObject()) << text.substr(0, 200);
    EXPECT_STREQ(doc["openapi"].GetString(), "3.0.3");
    ASSERT_TRUE(doc["info"]["title"].IsString() && doc["info"]["version"].IsString());
    ASSERT_TRUE(doc.HasMember("servers") && doc["servers"].Size() == 1u);
    EXPECT_EQ(std::string(doc["servers"][0]["url"].GetString()), serverUrl);

    // Every reference resolves, and every component is referred to.
    std::set<std::string> referred;
    // The walk covers the components too, so a component counts as used when another component
    // refers to it.
    ForEachRef(doc, [&](const std::string& ref) {
        referred.insert(ref);
        // Only references within the document are accepted. A failure here leaves the lambda for
        // this one reference, and the walk continues.
        ASSERT_EQ(ref.rfind("#/", 0), 0u) << ref;
        // Without its leading '#', "#/components/schemas/X" is the JSON Pointer
        // "/components/schemas/X".
        EXPECT_NE(rapidjson::Pointer(ref.substr(1).c_str()).Get(doc), nullptr) << ref;
    });
    for (const char* section : {"schemas", "responses"}) {
        for (const auto& component : doc["components"][section].GetObject()) {
            // Rebuilds the reference as the document would write it, because `referred` holds the
            // literal text of each one.
            const std::string ref =
                std::string("#/components/") + section + "/" + component.name.GetString();
            EXPECT_EQ(referred.count(ref), 1u) << "unused: " << ref;
        }
    }
    // The token is the security scheme of every operation.
    const auto& schemes = doc["components"]["securitySchemes"];
    // Security declared at the top level applies to each operation that doesn't override it, so it
    // must be there and not be empty.
    ASSERT_TRUE(doc["security"].IsArray() && !doc["security"].Empty());
    for (const auto& requirement : doc["security"].GetArray()) {
        for (const auto& scheme : requirement.GetObject()) {
            EXPECT_TRUE(schemes.HasMember(scheme.name)) << scheme.name.GetString();
        }
    }
    EXPECT_STREQ(schemes["bearerToken"]["scheme"].GetString(), "bearer");

    // Shared by all paths, since an operationId must be unique in the whole document; insert
    // reports false for a repeated one.
    std::set<std::string> ids;
    // Accepts "default" or three digits starting with 1 to 5: "204" passes, while "2XX" and "600"
    // don't. The casts matter because isdigit is undefined for negative char values.
    auto isStatus = [](const std::string& code) {
        return code == "default" || (code.size() == 3 && code[0] >= '1' && code[0] <= '5' &&
                                     std::isdigit(static_cast<unsigned char>(code[1])) &&
                                     std::isdigit(static_cast<unsigned char>(code[2])));
    };
    for (const auto& path : doc["paths"].GetObject()) {
        const std::string name = path.name.GetString();
        // Each member of a path is taken for an operation. If the generator began to write shared
        // members such as "parameters" or "summary" at this level, this loop would have to skip
        // them.
        for (const auto& operation : path.value.GetObject()) {
            const std::string what = std::string(operation.name.GetString()) + " " + name;
            const auto& op = operation.value;
            ASSERT_TRUE(op.HasMember("operationId")) << what;
            EXPECT_TRUE(ids.insert(op["operationId"].GetString()).second) << what;
            ASSERT_TRUE(op.HasMember("description") && op["description"].GetStringLength() > 0)
                << what;
            ASSERT_TRUE(op.HasMember("responses") && op["responses"].MemberCount() > 0) << what;
            for (const auto& response : op["responses"].GetObject()) {
                const std::string code = response.name.GetString();
                EXPECT_TRUE(isStatus(code)) << what << " " << code;
                const auto& r = response.value;
                // A response given by "$ref" has its description in the component it points to, so
                // either member will do.
                EXPECT_TRUE(r.HasMember("$ref") || r.HasMember("description"))
                    << what << " " << code;
                if (code == "204") {
                    EXPECT_FALSE(r.HasMember("content")) << what;  // nothing is answered
                }
            }
            // Every capture in the path is a declared, required path parameter.
            for (std::size_t open = name.find('{'); open != std::string::npos;
                 open = name.find('{', open + 1)) {
                // For "/page/{file}" the braces are at 6 and 11, so this takes 11 - 6 - 1 = 4
                // characters from position 7: "file". The next search starts just after the
                // opening brace, which finds further captures in the same path.
                const std::string capture = name.substr(open + 1, name.find('}', open) - open - 1);
                bool declared = false;
                if (op.HasMember("parameters")) {
                    for (const auto& p : op["parameters"].GetArray()) {
                        // One single parameter has to meet all three conditions; a query parameter
                        // of the same name doesn't count. Once a match is found, the remaining
                        // parameters are no longer examined.
                        declared = declared ||
                                   (std::string(p["in"].GetString()) == "path" &&
                                    capture == p["name"].GetString() && p["required"].GetBool());
                    }
                }
                EXPECT_TRUE(declared) << what << ": " << capture;
            }
        }
    }
}

// The host's own endpoints, with the statuses they answer on success.
void ExpectHostEndpoints(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // JSON Pointers, in which "~1" stands for a slash inside a key: "/paths/~1page~1{file}/get" is
    // the "get" member of the path "/page/{file}". Reaching down to a status or media type checks
    // each level above it as well.
    for (const char* pointer :
         {"/paths/~1host~1v1~1events/get/responses/200/content/text~1event-stream",
          "/paths/~1host~1v1~1region-locale/get/responses/200",
          "/paths/~1host~1v1~1region-locale/post/requestBody",
          "/paths/~1host~1v1~1region-locales/get/responses/200/content/application~1json",
          "/paths/~1/get/responses/200/content/text~1html",
          "/paths/~1page~1{file}/get/responses/200", "/paths/~1host~1v1~1api/get/responses/200",
          "/paths/~1host~1v1~1openapi.json/get/responses/200",
          "/paths/~1data-store~1v1~1install-settings~1{key}/get/responses/204",
          "/paths/~1data-store~1v1~1install-settings~1{key}/post/responses/204",
          "/paths/~1kel-license-agreement~1assets~1{file}/get/responses/200/content/text~1plain",
          "/paths/~1process-control~1v1~1process~1quit/post/responses/204",
          "/paths/~1process-control~1v1~1process~1quit/post/responses/401"}) {
        // Get gives null as soon as one step is missing, and the loop goes on, so one run lists
        // every absent endpoint.
        EXPECT_NE(rapidjson::Pointer(pointer).Get(doc), nullptr) << pointer;
    }
}

TEST(OpenApiDocument, DescribeAndTheServedCopyAreWellFormedAndCoverTheHost) {
    // The host's own part of the document must hold whichever plug-in supplies the rest.
    for (const char* plugin : {KEL_FAKE_PLUGIN_PATH, KEL_PLUGIN_PATH}) {
        // The port given to --listen must show up twice in the output: in the server URL and as
        // the suffix of the token's name.
        const Finished described =
            RunHost({"describe", "--openapi", "--plugin", plugin, "--listen", "127.0.0.1:8123"});
        ASSERT_EQ(described.exitCode, 0) << described.err;
        ExpectWellFormed(described.out, "http://127.0.0.1:8123");
        ExpectHostEndpoints(described.out);
        EXPECT_NE(described.out.find("\"kel-host-token-8123\""), std::string::npos);
    }

    TempDir assets;
    TempDir state;
    assets.Write("eula.txt", "e");
    // Declared after the directories, so it is destroyed before them, and they are still there
    // while the host object is cleaned up.
    HostProcess host;
    ASSERT_TRUE(host.Start(
        {"--plugin", KEL_FAKE_PLUGIN_PATH, "--assets", assets.Path(), "--state-dir", state.Path()}))
        << host.Err();
    httplib::Client client = HostClient(host);
    httplib::Result served = client.Get("/host/v1/openapi.json");
    // The result is false when no response came at all, so it is checked before the status is read
    // through it.
    ASSERT_TRUE(served);
    ASSERT_EQ(served->status, 200);
    // No --listen was passed this time, so the expected URL is built from the port the host
    // reports.
    ExpectWellFormed(served->body, "http://127.0.0.1:" + std::to_string(host.Port()));
    ExpectHostEndpoints(served->body);
    host.Kill(SIGTERM);
    // An exit code of 0 after SIGTERM means that the host shut down in an orderly way instead of
    // being ended by the signal.
    EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
}  // namespace Zarn::KelHost
