/*
 * Checks which providers the tracing hook registers, when it writes the thread name event and that
 * it unregisters on unload. The fixture opens a stub provider library and points the hook at the
 * same path, so the calls the hook makes show up in the counters the tests read. A test sets up a
 * session with enable_ first, then loads the hook, then reads counts and events. The two
 * TraceContextTest tests need no library: they call the selection rule and the enable callback
 * directly.
 */
#include "runtime/support/tracing_hook.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/platform/dynamic_library.h"
#include "runtime/platform/thread.h"
#include "runtime/support/trace_context.h"
#include "runtime/support/trace_providers.h"
#include "tests/tracing_provider/tracing_provider_stub.h"

namespace Zarn::Runtime {
namespace {

using namespace Tracing;

constexpr const char* kStubPath = KEL_TRACE_STUB_PATH;

// Loads the stub provider next to the hook so the test can play the
// tracing controller and read what the hook did.
class TracingHookTest : public testing::Test {
protected:
    // If the library cannot be opened, the assertion ends the setup before a symbol is looked up
    // in a null handle. GoogleTest then leaves out the test body but still runs TearDown.
    void SetUp() override {
        stub_ = Platform::OpenLibrary(kStubPath);
        ASSERT_NE(stub_, nullptr) << kStubPath;
        reset_ = Resolve<KelTraceStubResetFunction>("KelTraceStubReset");
        enable_ = Resolve<KelTraceStubEnableFunction>("KelTraceStubEnable");
        disable_ = Resolve<KelTraceStubDisableFunction>("KelTraceStubDisable");
        registerCalls_ = Resolve<KelTraceStubCountFunction>("KelTraceStubRegisterCalls");
        active_ = Resolve<KelTraceStubCountFunction>("KelTraceStubActiveRegistrations");
        unregisterCalls_ = Resolve<KelTraceStubCountFunction>("KelTraceStubUnregisterCalls");
        eventCount_ = Resolve<KelTraceStubCountFunction>("KelTraceStubEventCount");
        eventAt_ = Resolve<KelTraceStubEventAtFunction>("KelTraceStubEventAt");
        // The tests compare exact counts, such as 4 registrations or 1 event, so each has to start
        // from a cleared stub.
        reset_();
        SetTracingProviderLibraryForTesting(kStubPath);
    }
    // The order matters: the hook unloads while the stub is still open and its path still set, and
    // the stub is reset before it is closed. Some tests have already unloaded the hook, so this is
    // often a second call.
    void TearDown() override {
        TracingHookOnUnload();
        SetTracingProviderLibraryForTesting(nullptr);
        // Null when SetUp could not open the library; reset_ is null then too.
        if (stub_ != nullptr) {
            reset_();
            Platform::CloseLibrary(stub_);
        }
    }

