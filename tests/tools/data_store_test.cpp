/*
 * Exercises DataStore on real temporary directories: values must survive reopening, odd keys must
 * not turn into paths, and damaged or interrupted files must not cost the user's data. The store
 * keeps everything in one settings file and writes by way of a temporary file beside it; several
 * tests plant files or directories at those two names before calling Open or Put.
 */
#include "tools/kel-host/services/data_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// Parse errors are not checked, so this is for well-formed literals only.
rapidjson::Document Json(const char* text) {
    rapidjson::Document doc;
    doc.Parse(text);
    return doc;
}

TEST(DataStore, KeepsValuesAcrossReopening) {
    TempDir dir;
    {
        // The inner scope destroys the first store, so what the second one returns can only come
        // from the disk.
        DataStore store;
        std::string error;
        ASSERT_TRUE(store.Open(dir.Path(), error)) << error;
        EXPECT_FALSE(store.Get("licensesAgreedTo").has_value());
        ASSERT_TRUE(store.Put("licensesAgreedTo", Json(R"({"AB12": null})"), error)) << error;
        ASSERT_TRUE(store.Put("globals", Json(R"({"region": "NA", "locale": "en_US"})"), error));
        // Replaces the earlier "globals" as a whole.
        ASSERT_TRUE(store.Put("globals", Json(R"({"region": "EUW", "locale": "de_DE"})"), error));
    }
    DataStore again;
    std::string error;
    ASSERT_TRUE(again.Open(dir.Path(), error)) << error;
    // Get returns compact JSON text, so the space after the colon is gone.
    EXPECT_EQ(again.Get("licensesAgreedTo").value_or(""), R"({"AB12":null})");
    EXPECT_EQ(again.Get("globals").value_or(""), R"({"region":"EUW","locale":"de_DE"})");
}

TEST(DataStore, KeysAreDataNotFileNames) {
    TempDir dir;
    DataStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir.Path(), error));
    for (const char* key : {"../escape", "/etc/passwd", "a/b", "..", "x\ny"}) {
        ASSERT_TRUE(store.Put(key, Json("1"), error)) << key << ": " << error;
        EXPECT_EQ(store.Get(key).value_or(""), "1") << key;
    }
    // Only the settings file (and nothing outside the directory) was written.
    std::vector<std::string> names;
    DIR* listing = opendir(dir.Path().c_str());
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(listing);
    EXPECT_EQ(names, std::vector<std::string>{"install-settings.json"});
}

TEST(DataStore, RefusesACorruptFileAndLeavesItAlone) {
    // One text is cut short, two are valid JSON but no object, and one has text after the object.
    const char* cases[] = {"{\"licensesAgreedTo\": {", "[1, 2]", "\"text\"", "{} trailing"};
    for (const char* content : cases) {
        TempDir dir;
        const std::string path = dir.Path() + "/install-settings.json";
        // The unnamed stream closes at the end of the statement, so the content is on disk before
        // Open reads it.
        std::ofstream(path) << content;
        DataStore store;
        std::string error;
        EXPECT_FALSE(store.Open(dir.Path(), error)) << content;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        std::ifstream in(path);
        std::stringstream after;
        after << in.rdbuf();
        EXPECT_EQ(after.str(), content);
    }
}

TEST(DataStore, AFailedWriteKeepsTheOldValue) {
    TempDir dir;
    DataStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir.Path(), error));
    ASSERT_TRUE(store.Put("k", Json("1"), error));
    // A directory where the temporary file must go makes the next write fail.
    ASSERT_EQ(mkdir((dir.Path() + "/install-settings.json.tmp").c_str(), 0700), 0);
    // The value in memory must not run ahead of the disk: after the failed write, Get still
    // answers 1.
    EXPECT_FALSE(store.Put("k", Json("2"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(store.Get("k").value_or(""), "1");
}

TEST(DataStore, OpenRemovesWhatAnInterruptedWriteLeftBehind) {
    TempDir dir;
    const std::string temp = dir.Path() + "/install-settings.json.tmp";
    std::ofstream(dir.Path() + "/install-settings.json") << R"({"k": 1})";
    // The leftover is cut off in the middle and holds a newer value, so reading 1 below shows that
    // it was not taken up.
    std::ofstream(temp) << R"({"k": 2, "half)";
    DataStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir.Path(), error)) << error;
    EXPECT_EQ(store.Get("k").value_or(""), "1");
    EXPECT_NE(access(temp.c_str(), F_OK), 0) << temp << " is still there";
    // Something else at that name is not ours to remove.
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    // A directory at the temporary name does not stop Open, and it stays where it is.
    ASSERT_TRUE(store.Open(dir.Path(), error)) << error;
    EXPECT_EQ(access(temp.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace Zarn::KelHost
