#pragma once
// The client's install settings, kept by the data store plug-in and reached
// through the host: GET and POST of "/data-store/v1/install-settings/<key>".
#include <string>
#include <string_view>

#include "runtime/binding/value.h"
#include "runtime/host/runtime_core.h"
#include "runtime/rest/call_result.h"

namespace Zarn::Runtime {

inline constexpr std::string_view kInstallSettingsPath = "/data-store/v1/install-settings/";

// The setting's value in the result's Value.
[[nodiscard]] CallResult ReadInstallSetting(RuntimeCore& core, std::string_view key);
// True when the data store took the value; the failure text is not kept.
[[nodiscard]] bool WriteInstallSetting(RuntimeCore& core, std::string_view key, const Value& value);

}  // namespace Zarn::Runtime
