/*
 * Maps a request path to a file in the embedded table, and a file name to its Content-Type by its
 * ending.
 */
#include "tools/kel-host/page_files.h"

namespace Zarn::KelHost {

// The name must equal a table entry exactly and is not used to open anything on disk. The result
// points into the table, so the caller must not free it.
const EmbeddedFile* FindPageFile(std::string_view path) {
    std::string_view name;
    if (path == "/") {
        name = "index.html";
    } else if (path.substr(0, kPagePrefix.size()) == kPagePrefix) {
        name = path.substr(kPagePrefix.size());
    } else {
        return nullptr;
    }
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        if (name == kEmbeddedFiles[i].name) {
            return &kEmbeddedFiles[i];
        }
    }
    return nullptr;
}

const char* PageContentType(std::string_view name) {
    struct Type {
        std::string_view extension;
        const char* contentType;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    };
    for (const Type& type : kTypes) {
        // The size test comes first because for a name shorter than the extension the subtraction
        // would wrap and substr would throw.
        if (name.size() >= type.extension.size() &&
            name.substr(name.size() - type.extension.size()) == type.extension) {
            return type.contentType;
        }
    }
    return "application/octet-stream";
}

}  // namespace Zarn::KelHost
