// A plug-in built like the real one (the runtime linked in, every C++
// allocation counted) that throws at the point a test arms: in its
// constructor, in RegisterApi, in OnStart, while Stop unsubscribes, in an
// event handler or in a request handler. Tests load it as a host does and
// check that each throw ends as the operation's failure value.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/abi/host_interface.h"
#include "runtime/abi/memory_stats.h"
#include "runtime/binding/native_registration.h"
#include "runtime/binding/type_id.h"
#include "runtime/host/plugin_entry.h"
#include "runtime/memory/allocator.h"
#include "runtime/platform/symbol_export.h"
#include "runtime/rest/route_registration.h"

namespace Zarn::Tests::Throwing {

struct Ping {
    std::string text;
};

}  // namespace Zarn::Tests::Throwing

template <>
struct Zarn::Runtime::TypeIdValue<Zarn::Tests::Throwing::Ping> : TypeIdConstant<0x7E57AB1Eu> {};

namespace Zarn::Tests::Throwing {
namespace {

char g_armed[32] = "";

bool Armed(const char* point) {
    return std::strcmp(g_armed, point) == 0;
}

// std::bad_alloc where an allocation would fail, another standard exception
// elsewhere, and a thrown int where nothing of the standard library is left.
[[noreturn]] void Throw(const char* point) {
    if (std::strcmp(point, "construct") == 0 || std::strcmp(point, "request-alloc") == 0) {
        throw std::bad_alloc();
    }
    if (std::strcmp(point, "event") == 0) {
        throw 42;
    }
    throw std::runtime_error(std::string("thrown in ") + point);
}

class ThrowingPlugin final : public Runtime::PluginBase {
public:
    ThrowingPlugin() {
        if (Armed("construct")) {
            Throw("construct");
        }
    }

    void RegisterApi() override {
        using namespace Runtime;
        RegisterStruct<Ping>(OwnRegistry(), ApiPrefix() + "Ping").Member("text", &Ping::text);
        if (Armed("register")) {
            Throw("register");
        }
        AddGetRoute(Routes(), ApiTags(), "/throwing/v1/ping", [] {
            for (const char* point : {"request", "request-alloc"}) {
                if (Armed(point)) {
                    Throw(point);
                }
            }
            return Ping{"pong"};
        });
    }

    bool OnStart() override {
        if (Armed("start")) {
            Throw("start");
        }
        AddEventHandler<Ping>("OnThrowingPing", [](const Ping&) {
            if (Armed("event")) {
                Throw("event");
            }
            ++deliveries;
        });
        return true;
    }

    std::int32_t UnsubscribeEvent(const char* name, std::uint32_t handle) override {
        if (Armed("stop")) {
            Throw("stop");
        }
        return PluginBase::UnsubscribeEvent(name, handle);
    }

    static inline int deliveries = 0;
};

}  // namespace
}  // namespace Zarn::Tests::Throwing

using Zarn::Tests::Throwing::ThrowingPlugin;

extern "C" KEL_EXPORT std::uint32_t load_throwing(Zarn::Runtime::HostInterface* record) {
    return Zarn::Runtime::LoadPlugin<ThrowingPlugin>(record, "throwing",
                                                     Zarn::Runtime::BackendPluginKind());
}

// For the tests only: where the next throw happens ("" for nowhere).
extern "C" KEL_EXPORT void kel_throwing_plugin_arm(const char* point) {
    std::strncpy(Zarn::Tests::Throwing::g_armed, point == nullptr ? "" : point,
                 sizeof Zarn::Tests::Throwing::g_armed - 1);
}

// For the tests only: events that reached the handler.
extern "C" KEL_EXPORT int kel_throwing_plugin_deliveries() {
    return ThrowingPlugin::deliveries;
}

// For the tests only: the counters, readable when no plug-in object exists.
extern "C" KEL_EXPORT void kel_throwing_plugin_memory_stats(
    Zarn::Runtime::PluginMemoryStats* stats) {
    Zarn::Runtime::ReadMemoryStats(stats);
}
