// A stand-in plug-in for the host's tests. It speaks the same boundary as the
// real one (entry point, callbacks, description and route records, requests
// through SendRequest, events) with a handful of routes that each exercise
// one thing the host must get right. It is built under two names (KEL_FAKE_NAME,
// with KEL_FAKE_ENTRY as its entry point), so that a host of several plug-ins
// can be tested with two that call each other.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/abi/api_description.h"
#include "runtime/abi/argument_location.h"
#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_interface.h"
#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/http_method_code.h"
#include "runtime/abi/route_records.h"
#include "runtime/abi/type_code.h"
#include "runtime/platform/symbol_export.h"

#ifndef KEL_FAKE_NAME
#define KEL_FAKE_NAME "fake"
#define KEL_FAKE_ENTRY load_fake
#endif

using namespace Zarn::Runtime;

namespace {

const std::string kName = KEL_FAKE_NAME;
const std::string kPrefix = "/" + kName + "/v1/";

// Borrowed from the host: set by Start, cleared by Stop and not freed here. Send, Log and
// HandleEvent use it without a null check, so routes may run only between a successful Start and
// Stop.
const HostConnection* g_connection = nullptr;
// Guards g_region and g_locale together, so that a reader gets both values from the same event.
std::mutex g_mutex;
std::string g_region = "<none>";
std::string g_locale = "<none>";

// With every byte zero, payload pointers and counts that are not filled in later are null or 0.
HostValue Empty() {
    HostValue v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// The value owns a malloc copy, which Free or the response's release must give back. The length
// leaves out the terminating NUL, though the copy has one.
HostValue Text(const std::string& text) {
    HostValue v = Empty();
    v.kind = HostValueKind::StringOwned;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    v.payload.string.text = copy;
    v.payload.string.length = static_cast<std::uint32_t>(text.size());
    return v;
}

// Releases everything the value owns, nested values included, and leaves it empty, so a second
// call has nothing left to free. A blob's bytes are freed through the string member, which needs
// both payloads to keep their pointer in the same place.
void Free(HostValue& v) {
    if (v.kind == HostValueKind::StringOwned || v.kind == HostValueKind::BlobOwned) {
        std::free(const_cast<char*>(v.payload.string.text));
    } else if (v.kind == HostValueKind::Collection) {
        for (std::uint32_t i = 0; i < v.payload.collection.count; ++i) {
            Free(v.payload.collection.elements[i]);
        }
        std::free(v.payload.collection.elements);
    } else if (v.kind == HostValueKind::Structure) {
        for (std::uint32_t i = 0; i < v.payload.structure.count; ++i) {
            // Names that the entry does not own belong to someone else and are left alone.
            if (v.payload.structure.entries[i].ownsName) {
                std::free(const_cast<char*>(v.payload.structure.entries[i].name));
            }
            Free(v.payload.structure.entries[i].value);
        }
        std::free(v.payload.structure.entries);
    }
    v = Empty();
}

// The values are copied as they are, pointers included, so the structure takes over what they own.
// A caller must not free a member afterwards, only the structure.
HostValue Structure(std::initializer_list<std::pair<const char*, HostValue>> members) {
    HostValue v = Empty();
    v.kind = HostValueKind::Structure;
    // calloc may return null when asked for zero elements; asking for at least one does not leave
    // that to the library when the structure is empty.
    auto* entries = static_cast<HostStructEntry*>(
        std::calloc(members.size() == 0 ? 1 : members.size(), sizeof(HostStructEntry)));
    std::uint32_t i = 0;
    for (const auto& [name, value] : members) {
        // The name is copied with strdup because Free hands every owned name to std::free, which a
        // literal would not survive.
        entries[i].name = strdup(name);
        entries[i].ownsName = 1;
        entries[i].value = value;
        ++i;
    }
    v.payload.structure.entries = entries;
    v.payload.structure.count = i;
    return v;
}

// Gives an empty string for a value that is no string or has no text. The text is read up to its
// first NUL, not by its length.
std::string TextOf(const HostValue& v) {
    if ((v.kind == HostValueKind::StringOwned || v.kind == HostValueKind::StringBorrowed) &&
        v.payload.string.text != nullptr) {
        return v.payload.string.text;
    }
    return {};
}

// The result points into `v` and is valid only as long as `v` is. If a name occurs twice, the
// first entry is found.
const HostValue* Member(const HostValue& v, const char* name) {
    if (v.kind != HostValueKind::Structure) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < v.payload.structure.count; ++i) {
        if (std::strcmp(v.payload.structure.entries[i].name, name) == 0) {
            return &v.payload.structure.entries[i].value;
        }
    }
    return nullptr;
}

// Whoever received the response calls this through its `release` pointer once done with the
// contents. The final memset clears that pointer too. Stream members are only zeroed, not
// released, as the handlers here do not hand out streams.
void ReleaseResponse(HostResponse* response) {
    Free(response->result);
    std::free(response->errorText);
    std::memset(response, 0, sizeof *response);
}

// Takes over whatever `value` owns. Status 0 names no particular code: the host then answers 204
// for an empty value and 200 for a structure, as the hardening tests see it.
void Succeed(HostResponse* response, HostValue value, std::uint32_t status = 0) {
    response->result = value;
    response->status = status;
    response->release = &ReleaseResponse;
}

// The message is copied with strdup to match the std::free in ReleaseResponse, so callers may pass
// text from a response that they release right after.
void Fail(HostResponse* response, const std::string& message, std::uint32_t status) {
    response->errorText = strdup(message.c_str());
    response->failed = 1;
    response->status = status;
    response->release = &ReleaseResponse;
}

// One request to the host; the caller releases `out` through its release operation.
void Send(HostResponse& out, std::uint32_t method, const std::string& path,
          const HostValue* body = nullptr) {
    // Zeroing first lets callers test errorText, streamRead and the like for null, whichever of
    // them the host fills in.
    std::memset(&out, 0, sizeof out);
    HostNamedArgument argument;
    std::memset(&argument, 0, sizeof argument);
    HostRequest request;
    std::memset(&request, 0, sizeof request);
    request.method = method;
    request.path = path.c_str();
    if (body != nullptr) {
        // A shallow copy: the body is lent for the duration of the call, and the caller still has
        // to free it. The argument and the request live on this stack frame and are gone after the
        // call.
        argument.value = *body;
        request.namedArguments = &argument;
        request.namedArgumentCount = 1;
    }
    request.handle = g_connection->handle;
    g_connection->functions->SendRequest(g_connection->functions, &out, &request);
}

void Log(const std::string& message) {
    g_connection->functions->WriteLog(g_connection->functions, 0, message.c_str());
}

// The last path segment of the request, without query.
std::string LastSegment(const HostRequest* request) {
    std::string path = request->path;
    // Without a '?', find gives npos and the whole path stays. The query must go first, since it
    // may contain a '/' of its own: "/fake/v1/setting/a?x=b/c" yields "a".
    path = path.substr(0, path.find('?'));
    return path.substr(path.rfind('/') + 1);
}

// Returns the request as it arrived at the boundary, so that a test can compare it with what the
// client sent. Absent content types and bodies come back as empty texts.
void HandleEcho(HostResponse* response, const HostRequest* request) {
    std::string headers;
    for (std::uint32_t i = 0; i < request->headerCount; ++i) {
        headers += std::string(request->headers[i].name) + "=" + request->headers[i].value + ";";
    }
    // JSON has neither NaN nor raw bytes, so these two members show what the host makes of values
    // without a direct JSON form.
    HostValue nan = Empty();
    nan.kind = HostValueKind::Float;
    nan.payload.floatValue = std::nan("");
    HostValue blob = Empty();
    blob.kind = HostValueKind::BlobOwned;
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(3));
    bytes[0] = 1;
    bytes[1] = 2;
    bytes[2] = 3;
    blob.payload.blob.bytes = bytes;
    blob.payload.blob.count = 3;
    // The body comes with a length, so it is copied by that and may contain NUL bytes.
    const std::string body =
        request->body == nullptr
            ? std::string()
            : std::string(reinterpret_cast<const char*>(request->body), request->bodyLength);
    Succeed(response,
            Structure({{"method", Text(std::to_string(request->method))},
                       {"path", Text(request->path)},
                       {"contentType", Text(request->contentType ? request->contentType : "")},
                       {"body", Text(body)},
                       {"headers", Text(headers)},
                       {"handle", Text(std::to_string(request->handle))},
                       {"nan", nan},
                       {"blob", blob}}));
}

