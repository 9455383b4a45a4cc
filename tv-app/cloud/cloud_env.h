// What the cloud services run on, as one set of seams: the main queue (where their state
// changes and their notifications are posted), the global background queue, one-shot timers on
// the main queue's clock (the shared test clock's rate applies), the present moment, and the
// transfers (asynchronous through the HTTP downloader, or blocking on the calling thread).
// standard() is the product's; tests make their own to run queues and timers by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tv-app/remote/qis_downloader.h"

namespace mirsk {

struct CloudEnv {
  using Work = std::function<void()>;
  using TimerId = uint64_t;

  std::function<void(Work)> onMain;
  std::function<void(Work)> onBackground;
  // Runs work on the main thread after that many seconds of the clock in force; the id cancels it.
  std::function<TimerId(double seconds, Work work)> after;
  std::function<void(TimerId)> cancel;
  // Seconds since 1970 (UTC).
  std::function<double()> now;
  // Starts a request; exactly one of the handlers is called later, on a background thread.
  std::function<void(QisRequest, QisDownloader::Completion, QisDownloader::Failure)> fetch;
  // The whole body of a request on the calling thread; none when the transfer failed.
  std::function<std::optional<std::vector<uint8_t>>(const QisRequest&)> fetchNow;

  static CloudEnv standard();
};

// The links a shared object is made with: installed before its first use, copied out then.
template <typename Links>
class SharedLinks {
 public:
  void set(Links links) {
    std::lock_guard<std::mutex> g(lock_);
    links_ = std::move(links);
  }
  Links get() const {
    std::lock_guard<std::mutex> g(lock_);
    return links_;
  }

 private:
  mutable std::mutex lock_;
  Links links_;
};

}  // namespace mirsk
