#pragma once
// An answer as the bytes of an HTTP/1.1 response.
#include <string>

#include "tools/kel-host/http/http_exchange.h"

namespace Zarn::KelHost {

// Status line, headers and body. `head`: the headers a GET would get, without
// the body. `close`: the connection ends after this answer.
std::string AnswerText(const OutgoingAnswer& answer, bool head, bool close);

// The status line and headers that open an event stream; its events follow
// as chunks (see ChunkText), and "0\r\n\r\n" ends it.
std::string EventStreamHead(const OutgoingAnswer& answer);
std::string ChunkText(const std::string& data);

const char* ReasonPhrase(int status);

}  // namespace Zarn::KelHost