// Keeps a set of words as the member names of one setting: after "bare" and "second" it reads
// {"bare":null,"second":null}. Each call reads the setting, adds its word and writes the whole
// structure back through the host.
void HandleRemember(HostResponse* response, const HostRequest* request) {
    const std::string word = LastSegment(request);
    static std::mutex writes;  // read-modify-write of the setting, one at a time
    // Held across both requests. If it were dropped between them, two calls could read the same
    // old set, and the later write would lose the other's word.
    std::lock_guard lock(writes);
    HostResponse stored;
    Send(stored, 2, "/data-store/v1/install-settings/fakeWords");
    if (stored.errorText != nullptr) {
        Fail(response, std::string("read failed: ") + stored.errorText, 500);
        stored.release(&stored);
        return;
    }
    // Rebuild the structure with the new word added.
    std::string words;
    HostValue next = Empty();
    next.kind = HostValueKind::Structure;
    // On the very first call nothing is stored yet and the result is no structure; `old` is then 0
    // and the new word becomes the only entry.
    const std::uint32_t old =
        stored.result.kind == HostValueKind::Structure ? stored.result.payload.structure.count : 0;
    // One entry more than before. The zeroed values are what ends up as null in the stored JSON.
    auto* entries = static_cast<HostStructEntry*>(std::calloc(old + 1, sizeof(HostStructEntry)));
    for (std::uint32_t i = 0; i < old; ++i) {
        // Copied rather than borrowed, because the response that holds these names is released
        // before the new structure is sent.
        entries[i].name = strdup(stored.result.payload.structure.entries[i].name);
        entries[i].ownsName = 1;
    }
    entries[old].name = strdup(word.c_str());
    entries[old].ownsName = 1;
    next.payload.structure.entries = entries;
    next.payload.structure.count = old + 1;
    stored.release(&stored);
    HostResponse written;
    Send(written, 6, "/data-store/v1/install-settings/fakeWords", &next);
    // Send only lent the structure to the host, so it is freed here whether or not the write
    // succeeded.
    Free(next);
    if (written.errorText != nullptr) {
        Fail(response, std::string("write failed: ") + written.errorText, 500);
    } else {
        Succeed(response, Empty());
    }
    written.release(&written);
}

