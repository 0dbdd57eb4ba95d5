#include "tools/kel-host/http/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "tools/kel-host/http/bounded_json.h"
#include "tools/kel-host/http/host_routes.h"
#include "tools/kel-host/http/openapi_document.h"
#include "tools/kel-host/http/route_match.h"
#include "tools/kel-host/page_files.h"
#include "tools/kel-host/plugins/api_description_json.h"
#include "tools/kel-host/plugins/call_chain.h"
#include "tools/kel-host/plugins/host_value_json.h"
#include "tools/kel-host/services/region_locales.h"

namespace Zarn::KelHost {

using Runtime::HostResponse;

namespace {

constexpr int kYieldsBeforeSleeping = 64;

// Media types are compared without regard to case; parameters (charset) do not matter.
bool IsJsonMediaType(const std::string& contentType) {
    std::string_view media(contentType);
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) {
        media.remove_prefix(1);
    }
    return EqualsNoCase(media, "application/json") ||
           EqualsNoCase(media, "application/vnd.api+json");
}

std::string JsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

OutgoingAnswer JsonAnswer(std::string body) {
    OutgoingAnswer answer;
    answer.body = std::move(body);
    return answer;
}

// The page runs only its own files and talks only to this host; no other site
// may frame it, and the token in its first address never travels on as a referrer.
constexpr const char* kPageSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

OutgoingAnswer PageAnswer(const IncomingRequest& request) {
    const std::string path = request.Path();
    const EmbeddedFile* file = FindPageFile(path);
    if (file == nullptr) {
        return ErrorAnswer(404, "kel-host: the page has no file " + path);
    }
    OutgoingAnswer answer;
    answer.contentType = PageContentType(file->name);
    answer.body.assign(reinterpret_cast<const char*>(file->data), file->size);
    answer.headers = {
        {"Content-Security-Policy", kPageSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-cache"},
    };
    return answer;
}

}  // namespace

std::optional<OutgoingAnswer> ReadJsonBody(const IncomingRequest& request, rapidjson::Document& doc,
                                           const rapidjson::Value*& value) {
    value = nullptr;
    if (request.body.empty()) {
        return std::nullopt;
    }
    const std::string* type = request.Header("Content-Type");
    const std::string media = type == nullptr ? request.contentType : *type;
    if (!media.empty() && !IsJsonMediaType(media)) {
        return ErrorAnswer(
            415, "kel-host: " + request.Path() + " reads JSON bodies only, not '" + media + "'");
    }
    const JsonParseOutcome parsed = ParseBoundedJson(request.body, doc);
    if (!parsed.Ok()) {
        return ErrorAnswer(400, "kel-host: the request body is not JSON (offset " +
                                    std::to_string(parsed.offset) + ": " + parsed.detail + ")");
    }
    value = &doc;
    return std::nullopt;
}

bool Dispatcher::Route::Matches(const std::string& requestPath) const {
    return match == PathMatch::Exact ? requestPath == path : requestPath.rfind(path, 0) == 0;
}

Dispatcher::Dispatcher(const PluginSet& plugins, HostServices& services, DataStore& store,
                       EventBus& bus)
    : plugins_(plugins),
      api_(plugins.Api()),
      shortName_(plugins.Names()),
      services_(services),
      store_(store),
      bus_(bus) {
    for (const HostRoute& route : HostRoutes()) {
        const PathMatch match = route.Prefix() ? PathMatch::Prefix : PathMatch::Exact;
        if (route.service != nullptr) {
            AddRoute(route.method, route.path, match,
                     [this, &route](const IncomingRequest& request) {
                         return ServeHostService(route, request);
                     });
        } else {
            const auto handler = route.handler;
            AddRoute(route.method, route.path, match,
                     [this, handler](const IncomingRequest& request) {
                         return (this->*handler)(request);
                     });
        }
    }
}

OutgoingAnswer Dispatcher::ServeApi(const IncomingRequest&) {
    return JsonAnswer(DescribeApi(api_, shortName_));
}

OutgoingAnswer Dispatcher::ServeOpenApi(const IncomingRequest&) {
    return JsonAnswer(OpenApiDocument(api_, shortName_, serverUrl_));
}

OutgoingAnswer Dispatcher::ServeEvents(const IncomingRequest&) {
    // The front door turns the connection into the stream.
    OutgoingAnswer answer;
    answer.contentType = "text/event-stream";
    answer.eventStream = true;
    return answer;
}

OutgoingAnswer Dispatcher::ServePage(const IncomingRequest& request) {
    return PageAnswer(request);
}

void Dispatcher::AddRoute(std::string method, std::string path, PathMatch match, Handler handler) {
    routes_.push_back(Route{std::move(method), std::move(path), match, std::move(handler)});
}

OutgoingAnswer Dispatcher::Handle(const IncomingRequest& request) {
    std::optional<std::string> cookie;
    if (gate_) {
        if (auto refusal = gate_->Check(request, cookie)) {
            return std::move(*refusal);
        }
    }
    OutgoingAnswer answer;
    if (request.method == "HEAD") {
        IncomingRequest asGet = request;
        asGet.method = "GET";
        answer = Dispatch(asGet);
        if (answer.status == 405) {
            // The Allow list is the same; only the refused method's name differs.
            answer = Dispatch(request);
        }
        answer.eventStream = false;
    } else {
        answer = Dispatch(request);
    }
    if (cookie) {
        answer.headers.emplace_back("Set-Cookie", *cookie);
    }
    return answer;
}

OutgoingAnswer Dispatcher::Dispatch(const IncomingRequest& request) {
    const std::string path = request.Path();
    for (const Route& route : routes_) {
        if (route.method == request.method && route.Matches(path)) {
            return route.handler(request);
        }
    }
    if (const FunctionModel* function = FindRoute(api_, request.method, path)) {
        return CallPlugin(*function, request);
    }
    const std::vector<std::string> allowed = AllowedMethods(path);
    if (!allowed.empty()) {
        std::string list;
        for (const std::string& method : allowed) {
            list += (list.empty() ? "" : ", ") + method;
        }
        OutgoingAnswer answer =
            ErrorAnswer(405, "kel-host: " + path + " answers " + list + ", not " + request.method);
        answer.headers.emplace_back("Allow", list);
        return answer;
    }
    return ErrorAnswer(404, "kel-host: nothing answers " + request.method + " " + path);
}

std::vector<std::string> Dispatcher::AllowedMethods(const std::string& path) const {
    std::vector<std::string> methods;
    auto add = [&methods](const std::string& method) {
        if (!method.empty() && std::find(methods.begin(), methods.end(), method) == methods.end()) {
            methods.push_back(method);
        }
    };
    for (const Route& route : routes_) {
        if (route.Matches(path)) {
            add(route.method);
        }
    }
    for (const FunctionModel& function : api_.functions) {
        if (function.pathTemplate.empty() || !MatchPathTemplate(function.pathTemplate, path)) {
            continue;
        }
        if (function.method == HttpMethod::None) {
            return {};  // any method is answered there
        }
        add(function.method == HttpMethod::Custom ? function.customMethod
                                                  : MethodName(function.method));
    }
    if (std::find(methods.begin(), methods.end(), "GET") != methods.end()) {
        add("HEAD");
    }
    return methods;
}

OutgoingAnswer Dispatcher::CallPlugin(const FunctionModel& function,
                                      const IncomingRequest& request) {
    std::vector<Runtime::HostHeader> headers;
    headers.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers) {
        headers.push_back(Runtime::HostHeader{name.c_str(), value.c_str()});
    }
    Runtime::HostRequest record;
    std::memset(&record, 0, sizeof record);
    const HttpMethod method = MethodCode(request.method);
    record.method = static_cast<std::uint32_t>(method);
    record.path = request.target.c_str();
    record.functionContext = function.functionContext;
    record.headers = headers.empty() ? nullptr : headers.data();
    record.headerCount = static_cast<std::uint32_t>(headers.size());
    record.contentType = request.contentType.empty() ? nullptr : request.contentType.c_str();
    record.body =
        request.body.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(request.body.data());
    record.bodyLength = static_cast<std::uint32_t>(request.body.size());
    record.handle = function.pluginHandle;
    record.customMethod = method == HttpMethod::Custom ? request.method.c_str() : nullptr;

