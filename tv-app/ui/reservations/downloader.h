// Downloader: fetches one resource over HTTP into memory and reports to its delegate on the
// run loop of the thread that started it (the main thread in practice): the response (whose
// announced length becomes the expected length and whose arrival starts the buffer again, so
// a redirect's bytes are dropped), each chunk, then the end, the failure or the cancel. After
// the end the buffer, the expected length and the delegate are dropped: a delegate takes the
// body inside downloaderDidFinishLoading. The request ignores cached data and times out after
// 60 s without an answer; the HTTP status is not examined. One transfer per object; used from
// one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace mirsk {

class Downloader;

struct DownloaderError {
  std::string domain;  // "NSURLErrorDomain"
  long code = -1;
  std::string description;
};

struct DownloaderResponse {
  int64_t expectedContentLength = -1;
};

// Every callback is optional: the defaults do nothing.
class DownloaderDelegate {
 public:
  virtual ~DownloaderDelegate() = default;
  virtual void downloaderDidReceiveResponse(Downloader&, const DownloaderResponse&) {}
  virtual void downloaderDidReceiveData(Downloader&, const std::vector<uint8_t>& /*chunk*/) {}
  virtual void downloaderDidFinishLoading(Downloader&) {}
  virtual void downloaderDidCancelLoading(Downloader&) {}
  virtual void downloaderDidFailWithError(Downloader&, const DownloaderError&) {}
};

class Downloader {
 public:
  enum State : int32_t { kIdle = 0, kLoading = 1, kFinished = 2, kCancelled = 3, kFailed = 4 };

  Downloader();
  explicit Downloader(std::optional<std::string> url);
  // Cancels a running transfer without any callback.
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Without a URL nothing happens. Otherwise drops an earlier transfer and starts one whose
  // callbacks come on loop (the calling thread's run loop; default the main one).
  void start(quarn::RunLoop& loop = quarn::RunLoop::main());
  void cancel();
  // Received bytes / expected length; 0 when the length is unknown (-1) or 0.
  float progress() const;

  int32_t state() const { return state_; }
  void setState(int32_t state) { state_ = state; }
  const std::optional<std::string>& url() const { return url_; }
  const std::optional<std::vector<uint8_t>>& downloadedData() const { return downloadedData_; }
  const std::optional<DownloaderError>& error() const { return error_; }
  int64_t expectedContentLength() const { return expectedContentLength_; }
  void setExpectedContentLength(int64_t length) { expectedContentLength_ = length; }
  DownloaderDelegate* delegate() const { return delegate_; }
  void setDelegate(DownloaderDelegate* delegate) { delegate_ = delegate; }

 private:
  struct Transfer {
    std::atomic<bool> cancelled{false};
    std::thread thread;
  };
  void dropTransfer();
  void cleanUp();

  std::optional<std::string> url_;
  int32_t state_ = kIdle;
  int64_t expectedContentLength_ = -1;
  std::optional<std::vector<uint8_t>> downloadedData_;
  std::optional<DownloaderError> error_;
  DownloaderDelegate* delegate_ = nullptr;
  std::unique_ptr<Transfer> transfer_;
  // Bumped for every transfer and its end; a callback of another transfer does nothing.
  uint64_t generation_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirsk
