#include "runtime/rest/host_request_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/native_registration.h"
#include "runtime/memory/allocator.h"
#include "runtime/rest/response_writer.h"
#include "runtime/rest/route_registration.h"
#include "support/test_value.h"
#include "support/unaligned.h"
#include "test_routes.h"

namespace Zarn::Runtime {
namespace {

using RestTesting::ArgumentSpec;
using RestTesting::RequestBuilder;
using RestTesting::TestRoutes;
using TestSupport::Copy;

// Answers carry the registered enumerator name instead of the number, so a record of kind 2
// reaches the host as "TermsOfUse".
enum class Kind : std::int32_t { Eula = 1, TermsOfUse = 2 };

struct Record {
    std::string id;
    Kind kind = Kind::Eula;
};

// Keeps the ids it was called with, so a test can tell whether the handler ran at all and what
// text the path capture had become by then.
class FakePlugin {
public:
    CallResult Accept(const std::string& id) {
        received.push_back(id);
        CallResult call;
        // Any id except "2" fails with 404. An unmatched route gives the same status, so the tests
        // tell the two apart by their error text.
        if (id != "2") {
            call.Fail("No record with ID " + id, 404);
        }
        return call;
    }
    std::vector<std::string> received;
};

constexpr const char* kListPath = "/kel-license-agreement/v1/agreements";
constexpr const char* kListName = "GetKelLicenseAgreementV1Agreements";
constexpr const char* kAcceptName = "PostKelLicenseAgreementV1AgreementsByIdAccept";

// Compares raw bytes instead of fields, so a forgotten pointer or a stray byte in any part of the
// record makes the check fail.
bool AllZero(const HostResponse& response) {
    std::array<unsigned char, sizeof(HostResponse)> bytes{};
    std::memcpy(bytes.data(), &response, sizeof response);
    for (unsigned char b : bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

std::string ErrorOf(const HostResponse& response) {
    // Building a std::string from a null pointer is undefined, so a missing error text becomes a
    // visible "<null>" that fails the comparison with a readable message.
    return response.errorText == nullptr ? std::string("<null>") : std::string(response.errorText);
}

class HostRequestHandlerTest : public ::testing::Test {
protected:
    HostRequestHandlerTest() {
        RegisterEnum<Kind>(routes_.Registry(), "PrefixKind")
            .Enumerator("Eula", Kind::Eula)
            .Enumerator("TermsOfUse", Kind::TermsOfUse);
        RegisterStruct<Record>(routes_.Registry(), "PrefixRecord")
            .Member("id", &Record::id)
            .Member("kind", &Record::kind);
        // The lambda reads records_ when a request arrives and returns a copy. It holds a pointer
        // to the fixture, so the route must not be called after the fixture is gone.
        AddGetRoute(routes_.Routes(), tags_, kListPath, [this] { return records_; });
        AddPostRoute(routes_.Routes(), tags_, "/kel-license-agreement/v1/agreements/{id}/accept",
                     plugin_, &FakePlugin::Accept)
            .AddPathParameter("id", "The record's id");
    }

    const RouteContext* Context(std::string_view name) const {
        // Routes are looked up by the name derived from method and path: GET on kListPath is found
        // as kListName. A failed lookup is reported here, but the null pointer is still returned
        // to the caller.
        const RouteContext* context = routes_.Routes().FindContext(name);
        EXPECT_NE(context, nullptr) << name;
        return context;
    }

    // One request through the host's entry, the response kept for checks.
    HostResponse& Send(RequestBuilder& request) {
        // Each call returns the same response_, so a reference kept from an earlier Send shows the
        // newer answer, and text pointers copied out of the old one must not be used again.
        ReleaseResponse(&response_);  // the host hands over a zeroed record
        HandleRequest(&response_, &request.Build());
        return response_;
    }

    // A test may have released the record already. It is then all zero, and this second release
    // finds nothing to free.
    void TearDown() override { ReleaseResponse(&response_); }

    // mutable lets the const Context call Routes() as it would on a non-const object.
    mutable TestRoutes routes_;
    const std::vector<std::string> tags_{"Plugins"};
    std::vector<Record> records_{{"1", Kind::Eula}, {"2", Kind::TermsOfUse}};
    FakePlugin plugin_;
    HostResponse response_{};
};

TEST_F(HostRequestHandlerTest, LiteralGetAnswersTheListWithEnumeratorNames) {
    RequestBuilder request;
    request.Method(HttpMethod::Get).Path(kListPath).Context(Context(kListName));
    const HostResponse& response = Send(request);

    EXPECT_EQ(Copy(response.failed), 0);
    EXPECT_EQ(Copy(response.errorText), nullptr);
    // A handler that sets no status leaves 0, not 200, and the status text is an empty string
    // instead of null. The host can therefore read statusText without a null check.
    EXPECT_EQ(Copy(response.status), 0u);
    ASSERT_NE(Copy(response.statusText), nullptr);
    EXPECT_STREQ(response.statusText, "");
    EXPECT_EQ(Copy(response.headers), nullptr);
    EXPECT_EQ(Copy(response.headerCount), 0u);
    EXPECT_EQ(Copy(response.release), &ReleaseResponse);
    EXPECT_EQ(Copy(response.streamRead), nullptr);
    EXPECT_EQ(Copy(response.stream), nullptr);

    const TestSupport::TestValue result = TestSupport::TestValue::CopyOf(response.result);
    ASSERT_EQ(result.kind, HostValueKind::Collection);
    ASSERT_EQ(result.elements.size(), 2u);
    const TestSupport::TestValue& second = result.elements[1];
    ASSERT_EQ(second.kind, HostValueKind::Structure);
    ASSERT_EQ(second.members.size(), 2u);
    EXPECT_EQ(second.members[0].first, "id");
    EXPECT_EQ(second.members[0].second.bytes, "2");
    EXPECT_EQ(second.members[1].first, "kind");
    // The second record was stored as Kind::TermsOfUse, the number 2, and arrives as text.
    EXPECT_EQ(second.members[1].second.bytes, "TermsOfUse");
}

TEST_F(HostRequestHandlerTest, RequestsThatMatchNoRouteAreInvalidFunctions) {
    // A context picks out one route, but the request's method and path must still match that
    // route. The query case fails because a literal route is compared with the whole target,
    // "?x=1" included.
    struct Case {
        const char* what;
        HttpMethod method;
        std::string path;
        const char* function;
    };
    const std::vector<Case> cases{
        {"query on a literal route", HttpMethod::Get, std::string(kListPath) + "?x=1", kListName},
        {"other method", HttpMethod::Post, kListPath, kListName},
        {"extra segment", HttpMethod::Post, "/kel-license-agreement/v1/agreements/2/accept/x",
         kAcceptName},
        {"no function context", HttpMethod::Get, kListPath, nullptr},
    };
    for (const Case& c : cases) {
        RequestBuilder request;
        // Without a context there is no route to try, and the request gets the same answer as a
        // mismatch.
        request.Method(c.method).Path(c.path).Context(c.function ? Context(c.function) : nullptr);
        const HostResponse& response = Send(request);
        EXPECT_EQ(Copy(response.failed), 1) << c.what;
        EXPECT_EQ(ErrorOf(response), "Invalid function") << c.what;
        EXPECT_EQ(Copy(response.status), 404u) << c.what;
        EXPECT_EQ(Copy(response.result.kind), HostValueKind::Empty) << c.what;
        EXPECT_EQ(Copy(response.release), &ReleaseResponse) << c.what;
        // Released here instead of by the next Send, so that the zero check sees the state right
        // after the release.
        ReleaseResponse(&response_);
        EXPECT_TRUE(AllZero(response_)) << c.what;
    }
    // The third case differs from a valid accept request by one trailing segment, so this shows
    // that the mismatch was found before the handler ran.
    EXPECT_TRUE(plugin_.received.empty());
}

TEST_F(HostRequestHandlerTest, TemplatedPostPassesTheDecodedCaptureToItsHandler) {
    RequestBuilder request;
    request.Method(HttpMethod::Post)
        .Path("/kel-license-agreement/v1/agreements/%37/accept")
        .Context(Context(kAcceptName));
    const HostResponse& failed = Send(request);
    // "%37" is the byte 0x37, the digit "7". The handler gets the decoded text, and since it knows
    // no record 7, the failure below is its own and not a routing error.
    EXPECT_EQ(plugin_.received, std::vector<std::string>{"7"});
    EXPECT_EQ(Copy(failed.failed), 1);
    EXPECT_EQ(ErrorOf(failed), "No record with ID 7");
    EXPECT_EQ(Copy(failed.status), 404u);
    EXPECT_EQ(Copy(failed.result.kind), HostValueKind::Empty) << "a failed call carries no result";
    ReleaseResponse(&response_);
    EXPECT_TRUE(AllZero(response_));

    // The failed reference above also names response_, so its checks had to be finished before
    // this second request is sent.
    RequestBuilder accepted;
    accepted.Method(HttpMethod::Post)
        .Path("/kel-license-agreement/v1/agreements/2/accept")
        .Context(Context(kAcceptName));
    const HostResponse& ok = Send(accepted);
    EXPECT_EQ(Copy(ok.failed), 0);
    EXPECT_EQ(Copy(ok.errorText), nullptr);
    EXPECT_EQ(Copy(ok.status), 0u);
    EXPECT_EQ(Copy(ok.result.kind), HostValueKind::Empty);
    ReleaseResponse(&response_);
    EXPECT_TRUE(AllZero(response_));
}

// Adds a PUT route with one path and one query argument. Its Calls record counts the prepare,
// invoke and release steps, keeps the last handle and arguments, and lets a test supply the answer
// or a preparation error.
class RecordedCallTest : public HostRequestHandlerTest {
protected:
    RecordedCallTest()
        : route_(routes_.Add("Recorded",
                             {{"id", BindingTypeCode::String, ArgumentLocation::Path},
                              {"n", BindingTypeCode::String, ArgumentLocation::Query}},
                             "/r/{id}", HttpMethod::Put)),
          calls_(routes_.CallsOf(route_)) {}

    HostResponse& Put(std::string path) {
        RequestBuilder request;
        request.Method(HttpMethod::Put)
            .Path(std::move(path))
            .Handle(77)
            .Context(Context("Recorded"));
        return Send(request);
    }

    // Must stay declared before calls_: members are initialised in declaration order, and calls_
    // is looked up from route_.
    RouteInfo& route_;
    RestTesting::Calls& calls_;
};

TEST_F(RecordedCallTest, BindsThenPreparesInvokesAndReleasesOnce) {
    calls_.answer = [](CallResult& call) {
        call.result.GetValue().SetString("done");
        call.status = 201;
        call.statusText = "Created";
        call.headers = {{"X-One", "1"}, {"X-Two", "2"}};
    };
    // The capture is "a%20b?n=5", decoded to "a b?n=5", while the query part separately yields n =
    // "5". The same characters therefore appear in both arguments.
    const HostResponse& response = Put("/r/a%20b?n=5");
    EXPECT_EQ(calls_.prepared, 1);
    EXPECT_EQ(calls_.invoked, 1);
    EXPECT_EQ(calls_.released, 1);
    EXPECT_EQ(calls_.lastHandle, 77u);
    ASSERT_EQ(calls_.lastArguments.size(), 2u);
    // The route matches the whole target, so the capture keeps the query too.
    EXPECT_EQ(calls_.lastArguments[0].GetString(), "a b?n=5");
    EXPECT_EQ(calls_.lastArguments[1].GetString(), "5");

    EXPECT_EQ(Copy(response.status), 201u);
    EXPECT_STREQ(response.statusText, "Created");
    ASSERT_EQ(Copy(response.headerCount), 2u);
    EXPECT_STREQ(response.headers[0].name, "X-One");
    EXPECT_STREQ(response.headers[1].value, "2");
    EXPECT_EQ(TestSupport::TestValue::CopyOf(response.result).bytes, "done");
    ReleaseResponse(&response_);
    EXPECT_TRUE(AllZero(response_));
}

TEST_F(RecordedCallTest, FailuresStopBeforeTheHandler) {
    // The unknown query name is found while binding, before preparation, so prepared stays 0. Such
    // a failure carries no status, unlike the 404 of an unmatched route.
    const HostResponse& binding = Put("/r/1?nope=1");
    EXPECT_EQ(ErrorOf(binding), "Unknown argument 'nope' for 'Recorded'.");
    EXPECT_EQ(Copy(binding.status), 0u);
    EXPECT_EQ(calls_.prepared, 0);

    calls_.prepareError = "Couldn't convert";
    const HostResponse& prepare = Put("/r/1");
    EXPECT_EQ(ErrorOf(prepare), "Couldn't convert");
    EXPECT_EQ(Copy(prepare.failed), 1);
    EXPECT_EQ(Copy(prepare.result.kind), HostValueKind::Empty);
    // The count is 1 and not 2 because the first request never reached preparation.
    EXPECT_EQ(calls_.prepared, 1);
    EXPECT_EQ(calls_.invoked, 0);
}

TEST_F(RecordedCallTest, AnExceptionFromTheHandlerBecomesAFailedResponse) {
    calls_.answer = [](CallResult& call) {
        // Writes part of a result before throwing, so the exception arrives while the call already
        // holds an answer.
        call.result.GetValue().SetString("half written");
        throw std::runtime_error("handler broke");
    };
    const HostResponse& response = Put("/r/1");
    EXPECT_EQ(Copy(response.failed), 1);
    EXPECT_EQ(ErrorOf(response), "handler broke");
    EXPECT_EQ(Copy(response.status), 500u);
    EXPECT_EQ(Copy(response.release), &ReleaseResponse);
    EXPECT_EQ(calls_.released, 1) << "the prepared block is released on the way out";
}

TEST_F(RecordedCallTest, AResponseThatStillHoldsAnAnswerIsClearedFirst) {
    calls_.answer = [](CallResult& call) {
        call.result.GetValue().Member("k").SetString("a text long enough to be allocated");
        call.statusText = "Kept";
        call.headers = {{"X", "y"}};
    };
    PluginMemoryStats before{};
    PluginMemoryStats after{};
    (void)Put("/r/1");
    // Taken while response_ still holds one answer. Ten more requests overwrite it, and one answer
    // is held at the end too, so the number of live allocations must be equal. If the old answer
    // were not freed first, each round would add to it.
    ReadMemoryStats(&before);
    RequestBuilder request;
    request.Method(HttpMethod::Put).Path("/r/1").Context(Context("Recorded"));
    for (int i = 0; i < 10; ++i) {
        // Calls the entry directly, because Send would release the record first and hide what is
        // being tested.
        HandleRequest(&response_, &request.Build());  // no release in between
    }
    ReadMemoryStats(&after);
    EXPECT_EQ(after.allocations - after.frees, before.allocations - before.frees);
}

TEST_F(RecordedCallTest, ThousandsOfRequestsLeaveNoAllocationBehind) {
    calls_.answer = [](CallResult& call) {
        Value& value = call.result.GetValue();
        value.Member("text").SetString("a text long enough to be allocated by the arena");
        value.Member("list").Append().SetBlob(reinterpret_cast<const std::uint8_t*>("bytes"), 5);
        call.statusText = "Fine";
        call.headers = {{"X-Header", "value"}};
    };
    // Kind 42 is forced in by a cast to give the third request a named argument that is not an
    // ordinary value.
    HostValue bogus{};
    bogus.kind = static_cast<HostValueKind>(42);
    std::vector<RequestBuilder> requests(6);
    requests[0].Method(HttpMethod::Put).Path("/r/1?n=2").Context(Context("Recorded"));
    requests[1].Method(HttpMethod::Put).Path("/r/1?unknown=%ZZ").Context(Context("Recorded"));
    requests[2].Method(HttpMethod::Put).Path("/r/1").Named("n", bogus).Context(Context("Recorded"));
    requests[3].Method(HttpMethod::Get).Path("/nothing").Context(Context("Recorded"));
    requests[4].Method(HttpMethod::Get).Path(kListPath).Context(Context(kListName));
    requests[5]
        .Method(HttpMethod::Post)
        .Path("/kel-license-agreement/v1/agreements/9/accept")
        .Context(Context(kAcceptName));
    // Mixes successes with failures at different stages, so early exits are measured as well. The
    // release goes through the pointer in the response, as a host would do it. A failed ASSERT
    // leaves just this lambda, not the test.
    auto runAll = [&] {
        for (auto& request : requests) {
            HostResponse response{};
            HandleRequest(&response, &request.Build());
            ASSERT_NE(Copy(response.release), nullptr);
            response.release(&response);
        }
    };
    runAll();  // warms the value page pool
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    // 500 rounds of six requests make 3000, so even one block lost per round would show up
    // clearly.
    for (int round = 0; round < 500; ++round) {
        runAll();
    }
    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    // Without this, the balance checks below would also pass if nothing had been counted at all.
    EXPECT_GT(after.allocations, before.allocations) << "responses allocate through the plug-in";
    EXPECT_EQ(after.allocations - after.frees, before.allocations - before.frees);
    EXPECT_EQ(after.bytesAllocated - after.bytesFreed, before.bytesAllocated - before.bytesFreed);
}

TEST(ResponseWriterTest, ReleaseFreesOnlyWhatTheResponseOwns) {
    // Lives on the stack, so a release that tried to free the stream would be an error at once.
    int streamObject = 0;
    HostResponse response{};
    CallResult call;
    call.Fail("went wrong", 409);
    call.headers = {{"A", "1"}};
    WriteResponse(response, call, nullptr);
    EXPECT_EQ(Copy(response.failed), 1);
    EXPECT_STREQ(response.errorText, "went wrong");
    EXPECT_EQ(Copy(response.status), 409u);
    // Compares the pointer and not the text: an empty status text is one shared string, which the
    // release has to leave alone.
    EXPECT_EQ(Copy(response.statusText), SharedEmptyStatusText());
    ASSERT_EQ(Copy(response.headerCount), 1u);
    // A stream is the host's to release through its own operation.
    response.stream = &streamObject;
    ReleaseResponse(&response);
    EXPECT_TRUE(AllZero(response));
    ReleaseResponse(nullptr);
}

}  // namespace
}  // namespace Zarn::Runtime
