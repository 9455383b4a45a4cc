// One blocking HTTP GET on libcurl, the layer of the tuner link's downloaders: ephemeral (no
// cookie file, no cache, no credentials), redirects followed within http and https, and the
// HTTP status not examined (an error page is a body like any other). Each response (a
// redirect's too) is announced with its announced length before its body, so a receiver can
// start its buffer again. A transfer can be cancelled from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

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
};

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
