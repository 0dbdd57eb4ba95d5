// The generated inputs of the reader benchmarks: deterministic documents of
// the shapes request bodies come in (a tweet-like search result with many
// distinct texts, polygons of coordinate pairs, a small request body).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench_doc.h"

namespace Zarn::Bench {

// In the order the report lists them.
std::vector<std::pair<std::string, Doc>> GeneratedDocs();

}  // namespace Zarn::Bench
