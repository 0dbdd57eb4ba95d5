#pragma once
// Small helpers for building the host's JSON documents as RapidJSON trees.
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace Zarn::KelHost {

using JsonAllocator = rapidjson::Document::AllocatorType;

// A text value holding a copy of `text`.
inline rapidjson::Value JsonString(std::string_view text, JsonAllocator& allocator) {
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The document as indented text.
std::string PrettyJson(const rapidjson::Value& value);

}  // namespace Zarn::KelHost
