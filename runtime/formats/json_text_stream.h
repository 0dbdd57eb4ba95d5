#pragma once
// The JSON reader's input as the tokeniser reads it in its in-place mode,
// without a copy of the text: a string without escapes is handed out where
// it lies in the caller's text (it ends at its length, not at a NUL), and
// only a string with escapes is decoded, into the scratch buffer of a
// JsonTextScratch (Text). The caller's text is never written. The stream
// itself is a position and a few flags that the tokeniser copies into its
// loops (as it does its own string streams), so that the position lives
// in a register there; what outlives a copy lives in the scratch.
//
// The tokeniser takes the characters of a string one by one. The stream
// reads ahead itself where the tokeniser is about to look at the next
// character of a string (at PutBegin, and after each character it puts that
// completes a decoded one): plain runs go a vector or a word at a time, into
// the scratch once the string has an escape, and the escapes that stand for
// a character are decoded there too. The tokeniser is left the closing
// quote, control bytes, the end and the escapes it reports as bad, which it
// reads and reports as it always has. Outside strings the stream is a plain
// position: the tokeniser's number loops keep it in a register.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/memory/small_buffer.h"

namespace Zarn::Runtime {

// The text read, and the string being decoded: shared by every copy of a
// JsonTextStream and read by the tree builder.
class JsonTextScratch {
public:
    // `text[size]` is readable and NUL: the tokeniser's end mark, like any
    // NUL inside the text.
    JsonTextScratch(const char* text, std::size_t size) noexcept
        : begin_(text), end_(text + size) {}
    JsonTextScratch(const JsonTextScratch&) = delete;
    JsonTextScratch& operator=(const JsonTextScratch&) = delete;

    const char* Begin() const noexcept { return begin_; }
    // Whether `at` lies in the text with eight bytes readable from there
    // (the NUL past the end counts).
    bool HoldsEightBytesAt(const char* at) const noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        const auto begin = reinterpret_cast<std::uintptr_t>(begin_);
        const auto end = reinterpret_cast<std::uintptr_t>(end_);
        return address >= begin && address < end && end - address >= 7;
    }

    // The string last handed out from `head`, up to its first NUL (only a
    // decoded string can hold one: the tokeniser ends the input at a NUL).
    std::string_view Text(const char* head, std::size_t length) const noexcept {
        if (!decoding_) {
            return {head, length};
        }
        const char* data = decoded_.Data();
        if (!nul_) {
            return {data, length};
        }
        const void* nul = std::memchr(data, '\0', length);
        return {data, nul == nullptr
                          ? length
                          : static_cast<std::size_t>(static_cast<const char*>(nul) - data)};
    }

private:
    friend class JsonTextStream;

    const char* begin_;
    const char* end_;
    const char* putStart_ = nullptr;
    const char* putNext_ = nullptr;  // in place: where the stream last stopped; else null
    bool decoding_ = false;
    bool nul_ = false;      // the decoded string holds a NUL before its end
    unsigned pending_ = 0;  // continuation bytes still to come of a decoded character
    // Most decoded strings are short: they need no allocation.
    SmallBuffer<char, 256> decoded_;
};

class JsonTextStream {
public:
    using Ch = char;

    explicit JsonTextStream(JsonTextScratch& scratch) noexcept
        : src_(scratch.begin_), scratch_(&scratch) {}
    // The tokeniser copies the stream into each of its functions and back.
    // The position is stored on its own just before (a register spilled for
    // a call): read as half of one wider load it would wait for that store
    // to retire, so the two fields are read apart.
    JsonTextStream(const JsonTextStream& other) noexcept : src_(other.src_) {
        Apart();
        scratch_ = other.scratch_;
    }
    JsonTextStream& operator=(const JsonTextStream& other) noexcept {
        if (this == &other) {
            return *this;
        }
        src_ = other.src_;
        Apart();
        scratch_ = other.scratch_;
        return *this;
    }

    char Peek() const noexcept { return *src_; }
    // The tokeniser skips whitespace a character at a time; a newline starts
    // the runs of indentation, which go a vector or a word at a time from
    // here. The tokeniser takes whitespace only between tokens: inside a
    // string the stream reads spaces ahead itself and the tokeniser stops at
    // a control byte without taking it.
    char Take() noexcept {
        const char c = *src_++;
        if (c == '\n') {
            SkipSpaceRun();
        }
        return c;
    }
    std::size_t Tell() const noexcept { return static_cast<std::size_t>(src_ - scratch_->begin_); }

