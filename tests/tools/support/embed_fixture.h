#pragma once
// The files of tests/tools/embed_fixture/, embedded by the same generator as the page.
#include "tools/kel-host/page_files.h"

namespace Zarn::KelHost::EmbedFixture {

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace Zarn::KelHost::EmbedFixture