void HandleSetting(HostResponse* response, const HostRequest* request) {
    HostResponse stored;
    Send(stored, 2, "/data-store/v1/install-settings/" + LastSegment(request));
    // Set before the branches, since the success path fills in the result by hand instead of going
    // through Succeed.
    response->release = &ReleaseResponse;
    if (stored.errorText != nullptr) {
        Fail(response, stored.errorText, stored.status);
    } else {
        // Take the host's value over (both sides use malloc here); its release then frees nothing.
        response->result = stored.result;
        std::memset(&stored.result, 0, sizeof stored.result);
    }
    stored.release(&stored);
}

// Fetches an asset through the host, reads its stream to the end and returns the content as one
// text value.
void HandleAsset(HostResponse* response, const HostRequest* request) {
    HostResponse answer;
    Send(answer, 2, "/kel-license-agreement/assets/" + LastSegment(request));
    if (answer.errorText != nullptr) {
        Fail(response, answer.errorText, answer.status);
        answer.release(&answer);
        return;
    }
    // The stream has a release function of its own and outlives the response, so its three
    // pointers are copied out before release wipes them.
    StreamReadFn read = answer.streamRead;
    StreamReleaseFn release = answer.streamRelease;
    void* stream = answer.stream;
    answer.release(&answer);
    if (read == nullptr) {
        Fail(response, "not a stream", 500);
        return;
    }
    std::string text;
    std::uint8_t buffer[4096];
    std::uint8_t more = 1;
    while (more != 0) {
        // In: the room in the buffer; out: the bytes read. It is set again on each round, or a
        // short read would shrink all later ones.
        std::uint32_t size = sizeof buffer;
        if (read(stream, buffer, &size, &more) == 0) {
            break;
        }
        text.append(reinterpret_cast<char*>(buffer), size);
    }
    release(stream);
    Succeed(response, Text(text));
}

void HandleOutcome(HostResponse* response, const HostRequest* request) {
    const std::string what = LastSegment(request);
    if (what == "fail") {
        Fail(response, "it failed", 0);
    } else if (what == "missing") {
        Fail(response, "No such thing", 404);
    } else if (what == "teapot") {
        Succeed(response, Text("short and stout"), 418);
    } else if (what == "broken") {
        Fail(response, "it broke", 500);
    } else {
        Succeed(response, Empty());
    }
}

