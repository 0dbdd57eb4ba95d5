/*
 * Lists the region and locale choices an assets directory offers and writes them as JSON.
 * ListRegionLocales resolves the root, then walks two levels of folders, adding a choice for each
 * folder in which HoldsAFile finds a file. Link targets are checked against the resolved root by
 * IsInside. RegionLocalesJson then writes the list next to the current choice.
 */
#include "tools/kel-host/services/region_locales.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <rapidjson/encodings.h>
#include <rapidjson/stream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tools/kel-host/services/asset_service.h"

namespace Zarn::KelHost {
namespace {

namespace fs = std::filesystem;

// Validate copies what it reads to an output stream; this one drops it, since just the verdict is
// wanted.
struct DiscardOutput {
    void Put(char) {}
};

bool IsValidUtf8(const std::string& text) {
    // Plain names hold no NUL, so the stream's end is the text's end.
    rapidjson::StringStream in(text.c_str());
    DiscardOutput out;
    while (in.Peek() != '\0') {
        if (!rapidjson::UTF8<>::Validate(in, out)) {
            return false;
        }
    }
    return true;
}

bool IsListableName(const std::string& name) {
    // IsPlainName must come first: it rules out the empty name before name[0] is read, and the NUL
    // bytes that would end the UTF-8 check early.
    return IsPlainName(name) && name[0] != '.' && IsValidUtf8(name);
}

// `root` must already be canonical. The root itself counts as inside; a path that cannot be
// resolved does not.
bool IsInside(const fs::path& path, const std::string& root) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) {
        return false;
    }
    // Compared element by element, not as texts: Windows writes the separator as '\\'.
    const fs::path rootPath(root);
    // Inside means that the root's elements run out first. For root /srv/assets and path
    // /srv/assets-old, the third elements differ, so the path is outside.
    return std::mismatch(rootPath.begin(), rootPath.end(), resolved.begin(), resolved.end())
               .first == rootPath.end();
}

// Folders below `folder` that may be listed, in no particular order.
std::vector<std::pair<std::string, fs::path>> Subfolders(const fs::path& folder,
                                                         const std::string& root) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Kept apart from `ec`, so that an entry whose type cannot be read is skipped without
        // ending the loop.
        std::error_code typeError;
        // is_directory follows links, hence the separate test that the target lies inside the
        // root.
        if (IsListableName(name) && it->is_directory(typeError) && !typeError &&
            IsInside(it->path(), root)) {
            found.emplace_back(std::move(name), it->path());
        }
    }
    return found;
}

// True when `folder` holds a regular file that the asset service would serve.
bool HoldsAFile(const fs::path& folder, const std::string& root) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // A file name beginning with "." counts here, unlike a folder name in Subfolders.
        if (IsPlainName(it->path().filename().string()) && it->is_regular_file(typeError) &&
            !typeError && IsInside(it->path(), root)) {
            return true;
        }
    }
    return false;
}

void WritePair(rapidjson::Writer<rapidjson::StringBuffer>& w, const RegionLocale& pair) {
    w.StartObject();
    w.Key("region");
    w.String(pair.region.data(), static_cast<rapidjson::SizeType>(pair.region.size()));
    w.Key("locale");
    w.String(pair.locale.data(), static_cast<rapidjson::SizeType>(pair.locale.size()));
    w.EndObject();
}

}  // namespace

std::vector<RegionLocale> ListRegionLocales(const std::string& directory) {
    std::vector<RegionLocale> result;
    std::error_code ec;
    const fs::path rootPath = fs::canonical(directory, ec);
    if (ec) {
        return result;
    }
    const std::string root = rootPath.string();
    // Files directly in the root stand for the choice with neither region nor locale.
    if (HoldsAFile(rootPath, root)) {
        result.push_back({"", ""});
    }
    // A first-level folder is tried both as a locale and as a region. With de/a.txt and
    // EU/de/b.txt the result is {"", "de"} and {"EU", "de"}; EU holds no file itself and is not
    // listed as a locale.
    for (const auto& [first, firstPath] : Subfolders(rootPath, root)) {
        if (HoldsAFile(firstPath, root)) {
            result.push_back({"", first});
        }
        // The walk stops at this level, so links that lead back up cannot make it endless.
        for (const auto& [second, secondPath] : Subfolders(firstPath, root)) {
            if (HoldsAFile(secondPath, root)) {
                result.push_back({first, second});
            }
        }
    }
    // Directory order is unspecified, so sorting makes the result stable; choices without a region
    // come first.
    std::sort(result.begin(), result.end());
    return result;
}

// `current` is written as given, whether or not it appears in `available`. Empty names are written
// as "" and not left out.
std::string RegionLocalesJson(const RegionLocale& current,
                              const std::vector<RegionLocale>& available) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("current");
    WritePair(w, current);
    w.Key("regionLocales");
    w.StartArray();
    for (const RegionLocale& pair : available) {
        WritePair(w, pair);
    }
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Zarn::KelHost
