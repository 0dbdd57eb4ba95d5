#include "tools/kel-host/http/error_answer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Zarn::KelHost {

OutgoingAnswer ErrorAnswer(int status, const std::string& message) {
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& allocator = doc.GetAllocator();
    doc.AddMember("httpStatus", status, allocator);
    doc.AddMember("message",
                  rapidjson::Value(message.data(), static_cast<rapidjson::SizeType>(message.size()),
                                   allocator),
                  allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    OutgoingAnswer answer;
    answer.status = status;
    answer.body.assign(buffer.GetString(), buffer.GetSize());
    return answer;
}

}  // namespace Zarn::KelHost
