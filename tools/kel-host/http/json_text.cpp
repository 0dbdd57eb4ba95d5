/*
 * Writes a RapidJSON value as text indented by two spaces per level, through a memory buffer that
 * is copied into the returned string.
 */
#include "tools/kel-host/http/json_text.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace Zarn::KelHost {

std::string PrettyJson(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Zarn::KelHost
