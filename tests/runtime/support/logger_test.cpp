/*
 * Follows log messages from the Log call to the targets. A message has to pass the Logger's own
 * filters and then the threshold and group masks of each registered target before that target's
 * Write sees it; a recording target keeps what arrives. The Logger is one process-wide object held
 * by a reference count, so the fixture gives each test a fresh one, and most tests that count
 * deliveries take the built-in targets off first. The same operations are also driven through
 * function tables, and the last test runs writers and registrations concurrently.
 */
#include "runtime/support/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/debugger_output.h"
#include "runtime/platform/thread.h"
#include "runtime/support/console_log_targets.h"
#include "runtime/support/logging_functions.h"

namespace Zarn::Runtime {
namespace {

// An owned copy of what a target received, still readable after the record itself is gone.
struct Seen {
    std::int32_t level;
    LogGroupMask groups;
    std::string message;
};

// Keeps a copy of each record and can run a callback on it. Level 0 lets Okay messages through, so
// the filters under test decide. The name pointer is stored, not copied, and must outlive the
// target; the tests pass literals.
class RecordingTarget : public LogTarget {
public:
    explicit RecordingTarget(const char* name = "RecordingTarget") : name_(name) { SetLevel(0); }
    // Has to happen here and not in the base destructor: by then the list, the callback and this
    // Write are gone, while a registered target could still be called.
    ~RecordingTarget() override { Unregister(); }
    const char* Name() const override { return name_; }
    bool Write(const LogRecord& record) override {
        {
            // The inner block ends the lock before the callback runs, so a callback that logs or
            // unregisters does not hold up other threads that need the list.
            Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
            seen_.push_back({record.level, record.groups, record.message});
        }
        if (onWrite) {
            onWrite(record);
        }
        return true;
    }
    // Returns a copy made under the lock, so a caller can walk it while other threads keep
    // writing.
    std::vector<Seen> Seen_() const {
        Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
        return seen_;
    }
    std::size_t Count() const { return Seen_().size(); }

    std::function<void(const LogRecord&)> onWrite;

private:
    const char* name_;
    std::vector<Seen> seen_;
};

// Every test starts from a fresh Logger it holds one reference on.
class LoggerTest : public testing::Test {
protected:
    // A count of 0 shows that the previous test gave back its references. The release after the
    // first acquire brings the count to 0 again and so destroys the Logger; the second acquire
    // then creates one with default settings.
    void SetUp() override {
        ASSERT_EQ(Logger::ReferenceCount(), 0);
        Logger::Acquire();
        Logger::Release();  // drops a Logger some earlier message created
        Logger::Acquire();
    }
    void TearDown() override { Logger::Release(); }

