// QisDownloader: fetches the whole body of one HTTP request into memory and hands it to the
// completion handler, or an error to the failure handler, each called on the global queue
// (never on the main thread). Ephemeral transfers: no cookies, cache or credentials are kept.
// The HTTP status is not examined; a redirect or a second response starts the buffer again.
// Time-outs: 30 s to connect, 300 s in all. A failed transfer is not retried. The downloader
// may be released while its transfer runs; the handlers are still called.
//
// The request is a URL (a GET) or a whole request form: method, header lines, body, a bound on
// the answer's size, https alone, and the certificates that verify the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

struct QisRequest {
  QisRequest() = default;
  QisRequest(std::string u) : url(std::move(u)) {}
  QisRequest(const char* u) : url(u ? u : "") {}

  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::vector<uint8_t> body;
  size_t maxBodyBytes = 0;  // 0: no bound; a larger answer is a failed transfer
  bool httpsOnly = false;   // for the request and every redirect
  std::string caFile;       // "" = the system store
};

struct QisDownloaderError {
  std::string domain;  // "NSURLErrorDomain"
  long code = -1;
  std::string description;
};

class QisDownloader {
 public:
  using Completion = std::function<void(const std::vector<uint8_t>& data)>;
  using Failure = std::function<void(const QisDownloaderError& error)>;

  // initWithRequest: none is a missing request.
  explicit QisDownloader(std::optional<QisRequest> request);

  void setCompletion(Completion completion);
  void setFailure(Failure failure);
  Completion completion() const;
  Failure failure() const;
  void startDownload();

 private:
  std::optional<QisRequest> request_;
  Completion completion_;
  Failure failure_;
};

struct HttpTransferOptions;
// The transfer options of a request form (time-outs as the downloader's).
HttpTransferOptions httpTransferOptionsOf(const QisRequest& request);

}  // namespace mirsk
