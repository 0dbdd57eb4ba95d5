#pragma once
// The install-settings data store: named JSON values kept in one file of the
// state directory.
//
// Every write replaces the whole file atomically and durably: the new
// content goes to a temporary file that is flushed to disk, renamed over the
// old one, and the directory is flushed too, so a crash at any moment leaves
// either the old settings or the new ones. A write is answered only once it
// is on disk. Keys are data: they never become file names.
#include <mutex>
#include <optional>
#include <string>

#include <rapidjson/document.h>

namespace Zarn::KelHost {

class DataStore {
public:
    // Reads `directory`/install-settings.json if it exists. A file that is
    // not a JSON object makes Open fail with a message; the file is left as it is.
    [[nodiscard]] bool Open(const std::string& directory, std::string& error);

    // The stored value as JSON text, or nothing when the key was never written.
    [[nodiscard]] std::optional<std::string> Get(const std::string& key) const;
    // Stores `json` under `key`; false with a message when the file could not
    // be written, in which case the old value stays.
    [[nodiscard]] bool Put(const std::string& key, const rapidjson::Value& json,
                           std::string& error);

    const std::string& FilePath() const { return path_; }

private:
    [[nodiscard]] bool WriteFile(const rapidjson::Document& doc, std::string& error);

    mutable std::mutex mutex_;
    std::string directory_;
    std::string path_;
    rapidjson::Document settings_;
};

// Writes `content` to `path` through a temporary file beside it: write, flush
// to the disk, rename over the old file, and the rename itself made durable
// (an fsync of the directory, or a write-through move on Windows). One
// implementation per system, in posix/ and windows/durable_write.cpp.
[[nodiscard]] bool WriteFileDurably(const std::string& path, const std::string& content,
                                    std::string& error);

}  // namespace Zarn::KelHost
