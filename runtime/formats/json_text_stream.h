#pragma once
// The JSON reader's input as the tokeniser reads it in its in-place mode,
// without a copy of the text: a string without escapes is handed out where
// it lies in the caller's text (it ends at its length, not at a NUL), and
// only a string with escapes is decoded, into a scratch buffer of the
// stream's own (Text). The caller's text is never written.
//
// The tokeniser takes the characters of a string one by one. Between
// PutBegin and PutEnd the stream skips the plain characters itself (a word
// or a vector at a time) when it is asked for the next character at the top
// of the tokeniser's string loop, so the tokeniser only sees the quote,
// backslashes and control bytes. That is right only where the tokeniser
// does not look at an escape's own characters, i.e. right after PutBegin and
// after each Put of a decoded character; the first Peek after either
// disarms the skip again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

class JsonTextStream {
public:
    using Ch = char;

    // `text[size]` is readable and NUL: the tokeniser's end mark, like any
    // NUL inside the text.
    JsonTextStream(const char* text, std::size_t size) noexcept
        : begin_(text), src_(text), end_(text + size) {}
    JsonTextStream(const JsonTextStream&) = delete;
    JsonTextStream& operator=(const JsonTextStream&) = delete;
    ~JsonTextStream() { PluginFree(scratch_); }

    char Peek() {
        if (armed_) {
            armed_ = false;
            SkipPlain();
        }
        return *src_;
    }
    char Take() noexcept { return *src_++; }
    std::size_t Tell() const noexcept { return static_cast<std::size_t>(src_ - begin_); }

    // The tokeniser writes a string's decoded characters back into its
    // input through these and then reads them from the returned head.
    char* PutBegin() noexcept {
        putStart_ = src_;
        putNext_ = src_;
        decoding_ = false;
        armed_ = true;
        return const_cast<char*>(src_);
    }
    void Put(char c) {
        // A character taken just now and put unchanged is in place already.
        if (src_ - 1 == putNext_) {
            ++putNext_;
            return;
        }
        PutDecoded(c);
    }
    std::size_t PutEnd(char* head) noexcept {
        (void)head;
        armed_ = false;
        return decoding_ ? scratchSize_ : static_cast<std::size_t>(putNext_ - putStart_);
    }

    // The string last handed out from `head`, up to its first NUL (only a
    // decoded string can hold one: the tokeniser ends the input at a NUL).
    std::string_view Text(const char* head, std::size_t length) const noexcept {
        if (!decoding_) {
            return {head, length};
        }
        const void* nul = std::memchr(scratch_, '\0', length);
        return {scratch_, nul == nullptr ? length
                                         : static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                                    scratch_)};
    }

    void SkipWhitespace() noexcept {
        if (!IsSpace(*src_)) {
            return;
        }
        ++src_;
#if defined(__SSE2__)
        while (end_ - src_ >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_));
            const __m128i space = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(space));
            if (mask != 0xFFFF) {
                src_ += __builtin_ctz(~mask);
                return;
            }
            src_ += 16;
        }
#else
        // Indentation is mostly runs of spaces.
        constexpr std::uint64_t kSpaces = 0x2020202020202020u;
        while (end_ - src_ >= 8 && Load64(src_) == kSpaces) {
            src_ += 8;
        }
#endif
        while (IsSpace(*src_)) {
            ++src_;
        }
    }

private:
    static bool IsSpace(char c) noexcept {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' && ((std::uint64_t{0x100002600u} >> byte) & 1) != 0;
    }
    // What ends a run of characters that stand for themselves in a string.
    static bool IsPlain(char c) noexcept {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != '"' && byte != '\\';
    }
    static std::uint64_t Load64(const char* at) noexcept {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }

    // Length of the run of plain characters at `at`, reading nothing past
    // the first character that is not plain.
    std::size_t PlainRun(const char* at) const noexcept {
        const char* p = at;
#if defined(__SSE2__)
        while (end_ - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                // Bytes below 0x20: unchanged by an unsigned max with 0x1F.
                _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask != 0) {
                return static_cast<std::size_t>(p - at) + static_cast<unsigned>(__builtin_ctz(mask));
            }
            p += 16;
        }
#else
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHigh = 0x8080808080808080u;
        while (end_ - p >= 8) {
            const std::uint64_t word = Load64(p);
            const std::uint64_t quote = word ^ (kOnes * '"');
            const std::uint64_t backslash = word ^ (kOnes * '\\');
            const std::uint64_t special = ((quote - kOnes) & ~quote) |
                                          ((backslash - kOnes) & ~backslash) |
                                          ((word - kOnes * 0x20) & ~word);
            if ((special & kHigh) != 0) {
                break;
            }
            p += 8;
        }
#endif
        while (IsPlain(*p)) {
            ++p;
        }
        return static_cast<std::size_t>(p - at);
    }

    void SkipPlain() {
        const std::size_t run = PlainRun(src_);
        if (decoding_) {
            Append(src_, run);
        } else {
            putNext_ += run;
        }
        src_ += run;
    }

    void PutDecoded(char c) {
        if (!decoding_) {
            // The first escape: what was in place so far starts the decoded text.
            scratchSize_ = 0;
            Append(putStart_, static_cast<std::size_t>(putNext_ - putStart_));
            decoding_ = true;
            putNext_ = nullptr;
        }
        Append(&c, 1);
        armed_ = true;
    }

    void Append(const char* bytes, std::size_t count) {
        if (count == 0) {
            return;
        }
        if (scratchCapacity_ - scratchSize_ < count) {
            std::size_t capacity = scratchCapacity_ == 0 ? 256 : scratchCapacity_ * 2;
            while (capacity - scratchSize_ < count) {
                capacity *= 2;
            }
            void* moved = PluginReallocate(scratch_, capacity);
            if (moved == nullptr) {
                throw std::bad_alloc();
            }
            scratch_ = static_cast<char*>(moved);
            scratchCapacity_ = capacity;
        }
        std::memcpy(scratch_ + scratchSize_, bytes, count);
        scratchSize_ += count;
    }

    const char* begin_;
    const char* src_;
    const char* end_;
    const char* putStart_ = nullptr;
    const char* putNext_ = nullptr;  // in place: end of the string so far; else null
    bool decoding_ = false;
    bool armed_ = false;
    char* scratch_ = nullptr;
    std::size_t scratchSize_ = 0;
    std::size_t scratchCapacity_ = 0;
};

}  // namespace Zarn::Runtime
