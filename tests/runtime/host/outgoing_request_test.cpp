#include "runtime/host/outgoing_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "started_plugin.h"
#include "support/unaligned.h"

namespace Zarn::Runtime {
namespace {

using TestSupport::Copy;

using TestSupport::Answer;
using TestSupport::StreamPiece;
using TestSupport::TestHost;
using TestSupport::TestValue;

// Has no known conversion to a host value, which makes it a body that cannot be sent.
struct Unregistered {
    int x = 0;
};

class OutgoingRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plugin_.Start(host_), 1);
        host_.ClearRecords();
    }
    // Every response and stream the host gave out came back exactly once.
    void ExpectAllReleased(int responses, int streams) const {
        const auto counts = host_.Counts();
        EXPECT_EQ(counts.responsesGiven, responses);
        EXPECT_EQ(counts.responsesReleased, responses);
        EXPECT_EQ(counts.streamsGiven, streams);
        EXPECT_EQ(counts.streamsReleased, streams);
        EXPECT_EQ(counts.repeatedReleases, 0);
    }

    // Outlives plugin_, being declared first. The handle must appear in the requests the plugin
    // sends.
    TestHost host_{0x600Du};
    PluginHandle plugin_;
};

TEST_F(OutgoingRequestTest, PostWithoutBodySendsAPlainRecord) {
    host_.SetAnswer(HttpMethod::Post, "/process-control/v1/process/quit",
                    Answer::Value(TestValue::Bool(true)));
    CallResult call = Call(*plugin_, HttpMethod::Post, "/process-control/v1/process/quit");
    EXPECT_TRUE(call.Ok()) << call.ErrorText();
    EXPECT_TRUE(call.result.GetValue().IsEmpty());  // the answer's value is dropped
    const auto requests = host_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HostRequest& raw = requests[0].raw;
    EXPECT_TRUE(requests[0].responseWasZeroed);
    EXPECT_EQ(Copy(raw.method), TestSupport::Code(HttpMethod::Post));
    EXPECT_EQ(requests[0].path, "/process-control/v1/process/quit");
    EXPECT_EQ(Copy(raw.namedArguments), nullptr);
    EXPECT_EQ(Copy(raw.namedArgumentCount), 0u);
    EXPECT_EQ(Copy(raw.functionContext), nullptr);
    EXPECT_EQ(Copy(raw.headers), nullptr);
    EXPECT_EQ(Copy(raw.headerCount), 0u);
    EXPECT_EQ(Copy(raw.contentType), nullptr);
    EXPECT_EQ(Copy(raw.body), nullptr);
    EXPECT_EQ(Copy(raw.bodyLength), 0u);
    EXPECT_EQ(Copy(raw.handle), 0x600Du);
    EXPECT_EQ(Copy(raw.customMethod), nullptr);
    ExpectAllReleased(1, 0);
}

TEST_F(OutgoingRequestTest, HostErrorsBecomeMessagesWithTheirStatus) {
    // Each case pairs a method with the code that reaches the host. Custom and the out-of-range 9
    // have no printable name, which leaves two spaces in the message; 9 goes out as code 0.
    const struct {
        HttpMethod method;
        std::uint32_t code;
        const char* message;
    } cases[] = {
        {HttpMethod::Get, 2, "Error response for GET /x: E"},
        {HttpMethod::Delete, 1, "Error response for DELETE /x: E"},
        {HttpMethod::Custom, 8, "Error response for  /x: E"},
        {static_cast<HttpMethod>(9), 0, "Error response for  /x: E"},
    };
    int responses = 0;
    for (const auto& c : cases) {
        // Filed under the code that is sent, not under c.method: for 9 the host will be asked with
        // 0.
        host_.SetAnswer(static_cast<HttpMethod>(c.code), "/x", Answer::Error("E", 503));
        CallResult call = Call(*plugin_, c.method, "/x");
        ++responses;
        EXPECT_FALSE(call.Ok());
        EXPECT_EQ(call.ErrorText(), c.message);
        EXPECT_EQ(call.status, 503u);
        EXPECT_EQ(Copy(host_.Requests().back().raw.method), c.code);
    }
    ExpectAllReleased(responses, 0);
}