    // The tokeniser writes a string's decoded characters back into its
    // input through these and then reads them from the returned head.
    char* PutBegin() noexcept {
        char* head = const_cast<char*>(src_);
        scratch_->putStart_ = src_;
        scratch_->decoding_ = false;
        scratch_->pending_ = 0;
        ReadAhead();
        return head;
    }
    void Put(char c) {
        // With every escape it accepts decoded by the stream, the tokeniser
        // puts a string in place only its closing NUL, for the quote just
        // taken: nothing to write.
        if (!scratch_->decoding_ && c == '\0' && src_[-1] == '"') {
            return;
        }
        PutDecoded(c);
    }
    // The string's length with its closing NUL.
    std::size_t PutEnd(char* head) const noexcept {
        return scratch_->decoding_ ? scratch_->decoded_.Size()
                                   : static_cast<std::size_t>(src_ - head);
    }

private:
    void SkipSpaceRun() noexcept {
        const char* p = src_;
        const char* const end = scratch_->end_;
#if defined(__SSE2__)
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i space =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                             _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(space));
            if (mask != 0xFFFF) {
                src_ = p + __builtin_ctz(~mask);
                return;
            }
            p += 16;
        }
#else
        // Indentation is mostly runs of spaces.
        constexpr std::uint64_t kSpaces = 0x2020202020202020u;
        while (end - p >= 8 && Load64(p) == kSpaces) {
            p += 8;
        }
#endif
        while (IsSpace(*p)) {
            ++p;
        }
        src_ = p;
    }

    static void Apart() noexcept {
#if defined(__GNUC__)
        __asm__ __volatile__("" ::: "memory");
#endif
    }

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
    static std::size_t PlainRun(const char* at, const char* end) noexcept {
        const char* p = at;
#if defined(__SSE2__)
        while (end - p >= 16) {
            const unsigned mask = SpecialMask(p);
            if (mask != 0) {
                return static_cast<std::size_t>(p - at) +
                       static_cast<unsigned>(__builtin_ctz(mask));
            }
            p += 16;
        }
#else
        while (end - p >= 8 && SpecialBits(Load64(p)) == 0) {
            p += 8;
        }
#endif
        while (IsPlain(*p)) {
            ++p;
        }
        return static_cast<std::size_t>(p - at);
    }

#if defined(__SSE2__)
    // Bit i: byte i of the 16 at `at` ends a plain run.
    static unsigned SpecialMask(const char* at) noexcept {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
            // Bytes below 0x20: unchanged by an unsigned max with 0x1F.
            _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
        return static_cast<unsigned>(_mm_movemask_epi8(special));
    }
#else
    // The top bit of each byte of `word` that ends a plain run, exact up to
    // the first such byte in memory order on a little-endian machine (a
    // borrow may mark bytes above it).
    static std::uint64_t SpecialBits(std::uint64_t word) noexcept {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHigh = 0x8080808080808080u;
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                ((word - kOnes * 0x20) & ~word)) &
               kHigh;
    }
