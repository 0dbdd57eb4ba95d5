#pragma once
// The request operation of every described route: the host calls it once
// per request routed to one of the plug-in's functions, with the function
// context the plug-in put into that function's route record.
//
// Nothing escapes to the host: every failure, including an unexpected
// exception, is answered as an error text in the response. Everything built
// for a request lives for that call only; the response's contents live until
// the host applies the release operation stored in it.
#include <span>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/rest/compiled_route.h"
#include "runtime/rest/request_match.h"

namespace Zarn::Runtime {

// Matches HandleRequestFn. Takes the route from request->functionContext (a
// RouteContext), compiles it and dispatches to it.
void HandleRequest(HostResponse* response, const HostRequest* request) noexcept;

// Clears the response, stores ReleaseResponse in it, selects the route of
// the request among `routes` and calls its function; "Invalid function" with
// status 404 when none is taken.
void DispatchRequest(HostResponse& response, const HostRequest& request,
                     std::span<const CompiledRoute> routes);

// Binds the arguments of the matched function, prepares and invokes its
// handler when binding succeeded, and writes the outcome.
void CallFunction(HostResponse& response, const HostRequest& request, const RequestMatch& match);

}  // namespace Zarn::Runtime
