// The plug-in that the guide's examples make up, loaded as a host loads it:
// its routes answer what the guide says they answer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/route_records.h"
#include "support/loaded_plugin.h"
#include "support/test_host.h"
#include "support/test_value.h"
#include "support/unaligned.h"

namespace Zarn::TestSupport {
namespace {

using Runtime::HostRequest;
using Runtime::HostResponse;
using Runtime::HostRouteDescription;

// What one call to a route gave, taken out of the HostResponse before its release, so a test can
// keep several outcomes side by side.
struct Outcome {
    std::uint32_t status = 0;
    std::string error;  // empty on success
    TestValue result;
};

class GuideExamplesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin_.Load()) << plugin_.Error();
        ASSERT_EQ(plugin_.Start(host_), 1);
        for (auto* f = plugin_.Interface().description->functions; f != nullptr; f = f->next) {
            // The map keeps pointers to the plug-in's own descriptions, not copies. Send reads
            // requestOperation through the cast pointer, so it may be given only names whose
            // entries really are routes.
            routes_[f->name] = reinterpret_cast<const HostRouteDescription*>(f);
        }
    }
    // GoogleTest runs this even when an ASSERT in SetUp failed, so Stop can be reached without a
    // successful Load or Start.
    void TearDown() override { plugin_.Stop(); }

    // The function name alone selects the route; method and path are merely handed on in the
    // request, so a name that does not belong to the path is not caught here.
    Outcome Send(const char* function, HttpMethod method, const char* path,
                 const std::string& json = {}) {
        const auto found = routes_.find(function);
        // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded
        // here and the return below keeps the end iterator from being dereferenced.
        EXPECT_NE(found, routes_.end()) << function;
        if (found == routes_.end()) {
            return {};
        }
        HostRequest request{};
        request.method = static_cast<std::uint32_t>(method);
        request.path = path;
        request.functionContext = Copy(found->second->function.context);
        request.contentType = "application/json";
        // An empty text means no body at all: a null pointer with length 0.
        request.body = json.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(json.data());
        request.bodyLength = static_cast<std::uint32_t>(json.size());
        request.handle = host_.Handle();
        HostResponse response;
        // A field the route leaves alone then reads as 0 or null.
        std::memset(&response, 0, sizeof response);
        Copy(found->second->requestOperation)(&response, &request);
        Outcome outcome;
        outcome.status = Copy(response.status);
        if (Copy(response.failed) != 0) {
            // An empty error stands for success, so a failure that brings no text needs a
            // placeholder to stay visible.
            outcome.error = response.errorText == nullptr ? "<no text>" : response.errorText;
        }
        outcome.result = TestValue::CopyOf(response.result);
        // Comes after the error text and the result have been copied, since neither may be read
        // from the response once it is released.
        Copy(response.release)(&response);
        return outcome;
    }

    LoadedPlugin plugin_;
    TestHost host_;
    std::map<std::string, const HostRouteDescription*> routes_;
};

// The steps share one plug-in and build on each other: the IDs, the count and the events at the
// end depend on the requests before them.
TEST_F(GuideExamplesTest, TheBookmarkRoutesAnswerAsTheGuideSays) {
    constexpr const char* kCreate = "PostKelBookmarksV1Bookmarks";
    constexpr const char* kList = "GetKelBookmarksV1Bookmarks";
    // While an agreement is pending, creating is refused and must store nothing: the next bookmark
    // still gets ID 1.
    host_.SetAnswer(HttpMethod::Get, "/kel-license-agreement/v1/agreements",
                    Answer::Value(TestValue::Collection({TestValue::String("pending")})));
    EXPECT_EQ(Send(kCreate, HttpMethod::Post, "/kel-bookmarks/v1/bookmarks",
                   R"({"title": "b", "url": "u"})")
                  .error,
              "Accept the licence agreements first.");

    host_.SetAnswer(HttpMethod::Get, "/kel-license-agreement/v1/agreements",
                    Answer::Value(TestValue::Collection({})));
    // The extra member "colour" must not make the request fail.
    const Outcome first = Send(kCreate, HttpMethod::Post, "/kel-bookmarks/v1/bookmarks",
                               R"({"title": "b", "url": "u", "colour": 1})");
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.status, 201u);
    EXPECT_EQ(first.result["id"], TestValue::Signed(1));
    Send(kCreate, HttpMethod::Post, "/kel-bookmarks/v1/bookmarks", R"({"title": "a", "url": "v"})");

    // "b" was created before "a", so finding "a" first shows that the list is sorted and not in
    // order of creation.
    const Outcome sorted = Send(kList, HttpMethod::Get, "/kel-bookmarks/v1/bookmarks?sort=ByTitle");
    ASSERT_EQ(sorted.error, "");
    ASSERT_EQ(sorted.result.elements.size(), 2u);
    EXPECT_EQ(sorted.result.elements[0]["title"], TestValue::String("a"));
    EXPECT_EQ(Send(kList, HttpMethod::Get, "/kel-bookmarks/v1/bookmarks?sort=Blue").error,
              "Blue is not a valid KelBookmarksSorting enumeration value for 'sort'.");

    // The body is a bare JSON string, quotes included, not an object.
    const Outcome renamed = Send("PutKelBookmarksV1BookmarksByIdTitle", HttpMethod::Put,
                                 "/kel-bookmarks/v1/bookmarks/1/title", R"("c")");
    EXPECT_EQ(renamed.status, 200u);
    EXPECT_EQ(renamed.result["title"], TestValue::String("c"));

    constexpr const char* kDelete = "DeleteKelBookmarksV1BookmarksById";
    EXPECT_EQ(Send(kDelete, HttpMethod::Delete, "/kel-bookmarks/v1/bookmarks/1").status, 204u);
    const Outcome again = Send(kDelete, HttpMethod::Delete, "/kel-bookmarks/v1/bookmarks/1");
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.error, "No bookmark with ID 1");
    // An ID that is not a number is refused for its format, a different error from the one for an
    // unknown ID.
    EXPECT_EQ(Send(kDelete, HttpMethod::Delete, "/kel-bookmarks/v1/bookmarks/abc").error,
              "Value abc for 'id' of type int64 is in an incorrect format");
    // Two bookmarks created and one deleted leave 1; the failed deletions must not lower the
    // count.
    EXPECT_EQ(Send("GetKelBookmarksV1Count", HttpMethod::Get, "/kel-bookmarks/v1/count").result,
              TestValue::Signed(1));

    std::vector<std::string> families;
    for (const RecordedEvent& event : host_.SentEvents()) {
        if (event.name == "OnJsonApiEvent_kel-bookmarks_v1_bookmarks") {
            families.push_back(event.payload["eventType"].bytes + " " + event.payload["uri"].bytes);
        }
    }
    // Compared whole and in order, so the refused creation, the change of title and the failed
    // deletions must add no event of this name.
    EXPECT_EQ(families, (std::vector<std::string>{"Create /kel-bookmarks/v1/bookmarks/1",
                                                  "Create /kel-bookmarks/v1/bookmarks/2",
                                                  "Delete /kel-bookmarks/v1/bookmarks/1"}));
}

}  // namespace
}  // namespace Zarn::TestSupport