#endif

    // The value of a hex digit, or -1.
    static int HexDigit(char c) noexcept {
        const auto byte = static_cast<unsigned char>(c);
        if (static_cast<unsigned>(byte - '0') < 10) {
            return byte - '0';
        }
        const unsigned lower = byte | 0x20u;
        if (lower - 'a' < 6) {
            return static_cast<int>(lower - 'a' + 10);
        }
        return -1;
    }
    // Four hex digits at `at`, read one by one so that none past a NUL is.
    static bool Hex4(const char* at, unsigned* value) noexcept {
        unsigned result = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(at[i]);
            if (digit < 0) {
                return false;
            }
            result = result << 4 | static_cast<unsigned>(digit);
        }
        *value = result;
        return true;
    }

    // What the one-character escape `\e` stands for, or 0 for none.
    static char SimpleEscape(char e) noexcept {
        static constexpr auto kTable = [] {
            std::array<char, 256> table{};
            table['"'] = '"';
            table['\\'] = '\\';
            table['/'] = '/';
            table['b'] = '\b';
            table['f'] = '\f';
            table['n'] = '\n';
            table['r'] = '\r';
            table['t'] = '\t';
            return table;
        }();
        return kTable[static_cast<unsigned char>(e)];
    }

    // Decodes the escape at `p` (a backslash) to `out`, which has room for
    // four bytes, as the tokeniser would; returns the escape's length, or 0
    // for one it reports as bad (left to it). Reads nothing past a NUL.
    static std::size_t DecodeEscape(const char* p, char*& out, bool& nul) noexcept {
        const char simple = SimpleEscape(p[1]);
        if (simple != 0) {
            *out++ = simple;
            return 2;
        }
        unsigned code;
        if (p[1] != 'u' || !Hex4(p + 2, &code)) {
            return 0;
        }
        std::size_t length = 6;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate needs its low half; a lone low one is written
            // as it stands, like any other code below 0x10000.
            unsigned low;
            if (p[6] != '\\' || p[7] != 'u' || !Hex4(p + 8, &low) || low < 0xDC00 || low > 0xDFFF) {
                return 0;
            }
            code = (((code - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
            length = 12;
        }
        if (code < 0x80) {
            nul |= code == 0;
            *out++ = static_cast<char>(code);
        } else if (code < 0x800) {
            out[0] = static_cast<char>(0xC0 | (code >> 6));
            out[1] = static_cast<char>(0x80 | (code & 0x3F));
            out += 2;
        } else if (code < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (code >> 12));
            out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (code & 0x3F));
            out += 3;
        } else {
            out[0] = static_cast<char>(0xF0 | (code >> 18));
            out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (code & 0x3F));
            out += 4;
        }
        return length;
    }

    // Reads the string on from the position up to what the tokeniser must
    // see itself: in place up to the first escape, then decoded.
    void ReadAhead() {
        JsonTextScratch& scratch = *scratch_;
        if (!scratch.decoding_) {
            const char* p = src_ + PlainRun(src_, scratch.end_);
            scratch.putNext_ = p;
            src_ = p;
            if (*p != '\\') {
                return;
            }
            // The first escape: what was in place so far starts the decoded text.
            StartDecoding();
        }
        Decode();
    }

    void StartDecoding() {
        JsonTextScratch& scratch = *scratch_;
        scratch.decoded_.Truncate(0);
        scratch.nul_ = false;
        scratch.decoded_.Append(scratch.putStart_,
                                static_cast<std::size_t>(scratch.putNext_ - scratch.putStart_));
        scratch.decoding_ = true;
        scratch.putNext_ = nullptr;
    }

    // Plain runs and escapes into the scratch, kept in registers here: the
    // bytes stored would otherwise make the compiler reload the scratch's
    // fields after each. A vector or word of the text is stored whole
    // before its end is known, into room kept for it.
    void Decode() {
        JsonTextScratch& scratch = *scratch_;
        const char* p = src_;
        const char* const end = scratch.end_;
        SmallBuffer<char, 256>& decoded = scratch.decoded_;
        char* out = decoded.Data() + decoded.Size();
        char* limit = decoded.Data() + decoded.Capacity();
        bool nul = false;
        constexpr std::size_t kRoom = 16;
        const auto ensureRoom = [&] {
            if (static_cast<std::size_t>(limit - out) < kRoom) {
                decoded.Resize(static_cast<std::size_t>(out - decoded.Data()));
                decoded.Reserve(kRoom);
                out = decoded.Data() + decoded.Size();
                limit = decoded.Data() + decoded.Capacity();
            }
        };
        for (;;) {
#if defined(__SSE2__)
            while (end - p >= 16) {
                ensureRoom();
                const unsigned mask = SpecialMask(p);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
                if (mask != 0) {
                    const auto run = static_cast<unsigned>(__builtin_ctz(mask));
                    p += run;
                    out += run;
                    goto special;
                }
                p += 16;
                out += 16;
            }
#else
            if constexpr (std::endian::native == std::endian::little) {
                while (end - p >= 8) {
                    ensureRoom();
                    const std::uint64_t word = Load64(p);
                    std::memcpy(out, &word, sizeof word);
                    const std::uint64_t bits = SpecialBits(word);
                    if (bits != 0) {
                        const auto run = static_cast<unsigned>(__builtin_ctzll(bits)) / 8;
                        p += run;
                        out += run;
                        goto special;
                    }
                    p += 8;
                    out += 8;
                }
            }
#endif
            // The last bytes of the text.
            while (IsPlain(*p)) {
                ensureRoom();
                *out++ = *p++;
            }
        special:
            if (*p != '\\') {
                break;
            }
            ensureRoom();
            const std::size_t length = DecodeEscape(p, out, nul);
            if (length == 0) {
                break;
            }
            p += length;
        }
        decoded.Resize(static_cast<std::size_t>(out - decoded.Data()));
        scratch.nul_ |= nul;
        src_ = p;
    }

    void PutDecoded(char c) {
        JsonTextScratch& scratch = *scratch_;
        if (!scratch.decoding_) {
            StartDecoding();
        }
        scratch.decoded_.Push(c);
        if (c == '\0') {
            if (src_[-1] == '"') {
                // The closing NUL, just past the string (an escaped NUL
                // follows a hex digit).
                return;
            }
            scratch.nul_ = true;
        }
        // A character of several bytes is complete with its last one.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xC0) {
            scratch.pending_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
            return;
        }
        if (byte >= 0x80 && --scratch.pending_ != 0) {
            return;
        }
        Decode();
    }

    const char* src_;
    JsonTextScratch* scratch_;
};

}  // namespace Zarn::Runtime
