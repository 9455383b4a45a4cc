// The object-store client's HTTP client: one blocking request on libcurl with a method, header
// lines and a body, answering the status, the last response's header lines and the body (in
// memory, at most kCloudHttpMaxBodyBytes, else a transport failure; or handed to a sink as it
// arrives). 30 s to connect, 120 s without progress; http and https only; certificates always
// verified ("CloudCAFile" where set). Header values and bodies are never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirsk {

inline constexpr size_t kCloudHttpMaxBodyBytes = 16 * 1024 * 1024;

struct CloudHttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // When set, the response body goes here instead of into memory (false ends the transfer as
  // failed); it sees the bodies of the final response only.
  std::function<bool(const char* data, size_t size)> sink;
  std::string caFile;  // "" = the system store
};

struct CloudHttpResponse {
  long status = 0;  // 0 when no HTTP answer came
  bool transportError = false;
  std::string error;  // the client's error text after a transport failure
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // A header of the answer by name, case ignored; none when absent.
  std::optional<std::string> header(const std::string& name) const;
};

CloudHttpResponse cloudHttp(const CloudHttpRequest& request);

// Percent-encodes every byte but the unreserved characters (letters, digits, "-._~") and "/":
// object paths keep their folders, and names of unreserved characters stay as they are.
std::string cloudUrlEncode(const std::string& text);

}  // namespace mirsk