    HostResponse response;
    std::memset(&response, 0, sizeof response);
    {
        const CallChain inside(function.pluginHandle, function.pluginName);
        function.handleRequest(&response, &record);
    }

    OutgoingAnswer answer;
    if (response.failed != 0 || response.errorText != nullptr) {
        const int status = response.status != 0 ? static_cast<int>(response.status) : 400;
        answer = ErrorAnswer(status, response.errorText == nullptr ? "" : response.errorText);
    } else {
        const bool empty = response.result.kind == Runtime::HostValueKind::Empty;
        answer.status =
            response.status != 0 ? static_cast<int>(response.status) : (empty ? 204 : 200);
        if (!empty) {
            answer.body = HostValueToJson(response.result);
        }
    }
    if (response.streamRead != nullptr) {
        // A streamed body replaces the value: read it all, then hand the stream back.
        std::string body;
        std::optional<OutgoingAnswer> broken = ReadPluginStream(response, request, body);
        if (response.streamRelease != nullptr) {
            response.streamRelease(response.stream);
        }
        if (broken) {
            answer = std::move(*broken);
        } else if (response.failed == 0) {
            answer.body = std::move(body);
            answer.contentType = "application/octet-stream";
            if (answer.status == 204) {
                answer.status = 200;
            }
        }
    }
    if (response.release != nullptr) {
        response.release(&response);
    }
    return answer;
}

