// The usage events' transport: one worker thread that runs every request on libcurl's multi
// interface, at most 32 at a time; a request beyond that is dropped (and said). Answers are
// ignored: the request is sent once, whatever its outcome. The transport is stopped and joined
// by its destructor, which first gives the requests in flight a short while to reach the peer
// (the application's last event, "deactivate", is started at quit and not otherwise waited for).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tv-app/remote/http_transfer.h"

namespace mirsk {

class EventHubsTransport {
 public:
  static constexpr size_t kMaxInFlight = 32;
  static constexpr std::chrono::milliseconds kDrainAtStop{3000};

  // drain: how long the destructor lets requests in flight go on.
  explicit EventHubsTransport(std::chrono::milliseconds drain = kDrainAtStop);
  ~EventHubsTransport();
  EventHubsTransport(const EventHubsTransport&) = delete;
  EventHubsTransport& operator=(const EventHubsTransport&) = delete;

  // Hands a request to the worker; false when 32 are in flight already (the request is dropped).
  bool submit(std::string url, HttpTransferOptions options);
  // Requests handed over and not yet ended; requests handed over since the start.
  size_t inFlight() const;
  uint64_t submitted() const;
  // Waits until none is in flight (tests); false when that took longer than timeout.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  struct Request;
  void run();

  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::deque<std::unique_ptr<Request>> pending_;
  size_t inFlight_ = 0;
  uint64_t submitted_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds drain_;
  void* multi_ = nullptr;  // CURLM*
  std::thread worker_;
};

}  // namespace mirsk
