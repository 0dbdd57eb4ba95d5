#pragma once
// The agreement assets: plain files below one directory, chosen for the
// current region and locale.
//
// A name is looked up as DIR/<region>/<locale>/<name>, then DIR/<locale>/<name>,
// then DIR/<name>; a level whose region or locale is empty or not a plain
// name is skipped. Only plain file names are served: separators, ".", "..",
// and links that lead outside DIR are refused.
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/abi/host_response.h"

namespace Zarn::KelHost {

// An open asset, read in pieces through the stream operations of a response.
class AssetStream {
public:
    explicit AssetStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~AssetStream();
    AssetStream(const AssetStream&) = delete;
    AssetStream& operator=(const AssetStream&) = delete;

    // Fills up to `*size` bytes; `*more` becomes 0 once the end is reached.
    bool Read(std::uint8_t* buffer, std::uint32_t* size, std::uint8_t* more);
    std::uint64_t Size() const { return size_; }

    // The operations stored in a HostResponse; the stream object is an AssetStream*.
    static std::uint8_t ReadOperation(void* stream, std::uint8_t* buffer, std::uint32_t* size,
                                      std::uint8_t* more);
    static void ReleaseOperation(void* stream);

private:
    int fd_;
    std::uint64_t size_;
};

struct AssetLookup {
    int status = 0;     // 0 when found, else the HTTP status of the refusal
    std::string error;  // why it was refused
    std::string path;   // the file chosen
    std::unique_ptr<AssetStream> stream;
};

inline constexpr std::uint64_t kDefaultMaxAssetBytes = 16 * 1024 * 1024;

class AssetService {
public:
    // A file larger than `maxBytes` is refused (413): every reader holds a whole
    // text in memory, and a region change sends it down every event stream.
    explicit AssetService(std::string directory, std::uint64_t maxBytes = kDefaultMaxAssetBytes)
        : directory_(std::move(directory)), maxBytes_(maxBytes) {}

    // `name` is what follows the assets prefix in the request path.
    AssetLookup Open(const std::string& name, const std::string& region,
                     const std::string& locale) const;

    const std::string& Directory() const { return directory_; }

private:
    std::string directory_;
    std::uint64_t maxBytes_;
};

// True for a non-empty name without separators or control bytes that is neither "." nor "..".
bool IsPlainName(const std::string& name);

}  // namespace Zarn::KelHost
