#pragma once
// The licence agreement plug-in. For now it registers its records and its
// four endpoints; the agreement lists, loading, accepting and declining are
// still to come, and until then the endpoints answer as described at their
// handlers.
#include <string>
#include <vector>

#include "plugin/license_agreement_records.h"
#include "runtime/host/plugin_base.h"
#include "runtime/rest/call_result.h"

namespace Zarn::Client::LicenseAgreement {

class LicenseAgreementPlugin final : public Runtime::PluginBase {
public:
    static constexpr const char* kShortName = "kel-license-agreement";

    LicenseAgreementPlugin() = default;
    ~LicenseAgreementPlugin() override;

    void RegisterApi() override;

private:
    std::vector<Api::LicenseAgreement> PendingAgreements() const;
    std::vector<Api::LicenseAgreement> AllAgreements() const;
    Runtime::CallResult Accept(const std::string& id);
    Runtime::CallResult Decline(const std::string& id);
};

}  // namespace Zarn::Client::LicenseAgreement
