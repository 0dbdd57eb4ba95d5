#pragma once
// Writing the outcome of a call into the HostResponse the host reads, and
// releasing what was written once the host has taken it.
//
// Ownership: everything WriteResponse stores in the response (the result
// tree, the error text, a non-empty status text, the header pairs and their
// array) is allocated with the plug-in's allocation functions and owned by
// the response until ReleaseResponse. A body stream belongs to its own
// release operation and is never touched here.
#include "runtime/abi/host_response.h"
#include "runtime/rest/call_result.h"

namespace Zarn::Runtime {

class BindingRegistry;

// The status text of every response that sets none; never freed.
[[nodiscard]] const char* SharedEmptyStatusText() noexcept;

// Fills a cleared response: the error flag and a copy of the error text on
// failure, else the call's value as the result (enumerators by name when
// `registry` is given); then status, status text and headers in both cases.
// The reserved fields and the release operation are left as they are.
void WriteResponse(HostResponse& response, const CallResult& call,
                   const BindingRegistry* registry) noexcept;

// Frees what the response owns, then zeroes all of its bytes. Null is ignored.
void ReleaseResponse(HostResponse* response) noexcept;

}  // namespace Zarn::Runtime
