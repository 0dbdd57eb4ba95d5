/*
 * Creates the state directory when it is missing, then replaces its access rules with a single
 * entry for the user running the process. CurrentUser reads that user's identifier from the
 * process token into a buffer its caller keeps, and MakePrivateDirectory builds the access list
 * from it. Owner and list are set in one call. A failing step fills the error text and gives
 * false.
 */
#include "tools/kel-host/system/private_directory.h"

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <vector>

#include "tools/kel-host/windows/system_error.h"

namespace Zarn::KelHost {
namespace {

// The security identifier of the user this process runs as, in `buffer`.
PSID CurrentUser(std::vector<unsigned char>& buffer, std::string& error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = "cannot read the process token: " + SystemErrorText(GetLastError());
        return nullptr;
    }
    DWORD size = 0;
    // Called without a buffer, this fails on purpose and only reports the size needed. A size
    // still 0 means that even this was refused, which the next read check catches.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Taken before CloseHandle, which may change the last error.
    const DWORD code = GetLastError();
    CloseHandle(token);
    if (!read) {
        error = "cannot read the current user: " + SystemErrorText(code);
        return nullptr;
    }
    // The identifier lies inside the buffer, so it is valid only while the caller keeps the buffer
    // alive and unresized.
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

}  // namespace

bool MakePrivateDirectory(const std::string& path, HostLog&, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    fs::create_directories(path, code);
    if (code) {
        error = "cannot create the state directory " + path + ": " + code.message();
        return false;
    }
    if (!fs::is_directory(path, code)) {
        error = "the state directory " + path + " is not a directory";
        return false;
    }
    std::vector<unsigned char> userBuffer;
    std::string why;
    PSID user = CurrentUser(userBuffer, why);
    if (user == nullptr) {
        error = "cannot restrict the state directory " + path + " to its owner: " + why;
        return false;
    }
    // The user owns it, and the one entry of its access list is theirs,
    // inherited by everything inside; protected, so that what the parent
    // folder grants to others no longer reaches in.
    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries the identifier's address, not a name.
    access.Trustee.ptstrName = static_cast<LPSTR>(user);
    PACL list = nullptr;
    const DWORD made = SetEntriesInAclA(1, &access, nullptr, &list);
    if (made != ERROR_SUCCESS) {
        error = "cannot restrict the state directory " + path +
                " to its owner: " + SystemErrorText(made);
        return false;
    }
    const DWORD set = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                PROTECTED_DACL_SECURITY_INFORMATION,
                                            user, nullptr, list, nullptr);
    // The system allocated the list; freeing it before the result is checked covers both ways out.
    LocalFree(list);
    if (set != ERROR_SUCCESS) {
        error = "cannot restrict the state directory " + path +
                " to its owner: " + SystemErrorText(set);
        return false;
    }
    return true;
}

}  // namespace Zarn::KelHost
