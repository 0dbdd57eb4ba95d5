#pragma once
// The innermost layer of the plug-in object: what a resource-change
// subscriber needs. The runtime core gives the operations their meaning.
#include <string_view>

namespace Zarn::Runtime {

class EventSource {
public:
    virtual void SubscribeResource(std::string_view path) { (void)path; }
    virtual void UnsubscribeResource(std::string_view path) { (void)path; }
    virtual ~EventSource() = default;
};

}  // namespace Zarn::Runtime
