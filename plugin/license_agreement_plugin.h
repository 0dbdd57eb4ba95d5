#pragma once
// The licence agreement plug-in: keeps the agreements the player has still
// to accept, serves them on four endpoints, remembers acceptance by the
// digest of the text in the install settings, and announces every change of
// its lists as a resource event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/license_agreement_records.h"
#include "runtime/host/plugin_base.h"
#include "runtime/platform/lock.h"
#include "runtime/rest/call_result.h"

namespace Zarn::Client::LicenseAgreement {

// "Eula", "TermsOfUse"; any other value logs an error and gives "Unknown".
const char* GetLicenseAgreementTypeName(Api::LicenseAgreementType type);

// The asset path of the agreement's text; empty (after logging) for a value
// outside the enumeration.
std::string GetLicenseAgreementUri(Api::LicenseAgreementType type);

class LicenseAgreementPlugin final : public Runtime::PluginBase {
public:
    static constexpr const char* kShortName = "kel-license-agreement";

    LicenseAgreementPlugin() = default;
    ~LicenseAgreementPlugin() override;

    void RegisterApi() override;
    bool OnStart() override;

private:
    // Endpoint handlers.
    std::vector<Api::LicenseAgreement> PendingAgreements() const;
    std::vector<Api::LicenseAgreement> AllAgreements() const;
    Runtime::CallResult Accept(const std::string& id);
    Runtime::CallResult Decline(const std::string& id);

    // Loading (license_agreement_loading.cpp).
    void OnRegionLocaleChanged(const Api::PluginRegionLocaleChangedEvent& event);
    void LoadAgreements(const std::string& region, const std::string& locale);
    Runtime::CallResult FetchAgreementText(Api::LicenseAgreementType type,
                                           const std::string& region, const std::string& locale);

    // Acceptance records (license_agreement_acceptance.cpp).
    void AddLoadedAgreement(Api::LicenseAgreementType type, const std::string& text);
    void RecordAcceptance(const Api::LicenseAgreement& agreement);

    // List operations (license_agreement_lists.cpp). Each takes listMutex_
    // for the change and releases it before the event goes to the host.
    void AddPendingAgreement(Api::LicenseAgreementType type, const std::string& text);
    void AddToAllAgreements(Api::LicenseAgreementType type, const std::string& text);
    std::optional<Api::LicenseAgreement> FindPendingAgreement(std::string_view id) const;
    void RemovePendingAgreement(std::string_view id);
    void ClearAgreements();
    void SendAgreementEvent(std::string uri, Runtime::PluginResourceEventType type,
                            Runtime::ValueResult data);

    // Locking rule. `listMutex_` guards the two lists and the counter and is
    // held only while they are read or changed, never while the host is
    // called, so a GET never waits on the host. `changeMutex_` serialises
    // the operations that change the lists as a whole (loading, a region or
    // locale change, an acceptance with its read-modify-write of the
    // install setting), so that no digest is lost and the events go out in
    // the order of the changes. It is held across calls to the host, and is
    // recursive because the host may deliver an event to us synchronously
    // from inside one of those calls, on the same thread. Always take
    // `changeMutex_` before `listMutex_`.
    mutable Platform::RecursiveMutex changeMutex_;
    mutable Platform::Mutex listMutex_;
    std::vector<Api::LicenseAgreement> pendingAgreements_;
    std::vector<Api::LicenseAgreement> allAgreements_;
    std::uint32_t nextAgreementId_ = 1;
};

}  // namespace Zarn::Client::LicenseAgreement