    // F cannot be deduced and the cast checks nothing, so the type named by the caller must match
    // the exported function. The pointer is usable only until TearDown closes the library.
    template <typename F>
    F Resolve(const char* name) {
        auto f = reinterpret_cast<F>(Platform::FindLibrarySymbol(stub_, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    Platform::LibraryHandle stub_ = nullptr;
    KelTraceStubResetFunction reset_ = nullptr;
    KelTraceStubEnableFunction enable_ = nullptr;
    KelTraceStubDisableFunction disable_ = nullptr;
    KelTraceStubCountFunction registerCalls_ = nullptr;
    KelTraceStubCountFunction active_ = nullptr;
    KelTraceStubCountFunction unregisterCalls_ = nullptr;
    KelTraceStubCountFunction eventCount_ = nullptr;
    KelTraceStubEventAtFunction eventAt_ = nullptr;
};

TEST_F(TracingHookTest, WithoutTheProviderLibraryNothingHappens) {
    // Replaces the path from SetUp. The fixture keeps its own handle to the stub, so the counters
    // can still be read to show that no call arrived.
    SetTracingProviderLibraryForTesting("/nonexistent/libkel-event-trace.so");
    // With a session waiting, the zero event count below comes from the missing library and not
    // from a lack of interest.
    enable_(&TraceProviderId(kThreadNameProvider), 0, 0x1, 0);
    TracingHookOnLoad();
    TracingHookOnUnload();
    EXPECT_EQ(registerCalls_(), 0u);
    EXPECT_EQ(eventCount_(), 0u);
    EXPECT_EQ(unregisterCalls_(), 0u);
}

TEST_F(TracingHookTest, RegistersFourProvidersButWritesNothingUnlessEnabled) {
    TracingHookOnLoad();
    EXPECT_EQ(registerCalls_(), 4u);
    EXPECT_EQ(active_(), 4u);
    EXPECT_EQ(eventCount_(), 0u);
    TracingHookOnLoad();  // registered contexts are not registered again
    EXPECT_EQ(registerCalls_(), 4u);
    // The second load added no registrations, so four calls are enough to bring the active count
    // back to 0.
    TracingHookOnUnload();
    EXPECT_EQ(unregisterCalls_(), 4u);
    EXPECT_EQ(active_(), 0u);
}

TEST_F(TracingHookTest, AnEnabledProviderGetsExactlyOneThreadNameEvent) {
    // Enabled before the load, because the hook writes the event within TracingHookOnLoad and the
    // count is read straight after it.
    enable_(&TraceProviderId(kThreadNameProvider), 0, 0x1, 0);
    TracingHookOnLoad();
    ASSERT_EQ(eventCount_(), 1u);
    KelTraceStubEvent event{};
    ASSERT_TRUE(eventAt_(0, &event));
    EXPECT_EQ(
        std::memcmp(&event.provider, &TraceProviderId(kThreadNameProvider), sizeof event.provider),
        0);
    EXPECT_EQ(event.descriptor.id, 103);
    EXPECT_EQ(event.descriptor.version, 0);
    EXPECT_EQ(event.descriptor.channel, 0);
    EXPECT_EQ(event.descriptor.level, 0);
    EXPECT_EQ(event.descriptor.opcode, 14);
    EXPECT_EQ(event.descriptor.task, 2);
    // This is the bit the session selects with match-any 0x1; the next test relies on it when it
    // asks for 0x2 and expects nothing.
    EXPECT_EQ(event.descriptor.keyword, 0x1u);
    ASSERT_EQ(event.dataCount, 2u);
    EXPECT_EQ(event.dataSizes[0], 4u);
    // sizeof includes the terminating zero: 11 characters and 1 make 12 bytes.
    EXPECT_EQ(event.dataSizes[1], sizeof "Main thread");
    EXPECT_EQ(event.threadId, Platform::CurrentThreadId());
    EXPECT_STREQ(event.text, "Main thread");
}

TEST_F(TracingHookTest, ControllerSessionsThatDoNotSelectTheEventWriteNothing) {
    struct Case {
        std::size_t provider;
        std::uint8_t level;
        std::uint64_t matchAny;
        std::uint64_t matchAll;
        bool disableAfterwards;
    };
    const Case cases[] = {
        {kThreadNameProvider, 0, 0x2, 0, false},    // keyword does not match
        {kThreadNameProvider, 0, 0x1, 0x3, false},  // not every match-all bit
        {0, 0, 0x1, 0, false},                      // another provider
        {kThreadNameProvider, 0, 0x1, 0, true},     // enabled, then disabled again
    };
    for (const Case& c : cases) {
        // Drops the session of the previous row, which could otherwise select the event in this
        // one.
        reset_();
        enable_(&TraceProviderId(c.provider), c.level, c.matchAny, c.matchAll);
        if (c.disableAfterwards) {
            disable_(&TraceProviderId(c.provider));
        }
        TracingHookOnLoad();
        EXPECT_EQ(eventCount_(), 0u) << "provider " << c.provider << " any " << c.matchAny;
        // Contexts that are still registered are not registered again, so without this unload the
        // next row would not go through a fresh registration.
        TracingHookOnUnload();
    }
}

TEST(TraceContextTest, EventSelectionByLevelAndKeyword) {
    struct Case {
        TraceEventInfo event;
        std::uint8_t level;
        std::uint64_t matchAny;
        std::uint64_t matchAll;
        bool wanted;
    };
    // Each event is level, then keyword. Session level 0 sets no limit and event level 0 passes
    // any level; otherwise the event level may not exceed the session's, so 4 fails at 3 and
    // passes at 4. Keyword 0x3 shares a bit with match-any 0x2 and has both bits of match-all 0x3,
    // but lacks 0x4. The last row shows that the level still counts when no keywords are involved.
    const Case cases[] = {
        {{0, 0x1}, 0, 0x1, 0, true},   {{0, 0x1}, 5, 0x1, 0, true},
        {{4, 0x1}, 3, 0x1, 0, false},  {{4, 0x1}, 4, 0x1, 0, true},
        {{4, 0x1}, 0, 0x1, 0, true},   {{0, 0x1}, 0, 0x2, 0, false},
        {{0, 0x3}, 0, 0x2, 0x3, true}, {{0, 0x3}, 0, 0x2, 0x4, false},
        {{0, 0x0}, 0, 0x0, 0x0, true}, {{9, 0x0}, 1, 0x0, 0x0, false},
    };
    for (const Case& c : cases) {
        // The levels are one byte wide and a stream would write them as characters, hence the
        // int().
        EXPECT_EQ(TraceEventWanted(c.event, c.level, c.matchAny, c.matchAll), c.wanted)
            << int(c.event.level) << "/" << c.event.keyword << " at " << int(c.level) << "/"
            << c.matchAny << "/" << c.matchAll;
    }
}

TEST(TraceContextTest, EnableSetsTheStateAndDisableClearsIt) {
    // At level 5 with match-any 0x3 both events pass: levels 0 and 5 are within 5, and 0x1 and 0x2
    // each share a bit with 0x3. Index 2 lies past eventCount and must read as not enabled.
    const TraceEventInfo events[] = {{0, 0x1}, {5, 0x2}};
    TraceContext context;
    context.events = events;
    context.eventCount = 2;
    TraceEnableCallbackFunction(nullptr, kTraceControlEnable, 5, 0x3, 0, nullptr, &context);
    EXPECT_TRUE(context.isEnabled);
    EXPECT_EQ(context.level, 5);
    EXPECT_EQ(context.matchAnyKeyword, 0x3u);
    EXPECT_TRUE(context.EventEnabled(0));
    EXPECT_TRUE(context.EventEnabled(1));
    EXPECT_FALSE(context.EventEnabled(2));

    TraceEnableCallbackFunction(nullptr, kTraceControlCaptureState, 0, 0, 0, nullptr, &context);
    EXPECT_TRUE(context.EventEnabled(1));  // other control codes change nothing

    // A second enable replaces the level instead of keeping the higher one: event 1 has level 5,
    // above the new 4, and goes off, while event 0 at level 0 stays on.
    TraceEnableCallbackFunction(nullptr, kTraceControlEnable, 4, 0x3, 0, nullptr, &context);
    EXPECT_TRUE(context.EventEnabled(0));
    EXPECT_FALSE(context.EventEnabled(1));

    // Level 0 means no limit in the selection rule, so clearing the level alone would not silence
    // a context; isEnabled has to go false as well.
    TraceEnableCallbackFunction(nullptr, kTraceControlDisable, 0, 0, 0, nullptr, &context);
    EXPECT_FALSE(context.isEnabled);
    EXPECT_EQ(context.level, 0);
    EXPECT_EQ(context.matchAnyKeyword, 0u);
    EXPECT_FALSE(context.EventEnabled(0));
}

}  // namespace
}  // namespace Zarn::Runtime
