#include "runtime/support/text_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace Zarn::Runtime {
namespace {

TEST(TextDigestTest, MatchesTheKnownDigests) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
        // More than one 64-byte block, and a tail that needs its own padding block.
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        // Embedded NUL and high bytes are digested as they are.
        {std::string("a\0b\xFF", 4), "0DD4DF5B5BE53B9566C53387EC9A7BAC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextDigest(c.text), c.digest) << c.text;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
