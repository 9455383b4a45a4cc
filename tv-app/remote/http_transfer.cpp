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
  size_t maxBodyBytes = 0;
  int64_t length = -1;
  bool inHeaders = false;
  size_t bodyBytes = 0;  // of the current response
  bool tooLarge = false;
};

size_t onHeader(char* text, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  std::string line(text, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    c->inHeaders = true;
    c->length = -1;
    c->bodyBytes = 0;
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
  c->bodyBytes += n;
  if (c->maxBodyBytes && c->bodyBytes > c->maxBodyBytes) {
    c->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  if (*c->onData) (*c->onData)(reinterpret_cast<const uint8_t*>(data), n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Context*>(user);
  return c->cancelled && c->cancelled->load() ? 1 : 0;
}

}  // namespace

long httpTransferErrorCode(int curlCode) {
  switch (CURLcode(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: return -1001;
    case CURLE_COULDNT_RESOLVE_HOST: return -1003;
    case CURLE_COULDNT_CONNECT: return -1004;
    case CURLE_ABORTED_BY_CALLBACK: return -999;
    case CURLE_UNSUPPORTED_PROTOCOL: return -1002;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: return -1202;
    default: return -1;
  }
}

void httpTransferGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_slist* configureHttpTransfer(CURL* easy, const std::string& url, const HttpTransferOptions& options) {
  curl_slist* headers = nullptr;
  if (options.reloadIgnoringCache) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  for (const std::string& line : options.headers) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  const char* protocols = options.httpsOnly ? "https" : "http,https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(options.totalTimeout.count()));
  if (options.idleTimeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long((options.idleTimeout.count() + 999) / 1000));
  }
  if (!options.body.empty() || (!options.method.empty() && options.method != "GET")) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(options.body.data()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(options.body.size()));
  }
  // POST is what a body sets; any other method is named (a redirect keeps it).
  if (!options.method.empty() && options.method != "GET" && options.method != "POST")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  return headers;
}

bool HttpTransfer::run(const std::string& url, const HttpTransferOptions& options,
                       const OnResponse& onResponse, const OnData& onData,
                       HttpTransferError* error, const std::atomic<bool>* cancelled) {
  httpTransferGlobalInit();
  CURL* easy = curl_easy_init();
  if (!easy) {
    if (error) *error = {-1, "the transfer cannot be set up"};
    return false;
  }
  Context c{&onResponse, &onData, cancelled, options.maxBodyBytes};
  curl_slist* headers = configureHttpTransfer(easy, url, options);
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
  if (error) {
    if (c.tooLarge)
      *error = {-1103, "the answer is larger than " + std::to_string(options.maxBodyBytes) + " bytes"};
    else
      *error = {httpTransferErrorCode(rc), curl_easy_strerror(rc)};
  }
  return false;
}

}  // namespace mirsk
