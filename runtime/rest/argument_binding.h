#pragma once
// Filling a routed function's arguments from what a request carries:
// headers, path captures, the query string, the host's named arguments and
// the body. The result is one Value per argument; turning those into the
// handler's native arguments is left to the route's invoker.
//
// Every failure is recorded in the call's ValueResult; the first one wins,
// except that the body is bound even after an earlier failure and its own
// failure then replaces the earlier text.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/abi/argument_location.h"
#include "runtime/abi/host_request.h"
#include "runtime/binding/value.h"
#include "runtime/rest/query_string.h"
#include "runtime/rest/request_match.h"

namespace Zarn::Runtime {

// {argument name, header value}.
using HeaderCandidates = std::vector<std::pair<std::string, std::string>>;

// `arguments` holds one Value per argument of match.function.
void BindArguments(const HostRequest& request, const RequestMatch& match,
                   std::span<Value> arguments, ValueResult& result);

// The arguments that may come from a header (location Any or Header) whose
// lower-cased name is a header of the request, spelled exactly; a repeated
// header gives its last value.
[[nodiscard]] HeaderCandidates CollectHeaderArguments(const HostRequest& request,
                                                      const RequestMatch& match);

// Defaults every required bool that is still empty to false, then binds the
// header candidates, the path captures and the query pairs in that order,
// stopping at the first failure. Returns false on failure.
bool BindTextArguments(const RequestMatch& match, const HeaderCandidates& headers,
                       const QueryPairs& query, std::span<Value> arguments, ValueResult& result);

// One key (an argument name, possibly followed by "." and a path into the
// argument) with its text, from `source`. Returns false on failure.
bool BindTextArgument(const RequestMatch& match, std::string_view key, std::string_view value,
                      ArgumentLocation source, std::span<Value> arguments, ValueResult& result);

// Walks `keyPath` ("." separated; numeric segments index a collection, other
// segments name a structure member) from `target`, reshaping each node as it
// goes, and stores `value` as a string at the end. Returns false on failure.
bool AssignNested(Value& target, std::string_view keyPath, std::string_view value,
                  ValueResult& result);

// A text into a Value by its content type, or, when `sniff` is set and the
// content type is empty, by what the text looks like; else a string.
// `argumentName` and `functionName` only appear in failure messages.
[[nodiscard]] ValueResult ParseArgumentText(std::string_view text, std::string_view contentType,
                                            bool sniff, std::string_view argumentName,
                                            std::string_view functionName);

// The request body into the first argument located in the body, when there
// is a body and such an argument. Returns false on failure.
bool BindBody(const HostRequest& request, const RequestMatch& match, std::span<Value> arguments,
              ValueResult& result);

// Where argument `index` of the matched route may come from; Any when the
// route names no location for it.
[[nodiscard]] ArgumentLocation ArgumentLocationOf(const RequestMatch& match,
                                                  std::size_t index) noexcept;

}  // namespace Zarn::Runtime