// Makes a second request from inside a route and passes the host's error text and status on, which
// shows how the host's own failures look to a plug-in.
void HandleForward(HostResponse* response, const HostRequest* request) {
    const std::string what = LastSegment(request);
    HostResponse answer;
    if (what == "quit") {
        // The host is asked to quit while it is still busy with the very request that asks for it.
        Send(answer, 6, "/process-control/v1/process/quit");
    } else {
        Send(answer, 2, "/nowhere/" + what);
    }
    if (answer.errorText != nullptr) {
        Fail(response, answer.errorText, answer.status);
    } else {
        Succeed(response, Empty());
    }
    answer.release(&answer);
}

void HandleEvent(HostResponse* response, const HostRequest* request) {
    HostValue payload = Structure({{"uri", Text(request->path)}, {"eventType", Text("Create")}});
    HostEvent event;
    std::memset(&event, 0, sizeof event);
    event.name = "OnFakeEvent";
    event.payload = payload;
    g_connection->functions->SendEvent(g_connection->functions, &event);
    // SendEvent got the payload on loan; it is freed as soon as the call returns, so nobody may
    // keep pointers into it.
    Free(payload);
    Succeed(response, Empty());
}

void HandleRegion(HostResponse* response, const HostRequest*) {
    std::lock_guard lock(g_mutex);
    Succeed(response, Structure({{"region", Text(g_region)}, {"locale", Text(g_locale)}}));
}

void OnRegionLocale(const HostEvent* event) {
    // The context is a marker that is compared but not dereferenced. Start passes the same value
    // when it subscribes, so the two must change together.
    if (event->context != reinterpret_cast<void*>(0x5EED)) {
        return;  // not our subscription's context
    }
    const HostValue* region = Member(event->payload, "region");
    const HostValue* locale = Member(event->payload, "locale");
    // Taken only after the members are looked up, so the lock covers just the two assignments.
    std::lock_guard lock(g_mutex);
    g_region = region ? TextOf(*region) : "<missing>";
    g_locale = locale ? TextOf(*locale) : "<missing>";
}

std::string g_heardEvent = "<none>";
std::string g_heardUri = "<none>";

// Any event of another plug-in (or ours) that reaches us through the host.
void OnHeard(const HostEvent* event) {
    const HostValue* uri = Member(event->payload, "uri");
    std::lock_guard lock(g_mutex);
    g_heardEvent = event->name == nullptr ? "<null>" : event->name;
    g_heardUri = uri ? TextOf(*uri) : "<missing>";
}

void HandleHeard(HostResponse* response, const HostRequest*) {
    std::lock_guard lock(g_mutex);
    Succeed(response, Structure({{"event", Text(g_heardEvent)}, {"uri", Text(g_heardUri)}}));
}

// GET .../relay?to=PATH: GET PATH through the host (everything after "to=",
// as it comes), answered with what came back.
void HandleRelay(HostResponse* response, const HostRequest* request) {
    const std::string path = request->path;
    const auto to = path.find("to=");
    if (to == std::string::npos) {
        Fail(response, "relay wants ?to=PATH", 400);
        return;
    }
    HostResponse answer;
    Send(answer, 2, path.substr(to + 3));
    if (answer.errorText != nullptr) {
        Fail(response, std::string("relayed: ") + answer.errorText, answer.status);
        answer.release(&answer);
        return;
    }
    // A copy of the answer in our own memory: the other side's value goes back to its release.
    std::string text;
    if (answer.streamRead != nullptr) {
        // A stream that does not end within a bound is cut: the relay is a test's tool.
        std::uint8_t buffer[4096];
        std::uint8_t more = 1;
        for (int reads = 0; more != 0 && reads < 1000; ++reads) {
            std::uint32_t size = sizeof buffer;
            if (answer.streamRead(answer.stream, buffer, &size, &more) == 0) {
                break;
            }
            text.append(reinterpret_cast<char*>(buffer), size);
        }
        answer.streamRelease(answer.stream);
    }
    const std::uint32_t status = answer.status;
    const HostValueKind kind = answer.result.kind;
    const std::uint32_t count =
        kind == HostValueKind::Collection  ? answer.result.payload.collection.count
        : kind == HostValueKind::Structure ? answer.result.payload.structure.count
                                           : 0;
    answer.release(&answer);
    Succeed(response, Structure({{"status", Text(std::to_string(status))},
                                 {"kind", Text(std::to_string(static_cast<int>(kind)))},
                                 {"count", Text(std::to_string(count))},
                                 {"stream", Text(text)}}));
}

