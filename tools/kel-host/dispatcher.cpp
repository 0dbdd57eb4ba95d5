#include "tools/kel-host/dispatcher.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "tools/kel-host/api_json.h"
#include "tools/kel-host/host_value_json.h"
#include "tools/kel-host/route_match.h"

namespace Zarn::KelHost {

using Runtime::HostResponse;

OutgoingAnswer ErrorAnswer(int status, const std::string& message) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("httpStatus");
    w.Int(status);
    w.Key("message");
    w.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
    OutgoingAnswer answer;
    answer.status = status;
    answer.body.assign(buffer.GetString(), buffer.GetSize());
    return answer;
}

OutgoingAnswer Dispatcher::Handle(const IncomingRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/host/v1/api" && request.method == "GET") {
        OutgoingAnswer answer;
        answer.body = DescribeApi(api_, shortName_);
        return answer;
    }
    if (path == "/host/v1/openapi.json" && request.method == "GET") {
        OutgoingAnswer answer;
        answer.body = OpenApiDocument(api_, shortName_, serverUrl_);
        return answer;
    }
    if (path == "/host/v1/region-locale" && request.method == "POST") {
        return ChangeRegionLocale(request);
    }
    if (const FunctionModel* function = FindRoute(api_, request.method, path)) {
        return CallPlugin(*function, request);
    }
    return ServeHostService(request);
}

// Nothing in the request record is a copy: the strings, the body and the header array belong to
// `request` and to the local vector. They hold for the duration of the handleRequest call, so
// neither may change before it returns.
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
    // The full target is passed on, not the Path() that was used to choose the function.
    record.path = request.target.c_str();
    record.functionContext = function.functionContext;
    record.headers = headers.empty() ? nullptr : headers.data();
    record.headerCount = static_cast<std::uint32_t>(headers.size());
    record.contentType = request.contentType.empty() ? nullptr : request.contentType.c_str();
    record.body =
        request.body.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(request.body.data());
    record.bodyLength = static_cast<std::uint32_t>(request.body.size());
    record.handle = pluginHandle_;
    // The numeric code cannot name a custom method, so its text goes along in that case and the
    // field stays null for the known ones.
    record.customMethod = method == HttpMethod::Custom ? request.method.c_str() : nullptr;

    HostResponse response;
    // Zeroing first gives every field the plug-in leaves alone a defined meaning: status 0, no
    // error text, no stream and no release callback.
    std::memset(&response, 0, sizeof response);
    function.handleRequest(&response, &record);

    OutgoingAnswer answer;
    // Either sign is enough for a failure, the flag or an error text. ErrorAnswer and
    // HostValueToJson put the text and the value into strings of our own, which has to happen
    // before the release at the end.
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
        std::uint8_t buffer[4096];
        std::uint8_t more = 1;
        while (more != 0) {
            // The size goes in as the room in the buffer and comes back as the number of bytes
            // written, so it is reset on each round. A round with no bytes while `more` is still
            // set means the data is not ready yet, and the thread yields before asking again.
            std::uint32_t size = sizeof buffer;
            if (response.streamRead(response.stream, buffer, &size, &more) == 0) {
                break;
            }
            body.append(reinterpret_cast<const char*>(buffer), size);
            if (size == 0 && more != 0) {
                sched_yield();
            }
        }
        if (response.streamRelease != nullptr) {
            response.streamRelease(response.stream);
        }
        // A response flagged as failed keeps its error body, though its stream is still read and
        // released. Otherwise the bytes replace the value, and the status is corrected: an empty
        // value with status 0 was given 204 above, which allows no body, so it becomes 200.
        if (response.failed == 0) {
            answer.body = std::move(body);
            answer.contentType = "application/octet-stream";
            if (answer.status == 204) {
                answer.status = 200;
            }
        }
    }
    // This comes last because the stream and the strings read above are reached through the
    // response.
    if (response.release != nullptr) {
        response.release(&response);
    }
    return answer;
}

OutgoingAnswer Dispatcher::ChangeRegionLocale(const IncomingRequest& request) {
    rapidjson::Document doc;
    doc.Parse(request.body.c_str(), request.body.size());
    if (doc.HasParseError() || !doc.IsObject()) {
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
        old.Parse(stored->c_str(), stored->size());
        if (!old.HasParseError() && old.IsObject()) {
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

    OutgoingAnswer answer;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    payload.Accept(w);
    answer.body.assign(buffer.GetString(), buffer.GetSize());
    return answer;
}

OutgoingAnswer Dispatcher::ServeHostService(const IncomingRequest& request) {
    rapidjson::Document body;
    const rapidjson::Value* bodyValue = nullptr;
    if (!request.body.empty()) {
        body.Parse(request.body.c_str(), request.body.size());
        if (body.HasParseError()) {
            return ErrorAnswer(400, "kel-host: the request body is not JSON");
        }
        bodyValue = &body;
    }
    ServiceAnswer service = services_.Handle(request.method, request.target, bodyValue);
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
