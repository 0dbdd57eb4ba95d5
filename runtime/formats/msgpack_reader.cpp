#include "runtime/formats/msgpack_reader.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "runtime/binding/value_assembly.h"
#include "runtime/memory/allocator.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {
namespace {

enum class FrameMode : std::uint8_t { Value, Collection, Structure };

// One open node. For a structure `count` is twice the pairs announced, keys
// and values being separate items; the key points into the input.
struct Frame {
    Value* target;
    std::uint64_t count;
    std::uint64_t index;
    const char* key;
    std::size_t keyLength;
    FrameMode mode;
};

// Starts with room for 16 frames on the caller's stack and grows on the heap
// without a fixed limit: depth is bounded by the input's size alone.
class FrameStack {
public:
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    ~FrameStack() {
        if (frames_ != inline_) {
            PluginFree(frames_);
        }
    }

    bool Empty() const { return size_ == 0; }
    Frame& Top() { return frames_[size_ - 1]; }
    void Pop() { --size_; }
    Frame& Push(Value* target) {
        if (size_ == capacity_) {
            Grow();
        }
        Frame& frame = frames_[size_++];
        frame = Frame{target, 0, 0, nullptr, 0, FrameMode::Value};
        return frame;
    }

private:
    void Grow() {
        const std::size_t capacity = capacity_ * 2;
        auto* frames = static_cast<Frame*>(PluginAllocate(capacity * sizeof(Frame)));
        if (frames == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(static_cast<void*>(frames), frames_, size_ * sizeof(Frame));
        if (frames_ != inline_) {
            PluginFree(frames_);
        }
        frames_ = frames;
        capacity_ = capacity;
    }

    static constexpr std::size_t kInlineFrames = 16;
    Frame inline_[kInlineFrames];
    Frame* frames_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInlineFrames;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, ValueResult& result)
        : data_(data), size_(size), result_(result) {}

    std::size_t Run();

private:
    bool Fail(const std::string& message) {
        if (ok_) {
            ok_ = false;
            result_.Fail(message);
        }
        return false;
    }

    // Fixed-width big-endian field at the current position.
    bool ReadField(std::size_t width, std::uint64_t& value) {
        if (size_ - position_ < width) {
            static constexpr const char* kTruncated[] = {
                "", "Invalid MessagePack data. 8-bit integer value at position %1 is truncated.",
                "Invalid MessagePack data. 16-bit integer value at position %1 is truncated.", "",
                "Invalid MessagePack data. 32-bit integer value at position %1 is truncated.", "",
                "", "",
                "Invalid MessagePack data. 64-bit integer value at position %1 is truncated."};
            return Fail(FormatText(kTruncated[width], position_));
        }
        const std::uint8_t* bytes = data_ + position_;
        std::uint64_t result = 0;
        for (std::size_t i = 0; i < width; ++i) {
            result = (result << 8) | bytes[i];
        }
        position_ += width;
        value = result;
        return true;
    }

    // The bytes of a string or blob whose length has been read; nothing is
    // allocated before they are known to be there.
    bool ReadBytes(std::uint64_t length, bool isString, const std::uint8_t*& bytes) {
        if (size_ - position_ < length) {
            return Fail(FormatText(
                isString ? "Invalid MessagePack data. String of size %1 at position %2 is truncated."
                         : "Invalid MessagePack data. Raw bytes of size %1 at position %2 are "
                           "truncated.",
                length, position_));
        }
        bytes = data_ + position_;
        position_ += static_cast<std::size_t>(length);
        return true;
    }

    // Room taken ahead for a container announcing `count` items of which
    // at most `fit` can be in the bytes left. Capped as well: every open
    // level of a nested input could claim the same bytes, so that input
    // size alone would let reservations grow with its square; beyond the
    // cap a container grows as it fills.
    static std::size_t Reservation(std::uint64_t count, std::size_t fit) noexcept {
        constexpr std::size_t kMostReserved = 4096;
        const std::uint64_t bound = fit < kMostReserved ? fit : kMostReserved;
        return static_cast<std::size_t>(count < bound ? count : bound);
    }

