// The asynchronous HTTP/1.1 client through which the disc writer downloads a recording: one
// object, one GET (or HEAD) with the DLNA transfer-mode header and an optional time-seek or
// byte range, its body passed to the owner in pieces of at most 1 MiB, and every outcome
// reported as one event through the same callback, on an I/O thread of the client's own.
//
// Only hosts of the home network are fetched from (loopback, private and link-local IPv4
// addresses): the URLs reach the disc writer from other processes. The first terminal event
// (any but 0 and 1) ends the transfer: the client closes its connection and raises nothing
// more. The callback must not destroy the client; StopReceive from the callback is allowed.
// The owner's thread creates, starts, stops and destroys the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disc-writer/app/download/http_detail.h"

namespace tavrel::http {

struct RequestParam {
  ClientCallback callback;
  std::string url;
  int32_t transferMode = 0;  // 1 Background, another non-zero value Streaming, 0 refused
  bool hasRange = false;
  int32_t timeSeek = 0;  // with hasRange: non-zero a time-seek range in milliseconds, 0 bytes
  std::optional<uint64_t> rangeStart;
  std::optional<uint64_t> rangeEnd;
  bool headOnly = false;
  uint32_t firstDataTimeout = 30;  // seconds between the reply header and the first body read
};

// Results of StartReceive.
enum : uint32_t {
  kStartOk = 0,
  kStartInvalidRequest = 1,
  kStartAlreadyStarted = 2,
  kStartUrlRefused = 3,
  kStartException = 4,
};

class Client {
 public:
  // The step time guards connecting, sending, the reply header and each body read (the
  // product's is 30 s).
  explicit Client(const RequestParam& param, std::chrono::milliseconds stepTime = std::chrono::seconds(30));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  uint32_t StartReceive();
  // Ends the transfer without an event and waits for the I/O thread (except on it).
  void StopReceive();
  // Milliseconds from the reply's "TimeSeekRange.dlna.org" header, 0 without one.
  uint64_t returnedTimeSeekValue() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

namespace detail {
// The parts of a request URL: host, port and path; false for a URL the client refuses.
bool ParseRequestUrl(const std::string& url, std::string& host, std::string& port, std::string& path);
// The request text for the parameters.
std::string BuildRequest(const RequestParam& param, const std::string& host, const std::string& path);
}  // namespace detail

}  // namespace tavrel::http
