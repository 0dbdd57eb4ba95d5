/*
 * Answers a TestHost's settings, asset and quit requests from maps kept in one object. The
 * constructor stores the default entries and registers responders for their paths. A responder
 * looks its entry up when the request arrives, so a later setter changes the next answer without a
 * new registration. The maps and counters are shared between the test and the requesting threads
 * under mutex_, which is released before a responder is registered, so it is never held together
 * with the host's own lock. The responders capture this, so the object has to outlive the last
 * request the host serves.
 */
#include "agreement_services.h"

#if defined(_WIN32)
#include "runtime/support/text_digest.h"
#else
#include <openssl/evp.h>
#endif

#include <utility>

namespace Zarn::TestSupport {

namespace {

constexpr HttpMethod kGet = HttpMethod::Get;
constexpr HttpMethod kPost = HttpMethod::Post;

}  // namespace

std::string TextDigestOf(std::string_view text) {
#if defined(_WIN32)
    // No OpenSSL for Windows here: the runtime's digest, which its own tests
    // check against the known vectors, stands in.
    return Runtime::TextDigest(text);
#else
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. The failure text is not hexadecimal, so it cannot equal a
    // real digest.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return "digest failed";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x3F becomes "3F" and the 16 bytes of an MD5 give 32
        // characters.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
#endif
}

AgreementServices::AgreementServices(TestHost& host) : host_(host) {
    settings_["globals"] = TestValue::Structure(
        {{"region", TestValue::String("NA")}, {"locale", TestValue::String("en_US")}});
    ServeSetting("globals");
    // Served with nothing stored: a read answers the empty value until the first write.
    ServeSetting(kAgreedKey);
    SetAsset(kEulaFile, kDefaultEula);
    SetAsset(kTermsFile, kDefaultTerms);
    host_.SetResponder(kPost, kQuitPath, [this](const RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        // Counted before the error is looked at, so a refused quit request counts too.
        ++quits_;
        return quitError_ ? Answer::Error(*quitError_, 500) : Answer::Value(TestValue());
    });
}

// The key is captured by value because the responders outlive this call.
void AgreementServices::ServeSetting(const std::string& key) {
    const std::string path = kSettingsPrefix + key;
    host_.SetResponder(kGet, path, [this, key](const RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        if (const auto error = readErrors_.find(key); error != readErrors_.end()) {
            return Answer::Error(error->second, 500);
        }
        const auto found = settings_.find(key);
        return Answer::Value(found == settings_.end() ? TestValue() : found->second);
    });
    host_.SetResponder(kPost, path, [this, key](const RecordedRequest& request) {
        const std::lock_guard lock(mutex_);
        // A refused write returns before the store and the counter, so WriteCount counts stored
        // writes only.
        if (const auto error = writeErrors_.find(key); error != writeErrors_.end()) {
            return Answer::Error(error->second, 500);
        }
        if (request.arguments.size() != 1 || request.arguments[0].name) {
            return Answer::Error("expected one positional argument", 400);
        }
        settings_[key] = request.arguments[0].value;
        ++writes_[key];
        return Answer::Value(TestValue());
    });
}

void AgreementServices::ServeAsset(const std::string& file) {
    host_.SetResponder(kGet, kAssetPrefix + file, [this, file](const RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        // at() finds the file because SetAsset stores the entry before it registers this
        // responder, and entries are not erased.
        const Asset& asset = assets_.at(file);
        if (asset.error) {
            return Answer::Error(*asset.error, 404);
        }
        if (asset.failRead) {
            // The size is passed explicitly: the failing piece holds no bytes, so the computed
            // size would be 0 instead of the text's length.
            return Answer::Stream({StreamPiece{"", true, true}}, asset.text.size());
        }
        return Answer::StreamText(asset.text);
    });
}

void AgreementServices::SetSetting(const std::string& key, TestValue value) {
    bool added = false;
    {
        const std::lock_guard lock(mutex_);
        // A key seen for the first time needs its responders. kAgreedKey is served from the start
        // without being stored, so setting it may register equal responders again, which replace
        // the first ones.
        added = settings_.count(key) == 0;
        settings_[key] = std::move(value);
    }
    if (added) {
        ServeSetting(key);
    }
}

TestValue AgreementServices::Setting(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = settings_.find(key);
    return found == settings_.end() ? TestValue() : found->second;
}

// An empty optional lifts the error again; the stored value is untouched meanwhile.
void AgreementServices::FailSettingReads(const std::string& key, std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    if (error) {
        readErrors_[key] = *error;
    } else {
        readErrors_.erase(key);
    }
}

void AgreementServices::FailSettingWrites(const std::string& key,
                                          std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    if (error) {
        writeErrors_[key] = *error;
    } else {
        writeErrors_.erase(key);
    }
}

int AgreementServices::WriteCount(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = writes_.find(key);
    return found == writes_.end() ? 0 : found->second;
}

void AgreementServices::SetAsset(const std::string& file, std::string text) {
    bool added = false;
    {
        const std::lock_guard lock(mutex_);
        added = assets_.count(file) == 0;
        // The whole record is replaced, so new text also clears an earlier error or read failure.
        assets_[file] = Asset{std::move(text), std::nullopt, false};
    }
    if (added) {
        ServeAsset(file);
    }
}

void AgreementServices::FailAsset(const std::string& file, std::string error) {
    // Makes sure the path has a responder before the error is set; the previous text is dropped.
    SetAsset(file, "");
    const std::lock_guard lock(mutex_);
    assets_[file].error = std::move(error);
}

void AgreementServices::FailAssetRead(const std::string& file) {
    const std::lock_guard lock(mutex_);
    // The text stays, as its length is still the announced stream size. No responder is registered
    // here, so the file is one that SetAsset already serves.
    assets_[file].failRead = true;
}

void AgreementServices::FailQuit(std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    quitError_ = std::move(error);
}

int AgreementServices::QuitCount() const {
    const std::lock_guard lock(mutex_);
    return quits_;
}

}  // namespace Zarn::TestSupport
