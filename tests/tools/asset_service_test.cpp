/*
 * Runs AssetService on real temporary directories: which file a name, region and locale lead to,
 * which requests are refused and with what status, and how the content is streamed. Open gives
 * either a stream with status 0, or no stream and an HTTP-like status with an error text. The
 * fixture fills one directory to serve from and a second one outside it, which links and absolute
 * names try to reach.
 */
#include "tools/kel-host/services/asset_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// Reads a stream to its end, asking for at most `piece` bytes a time. `piece` must not exceed the
// 4096 bytes of the buffer. `more` starts at 1, so Read is called at least once, even for an empty
// file. If `reads` is given, it receives the number of calls.
std::string ReadAll(AssetStream& stream, std::size_t piece, int* reads = nullptr) {
    std::string out;
    std::uint8_t buffer[4096];
    std::uint8_t more = 1;
    int count = 0;
    while (more != 0) {
        // Set anew on each turn, because Read takes the room available in `size` and puts the
        // number of bytes delivered in its place.
        std::uint32_t size = static_cast<std::uint32_t>(piece);
        EXPECT_TRUE(stream.Read(buffer, &size, &more));
        EXPECT_LE(size, piece);
        out.append(reinterpret_cast<char*>(buffer), size);
        // Turns a stream that never clears `more` into a failure instead of a hang. The longest
        // file read here, 12305 bytes in pieces of 1000, needs about 13 reads.
        if (++count > 100000) {
            ADD_FAILURE() << "the stream never ends";
            break;
        }
    }
    if (reads != nullptr) {
        *reads = count;
    }
    return out;
}

// Each test gets fresh directories, so files and links made by one test are not seen by the next.
class AssetServiceTest : public ::testing::Test {
protected:
    // One file for each level of the lookup: the default at the top, one under a locale, and one
    // under a region and locale. Each has its own text, so the content tells which file was
    // chosen.
    void SetUp() override {
        assets_.Write("eula.txt", "default eula");
        assets_.Write("tou.txt", "default tou");
        assets_.Write("fr_FR/eula.txt", "french eula");
        assets_.Write("EUW/de_DE/eula.txt", "german eula for EUW");
        outside_.Write("secret.txt", "secret");
    }

    // Folds both outcomes into one string that a table can hold: the file's text, or the status in
    // angle brackets, such as "<404>".
    std::string Content(const std::string& name, const std::string& region,
                        const std::string& locale) {
        AssetService service(assets_.Path());
        AssetLookup lookup = service.Open(name, region, locale);
        if (lookup.stream == nullptr) {
            return "<" + std::to_string(lookup.status) + ">";
        }
        return ReadAll(*lookup.stream, 4096);
    }

    TempDir assets_;
    TempDir outside_;
};

