#include <openssl/evp.h>

#include <algorithm>

#include "tools/kel-host/plugins/host_value_json.h"

namespace Zarn::KelHost {

std::string Base64Encode(const std::uint8_t* bytes, std::size_t count) {
    // EVP_EncodeBlock counts in int; pieces of a multiple of three bytes join without padding.
    constexpr std::size_t kPiece = 3 * 1024 * 1024;
    std::string out;
    out.resize((count + 2) / 3 * 4);
    std::size_t written = 0;
    for (std::size_t done = 0; done < count; done += kPiece) {
        const std::size_t piece = std::min(kPiece, count - done);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), bytes + done,
                            static_cast<int>(piece)));
    }
    out.resize(written);
    return out;
}

}  // namespace Zarn::KelHost
