// Instance 0 of the tuner-interface proxy in a forked child, for tests that call it as
// instance 1 from the test process.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ipc/tests/child.h"
#include "tuner-server/proxy/p2p_connection.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/tests/proxy_fake_models.h"

namespace proxy_test {

using quarn::ipc::test::Child;

// Instance 0 in a child process: serves until its stop pipe closes, then reports its count of
// registered instances. Forwarded EIT records come back as hex lines on the report pipe.
class Instance0 {
 public:
  Instance0() {
    int p[2];
    if (pipe(p) != 0) return;
    child_ = std::make_unique<Child>([p](int report_fd) {
      close(p[1]);
      proxy_fakes::reset();
      proxy_fakes::models().report_fd = report_fd;
      TunerIFProxy_SetStartOptions(0, 1);
      if (TunerIFProxyServer_StartDaemon() != 0) return 10;
      quarn::ipc::test::report(report_fd, "ready");
      char c;
      while (read(p[0], &c, 1) > 0) {
      }
      TunerIFProxyServer_StopDaemon();
      TunerIFProxy::StopAllConnections();
      quarn::ipc::test::report(report_fd,
                               "count=" + std::to_string(TunerIFProxy_RegisteredInstanceCount()));
      return 0;
    });
    close(p[0]);
    stop_fd_ = p[1];
    ready_ = child_->read_line() == "ready";
  }
  ~Instance0() {
    if (stop_fd_ >= 0) close(stop_fd_);
  }
  bool ready() const { return ready_; }
  std::string read_line() { return child_->read_line(); }
  // Ends the child in order and returns its last report.
  std::string stop() {
    close(stop_fd_);
    stop_fd_ = -1;
    std::string last = child_->read_line();
    EXPECT_EQ(child_->wait(), 0);
    return last;
  }
  pid_t pid() const { return child_->pid(); }
  void kill() {
    child_->kill_now();
    child_->wait();
  }

 private:
  std::unique_ptr<Child> child_;
  int stop_fd_ = -1;
  bool ready_ = false;
};

}  // namespace proxy_test
