#pragma once
// How values cross between the plug-in's HostValue records and JSON.
//
// HostValue to JSON:
//   empty -> null; bool -> true/false; signed and unsigned -> integer;
//   float -> number, or null when it is NaN or infinite (JSON has no such numbers);
//   string (borrowed or owned) -> string; enumerators already arrive as their
//   names, so they are strings too; blob (borrowed or owned) -> base64 string;
//   collection -> array; structure -> object with the members in record order
//   (a repeated name keeps the later value, as the plug-in reads it);
//   an unknown kind -> null.
// JSON to HostValue (request bodies, stored settings, host events):
//   null -> empty; bool -> bool; integer -> signed, or unsigned above the
//   signed range; other numbers -> float; string -> owned string;
//   array -> collection; object -> structure with owned names.
// A blob stored through JSON therefore comes back as its base64 text.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "runtime/abi/host_value.h"

namespace Zarn::KelHost {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteHostValue(const Runtime::HostValue& value, JsonWriter& writer);
std::string HostValueToJson(const Runtime::HostValue& value);
void HostValueToDom(const Runtime::HostValue& value, rapidjson::Value& out,
                    rapidjson::Document::AllocatorType& allocator);

// Builds a HostValue owned by the host; free it with FreeHostValue.
Runtime::HostValue HostValueFromJson(const rapidjson::Value& json);
void FreeHostValue(Runtime::HostValue& value);

// Standard base64 with padding. One implementation per system: OpenSSL's
// encoder, or the Windows crypto library's.
std::string Base64Encode(const std::uint8_t* bytes, std::size_t count);

}  // namespace Zarn::KelHost
