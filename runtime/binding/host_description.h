#pragma once
// Builds the registry's API as the host description records.
#include <span>
#include <vector>

#include "runtime/abi/api_description.h"

namespace Zarn::Runtime {

struct BindingFunctionInfo;
struct BindingTypeInfo;
struct BindingEventInfo;

// Storage of the last description made by a registry.
class HostDescriptionStorage {
public:
    HostDescriptionStorage() = default;
    HostDescriptionStorage(const HostDescriptionStorage&) = delete;
    HostDescriptionStorage& operator=(const HostDescriptionStorage&) = delete;

    // Replaces what an earlier call built. The records' texts point into the
    // given registry records, which must outlive the description.
    //
    // `functionRecords`, when not empty, says where each function's record
    // goes (one per function, in order): a caller whose records begin with
    // a function record (the route records) has them written in place, so
    // that nothing is built twice. Otherwise the storage keeps them.
    HostApiDescription Build(std::span<const BindingFunctionInfo* const> functions,
                             std::span<const BindingTypeInfo* const> types,
                             std::span<const BindingEventInfo* const> events,
                             std::span<HostFunctionDescription* const> functionRecords = {});

private:
    std::vector<HostFunctionDescription> functions_;
    std::vector<HostArgumentDescription> arguments_;
    std::vector<HostTypeDescription> types_;
    std::vector<HostFieldDescription> fields_;
    std::vector<HostEnumValueDescription> enumerators_;
    std::vector<HostEventDescription> events_;
    std::vector<const char*> tags_;
};

}  // namespace Zarn::Runtime
