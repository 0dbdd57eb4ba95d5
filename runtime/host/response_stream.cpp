/*
 * Moves a stream's object and function pointers between holders so that one holder at a time owes
 * the release. Each transfer empties its source, and a null release pointer makes a repeated Reset
 * do nothing.
 */
#include "runtime/host/response_stream.h"

namespace Zarn::Runtime {

ResponseStream ResponseStream::TakeFrom(HostResponse& response) noexcept {
    ResponseStream stream(response.stream, response.streamRead, response.streamRelease,
                          response.streamSize);
    response.stream = nullptr;
    response.streamRead = nullptr;
    response.streamRelease = nullptr;
    response.streamSize = 0;
    return stream;
}

ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
    if (this != &other) {
        // The stream held so far must be released before its pointers are overwritten.
        Reset();
        object_ = other.object_;
        read_ = other.read_;
        release_ = other.release_;
        size_ = other.size_;
        other.object_ = nullptr;
        other.read_ = nullptr;
        other.release_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

bool ResponseStream::Read(std::uint8_t* buffer, std::uint32_t& size, std::uint8_t& more) noexcept {
    // Without a stream, `size` and `more` keep the caller's values.
    if (read_ == nullptr) {
        return false;
    }
    return read_(object_, buffer, &size, &more) == 1;
}

void ResponseStream::Reset() noexcept {
    // The fields are cleared before the call, so a release operation that reaches this object
    // again finds it empty.
    StreamReleaseFn release = release_;
    void* object = object_;
    object_ = nullptr;
    read_ = nullptr;
    release_ = nullptr;
    size_ = 0;
    if (release != nullptr) {
        release(object);
    }
}

}  // namespace Zarn::Runtime
