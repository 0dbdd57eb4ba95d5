/*
 * Carries out the host's service requests on top of the data store and the asset service. Each
 * operation checks its input, calls the matching store and turns the outcome into a ServiceAnswer,
 * with failures built by FailedAnswer. OpenAsset also depends on the store, since the setting
 * "globals" selects the region and locale.
 */
#include "tools/kel-host/services/host_services.h"

#include "tools/kel-host/http/bounded_json.h"

namespace Zarn::KelHost {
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
    // Read afresh on each call, so a changed setting applies from the next asset request.
    const auto globals = store_.Get("globals");
    if (!globals) {
        return;
    }
    rapidjson::Document doc;
    if (!ParseBoundedJson(*globals, doc).Ok() || !doc.IsObject()) {
        return;
    }
    auto member = doc.FindMember("region");
    // The two members are judged separately: {"region": 5, "locale": "de"} gives an empty region
    // and locale "de".
    if (member != doc.MemberEnd() && member->value.IsString()) {
        region.assign(member->value.GetString(), member->value.GetStringLength());
    }
    member = doc.FindMember("locale");
    if (member != doc.MemberEnd() && member->value.IsString()) {
        locale.assign(member->value.GetString(), member->value.GetStringLength());
    }
}

ServiceAnswer HostServices::ReadSetting(const std::string& key, const rapidjson::Value*) {
    if (key.empty()) {
        return FailedAnswer(400,
                            std::string("kel-host: GET ") + kDataStorePrefix + " names no setting");
    }
    ServiceAnswer answer;
    // A key that was never written is no failure: the answer keeps status 200 and has no json.
    answer.json = store_.Get(key);
    return answer;
}

ServiceAnswer HostServices::WriteSetting(const std::string& key, const rapidjson::Value* body) {
    if (key.empty()) {
        return FailedAnswer(
            400, std::string("kel-host: POST ") + kDataStorePrefix + " names no setting");
    }
    // This is a missing body. A body holding JSON null is a value and gets stored.
    if (body == nullptr) {
        return FailedAnswer(400, std::string("kel-host: POST ") + kDataStorePrefix + key +
                                     " carries no value to store");
    }
    std::string error;
    if (!store_.Put(key, *body, error)) {
        return FailedAnswer(500, "kel-host: the setting '" + key + "' was not saved: " + error);
    }
    return ServiceAnswer{};
}

ServiceAnswer HostServices::OpenAsset(const std::string& name, const rapidjson::Value*) {
    std::string region;
    std::string locale;
    CurrentRegionLocale(region, locale);
    AssetLookup lookup = assets_.Open(name, region, locale);
    // A refusal carries no stream, and its HTTP status and message pass through unchanged.
    if (lookup.stream == nullptr) {
        return FailedAnswer(lookup.status, lookup.error);
    }
    ServiceAnswer answer;
    answer.stream = std::move(lookup.stream);
    return answer;
}

ServiceAnswer HostServices::Quit(const std::string&, const rapidjson::Value*) {
    // Calling an empty std::function would throw. The callback runs before the answer is returned,
    // so it should request the shutdown and not wait for it.
    if (onQuit_) {
        onQuit_();
    }
    return ServiceAnswer{};
}

}  // namespace Zarn::KelHost
