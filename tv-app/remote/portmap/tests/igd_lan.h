// The port-mapping tests' LAN inside a private network namespace (a veth pair, since libupnp
// picks its interface among the non-loopback ones), fake-igd as a process on it, and its log
// of the actions it answered.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace portmap_test {

constexpr const char* kLanAddress = "10.131.0.1";

// Under ThreadSanitizer, the control point's libupnp suppressions for this program's run
// inside its namespace and for every program it starts (Debian's libupnp is not instrumented).
inline void use_libupnp_suppressions() {
#if defined(__SANITIZE_THREAD__)
  const char* options = std::getenv("TSAN_OPTIONS");
  const std::string more =
      "suppressions=" + quarn::testing::source_dir() + "/tools/testing/libupnp.tsan.supp";
  if (options && std::string(options).find(more) != std::string::npos) return;
  setenv("TSAN_OPTIONS", ((options ? std::string(options) + ":" : std::string()) + more).c_str(), 1);
#endif
}

// lo, and pm0 (kLanAddress/24) with its peer up; multicast leaves by pm0.
inline void lan_up() {
  ASSERT_EQ(std::system("ip link set lo up && ip link add pm0 type veth peer name pm1 && "
                        "ip addr add 10.131.0.1/24 dev pm0 && ip link set pm1 up && "
                        "ip link set pm0 up && ip route add 224.0.0.0/4 dev pm0"),
            0);
}

// One action fake-igd answered.
struct Soap {
  std::string udn, service, action;
  quarn::Dictionary args;
  long fault = 0;
  int64_t t_ms = 0;
  std::string arg(const std::string& name) const {
    const auto it = args.find(name);
    return it != args.end() && it->second.string() ? *it->second.string() : "";
  }
};

class FakeIgd {
 public:
  explicit FakeIgd(const std::vector<std::string>& switches = {}) { Start(switches); }
  ~FakeIgd() { Stop(); }
  FakeIgd(const FakeIgd&) = delete;
  FakeIgd& operator=(const FakeIgd&) = delete;

  // Starts fake-igd on pm0 with the switches and waits until it serves.
  void Start(const std::vector<std::string>& switches) {
    dir_ = quarn::testing::make_temp_dir("fake-igd");
    out_ = dir_ + "/out.jsonl";
    std::vector<std::string> args{quarn::testing::bin_dir() + "/fake-igd", "--interface", "pm0",
                                  "--external", "44.131.0.1"};
    args.insert(args.end(), switches.begin(), switches.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(quarn::testing::wait_for([&] { return !Lines("ready").empty(); }, 10))
        << "fake-igd did not start";
    const auto ready = Lines("ready").front();
    udn_ = *ready.at("udn").string();
    location_ = *ready.at("location").string();
  }
  // Ends it (its bye-bye goes out); its exit status.
  int Stop() {
    if (pid_ <= 0) return 0;
    const int status = quarn::testing::stop_program(pid_, 10);
    pid_ = -1;
    return status;
  }
  const std::string& udn() const { return udn_; }
  const std::string& location() const { return location_; }

  std::vector<quarn::Dictionary> Lines(const std::string& event) const {
    std::vector<quarn::Dictionary> out;
    for (auto& d : quarn::testing::json_lines(quarn::testing::read_text(out_)))
      if (d.count("event") && d.at("event").string() && *d.at("event").string() == event) out.push_back(d);
    return out;
  }
  // The actions answered, in order (those named `action` when given).
  std::vector<Soap> Actions(const std::string& action = "") const {
    std::vector<Soap> out;
    for (const auto& d : Lines("soap")) {
      Soap s{*d.at("udn").string(), *d.at("service").string(), *d.at("action").string(), {},
             static_cast<long>(d.at("fault").to_integer()), d.at("t_ms").to_integer()};
      if (d.at("args").dictionary()) s.args = *d.at("args").dictionary();
      if (action.empty() || s.action == action) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_, out_, udn_, location_;
};

}  // namespace portmap_test
