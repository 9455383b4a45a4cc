// The stream layer's small blocking HTTP GET (libcurl on the calling thread; 30 s to connect and
// 30 s without progress; no cache; http and https only, certificates verified, the certificates
// of the setting "CloudCAFile" where set). A transport failure yields -1.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace webRequest {

// Bodies held in memory are bounded: a larger one is a transport failure.
inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// The HTTP status; the body is appended only for status 200 or 206.
int get(std::string url, std::vector<uint8_t>& body);
// The status; on 200 the body as text (a body that is not UTF-8 gives 0 and no text).
int get(std::string url, std::string& text);
// The bytes start..end (end < 0: to the object's end) with a "Range" header when start >= 0.
// At most the requested count is kept, and a 200 answer that ignored the range is read from
// start on, so the bytes appended are those of the range whatever the server did.
int get(std::string url, std::vector<uint8_t>& body, int64_t start, int64_t end);

// A string of the application's defaults, and storing one (synchronised).
std::optional<std::string> get_user_defaults(const std::string& key);
void set_user_defaults(const std::string& key, const std::string& value);

}  // namespace webRequest
