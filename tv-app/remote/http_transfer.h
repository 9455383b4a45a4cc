// One blocking HTTP request on libcurl, the layer of the tuner link's and the cloud services'
// downloaders: ephemeral (no cookie file, no cache, no credentials), redirects followed within
// http and https (https alone where asked), certificates always verified, and the HTTP status
// not examined (an error page is a body like any other). Each response (a redirect's too) is
// announced with its announced length before its body, so a receiver can start its buffer
// again. A transfer can be cancelled from any thread. Header values and bodies are never
// logged (libcurl's verbose output stays off): they carry API keys and signatures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef void CURL;
struct curl_slist;

namespace mirsk {

struct HttpTransferError {
  // The URL error codes the application knows: -1 unknown, -1001 timed out, -1003 host not
  // found, -1004 cannot connect, -999 cancelled.
  long code = -1;
  std::string description;
};

struct HttpTransferOptions {
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds totalTimeout{300000};  // 0: none
  // Ends a transfer that receives nothing for this long (0: never).
  std::chrono::milliseconds idleTimeout{0};
  // Ask caches on the way for a fresh copy.
  bool reloadIgnoringCache = false;
  // The request form: the method ("" is GET; a body without a method is POST), header lines
  // ("Name: value") and the body.
  std::string method;
  std::vector<std::string> headers;
  std::vector<uint8_t> body;
  // Bytes one response's body may hold (0: no bound); more ends the transfer as failed.
  size_t maxBodyBytes = 0;
  // Only https, for the request and every redirect (else http and https).
  bool httpsOnly = false;
  // The certificates that verify the server ("" = the system store).
  std::string caFile;
};

// Sets up an easy handle for the request as HttpTransfer::run does (URL, method, body,
// protocols, redirects, time-outs, certificates); the header list to free after the transfer
// (curl_slist_free_all), or null. The body is not copied: it must outlive the transfer.
curl_slist* configureHttpTransfer(CURL* easy, const std::string& url, const HttpTransferOptions& options);
// The application's URL error code of a libcurl result.
long httpTransferErrorCode(int curlCode);
// libcurl's global set-up, once per process.
void httpTransferGlobalInit();

class HttpTransfer {
 public:
  // length: the response's Content-Length, -1 when it announces none.
  using OnResponse = std::function<void(int64_t length)>;
  using OnData = std::function<void(const uint8_t* data, size_t size)>;

  // Runs the transfer to its end on the calling thread: true on completion, false with *error.
  static bool run(const std::string& url, const HttpTransferOptions& options,
                  const OnResponse& onResponse, const OnData& onData, HttpTransferError* error,
                  const std::atomic<bool>* cancelled = nullptr);
};

}  // namespace mirsk
