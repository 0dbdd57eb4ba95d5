// The library's only export, and the hooks the system's loader runs when it
// maps and unmaps the library (for a DLL: process attach and detach).
#include <cstdint>

#include "plugin/license_agreement_plugin.h"
#include "runtime/abi/host_interface.h"
#include "runtime/host/plugin_entry.h"
#include "runtime/host/plugin_names.h"
#include "runtime/platform/symbol_export.h"
#include "runtime/support/tracing_hook.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
    Zarn::Runtime::TracingHookOnLoad();
}

__attribute__((destructor)) void OnLibraryUnload() {
    Zarn::Runtime::TracingHookOnUnload();
}

}  // namespace

extern "C" KEL_EXPORT std::uint32_t load_kel_license_agreement(
    Zarn::Runtime::HostInterface* record) {
    using Zarn::Client::LicenseAgreement::LicenseAgreementPlugin;
    return Zarn::Runtime::LoadPlugin<LicenseAgreementPlugin>(
        record, LicenseAgreementPlugin::kShortName, Zarn::Runtime::BackendPluginKind());
}
