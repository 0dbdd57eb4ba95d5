/*
 * Publishes the agreement lists and the accept and decline operations as HTTP routes, and fills
 * the lists when the plug-in starts. RegisterApi binds the record types and routes to this object;
 * OnStart then reads region and locale from the settings, loads the agreements and only afterwards
 * listens for changes. Accept runs lookup, recording and removal as one step under changeMutex_,
 * while Decline looks the agreement up and asks the host to quit. The two GET handlers copy a list
 * under listMutex_, so they can answer while an acceptance is waiting for the host.
 */
#include "plugin/license_agreement_plugin.h"

#include "kel_version.h"
#include "runtime/binding/native_registration.h"
#include "runtime/host/install_settings.h"
#include "runtime/host/outgoing_request.h"
#include "runtime/rest/route_registration.h"
#include "runtime/support/fatal_error.h"
#include "runtime/support/format_text.h"
#include "runtime/support/logger.h"

namespace Zarn::Client::LicenseAgreement {

namespace {

constexpr std::uint32_t kNotFoundStatus = 404;
constexpr std::uint32_t kServerErrorStatus = 500;

// Shared by Accept and Decline for an ID their lookup does not find; the ID replaces %1 in the
// text, so "7" gives "No license agreement with ID 7".
Runtime::CallResult NoSuchAgreement(const std::string& id) {
    Runtime::CallResult call;
    call.Fail(Runtime::FormatText("No license agreement with ID %1", id), kNotFoundStatus);
    return call;
}

}  // namespace

// The returned pointers are string literals: they stay valid for the life of the library and must
// not be freed. The switch has no default, which lets the compiler warn when a new enumerator has
// no case here.
const char* GetLicenseAgreementTypeName(Api::LicenseAgreementType type) {
    switch (type) {
        case Api::LicenseAgreementType::Eula:
            return "Eula";
        case Api::LicenseAgreementType::TermsOfUse:
            return "TermsOfUse";
    }
    Runtime::Log(Runtime::LogLevel::Error, Runtime::LogGroups::DBG, "kel-license-agreement: %s",
                 Runtime::FormatText("GetLicenseAgreementTypeName() called with unknown type of %1",
                                     static_cast<std::int32_t>(type)));
    return "Unknown";
}

LicenseAgreementPlugin::~LicenseAgreementPlugin() = default;

// The handlers capture this or are bound to *this, so the route table must not call them after the
// plug-in is destroyed.
void LicenseAgreementPlugin::RegisterApi() {
    using namespace Runtime;
    BindingRegistry& registry = OwnRegistry();
    const std::string& prefix = ApiPrefix();
    RegisterEnum<Api::LicenseAgreementType>(registry, prefix + "LicenseAgreementType")
        .Enumerator("Eula", Api::LicenseAgreementType::Eula)
        .Enumerator("TermsOfUse", Api::LicenseAgreementType::TermsOfUse)
        .Tags(ApiTags());
    RegisterStruct<Api::LicenseAgreement>(registry, prefix + "LicenseAgreement")
        .Member("id", &Api::LicenseAgreement::id)
        .Member("licenseType", &Api::LicenseAgreement::licenseType)
        .Member("text", &Api::LicenseAgreement::text)
        .Tags(ApiTags());
    RegisterStruct<Api::PluginRegionLocaleChangedEvent>(registry,
                                                        prefix + "PluginRegionLocaleChangedEvent")
        .Member("region", &Api::PluginRegionLocaleChangedEvent::region)
        .Member("locale", &Api::PluginRegionLocaleChangedEvent::locale)
        .Tags(ApiTags());

    RouteTable& routes = Routes();
    AddGetRoute(routes, ApiTags(), "/kel-license-agreement/v1/agreements",
                [this] { return PendingAgreements(); });
    AddGetRoute(routes, ApiTags(), "/kel-license-agreement/v1/all-agreements",
                [this] { return AllAgreements(); });
    // The name passed to AddPathParameter has to match the {id} in the path; its value becomes the
    // handler's id argument.
    AddPostRoute(routes, ApiTags(), "/kel-license-agreement/v1/agreements/{id}/accept", *this,
                 &LicenseAgreementPlugin::Accept)
        .AddPathParameter("id", "");
    AddPostRoute(routes, ApiTags(), "/kel-license-agreement/v1/agreements/{id}/decline", *this,
                 &LicenseAgreementPlugin::Decline)
        .AddPathParameter("id", "");
}

bool LicenseAgreementPlugin::OnStart() {
    // The first line in the host's log names the release, for reports from the field.
    Runtime::Log(Runtime::LogLevel::Okay, Runtime::LogGroups::GEN, "kel-license-agreement %s",
                 KEL_VERSION_TEXT);
    // Without the globals there is no region or locale to choose texts by, so a failed read is
    // fatal and not replaced by a default.
    Runtime::CallResult globals = Runtime::ReadInstallSetting(*this, "globals");
    if (!globals.Ok()) {
        Runtime::FatalError("ALE-10000023");
    }
    const Runtime::Value& settings = globals.result.GetValue();
    const std::string locale(settings.FindMember("locale").GetString());
    const std::string region(settings.FindMember("region").GetString());
    // The first load finishes before the handler below is registered, so that handler cannot start
    // a second load in the middle of it.
    LoadAgreements(region, locale);
    AddEventHandler<Api::PluginRegionLocaleChangedEvent>(
        "OnRegionLocaleChanged",
        [this](const Api::PluginRegionLocaleChangedEvent& event) { OnRegionLocaleChanged(event); },
        0);
    return true;
}

// The result is copied before the guard is released, so the caller's list is unaffected by a later
// acceptance or reload.
std::vector<Api::LicenseAgreement> LicenseAgreementPlugin::PendingAgreements() const {
    const Platform::LockGuard lock(listMutex_);
    return pendingAgreements_;
}

std::vector<Api::LicenseAgreement> LicenseAgreementPlugin::AllAgreements() const {
    const Platform::LockGuard lock(listMutex_);
    return allAgreements_;
}

// changeMutex_ is held from the lookup to the removal. Of two simultaneous requests for one ID,
// the second waits, finds the agreement gone and gets the 404.
Runtime::CallResult LicenseAgreementPlugin::Accept(const std::string& id) {
    const Platform::LockGuard change(changeMutex_);
    const std::optional<Api::LicenseAgreement> agreement = FindPendingAgreement(id);
    if (!agreement) {
        return NoSuchAgreement(id);
    }
    Runtime::Log(Runtime::LogLevel::Okay, Runtime::LogGroups::GEN, "Accepted %s agreement.",
                 GetLicenseAgreementTypeName(agreement->licenseType));
    // Recording comes before removal: if the process ends between the two, the acceptance has
    // already been handed to the settings. The optional holds its own copy, so it does not depend
    // on the list entry.
    RecordAcceptance(*agreement);
    RemovePendingAgreement(id);
    return {};
}

// Nothing is recorded and the agreement stays pending: declined, it is
// presented again on the next start. No lock is held while the host quits.
Runtime::CallResult LicenseAgreementPlugin::Decline(const std::string& id) {
    // Works on a copy, so the type is still at hand for the log even if another thread changes the
    // list meanwhile.
    const std::optional<Api::LicenseAgreement> agreement = FindPendingAgreement(id);
    if (!agreement) {
        return NoSuchAgreement(id);
    }
    Runtime::Log(Runtime::LogLevel::Okay, Runtime::LogGroups::GEN, "Declined %s agreement.",
                 GetLicenseAgreementTypeName(agreement->licenseType));
    const Runtime::CallResult quit =
        Runtime::Call(*this, Runtime::HttpMethod::Post, "/process-control/v1/process/quit");
    Runtime::CallResult call;
    // The host's own status is not passed on: a failed quit is reported as 500, with the host's
    // error text in place of %1. Otherwise the default-constructed result is returned, which means
    // success.
    if (!quit.Ok()) {
        call.Fail(Runtime::FormatText("Failed to quit: %1", quit.ErrorText()), kServerErrorStatus);
    }
    return call;
}

}  // namespace Zarn::Client::LicenseAgreement
