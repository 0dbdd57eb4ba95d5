#include "tools/kel-host/data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "tools/kel-host/bounded_json.h"
#include "tools/kel-host/regular_file.h"

namespace Zarn::KelHost {
namespace {

constexpr const char* kFileName = "install-settings.json";

std::string ErrnoText() {
    return std::strerror(errno);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

bool WriteFileDurably(const std::string& path, const std::string& content, std::string& error) {
    const std::string temp = path + ".tmp";
    // Whatever an earlier crash left at the temporary name goes first; O_EXCL then
    // makes sure the file written is a new regular file, never a FIFO or a link.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + ErrnoText();
        return false;
    }
    if (!WriteAll(fd, content.data(), content.size()) || ::fsync(fd) != 0) {
        error = "cannot write " + temp + ": " + ErrnoText();
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        error = "cannot write " + temp + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = "cannot open the directory of " + path + ": " + ErrnoText();
        return false;
    }
    const bool synced = ::fsync(dir) == 0;
    if (!synced) {
        error = "cannot flush the directory of " + path + ": " + ErrnoText();
    }
    ::close(dir);
    return synced;
}

bool DataStore::Open(const std::string& directory, std::string& error) {
    std::lock_guard lock(mutex_);
    directory_ = directory;
    path_ = directory + "/" + kFileName;
    // FindMember requires an object, so this lets Get and Put work even when there is no file yet.
    settings_.SetObject();

    std::string text;
    std::string readError;
    const FileOpen read = ReadRegularFile(path_, text, readError);
    if (read == FileOpen::Missing) {
        return true;  // first start: no settings yet
    }
    // Going on with empty settings here would let the next Put write over a file that merely could
    // not be read.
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
    settings_.Swap(doc);
    return true;
}

std::optional<std::string> DataStore::Get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // Borrows the key's bytes without copying them, which is enough for a lookup within this call.
    const rapidjson::Value name(rapidjson::StringRef(key.data(), key.size()));
    auto member = settings_.FindMember(name);
    if (member == settings_.MemberEnd()) {
        return std::nullopt;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    member->value.Accept(writer);
    // The result is JSON text: a stored string abc comes back with its quotes, and a stored null
    // as "null", unlike a missing key, which gives nullopt.
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool DataStore::Put(const std::string& key, const rapidjson::Value& json, std::string& error) {
    std::lock_guard lock(mutex_);
    rapidjson::Document next;
    // The change is made on a full copy, so a failed write leaves the settings in memory as they
    // were.
    next.CopyFrom(settings_, next.GetAllocator());
    rapidjson::Value copy(json, next.GetAllocator());
    const rapidjson::Value name(rapidjson::StringRef(key.data(), key.size()));
    auto member = next.FindMember(name);
    if (member != next.MemberEnd()) {
        member->value = copy;
    } else {
        // Unlike the name used for the lookup, this one stays in the document, so its bytes are
        // copied into the document's allocator.
        next.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()),
                                        next.GetAllocator()),
                       copy, next.GetAllocator());
    }
    if (!WriteFile(next, error)) {
        return false;
    }
    // Swapping documents exchanges their allocators too, so the values keep the memory they live
    // in.
    settings_.Swap(next);
    return true;
}

// Put calls this with the mutex held, so it must not lock it again.
bool DataStore::WriteFile(const rapidjson::Document& doc, std::string& error) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    std::string content(buffer.GetString(), buffer.GetSize());
    content.push_back('\n');
    return WriteFileDurably(path_, content, error);
}

}  // namespace Zarn::KelHost
