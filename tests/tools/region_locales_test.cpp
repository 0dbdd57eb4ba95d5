#include "tools/kel-host/services/region_locales.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// Each pair ends in a space, so an empty result gives "" while the pair of two empty names gives
// "/ ".
std::string Listed(const std::string& directory) {
    std::string out;
    for (const RegionLocale& pair : ListRegionLocales(directory)) {
        out += pair.region + "/" + pair.locale + " ";
    }
    return out;
}

TEST(RegionLocales, ListsTheFoldersThatHoldAFile) {
    TempDir assets;
    TempDir outside;
    // Depth decides the pair: a file at the top gives "/", one folder gives a locale without
    // region as in "/fr_FR", and two folders give region and locale as in "EUW/de_DE". Two files
    // in EUW/de_DE still give one entry.
    assets.Write("eula.txt", "default");
    assets.Write("fr_FR/eula.txt", "french");
    assets.Write("EUW/de_DE/eula.txt", "german");
    assets.Write("EUW/de_DE/tou.txt", "german");
    assets.Write("EUW/fr_FR/tou.txt", "french for EUW");
    assets.Write("NA/en_US/tou.txt", "american");
    // A folder that is a locale and a region at once appears as both.
    assets.Write("es_ES/eula.txt", "spanish");
    assets.Write("es_ES/ca_ES/eula.txt", "catalan");
    // Not choices: no file, or only deeper folders, or not used by the asset service.
    std::filesystem::create_directories(assets.Path() + "/empty");
    assets.Write("LAN/deep/er/tou.txt", "too deep");
    assets.Write(".git/config", "version control");
    assets.Write("EUW/.cache/eula.txt", "editor");
    assets.Write("bad\xff/eula.txt", "not UTF-8");
    std::filesystem::create_directories(assets.Path() + "/pipes");
    // A named pipe is no regular file, so neither the pipes folder nor the top level gains an
    // entry from one.
    ASSERT_EQ(::mkfifo((assets.Path() + "/pipes/eula.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((assets.Path() + "/fifo").c_str(), 0600), 0);
    // Links: inside the directory they are followed, leading out they are not.
    outside.Write("xx_XX/eula.txt", "outside");
    outside.Write("eula.txt", "outside");
    // Followed, this link would add "/away" and "away/xx_XX", because its target holds a file and
    // a folder with a file.
    std::filesystem::create_symlink(outside.Path(), assets.Path() + "/away");
    std::filesystem::create_symlink(outside.Path() + "/xx_XX", assets.Path() + "/EUW/xx_XX");
    std::filesystem::create_symlink(assets.Path() + "/fr_FR", assets.Path() + "/fr_CA");
    std::filesystem::create_directories(assets.Path() + "/it_IT");
    // The folder is real but its one file leads outside, so it_IT counts as a folder without
    // files.
    std::filesystem::create_symlink(outside.Path() + "/eula.txt",
                                    assets.Path() + "/it_IT/eula.txt");

    // Pairs come sorted by region, then locale, in byte order: the empty region is first, and "NA"
    // precedes "es_ES" because capitals sort before small letters.
    EXPECT_EQ(Listed(assets.Path()),
              "/ /es_ES /fr_CA /fr_FR EUW/de_DE EUW/fr_FR NA/en_US es_ES/ca_ES ");
    // The same through a link to the directory and with a trailing slash.
    std::filesystem::create_symlink(assets.Path(), outside.Path() + "/assets-link");
    EXPECT_EQ(Listed(outside.Path() + "/assets-link/"), Listed(assets.Path()));
}

TEST(RegionLocales, ADirectoryWithoutFilesOrAccessListsNothingOfItself) {
    TempDir assets;
    assets.Write("NA/en_US/eula.txt", "american");
    EXPECT_EQ(Listed(assets.Path()), "NA/en_US ");
    EXPECT_EQ(Listed(assets.Path() + "/missing"), "");
    EXPECT_EQ(Listed(assets.Path() + "/NA/en_US/eula.txt"), "");
    // With mode 0 an ordinary user can't look into NA, and the listing must come back empty
    // instead of failing. The mode is restored afterwards because the contents couldn't be deleted
    // without it.
    if (::geteuid() != 0) {  // root reads every folder
        ::chmod((assets.Path() + "/NA").c_str(), 0);
        EXPECT_EQ(Listed(assets.Path()), "");
        ::chmod((assets.Path() + "/NA").c_str(), 0700);
    }
}

TEST(RegionLocales, JsonNamesTheCurrentOneAndEveryChoice) {
    // Comparing the whole text also fixes the key order, the order of the pairs and the absence of
    // white space.
    EXPECT_EQ(RegionLocalesJson({"EUW", "de_DE"}, {{"", ""}, {"", "fr_FR"}, {"EUW", "de_DE"}}),
              R"({"current":{"region":"EUW","locale":"de_DE"},"regionLocales":[)"
              R"({"region":"","locale":""},{"region":"","locale":"fr_FR"},)"
              R"({"region":"EUW","locale":"de_DE"}]})");
    EXPECT_EQ(RegionLocalesJson({"", ""}, {}),
              R"({"current":{"region":"","locale":""},"regionLocales":[]})");
    // The quote is escaped, while the two UTF-8 bytes of the accented letter pass through
    // unchanged. The current pair need not appear in the list.
    EXPECT_EQ(RegionLocalesJson({"a\"b", "\xc3\xa9"}, {}),
              "{\"current\":{\"region\":\"a\\\"b\",\"locale\":\"\xc3\xa9\"},\"regionLocales\":[]}");
}

}  // namespace
}  // namespace Zarn::KelHost
