#include "runtime/formats/msgpack_reader.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/formats/repeat_rules.h"
#include "runtime/formats/tree_builder.h"
#include "runtime/memory/small_buffer.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {
namespace {

// Names and texts end at their first NUL. Most are short, for which the
// library call costs more than looking at them a word at a time; a word may
// be read past the text (not past `end`, the end of the input), the bytes
// beyond the text made non-zero.
[[gnu::always_inline]] inline std::size_t TextLength(const char* text, std::size_t length,
                                                     const char* end) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (length <= 32) {
            const auto zeroAt = [](std::uint64_t word) noexcept -> std::size_t {
                const std::uint64_t zeros =
                    (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
                return zeros == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zeros) / 8);
            };
            std::size_t at = 0;
            for (; length - at >= 8; at += 8) {
                std::uint64_t word;
                std::memcpy(&word, text + at, 8);
                const std::size_t zero = zeroAt(word);
                if (zero != 8) {
                    return at + zero;
                }
            }
            if (at == length) {
                return length;
            }
            if (end - (text + at) >= 8) {
                std::uint64_t word;
                std::memcpy(&word, text + at, 8);
                word |= ~std::uint64_t{0} << (8 * (length - at));
                const std::size_t zero = zeroAt(word);
                return zero == 8 ? length : at + zero;
            }
            for (; at < length; ++at) {
                if (text[at] == '\0') {
                    return at;
                }
            }
            return length;
        }
    } else if (length <= 16) {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '\0') {
                return i;
            }
        }
        return length;
    }
    const void* nul = std::memchr(text, '\0', length);
    return nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
}

template <typename T>
T BigEndian(const std::uint8_t* bytes) noexcept {
    T word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof word == 2) {
            word = static_cast<T>(__builtin_bswap16(word));
        } else if constexpr (sizeof word == 4) {
            word = __builtin_bswap32(word);
        } else {
            word = __builtin_bswap64(word);
        }
    }
    return word;
}

// An open array or map, as far as tokenising it needs.
struct OpenContainer {
    std::uint64_t left;  // elements, or pairs, not begun yet
    bool map;
};

// Reads one value (the bottom one) and hands its parts to the tree builder.
// Each type byte is decoded once, in ReadValue or ReadKey.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, Value& root) noexcept
        : data_(data), size_(size), builder_(root, kMessagePackRules, size) {}

    // The number of bytes consumed; on failure Error() holds the message.
    std::size_t Run();
    bool Ok() const noexcept { return ok_; }
    const std::string& Error() const noexcept { return error_; }

private:
    bool Fail(std::string message) {
        ok_ = false;
        error_ = std::move(message);
        return false;
    }

    // Fixed-width big-endian field at the current position.
    bool ReadField(std::size_t width, std::uint64_t& value) {
        if (size_ - position_ < width) {
            static constexpr const char* kTruncated[] = {
                "",
                "Invalid MessagePack data. 8-bit integer value at position %1 is truncated.",
                "Invalid MessagePack data. 16-bit integer value at position %1 is truncated.",
                "",
                "Invalid MessagePack data. 32-bit integer value at position %1 is truncated.",
                "",
                "",
                "",
                "Invalid MessagePack data. 64-bit integer value at position %1 is truncated."};
            return Fail(FormatText(kTruncated[width], position_));
        }
        const std::uint8_t* bytes = data_ + position_;
        position_ += width;
        switch (width) {
            case 1:
                value = bytes[0];
                return true;
            case 2:
                value = BigEndian<std::uint16_t>(bytes);
                return true;
            case 4:
                value = BigEndian<std::uint32_t>(bytes);
                return true;
            default:
                value = BigEndian<std::uint64_t>(bytes);
                return true;
        }
    }

    // The bytes of a string or blob whose length has been read; nothing is
    // allocated before they are known to be there.
    bool ReadBytes(std::uint64_t length, bool isString, const std::uint8_t*& bytes) {
        if (size_ - position_ < length) {
            return Fail(FormatText(
                isString
                    ? "Invalid MessagePack data. String of size %1 at position %2 is truncated."
                    : "Invalid MessagePack data. Raw bytes of size %1 at position %2 are "
                      "truncated.",
                length, position_));
        }
        bytes = data_ + position_;
        position_ += static_cast<std::size_t>(length);
        return true;
    }

    const char* End() const noexcept { return reinterpret_cast<const char*>(data_ + size_); }

    // A text of `length` bytes from the current position.
    bool ReadText(std::uint64_t length, std::string_view& text) {
        const std::uint8_t* bytes = nullptr;
        if (!ReadBytes(length, true, bytes)) {
            return false;
        }
        const auto* head = reinterpret_cast<const char*>(bytes);
        // Texts and names end at their first NUL.
        text = std::string_view(head, TextLength(head, static_cast<std::size_t>(length), End()));
        return true;
    }

    static bool OpensContainer(std::uint8_t type) noexcept {
        return (type >= 0x80 && type <= 0x9F) || (type >= 0xDC && type <= 0xDF);
    }
    [[gnu::always_inline]] bool ReadKey();
    // kScalar: `type` opens no container.
    template <bool kScalar = false>
    [[gnu::always_inline]] bool ReadValue(std::uint8_t type);
    bool ReadScalar(std::uint8_t type);
    [[gnu::always_inline]] bool Open(bool map, std::uint64_t count);

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool ok_ = true;
    std::string error_;
    TreeBuilder builder_;
    // Starts with room for 16 on the caller's stack and grows on the heap
    // without a fixed limit: depth is bounded by the input's size alone.
    SmallBuffer<OpenContainer, 16> open_;
};

