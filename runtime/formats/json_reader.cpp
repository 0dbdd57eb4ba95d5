#include "runtime/formats/json_reader.h"

#include <array>
#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "runtime/memory/allocator.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {
namespace {

// The tokeniser's scratch stack (decoded strings) is counted like every
// other allocation of the runtime.
class TokeniserAllocator {
public:
    // Read by the tokeniser at compile time; clang counts it as unused.
    [[maybe_unused]] static const bool kNeedFree = true;

    void* Malloc(std::size_t size) { return size == 0 ? nullptr : PluginAllocate(size); }
    void* Realloc(void* block, std::size_t, std::size_t newSize) {
        if (newSize == 0) {
            PluginFree(block);
            return nullptr;
        }
        return PluginReallocate(block, newSize);
    }
    static void Free(void* block) { PluginFree(block); }
};

using Tokeniser = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, TokeniserAllocator>;

// Builds the tree straight from the tokeniser's events. Only the innermost
// open container grows, so the pointers held for the outer ones stay valid.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    explicit TreeBuilder(Value& root) : root_(&root) {}

    bool Null() {
        (void)Target();
        return true;
    }
    bool Bool(bool value) {
        Target().SetBool(value);
        return true;
    }
    bool Int(int value) {
        Target().SetSigned(static_cast<std::int64_t>(value));
        return true;
    }
    bool Uint(unsigned value) {
        Target().SetUnsigned(static_cast<std::uint64_t>(value));
        return true;
    }
    bool Int64(std::int64_t value) {
        Target().SetSigned(value);
        return true;
    }
    bool Uint64(std::uint64_t value) {
        Target().SetUnsigned(value);
        return true;
    }
    bool Double(double value) {
        Target().SetFloat(value);
        return true;
    }
    // The value model stops texts and names at their first NUL itself.
    bool String(const char* text, rapidjson::SizeType length, bool) {
        Target().SetString(text, length);
        return true;
    }
    bool StartObject() {
        if (depth_ == kMaxJsonDepth) {
            return false;
        }
        Value& target = Target();
        target.MakeStructure();
        open_[depth_++] = &target;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        member_ = &open_[depth_ - 1]->Member(std::string_view(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    bool StartArray() {
        if (depth_ == kMaxJsonDepth) {
            return false;
        }
        Value& target = Target();
        target.MakeCollection();
        open_[depth_++] = &target;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }

private:
    // The node the next value goes into: a new last element of an open
    // collection, the member named by the preceding key, or the root.
    Value& Target() {
        if (depth_ == 0) {
            return *root_;
        }
        Value* top = open_[depth_ - 1];
        if (top->Kind() == ValueKind::Collection) {
            return top->Append();
        }
        return *member_;
    }

    Value* root_;
    Value* member_ = nullptr;
    std::size_t depth_ = 0;
    std::array<Value*, kMaxJsonDepth> open_;
};

}  // namespace

ValueResult ReadJson(const char* text) {
    ValueResult result;
    if (text == nullptr) {
        text = "";
    }
    // Decoded in place in a copy: the tokeniser then hands out texts where
    // they lie instead of assembling each one on its own stack first.
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(PluginAllocate(size));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text, size);
    rapidjson::InsituStringStream stream(copy);
    TokeniserAllocator allocator;
    Tokeniser tokeniser(&allocator);
    TreeBuilder builder(result.GetValue());
    rapidjson::ParseResult parsed;
    try {
        parsed = tokeniser.Parse<rapidjson::kParseInsituFlag>(stream, builder);
    } catch (...) {
        PluginFree(copy);
        throw;
    }
    PluginFree(copy);
    if (parsed.IsError()) {
        rapidjson::ParseErrorCode code = parsed.Code();
        // The tokeniser files an unescaped control byte inside a string under
        // a bad escape; it is a bad encoding at that byte (a real bad escape
        // is reported at its backslash).
        if (code == rapidjson::kParseErrorStringEscapeInvalid) {
            const auto byte = static_cast<unsigned char>(text[parsed.Offset()]);
            if (byte != 0 && byte < 0x20) {
                code = rapidjson::kParseErrorStringInvalidEncoding;
            }
        }
        result.Fail(FormatText("Error: %s at offset %u.", rapidjson::GetParseError_En(code),
                               parsed.Offset()));
    }
    return result;
}

ValueResult ReadJson(const std::string& text) { return ReadJson(text.c_str()); }

bool LooksLikeJson(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    return index < text.size() && (text[index] == '{' || text[index] == '[');
}

}  // namespace Zarn::Runtime
