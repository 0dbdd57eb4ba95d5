// The end-to-end tests trust the test host's records and counts, so the
// parts that a plug-in cannot check for itself are pinned here.
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Zarn::TestSupport {
namespace {

// The host records are packed and gtest's assertions bind their operands to
// references, which must not point at misaligned fields: compare copies.
template <typename T>
T Field(T value) {
    // The copy is made when the argument is passed by value; gtest then binds its reference to the
    // returned temporary, which is aligned.
    return value;
}

// The request borrows the path pointer, so the text must outlive it; the string literals used here
// do. The remaining fields are zero.
HostRequest Get(const char* path) {
    HostRequest request{};
    request.method = Code(HttpMethod::Get);
    request.path = path;
    return request;
}

TEST(TestHostTest, StreamPiecesSplitAtTheReadersCapacityAndEnd) {
    TestHost host;
    // Three pieces: six bytes with more to come, a read that fails, and two last bytes.
    host.SetAnswer(HttpMethod::Get, "/s",
                   Answer::Stream({{"abcdef", true}, {"", true, true}, {"gh", false}}));
    HostFunctions* f = host.Functions();
    HostRequest request = Get("/s");
    HostResponse response{};
    f->SendRequest(f, &response, &request);
    ASSERT_NE(Field(response.streamRead), nullptr);
    // The announced size is the sum of the pieces, 6 + 0 + 2; the failing piece adds nothing.
    EXPECT_EQ(Field(response.streamSize), 8u);

    // Four bytes are fewer than the first piece holds, so "abcdef" must arrive as "abcd" and "ef".
    // The failed third read reports no bytes but leaves more set, and the next one carries on with
    // "gh". Reading past the end succeeds with zero bytes.
    std::uint8_t buffer[4];
    const struct {
        std::uint8_t ok;
        std::uint32_t size;
        std::uint8_t more;
        const char* bytes;
    } reads[] = {{1, 4, 1, "abcd"}, {1, 2, 1, "ef"}, {0, 0, 1, ""}, {1, 2, 0, "gh"}, {1, 0, 0, ""}};
    for (const auto& expected : reads) {
        // The size goes in as the buffer's capacity and comes back as the bytes read, so it is set
        // afresh for each read.
        std::uint32_t size = sizeof buffer;
        std::uint8_t more = 1;
        EXPECT_EQ(response.streamRead(response.stream, buffer, &size, &more), expected.ok);
        EXPECT_EQ(size, expected.size);
        EXPECT_EQ(more, expected.more);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), expected.bytes);
    }
    // The stream and its release function are copied out first, because they are used after the
    // response itself has been released: the stream has a lifetime of its own.
    void* stream = response.stream;
    Runtime::StreamReleaseFn releaseStream = response.streamRelease;
    response.release(&response);
    releaseStream(stream);
    releaseStream(stream);
    response.release(&response);
    const ReleaseCounts counts = host.Counts();
    EXPECT_EQ(counts.responsesGiven, 1);
    EXPECT_EQ(counts.responsesReleased, 1);
    EXPECT_EQ(counts.streamsGiven, 1);
    EXPECT_EQ(counts.streamsReleased, 1);
    // The second release of the stream and of the response are counted here, one each, and leave
    // the released counts at 1.
    EXPECT_EQ(counts.repeatedReleases, 2);
}

TEST(TestHostTest, UnansweredRequestFailsAndValuesRoundTrip) {
    TestHost host;
    // Covers nesting, a negative number and a blob with a leading NUL. The blob needs its explicit
    // length 2, since a string built from the bare literal would end at the NUL and be empty.
    const TestValue value = TestValue::Structure(
        {{"a", TestValue::Collection({TestValue::Signed(-3), TestValue::String("x")})},
         {"b", TestValue::Blob(std::string("\0z", 2))}});
    host.SetAnswer(HttpMethod::Get, "/v", Answer::Value(value, 200));
    HostFunctions* f = host.Functions();

    HostRequest missing = Get("/none");
    HostResponse response{};
    // A request without a prepared answer still fills in a response, with an error text and status
    // 404, and that response has to be released like the others.
    f->SendRequest(f, &response, &missing);
    ASSERT_NE(Field(response.errorText), nullptr);
    EXPECT_STREQ(response.errorText, "Test host has no answer for GET /none");
    EXPECT_EQ(Field(response.status), 404u);
    response.release(&response);

    HostRequest request = Get("/v");
    HostResponse answered{};
    f->SendRequest(f, &answered, &request);
    EXPECT_EQ(Field(answered.errorText), nullptr);
    EXPECT_EQ(Field(answered.status), 200u);
    // CopyOf takes the value out while the response still owns it; the comparison covers the whole
    // nested value.
    EXPECT_EQ(TestValue::CopyOf(answered.result), value);
    answered.release(&answered);
    // The unanswered request is recorded too, and comes first.
    EXPECT_EQ(host.Requests().size(), 2u);
    EXPECT_TRUE(host.Requests()[0].responseWasZeroed);
}

// The callback captures nothing, so it reports what it saw through these globals.
int g_delivered = 0;
std::string g_deliveredName;

