/*
 * Checks the process-wide calls: starting and resetting the runtime, closing descriptors and
 * turning into a daemon. The last two change the process that makes them, so they run in a forked
 * child. That child answers through its exit status or, once detached from the test, through a
 * report file that the parent polls for.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/testing/testing.h"
#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

TEST(LibTest, StartAndResetCanBeRepeated) {
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(pmo_libinit(), 0);
        EXPECT_EQ(pmo_printf_getcon(), PMO_CON_STDOUT);
        // The second round gets id 1 again only if the reset emptied the queue table; the task and
        // zone ids below show the same for theirs.
        EXPECT_EQ(pmo_msgq_create(4, 4, "again"), 1);  // ids start over
        EXPECT_EQ(pmo_task_create("again", [](_pmo_taskinfo_t *) {}, 1, 0, 0, nullptr), 0);
        const _pmo_mzone_config_t c{nullptr, 2, 4096, 0, 4096};
        int32_t id = 0;
        EXPECT_EQ(pmo_mzone_create("again", &c, &id), 0);
        EXPECT_EQ(id, 1);
        pmo_clock_inject(0, 0);
        pmo_runtime_reset();
        EXPECT_EQ(pmo_clock_injected(), 0);
        EXPECT_EQ(pmo_printf_getcon(), 0);
    }
}

TEST(LibTest, CloseAllDescriptorsFromOne) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int a = open("/dev/null", O_RDONLY);
        // open() gives the lowest free descriptor, so b lies above a and has to be closed along
        // with it.
        const int b = open("/dev/null", O_RDONLY);
        pmo_close_allfd(a);
        const bool closed = fcntl(a, F_GETFD) < 0 && fcntl(b, F_GETFD) < 0;
        const bool kept = fcntl(2, F_GETFD) >= 0;
        _exit(closed && kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LibTest, DaemonRunsDetachedInTheRoot) {
    const std::string report = quarn::testing::home() + "/daemon.txt";
    // Written under another name and renamed when complete, so the parent's poll for the report
    // cannot find a half-written file.
    const std::string tmp = report + ".tmp";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A known mask to compare with: the daemon prints it in decimal, so 022 travels as 18.
        umask(022);
        if (pmo_asdaemon(0, 0) != 0) _exit(2);
        // The daemon: report what it became, then end.
        char cwd[256] = {0};
        const bool got_cwd = getcwd(cwd, sizeof cwd) != nullptr;
        // The mask can be read only by setting it, hence the throwaway 0.
        const mode_t mask = umask(0);
        struct stat null_st, fd_st;
        int null_fds = 0;
        stat("/dev/null", &null_st);
        // Comparing device numbers recognises /dev/null whatever path the descriptor was opened
        // by.
        for (int fd = 0; fd < 3; fd++)
            if (fstat(fd, &fd_st) == 0 && fd_st.st_rdev == null_st.st_rdev) null_fds++;
        FILE *f = fopen(tmp.c_str(), "w");
        if (f) {
            fprintf(f, "%s %d %d %d\n", got_cwd ? cwd : "?", getsid(0) == getpid() ? 0 : 1,
                    static_cast<int>(mask), null_fds);
            fclose(f);
            rename(tmp.c_str(), report.c_str());
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The session leader forked once more, so the daemon is not even a session leader.
    ASSERT_TRUE(eventually([&] { return access(report.c_str(), F_OK) == 0; }));
    std::ifstream in(report);
    std::string cwd;
    int leader = -1, mask = -1, null_fds = -1;
    in >> cwd >> leader >> mask >> null_fds;
    EXPECT_EQ(cwd, "/");
    // 1 stands for "not a session leader": the daemon writes 0 when its session id equals its pid.
    EXPECT_EQ(leader, 1);
    EXPECT_EQ(mask, 022);  // the umask is left as the caller had it
    EXPECT_EQ(null_fds, 3);
}

}  // namespace
