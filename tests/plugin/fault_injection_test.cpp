// Every outgoing request of the start / accept / decline / region-change flow
// failed in turn, once with an error answer and, where the answer is a
// stream, once with a failing first read. Each failure must end the way the
// plug-in promises: a skipped agreement with its error logged, a failed or
// unaffected answer, or the fatal report. Whatever survives must release
// everything the host handed out and leave no allocation behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agreement_fixture.h"
#include "support/abnormal_exit.h"

namespace Zarn::TestSupport {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;

enum class Step { Start, Accept, Decline, RegionChange };
constexpr std::array kSteps = {Step::Start, Step::Accept, Step::Decline, Step::RegionChange};

const char* StepName(Step step) {
    switch (step) {
        case Step::Start:
            return "Start";
        case Step::Accept:
            return "Accept";
        case Step::Decline:
            return "Decline";
        case Step::RegionChange:
            return "RegionChange";
    }
    return "?";
}

const char* FaultName(Fault kind) {
    return kind == Fault::Error ? "Error" : "ReadFailure";
}

enum class Outcome {
    Fatal,         // the process aborts with the report of `detail`
    Skipped,       // the agreement of type `detail` is missing after the step
    WriteIgnored,  // the acceptance answers success and the agreement leaves the list
    QuitFailed,    // the decline answers 500
};

struct FaultPoint {
    int n;
    Fault kind;
    Step step;
    const char* request;  // "<method> <path>" as the clean flow sends it
    Outcome outcome;
    const char* detail;
};

const std::string kGlobals = std::string("GET ") + kSettingsPrefix + "globals";
const std::string kAgreedRead = std::string("GET ") + kSettingsPrefix + kAgreedKey;
const std::string kAgreedWrite = std::string("POST ") + kSettingsPrefix + kAgreedKey;
const std::string kEulaAsset = std::string("GET ") + kAssetPrefix + kEulaFile;
const std::string kTermsAsset = std::string("GET ") + kAssetPrefix + kTermsFile;
const std::string kQuit = std::string("POST ") + kQuitPath;

// Every request of the clean flow with an error, and every streamed one with
// a failing read. A request missing here fails the coverage test.
const FaultPoint kFaultPoints[] = {
    {1, Fault::Error, Step::Start, kGlobals.c_str(), Outcome::Fatal, "ALE-10000023"},
    {2, Fault::Error, Step::Start, kEulaAsset.c_str(), Outcome::Skipped, "Eula"},
    {2, Fault::ReadFailure, Step::Start, kEulaAsset.c_str(), Outcome::Skipped, "Eula"},
    {3, Fault::Error, Step::Start, kAgreedRead.c_str(), Outcome::Fatal, "ALE-10000021"},
    {4, Fault::Error, Step::Start, kTermsAsset.c_str(), Outcome::Skipped, "TermsOfUse"},
    {4, Fault::ReadFailure, Step::Start, kTermsAsset.c_str(), Outcome::Skipped, "TermsOfUse"},
    {5, Fault::Error, Step::Start, kAgreedRead.c_str(), Outcome::Fatal, "ALE-10000021"},
    {6, Fault::Error, Step::Accept, kAgreedRead.c_str(), Outcome::Fatal, "ALE-10000022"},
    {7, Fault::Error, Step::Accept, kAgreedWrite.c_str(), Outcome::WriteIgnored, ""},
    {8, Fault::Error, Step::Decline, kQuit.c_str(), Outcome::QuitFailed, ""},
    {9, Fault::Error, Step::RegionChange, kEulaAsset.c_str(), Outcome::Skipped, "Eula"},
    {9, Fault::ReadFailure, Step::RegionChange, kEulaAsset.c_str(), Outcome::Skipped, "Eula"},
    {10, Fault::Error, Step::RegionChange, kAgreedRead.c_str(), Outcome::Fatal, "ALE-10000021"},
    {11, Fault::Error, Step::RegionChange, kTermsAsset.c_str(), Outcome::Skipped, "TermsOfUse"},
    {11, Fault::ReadFailure, Step::RegionChange, kTermsAsset.c_str(), Outcome::Skipped,
     "TermsOfUse"},
    {12, Fault::Error, Step::RegionChange, kAgreedRead.c_str(), Outcome::Fatal, "ALE-10000021"},
};

std::string Describe(const FaultPoint& p) {
    return "request " + std::to_string(p.n) + " (" + p.request + ", " + StepName(p.step) +
           ") failing with " + FaultName(p.kind);
}

const FaultPoint* FindPoint(int n, Fault kind) {
    for (const FaultPoint& p : kFaultPoints) {
        if (p.n == n && p.kind == kind) {
            return &p;
        }
    }
    return nullptr;
}

// What the flow looked like when a step had ended.
struct StepRecord {
    std::size_t requests = 0;  // outgoing requests so far
    std::vector<Listed> pending;
    std::vector<Listed> all;
    Reply reply;                    // the accept or decline answer
    std::vector<LogLine> logLines;  // logged during the step
};

// One client session from a fresh plug-in, host and services: start, accept
// agreement 1, decline agreement 2, then a region/locale change.
class Flow {
public:
    explicit Flow(std::optional<std::pair<int, Fault>> fault = std::nullopt,
                  bool echoToStandardError = false)
        : echo_(echoToStandardError) {
        host.EchoLogToStandardError(echoToStandardError);
        if (fault) {
            host.FailRequest(fault->first, fault->second);
        }
    }

