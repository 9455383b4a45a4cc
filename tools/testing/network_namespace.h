// Process tests that bring up network services run each test again inside a private network
// namespace of its own (`unshare -rn`, a user and network namespace that needs no root, or
// `unshare -n` when the test runs as root), so that parallel runs never meet on ports or
// multicast groups.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::testing {

// The running test program's own path.
inline std::string self_exe() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Runs the program's tests that `filter` selects inside a new network namespace with the
// environment variable `inside` set to 1: their exit status, or -1 when no namespace can be
// made here. With host_users (and root), `unshare -n` is tried first: the namespace keeps the
// host's user ids, so a test can act as another user there (a user namespace maps root alone).
inline int run_in_network_namespace(const char* inside, const std::string& filter, bool host_users = false) {
  std::vector<std::string> ways{"unshare -rn"};
  if (::geteuid() == 0) ways.insert(host_users ? ways.begin() : ways.end(), "unshare -n");
  for (const std::string& way : ways) {
    if (std::system((way + " true >/dev/null 2>&1").c_str()) != 0) continue;
    const std::string cmd = std::string(inside) + "=1 " + way + " '" + self_exe() +
                            "' --gtest_filter='" + filter + "'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  }
  return -1;
}

// Runs the current test again, alone, inside a new network namespace (as above).
inline int rerun_in_network_namespace(const char* inside, bool host_users = false) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return run_in_network_namespace(inside, std::string(info->test_suite_name()) + "." + info->name(), host_users);
}

// Runs the tests of the current suite that this run selects (by the program's filter and, in a
// sharded run, its shard) again inside one new network namespace, once: the suite's tests
// share what its set-up starts there. The first test of the suite to ask runs them, *first is
// then true; the later ones get the same status. -1 when no namespace can be made here.
inline int rerun_suite_in_network_namespace(const char* inside, bool* first) {
  static std::map<std::string, int> ran;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string suite = info->test_suite_name();
  *first = false;
  if (const auto it = ran.find(suite); it != ran.end()) return it->second;
  *first = true;
  // The suite's tests that this run selects (its filter and, in a sharded run, its shard):
  // the run inside selects them by name, as its own shard settings are gone.
  std::string filter;
  const ::testing::TestSuite* tests = ::testing::UnitTest::GetInstance()->current_test_suite();
  for (int i = 0; tests && i < tests->total_test_count(); ++i)
    if (const ::testing::TestInfo* t = tests->GetTestInfo(i); t->should_run())
      filter += (filter.empty() ? "" : ":") + suite + "." + t->name();
  if (filter.empty()) filter = suite + "." + info->name();
  const int status = run_in_network_namespace(inside, filter);
  ran[suite] = status;
  return status;
}

}  // namespace quarn::testing

// As QUARN_RUN_IN_NETWORK_NAMESPACE, for a suite whose tests share one set-up inside one
// namespace (started by the fixture's SetUpTestSuite only when `inside` is set): outside, the
// suite's first test runs them all there and takes their result; the others are skipped.
#define QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(inside)                                         \
  do {                                                                                       \
    if (!std::getenv(inside)) {                                                              \
      bool first_ = false;                                                                   \
      const int rc_ = quarn::testing::rerun_suite_in_network_namespace(inside, &first_);     \
      if (rc_ < 0)                                                                           \
        GTEST_SKIP() << "no private network namespace: neither `unshare -rn` nor (as root) "  \
                        "`unshare -n` works here";                                           \
      if (!first_) GTEST_SKIP() << "run inside the namespace with the first test of its suite"; \
      EXPECT_EQ(rc_, 0) << "the suite failed inside its namespace (output above)";           \
      return;                                                                                \
    }                                                                                        \
  } while (0)

// Outside the namespace: runs the test inside one and takes its result (skips when none can be
// made); inside it (the variable `inside` set), the test body goes on.
#define QUARN_RUN_IN_NETWORK_NAMESPACE(inside) QUARN_RUN_IN_NETWORK_NAMESPACE_AS(inside, false)
// The same in a namespace that keeps the host's user ids when the test runs as root.
#define QUARN_RUN_IN_NETWORK_NAMESPACE_WITH_HOST_USERS(inside) QUARN_RUN_IN_NETWORK_NAMESPACE_AS(inside, true)
#define QUARN_RUN_IN_NETWORK_NAMESPACE_AS(inside, host_users)                               \
  do {                                                                                      \
    if (!std::getenv(inside)) {                                                             \
      const int rc_ = quarn::testing::rerun_in_network_namespace(inside, host_users);       \
      if (rc_ < 0)                                                                          \
        GTEST_SKIP() << "no private network namespace: neither `unshare -rn` nor (as root) " \
                        "`unshare -n` works here";                                          \
      EXPECT_EQ(rc_, 0) << "the test failed inside its namespace (output above)";          \
      return;                                                                               \
    }                                                                                       \
  } while (0)
