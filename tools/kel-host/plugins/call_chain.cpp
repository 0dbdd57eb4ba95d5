#include "tools/kel-host/plugins/call_chain.h"

namespace Zarn::KelHost {
namespace {

std::vector<CallChain::Link>& ThisThreadsChain() {
    thread_local std::vector<CallChain::Link> chain;
    return chain;
}

}  // namespace

CallChain::CallChain(std::uint32_t handle, std::string_view name) {
    ThisThreadsChain().push_back(Link{handle, name});
}

CallChain::~CallChain() {
    ThisThreadsChain().pop_back();
}

bool CallChain::Contains(std::uint32_t handle) {
    for (const Link& link : ThisThreadsChain()) {
        if (link.handle == handle) {
            return true;
        }
    }
    return false;
}

bool CallChain::Innermost(std::uint32_t handle) {
    const auto& chain = ThisThreadsChain();
    return !chain.empty() && chain.back().handle == handle;
}

std::size_t CallChain::Depth() {
    return ThisThreadsChain().size();
}

std::string CallChain::Describe(std::string_view next) {
    std::string text;
    for (const Link& link : ThisThreadsChain()) {
        text.append(link.name).append(" -> ");
    }
    return text.append(next);
}

}  // namespace Zarn::KelHost
