// A probe of the build (ui-probe by default) run in the background, its JSON output lines read
// as they come, for a process test that acts on the set while the probe runs (stops a program,
// loads the machine) and then looks at what the probe saw: `events` are the lines' objects, an
// event is named by its "event" (or "name") member. The output goes to <stem>.out and
// <stem>.err.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace quarn::testing {

class LiveProbe {
 public:
  LiveProbe(const std::string& arguments, const std::string& stem, const std::string& program = "ui-probe")
      : out_(stem + ".out"), err_(stem + ".err") {
    const std::string command = "exec '" + bin_dir() + "/" + program + "' " + arguments + " >'" + out_ + "' 2>'" +
                                err_ + "' </dev/null";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LiveProbe() {
    if (pid_ > 0) finish(0);
  }
  LiveProbe(const LiveProbe&) = delete;
  LiveProbe& operator=(const LiveProbe&) = delete;

  std::vector<quarn::Dictionary> events() const { return json_lines(read_text(out_)); }
  static std::string text(const quarn::Dictionary& e, const std::string& key) {
    auto v = e.find(key);
    return v != e.end() && v->second.string() ? *v->second.string() : std::string();
  }
  static std::string name(const quarn::Dictionary& e) {
    const std::string event = text(e, "event");
    return event.empty() ? text(e, "name") : event;
  }
  // The first event of that name at or after index `from`; an empty one when there is none.
  quarn::Dictionary firstSince(const std::string& event, size_t from) const {
    const auto all = events();
    for (size_t i = from; i < all.size(); ++i)
      if (name(all[i]) == event) return all[i];
    return {};
  }
  // Waits until an event of that name has come at or after index `from`, the probe having
  // ended or `seconds` passed.
  bool waitFor(const std::string& event, int seconds, size_t from = 0) const {
    return wait_for(
        [&] {
          const auto all = events();
          for (size_t i = from; i < all.size(); ++i)
            if (name(all[i]) == event) return true;
          return false;
        },
        seconds);
  }
  // Waits for the probe's end (SIGKILL after `seconds`); its exit status, or -1.
  int finish(int seconds) {
    if (pid_ <= 0) return status_;
    int status = 0;
    const bool ended = seconds > 0 && wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    status_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  // The probe's output and error output, for a failure's message.
  std::string why() const { return read_text(out_) + read_text(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace quarn::testing
