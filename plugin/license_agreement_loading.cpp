// Fetching the agreement texts from the host's asset service, at start and
// whenever the host reports another region or locale.
#include "plugin/license_agreement_plugin.h"
#include "runtime/host/outgoing_request.h"
#include "runtime/support/format_text.h"
#include "runtime/support/logger.h"

namespace Zarn::Client::LicenseAgreement {

namespace {

constexpr const char* kAssetPathPrefix = "/kel-license-agreement/assets/";

// Loading follows this order, so when both texts are pending the Eula has the lower id and is
// announced first.
constexpr Api::LicenseAgreementType kLoadOrder[] = {Api::LicenseAgreementType::Eula,
                                                    Api::LicenseAgreementType::TermsOfUse};

}  // namespace

// The switch has no default; a value outside the enumerators falls through to the log call and
// gives an empty string, which FetchAgreementText turns into a failed call.
std::string GetLicenseAgreementUri(Api::LicenseAgreementType type) {
    switch (type) {
        case Api::LicenseAgreementType::Eula:
            return std::string(kAssetPathPrefix) + "eula.txt";
        case Api::LicenseAgreementType::TermsOfUse:
            return std::string(kAssetPathPrefix) + "tou.txt";
    }
    Runtime::Log(Runtime::LogLevel::Error, Runtime::LogGroups::DBG, "%s",
                 Runtime::FormatText("GetLicenseAgreementUri() called with unknown type of %1",
                                     static_cast<std::int32_t>(type)));
    return {};
}

void LicenseAgreementPlugin::OnRegionLocaleChanged(
    const Api::PluginRegionLocaleChangedEvent& event) {
    // Held over both the clear and the reload, so no acceptance runs against a half-changed list.
    // LoadAgreements locks changeMutex_ again on this thread, so the mutex must allow recursive
    // locking.
    const Platform::LockGuard change(changeMutex_);
    // Loading only appends, so without clearing first the texts of the old region would stay
    // beside the new ones.
    ClearAgreements();
    LoadAgreements(event.region, event.locale);
}

void LicenseAgreementPlugin::LoadAgreements(const std::string& region, const std::string& locale) {
    const Platform::LockGuard change(changeMutex_);
    for (const Api::LicenseAgreementType type : kLoadOrder) {
        Runtime::CallResult fetched = FetchAgreementText(type, region, locale);
        if (!fetched.Ok()) {
            // The message is passed as an argument to "%s", so a percent sign inside it is not
            // read as a format directive.
            Runtime::Log(Runtime::LogLevel::Error, Runtime::LogGroups::DBG, "%s",
                         fetched.ErrorText());
            // One text that cannot be fetched does not hold back the other; it is simply missing
            // from both lists until a later load.
            continue;
        }
        AddLoadedAgreement(type, std::string(fetched.result.GetValue().GetString()));
    }
}

// The host's asset service already answers with the file for the current
// region and locale, so they do not enter the path.
Runtime::CallResult LicenseAgreementPlugin::FetchAgreementText(Api::LicenseAgreementType type,
                                                               const std::string& /*region*/,
                                                               const std::string& /*locale*/) {
    Runtime::CallResult call;
    const std::string path = GetLicenseAgreementUri(type);
    if (path.empty()) {
        call.Fail(Runtime::FormatText("Failed to generate a license agreement uri for type %1",
                                      static_cast<std::int32_t>(type)));
        return call;
    }
    // Fetching has two steps that can fail: opening the stream, whose error is wrapped with the
    // type and path below, and reading it, whose result is returned as ReadAllText gives it.
    Runtime::StreamCallResult asset = Runtime::CallForStream(*this, Runtime::HttpMethod::Get, path);
    if (!asset.call.Ok()) {
        call.Fail(
            Runtime::FormatText("Failed to open %1 license agreement file by GETting '%2': %3",
                                GetLicenseAgreementTypeName(type), path, asset.call.ErrorText()));
        return call;
    }
    return Runtime::ReadAllText(*this, asset.stream);
}

}  // namespace Zarn::Client::LicenseAgreement
