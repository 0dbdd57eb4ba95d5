#pragma once
// Lets the conversion to host records name enumerators through a registry.
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {

class RegistryEnumNames final : public EnumNameLookup {
public:
    explicit RegistryEnumNames(const BindingRegistry& registry) : registry_(registry) {}
    const char* EnumeratorName(const TypeId& type, std::int32_t value) const noexcept override {
        return registry_.EnumeratorName(type, value);
    }

private:
    const BindingRegistry& registry_;
};

}  // namespace Zarn::Runtime
