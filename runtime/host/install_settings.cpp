/*
 * Reads and writes one setting by appending its key, as it stands, to the fixed path prefix and
 * using the shared request calls: "theme" gives "/data-store/v1/install-settings/theme".
 */
#include "runtime/host/install_settings.h"

#include "runtime/host/outgoing_request.h"

namespace Zarn::Runtime {

namespace {

std::string SettingPath(std::string_view key) {
    std::string path(kInstallSettingsPath);
    path += key;
    return path;
}

}  // namespace

CallResult ReadInstallSetting(RuntimeCore& core, std::string_view key) {
    return CallForValue(core, HttpMethod::Get, SettingPath(key));
}

bool WriteInstallSetting(RuntimeCore& core, std::string_view key, const Value& value) {
    return CallWithBody(core, HttpMethod::Post, SettingPath(key), value).Ok();
}

}  // namespace Zarn::Runtime
