// Helpers of the driver proxy tests: a raw client of the driver socket, a watcher of
// distributed notifications with its own loop, and the small broadcast the simulated tuner
// plays.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/tuner-device/tests/ts_fixture.h"
#include "platform/framing/proxy_link.h"
#include "platform/driver-protocol/protocol.h"

namespace usb_driver::test {

inline constexpr uint64_t kFreq = 557142857;  // the fixture map's terrestrial channel
inline constexpr uint16_t kTsId = quarn::tuner_test::kTsId;
inline constexpr uint16_t kSid = quarn::tuner_test::kSid1;

// One client link of the driver socket.
class Link {
 public:
  Link() = default;
  explicit Link(int fd) : fd_(fd) {}
  Link(Link&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ~Link() {
    if (fd_ >= 0) close(fd_);
  }
  // Connects with the hello and ping; false when the link does not open.
  bool open(const std::string& path, uint32_t type) {
    return TunerIFProxy::OpenClientLink(path, type, &fd_) == TunerIFProxy::kLinkOpen;
  }
  int fd() const { return fd_; }

  struct Reply {
    uint32_t result = 0xFFFFFFFF;
    bool delivered = false;
    std::vector<uint8_t> data;
    int fd = -1;  // the start replies' segment descriptor (the caller closes it)
  };
  // One call; the request is the given bytes.
  Reply call_bytes(uint32_t command, const void* request, size_t length, bool want_fd = false) {
    TunerIFProxy::SocketWrapper w(fd_);
    TunerIFProxy::DataSerializer req, rep;
    if (length) req.Write(request, length);
    Reply r;
    r.result = CallDriverCommand(w, command, req, rep, want_fd, &r.delivered);
    r.data = rep.Bytes();
    r.fd = rep.fd;
    return r;
  }
  template <typename T>
  Reply call(uint32_t command, const T& request, bool want_fd = false) {
    return call_bytes(command, &request, sizeof(T), want_fd);
  }
  // Sends raw bytes (malformed frames).
  bool send_raw(const void* data, size_t n) {
    return ::send(fd_, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }
  // True when the peer closed the link (a receive answers end of file within a few seconds).
  bool closed_by_peer() {
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

// Observes distributed notifications on a loop of its own.
class NotificationWatcher {
 public:
  NotificationWatcher(const std::string& runtime_dir, const std::vector<std::string>& names)
      : center_(loop_, runtime_dir) {
    for (const std::string& n : names)
      center_.add_observer(n, "", [this](const quarn::ipc::DistributedNotification& note) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(note);
        cv_.notify_all();
      });
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~NotificationWatcher() {
    loop_.stop();
    thread_.join();
  }
  // Waits (at most 10 s) until n notifications have come; answers all seen so far.
  std::vector<quarn::ipc::DistributedNotification> wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }
  quarn::ipc::DistributedNotificationCenter& center() { return center_; }

 private:
  quarn::RunLoop loop_;
  quarn::ipc::DistributedNotificationCenter center_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<quarn::ipc::DistributedNotification> seen_;
  std::thread thread_;
};

// Writes the fixture broadcast (192-byte packets) and its channel map into dir; answers the
// map's path and fills *ts with the file's bytes.
inline std::string write_broadcast(const std::string& dir, std::vector<uint8_t>* ts, int rounds = 40) {
  quarn::tuner_test::Broadcast b = quarn::tuner_test::make_broadcast(rounds);
  quarn::tuner_test::write_file(dir + "/gr1.ts", b.ts192);
  if (ts) *ts = b.ts192;
  return quarn::tuner_test::write_channel_map(dir, "gr1.ts");
}

}  // namespace usb_driver::test
