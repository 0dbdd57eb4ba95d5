#include "tools/kel-host/http/bounded_json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace Zarn::KelHost {
namespace {

constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                            rapidjson::kParseStopWhenDoneFlag;

// Hands every event on to the document while counting how deep it is; the
// reader stops at the first container past the bound.
class DepthBoundHandler {
public:
    explicit DepthBoundHandler(rapidjson::Document& doc) : doc_(doc) {}

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(std::int64_t i) { return doc_.Int64(i); }
    bool Uint64(std::uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        return doc_.RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    bool StartObject() { return Enter() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return doc_.EndObject(n);
    }
    bool StartArray() { return Enter() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return doc_.EndArray(n);
    }

    bool TooDeep() const { return tooDeep_; }

private:
    bool Enter() {
        if (++depth_ > kMaxHostJsonDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    rapidjson::Document& doc_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

bool OnlySpaceAfter(std::string_view text, std::size_t offset) {
    for (std::size_t i = offset; i < text.size(); ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

JsonParseOutcome ParseBoundedJson(std::string_view text, rapidjson::Document& doc) {
    JsonParseOutcome outcome;
    rapidjson::ParseResult result;
    bool tooDeep = false;
    std::size_t end = 0;
    doc.SetNull();
    auto generate = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
        rapidjson::Reader reader;
        DepthBoundHandler handler(target);
        result = reader.Parse<kFlags>(input, handler);
        tooDeep = handler.TooDeep();
        end = input.Tell();
        return !result.IsError();
    };
    doc.Populate(generate);
    if (tooDeep) {
        outcome.problem = JsonProblem::Depth;
        outcome.offset = result.Offset();
        outcome.detail = "nested deeper than " + std::to_string(kMaxHostJsonDepth) + " levels";
    } else if (result.IsError()) {
        outcome.problem = result.Code() == rapidjson::kParseErrorStringInvalidEncoding
                              ? JsonProblem::Encoding
                              : JsonProblem::Syntax;
        outcome.offset = result.Offset();
        outcome.detail = outcome.problem == JsonProblem::Encoding
                             ? std::string("not valid UTF-8")
                             : std::string(rapidjson::GetParseError_En(result.Code()));
    } else if (!OnlySpaceAfter(text, end)) {
        // Stopping after the value lets a NUL inside the text be seen instead of ending it.
        outcome.problem = JsonProblem::Syntax;
        outcome.offset = end;
        outcome.detail = "more than one value";
    }
    if (!outcome.Ok()) {
        doc.SetNull();
    }
    return outcome;
}

}  // namespace Zarn::KelHost
