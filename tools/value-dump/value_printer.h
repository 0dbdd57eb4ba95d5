#pragma once
// A Value tree as JSON text, for looking at what the readers build:
//   structure -> object (members in the tree's order), collection -> array,
//   string -> string (bytes passed through, escaped as JSON needs),
//   bool -> true/false, empty -> null, signed/unsigned -> integer,
//   float -> number with round-trip precision (%.17g; "nan", "inf", "-inf"
//   as strings), blob -> {"$blob": "<base64>"}, enum -> {"$enum": value}.
// With `kinds`, every scalar becomes a one-member object naming its kind:
//   {"unsigned": 1}, {"signed": -1}, {"float": 1.5}, {"string": "x"},
//   {"bool": true}, {"empty": null}, {"blob": "<base64>"}, {"enum": 3}.
// The walk is iterative, so any depth the readers produce can be printed.
#include <string>

#include "runtime/binding/value.h"

namespace Zarn::Tools {

void AppendValueJson(std::string& out, const Runtime::Value& value, bool kinds);

}  // namespace Zarn::Tools
