#include "runtime/rest/function_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/rest/http_method.h"

namespace Zarn::Runtime {
namespace {

struct NameCase {
    const char* method;
    const char* path;
    const char* expected;
};

TEST(MakeFunctionNameTest, DerivesUpperCamelCaseNames) {
    const NameCase cases[] = {
        {"GET", "/kel-license-agreement/v1/agreements", "GetKelLicenseAgreementV1Agreements"},
        {"GET", "/kel-license-agreement/v1/all-agreements",
         "GetKelLicenseAgreementV1AllAgreements"},
        {"POST", "/kel-license-agreement/v1/agreements/{id}/accept",
         "PostKelLicenseAgreementV1AgreementsByIdAccept"},
        {"POST", "/kel-license-agreement/v1/agreements/{id}/decline",
         "PostKelLicenseAgreementV1AgreementsByIdDecline"},
        {"", "kel-license-agreement", "KelLicenseAgreement"},
        // The rest of the method is lowered; its first character is then
        // capitalised like any word start.
        {"dELETE", "/x", "DeleteX"},
        {"GeT", "/x", "GetX"},
        {"OPTIONS", "", "Options"},
        {"", "", ""},
        // Every separator starts a new word and disappears.
        {"", "a!b+c-d.e/f_g", "ABCDEFG"},
        {"", "a//b", "AB"},
        // "}" is dropped without touching the flag: the next character
        // continues the word the name started.
        {"", "/x/{id}y", "XByIdy"},
        {"", "/x/{id}/y", "XByIdY"},
        {"", "/x{}", "XBy"},
        {"", "/x}y", "Xy"},
        {"", "}y", "Y"},
        // "+" separates words, "#" is not a separator.
        {"GET", "/files/{+rest}", "GetFilesByRest"},
        {"GET", "/doc{#part}", "GetDocBy#part"},
        // Digits and other bytes pass through; case is not forced down.
        {"", "/v1/ABC/3d", "V1ABC3d"},
        {"", "/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", "/a b", "A b"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(MakeFunctionName(c.method, c.path), c.expected)
            << "method \"" << c.method << "\" path \"" << c.path << "\"";
    }
}

TEST(MakeFunctionNameTest, UsesTheNameOfAMethodCode) {
    EXPECT_EQ(MakeFunctionName(HttpMethodName(HttpMethod::Patch), "/a"), "PatchA");
    // Methods without a name contribute nothing.
    EXPECT_EQ(MakeFunctionName(HttpMethodName(HttpMethod::Custom), "/a"), "A");
}

TEST(HttpMethodTest, NamesAndCodes) {
    struct MethodCase {
        std::uint32_t code;
        const char* name;
        HttpMethod fromCode;
    };
    const MethodCase cases[] = {
        {0, "", HttpMethod::None},           {1, "DELETE", HttpMethod::Delete},
        {2, "GET", HttpMethod::Get},         {3, "HEAD", HttpMethod::Head},
        {4, "OPTIONS", HttpMethod::Options}, {5, "PATCH", HttpMethod::Patch},
        {6, "POST", HttpMethod::Post},       {7, "PUT", HttpMethod::Put},
        {8, "", HttpMethod::Custom},         {9, "", HttpMethod::None},
        {0xFFFFFFFFu, "", HttpMethod::None},
    };
    for (const MethodCase& c : cases) {
        EXPECT_EQ(HttpMethodName(static_cast<HttpMethod>(c.code)), c.name) << c.code;
        EXPECT_EQ(HttpMethodFromCode(c.code), c.fromCode) << c.code;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
