#include "tv-app/cloud/cloud_http.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

namespace mirsk {

namespace {

struct Context {
  const CloudHttpRequest* request;
  CloudHttpResponse* response;
  bool tooLarge = false;
  bool sinkRefused = false;
};

size_t onHeader(char* text, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  std::string line(text, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer): only the last one's lines count.
    c->response->headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string value = line.substr(colon + 1);
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  c->response->headers.emplace_back(line.substr(0, colon), value);
  return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  if (c->request->sink) {
    if (!c->request->sink(data, n)) {
      c->sinkRefused = true;
      return 0;
    }
    return n;
  }
  if (c->response->body.size() + n > kCloudHttpMaxBodyBytes) {
    c->tooLarge = true;
    return 0;
  }
  c->response->body.append(data, n);
  return n;
}

}  // namespace

std::optional<std::string> CloudHttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::nullopt;
}

std::string cloudUrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

CloudHttpResponse cloudHttp(const CloudHttpRequest& request) {
  CloudHttpResponse response;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  if (!easy) {
    response.transportError = true;
    response.error = "the transfer cannot be set up";
    return response;
  }
  curl_slist* headers = nullptr;
  for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Certificates are always verified (header values and bodies carry tokens: never verbose).
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.caFile.c_str());
  // 30 s to connect, then 120 s without a byte ends the transfer.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 120L);
  if (!request.method.empty() && request.method != "GET") {
    // A body is sent as it is (an empty one too: a null body would make libcurl read one from
    // its default reader); POST is what a body sets, any other method is named.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  Context c{&request, &response};
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &c);
  const CURLcode rc = curl_easy_perform(easy);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  } else {
    response.status = 0;
    response.transportError = true;
    response.body.clear();
    if (c.tooLarge)
      response.error = "the answer is larger than " + std::to_string(kCloudHttpMaxBodyBytes) + " bytes";
    else if (c.sinkRefused)
      response.error = "the answer could not be stored";
    else
      response.error = curl_easy_strerror(rc);
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return response;
}

}  // namespace mirsk
