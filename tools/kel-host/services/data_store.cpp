/*
 * Keeps named JSON values in memory and mirrors them to one file. Open loads the file, Get serves
 * from memory, and Put builds a changed copy, writes it out and then makes it current. The mutex
 * covers each of these from start to end, so readers wait while a write goes to disk. Open must
 * succeed before the first Put: after a failed Open the settings are empty, and a Put would
 * replace the file with its single value.
 */
#include "tools/kel-host/services/data_store.h"

#include <filesystem>
#include <system_error>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "tools/kel-host/http/bounded_json.h"
#include "tools/kel-host/system/regular_file.h"

namespace Zarn::KelHost {
namespace {

constexpr const char* kFileName = "install-settings.json";

}  // namespace

bool DataStore::Open(const std::string& directory, std::string& error) {
    std::lock_guard lock(mutex_);
    directory_ = directory;
    path_ = directory + "/" + kFileName;
    // FindMember needs an object, so this must be set even when no file exists yet.
    settings_.SetObject();
    // A write cut short (the host killed mid-way) leaves its temporary file;
    // the settings file itself is whole, so the leftover is only litter.
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        const fs::path temp = path_ + ".tmp";
        // Looks at the entry itself, so a link is removed without touching its target; a directory
        // of that name stays.
        const fs::file_status status = fs::symlink_status(temp, ignored);
        if (fs::is_regular_file(status) || fs::is_symlink(status)) {
            fs::remove(temp, ignored);
        }
    }

    std::string text;
    std::string readError;
    const FileOpen read = ReadRegularFile(path_, text, readError);
    if (read == FileOpen::Missing) {
        return true;  // first start: no settings yet
    }
    if (read != FileOpen::Opened) {
        error = "the settings file cannot be read: " + readError;
        return false;
    }
    rapidjson::Document doc;
    const JsonParseOutcome parsed = ParseBoundedJson(text, doc);
    if (!parsed.Ok()) {
        error = "the settings file " + path_ + " is not valid JSON (offset " +
                std::to_string(parsed.offset) + ": " + parsed.detail +
                "); it was left untouched, repair or remove it";
        return false;
    }
    if (!doc.IsObject()) {
        error = "the settings file " + path_ +
                " does not hold a JSON object; it was left untouched, repair or remove it";
        return false;
    }
    // Reached after all checks, so a rejected file leaves no partial settings in memory.
    settings_.Swap(doc);
    return true;
}

// The text is compact JSON: a stored string comes back with its quotes, and a stored null as
// "null", which differs from no value.
std::optional<std::string> DataStore::Get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // Refers to the key's bytes without copying them, which is enough for a lookup within this
    // call.
    const rapidjson::Value name(rapidjson::StringRef(key.data(), key.size()));
    auto member = settings_.FindMember(name);
    if (member == settings_.MemberEnd()) {
        return std::nullopt;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    member->value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool DataStore::Put(const std::string& key, const rapidjson::Value& json, std::string& error) {
    std::lock_guard lock(mutex_);
    rapidjson::Document next;
    // Changes go into a copy, so a failed write leaves settings_ as it was. Copying also drops
    // replaced values, whose memory a RapidJSON pool does not free one by one.
    next.CopyFrom(settings_, next.GetAllocator());
    // The document frees the allocator it made; the analyser loses track of it.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    rapidjson::Value copy(json, next.GetAllocator());
    const rapidjson::Value name(rapidjson::StringRef(key.data(), key.size()));
    auto member = next.FindMember(name);
    if (member != next.MemberEnd()) {
        member->value = copy;
    } else {
        // The new member outlives this call, so its name is copied into the document's allocator,
        // unlike the lookup name above.
        next.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()),
                                        next.GetAllocator()),
                       copy, next.GetAllocator());
    }
    if (!WriteFile(next, error)) {
        return false;
    }
    // Swaps the allocators along with the values; the former settings are freed with `next` on
    // return.
    settings_.Swap(next);
    return true;
}

// Takes no lock itself: the caller must hold mutex_, which is not recursive.
bool DataStore::WriteFile(const rapidjson::Document& doc, std::string& error) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    std::string content(buffer.GetString(), buffer.GetSize());
    content.push_back('\n');
    return WriteFileDurably(path_, content, error);
}

}  // namespace Zarn::KelHost