inline bool Reader::ReadKey() {
    const std::uint8_t type = data_[position_++];
    std::uint64_t length = 0;
    if (type >= 0xA0 && type <= 0xBF) {
        length = type & 0x1F;
    } else if (type >= 0xD9 && type <= 0xDB) {
        if (!ReadField(std::size_t{1} << (type - 0xD9), length)) {
            return false;
        }
    } else {
        return Fail(FormatText("Invalid MessagePack data at position %1. Map keys must be strings.",
                               position_));
    }
    const std::uint8_t* bytes = nullptr;
    if (!ReadBytes(length, true, bytes)) {
        return false;
    }
    const auto* head = reinterpret_cast<const char*>(bytes);
    const char* end = End();
    builder_.Key(std::string_view(head, static_cast<std::size_t>(length)), end - head >= 8,
                 [end](std::string_view whole) {
                     return std::string_view(whole.data(),
                                             TextLength(whole.data(), whole.size(), end));
                 });
    return true;
}

// The value whose type byte is `type`: a scalar written, or a container
// opened. The forms most documents are made of are read here, inline in
// the loops; the rest, and every truncated field, in ReadScalar.
template <bool kScalar>
[[gnu::always_inline]] inline bool Reader::ReadValue(std::uint8_t type) {
    if (type <= 0x7F) {
        builder_.Signed(static_cast<std::int64_t>(type));
        return true;
    }
    if (type >= 0xE0) {
        builder_.Signed(static_cast<std::int64_t>(static_cast<std::int8_t>(type)));
        return true;
    }
    const std::size_t left = size_ - position_;
    const std::uint8_t* const bytes = data_ + position_;
    if (type >= 0xA0 && type <= 0xBF) {
        const std::size_t length = type & 0x1F;
        if (length > left) {
            std::string_view text;
            return ReadText(length, text);  // the truncated string's failure
        }
        position_ += length;
        const auto* head = reinterpret_cast<const char*>(bytes);
        builder_.String(std::string_view(head, TextLength(head, length, End())));
        return true;
    }
    if (!kScalar && type <= 0x9F) {
        return Open(type <= 0x8F, type & 0x0F);
    }
    switch (type) {
        case 0xCB:
            if (left < 8) {
                break;
            }
            position_ += 8;
            builder_.Float(std::bit_cast<double>(BigEndian<std::uint64_t>(bytes)));
            return true;
        case 0xCC:
        case 0xCD:
        case 0xCE: {
            const std::size_t width = std::size_t{1} << (type - 0xCC);
            if (left < width) {
                break;
            }
            position_ += width;
            builder_.Unsigned(width == 1   ? bytes[0]
                              : width == 2 ? BigEndian<std::uint16_t>(bytes)
                                           : BigEndian<std::uint32_t>(bytes));
            return true;
        }
        case 0xD9:
            if (left < 1 || left - 1 < bytes[0]) {
                break;
            }
            position_ += 1 + std::size_t{bytes[0]};
            {
                const auto* head = reinterpret_cast<const char*>(bytes + 1);
                builder_.String(std::string_view(head, TextLength(head, bytes[0], End())));
            }
            return true;
        case 0xC0:
            builder_.Null();
            return true;
        case 0xC2:
        case 0xC3:
            builder_.Bool(type == 0xC3);
            return true;
        default:
            break;
    }
    return ReadScalar(type);
}

