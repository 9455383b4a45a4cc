#include "tv-app/remote/http_transfer.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace mirsk {

namespace {

struct Context {
  const HttpTransfer::OnResponse* onResponse;
  const HttpTransfer::OnData* onData;
  const std::atomic<bool>* cancelled;
  int64_t length = -1;
  bool inHeaders = false;
};

size_t onHeader(char* text, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  std::string line(text, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    c->inHeaders = true;
    c->length = -1;
  } else if (line.empty()) {
    // The end of one response's headers: its body (if any) follows.
    if (c->inHeaders && *c->onResponse) (*c->onResponse)(c->length);
    c->inHeaders = false;
  } else if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
    char* end = nullptr;
    const long long v = std::strtoll(line.c_str() + 15, &end, 10);
    c->length = v >= 0 ? v : -1;
  }
  return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  if (*c->onData) (*c->onData)(reinterpret_cast<const uint8_t*>(data), n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Context*>(user);
  return c->cancelled && c->cancelled->load() ? 1 : 0;
}

long codeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return -1001;
    case CURLE_COULDNT_RESOLVE_HOST: return -1003;
    case CURLE_COULDNT_CONNECT: return -1004;
    case CURLE_ABORTED_BY_CALLBACK: return -999;
    default: return -1;
  }
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool HttpTransfer::run(const std::string& url, const HttpTransferOptions& options,
                       const OnResponse& onResponse, const OnData& onData,
                       HttpTransferError* error, const std::atomic<bool>* cancelled) {
  globalInit();
  CURL* easy = curl_easy_init();
  if (!easy) {
    if (error) *error = {-1, "the transfer cannot be set up"};
    return false;
  }
  Context c{&onResponse, &onData, cancelled};
  curl_slist* headers = nullptr;
  if (options.reloadIgnoringCache) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(options.totalTimeout.count()));
  if (options.idleTimeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long((options.idleTimeout.count() + 999) / 1000));
  }
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &c);
  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (rc == CURLE_OK) return true;
  if (error) *error = {codeOf(rc), curl_easy_strerror(rc)};
  return false;
}

}  // namespace mirsk
