#include "runtime/binding/byte_compare.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Zarn::Runtime {
namespace {

int Sign(int value) {
    return (value > 0) - (value < 0);
}

// Against std::string's order (unsigned bytes, then length), for every
// length up to a few words and a difference at every position, including
// bytes above 0x7F. Each text lies in a heap block of exactly its length,
// so that reading past it shows under the address sanitizer.
TEST(ByteCompare, AgreesWithStringOrderAtEveryLengthAndPosition) {
    std::mt19937 random(17);
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string base(length, '\0');
        for (char& c : base) {
            c = static_cast<char>(random() % 256);
        }
        std::vector<std::string> others{base, base + "a", base.substr(0, length / 2)};
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned char delta : {1, 0x80}) {
                std::string changed = base;
                changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ delta);
                others.push_back(changed);
            }
        }
        const std::vector<char> a(base.begin(), base.end());
        for (const std::string& other : others) {
            const std::vector<char> b(other.begin(), other.end());
            const int expected = Sign(base.compare(other));
            EXPECT_EQ(Sign(CompareBytes(a.data(), a.size(), b.data(), b.size())), expected)
                << "length " << length << " against " << other.size();
            EXPECT_EQ(Sign(CompareBytes(b.data(), b.size(), a.data(), a.size())), -expected);
            if (other.size() == length) {
                EXPECT_EQ(EqualBytes(a.data(), b.data(), length), expected == 0)
                    << "length " << length;
            }
        }
    }
}

}  // namespace
}  // namespace Zarn::Runtime