// Streams that never end: "stall" gives nothing, "trickle" one byte a read.
struct EndlessStream {
    bool trickle;
};

std::uint8_t ReadEndless(void* stream, std::uint8_t* buffer, std::uint32_t* size,
                         std::uint8_t* more) {
    auto* endless = static_cast<EndlessStream*>(stream);
    *more = 1;
    if (endless->trickle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        buffer[0] = 'x';
        *size = 1;
    } else {
        *size = 0;
    }
    return 1;
}

void ReleaseEndless(void* stream) {
    delete static_cast<EndlessStream*>(stream);
}

void HandleEndless(HostResponse* response, const HostRequest* request) {
    Succeed(response, Empty());
    response->streamRead = &ReadEndless;
    response->streamRelease = &ReleaseEndless;
    response->stream = new EndlessStream{LastSegment(request) == "trickle"};
}

// Description records: static, like a plug-in's own until Stop.
const std::string kPluginTag = "Plugin " + kName;
const char* const kTags[] = {"Plugins", kPluginTag.c_str()};
constexpr std::int32_t Code(BindingTypeCode code) {
    return static_cast<std::int32_t>(code);
}

// One record serves all keyed routes, which works because each of their templates has exactly one
// {key}. The list ends here, hence the null `next`.
HostArgumentDescription g_keyArgument = {nullptr, "key", "", Code(BindingTypeCode::String),
                                         0,       "",    0};
HostArgumentLocationNode g_keyLocation = {nullptr,
                                          static_cast<std::uint32_t>(ArgumentLocation::Path)};

constexpr int kRoutes = 14;
std::string g_paths[kRoutes];
std::string g_names[kRoutes];
HostRouteDescription g_routes[kRoutes];
HostFieldDescription g_fields[2];
HostEnumValueDescription g_enumerators[2];
HostTypeDescription g_types[2];
HostEventDescription g_event;
HostApiDescription g_description;