TEST_F(OutgoingRequestTest, StreamIsReadWithAYieldWhileStillFilling) {
    // The flag in a piece says whether more follows. A short read with more to come means the host
    // is still filling, so the reader yields once before it asks again.
    host_.SetAnswer(HttpMethod::Get, "/s", Answer::Stream({{"0123456789", true}, {"", false}}));
    StreamCallResult answer = CallForStream(*plugin_, HttpMethod::Get, "/s");
    ASSERT_TRUE(answer.call.Ok()) << answer.call.ErrorText();
    ASSERT_TRUE(answer.stream.HasStream());
    EXPECT_EQ(answer.stream.Size(), 10u);
    EXPECT_EQ(host_.Counts().responsesReleased, 1);  // the stream outlives its response
    EXPECT_EQ(host_.Counts().streamsReleased, 0);

    CallResult bytes = ReadAllBytes(*plugin_, answer.stream);
    ASSERT_TRUE(bytes.Ok()) << bytes.ErrorText();
    const ByteVector* blob = bytes.result.GetValue().GetBlob();
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(std::string(blob->begin(), blob->end()), "0123456789");
    EXPECT_EQ(host_.YieldCount(), 1);
    const auto trace = host_.Trace();
    // Checks just the end of the trace, since the call itself may have logged steps before. The
    // yield must stand between BeginWait and EndWait.
    const std::vector<std::string> tail(trace.end() - 5, trace.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Read 4096 -> 10 more=1", "BeginWait Wait: yield 0",
                                              "Yield", "EndWait", "Read 4096 -> 0 more=0"}));
    answer.stream.Reset();
    ExpectAllReleased(1, 1);
}

TEST_F(OutgoingRequestTest, FullBuffersAreReadAgainWithoutYielding) {
    // 8197 bytes take three reads of 4096, 4096 and 5. A full buffer means more may be ready, so
    // there is no yield; the short third read carries the end flag.
    const std::string big(4096 * 2 + 5, 'b');
    host_.SetAnswer(HttpMethod::Get, "/big", Answer::Stream({{big, false}}));
    {
        // The inner scope destroys the answer, which releases its stream before the counts are
        // compared.
        StreamCallResult answer = CallForStream(*plugin_, HttpMethod::Get, "/big");
        ASSERT_TRUE(answer.call.Ok());
        CallResult text = ReadAllText(*plugin_, answer.stream);
        ASSERT_TRUE(text.Ok()) << text.ErrorText();
        EXPECT_EQ(text.result.GetValue().GetString(), big);
    }
    EXPECT_EQ(host_.YieldCount(), 0);
    EXPECT_EQ(host_.StreamReads().size(), 3u);
    ExpectAllReleased(1, 1);
}

TEST_F(OutgoingRequestTest, StreamWantedButNotGivenFailsAndReleases) {
    host_.SetAnswer(HttpMethod::Get, "/x", Answer::Value(TestValue::String("v")));
    host_.SetAnswer(HttpMethod::Get, "/e", Answer::Error("gone", 410));
    // A value where a stream was asked for is an error of the plugin's own, hence status 0. A host
    // error wins over that message and keeps the host's status.
    StreamCallResult plain = CallForStream(*plugin_, HttpMethod::Get, "/x");
    EXPECT_FALSE(plain.call.Ok());
    EXPECT_EQ(plain.call.ErrorText(),
              "Stream response was requested but the response wasn't a stream for /x");
    EXPECT_EQ(plain.call.status, 0u);
    EXPECT_FALSE(plain.stream.HasStream());
    StreamCallResult failed = CallForStream(*plugin_, HttpMethod::Get, "/e");
    EXPECT_EQ(failed.call.ErrorText(), "Error response for GET /e: gone");
    EXPECT_EQ(failed.call.status, 410u);
    ExpectAllReleased(2, 0);
}

TEST_F(OutgoingRequestTest, ReadFailureReportsTheOffset) {
    host_.SetAnswer(
        HttpMethod::Get, "/s",
        Answer::Stream(
            {{std::string(4096, 'a'), true}, {std::string(100, 'b'), true}, {"", true, true}}));
    {
        StreamCallResult answer = CallForStream(*plugin_, HttpMethod::Get, "/s");
        ASSERT_TRUE(answer.call.Ok());
        CallResult text = ReadAllText(*plugin_, answer.stream);
        EXPECT_FALSE(text.Ok());
        EXPECT_EQ(text.ErrorText(), "Stream read error at offset 4196");
        EXPECT_EQ(text.status, 0u);
    }
    ExpectAllReleased(1, 1);
}

