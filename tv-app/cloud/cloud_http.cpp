#include "tv-app/cloud/cloud_http.h"

#include <curl/curl.h>
#include <strings.h>

#include "tv-app/remote/http_transfer.h"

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
  httpTransferGlobalInit();
  CURL* easy = curl_easy_init();
  if (!easy) {
    response.transportError = true;
    response.error = "the transfer cannot be set up";
    return response;
  }
  HttpTransferOptions options;
  options.connectTimeout = std::chrono::milliseconds(30000);
  options.totalTimeout = std::chrono::milliseconds(0);
  options.idleTimeout = std::chrono::milliseconds(120000);
  options.method = request.method;
  options.headers = request.headers;
  options.body.assign(request.body.begin(), request.body.end());
  options.caFile = request.caFile;
  curl_slist* headers = configureHttpTransfer(easy, request.url, options);
  Context c{&request, &response};
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &c);
  // A PUT, POST or DELETE without a body sends an empty one (a null body would make libcurl
  // read one from its default reader).
  if (request.body.empty() && !request.method.empty() && request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
  }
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
