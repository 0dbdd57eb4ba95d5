#include "tools/kel-host/http/access_token.h"

#include <filesystem>

#include "tools/kel-host/services/data_store.h"
#include "tools/kel-host/system/regular_file.h"
#include "tools/kel-host/system/secret_bytes.h"
#include "tools/kel-host/system/system_random.h"

namespace Zarn::KelHost {

bool MakeToken(std::string& token, std::string& error) {
    unsigned char bytes[kTokenBytes];
    if (!FillFromSystemRandom(bytes, sizeof bytes, error)) {
        return false;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    token.clear();
    for (const unsigned char b : bytes) {
        token.push_back(kDigits[b >> 4]);
        token.push_back(kDigits[b & 0xF]);
    }
    WipeSecret(bytes, sizeof bytes);
    return true;
}

bool WriteTokenFile(const std::string& directory, const std::string& token, std::string& error) {
    const std::string path = directory + "/" + kTokenFileName;
    if (!WriteFileDurably(path, token + "\n", error)) {
        return false;
    }
    // The temporary file was made 0600 already; say so again in case a umask or an
    // older file's mode got in the way.
    std::error_code code;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, code);
    if (code) {
        error = "cannot restrict " + path + " to its owner: " + code.message();
        return false;
    }
    return true;
}

bool ReadTokenFile(const std::string& directory, std::string& token, std::string& error) {
    const std::string path = directory + "/" + kTokenFileName;
    std::string content;
    const FileOpen read = ReadRegularFile(path, content, error);
    if (read == FileOpen::Missing) {
        error = "no token in " + directory + ": no kel-host has started with this state directory";
        return false;
    }
    if (read != FileOpen::Opened) {
        return false;
    }
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
        content.pop_back();
    }
    if (content.size() != 2 * kTokenBytes) {
        error = path + " does not hold a kel-host token";
        return false;
    }
    token = content;
    return true;
}

bool SameToken(std::string_view offered, std::string_view token) {
    if (token.empty() || offered.size() != token.size()) {
        return false;
    }
    return ConstantTimeEqual(offered.data(), token.data(), token.size());
}

}  // namespace Zarn::KelHost
