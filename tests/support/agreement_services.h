#pragma once
// The client services the licence agreement plug-in relies on, served from a
// TestHost: the install-settings data store (GET answers the stored value,
// an empty value for a key never written; POST stores the positional
// argument), the two agreement assets as streams, and the quit request.
//
//   TestHost host;
//   AgreementServices services(host);      // globals NA/en_US, two texts
//   services.SetAsset(kTermsFile, "v2");
//   plugin.Start(host);
//   EXPECT_TRUE(services.Setting("licensesAgreedTo").Has(TextDigestOf("v2")));
//
// The state is guarded by its own mutex, so requests may come from any
// thread. Settings survive the plug-in: a second plug-in started against the
// same services sees what the first one stored.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "test_host.h"
#include "test_value.h"

namespace Zarn::TestSupport {

inline constexpr const char* kEulaFile = "eula.txt";
inline constexpr const char* kTermsFile = "tou.txt";
inline constexpr const char* kAssetPrefix = "/kel-license-agreement/assets/";
inline constexpr const char* kSettingsPrefix = "/data-store/v1/install-settings/";
inline constexpr const char* kQuitPath = "/process-control/v1/process/quit";
inline constexpr const char* kAgreedKey = "licensesAgreedTo";

inline constexpr const char* kDefaultEula = "End user licence agreement, first edition.\n";
inline constexpr const char* kDefaultTerms = "Terms of use, first edition.\n";

// The upper-case MD5 of the bytes, computed apart from the plug-in.
std::string TextDigestOf(std::string_view text);

class AgreementServices {
public:
    explicit AgreementServices(TestHost& host);

    // Install settings.
    void SetSetting(const std::string& key, TestValue value);
    TestValue Setting(const std::string& key) const;
    // Reads (and writes) of the key answer this error until cleared.
    void FailSettingReads(const std::string& key, std::optional<std::string> error);
    void FailSettingWrites(const std::string& key, std::optional<std::string> error);
    int WriteCount(const std::string& key) const;

    // Assets: the text of a file, an error for its request, or a stream
    // whose first read fails.
    void SetAsset(const std::string& file, std::string text);
    void FailAsset(const std::string& file, std::string error);
    void FailAssetRead(const std::string& file);

    // The quit request.
    void FailQuit(std::optional<std::string> error);
    int QuitCount() const;

private:
    struct Asset {
        std::string text;
        std::optional<std::string> error;
        bool failRead = false;
    };
    void ServeSetting(const std::string& key);
    void ServeAsset(const std::string& file);

    TestHost& host_;
    mutable std::mutex mutex_;
    std::map<std::string, TestValue> settings_;
    std::map<std::string, std::string> readErrors_;
    std::map<std::string, std::string> writeErrors_;
    std::map<std::string, int> writes_;
    std::map<std::string, Asset> assets_;
    std::optional<std::string> quitError_;
    int quits_ = 0;
};

}  // namespace Zarn::TestSupport