void Describe() {
    struct RouteEntry {
        const char* name;
        HttpMethod method;
        const char* path;
        HandleRequestFn handler;
        bool keyed;
        BindingTypeCode returnCode;
    };
    using enum HttpMethod;
    using T = BindingTypeCode;
    const RouteEntry specs[kRoutes] = {
        {"GetFakeV1Echo", None, "/fake/v1/echo", &HandleEcho, false, T::Struct},
        {"PostFakeV1RememberByKey", Post, "/fake/v1/remember/{key}", &HandleRemember, true,
         T::None},
        {"GetFakeV1SettingByKey", Get, "/fake/v1/setting/{key}", &HandleSetting, true, T::Object},
        {"GetFakeV1AssetByKey", Get, "/fake/v1/asset/{key}", &HandleAsset, true, T::String},
        {"PostFakeV1OutcomeByKey", Post, "/fake/v1/outcome/{key}", &HandleOutcome, true, T::None},
        {"GetFakeV1OutcomeTeapot", Get, "/fake/v1/outcome/teapot", &HandleOutcome, false,
         T::String},
        {"PostFakeV1ForwardByKey", Post, "/fake/v1/forward/{key}", &HandleForward, true, T::None},
        {"PostFakeV1Event", Post, "/fake/v1/event", &HandleEvent, false, T::None},
        {"GetFakeV1Region", Get, "/fake/v1/region", &HandleRegion, false, T::Struct},
        {"GetFakeV1Items", Get, "/fake/v1/items", &HandleRegion, false, T::Vector},
        {"GetFakeV1Relay", Get, "/fake/v1/relay", &HandleRelay, false, T::Struct},
        {"GetFakeV1Heard", Get, "/fake/v1/heard", &HandleHeard, false, T::Struct},
        {"GetFakeV1EndlessByKey", Get, "/fake/v1/endless/{key}", &HandleEndless, true, T::None},
        {"NoRoute", Get, "", nullptr, false, T::None},
    };
    std::memset(g_routes, 0, sizeof g_routes);
    for (int i = 0; i < kRoutes; ++i) {
        HostRouteDescription& route = g_routes[i];
        HostFunctionDescription& r = route.function;
        r.next = i + 1 < kRoutes ? &g_routes[i + 1].function : nullptr;
        r.context = &g_routes[i];
        // Routes and names under this build's own name: /fake/v1/x, GetFakeV1X.
        g_paths[i] = specs[i].path;
        if (g_paths[i].rfind("/fake/v1/", 0) == 0) {
            g_paths[i] = kPrefix + g_paths[i].substr(9);
        }
        g_names[i] = specs[i].name;
        r.name = g_names[i].c_str();
        r.nameSpace = "";
        const BindingTypeCode returns = specs[i].returnCode;
        r.returnTypeCode = Code(returns);
        r.returnElementTypeCode = returns == T::Vector ? Code(T::Struct) : 0;
        r.returnTypeName = returns == T::Vector || returns == T::Struct ? "FakeItem" : "";
        r.description = "";
        r.help = "";
        r.asyncTypeName = "";
        r.tags = kTags;
        r.tagCount = 2;
        if (specs[i].keyed) {
            r.arguments = &g_keyArgument;
            r.argumentCount = 1;
            route.argumentLocations = &g_keyLocation;
        }
        route.requestOperation = specs[i].handler;
        route.pathTemplate = g_paths[i].c_str();
        route.method = static_cast<std::uint32_t>(specs[i].method);
        route.customMethodName = "";
    }
    g_fields[0] = {&g_fields[1], "name", "", 0, Code(T::String), 0, "", 0};
    g_fields[1] = {nullptr, "kind", "", 8, Code(T::Enum), 0, "FakeKind", 1};
    g_enumerators[0] = {&g_enumerators[1], "Big", "", 1};
    g_enumerators[1] = {nullptr, "Small", "", 0};
    g_types[0] = {&g_types[1], "FakeItem", "", 16, "", kTags, 2, g_fields, nullptr, 2};
    g_types[1] = {nullptr, "FakeKind", "", 4, "", kTags, 2, nullptr, g_enumerators, 2};
    g_event = {nullptr, "OnFakeEvent", "", "FakeItem", "", kTags, 2};
    g_description = {&g_routes[0].function, kRoutes, g_types, 2, &g_event, 1};
}

std::uint8_t Start(void*, const HostConnection* connection) {
    if (std::getenv("KEL_FAKE_PLUGIN_REFUSE_START") != nullptr) {
        return 0;
    }
    // A slow start, for tests of what the host does meanwhile.
    if (const char* delay = std::getenv("KEL_FAKE_PLUGIN_START_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
    g_connection = connection;
    connection->functions->SubscribeEvent(connection->functions, "OnRegionLocaleChanged",
                                          connection->handle, &OnRegionLocale,
                                          reinterpret_cast<void*>(0x5EED), 0);
    for (const char* name : {"OnFakeEvent", "OnJsonApiEvent"}) {
        connection->functions->SubscribeEvent(connection->functions, name, connection->handle,
                                              &OnHeard, nullptr, 0);
    }
    Log("fake plug-in started");
    return 1;
}

void Stop(void*) {
    if (g_connection != nullptr) {
        for (const char* name : {"OnRegionLocaleChanged", "OnFakeEvent", "OnJsonApiEvent"}) {
            g_connection->functions->UnsubscribeEvent(g_connection->functions, name,
                                                      g_connection->handle);
        }
        Log("fake plug-in stopped");
    }
    g_connection = nullptr;
}

void GetMemoryStats(void*, PluginMemoryStats* stats) {
    std::memset(stats, 0, sizeof *stats);
}

PluginCallbacks g_callbacks = {&Start, &Stop, &GetMemoryStats};
// Only its address is used, as a plug-in pointer that is not null; the callbacks ignore the
// argument.
int g_object;

}  // namespace

extern "C" KEL_EXPORT std::uint32_t KEL_FAKE_ENTRY(HostInterface* record) {
    if (record->version.major != 18) {
        return 0;  // refused: the record stays as the host passed it
    }
    Describe();
    record->version = PluginApiVersion{18, 0, 0};
    record->callbacks = &g_callbacks;
    record->plugin = &g_object;
    record->shortName = kName.c_str();
    record->description = &g_description;
    return 0;
}