    // Returns false (after a test failure) when a step could not be driven.
    bool Run() {
        for (const Step step : kSteps) {
            const std::size_t logged = host.LogLines().size();
            StepRecord record;
            switch (step) {
                case Step::Start:
                    plugin = std::make_unique<LoadedPlugin>();
                    if (!plugin->Load()) {
                        ADD_FAILURE() << plugin->Error();
                        return false;
                    }
                    if (plugin->Start(host) != 1) {
                        ADD_FAILURE() << "Start failed";
                        return false;
                    }
                    client = std::make_unique<PluginClient>(*plugin, host.Handle());
                    break;
                case Step::Accept:
                    record.reply = Post(kAcceptFunction, "1", "accept");
                    break;
                case Step::Decline:
                    record.reply = Post(kDeclineFunction, "2", "decline");
                    break;
                case Step::RegionChange:
                    if (!ChangeRegion("EUW", "de_DE")) {
                        ADD_FAILURE() << "nobody subscribed to the region change";
                        return false;
                    }
                    break;
            }
            if ((step == Step::Accept || step == Step::Decline) && !record.reply.reached) {
                ADD_FAILURE() << StepName(step) << " did not reach its route";
                return false;
            }
            record.requests = host.Requests().size();
            record.pending = List(kPendingFunction, kPendingPath);
            record.all = List(kAllFunction, kAllPath);
            const std::vector<LogLine> lines = host.LogLines();
            record.logLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(logged),
                                   lines.end());
            records[static_cast<std::size_t>(step)] = std::move(record);
            if (echo_) {
                std::fprintf(stderr, "flow: %s done\n", StepName(step));
                std::fflush(stderr);
            }
        }
        return true;
    }

    const StepRecord& After(Step step) const { return records[static_cast<std::size_t>(step)]; }

    // Brings the plug-in to one fixed state, whatever the flow did (nothing
    // accepted, both texts loaded and pending), and reads its live blocks
    // there. Live bytes are no measure across plug-in objects: they vary by
    // a few hundred between two clean runs, with the block count equal.
    std::uint64_t LiveBlocksAtRest() {
        services.SetSetting(kAgreedKey, TestValue());
        EXPECT_TRUE(ChangeRegion("NA", "en_US"));
        EXPECT_EQ(List(kPendingFunction, kPendingPath).size(), 2u);
        const PluginMemoryStats stats = plugin->MemoryStats();
        return stats.allocations - stats.frees;
    }

    TestHost host;
    AgreementServices services{host};
    std::unique_ptr<LoadedPlugin> plugin;  // after the host: stopped before it goes
    std::unique_ptr<PluginClient> client;
    std::array<StepRecord, kSteps.size()> records;

private:
    Reply Post(const char* function, const std::string& id, const char* action) {
        return client->Send(function, kPost, std::string(kPendingPath) + "/" + id + "/" + action);
    }

    bool ChangeRegion(const std::string& region, const std::string& locale) {
        return host.Deliver("OnRegionLocaleChanged",
                            TestValue::Structure({{"region", TestValue::String(region)},
                                                  {"locale", TestValue::String(locale)}}));
    }

    std::vector<Listed> List(const char* function, const char* path) {
        const Reply reply = client->Send(function, kGet, path);
        EXPECT_TRUE(reply.reached && !reply.failed) << path << ": " << reply.errorText;
        return ListedOf(reply.result);
    }

    bool echo_;
};

