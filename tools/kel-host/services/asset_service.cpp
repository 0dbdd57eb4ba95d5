/*
 * Finds an asset file for a region and locale and hands it out as a stream. Open checks the name,
 * builds the candidate paths from most to least specific, and resolves links before testing that
 * the file lies below the root. The first candidate that exists decides the result, be it a stream
 * or a refusal. The stream owns the descriptor and is read through ReadOperation until
 * ReleaseOperation deletes it.
 */
#include "tools/kel-host/services/asset_service.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/kel-host/system/regular_file.h"

namespace Zarn::KelHost {
namespace {

// The absolute path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
    std::error_code code;
    const std::filesystem::path resolved = std::filesystem::canonical(path, code);
    // Forward slashes on every system, so that the containment check below
    // compares like with like.
    return code ? std::string() : resolved.generic_string();
}

}  // namespace

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall under the
        // control-byte test; the cast lets it pass.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

AssetStream::~AssetStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Returns false on a read error, with *size left at 0 even if some bytes had arrived. *more is
// written at the end of the file and otherwise keeps the caller's value. For 8 bytes read with a
// capacity of 4, two calls return 4 each, and a third returns 0 bytes and clears *more.
bool AssetStream::Read(std::uint8_t* buffer, std::uint32_t* size, std::uint8_t* more) {
    const std::uint32_t capacity = *size;
    std::uint32_t filled = 0;
    *size = 0;
    while (filled < capacity) {
        const ssize_t got = ::read(fd_, buffer + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            *more = 0;
            break;
        }
        filled += static_cast<std::uint32_t>(got);
    }
    *size = filled;
    return true;
}

std::uint8_t AssetStream::ReadOperation(void* stream, std::uint8_t* buffer, std::uint32_t* size,
                                        std::uint8_t* more) {
    if (stream == nullptr || buffer == nullptr || size == nullptr || more == nullptr) {
        return 0;
    }
    return static_cast<AssetStream*>(stream)->Read(buffer, size, more) ? 1 : 0;
}

// Takes over ownership: the stream must not be used or released again afterwards.
void AssetStream::ReleaseOperation(void* stream) {
    delete static_cast<AssetStream*>(stream);
}

AssetLookup AssetService::Open(const std::string& name, const std::string& region,
                               const std::string& locale) const {
    AssetLookup lookup;
    if (!IsPlainName(name)) {
        lookup.status = 400;
        lookup.error = "kel-host: '" + name + "' is not a plain asset file name";
        return lookup;
    }
    // Resolved on each call, because the prefix test below needs a root without links.
    const std::string root = RealPath(directory_);
    if (root.empty()) {
        lookup.status = 500;
        lookup.error = "kel-host: the assets directory " + directory_ + " cannot be opened";
        return lookup;
    }
    std::vector<std::string> candidates;
    const bool plainRegion = IsPlainName(region);
    const bool plainLocale = IsPlainName(locale);
    // Region "EU" and locale "de" give EU/de/NAME, de/NAME, NAME. With an empty locale just the
    // last remains, whatever the region.
    if (plainRegion && plainLocale) {
        candidates.push_back(root + "/" + region + "/" + locale + "/" + name);
    }
    if (plainLocale) {
        candidates.push_back(root + "/" + locale + "/" + name);
    }
    candidates.push_back(root + "/" + name);

    for (const std::string& candidate : candidates) {
        std::error_code missing;
        // symlink_status does not follow the last link, so a dangling link counts as present and
        // is refused below instead of being skipped.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, missing))) {
            continue;
        }
        const std::string resolved = RealPath(candidate);
        // The added slash matters: with root /srv/assets, the path /srv/assets-old/a shares the
        // first 11 characters but differs at the twelfth.
        if (resolved.empty() || resolved.compare(0, root.size() + 1, root + "/") != 0) {
            lookup.status = 403;
            lookup.error = "kel-host: the asset '" + name + "' leads outside the assets directory";
            return lookup;
        }
        OpenedFile file = OpenRegularFile(resolved, false);
        if (file.outcome == FileOpen::Missing) {
            continue;  // gone since it was looked at
        }
        if (file.outcome != FileOpen::Opened) {
            // A FIFO, device or directory where a text belongs is a mistake in the
            // assets, said as such rather than waited on or passed over.
            lookup.status = file.outcome == FileOpen::NotRegular ? 403 : 500;
            lookup.error = "kel-host: the asset " + file.error;
            return lookup;
        }
        // The stream owns the descriptor from here on, so the refusal for size closes it as well.
        auto stream = std::make_unique<AssetStream>(file.fd, static_cast<std::uint64_t>(file.size));
        if (stream->Size() > maxBytes_) {
            lookup.status = 413;
            lookup.error = "kel-host: the asset '" + name + "' has " +
                           std::to_string(stream->Size()) + " bytes, more than the " +
                           std::to_string(maxBytes_) + " this host serves (--max-asset-bytes)";
            return lookup;
        }
        lookup.path = resolved;
        lookup.stream = std::move(stream);
        return lookup;
    }
    lookup.status = 404;
    lookup.error =
        "kel-host: no asset '" + name + "' for region '" + region + "' and locale '" + locale + "'";
    return lookup;
}

}  // namespace Zarn::KelHost
