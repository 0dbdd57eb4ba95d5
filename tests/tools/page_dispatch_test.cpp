// The page and the region/locale list as the dispatcher answers them, without a transport.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/tools/support/file_contents.h"
#include "tests/tools/support/temp_dir.h"
#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {
namespace {

// Returns the first value whose name matches exactly, case included, or null when there is none.
// The pointer leads into the answer, so the answer must outlive it.
const std::string* FindHeader(const OutgoingAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Wires a real dispatcher to a real store and asset folder in temporary directories and calls it
// directly. The plug-in set stays empty, so the answers come from the host's own routes.
class PageDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One text at the root and one under EUW/de_DE give the two entries that the region/locale
        // test counts. A failed Open ends SetUp fatally, and the test body is then not run.
        assets_.Write("eula.txt", "default");
        assets_.Write("EUW/de_DE/eula.txt", "german");
        std::string error;
        ASSERT_TRUE(store_.Open(state_.Path(), error)) << error;
    }

    OutgoingAnswer Send(const std::string& method, const std::string& target,
                        const std::string& body = "") {
        IncomingRequest request;
        request.method = method;
        request.target = target;
        request.body = body;
        // A request without a body goes out without a content type, as a plain GET or HEAD would.
        if (!body.empty()) {
            request.contentType = "application/json";
        }
        return dispatcher_.Handle(request);
    }

    // Order matters here: members are built from top to bottom, and the later ones are given the
    // earlier ones, so the dispatcher comes last and is destroyed first.
    TempDir assets_;
    TempDir state_;
    DataStore store_;
    AssetService assetService_{assets_.Path()};
    HostServices services_{store_, assetService_, [] {}};
    EventBus bus_;
    PluginSet plugins_;
    Dispatcher dispatcher_{plugins_, services_, store_, bus_};
};

TEST_F(PageDispatchTest, ServesThePageWithItsTypesAndAStrictPolicy) {
    // The expected bodies are read from the source tree, so the test follows edits to the page and
    // fails if the host serves anything but the current files.
    const std::filesystem::path folder =
        std::filesystem::path(KEL_SOURCE_DIR) / "tools/kel-host/page";
    struct Case {
        const char* target;
        const char* file;
        const char* type;
    };
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/?token=abc", "index.html", "text/html; charset=utf-8"},
        {"/page/page.js", "page.js", "text/javascript; charset=utf-8"},
        {"/page/page.css", "page.css", "text/css; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const OutgoingAnswer answer = Send("GET", c.target);
        EXPECT_EQ(answer.status, 200) << c.target;
        EXPECT_EQ(answer.contentType, c.type) << c.target;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files; the message
        // names the target instead.
        EXPECT_TRUE(answer.body == ReadFile((folder / c.file).string()))
            << c.target << " is not " << c.file;
        const std::string* policy = FindHeader(answer, "Content-Security-Policy");
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE(policy, nullptr) << c.target;
        EXPECT_NE(policy->find("default-src 'none'"), std::string::npos);
        EXPECT_NE(policy->find("script-src 'self'"), std::string::npos);
        EXPECT_NE(policy->find("frame-ancestors 'none'"), std::string::npos);
        ASSERT_NE(FindHeader(answer, "X-Content-Type-Options"), nullptr);
        EXPECT_EQ(*FindHeader(answer, "Referrer-Policy"), "no-referrer");
    }

    const OutgoingAnswer missing = Send("GET", "/page/missing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body,
              R"({"httpStatus":404,"message":"kel-host: the page has no file /page/missing.js"})");
    // The page is only read.
    for (const char* target : {"/", "/page/page.js"}) {
        const OutgoingAnswer post = Send("POST", target);
        EXPECT_EQ(post.status, 405) << target;
        const std::string* allow = FindHeader(post, "Allow");
        ASSERT_NE(allow, nullptr) << target;
        EXPECT_NE(allow->find("GET"), std::string::npos) << *allow;
    }
    const OutgoingAnswer head = Send("HEAD", "/");
    EXPECT_EQ(head.status, 200);
}

TEST_F(PageDispatchTest, RegionLocalesFollowTheStoredChoice) {
    // Asks for the list anew on each call and returns the current choice as region/locale. The
    // count of two is checked each time, so choosing XX/yy, which has no folder, must not add an
    // entry.
    const auto current = [this]() {
        const OutgoingAnswer answer = Send("GET", "/host/v1/region-locales");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "application/json");
        rapidjson::Document doc;
        doc.Parse(answer.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << answer.body;
        EXPECT_EQ(doc["regionLocales"].Size(), 2u) << answer.body;
        return std::string(doc["current"]["region"].GetString()) + "/" +
               doc["current"]["locale"].GetString();
    };
    // Before a choice is stored both names are empty, which leaves just the separator.
    EXPECT_EQ(current(), "/");
    ASSERT_EQ(Send("POST", "/host/v1/region-locale", R"({"region":"EUW","locale":"de_DE"})").status,
              200);
    EXPECT_EQ(current(), "EUW/de_DE");
    // A choice without a folder is still reported as the current one.
    ASSERT_EQ(Send("POST", "/host/v1/region-locale", R"({"region":"XX","locale":"yy"})").status,
              200);
    EXPECT_EQ(current(), "XX/yy");
    // The plural path is the list and can only be read; a choice is posted to the singular one.
    EXPECT_EQ(Send("POST", "/host/v1/region-locales").status, 405);
}

TEST_F(PageDispatchTest, MediaTypesAreReadWithoutRegardToCase) {
    struct Case {
        const char* type;
        int status;
    };
    // Parameters after the semicolon are ignored and a +json suffix counts as JSON, but
    // application/jsonx shows that a matching beginning is not enough.
    const Case cases[] = {
        {"application/json", 200},
        {"APPLICATION/JSON", 200},
        {"Application/Json; Charset=UTF-8", 200},
        {"application/VND.API+JSON", 200},
        {"text/plain", 415},
        {"application/jsonx", 415},
    };
    for (const Case& c : cases) {
        // Built by hand rather than with Send, which fills the contentType field. Here the type is
        // given just as a header, so the dispatcher has to find it there.
        IncomingRequest request;
        request.method = "POST";
        request.target = "/host/v1/region-locale";
        request.body = R"({"region":"EUW","locale":"de_DE"})";
        request.headers = {{"Content-Type", c.type}};
        EXPECT_EQ(dispatcher_.Handle(request).status, c.status) << c.type;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
