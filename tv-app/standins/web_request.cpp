// stands in for: tv-app/stream/web_request.cpp
// The stream layer's blocking HTTP GET used for cloud downloads: the request fails (-1) and
// nothing is appended.
#include "tv-app/stream/web_request.h"

namespace webRequest {
int get(std::string, std::vector<uint8_t>&) { return -1; }
}  // namespace webRequest
