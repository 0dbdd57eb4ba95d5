#pragma once
// The converter of one structure member: created at registration for the
// member's native type and owned by the member record. Conversions report
// failure through the ValueResult they are given and do nothing once it has
// failed, so the first failure of a tree of conversions is the one reported.
#include <memory>
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

class BindingRegistry;

class BindingConverter {
public:
    // Value -> native object at `native`; `name` is used in messages.
    virtual void FromValue(const BindingRegistry& registry, ValueResult& result, const Value& input,
                           void* native, std::string_view name) const = 0;
    // Native object at `native` -> `output`; a failure goes to `result`, and
    // `output` is then of no use.
    virtual void ToValue(const BindingRegistry& registry, ValueResult& result, const void* native,
                         Value& output) const = 0;
    // Ends the converter; the member record calls it when it goes.
    virtual void Destroy() noexcept = 0;

protected:
    BindingConverter() = default;
    ~BindingConverter() = default;
};

struct BindingConverterDeleter {
    void operator()(BindingConverter* converter) const noexcept {
        if (converter != nullptr) {
            converter->Destroy();
        }
    }
};

using BindingConverterPtr = std::unique_ptr<BindingConverter, BindingConverterDeleter>;

}  // namespace Zarn::Runtime
