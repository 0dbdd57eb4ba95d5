/*
 * Defines an agreement, its kind and the region and locale event as plain value types, and gives
 * each a distinct compile-time id. The TypeIdValue specialisations stand after the Api namespace
 * closes because they must be declared in a scope that encloses the template's own namespace.
 */
#pragma once
// The plug-in's own records, as registered in its registry and exchanged
// with the host.
#include <cstdint>
#include <string>

#include "runtime/binding/type_id.h"

namespace Zarn::Client::LicenseAgreement::Api {

enum class LicenseAgreementType : std::int32_t {
    Eula = 0,
    TermsOfUse = 1,
};

struct LicenseAgreement {
    std::string id;
    // The default equals value 0, so a record left unset cannot be told from a real Eula.
    LicenseAgreementType licenseType = LicenseAgreementType::Eula;
    std::string text;
};

struct PluginRegionLocaleChangedEvent {
    std::string region;
    std::string locale;
};

}  // namespace Zarn::Client::LicenseAgreement::Api

template <>
struct Zarn::Runtime::TypeIdValue<Zarn::Client::LicenseAgreement::Api::LicenseAgreementType>
    : TypeIdConstant<0x0FDC8AC8u> {};
template <>
struct Zarn::Runtime::TypeIdValue<Zarn::Client::LicenseAgreement::Api::LicenseAgreement>
    : TypeIdConstant<0xE10D9FF0u> {};
template <>
struct Zarn::Runtime::TypeIdValue<
    Zarn::Client::LicenseAgreement::Api::PluginRegionLocaleChangedEvent>
    : TypeIdConstant<0x21DF01ACu> {};
