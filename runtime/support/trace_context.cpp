/*
 * Works out which of a provider's events a controller wants and keeps the answer as a bit mask.
 * The enable callback saves the controller's level and masks in the context, tests each event and
 * publishes enableBits, which EventEnabled reads.
 */
#include "runtime/support/trace_context.h"

namespace Zarn::Runtime::Tracing {

bool TraceEventWanted(const TraceEventInfo& event, std::uint8_t level, std::uint64_t matchAny,
                      std::uint64_t matchAll) noexcept {
    const bool levelMatches = level == 0 || level >= event.level;
    // With masks 0x3 and 0x1, an event of keyword 0x1 matches; with a matchAll of 0x2 it does not,
    // as 0x1 & 0x2 is 0.
    const bool keywordMatches = event.keyword == 0 || ((event.keyword & matchAny) != 0 &&
                                                       (event.keyword & matchAll) == matchAll);
    return levelMatches && keywordMatches;
}

extern "C" void KEL_SYSTEM_CALL TraceEnableCallbackFunction(
    const TraceGuid*, std::uint32_t controlCode, std::uint8_t level, std::uint64_t matchAnyKeyword,
    std::uint64_t matchAllKeyword, const void*, void* callbackContext) {
    auto* context = static_cast<TraceContext*>(callbackContext);
    if (context == nullptr) {
        return;
    }
    switch (controlCode) {
        case kTraceControlEnable: {
            context->level = level;
            context->matchAnyKeyword = matchAnyKeyword;
            context->matchAllKeyword = matchAllKeyword;
            context->isEnabled = true;
            std::uint32_t bits = 0;
            // Shifting 1U by 32 or more is undefined, hence the cap at kMaxEvents.
            for (std::size_t i = 0; i < context->eventCount && i < TraceContext::kMaxEvents; ++i) {
                if (TraceEventWanted(context->events[i], level, matchAnyKeyword, matchAllKeyword)) {
                    bits |= 1U << i;
                }
            }
            // The mask is built in a local and stored once, so a reader does not see it half
            // built; the release pairs with the acquire load in EventEnabled.
            context->enableBits.store(bits, std::memory_order_release);
            break;
        }
        case kTraceControlDisable:
            context->isEnabled = false;
            context->level = 0;
            context->matchAnyKeyword = 0;
            context->matchAllKeyword = 0;
            context->enableBits.store(0, std::memory_order_release);
            break;
        default:
            break;
    }
}

}  // namespace Zarn::Runtime::Tracing
