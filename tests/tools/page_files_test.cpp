/*
 * Checks that files compiled into the program equal their sources byte for byte, and that request
 * paths and file names lead to the right embedded file and content type. A small fixture tries the
 * embedding on awkward contents first, then the real page is compared with its folder by name,
 * size and bytes. The lookup and content type tests are tables of inputs and expected results,
 * with null standing for a path that must find nothing. The tests share no changing state, so each
 * can run alone.
 */
#include "tools/kel-host/page_files.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/support/embed_fixture.h"
#include "tests/tools/support/file_contents.h"

namespace Zarn::KelHost {
namespace {

// Takes the length from the size field, since a zero byte is ordinary content here and must not
// end the string.
std::string Bytes(const EmbeddedFile& file) {
    return std::string(reinterpret_cast<const char*>(file.data), file.size);
}

TEST(EmbeddedFiles, KeepEveryByteOfEveryFile) {
    // Every byte value, an empty file, and a file that ends exactly at a line of the
    // generated source.
    const std::filesystem::path fixture =
        std::filesystem::path(KEL_SOURCE_DIR) / "tests/tools/embed_fixture";
    // The loop below indexes three entries, so another count has to stop the test first.
    ASSERT_EQ(EmbedFixture::kEmbeddedFileCount, 3u);
    // The order matters: entry i of the table must carry names[i].
    const char* names[] = {"all-bytes.bin", "empty.bin", "sixteen.txt"};
    for (std::size_t i = 0; i < 3; ++i) {
        const EmbeddedFile& file = EmbedFixture::kEmbeddedFiles[i];
        EXPECT_STREQ(file.name, names[i]);
        const std::string expected = ReadFile((fixture / names[i]).string());
        EXPECT_EQ(Bytes(file), expected) << names[i];
    }
    // Fixed sizes catch a damaged fixture, which would otherwise still equal its embedded copy.
    EXPECT_EQ(EmbedFixture::kEmbeddedFiles[0].size, 256u);
    EXPECT_EQ(EmbedFixture::kEmbeddedFiles[1].size, 0u);
}

TEST(EmbeddedFiles, ThePageIsBuiltInAsItIsInTheRepository) {
    const std::filesystem::path folder =
        std::filesystem::path(KEL_SOURCE_DIR) / "tools/kel-host/page";
    // Sets make the comparison independent of the order in which the folder is read. Comparing
    // them whole catches both a page file that was not embedded and an embedded one that is gone
    // from the folder.
    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        onDisk.insert(entry.path().filename().string());
    }
    std::set<std::string> embedded;
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        const EmbeddedFile& file = kEmbeddedFiles[i];
        embedded.insert(file.name);
        // Compared whole, but reported briefly: a page file is long.
        const std::string onDiskBytes = ReadFile((folder / file.name).string());
        EXPECT_EQ(file.size, onDiskBytes.size()) << file.name;
        EXPECT_TRUE(Bytes(file) == onDiskBytes) << file.name << " differs from the repository's";
    }
    EXPECT_EQ(embedded, onDisk);
    // Without this, an empty folder and an empty table would count as equal.
    EXPECT_TRUE(onDisk.count("index.html"));
}

TEST(PageFiles, FindsFilesByPath) {
    struct Case {
        const char* path;
        const char* file;  // null: nothing served
    };
    // Paths match exactly: no letter case is folded, no ".." is resolved, and no trailing slash is
    // dropped.
    const Case cases[] = {
        {"/", "index.html"},
        {"/page/page.js", "page.js"},
        {"/page/page.css", "page.css"},
        {"/page/index.html", "index.html"},
        {"/page/", nullptr},
        {"/page/missing.js", nullptr},
        {"/page/../page.js", nullptr},
        {"/page/page.js/", nullptr},
        {"/page/PAGE.JS", nullptr},
        {"/index.html", nullptr},
        {"/pages/page.js", nullptr},
        {"/pagepage.js", nullptr},
        {"", nullptr},
        {"/host/v1/api", nullptr},
    };
    for (const Case& c : cases) {
        const EmbeddedFile* file = FindPageFile(c.path);
        if (c.file == nullptr) {
            EXPECT_EQ(file, nullptr) << c.path;
        } else {
            ASSERT_NE(file, nullptr) << c.path;
            EXPECT_STREQ(file->name, c.file) << c.path;
        }
    }
}

TEST(PageFiles, ContentTypeFollowsTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Only the last extension counts, so "page.js.map" is not a script, and "js" without a dot has
    // no extension at all.
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"page.css", "text/css; charset=utf-8"},
        {"page.js", "text/javascript; charset=utf-8"},
        {"icon.svg", "image/svg+xml"},
        {"shot.png", "image/png"},
        {"page.js.map", "application/octet-stream"},
        {"js", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PageContentType(c.name), c.type) << c.name;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