TEST_F(OutgoingRequestTest, ValuesComeFromTheResultOrFromStreamedJson) {
    host_.SetAnswer(HttpMethod::Get, "/v",
                    Answer::Value(TestValue::Structure({{"a", TestValue::Signed(1)}})));
    host_.SetAnswer(HttpMethod::Get, "/j", Answer::Stream({{"{\"a\":", true}, {"[1,2]}", false}}));
    CallResult plain = CallForValue(*plugin_, HttpMethod::Get, "/v");
    ASSERT_TRUE(plain.Ok()) << plain.ErrorText();
    EXPECT_EQ(plain.result.GetValue().FindMember("a").GetSigned(), 1);
    Value streamed;
    CallResult json = CallForValue(*plugin_, HttpMethod::Get, "/j", streamed);
    ASSERT_TRUE(json.Ok()) << json.ErrorText();
    EXPECT_EQ(streamed.FindMember("a").Size(), 2u);
    EXPECT_EQ(host_.YieldCount(), 1);
    ExpectAllReleased(2, 1);
}

TEST_F(OutgoingRequestTest, ValueFailuresNameMethodUrlAndCause) {
    TestValue badKind;
    badKind.kind = static_cast<HostValueKind>(42);
    host_.SetAnswer(HttpMethod::Get, "/bad-json", Answer::StreamText("{\"a\":"));
    host_.SetAnswer(HttpMethod::Get, "/bad-read", Answer::Stream({{"{", true}, {"", true, true}}));
    host_.SetAnswer(HttpMethod::Get, "/bad-kind", Answer::Value(badKind));
    // A bare number is a valid value, yet it cannot become the structure that the typed result
    // needs.
    host_.SetAnswer(HttpMethod::Get, "/number", Answer::Value(TestValue::Signed(5)));
    const struct {
        const char* path;
        const char* prefix;
    } cases[] = {
        {"/bad-json", "Error reading streamed response for GET /bad-json: Error: "},
        {"/bad-read", "Error reading streamed response for GET /bad-read: Stream read error"},
        {"/bad-kind", "Error converting response for GET /bad-kind: "},
        {"/number", "Error converting response for GET /number: "},
    };
    for (const auto& c : cases) {
        PluginServiceProxyResponse typed;
        CallResult call = CallForValue(*plugin_, HttpMethod::Get, c.path, typed);
        EXPECT_FALSE(call.Ok()) << c.path;
        const std::string text(call.ErrorText());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), std::string(c.prefix).size() - 1) << text;
        EXPECT_EQ(call.status, 0u) << c.path;
    }
    // Two of the four failures had opened streams, /bad-json and /bad-read; both must go back
    // despite the error.
    ExpectAllReleased(4, 2);
}

TEST_F(OutgoingRequestTest, BodyTravelsAsOnePositionalArgument) {
    host_.SetAnswer(HttpMethod::Post, "/p", Answer::Value(TestValue::String("ignored")));
    PluginServiceProxyResponse body;
    body.uuid = "u";
    body.status = "s";
    CallResult call = CallWithBody(*plugin_, HttpMethod::Post, "/p", body);
    ASSERT_TRUE(call.Ok()) << call.ErrorText();
    EXPECT_TRUE(call.result.GetValue().IsEmpty());
    const auto requests = host_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is a single argument without a name, and members of the struct become members of
    // its value.
    EXPECT_EQ(Copy(requests[0].raw.namedArgumentCount), 1u);
    ASSERT_EQ(requests[0].arguments.size(), 1u);
    EXPECT_FALSE(requests[0].arguments[0].name.has_value());
    EXPECT_EQ(requests[0].arguments[0].value["uuid"], TestValue::String("u"));
    EXPECT_EQ(requests[0].arguments[0].value["status"], TestValue::String("s"));
    EXPECT_EQ(Copy(requests[0].raw.handle), 0x600Du);
    ExpectAllReleased(1, 0);
}

TEST_F(OutgoingRequestTest, BodyThatDoesNotConvertIsNotSent) {
    // Conversion comes before sending, so the host sees no request and gives out no response; the
    // status 400 is set by the plugin itself.
    CallResult call = CallWithBody(*plugin_, HttpMethod::Post, "/p", Unregistered{});
    EXPECT_FALSE(call.Ok());
    const std::string text(call.ErrorText());
    const std::string prefix = "Request not sent: Error converting parameters for POST /p: ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size());
    EXPECT_EQ(call.status, 400u);
    EXPECT_TRUE(host_.Requests().empty());
    ExpectAllReleased(0, 0);
}

TEST(OutgoingRequestWithoutHostTest, CallsBeforeStartFailWithoutCallingAnything) {
    // Uses no fixture, since the fixture would start the plugin. Without a host there is nothing
    // to call, and the error must be made locally.
    PluginHandle plugin;
    CallResult call = Call(*plugin, HttpMethod::Get, "/x");
    EXPECT_FALSE(call.Ok());
    EXPECT_EQ(call.ErrorText(), "Request not sent: no host connection for GET /x");
}

}  // namespace
}  // namespace Zarn::Runtime