std::vector<std::string> RequestLines(const TestHost& host) {
    std::vector<std::string> lines;
    for (const RecordedRequest& r : host.Requests()) {
        lines.push_back(std::string(MethodName(r.method)) + " " + r.path);
    }
    return lines;
}

std::vector<std::string> ErrorLines(const std::vector<LogLine>& lines) {
    std::vector<std::string> errors;
    for (const LogLine& line : lines) {
        if (line.level == 2) {
            errors.push_back(line.message);
        }
    }
    return errors;
}

void ExpectEverythingReleased(const TestHost& host) {
    const ReleaseCounts counts = host.Counts();
    EXPECT_EQ(counts.responsesReleased, counts.responsesGiven);
    EXPECT_EQ(counts.streamsReleased, counts.streamsGiven);
    EXPECT_EQ(counts.repeatedReleases, 0);
    EXPECT_EQ(counts.unusedEntryCalls, 0);
}

auto OfType(const char* type) {
    return Field(&Listed::type, std::string(type));
}

// The fault's own outcome, seen right after the step it hit.
void ExpectOutcome(const FaultPoint& p, const Flow& flow) {
    const StepRecord& at = flow.After(p.step);
    const std::string injected = "Injected fault in request " + std::to_string(p.n);
    switch (p.outcome) {
        case Outcome::Fatal:
            ADD_FAILURE() << "a fatal point ran in process";
            break;
        case Outcome::Skipped: {
            const char* other = std::string(p.detail) == "Eula" ? "TermsOfUse" : "Eula";
            EXPECT_THAT(at.all, ElementsAre(OfType(other)));
            EXPECT_THAT(at.pending, Not(Contains(OfType(p.detail))));
            const std::string path = std::string(kAssetPrefix) +
                                     (std::string(p.detail) == "Eula" ? kEulaFile : kTermsFile);
            const std::string message =
                p.kind == Fault::Error ? "Failed to open " + std::string(p.detail) +
                                             " license agreement file by GETting '" + path +
                                             "': Error response for GET " + path + ": " + injected
                                       : std::string("Stream read error at offset 0");
            EXPECT_THAT(ErrorLines(at.logLines), ElementsAre(message));
            break;
        }
        case Outcome::WriteIgnored:
            EXPECT_FALSE(at.reply.failed) << at.reply.errorText;
            EXPECT_EQ(at.reply.status, 0u);
            EXPECT_THAT(at.pending, Not(Contains(OfType("Eula"))));
            EXPECT_EQ(flow.services.WriteCount(kAgreedKey), 0);
            // Not remembered, so the next load presents it again.
            EXPECT_THAT(flow.After(Step::RegionChange).pending, Contains(OfType("Eula")));
            break;
        case Outcome::QuitFailed:
            EXPECT_TRUE(at.reply.failed);
            EXPECT_EQ(at.reply.status, 500u);
            EXPECT_EQ(at.reply.errorText, "Failed to quit: Error response for POST " +
                                              std::string(kQuitPath) + ": " + injected);
            EXPECT_TRUE(at.reply.result.IsEmpty());
            EXPECT_THAT(at.pending, Contains(Field(&Listed::id, "2")));
            EXPECT_EQ(flow.services.QuitCount(), 0);
            break;
    }
}

// The flow without faults, the reference for the request numbers and the
// memory figure at rest.
struct CleanRun {
    std::vector<std::string> requests;
    std::array<std::size_t, kSteps.size()> requestsAfter{};
    std::uint64_t liveBlocksAtRest = 0;
};

CleanRun RunClean() {
    CleanRun clean;
    Flow flow;
    if (!flow.Run()) {
        return clean;
    }
    clean.requests = RequestLines(flow.host);
    for (const Step step : kSteps) {
        clean.requestsAfter[static_cast<std::size_t>(step)] = flow.After(step).requests;
    }
    EXPECT_FALSE(flow.After(Step::Accept).reply.failed);
    EXPECT_FALSE(flow.After(Step::Decline).reply.failed);
    EXPECT_EQ(flow.services.QuitCount(), 1);
    EXPECT_THAT(flow.After(Step::RegionChange).pending, ElementsAre(OfType("TermsOfUse")));
    EXPECT_THAT(ErrorLines(flow.host.LogLines()), IsEmpty());
    ExpectEverythingReleased(flow.host);
    clean.liveBlocksAtRest = flow.LiveBlocksAtRest();
    return clean;
}

