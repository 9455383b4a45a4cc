// The stream layer's small blocking HTTP request.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace webRequest {
// A blocking GET (request and resource time-outs of 30 s, the local cache ignored): the HTTP
// status, or -1 when the request failed; the body is appended only for status 200 or 206.
int get(std::string url, std::vector<uint8_t>& body);
}  // namespace webRequest
