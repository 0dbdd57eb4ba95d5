// FormatText and NamedTemplate with arbitrary templates, argument lists and
// buffer sizes. Every output buffer is a heap block of exactly the size the
// formatter is given, so a byte written past it is caught by ASan. Beyond
// "no crash", the text formatted into a small buffer must be the prefix of
// the same text formatted into a full one: output is cut, never reshaped.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/support/format_text.h"
#include "runtime/support/named_template.h"

namespace {

using namespace Zarn::Runtime;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "format_text fuzz: %s\n", what);
        std::abort();
    }
}

// Compares a bounded run against an unbounded one; `format` writes into
// (buffer, capacity) and returns the length.
template <typename FormatInto>
void CheckBounded(std::size_t capacity, FormatInto format) {
    std::vector<char> full(kFormatBufferSize, '\x55');
    const std::size_t fullLength = format(full.data(), full.size());
    Require(fullLength < full.size(), "length not below the capacity");
    Require(full[fullLength] == '\0', "missing terminating NUL");

    std::unique_ptr<char[]> small(capacity == 0 ? nullptr : new char[capacity]);
    if (capacity != 0) {
        std::memset(small.get(), 0x55, capacity);
    }
    const std::size_t length = format(small.get(), capacity);
    if (capacity == 0) {
        Require(length == 0, "text written into a buffer of size 0");
        return;
    }
    Require(length < capacity, "length not below the capacity (small buffer)");
    Require(small[length] == '\0', "missing terminating NUL (small buffer)");
    Require(length == std::min(fullLength, capacity - 1), "cut text has the wrong length");
    Require(std::memcmp(small.get(), full.data(), length) == 0,
            "cut text is not a prefix of the full text");
}

FormatArg ConsumeFormatArg(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return FormatArg(in.ConsumeBool());
        case 1:
            return FormatArg(in.ConsumeIntegral<std::int64_t>());
        case 2:
            return FormatArg(in.ConsumeIntegral<std::uint64_t>());
        case 3:
            return FormatArg(in.ConsumeFloatingPoint<double>());
        case 4:
            return FormatArg(in.ConsumeRandomLengthString(64));
        default:
            return FormatArg();  // kind None: no adapter letters of its own
    }
}

// The typed overloads are bound at compile time, so a few fixed signatures
// cover every adapter; the template decides how they are consumed.
void FuzzTyped(FuzzedDataProvider& in, std::size_t capacity) {
    const int signature = in.ConsumeIntegralInRange<int>(0, 3);
    const auto i32 = in.ConsumeIntegral<std::int32_t>();
    const auto u32 = in.ConsumeIntegral<std::uint32_t>();
    const auto i64 = in.ConsumeIntegral<std::int64_t>();
    const auto u64 = in.ConsumeIntegral<std::uint64_t>();
    const auto ch = in.ConsumeIntegral<char>();
    const double d = in.ConsumeFloatingPoint<double>();
    const std::string text = in.ConsumeRandomLengthString(80);
    const FormatArg arg = ConsumeFormatArg(in);
    const std::string tmpl = in.ConsumeRemainingBytesAsString();
    const long long ll = i64;
    const unsigned long long ull = u64;

    switch (signature) {
        case 0:
            CheckBounded(capacity, [&](char* b, std::size_t c) {
                return FormatTextInto(b, c, tmpl, i32, text.c_str(), d);
            });
            break;
        case 1:
            CheckBounded(capacity, [&](char* b, std::size_t c) {
                return FormatTextInto(b, c, tmpl, ull, ll, ch, text, u32);
            });
            break;
        case 2:
            CheckBounded(capacity, [&](char* b, std::size_t c) {
                return FormatTextInto(b, c, tmpl, NameValue(text, i32), std::string_view(text), arg,
                                      NameValue("x", d));
            });
            break;
        default:
            CheckBounded(capacity,
                         [&](char* b, std::size_t c) { return FormatTextInto(b, c, tmpl); });
            break;
    }
    // The string-returning form must agree with the bounded one at full size.
    if (signature == 0) {
        std::vector<char> full(kFormatBufferSize);
        const std::size_t n = FormatTextInto(full.data(), full.size(), tmpl, i32, text.c_str(), d);
        Require(FormatText(tmpl, i32, text.c_str(), d) == std::string(full.data(), n),
                "FormatText differs from FormatTextInto");
    }
}

void FuzzRuntimeArgs(FuzzedDataProvider& in, std::size_t capacity, bool named) {
    std::vector<FormatArg> args(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (FormatArg& arg : args) {
        arg = ConsumeFormatArg(in);
    }
    const std::string tmpl = in.ConsumeRemainingBytesAsString();

    std::string numbered = tmpl;
    if (named) {
        FieldMap fields;
        fields.emplace("kept", FormatArg("before"));
        numbered = NamedTemplate(tmpl, args.data(), args.size(), fields);
        Require(fields.count("kept") == 1, "an existing field was dropped");
        for (const auto& [name, value] : fields) {
            Require(!name.empty(), "a field was captured under an empty name");
            (void)value;
        }
    }
    CheckBounded(capacity, [&](char* b, std::size_t c) {
        return FormatTextArgsInto(b, c, numbered, args.data(), args.size());
    });
    std::vector<char> full(kFormatBufferSize);
    const std::size_t n =
        FormatTextArgsInto(full.data(), full.size(), numbered, args.data(), args.size());
    Require(FormatTextArgs(numbered, args.data(), args.size()) == std::string(full.data(), n),
            "FormatTextArgs differs from FormatTextArgsInto");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    // Small capacities exercise the cut; the full size the 4095-byte limit.
    const std::size_t capacity =
        in.ConsumeBool() ? kFormatBufferSize : in.ConsumeIntegralInRange<std::size_t>(0, 300);
    switch (mode) {
        case 0:
            FuzzTyped(in, capacity);
            break;
        case 1:
            FuzzRuntimeArgs(in, capacity, false);
            break;
        default:
            FuzzRuntimeArgs(in, capacity, true);
            break;
    }
    return 0;
}