    static Logger& L() { return Logger::Instance(); }
};

// Combines three gates: minimum level, suppressed groups and suspension. Always passes a minimum
// of 3, where Error fails, but not the other two gates. One suppressed group is enough to drop a
// message, so XTR together with GEN is lost.
TEST_F(LoggerTest, MessageFilters) {
    struct Case {
        std::int32_t minimumLevel;
        LogGroupMask suppressed;
        bool suspended;
        LogLevel level;
        LogGroupMask groups;
        bool delivered;
    };
    const Case cases[] = {
        {1, LogGroups::XTR, false, LogLevel::Okay, LogGroups::GEN, false},
        {0, LogGroups::XTR, false, LogLevel::Okay, LogGroups::GEN, true},
        {1, LogGroups::XTR, false, LogLevel::Warn, LogGroups::GEN, true},
        {1, LogGroups::XTR, false, LogLevel::Always, LogGroups::XTR, false},
        {1, LogGroups::XTR, false, LogLevel::Always, LogGroups::XTR | LogGroups::GEN, false},
        {0, 0, false, LogLevel::Okay, LogGroups::XTR, true},
        {0, 0, true, LogLevel::Always, LogGroups::GEN, false},
        {3, 0, false, LogLevel::Error, 0, false},
        {3, 0, false, LogLevel::Always, 0, true},
    };
    L().DetachBuiltInTargets();
    RecordingTarget target;
    target.Register();
    for (const Case& c : cases) {
        const std::size_t before = target.Count();
        L().SetMinimumLevel(c.minimumLevel);
        L().SetSuppressedGroups(c.suppressed);
        if (c.suspended) {
            L().Suspend();
        }
        Log(c.level, c.groups, "m");
        // Runs after each row, suspended or not, so that a suspended row does not silence the
        // next.
        L().Resume();
        EXPECT_EQ(target.Count() - before, c.delivered ? 1u : 0u)
            << "minimum " << c.minimumLevel << " level " << static_cast<int>(c.level) << " groups "
            << c.groups;
    }
}

TEST_F(LoggerTest, DefaultsDropOkayAndExtraGroups) {
    EXPECT_EQ(L().MinimumLevel(), 1);
    EXPECT_EQ(L().SuppressedGroups(), LogGroups::XTR);
    EXPECT_FALSE(L().IsSuspended());
}

// The rows use Warn and Error and no XTR, so the Logger's default filters let them through and the
// target alone decides. A message without groups passes even when groups are included; one with
// groups needs an included group, if any are set, and no excluded one. Threshold 2 stops Warn,
// which is 1, and passes Error, which is 2.
TEST_F(LoggerTest, TargetFilters) {
    struct Case {
        std::int32_t threshold;
        LogGroupMask included;
        LogGroupMask excluded;
        LogLevel level;
        LogGroupMask groups;
        bool delivered;
    };
    const Case cases[] = {
        {0, LogGroups::DBG, LogGroups::GEN, LogLevel::Warn, 0, true},  // no groups pass
        {0, LogGroups::DBG, 0, LogLevel::Warn, LogGroups::DBG, true},
        {0, LogGroups::DBG, 0, LogLevel::Warn, LogGroups::GEN, false},
        {0, LogGroups::DBG, LogGroups::GEN, LogLevel::Warn, LogGroups::DBG | LogGroups::GEN, false},
        {0, 0, 0, LogLevel::Warn, LogGroups::NET, true},
        {0, 0, LogGroups::NET, LogLevel::Warn, LogGroups::NET, false},
        {2, 0, 0, LogLevel::Warn, LogGroups::NET, false},
        {2, 0, 0, LogLevel::Error, LogGroups::NET, true},
        // Included minus excluded: DBG is both, so only the exclusion is left.
        {0, LogGroups::DBG, LogGroups::DBG, LogLevel::Warn, LogGroups::GEN, true},
    };
    L().DetachBuiltInTargets();
    RecordingTarget target;
    target.Register();
    for (const Case& c : cases) {
        const std::size_t before = target.Count();
        target.SetLevel(c.threshold);
        target.SetGroupFilters(c.included, c.excluded);
        Log(c.level, c.groups, "m");
        EXPECT_EQ(target.Count() - before, c.delivered ? 1u : 0u)
            << "threshold " << c.threshold << " included " << c.included << " excluded "
            << c.excluded << " groups " << c.groups;
    }
}

TEST_F(LoggerTest, BuiltInTargetsReachStandardErrorAndTheDebugger) {
    std::vector<std::string> debugger;
    Platform::SetDebuggerOutputObserver(
        [](void* context, const char* text) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &debugger);
    char thread[16];
    std::snprintf(thread, sizeof thread, "%08X", Platform::CurrentThreadId());
    // Follows the template '#E(#T): #L| #M'. The level name is ' ERROR' with a leading blank,
    // which accounts for the two spaces after the colon; the target adds the newline.
    const std::string expected = L().ExecutableName() + "(" + thread + "):  ERROR| assertion x\n";

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Log(LogLevel::Error, LogGroups::DBG, "assertion %s", "x");
    // Reaches no output: standard error excludes GEN, the debugger takes DBG, and standard output
    // is not registered yet.
    Log(LogLevel::Error, LogGroups::GEN, "general");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The observer holds the address of a local vector, so it is removed before the test ends.
    Platform::SetDebuggerOutputObserver(nullptr, nullptr);

    EXPECT_EQ(err, expected);
    EXPECT_EQ(out, "");
    EXPECT_EQ(debugger, std::vector<std::string>{expected});
    EXPECT_EQ(L().ExecutableName(), "kel_runtime_tests" KEL_EXECUTABLE_SUFFIX);

    // Standard output takes GEN once it is registered, with its "#M" template.
    L().StdOutTarget().Register();
    testing::internal::CaptureStdout();
    Log(LogLevel::Warn, LogGroups::GEN, "to %s", "stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
}

TEST_F(LoggerTest, TheBuiltInTargetsHaveTheirSettings) {
    struct Case {
        LogTarget* target;
        const char* name;
        LogGroupMask included;
        LogGroupMask excluded;
        const char* lineTemplate;
        bool registered;
    };
    const Case cases[] = {
        {&L().StdErrTarget(), "StdErrLogTarget", LogGroups::DBG, LogGroups::GEN, "#E(#T): #L| #M",
         true},
        {&L().StdOutTarget(), "StdOutLogTarget", LogGroups::GEN, LogGroups::DBG, "#M", false},
        {&L().DebuggerTarget(), "DebuggerConsoleLogTarget", LogGroups::DBG, 0, "#E(#T): #L| #M",
         true},
    };
    for (const Case& c : cases) {
        const LogTargetSettings s = c.target->Settings();
        EXPECT_STREQ(c.target->Name(), c.name);
        EXPECT_EQ(s.level, 1) << c.name;
        EXPECT_EQ(s.included, c.included) << c.name;
        EXPECT_EQ(s.excluded, c.excluded) << c.name;
        EXPECT_EQ(s.lineTemplate, c.lineTemplate) << c.name;
        EXPECT_EQ(c.target->IsRegistered(), c.registered) << c.name;
        // Lookup by name covers registered targets only, so the standard output target exists but
        // is not found.
        EXPECT_EQ(L().FindTarget(c.name), c.registered ? c.target : nullptr) << c.name;
    }
    EXPECT_FALSE(L().StdOutTarget().AutoFlush());
    L().DetachBuiltInTargets();
    EXPECT_EQ(L().TargetCount(), 0u);
}

// AddTarget appends even when the target is already listed, unlike Register, so one message
// arrives twice. A single RemoveTarget takes out both entries.
TEST_F(LoggerTest, ATargetAddedTwiceReceivesEachRecordTwiceUntilRemoved) {
    L().DetachBuiltInTargets();
    RecordingTarget target;
    L().AddTarget(target);
    L().AddTarget(target);
    Log(LogLevel::Warn, LogGroups::GEN, "one");
    EXPECT_EQ(target.Count(), 2u);
    L().RemoveTarget(target);
    EXPECT_EQ(L().TargetCount(), 0u);
    Log(LogLevel::Warn, LogGroups::GEN, "two");
    EXPECT_EQ(target.Count(), 2u);
}

// The table's functions take the target as their first argument, and changes made through them
// show on the object. Of two targets with the same name the one registered first is found; after
// it leaves, the lookup finds the second.
TEST_F(LoggerTest, TargetsAreDrivenThroughTheirTable) {
    L().DetachBuiltInTargets();
    RecordingTarget first("Same");
    RecordingTarget second("Same");
    const LogTargetTable* table = first.Table();
    EXPECT_EQ(table->owner, &first);
    EXPECT_EQ(table->Query(&first), 1);
    table->SetLevel(&first, 2);
    EXPECT_EQ(table->GetLevel(&first), 2);
    table->SetGroupFilters(&first, LogGroups::DBG | LogGroups::NET, LogGroups::NET);
    EXPECT_EQ(table->GetIncludedGroups(&first), LogGroups::DBG);
    EXPECT_EQ(table->GetExcludedGroups(&first), LogGroups::NET);
    EXPECT_STREQ(table->Name(&first), "Same");
    EXPECT_STREQ(table->LineTemplate(&first, nullptr), kDefaultLineTemplate);

    table->Register(&first);
    table->Register(&first);  // registering again does not duplicate
    second.Register();
    EXPECT_TRUE(table->IsRegistered(&first));
    EXPECT_EQ(L().TargetCount(), 2u);
    EXPECT_EQ(L().FindTarget("Same"), &first);
    EXPECT_EQ(L().FindTarget("Sam"), nullptr);

    // Hands a record to the target directly, without a Log call. A null record is refused and not
    // recorded, so the count stays 1.
    LogRecord record;
    record.message = "direct";
    EXPECT_TRUE(table->Write(&first, &record));
    EXPECT_FALSE(table->Write(&first, nullptr));
    EXPECT_EQ(first.Count(), 1u);

    table->Unregister(&first);
    EXPECT_FALSE(first.IsRegistered());
    EXPECT_EQ(L().FindTarget("Same"), &second);
}

// Applying settings to a registered target leaves a single entry in the list, and a target that
// was not registered becomes so.
TEST_F(LoggerTest, ApplyingSettingsReRegistersWithIncludedMinusExcluded) {
    L().DetachBuiltInTargets();
    RecordingTarget target;
    target.Register();
    LogTargetSettings settings;
    settings.level = 2;
    settings.included = LogGroups::DBG | LogGroups::GEN;
    settings.excluded = LogGroups::GEN;
    settings.lineTemplate = "#M";
    L().ApplyTargetSettings(target, settings);
    EXPECT_TRUE(target.IsRegistered());
    EXPECT_EQ(L().TargetCount(), 1u);
    const LogTargetSettings applied = target.Settings();
    EXPECT_EQ(applied.level, 2);
    EXPECT_EQ(applied.included, LogGroups::DBG);
    EXPECT_EQ(applied.excluded, LogGroups::GEN);
    EXPECT_EQ(applied.lineTemplate, "#M");

    RecordingTarget unregistered("Other");
    unregistered.ApplySettings(settings);
    EXPECT_TRUE(unregistered.IsRegistered());
}

// The level and groups are changed first, so that the defaults seen at the end prove a new Logger.
// The extra acquire and release show that a release with references left tears nothing down.
TEST_F(LoggerTest, TheLastReleaseUnregistersTargetsAndAFreshLoggerHasDefaults) {
    RecordingTarget target;
    target.Register();
    L().SetMinimumLevel(0);
    L().SetSuppressedGroups(0);
    Logger::Acquire();
    Logger::Release();
    EXPECT_TRUE(target.IsRegistered());  // one reference is left

    // Gives up the fixture's own reference. It has to be taken again below because TearDown
    // releases one more.
    Logger::Release();
    EXPECT_EQ(Logger::ReferenceCount(), 0);
    EXPECT_EQ(Logger::IfExists(), nullptr);
    EXPECT_FALSE(target.IsRegistered());
    Logger::Release();  // unbalanced: ignored
    EXPECT_EQ(Logger::ReferenceCount(), 0);

    Logger::Acquire();  // the fixture's reference again
    EXPECT_EQ(L().MinimumLevel(), 1);
    EXPECT_EQ(L().SuppressedGroups(), LogGroups::XTR);
    EXPECT_NE(L().FindTarget("StdErrLogTarget"), nullptr);
    EXPECT_EQ(L().FindTarget("RecordingTarget"), nullptr);
    Log(LogLevel::Always, 0, "not for the old target");
    EXPECT_EQ(target.Count(), 0u);
}

TEST_F(LoggerTest, ADestroyedTargetLeavesTheList) {
    L().DetachBuiltInTargets();
    {
        // Destroyed at the end of the block while still registered. If its entry stayed, the
        // message below would call into a dead object.
        RecordingTarget target;
        target.Register();
        EXPECT_EQ(L().TargetCount(), 1u);
    }
    EXPECT_EQ(L().TargetCount(), 0u);
    Log(LogLevel::Always, 0, "nobody listens");
}

// The callback of echo logs 'nested' while 'outer' is still being dispatched. The nested message
// goes through all three targets first, and leaving unregisters on it. Back in the outer dispatch
// leaving is skipped and last gets 'outer', so the counts are 2, 1 and 2.
TEST_F(LoggerTest, TargetsMayLogAndUnregisterWhileTheyWrite) {
    L().DetachBuiltInTargets();
    RecordingTarget echo("Echo");
    RecordingTarget leaving("Leaving");
    RecordingTarget last("Last");
    bool echoed = false;
    echo.onWrite = [&](const LogRecord&) {
        // Without the flag the nested message would set off another one, with no end.
        if (!echoed) {
            echoed = true;
            Log(LogLevel::Always, 0, "nested");
        }
    };
    leaving.onWrite = [&](const LogRecord&) { leaving.Unregister(); };
    echo.Register();
    leaving.Register();
    last.Register();
    Log(LogLevel::Always, 0, "outer");
    // The nested message is dispatched inside the outer one.
    ASSERT_EQ(echo.Count(), 2u);
    EXPECT_EQ(echo.Seen_()[1].message, "nested");
    EXPECT_EQ(leaving.Count(), 1u);
    EXPECT_FALSE(leaving.IsRegistered());
    // No target after the one that left misses a record.
    EXPECT_EQ(last.Count(), 2u);
}

TEST_F(LoggerTest, RecordsCarryTheFormattedTextCutAt4095Bytes) {
    L().DetachBuiltInTargets();
    RecordingTarget target;
    target.Register();
    Log(LogLevel::Warn, LogGroups::GEN, "Accepted %s agreement.", "EULA");
    Log(LogLevel::Always, LogGroups::DBG, "%s: Fulfilled service proxy request: %s",
        std::string("kel"), std::string_view("id-1"));
    Log(LogLevel::Warn, 0, "%s", std::string(5000, 'a'));
    // WriteText takes a finished text without arguments, and the same limit of 4095 bytes applies.
    Logger::WriteText(LogLevel::Warn, 0, std::string(5000, 'b').c_str());
    const auto seen = target.Seen_();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, "Accepted EULA agreement.");
    EXPECT_EQ(seen[0].level, 1);
    EXPECT_EQ(seen[0].groups, LogGroups::GEN);
    EXPECT_EQ(seen[1].message, "kel: Fulfilled service proxy request: id-1");
    EXPECT_EQ(seen[2].message, std::string(4095, 'a'));
    EXPECT_EQ(seen[3].message, std::string(4095, 'b'));
}

TEST_F(LoggerTest, GroupNamesAreProcessWide) {
    EXPECT_EQ(L().RegisterGroupName("LOC"), LogGroups::LOC);
    EXPECT_EQ(L().RegisterGroupName("LOC"), LogGroups::LOC);
    EXPECT_EQ(L().GroupsText(LogGroups::DBG | LogGroups::LOC), "DBG;LOC");
}

// Drives the Logger through its table of operations, where targets are passed as their own tables.
// The calls act on the Logger the fixture holds, so one more acquire makes the count 2.
TEST_F(LoggerTest, TheTableOfOperations) {
    const LoggingFunctions& f = GetLoggingFunctions();
    EXPECT_EQ(f.Query(), 1);
    f.Acquire();
    EXPECT_EQ(Logger::ReferenceCount(), 2);
    f.Release();
    EXPECT_EQ(Logger::ReferenceCount(), 1);
    f.SetMinimumLevel(0);
    EXPECT_EQ(f.GetMinimumLevel(), 0);
    f.SetSuppressedGroups(LogGroups::NET);
    EXPECT_EQ(f.GetSuppressedGroups(), LogGroups::NET);
    EXPECT_EQ(f.StdErrTarget(), L().StdErrTarget().Table());
    EXPECT_EQ(f.FindTarget("DebuggerConsoleLogTarget"), L().DebuggerTarget().Table());
    EXPECT_EQ(f.FindTarget("StdOutLogTarget"), nullptr);
    EXPECT_EQ(f.RegisterGroupName("LOC"), LogGroups::LOC);
    EXPECT_STREQ(f.LevelName(2), " ERROR");
    EXPECT_STREQ(f.ExecutableName(), "kel_runtime_tests" KEL_EXECUTABLE_SUFFIX);
    f.SetAuxiliaryFlag();
    f.ClearAuxiliaryFlag();

    f.RemoveTarget(f.StdErrTarget());
    f.RemoveTarget(f.DebuggerTarget());
    RecordingTarget target;
    f.AddTarget(target.Table());
    f.Suspend();
    LogPrintf(LogLevel::Warn, LogGroups::GEN, "dropped %d", 1);
    f.Resume();
    // LogPrintf follows printf, so the value is cast to match %llu; 1 << 40 is 1099511627776. The
    // message before was sent while suspended and the one after carries the suppressed NET, so
    // this one alone is recorded.
    LogPrintf(LogLevel::Warn, LogGroups::GEN, "printf %d %s %llu", -3, "x",
              static_cast<unsigned long long>(1) << 40);
    LogPrintf(LogLevel::Warn, LogGroups::NET, "suppressed");
    ASSERT_EQ(target.Count(), 1u);
    EXPECT_EQ(target.Seen_()[0].message, "printf -3 x 1099511627776");
}

TEST_F(LoggerTest, ConcurrentWritersAndRegistrations) {
    L().DetachBuiltInTargets();
    RecordingTarget target;
    target.Register();
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::atomic<bool> done{false};
    // Registers and removes a second target over and over while the writers log, so the target
    // list changes during dispatch.
    std::thread churn([&] {
        RecordingTarget other("Other");
        while (!done.load()) {
            other.Register();
            other.SetLineTemplate("#M");
            other.Unregister();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) {
                Log(LogLevel::Warn, LogGroups::GEN, "writer %1 message %2", t, i);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Set after the writers have finished, so the churn lasts as long as they do.
    done.store(true);
    churn.join();
    const auto seen = target.Seen_();
    // 4 * 200 = 800 records: none lost and none doubled while the list was changing.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kMessages));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.message.rfind("writer ", 0), 0u) << s.message;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