// The type bytes 0xC1 to 0xDF that ReadValue leaves (nil and the bools
// never come here), and the forms it reads inline when their field is cut
// short, which fail here with their messages.
bool Reader::ReadScalar(std::uint8_t type) {
    std::uint64_t field = 0;
    switch (type) {
        case 0xC4:
        case 0xC5:
        case 0xC6: {
            const std::uint8_t* bytes = nullptr;
            if (!ReadField(std::size_t{1} << (type - 0xC4), field) ||
                !ReadBytes(field, false, bytes)) {
                return false;
            }
            builder_.Blob(bytes, static_cast<std::size_t>(field));
            return true;
        }
        case 0xCA:
            if (!ReadField(4, field)) {
                return false;
            }
            builder_.Float(
                static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(field))));
            return true;
        case 0xCB:
            if (!ReadField(8, field)) {
                return false;
            }
            builder_.Float(std::bit_cast<double>(field));
            return true;
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            if (!ReadField(std::size_t{1} << (type - 0xCC), field)) {
                return false;
            }
            builder_.Unsigned(field);
            return true;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            const std::size_t width = std::size_t{1} << (type - 0xD0);
            if (!ReadField(width, field)) {
                return false;
            }
            // Sign-extended from its width.
            const unsigned shift = static_cast<unsigned>(64 - 8 * width);
            builder_.Signed(static_cast<std::int64_t>(field << shift) >> shift);
            return true;
        }
        case 0xD9:
        case 0xDA:
        case 0xDB: {
            std::string_view text;
            if (!ReadField(std::size_t{1} << (type - 0xD9), field) || !ReadText(field, text)) {
                return false;
            }
            builder_.String(text);
            return true;
        }
        case 0xDC:
        case 0xDD:
            if (!ReadField(std::size_t{2} << (type - 0xDC), field)) {
                return false;
            }
            return Open(false, field);
        case 0xDE:
        case 0xDF:
            if (!ReadField(std::size_t{2} << (type - 0xDE), field)) {
                return false;
            }
            return Open(true, field);
        default:
            // 0xC1, ext 8/16/32, fixext 1-16.
            return Fail(FormatText("Invalid MessagePack data at position %1.", position_));
    }
}

// Each open container is read in a loop of its own kind, left for the
// container a value opens and taken up again when that one closes.
inline bool Reader::Open(bool map, std::uint64_t count) {
    if (map) {
        builder_.StartObject();
    } else {
        builder_.StartArray();
        // Most short arrays hold only scalars (a pair of coordinates, a
        // tuple): read here, they need no loop of their own.
        while (count != 0 && position_ < size_ && !OpensContainer(data_[position_])) {
            --count;
            if (!ReadValue<true>(data_[position_++])) {
                return false;
            }
        }
    }
    if (count == 0) {
        builder_.End();
    } else {
        open_.Push(OpenContainer{count, map});
    }
    return true;
}

std::size_t Reader::Run() {
    bool valueMissing = false;
    if (position_ == size_) {
        builder_.Finish(false);
        return position_;
    }
    if (!ReadValue(data_[position_++])) {
        return position_;
    }
    while (!open_.Empty()) {
        const std::size_t depth = open_.Size();
        if (open_.Top().map) {
            while (open_.Top().left != 0) {
                if (position_ == size_) {
                    goto ended;
                }
                --open_.Top().left;
                if (!ReadKey()) {
                    return position_;
                }
                if (position_ == size_) {
                    valueMissing = true;
                    goto ended;
                }
                if (!ReadValue(data_[position_++])) {
                    return position_;
                }
                if (open_.Size() != depth) {
                    goto descended;
                }
            }
        } else {
            while (open_.Top().left != 0) {
                if (position_ == size_) {
                    goto ended;
                }
                --open_.Top().left;
                if (!ReadValue(data_[position_++])) {
                    return position_;
                }
                if (open_.Size() != depth) {
                    goto descended;
                }
            }
        }
        builder_.End();
        open_.Pop();
    descended:;
    }
    // The bottom value is complete: what follows is not read.
    return position_;
ended:
    // The input ended inside open containers: they keep what they have.
    builder_.Finish(valueMissing);
    return position_;
}

}  // namespace

ValueResult ReadMessagePack(const std::uint8_t* data, std::size_t size, std::size_t* consumed) {
    if (data == nullptr) {
        size = 0;
    }
    if (consumed != nullptr) {
        *consumed = 0;
    }
    try {
        ValueResult result;
        ValueAssembly::ExpectTexts(result.GetValue(), reinterpret_cast<const char*>(data), size);
        std::size_t position = 0;
        std::string error;
        {
            // Gone before the result is failed or handed out: what it still
            // stages belongs to the result's tree.
            Reader reader(data, size, result.GetValue());
            position = reader.Run();
            if (!reader.Ok()) {
                error = reader.Error();
            }
        }
        if (!error.empty()) {
            result.Fail(error);
        }
        if (consumed != nullptr) {
            *consumed = position;
        }
        return result;
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

bool LooksLikeMessagePack(const std::uint8_t* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) {
        return false;
    }
    return (data[0] >= 0x80 && data[0] <= 0x9F) || (data[0] >= 0xDC && data[0] <= 0xDF);
}

}  // namespace Zarn::Runtime
