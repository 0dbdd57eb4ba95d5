// The reference host's request path as a client reaches it, without a socket:
// the bytes of one connection go through the HTTP request parser, and every
// request it yields through the gate and the dispatcher to the host's own
// routes, its services (data store, assets, quit) and the stand-in plug-in.
//
// Checks, for every answer: a status from 100 to 599; a failure carries the
// JSON error body {"httpStatus": <the status>, "message": "..."} (but for the
// stand-in's 418, a value it chose to send with that status); a 405 names
// what is allowed; and a whole request that never offered the token gets
// nothing but a refusal of the gate (400, 401, 403). A crash, a leak or a sanitizer report
// is a finding too.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/http/http_request_parser.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/plugins/plugin_loader.h"
#include "tools/kel-host/plugins/plugin_set.h"
#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"
#include "tools/kel-host/services/host_log.h"
#include "tools/kel-host/services/host_services.h"

using namespace Zarn::KelHost;

namespace {

// 64 hexadecimal digits, like a real token; the dictionary carries it.
constexpr const char* kToken = "f00dfacef00dfacef00dfacef00dfacef00dfacef00dfacef00dfacef00dface";
constexpr int kPort = 8080;
// The settings file is rewritten whole on every write; past this it starts afresh.
constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;

void Die(const std::string& message) {
    std::fprintf(stderr, "host_request fuzz: %s\n", message.c_str());
    std::abort();
}

std::string MakeDirectory(const char* base) {
    std::string pattern = std::string(base) + "/kel-host-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        Die("cannot make a directory below " + std::string(base));
    }
    return pattern;
}

struct Host {
    Host() {
        // Writes are flushed to disk; in memory that costs nothing.
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        stateDir = MakeDirectory(base);
        assetsDir = MakeDirectory(base);
        std::filesystem::create_directories(assetsDir + "/EUW/de_DE");
        std::ofstream(assetsDir + "/eula.txt") << "default eula";
        std::ofstream(assetsDir + "/EUW/de_DE/eula.txt") << "german eula";
        log.SetQuiet(true);
        std::string error;
        if (!store.Open(stateDir, error)) {
            Die(error);
        }
        assets = std::make_unique<AssetService>(assetsDir);
        services = std::make_unique<HostServices>(store, *assets, [this] { ++quits; });
        if (!plugins.Load({PluginChoice{KEL_FAKE_PLUGIN_PATH, ""}}, kHostApiVersion, error) ||
            !plugins.Start(*services, bus, log, error)) {
            Die(error);
        }
        dispatcher = std::make_unique<Dispatcher>(plugins, *services, store, bus);
        // The stand-in's endless streams end within a fuzz run's time.
        dispatcher->SetStreamLimits(Dispatcher::StreamLimits{200, 50});
        dispatcher->SetGate(RequestGate(GateSettings{"127.0.0.1", kPort, kToken}));
    }

    void KeepSettingsSmall() {
        std::error_code ignored;
        const std::string path = store.FilePath();
        if (std::filesystem::file_size(path, ignored) > kMaxSettingsBytes) {
            std::filesystem::remove(path, ignored);
            std::string error;
            if (!store.Open(stateDir, error)) {
                Die(error);
            }
        }
    }

    std::string stateDir;
    std::string assetsDir;
    HostLog log;
    DataStore store;
    std::unique_ptr<AssetService> assets;
    EventBus bus;
    std::unique_ptr<HostServices> services;
    PluginSet plugins;
    std::unique_ptr<Dispatcher> dispatcher;
    int quits = 0;
};

bool OfferedToken(const IncomingRequest& request) {
    if (request.target.find(kToken) != std::string::npos) {
        return true;
    }
    for (const auto& [name, value] : request.headers) {
        if (value.find(kToken) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// `parsed`: the request was whole (a refusal of the parser comes before the gate).
void Check(const IncomingRequest& request, const OutgoingAnswer& answer, bool parsed) {
    if (answer.status < 100 || answer.status > 599) {
        Die("status " + std::to_string(answer.status));
    }
    if (parsed && !OfferedToken(request) && answer.status != 400 && answer.status != 401 &&
        answer.status != 403) {
        Die("a request without the token was answered " + std::to_string(answer.status) + " for " +
            request.method + " " + request.target);
    }
    if (answer.status == 405) {
        bool allow = false;
        for (const auto& [name, value] : answer.headers) {
            allow = allow || (name == "Allow" && !value.empty());
        }
        if (!allow) {
            Die("a 405 without Allow");
        }
    }
    // The stand-in plug-in answers its teapot route 418 with a value, as a plug-in may;
    // a browser that asks for the page without the token is told in HTML where to go.
    const bool pageForAPerson =
        answer.status == 401 && answer.contentType.rfind("text/html", 0) == 0;
    if (answer.status >= 400 && answer.status != 418 && !pageForAPerson &&
        request.method != "HEAD") {
        rapidjson::Document doc;
        doc.Parse(answer.body.c_str(), answer.body.size());
        if (!doc.IsObject() || !doc.HasMember("httpStatus") || !doc["httpStatus"].IsInt() ||
            doc["httpStatus"].GetInt() != answer.status || !doc.HasMember("message") ||
            !doc["message"].IsString()) {
            Die("a failure without the error body: " + answer.body);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host* host = new Host();  // one host for the whole run, as a real one serves many
    HttpLimits limits;
    limits.maxBodyBytes = 64 * 1024;  // the fuzzer's inputs are small; the limit is exercised
    HttpRequestParser parser(limits);
    const char* at = reinterpret_cast<const char*>(data);
    std::size_t left = size;
    // Requests on one connection, as the front door would take them.
    for (int requests = 0; requests < 8; ++requests) {
        const std::size_t used = parser.Feed(at, left);
        at += used;
        left -= used;
        if (parser.GetState() == HttpRequestParser::State::Failed) {
            const OutgoingAnswer refusal = ErrorAnswer(parser.ErrorStatus(), parser.ErrorMessage());
            Check(IncomingRequest{}, refusal, false);
            break;
        }
        if (parser.GetState() != HttpRequestParser::State::Complete) {
            break;
        }
        const IncomingRequest request = parser.TakeRequest();
        Check(request, host->dispatcher->Handle(request), true);
        parser.Reset();
    }
    host->KeepSettingsSmall();
    return 0;
}
