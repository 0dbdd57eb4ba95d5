#pragma once
// The agreements page, built into the program so that an installed host needs
// no files beside it. The bytes come from the generated source of the folder
// page/ (cmake/embed_files.cmake); this part finds them by request path.
//   GET /            page/index.html
//   GET /page/NAME   page/NAME
#include <cstddef>
#include <string_view>

namespace Zarn::KelHost {

struct EmbeddedFile {
    const char* name;  // relative to page/
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

inline constexpr std::string_view kPagePrefix = "/page/";

// The file served at `path`, or null.
const EmbeddedFile* FindPageFile(std::string_view path);

// The Content-Type of a file by its extension; unknown ones are sent as bytes.
const char* PageContentType(std::string_view name);

}  // namespace Zarn::KelHost
