#include "runtime/formats/json_reader.h"

#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "runtime/formats/json_text_stream.h"
#include "runtime/formats/repeat_rules.h"
#include "runtime/formats/tree_builder.h"
#include "runtime/memory/allocator.h"
#include "runtime/support/format_text.h"

namespace rapidjson {
// A position and a pointer: the tokeniser works on a copy in its loops.
template <>
struct StreamTraits<Zarn::Runtime::JsonTextStream> {
    enum { copyOptimization = 1 };
};
}  // namespace rapidjson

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

using Tokeniser =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, TokeniserAllocator>;

// The tokeniser's events, handed to the tree builder. A string the
// tokeniser had to decode lies in the scratch; one without escapes is read
// where it lies in the text.
class JsonEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonEvents> {
public:
    JsonEvents(TreeBuilder& builder, const JsonTextScratch& text) noexcept
        : builder_(&builder), text_(&text) {}

    [[gnu::always_inline]] bool Null() {
        builder_->Null();
        return true;
    }
    [[gnu::always_inline]] bool Bool(bool value) {
        builder_->Bool(value);
        return true;
    }
    bool Int(int value) { return Int64(value); }
    bool Uint(unsigned value) { return Uint64(value); }
    [[gnu::always_inline]] bool Int64(std::int64_t value) {
        builder_->Signed(value);
        return true;
    }
    [[gnu::always_inline]] bool Uint64(std::uint64_t value) {
        builder_->Unsigned(value);
        return true;
    }
    [[gnu::always_inline]] bool Double(double value) {
        builder_->Float(value);
        return true;
    }
    [[gnu::always_inline]] bool String(const char* head, rapidjson::SizeType length, bool) {
        builder_->String(text_->Text(head, length));
        return true;
    }
    [[gnu::always_inline]] bool Key(const char* head, rapidjson::SizeType length, bool) {
        const std::string_view name = text_->Text(head, length);
        builder_->Key(name, name.size() >= 8 || text_->HoldsEightBytesAt(name.data()));
        return true;
    }
    // Each inlined into the tokeniser's loops: a call per value costs a
    // document of small values dearly.
    [[gnu::always_inline]] bool StartObject() {
        if (builder_->Depth() == kMaxJsonDepth) {
            return false;
        }
        builder_->StartObject();
        return true;
    }
    [[gnu::always_inline]] bool StartArray() {
        if (builder_->Depth() == kMaxJsonDepth) {
            return false;
        }
        builder_->StartArray();
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        builder_->End();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        builder_->End();
        return true;
    }

private:
    TreeBuilder* builder_;
    const JsonTextScratch* text_;
};

}  // namespace

namespace {

// `text[size]` is NUL.
ValueResult ReadJsonText(const char* text, std::size_t size) {
    ValueResult result;
    ValueAssembly::ExpectTexts(result.GetValue(), text, size);
    JsonTextScratch scratch(text, size);
    JsonTextStream stream(scratch);
    TokeniserAllocator allocator;
    Tokeniser tokeniser(&allocator);
    rapidjson::ParseResult parsed;
    {
        // Gone before the result is failed or handed out: what it still
        // stages belongs to the result's tree.
        TreeBuilder builder(result.GetValue(), kJsonRules, size);
        JsonEvents events(builder, scratch);
        parsed = tokeniser.Parse<rapidjson::kParseInsituFlag>(stream, events);
    }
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

}  // namespace

ValueResult ReadJson(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    try {
        return ReadJsonText(text, std::strlen(text));
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

// A NUL inside the text ends it for the tokeniser as it does at the end.
ValueResult ReadJson(const std::string& text) {
    try {
        return ReadJsonText(text.c_str(), text.size());
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

bool LooksLikeJson(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    return index < text.size() && (text[index] == '{' || text[index] == '[');
}

}  // namespace Zarn::Runtime