    bool ReadKey(Frame& frame, std::uint8_t type);
    void ReadValue(Value& target, std::uint8_t type);

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool ok_ = true;
    ValueResult& result_;
    FrameStack stack_;
};

bool Reader::ReadKey(Frame& frame, std::uint8_t type) {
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
    // Member() stops the name at its first NUL.
    frame.key = reinterpret_cast<const char*>(bytes);
    frame.keyLength = static_cast<std::size_t>(length);
    return true;
}

void Reader::ReadValue(Value& target, std::uint8_t type) {
    std::uint64_t field = 0;
    if (type <= 0x7F) {
        target.SetSigned(static_cast<std::int64_t>(type));
        stack_.Pop();
        return;
    }
    if (type >= 0xE0) {
        target.SetSigned(static_cast<std::int64_t>(static_cast<std::int8_t>(type)));
        stack_.Pop();
        return;
    }
    std::uint64_t count = 0;
    bool isMap = false;
    std::uint64_t length = 0;
    bool isString = true;
    switch (type) {
        case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
        case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F:
            count = type & 0x0F;
            isMap = true;
            break;
        case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
        case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: case 0x9E: case 0x9F:
            count = type & 0x0F;
            break;
        case 0xC0:
            stack_.Pop();
            return;
        case 0xC2:
        case 0xC3:
            target.SetBool(type == 0xC3);
            stack_.Pop();
            return;
        case 0xC4: case 0xC5: case 0xC6:
            if (!ReadField(std::size_t{1} << (type - 0xC4), length)) {
                return;
            }
            isString = false;
            goto bytes;
        case 0xCA:
            if (ReadField(4, field)) {
                target.SetFloat(static_cast<double>(
                    std::bit_cast<float>(static_cast<std::uint32_t>(field))));
                stack_.Pop();
            }
            return;
        case 0xCB:
            if (ReadField(8, field)) {
                target.SetFloat(std::bit_cast<double>(field));
                stack_.Pop();
            }
            return;
        case 0xCC: case 0xCD: case 0xCE: case 0xCF:
            if (ReadField(std::size_t{1} << (type - 0xCC), field)) {
                target.SetUnsigned(field);
                stack_.Pop();
            }
            return;
        case 0xD0:
            if (ReadField(1, field)) {
                target.SetSigned(static_cast<std::int8_t>(field));
                stack_.Pop();
            }
            return;
        case 0xD1:
            if (ReadField(2, field)) {
                target.SetSigned(static_cast<std::int16_t>(field));
                stack_.Pop();
            }
            return;
        case 0xD2:
            if (ReadField(4, field)) {
                target.SetSigned(static_cast<std::int32_t>(field));
                stack_.Pop();
            }
            return;
        case 0xD3:
            if (ReadField(8, field)) {
                target.SetSigned(static_cast<std::int64_t>(field));
                stack_.Pop();
            }
            return;
        case 0xD9: case 0xDA: case 0xDB:
            if (!ReadField(std::size_t{1} << (type - 0xD9), length)) {
                return;
            }
            goto bytes;
        case 0xDC: case 0xDD:
            if (!ReadField(std::size_t{2} << (type - 0xDC), count)) {
                return;
            }
            break;
        case 0xDE: case 0xDF:
            if (!ReadField(std::size_t{2} << (type - 0xDE), count)) {
                return;
            }
            isMap = true;
            break;
        default:
            if (type >= 0xA0 && type <= 0xBF) {
                length = type & 0x1F;
                goto bytes;
            }
            // 0xC1, ext 8/16/32, fixext 1-16.
            Fail(FormatText("Invalid MessagePack data at position %1.", position_));
            return;
    }
    {
        // A container: the frame stays open. An existing container of the
        // same kind keeps its content, so repeated keys reuse it.
        Frame& frame = stack_.Top();
        if (isMap) {
            target.MakeStructure();
            // A pair takes at least two bytes; a repeated map adds to what
            // the structure has.
            ValueAssembly::ReserveMembers(target,
                                          target.Size() + Reservation(count, (size_ - position_) / 2));
            frame.mode = FrameMode::Structure;
            frame.count = count * 2;
        } else {
            target.MakeCollection();
            // Every element takes at least a byte.
            target.Reserve(Reservation(count, size_ - position_));
            frame.mode = FrameMode::Collection;
            frame.count = count;
        }
        frame.index = 0;
        return;
    }
bytes: {
    const std::uint8_t* bytes = nullptr;
    if (!ReadBytes(length, isString, bytes)) {
        return;
    }
    if (isString) {
        // SetString stops the text at its first NUL.
        target.SetString(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    } else {
        target.SetBlob(bytes, static_cast<std::size_t>(length));
    }
    stack_.Pop();
}
}

std::size_t Reader::Run() {
    stack_.Push(&result_.GetValue());
    while (ok_ && position_ < size_) {
        Value* target = nullptr;
        while (target == nullptr) {
            if (stack_.Empty()) {
                return position_;
            }
            Frame& top = stack_.Top();
            if (top.mode == FrameMode::Value) {
                target = top.target;
            } else if (top.index == top.count) {
                stack_.Pop();
            } else if (top.mode == FrameMode::Collection) {
                target = &top.target->Element(static_cast<std::size_t>(top.index++));
                stack_.Push(target);
            } else if ((top.index++ & 1) == 0) {
                const std::uint8_t type = data_[position_++];
                ReadKey(top, type);
                break;
            } else {
                target = &top.target->Member(std::string_view(top.key, top.keyLength));
                stack_.Push(target);
            }
        }
        if (target != nullptr) {
            ReadValue(*target, data_[position_++]);
        }
    }
    return position_;
}

}  // namespace

ValueResult ReadMessagePack(const std::uint8_t* data, std::size_t size, std::size_t* consumed) {
    ValueResult result;
    if (data == nullptr) {
        size = 0;
    }
    Reader reader(data, size, result);
    const std::size_t position = reader.Run();
    if (consumed != nullptr) {
        *consumed = position;
    }
    return result;
}

bool LooksLikeMessagePack(const std::uint8_t* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) {
        return false;
    }
    return (data[0] >= 0x80 && data[0] <= 0x9F) || (data[0] >= 0xDC && data[0] <= 0xDF);
}

}  // namespace Zarn::Runtime
