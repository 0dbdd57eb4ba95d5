// Acceptance is remembered in the install setting "licensesAgreedTo": a
// structure with one empty member per accepted text, named by the text's
// digest, so that a changed text is presented again.
#include "plugin/license_agreement_plugin.h"
#include "runtime/host/install_settings.h"
#include "runtime/support/fatal_error.h"
#include "runtime/support/logger.h"
#include "runtime/support/text_digest.h"

namespace Zarn::Client::LicenseAgreement {

namespace {

constexpr const char* kAgreedSetting = "licensesAgreedTo";

}  // namespace

void LicenseAgreementPlugin::AddLoadedAgreement(Api::LicenseAgreementType type,
                                                const std::string& text) {
    AddToAllAgreements(type, text);
    const Runtime::CallResult agreed = Runtime::ReadInstallSetting(*this, kAgreedSetting);
    if (!agreed.Ok()) {
        Runtime::FatalError("ALE-10000021");
    }
    // HasMember is false for anything but a structure, which counts as empty.
    if (agreed.result.GetValue().HasMember(Runtime::TextDigest(text))) {
        return;
    }
    AddPendingAgreement(type, text);
}

// The setting is read afresh each time and the caller holds changeMutex_, so
// two acceptances cannot interleave their read-modify-write.
void LicenseAgreementPlugin::RecordAcceptance(const Api::LicenseAgreement& agreement) {
    Runtime::CallResult agreed = Runtime::ReadInstallSetting(*this, kAgreedSetting);
    if (!agreed.Ok()) {
        Runtime::FatalError("ALE-10000022");
    }
    Runtime::Value& record = agreed.result.GetValue();
    if (record.Kind() != Runtime::ValueKind::Structure) {
        record.Clear();
        record.MakeStructure();
    }
    record.Member(Runtime::TextDigest(agreement.text)).Clear();
    // A failed write is not reported to the caller: the agreement still leaves
    // the pending list now and comes back on the next start. The log says so,
    // so that a person can see why.
    if (!Runtime::WriteInstallSetting(*this, kAgreedSetting, record)) {
        Runtime::Log(Runtime::LogLevel::Warn, Runtime::LogGroups::GEN,
                     "The acceptance of the %s agreement was not saved; it will be presented "
                     "again on the next start.",
                     GetLicenseAgreementTypeName(agreement.licenseType));
    }
}

}  // namespace Zarn::Client::LicenseAgreement
