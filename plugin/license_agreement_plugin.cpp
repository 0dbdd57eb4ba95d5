#include "plugin/license_agreement_plugin.h"

#include "runtime/binding/native_registration.h"
#include "runtime/rest/route_registration.h"

namespace Zarn::Client::LicenseAgreement {

namespace {

constexpr std::uint32_t kNotImplementedStatus = 501;

}  // namespace

LicenseAgreementPlugin::~LicenseAgreementPlugin() = default;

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
    AddPostRoute(routes, ApiTags(), "/kel-license-agreement/v1/agreements/{id}/accept", *this,
                 &LicenseAgreementPlugin::Accept)
        .AddPathParameter("id", "");
    AddPostRoute(routes, ApiTags(), "/kel-license-agreement/v1/agreements/{id}/decline", *this,
                 &LicenseAgreementPlugin::Decline)
        .AddPathParameter("id", "");
}

// No agreement is loaded yet, so both lists are empty.
std::vector<Api::LicenseAgreement> LicenseAgreementPlugin::PendingAgreements() const { return {}; }

std::vector<Api::LicenseAgreement> LicenseAgreementPlugin::AllAgreements() const { return {}; }

Runtime::CallResult LicenseAgreementPlugin::Accept(const std::string&) {
    Runtime::CallResult call;
    call.Fail("Not implemented: accepting a license agreement", kNotImplementedStatus);
    return call;
}

Runtime::CallResult LicenseAgreementPlugin::Decline(const std::string&) {
    Runtime::CallResult call;
    call.Fail("Not implemented: declining a license agreement", kNotImplementedStatus);
    return call;
}

}  // namespace Zarn::Client::LicenseAgreement
