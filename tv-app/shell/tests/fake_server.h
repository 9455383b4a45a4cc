// A fake SMServer peer for the shell's tests: the administration server registered under a
// name in this process, on a run loop of its own, recording what it was sent.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"
#include "platform/ipc/server.h"

namespace mirsk::testing {

using quarn::Array;
using quarn::Value;

class FakeServer {
 public:
  explicit FakeServer(const std::string& name) : server_(std::make_unique<quarn::ipc::Server>(loop_)) {
    server_->add_method("registerClient:", [this](const quarn::ipc::Peer& peer, const Array& a, Array&) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        register_pids.push_back(peer.pid);
      }
      ++registers;
      return a.size() == 1;
    });
    server_->add_method("removeClient:", [](const quarn::ipc::Peer&, const Array&, Array&) { return true; });
    server_->add_method("getTunerConnectionState", [this](const quarn::ipc::Peer&, const Array&, Array& out) {
      if (hang_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hang_ms.load()));
      out.push_back(Value(int64_t{0}));
      return true;
    });
    server_->add_method("setPassword:andUsername:", [this](const quarn::ipc::Peer&, const Array& a, Array& out) {
      std::lock_guard<std::mutex> lock(mutex);
      passwords.push_back(a);
      out.push_back(Value(int64_t{a.size() == 2 && a[0] == Value("right") ? 0 : -25293}));
      return true;
    });
    server_->add_method("wakewardIsReady", [this](const quarn::ipc::Peer&, const Array&, Array& out) {
      out.push_back(Value(wakeward_ready.load()));
      return true;
    });
    server_->add_method("serialNumber", [](const quarn::ipc::Peer&, const Array&, Array& out) {
      out.push_back(Value("SN-1"));
      return true;
    });
    // The tuner link's search asks which interface the server shares (none here).
    server_->add_method("ifName", [](const quarn::ipc::Peer&, const Array&, Array& out) {
      out.push_back(Value(""));
      return true;
    });
    EXPECT_TRUE(server_->register_name(name));
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~FakeServer() { stop(); }
  // The server goes away: its connections close.
  void stop() {
    if (!thread_.joinable()) return;
    loop_.stop();
    thread_.join();
    server_.reset();
  }

  std::atomic<int> registers{0};
  std::atomic<int> hang_ms{0};
  std::atomic<bool> wakeward_ready{true};
  std::mutex mutex;
  std::vector<Array> passwords;
  std::vector<pid_t> register_pids;  // the process of each registerClient: (its peer's pid)

 private:
  quarn::RunLoop loop_;
  std::unique_ptr<quarn::ipc::Server> server_;
  std::thread thread_;
};

// Runs the main loop (where the link's death and the reactions arrive) until done holds.
inline bool pump_until(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    quarn::RunLoop::main().run_once(10);
    if (done()) return true;
  }
  return done();
}

inline void pump_for(int ms) { pump_until([] { return false; }, ms); }

}  // namespace mirsk::testing
