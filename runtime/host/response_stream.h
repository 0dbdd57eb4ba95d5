#pragma once
// A streamed answer of another plug-in, owned after the response that
// brought it has been released. Destroying it calls the stream's release
// operation once (when there is one).
#include <cstdint>

#include "runtime/abi/host_response.h"

namespace Zarn::Runtime {

class ResponseStream {
public:
    ResponseStream() noexcept = default;
    ResponseStream(void* object, StreamReadFn read, StreamReleaseFn release,
                   std::uint64_t size) noexcept
        : object_(object), read_(read), release_(release), size_(size) {}
    // Takes the stream fields of a response and clears them there.
    static ResponseStream TakeFrom(HostResponse& response) noexcept;

    ResponseStream(ResponseStream&& other) noexcept {
        *this = static_cast<ResponseStream&&>(other);
    }
    ResponseStream& operator=(ResponseStream&& other) noexcept;
    ResponseStream(const ResponseStream&) = delete;
    ResponseStream& operator=(const ResponseStream&) = delete;
    ~ResponseStream() { Reset(); }

    bool HasStream() const noexcept { return read_ != nullptr; }
    // `size` is the buffer's capacity on entry and the bytes delivered on
    // return; `more` becomes 0 once the stream has ended. False when the
    // read failed or there is no stream.
    [[nodiscard]] bool Read(std::uint8_t* buffer, std::uint32_t& size, std::uint8_t& more) noexcept;
    // The host's hint, not a promise.
    std::uint64_t Size() const noexcept { return size_; }
    // Releases the stream now.
    void Reset() noexcept;

private:
    void* object_ = nullptr;
    StreamReadFn read_ = nullptr;
    StreamReleaseFn release_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace Zarn::Runtime