TEST(TestHostTest, DeliversToTheLatestActiveSubscription) {
    TestHost host;
    HostFunctions* f = host.Functions();
    auto callback = [](const Runtime::HostEvent* event) {
        ++g_delivered;
        g_deliveredName = event->name;
        // 0x42 is a mere marker that is never dereferenced; it shows that the context given to
        // SubscribeEvent comes back unchanged.
        EXPECT_EQ(Field(event->context), reinterpret_cast<void*>(0x42));
        EXPECT_EQ(TestValue::CopyOf(event->payload), TestValue::String("p"));
    };
    EXPECT_FALSE(host.Deliver("OnX", TestValue::String("p")));
    f->SubscribeEvent(f, "OnX", host.Handle(), callback, reinterpret_cast<void*>(0x42), 1);
    EXPECT_TRUE(host.Deliver("OnX", TestValue::String("p")));
    f->UnsubscribeEvent(f, "OnX", host.Handle());
    EXPECT_FALSE(host.Deliver("OnX", TestValue::String("p")));
    EXPECT_EQ(g_delivered, 1);
    EXPECT_EQ(g_deliveredName, "OnX");
    // Unsubscribing ends delivery but keeps the subscription's record, so the size is still 1.
    ASSERT_EQ(host.Subscriptions().size(), 1u);
    EXPECT_EQ(host.Subscriptions()[0].flags, 1u);
    EXPECT_EQ(host.Unsubscriptions().size(), 1u);
}

// The fault tests number the flow's requests by this count, so an armed
// fault must hit exactly the n-th request after arming, once.
TEST(TestHostTest, AnArmedFaultChangesOnlyTheNthRequestFromArming) {
    TestHost host;
    int answered = 0;
    // Counts the /v requests that get as far as the responder. The total expected at the end is 4:
    // two of the three in the first row, then one each in the third and fourth.
    host.SetResponder(HttpMethod::Get, "/v", [&answered](const RecordedRequest&) {
        ++answered;
        return Answer::Value(TestValue::String("v"));
    });
    host.SetAnswer(HttpMethod::Get, "/s", Answer::StreamText("text"));
    HostFunctions* f = host.Functions();
    // Each request answers: "v" value, "s <bytes>" for a stream read in one go
    // ("s!" when that read fails), "e <error> <status>" for an error.
    auto send = [&](const char* path) {
        HostRequest request = Get(path);
        HostResponse response{};
        f->SendRequest(f, &response, &request);
        std::string seen;
        // The error is tested first, then the stream; what is left is a plain value.
        if (response.errorText != nullptr) {
            seen = std::string("e ") + response.errorText + " " +
                   std::to_string(Field(response.status));
        } else if (response.streamRead != nullptr) {
            std::uint8_t buffer[16];
            std::uint32_t size = sizeof buffer;
            std::uint8_t more = 1;
            seen = response.streamRead(response.stream, buffer, &size, &more) == 1
                       ? "s " + std::string(reinterpret_cast<char*>(buffer), size)
                       : "s!";
            // Here the stream goes before its response, the reverse of the order in the stream
            // test above.
            response.streamRelease(response.stream);
        } else {
            seen = TestValue::CopyOf(response.result).bytes;
        }
        // By now the text has been copied into seen, so nothing reads the response's pointers
        // after its release.
        response.release(&response);
        return seen;
    };

    // In the first row just the second of three requests fails. A read failure lets the request
    // through and breaks the stream's read. In the third row request 1 has no stream to break, and
    // the fault does not move on to request 2. A count of 0 arms nothing.
    const struct {
        int n;
        Fault kind;
        std::vector<const char*> paths;
        std::vector<std::string> seen;
        bool injected;
    } cases[] = {
        {2,
         Fault::Error,
         {"/v", "/v", "/v"},
         {"v", "e Injected fault in request 2 503", "v"},
         true},
        {1, Fault::ReadFailure, {"/s", "/s"}, {"s!", "s text"}, true},
        {1, Fault::ReadFailure, {"/v", "/s"}, {"v", "s text"}, false},  // no stream, no fault
        {0, Fault::Error, {"/v", "/s"}, {"v", "s text"}, false},
    };
    for (const auto& c : cases) {
        // Arming restarts the request count and clears the injected flag: the third row expects
        // false right after the second ended with true.
        host.FailRequest(c.n, c.kind);
        std::vector<std::string> seen;
        for (const char* path : c.paths) {
            seen.push_back(send(path));
        }
        EXPECT_EQ(seen, c.seen) << c.n;
        EXPECT_EQ(host.FaultInjected(), c.injected) << c.n;
    }
    // The error answer did not reach the responder.
    EXPECT_EQ(answered, 2 + 1 + 1);
    // Holds for injected errors and broken streams as well, since send releases whatever it was
    // given.
    const ReleaseCounts counts = host.Counts();
    EXPECT_EQ(counts.responsesReleased, counts.responsesGiven);
    EXPECT_EQ(counts.streamsReleased, counts.streamsGiven);
}

}  // namespace
}  // namespace Zarn::TestSupport
