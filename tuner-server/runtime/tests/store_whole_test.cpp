// The store keeps every acknowledged write: writers killed at random points, two processes
// writing one partition, and a write after a read fell back from a damaged generation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/store/pmo_mtd_flash.h"
#include "tuner-server/runtime/tests/store_test_util.h"

using namespace store_test;

namespace {

constexpr uint32_t kSetting = 3;  // "./setting/SettingInfo.data"
const char *const kPlain = "setting/counter.txt";

class StoreWhole : public StoreTest {
protected:
    std::string Restart() {
        testing::internal::CaptureStdout();
        Start();
        return testing::internal::GetCapturedStdout();
    }
};

bool has(const std::string &out, const std::string &line) { return out.find(line) != std::string::npos; }

std::string read_plain(const char *name) {
    int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_READ);
    if (h < 0) return "<none>";
    std::string s;
    char buf[64];
    int32_t n;
    while ((n = pmo_mtd_file_read(h, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    pmo_mtd_file_close(h);
    return s;
}

bool write_plain(const char *name, const std::string &text) {
    int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_WRITE);
    if (h < 0) return false;
    bool ok = pmo_mtd_file_write(h, text.data(), static_cast<uint32_t>(text.size())) ==
              static_cast<int32_t>(text.size());
    return pmo_mtd_file_close(h) == 0 && ok;
}

// A version text long enough that a rewrite spans more than one system write.
std::string version(int k) { return "version " + std::to_string(k) + std::string(3000, 'x'); }

int version_of(const std::string &s) {
    if (s.rfind("version ", 0) != 0 || s.size() < 3008) return -1;
    int k = std::atoi(s.c_str() + 8);
    return s == version(k) ? k : -1;
}

// Writer process: versions 1, 2, ... of the partition and of the plain file, alternately;
// each acknowledged version's number goes to the pipe.
[[noreturn]] void writer(int ack) {
    pmo_mtd_libinit();
    for (int k = 1;; ++k) {
        const std::string v = version(k);
        bool ok = (k % 2 == 0) ? write_part(kSetting, Bytes(v.begin(), v.end())) == 0 : write_plain(kPlain, v);
        if (!ok) _exit(3);
        if (write(ack, &k, sizeof k) != sizeof k) _exit(4);
    }
}

TEST_F(StoreWhole, KilledWritersLoseNoAcknowledgedVersion) {
    Start();
    // The store is in use from here: without a SettingInfo partition a start finds the flash
    // blank and empties setting/, plain files and all, as a first start does. Under load a
    // writer may be killed after its first plain version and before it ever opens the
    // partition, so the partition holds a version 0 before the first writer runs.
    {
        const std::string v = version(0);
        ASSERT_EQ(write_part(kSetting, Bytes(v.begin(), v.end())), 0);
    }
    std::mt19937 random(12345);
    int last_part = 0, last_plain = 0;  // acknowledged before this round
    for (int trial = 0; trial < 60; ++trial) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer(fds[1]);
        }
        close(fds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed a write: " << WEXITSTATUS(status);
        int k, acked = 0;
        while (read(fds[0], &k, sizeof k) == sizeof k) acked = k;
        close(fds[0]);
        // The child counted from 1 again, so its acknowledged versions of this round are
        // the even (partition) and odd (plain file) numbers up to acked.
        Start();
        int32_t r = -99;
        const Bytes p = read_part(kSetting, &r);
        const int part = version_of(std::string(p.begin(), p.end()));
        const int plain = version_of(read_plain(kPlain));
        const int part_acked = acked >= 2 ? acked - acked % 2 : 0;
        const int plain_acked = acked >= 1 ? acked - (acked + 1) % 2 : 0;
        if (part_acked > 0) {
            EXPECT_EQ(r, 0) << "trial " << trial;
            EXPECT_GE(part, part_acked) << "trial " << trial;
            EXPECT_LE(part, part_acked + 2) << "trial " << trial;
        } else if (last_part > 0) {
            EXPECT_GE(part, 2) << "trial " << trial << ": the previous round's version is gone";
        }
        if (plain_acked > 0) {
            EXPECT_GE(plain, plain_acked) << "trial " << trial;
            EXPECT_LE(plain, plain_acked + 2) << "trial " << trial;
        } else if (last_plain > 0) {
            EXPECT_GE(plain, 1) << "trial " << trial << ": the previous round's version is gone";
        }
        if (part_acked > 0) last_part = part_acked;
        if (plain_acked > 0) last_plain = plain_acked;
    }
}

// Two processes, as the two instances, writing the same partition and the same plain file:
// every write succeeds and the result is always one whole version.
TEST_F(StoreWhole, TwoWritersLeaveThePartitionReadable) {
    Start();
    // The store in use, as the instances find it after the first start. A start that finds
    // neither SettingInfo partition whole takes the store as blank and makes it again, wiping
    // what the other writer has under way. The installed first-time data hold both partitions,
    // so there only the first start is blank; this test's store has no first-time data, so
    // without this write the second writer's start could find the first one's store blank.
    const std::string first = version(1);
    ASSERT_EQ(write_part(kSetting, Bytes(first.begin(), first.end())), 0);
    ASSERT_TRUE(write_plain(kPlain, first));
    for (int round = 0; round < 20; ++round) {
        pid_t pids[2];
        for (int w = 0; w < 2; ++w) {
            fflush(stdout);
            pids[w] = fork();
            ASSERT_GE(pids[w], 0);
            if (pids[w] == 0) {
                pmo_mtd_libinit();
                for (int k = 1; k <= 5; ++k) {
                    const std::string v = version(w * 100 + k);
                    if (write_part(kSetting, Bytes(v.begin(), v.end())) != 0) _exit(1);
                    if (!write_plain(kPlain, v)) _exit(2);
                }
                _exit(0);
            }
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        Start();
        int32_t r = -99;
        const Bytes p = read_part(kSetting, &r);
        EXPECT_EQ(r, 0) << "round " << round;
        EXPECT_GE(version_of(std::string(p.begin(), p.end())), 1) << "round " << round;
        EXPECT_GE(version_of(read_plain(kPlain)), 1) << "round " << round;
    }
}

// The installation ships the first-time data: the first start brings it into the store and
// writes the SettingInfo partitions from it; later starts find a store in use and keep what
// was saved.
TEST_F(StoreWhole, ShippedFirstTimeDataMakesOnlyTheFirstStartBlank) {
    quarn::install::set_resources_dir("");  // the build tree has the installed layout
    const std::string shipped = quarn::paths::join(quarn::install::resources_dir(), "defaultResource/setting");
    const auto default_block =
        quarn::testing::read_bytes(quarn::paths::join(quarn::install::resources_dir(), "SettingInfo_default.data"));
    ASSERT_EQ(default_block.size(), 8180u);
    ASSERT_FALSE(quarn::testing::read_bytes(shipped + "/SettingInfo.data").empty()) << shipped;

    const std::string first = Restart();
    EXPECT_TRUE(has(first, "NAND Flash is blank")) << first;
    EXPECT_TRUE(has(first, "Complete!")) << first;
    EXPECT_EQ(read_part(kSetting), default_block);
    EXPECT_EQ(read_part(kSetting + 1), default_block) << "./setting/SettingInfo2.data";
    EXPECT_TRUE(exists("defaultResource/setting/SettingInfo.data")) << "kept for a later first-time copy";

    constexpr uint32_t kServiceList = 9;  // "./setting/DTVS_ServiceList.data"
    ASSERT_EQ(write_part(kServiceList, bytes("services")), 0);
    ASSERT_EQ(pmo_mtd_create_file("setting/update_mode.txt"), 0);
    ASSERT_EQ(write_part(0, bytes("epg")), 0);
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(Restart(), "") << "start " << start << ": a store in use starts silently";
        EXPECT_EQ(read_part(kServiceList), bytes("services"));
        EXPECT_EQ(read_part(0), bytes("epg"));
        EXPECT_EQ(pmo_mtd_file_exist("setting/update_mode.txt"), 1);
    }

    // A first-time file the store lacks is brought in again; one it holds is left as it is.
    write_raw("defaultResource/setting/SettingInfo2.data", bytes("by hand"));
    ASSERT_EQ(unlink(at("defaultResource/setting/SettingInfo.data").c_str()), 0);
    EXPECT_EQ(Restart(), "");
    EXPECT_EQ(read_raw("defaultResource/setting/SettingInfo.data"),
              quarn::testing::read_bytes(shipped + "/SettingInfo.data"));
    EXPECT_EQ(read_raw("defaultResource/setting/SettingInfo2.data"), bytes("by hand"));
    EXPECT_FALSE(exists("defaultResource/setting/SettingInfo.data.new"));
}

// Both instances starting at once on a blank store: one start copies the first-time data,
// the other finds the store in use; neither wipes what the other brought in or wrote.
TEST_F(StoreWhole, InstancesStartingTogetherCopyTheFirstTimeDataOnce) {
    quarn::install::set_resources_dir("");  // the build tree's shipped first-time data
    for (int round = 0; round < 8; ++round) {
        quarn::testing::remove_tree(root());
        pid_t pids[2];
        std::string outs[2];
        for (int w = 0; w < 2; ++w) {
            outs[w] = quarn::testing::home() + "/start" + std::to_string(w) + ".out";
            fflush(stdout);
            pids[w] = fork();
            ASSERT_GE(pids[w], 0);
            if (pids[w] == 0) {
                int fd = open(outs[w].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(1);
                pmo_mtd_libinit();
                // Saved at once by whichever start finished first.
                const std::string v = version(w + 1);
                if (write_plain(w == 0 ? "setting/mine0.txt" : "setting/mine1.txt", v) != true) _exit(2);
                fflush(stdout);
                _exit(0);
            }
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        int blank = 0;
        for (const auto &out : outs)
            blank += quarn::testing::read_text(out).find("NAND Flash is blank") != std::string::npos;
        EXPECT_EQ(blank, 1) << "round " << round;
        Start();
        EXPECT_EQ(read_part(kSetting).size(), 8180u) << "round " << round;
        EXPECT_EQ(version_of(read_plain("setting/mine0.txt")), 1) << "round " << round;
        EXPECT_EQ(version_of(read_plain("setting/mine1.txt")), 2) << "round " << round;
    }
}

// A damaged newest generation makes the read fall back to the intact one; the next write must
// not go over that intact one, or a cut-off write would leave nothing readable.
void kill_after_head(int32_t point) {
    if (point == FLASH_HOOK_AFTER_HEAD) kill(getpid(), SIGKILL);
}

TEST_F(StoreWhole, WriteAfterAFallBackKeepsTheIntactGeneration) {
    Start();
    ASSERT_EQ(write_part(kSetting, bytes("intact")), 0);
    std::string holder;  // the one generation the write left
    for (const char *g : {"setting/SettingInfo.data", "setting/SettingInfo.data.1", "setting/SettingInfo.data.2"})
        if (exists(g)) holder = g;
    ASSERT_FALSE(holder.empty());
    const Bytes good = read_raw(holder);
    Bytes bad = good;
    bad[9] ^= 0xFF;  // data byte: the checksum no longer matches
    // N and N.1 with N damaged: the reading rule takes N and falls back to N.1.
    std::remove(at(holder).c_str());
    write_raw("setting/SettingInfo.data.1", good);
    write_raw("setting/SettingInfo.data", bad);
    Start();
    EXPECT_EQ(read_part(kSetting), bytes("intact"));

    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pmo_mtd_libinit();
        Flash_setTestHook(kill_after_head);
        write_part(kSetting, bytes("cut off"));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    Start();
    int32_t r = -99;
    EXPECT_EQ(read_part(kSetting, &r), bytes("intact"));
    EXPECT_EQ(r, 0);
}

}  // namespace
