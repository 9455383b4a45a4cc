// QisDownloader: fetches the whole body of one HTTP GET into memory and hands it to the
// completion handler, or an error to the failure handler, each called on the global queue
// (never on the main thread). Ephemeral transfers: no cookies, cache or credentials are kept.
// The HTTP status is not examined; a redirect or a second response starts the buffer again.
// Time-outs: 30 s to connect, 300 s in all. A failed transfer is not retried. The downloader
// may be released while its transfer runs; the handlers are still called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

struct QisDownloaderError {
  std::string domain;  // "NSURLErrorDomain"
  long code = -1;
  std::string description;
};

class QisDownloader {
 public:
  using Completion = std::function<void(const std::vector<uint8_t>& data)>;
  using Failure = std::function<void(const QisDownloaderError& error)>;

  // initWithRequest: the request's URL; none is a missing request.
  explicit QisDownloader(std::optional<std::string> request);

  void setCompletion(Completion completion);
  void setFailure(Failure failure);
  Completion completion() const;
  Failure failure() const;
  void startDownload();

 private:
  std::optional<std::string> request_;
  Completion completion_;
  Failure failure_;
};

}  // namespace mirsk