std::optional<OutgoingAnswer> Dispatcher::ReadPluginStream(const HostResponse& response,
                                                           const IncomingRequest& request,
                                                           std::string& body) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(streamLimits_.deadlineMs);
    const std::string what =
        "kel-host: the plug-in's stream for " + request.method + " " + request.Path();
    std::uint8_t buffer[4096];
    std::uint8_t more = 1;
    int emptyInARow = 0;
    while (more != 0) {
        std::uint32_t size = sizeof buffer;
        if (response.streamRead(response.stream, buffer, &size, &more) == 0 ||
            size > sizeof buffer) {
            return ErrorAnswer(502,
                               what + " failed after " + std::to_string(body.size()) + " bytes");
        }
        body.append(reinterpret_cast<const char*>(buffer), size);
        if (more == 0) {
            break;
        }
        if (Clock::now() >= deadline) {
            return ErrorAnswer(504, what + " did not end within " +
                                        std::to_string(streamLimits_.deadlineMs) + " ms");
        }
        if (size != 0) {
            emptyInARow = 0;
            continue;
        }
        if (++emptyInARow > streamLimits_.maxEmptyPieces) {
            return ErrorAnswer(502, what + " gave " + std::to_string(emptyInARow - 1) +
                                        " empty pieces in a row, each saying more was to come");
        }
        // A stream still filling gets the processor first, then a moment.
        if (emptyInARow < kYieldsBeforeSleeping) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return std::nullopt;
}

OutgoingAnswer Dispatcher::ServePlugins(const IncomingRequest&) {
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (std::size_t i = 0; i < plugins_.Size(); ++i) {
        const LoadedPlugin& plugin = plugins_.At(i).library;
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("name", rapidjson::Value(plugin.ShortName().c_str(), a), a);
        entry.AddMember("apiVersion", rapidjson::Value(VersionText(plugin.Version()).c_str(), a),
                        a);
        entry.AddMember("library", rapidjson::Value(plugin.Path().c_str(), a), a);
        Runtime::PluginMemoryStats stats{};
        if (plugin.MemoryStats(stats)) {
            rapidjson::Value memory(rapidjson::kObjectType);
            memory.AddMember("peakBytesInUse", stats.peakBytesInUse, a);
            memory.AddMember("bytesAllocated", stats.bytesAllocated, a);
            memory.AddMember("allocations", stats.allocations, a);
            memory.AddMember("bytesFreed", stats.bytesFreed, a);
            memory.AddMember("frees", stats.frees, a);
            entry.AddMember("memory", memory, a);
        }
        rapidjson::Value routes(rapidjson::kArrayType);
        for (const FunctionModel& function : plugin.Api().functions) {
            if (function.pathTemplate.empty() || function.handleRequest == nullptr) {
                continue;  // a function the host cannot reach over HTTP
            }
            rapidjson::Value route(rapidjson::kObjectType);
            const std::string method = function.method == HttpMethod::Custom ? function.customMethod
                                       : function.method == HttpMethod::None
                                           ? std::string("any")
                                           : std::string(MethodName(function.method));
            route.AddMember("name", rapidjson::Value(function.name.c_str(), a), a);
            route.AddMember("method", rapidjson::Value(method.c_str(), a), a);
            route.AddMember("path", rapidjson::Value(function.pathTemplate.c_str(), a), a);
            rapidjson::Value arguments(rapidjson::kArrayType);
            for (const ArgumentModel& argument : function.arguments) {
                rapidjson::Value item(rapidjson::kObjectType);
                item.AddMember("name", rapidjson::Value(argument.name.c_str(), a), a);
                item.AddMember("in", rapidjson::StringRef(LocationName(argument.location)), a);
                const std::string type = argument.type.name.empty()
                                             ? std::string(TypeCodeName(argument.type.code))
                                             : argument.type.name;
                item.AddMember("type", rapidjson::Value(type.c_str(), a), a);
                item.AddMember("optional", argument.optional, a);
                arguments.PushBack(item, a);
            }
            route.AddMember("arguments", arguments, a);
            rapidjson::Value statuses(rapidjson::kArrayType);
            for (const int status : SuccessStatuses(function)) {
                statuses.PushBack(status, a);
            }
            route.AddMember("statuses", statuses, a);
            routes.PushBack(route, a);
        }
        entry.AddMember("routes", routes, a);
        rapidjson::Value events(rapidjson::kArrayType);
        for (const EventModel& event : plugin.Api().events) {
            rapidjson::Value item(rapidjson::kObjectType);
            item.AddMember("name", rapidjson::Value(event.name.c_str(), a), a);
            item.AddMember("payloadType", rapidjson::Value(event.payloadType.c_str(), a), a);
            item.AddMember("description", rapidjson::Value(event.description.c_str(), a), a);
            events.PushBack(item, a);
        }
        entry.AddMember("events", events, a);
        list.PushBack(entry, a);
    }
    doc.AddMember("plugins", list, a);
    return JsonAnswer(JsonText(doc));
}

