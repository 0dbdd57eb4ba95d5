#include "tools/kel-host/services/host_services.h"

#include "tools/kel-host/http/bounded_json.h"

namespace Zarn::KelHost {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

ServiceAnswer FailedAnswer(int status, std::string message) {
    ServiceAnswer answer;
    answer.failed = true;
    answer.status = status;
    answer.error = std::move(message);
    return answer;
}

void HostServices::CurrentRegionLocale(std::string& region, std::string& locale) const {
    region.clear();
    locale.clear();
    const auto globals = store_.Get("globals");
    if (!globals) {
        return;
    }
    rapidjson::Document doc;
    if (!ParseBoundedJson(*globals, doc).Ok() || !doc.IsObject()) {
        return;
    }
    auto member = doc.FindMember("region");
    if (member != doc.MemberEnd() && member->value.IsString()) {
        region.assign(member->value.GetString(), member->value.GetStringLength());
    }
    member = doc.FindMember("locale");
    if (member != doc.MemberEnd() && member->value.IsString()) {
        locale.assign(member->value.GetString(), member->value.GetStringLength());
    }
}

ServiceAnswer HostServices::Handle(const std::string& method, const std::string& target,
                                   const rapidjson::Value* body) {
    const std::string path = target.substr(0, target.find('?'));

    if (StartsWith(path, kDataStorePrefix) && (method == "GET" || method == "POST")) {
        const std::string key = path.substr(std::char_traits<char>::length(kDataStorePrefix));
        if (key.empty()) {
            return FailedAnswer(400, "kel-host: " + method + " " + path + " names no setting");
        }
        if (method == "GET") {
            ServiceAnswer answer;
            answer.json = store_.Get(key);
            return answer;
        }
        if (body == nullptr) {
            return FailedAnswer(400, "kel-host: POST " + path + " carries no value to store");
        }
        std::string error;
        if (!store_.Put(key, *body, error)) {
            return FailedAnswer(500, "kel-host: the setting '" + key + "' was not saved: " + error);
        }
        return ServiceAnswer{};
    }

    if (StartsWith(path, kAssetsPrefix) && method == "GET") {
        std::string region;
        std::string locale;
        CurrentRegionLocale(region, locale);
        AssetLookup lookup = assets_.Open(
            path.substr(std::char_traits<char>::length(kAssetsPrefix)), region, locale);
        if (lookup.stream == nullptr) {
            return FailedAnswer(lookup.status, lookup.error);
        }
        ServiceAnswer answer;
        answer.stream = std::move(lookup.stream);
        return answer;
    }

    if (path == kQuitPath && method == "POST") {
        if (onQuit_) {
            onQuit_();
        }
        return ServiceAnswer{};
    }

    ServiceAnswer answer = FailedAnswer(404, "kel-host: nothing answers " + method + " " + path);
    answer.handled = false;
    return answer;
}

bool IsHostServicePath(const std::string& path) {
    return path.rfind(kDataStorePrefix, 0) == 0 || path.rfind(kAssetsPrefix, 0) == 0 ||
           path == kQuitPath;
}

}  // namespace Zarn::KelHost
