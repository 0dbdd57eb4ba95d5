#include "runtime/rest/response_writer.h"

#include <cstring>
#include <string_view>

#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

namespace {

// An answer that could not be handed over for lack of memory.
constexpr std::uint32_t kOutOfMemoryStatus = 500;

constinit char kEmptyStatusText[1] = {'\0'};

// A NUL-terminated copy of `text`, which may itself hold NUL bytes (the host
// then reads up to the first one). Null when the allocation fails.
char* CopyText(std::string_view text) noexcept {
    auto* copy = static_cast<char*>(PluginAllocate(text.size() + 1));
    if (copy != nullptr) {
        if (!text.empty()) {
            std::memcpy(copy, text.data(), text.size());
        }
        copy[text.size()] = '\0';
    }
    return copy;
}

void WriteHeaders(HostResponse& response, const ResponseHeaders& headers) noexcept {
    response.headers = nullptr;
    response.headerCount = 0;
    if (headers.empty()) {
        return;
    }
    auto* pairs = static_cast<HostHeader*>(PluginAllocate(sizeof(HostHeader) * headers.size()));
    if (pairs == nullptr) {
        return;
    }
    std::uint32_t count = 0;
    for (const auto& [name, value] : headers) {
        char* nameCopy = CopyText(name);
        char* valueCopy = CopyText(value);
        if (nameCopy == nullptr || valueCopy == nullptr) {
            PluginFree(nameCopy);
            PluginFree(valueCopy);
            continue;
        }
        pairs[count].name = nameCopy;
        pairs[count].value = valueCopy;
        ++count;
    }
    if (count == 0) {
        PluginFree(pairs);
        return;
    }
    response.headers = pairs;
    response.headerCount = count;
}

}  // namespace

const char* SharedEmptyStatusText() noexcept {
    return kEmptyStatusText;
}

void WriteResponse(HostResponse& response, const CallResult& call,
                   const BindingRegistry* registry) noexcept {
    std::uint32_t status = call.status;
    if (!call.Ok()) {
        response.failed = 1;
        response.errorText = CopyText(call.ErrorText());
    } else {
        try {
            if (registry != nullptr) {
                ToHostValue(call.result.GetValue(), response.result, registry);
            } else {
                ToHostValue(call.result.GetValue(), response.result, nullptr);
            }
        } catch (...) {
            // Only running out of memory gets here; whatever was built is
            // owned by the record and released with it.
            ReleaseHostValue(response.result);
            response.failed = 1;
            response.errorText = CopyText("out of memory");
            status = kOutOfMemoryStatus;
        }
    }
    response.status = status;
    // A text that reads as empty is answered with the shared one, so that
    // the release, which keeps empty texts, cannot leak a copy.
    const bool noStatusText = call.statusText.empty() || call.statusText.front() == '\0';
    response.statusText = noStatusText ? kEmptyStatusText : CopyText(call.statusText);
    if (response.statusText == nullptr) {
        response.statusText = kEmptyStatusText;
    }
    WriteHeaders(response, call.headers);
}

void ReleaseResponse(HostResponse* response) noexcept {
    if (response == nullptr) {
        return;
    }
    ReleaseHostValue(response->result);
    if (response->failed != 0) {
        PluginFree(response->errorText);
    }
    if (response->statusText != nullptr && response->statusText != kEmptyStatusText &&
        response->statusText[0] != '\0') {
        PluginFree(response->statusText);
    }
    if (response->headers != nullptr) {
        for (std::uint32_t i = 0; i < response->headerCount; ++i) {
            PluginFree(const_cast<char*>(response->headers[i].name));
            PluginFree(const_cast<char*>(response->headers[i].value));
        }
        PluginFree(response->headers);
    }
    std::memset(static_cast<void*>(response), 0, sizeof(HostResponse));
}

}  // namespace Zarn::Runtime
