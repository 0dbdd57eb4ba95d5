#include "tests/tracing_provider/tracing_provider_stub.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/platform/symbol_export.h"

using namespace Zarn::Runtime::Tracing;

namespace {

// Unregistering only clears `active`. Removing the entry would shift the later ones and break
// their handles, which are positions in the vector.
struct Registration {
    TraceGuid provider;
    TraceEnableCallback callback;
    void* context;
    bool active;
};

struct Session {
    TraceGuid provider;
    std::uint8_t level;
    std::uint64_t matchAny;
    std::uint64_t matchAll;
};

struct StubState {
    std::mutex lock;
    std::vector<Registration> registrations;  // handle = index + 1
    std::vector<Session> sessions;
    std::vector<KelTraceStubEvent> events;
    std::uint32_t unregisterCalls = 0;
};

StubState& State() {
    // Built on first use, so it is ready even when a provider registers during the static
    // initialisation of another source file.
    static StubState state;
    return state;
}

bool SameGuid(const TraceGuid& a, const TraceGuid& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" {

KEL_EXPORT std::uint32_t KEL_SYSTEM_CALL EventRegister(const TraceGuid* providerId,
                                                       TraceEnableCallback callback, void* context,
                                                       TraceRegistrationHandle* handle) {
    if (providerId == nullptr || handle == nullptr) {
        return 87;
    }
    StubState& state = State();
    Session session{};
    bool enabled = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.registrations.push_back({*providerId, callback, context, true});
        *handle = state.registrations.size();
        for (const Session& s : state.sessions) {
            if (SameGuid(s.provider, *providerId)) {
                session = s;
                enabled = true;
            }
        }
    }
    if (enabled && callback != nullptr) {
        callback(providerId, kTraceControlEnable, session.level, session.matchAny, session.matchAll,
                 nullptr, context);
    }
    return 0;
}

KEL_EXPORT std::uint32_t KEL_SYSTEM_CALL EventWrite(TraceRegistrationHandle handle,
                                                    const TraceEventDescriptor* descriptor,
                                                    std::uint32_t dataCount,
                                                    const TraceEventData* data) {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (handle == 0 || handle > state.registrations.size() ||
        !state.registrations[handle - 1].active || descriptor == nullptr) {
        return 6;
    }
    KelTraceStubEvent event{};
    event.provider = state.registrations[handle - 1].provider;
    event.descriptor = *descriptor;
    event.dataCount = dataCount;
    for (std::uint32_t i = 0; i < dataCount && i < 4; ++i) {
        event.dataSizes[i] = data[i].size;
    }
    if (dataCount >= 1 && data[0].size == 4) {
        std::memcpy(&event.threadId, reinterpret_cast<const void*>(data[0].pointer), 4);
    }
    if (dataCount >= 2) {
        const std::size_t size =
            data[1].size < sizeof event.text ? data[1].size : sizeof event.text;
        std::memcpy(event.text, reinterpret_cast<const void*>(data[1].pointer), size);
        event.text[sizeof event.text - 1] = '\0';
    }
    state.events.push_back(event);
    return 0;
}

KEL_EXPORT std::uint32_t KEL_SYSTEM_CALL EventUnregister(TraceRegistrationHandle handle) {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.unregisterCalls;
    if (handle == 0 || handle > state.registrations.size()) {
        return 6;
    }
    state.registrations[handle - 1].active = false;
    return 0;
}

KEL_EXPORT void KelTraceStubReset() {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Numbering starts over: the next registration gets handle 1 again, so handles from before the
    // reset must not be used any more.
    state.registrations.clear();
    state.sessions.clear();
    state.events.clear();
    state.unregisterCalls = 0;
}

// Calls the callbacks of the active registrations of `provider`, outside the lock.
static void Notify(const TraceGuid& provider, std::uint32_t code, const Session& session) {
    StubState& state = State();
    // The targets are copied because a callback may register or unregister, which would deadlock
    // on the held mutex or move the vector's elements during the loop.
    std::vector<Registration> targets;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        for (const Registration& r : state.registrations) {
            if (r.active && SameGuid(r.provider, provider)) {
                targets.push_back(r);
            }
        }
    }
    for (const Registration& r : targets) {
        if (r.callback != nullptr) {
            r.callback(&r.provider, code, session.level, session.matchAny, session.matchAll,
                       nullptr, r.context);
        }
    }
}

KEL_EXPORT void KelTraceStubEnable(const TraceGuid* provider, std::uint8_t level,
                                   std::uint64_t matchAny, std::uint64_t matchAll) {
    const Session session{*provider, level, matchAny, matchAll};
    {
        StubState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        state.sessions.push_back(session);
    }
    Notify(*provider, kTraceControlEnable, session);
}

KEL_EXPORT void KelTraceStubDisable(const TraceGuid* provider) {
    {
        StubState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        // Removes every session of the provider, so one disable undoes any number of enables.
        std::erase_if(state.sessions,
                      [&](const Session& s) { return SameGuid(s.provider, *provider); });
    }
    Notify(*provider, kTraceControlDisable, Session{*provider, 0, 0, 0});
}

KEL_EXPORT std::uint32_t KelTraceStubActiveRegistrations() {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::uint32_t count = 0;
    for (const Registration& r : state.registrations) {
        count += r.active ? 1 : 0;
    }
    return count;
}

KEL_EXPORT std::uint32_t KelTraceStubRegisterCalls() {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Entries stay after unregistering, so the size is the number of successful registrations
    // since the last reset; refused calls are not in it.
    return static_cast<std::uint32_t>(state.registrations.size());
}

KEL_EXPORT std::uint32_t KelTraceStubUnregisterCalls() {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.unregisterCalls;
}

KEL_EXPORT std::uint32_t KelTraceStubEventCount() {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return static_cast<std::uint32_t>(state.events.size());
}

KEL_EXPORT bool KelTraceStubEventAt(std::uint32_t index, KelTraceStubEvent* event) {
    StubState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (index >= state.events.size() || event == nullptr) {
        return false;
    }
    *event = state.events[index];
    return true;
}

}  // extern "C"