TEST_F(AssetServiceTest, ChoosesTheMostSpecificFile) {
    struct Case {
        const char* name;
        const char* region;
        const char* locale;
        const char* expected;
    };
    // The row with "../fr_FR" would reach the French file through EUW/../fr_FR if the locale were
    // simply joined to the path; getting the default shows that such a locale is ignored. A bad
    // region or locale is thus no error, and only a name without any file gives 404.
    const Case cases[] = {
        {"eula.txt", "EUW", "de_DE", "german eula for EUW"},
        {"tou.txt", "EUW", "de_DE", "default tou"},  // no German Terms of Use: the default
        {"eula.txt", "NA", "fr_FR", "french eula"},  // locale folder serves every region
        {"eula.txt", "", "fr_FR", "french eula"},
        {"eula.txt", "EUW", "", "default eula"},
        {"eula.txt", "", "", "default eula"},
        {"eula.txt", "..", "de_DE", "default eula"},  // a region that is not a plain name
        {"eula.txt", "EUW", "../fr_FR", "default eula"},
        {"missing.txt", "EUW", "de_DE", "<404>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Content(c.name, c.region, c.locale), c.expected)
            << c.name << " " << c.region << "/" << c.locale;
    }
}

TEST_F(AssetServiceTest, RefusesNamesThatLeaveTheDirectory) {
    // Both links have harmless names, so only following them tells them apart: link.txt ends
    // outside the directory and gives 403, inside.txt ends within it and is served.
    ASSERT_EQ(
        symlink((outside_.Path() + "/secret.txt").c_str(), (assets_.Path() + "/link.txt").c_str()),
        0);
    ASSERT_EQ(
        symlink((assets_.Path() + "/eula.txt").c_str(), (assets_.Path() + "/inside.txt").c_str()),
        0);
    const std::string absolute = outside_.Path() + "/secret.txt";
    // These are refused with 400 for the form of the name, whether or not a file is there:
    // fr_FR/eula.txt does exist, but a locale folder is reached only through the locale argument.
    for (const std::string& name :
         {std::string(".."), std::string("."), std::string(""), std::string("../eula.txt"),
          std::string("fr_FR/eula.txt"), std::string("..\\eula.txt"), absolute,
          std::string("eula.txt\n")}) {
        EXPECT_EQ(Content(name, "", ""), "<400>") << name;
    }
    EXPECT_EQ(Content("link.txt", "", ""), "<403>");
    EXPECT_EQ(Content("inside.txt", "", ""), "default eula");
}

// Whatever stands where a text belongs but is no regular file is refused at once,
// with a message naming it: a FIFO would otherwise keep the request waiting for ever.
TEST_F(AssetServiceTest, RefusesWhatIsNotARegularFileNamingIt) {
    ASSERT_EQ(mkfifo((assets_.Path() + "/pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", (assets_.Path() + "/device.txt").c_str()), 0);
    AssetService service(assets_.Path());
    // SetUp made fr_FR a directory by writing a file into it.
    for (const auto& [name, kind] : {std::pair<std::string, std::string>{"fr_FR", "is a directory"},
                                     {"pipe.txt", "is a FIFO"}}) {
        const AssetLookup lookup = service.Open(name, "", "");
        EXPECT_EQ(lookup.stream, nullptr) << name;
        EXPECT_EQ(lookup.status, 403) << name;
        // Checks for the name and the reason together, for example "fr_FR is a directory".
        EXPECT_NE(lookup.error.find(name + " " + kind), std::string::npos) << lookup.error;
    }
    // A link to a device leads outside the directory, and is refused as such.
    EXPECT_EQ(service.Open("device.txt", "", "").status, 403);
}

TEST_F(AssetServiceTest, StreamsInPiecesAndEndsAtTheLastByte) {
    std::string big;
    // 12305 bytes: three full pieces of 4096 and 17 more, or twelve of 1000 and 305 more. As 26
    // divides neither piece size, a piece that is repeated or out of place changes the text.
    for (int i = 0; i < 3 * 4096 + 17; ++i) {
        big.push_back(static_cast<char>('a' + i % 26));
    }
    assets_.Write("big.txt", big);
    // Ends exactly on a piece boundary, where an end test that is off by one would lose data or
    // never finish.
    assets_.Write("exact.txt", std::string(4096, 'x'));
    // An empty file still gives a stream, whose first Read succeeds with no bytes and clears
    // `more`.
    assets_.Write("empty.txt", "");
    AssetService service(assets_.Path());
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"big.txt", big},
                                        {"exact.txt", std::string(4096, 'x')},
                                        {"empty.txt", ""}}) {
        for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}}) {
            // Opened again for each piece size, since reading uses the stream up.
            AssetLookup lookup = service.Open(name, "", "");
            ASSERT_NE(lookup.stream, nullptr) << name;
            EXPECT_EQ(lookup.stream->Size(), content.size());
            EXPECT_EQ(ReadAll(*lookup.stream, piece), content) << name << " " << piece;
        }
    }
}

TEST_F(AssetServiceTest, RefusesAFileLargerThanTheLimit) {
    assets_.Write("ten.txt", std::string(10, 't'));
    // The limit itself is allowed: ten bytes pass with a limit of 10 and give 413 with a limit of
    // 9.
    for (const auto& [limit, status] : {std::pair{std::uint64_t{10}, 0}, {std::uint64_t{9}, 413}}) {
        AssetService service(assets_.Path(), limit);
        AssetLookup lookup = service.Open("ten.txt", "", "");
        EXPECT_EQ(lookup.status, status) << limit;
        EXPECT_EQ(lookup.stream == nullptr, status != 0) << limit;
        if (status != 0) {
            EXPECT_NE(lookup.error.find("'ten.txt' has 10 bytes, more than the 9"),
                      std::string::npos)
                << lookup.error;
        }
    }
    // The default leaves room for any real text and none for a runaway one.
    assets_.Write("huge.txt", std::string(kDefaultMaxAssetBytes + 1, 'h'));
    // One byte over the default limit is enough to be refused.
    EXPECT_EQ(AssetService(assets_.Path()).Open("huge.txt", "", "").status, 413);
    EXPECT_EQ(AssetService(assets_.Path()).Open("eula.txt", "", "").status, 0);
}

}  // namespace
}  // namespace Zarn::KelHost
