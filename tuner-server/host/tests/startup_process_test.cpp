// quarn-server's start-up as its own output shows it: the models' log levels of the saved
// initial-setting block apply (a model's lines appear with its level and vanish without it).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "tools/testing/testing.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// One run of quarn-server -p 0 on a fresh home until its start line and a few seconds after;
// its output with the time each line was read.
struct ServerRun {
  std::string out;
  std::vector<std::pair<std::string, Clock::time_point>> lines;
  // When the first line holding text was read, or none.
  const Clock::time_point* at(const std::string& text) const {
    for (const auto& l : lines)
      if (l.first.find(text) != std::string::npos) return &l.second;
    return nullptr;
  }
};

ServerRun run_server(int seconds_after_start) {
  ServerRun r;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return r;
  const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  std::string partial;
  const Clock::time_point deadline0 = Clock::now() + std::chrono::seconds(60);
  Clock::time_point deadline = deadline0;
  bool started = false;
  while (Clock::now() < deadline) {
    char buf[4096];
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      usleep(2000);
      continue;
    }
    const Clock::time_point now = Clock::now();
    r.out.append(buf, size_t(n));
    partial.append(buf, size_t(n));
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
      r.lines.emplace_back(partial.substr(0, nl), now);
      if (!started && r.lines.back().first.find("### Pemmo start") != std::string::npos) {
        started = true;
        deadline = now + std::chrono::seconds(seconds_after_start);
      }
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipefd[0]);
  return r;
}

// Saves instance 0's initial-setting block in this home with the models' levels: the common
// level (offset 76) and the models' level byte (offset 64) cleared, the per-model list (offset
// 376) as given. The tuner server's saved data are written as its own.
void save_levels(const std::string& list) {
  quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
  quarn::UserDefaults::reset_standard();
  MacPD_resetHostState();
  MacPD_setSavedDataInstance(0);
  ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
  std::vector<uint8_t> block(kInitSetSize);
  DRTPF_PD_InitSet_GetInitialSetting(block.data());
  std::memset(&block[76], 0, 4);
  block[64] = 0;
  std::memset(&block[376], 0, 100);
  std::memcpy(&block[376], list.data(), std::min<size_t>(list.size(), 99));
  DRTPF_PD_InitSet_SetInitialSetting(block.data());
  ASSERT_EQ(DRTPF_PD_InitSet_Save(), 0u);
  MacPD_resetHostState();
  quarn::UserDefaults::reset_standard();
  quarn::Bundle::reset_main();
}

TEST(StartupProcess, TheModelsLevelListOfTheInitialSettingsApplies) {
  // The simulated tuner beside it, as the launcher runs the set (without it the start waits
  // for the driver).
  ASSERT_TRUE(quarn::testing::use_test_broadcast(quarn::testing::home() + "/broadcast"));
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  const pid_t driver = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver", nullptr,
                                                     quarn::testing::home() + "/driver.out");
  ASSERT_GT(driver, 0);
  struct Stop {
    pid_t pid;
    ~Stop() { quarn::testing::stop_program(pid); }
  } stop{driver};
  // The system model (0x81) at its full level prints the start's cause; without, it does not.
  save_levels("0x81:15");
  const ServerRun with = run_server(1);
  ASSERT_TRUE(with.at("### Pemmo start")) << with.out;
  EXPECT_TRUE(with.at("------------------ cause=")) << with.out;
  save_levels("");
  const ServerRun without = run_server(1);
  ASSERT_TRUE(without.at("### Pemmo start")) << without.out;
  EXPECT_FALSE(without.at("------------------ cause=")) << without.out;
}

}  // namespace