OutgoingAnswer Dispatcher::ReportRegionLocale(const IncomingRequest&) {
    std::string region;
    std::string locale;
    services_.CurrentRegionLocale(region, locale);
    rapidjson::Document payload(rapidjson::kObjectType);
    auto& allocator = payload.GetAllocator();
    payload.AddMember("region", rapidjson::Value(region.c_str(), allocator), allocator);
    payload.AddMember("locale", rapidjson::Value(locale.c_str(), allocator), allocator);
    return JsonAnswer(JsonText(payload));
}

OutgoingAnswer Dispatcher::ChangeRegionLocale(const IncomingRequest& request) {
    rapidjson::Document doc;
    const rapidjson::Value* body = nullptr;
    if (auto refusal = ReadJsonBody(request, doc, body)) {
        return std::move(*refusal);
    }
    if (body == nullptr || !body->IsObject()) {
        return ErrorAnswer(400,
                           "kel-host: the body must be a JSON object "
                           "{\"region\": \"...\", \"locale\": \"...\"}");
    }
    auto region = doc.FindMember("region");
    auto locale = doc.FindMember("locale");
    if (region == doc.MemberEnd() || !region->value.IsString() || locale == doc.MemberEnd() ||
        !locale->value.IsString()) {
        return ErrorAnswer(400, "kel-host: \"region\" and \"locale\" must both be texts");
    }

    std::lock_guard lock(regionMutex_);
    // Keep whatever else "globals" holds.
    rapidjson::Document globals;
    globals.SetObject();
    if (const auto stored = store_.Get("globals")) {
        rapidjson::Document old;
        if (ParseBoundedJson(*stored, old).Ok() && old.IsObject()) {
            globals.CopyFrom(old, globals.GetAllocator());
        }
    }
    auto& allocator = globals.GetAllocator();
    for (const char* name : {"region", "locale"}) {
        rapidjson::Value value(doc[name], allocator);
        auto member = globals.FindMember(name);
        if (member != globals.MemberEnd()) {
            member->value = value;
        } else {
            globals.AddMember(rapidjson::Value(name, allocator), value, allocator);
        }
    }
    std::string error;
    if (!store_.Put("globals", globals, error)) {
        return ErrorAnswer(500, "kel-host: the region and locale were not saved: " + error);
    }

    rapidjson::Document payload;
    payload.SetObject();
    payload.AddMember("region", rapidjson::Value(region->value, payload.GetAllocator()),
                      payload.GetAllocator());
    payload.AddMember("locale", rapidjson::Value(locale->value, payload.GetAllocator()),
                      payload.GetAllocator());
    Runtime::HostEvent event;
    std::memset(&event, 0, sizeof event);
    event.name = "OnRegionLocaleChanged";
    event.payload = HostValueFromJson(payload);
    bus_.Send(event);
    FreeHostValue(event.payload);
    return JsonAnswer(JsonText(payload));
}

OutgoingAnswer Dispatcher::ListRegionLocales(const IncomingRequest&) {
    RegionLocale current;
    services_.CurrentRegionLocale(current.region, current.locale);
    return JsonAnswer(
        RegionLocalesJson(current, KelHost::ListRegionLocales(services_.Assets().Directory())));
}

OutgoingAnswer Dispatcher::ServeHostService(const HostRoute& route,
                                            const IncomingRequest& request) {
    rapidjson::Document doc;
    const rapidjson::Value* body = nullptr;
    if (auto refusal = ReadJsonBody(request, doc, body)) {
        return std::move(*refusal);
    }
    const std::string path = request.Path();
    ServiceAnswer service = (services_.*route.service)(path.substr(std::strlen(route.path)), body);
    if (service.failed) {
        return ErrorAnswer(service.status, service.error);
    }
    OutgoingAnswer answer;
    if (service.stream != nullptr) {
        std::uint8_t buffer[4096];
        std::uint8_t more = 1;
        while (more != 0) {
            std::uint32_t size = sizeof buffer;
            if (!service.stream->Read(buffer, &size, &more)) {
                return ErrorAnswer(500, "kel-host: the asset could not be read");
            }
            answer.body.append(reinterpret_cast<const char*>(buffer), size);
        }
        answer.contentType = "text/plain; charset=utf-8";
        return answer;
    }
    if (!service.json || *service.json == "null") {
        answer.status = 204;
        return answer;
    }
    answer.body = *service.json;
    return answer;
}

}  // namespace Zarn::KelHost