Step StepOfRequest(const CleanRun& clean, int n) {
    for (const Step step : kSteps) {
        if (static_cast<std::size_t>(n) <= clean.requestsAfter[static_cast<std::size_t>(step)]) {
            return step;
        }
    }
    return Step::RegionChange;
}

// Every request of the clean flow is a fault point with an error; a
// read-failure point exists exactly where the answer is a stream (shown by
// the host taking the fault); nothing beyond the flow's last request.
TEST(FaultInjectionTest, TheFaultPointsCoverEveryRequestOfTheFlow) {
    const CleanRun clean = RunClean();
    ASSERT_FALSE(clean.requests.empty());
    const int requests = static_cast<int>(clean.requests.size());
    for (int n = 1; n <= requests; ++n) {
        const FaultPoint* error = FindPoint(n, Fault::Error);
        ASSERT_NE(error, nullptr) << "request " << n << " (" << clean.requests[n - 1]
                                  << ") has no fault point";
        EXPECT_EQ(error->request, clean.requests[n - 1]) << n;
        EXPECT_EQ(error->step, StepOfRequest(clean, n)) << n;
        if (const FaultPoint* read = FindPoint(n, Fault::ReadFailure)) {
            EXPECT_EQ(read->request, clean.requests[n - 1]) << n;
            EXPECT_EQ(read->step, error->step) << n;
            continue;
        }
        // No read-failure point: the answer must be no stream, so the fault
        // does not take and the run is the clean one.
        Flow flow({{n, Fault::ReadFailure}});
        ASSERT_TRUE(flow.Run());
        EXPECT_FALSE(flow.host.FaultInjected()) << "request " << n << " (" << clean.requests[n - 1]
                                                << ") is streamed but has no read-failure point";
        EXPECT_EQ(RequestLines(flow.host), clean.requests);
    }
    for (const FaultPoint& p : kFaultPoints) {
        EXPECT_LE(p.n, requests) << Describe(p) << ": beyond the flow";
    }
}

TEST(FaultInjectionTest, EverySurvivableFaultEndsAsPromisedAndLeavesNothingBehind) {
    // The counters are the library's, shared by every plug-in object, so a
    // block lost in one run stays in every later figure: each faulted run is
    // compared with a clean run just before it.
    for (const FaultPoint& p : kFaultPoints) {
        if (p.outcome == Outcome::Fatal) {
            continue;
        }
        SCOPED_TRACE(Describe(p));
        const std::uint64_t baseline = RunClean().liveBlocksAtRest;
        Flow flow({{p.n, p.kind}});
        ASSERT_TRUE(flow.Run());
        ASSERT_TRUE(flow.host.FaultInjected());
        EXPECT_EQ(RequestLines(flow.host).at(p.n - 1), p.request);
        ExpectOutcome(p, flow);
        ExpectEverythingReleased(flow.host);
        EXPECT_EQ(flow.LiveBlocksAtRest(), baseline);
        ExpectEverythingReleased(flow.host);
    }
}

// In the child: the flow up to the fatal report, which must end the process
// before the step it hit is done.
[[noreturn]] void RunToFatal(const FaultPoint& p) {
    Flow flow({{p.n, p.kind}}, true);
    (void)flow.Run();
    std::exit(4);
}

// The steps before the fault completed, in order, then the report with its
// code. A matcher rather than a regular expression: the dialects of the
// death tests differ between systems in whether "." crosses a line feed.
MATCHER_P(HasInOrder, pieces, "has, in this order: " + testing::PrintToString(pieces)) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = arg.find(piece, at);
        if (at == std::string::npos) {
            *result_listener << "missing or out of order: " << piece;
            return false;
        }
        at += piece.size();
    }
    return true;
}

std::vector<std::string> FatalPieces(const FaultPoint& p) {
    std::vector<std::string> pieces;
    for (const Step step : kSteps) {
        if (step == p.step) {
            break;
        }
        pieces.push_back(std::string("flow: ") + StepName(step) + " done");
    }
    pieces.push_back(std::string("Expression: ") + p.detail);
    return pieces;
}

TEST(FaultInjectionDeathTest, UnsurvivableFaultsEndTheProcessWithTheirCodes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const FaultPoint& p : kFaultPoints) {
        if (p.outcome != Outcome::Fatal) {
            continue;
        }
        SCOPED_TRACE(Describe(p));
        EXPECT_EXIT(RunToFatal(p), TestSupport::EndedAbnormally(), HasInOrder(FatalPieces(p)));
    }
}

}  // namespace
}  // namespace Zarn::TestSupport
