// Files made after the daemon start are not writable by others: the start leaves the umask
// as it was, and log files are the owner's only whatever the umask.
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "logging/scrivel.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/core/pmo_lib.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

TEST(DaemonModes, DaemonStartKeepsTheUmaskAndLogFilesAreTheOwnersOnly) {
  const std::string dir = quarn::testing::make_temp_dir("daemon-modes");
  const std::string log = dir + "/server.log", report = dir + "/umask", plain = dir + "/plain";
  const mode_t old = umask(022);
  const pid_t child = fork();
  if (child == 0) {
    // pmo_asdaemon ends this child with _exit; the daemon goes on as its grandchild.
    if (pmo_asdaemon(1, 1) != 0) _exit(1);
    const mode_t now = umask(0);
    umask(now);
    {
      scrivel::LogWriter w(std::nullopt);
      w.setPath(log);
    }
    ::close(::open(plain.c_str(), O_WRONLY | O_CREAT, 0666));
    std::ofstream(report + ".tmp") << now;
    ::rename((report + ".tmp").c_str(), report.c_str());
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  umask(old);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return mode_of(report) != 07777; }, 10));
  EXPECT_EQ(quarn::testing::read_text(report), "18");  // 022, as the caller had it
  EXPECT_EQ(mode_of(log), 0600u);
  EXPECT_EQ(mode_of(plain) & 022, 0u);

  // Under a zero umask too.
  const mode_t before = umask(0);
  scrivel::LogWriter w(std::nullopt);
  w.setPath(dir + "/zero.log");
  umask(before);
  EXPECT_EQ(mode_of(dir + "/zero.log"), 0600u);
}

}  // namespace
