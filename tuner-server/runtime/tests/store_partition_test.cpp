// Partitions: layouts, generations, fall-back to an intact generation, cut-off writes.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tuner-server/runtime/store/pmo_mtd_flash.h"
#include "tuner-server/runtime/tests/store_test_util.h"

using namespace store_test;

namespace {

constexpr uint32_t kSetting = 3;  // "./setting/SettingInfo.data"
const std::string kSettingRel = "setting/SettingInfo.data";
const char *const kSuffix[] = {"", ".1", ".2"};

TEST(StoreChecksum, LittleEndianWordsContinueAcrossChunks) {
    EXPECT_EQ(_getChecksum(0, "abc", 3, 0), 0x00636261u);
    EXPECT_EQ(_getChecksum(0, "", 0, 0), 0u);
    const char data[] = "0123456789abcdefg";
    const uint32_t whole = _getChecksum(0, data, 17, 0);
    for (size_t split : {1u, 2u, 3u, 5u, 16u}) {
        uint32_t part = _getChecksum(0, data, split, 0);
        EXPECT_EQ(_getChecksum(part, data + split, 17 - split, static_cast<uint32_t>(split)), whole) << split;
    }
}

class StorePartition : public StoreTest {};

TEST_F(StorePartition, FirstStartOnAnEmptyRootMakesEveryPartitionWritable) {
    const mode_t old_mask = umask(022);
    testing::internal::CaptureStdout();
    Start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NAND Flash is blank"), std::string::npos);
    EXPECT_NE(out.find("Complete!"), std::string::npos);
    EXPECT_EQ(umask(old_mask), 022) << "the start-up must leave the umask alone";

    EXPECT_EQ(mode_of(""), 0700);
    for (const char *dir : {"setting", "flashDev", "bin", "defaultResource/setting", "defaultResource/flashDev"})
        EXPECT_EQ(mode_of(dir), 0700) << dir;
    EXPECT_FALSE(exists("setting/initial_write.txt"));

    for (uint32_t p = 0; p < PMO_MTD_PARTITION_COUNT; ++p) {
        const Bytes data = bytes("partition " + std::to_string(p));
        ASSERT_EQ(write_part(p, data), 0) << p;
        int32_t r = -99;
        EXPECT_EQ(read_part(p, &r), data) << p;
        EXPECT_EQ(r, 0) << p;
        const std::string rel = std::string(pmo_mtd_get_file_path(p)).substr(2);
        EXPECT_EQ(mode_of(rel), 0600) << rel;
    }
    EXPECT_EQ(pmo_mtd_get_file_path(PMO_MTD_PARTITION_COUNT), nullptr);
}

TEST_F(StorePartition, WholeWritesCycleGenerationsAndKeepLayoutA) {
    Start();
    // The first write of a partition without any file creates N; later ones cycle.
    const char *expect[] = {"SettingInfo.data", "SettingInfo.data.1", "SettingInfo.data.2", "SettingInfo.data",
                            "SettingInfo.data.1"};
    for (int round = 0; round < 5; ++round) {
        const Bytes data = bytes("round " + std::to_string(round) + std::string(round * 7, 'x'));
        ASSERT_EQ(write_part(kSetting, data), 0);
        ASSERT_EQ(list("setting"), std::vector<std::string>{expect[round]}) << round;
        const Bytes file = read_raw("setting/" + std::string(expect[round]));
        ASSERT_EQ(file.size(), data.size() + 12);
        EXPECT_EQ(le32(file, 0), data.size());
        EXPECT_EQ(Bytes(file.begin() + 8, file.end() - 4), data);
        EXPECT_EQ(le32(file, 8 + data.size()), _getChecksum(0, data.data(), data.size(), 0));
        EXPECT_EQ(read_part(kSetting), data);
    }
}

TEST_F(StorePartition, SeveralWholeWritesInOneOpenEachStartANewGeneration) {
    Start();
    ASSERT_EQ(write_part(kSetting, bytes("first")), 0);
    int32_t h = pmo_mtd_open(0, kSetting, PMO_MTD_MODE_WRITE);
    ASSERT_EQ(h, kSetting);
    ASSERT_EQ(pmo_mtd_write(h, 0, "second", 6), 0);
    EXPECT_EQ(list("setting"), std::vector<std::string>{"SettingInfo.data.1"});
    ASSERT_EQ(pmo_mtd_write(h, 0, "third", 5), 0);
    EXPECT_EQ(list("setting"), std::vector<std::string>{"SettingInfo.data.2"});
    ASSERT_EQ(pmo_mtd_close(h), 0);
    EXPECT_EQ(read_part(kSetting), bytes("third"));
}

TEST_F(StorePartition, SequentialWriteMakesLayoutBAndReadsBackInPieces) {
    Start();
    int32_t h = pmo_mtd_open(0, 0, PMO_MTD_MODE_SEQ_WRITE);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(pmo_mtd_write(h, 0, "hello ", 6), 0);
    ASSERT_EQ(pmo_mtd_write(h, 0, "world", 5), 0);
    EXPECT_EQ(devPartTable.info[0].curr_offset, 11u);
    ASSERT_EQ(pmo_mtd_close(h), 0);

    const Bytes file = read_raw("flashDev/EPG1.data");
    ASSERT_EQ(file.size(), 11u + 20);
    EXPECT_EQ(le32(file, 0), FLASH_MARKER);
    EXPECT_EQ(le32(file, 4), FLASH_MARKER);
    EXPECT_EQ(le32(file, 19), _getChecksum(0, "hello world", 11, 0));
    EXPECT_EQ(le32(file, 23), 11u);

    h = pmo_mtd_open(0, 0, PMO_MTD_MODE_SEQ_READ);
    ASSERT_EQ(h, 0);
    pmo_mtd_info_t info{};
    ASSERT_EQ(pmo_mtd_getInfo(h, &info), 0);
    EXPECT_EQ(info.size, 11u);
    EXPECT_EQ(info.time, le32(file, 27));
    uint32_t csum = 0;
    ASSERT_EQ(pmo_mtd_getChkSum(h, &csum), 0);
    EXPECT_EQ(csum, _getChecksum(0, "hello world", 11, 0));
    EXPECT_EQ(pmo_mtd_check(h), 0);
    char buf[6] = {};
    ASSERT_EQ(pmo_mtd_seek(h, 6), 0);
    ASSERT_EQ(pmo_mtd_read(h, 0, buf, 5), 0);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(devPartTable.info[0].curr_offset, 11u);
    EXPECT_EQ(pmo_mtd_seek(h, 12), -1) << "beyond the stored size";
    ASSERT_EQ(pmo_mtd_seek(h, 0), 0);
    ASSERT_EQ(pmo_mtd_read(h, 0, buf, 5), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(pmo_mtd_write(h, 0, "x", 1), -1) << "not a writing mode";
    ASSERT_EQ(pmo_mtd_close(h), 0);

    // A whole read takes layout B as well.
    EXPECT_EQ(read_part(0), bytes("hello world"));
}

TEST_F(StorePartition, ClearedPartitionsAreEmpty) {
    Start();
    ASSERT_EQ(write_part(kSetting, bytes("content")), 0);
    int32_t h = pmo_mtd_open(0, kSetting, PMO_MTD_MODE_WRITE);
    ASSERT_EQ(pmo_mtd_clear(h), 0);
    ASSERT_EQ(pmo_mtd_close(h), 0);
    h = pmo_mtd_open(0, kSetting, PMO_MTD_MODE_READ);
    pmo_mtd_info_t info{1, 1};
    ASSERT_EQ(pmo_mtd_getInfo(h, &info), 0);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.time, 0u);
    EXPECT_EQ(pmo_mtd_check(h), 0);
    pmo_mtd_close(h);

    h = pmo_mtd_open(0, 1, PMO_MTD_MODE_SEQ_WRITE);
    ASSERT_EQ(pmo_mtd_write(h, 0, "dropped", 7), 0);
    ASSERT_EQ(pmo_mtd_clear(h), 0);
    ASSERT_EQ(pmo_mtd_write(h, 0, "kept", 4), 0);
    ASSERT_EQ(pmo_mtd_close(h), 0);
    EXPECT_EQ(read_part(1), bytes("kept"));
}

TEST_F(StorePartition, TwoGenerationsReadTheOlderCompleteOne) {
    Start();
    struct Case {
        std::vector<int> gens;
        int read;
    };
    for (const Case &c : {Case{{0, 2}, 2}, Case{{0, 1}, 0}, Case{{1, 2}, 1}}) {
        for (const char *g : {"", ".1", ".2"}) unlink(at(kSettingRel + g).c_str());
        for (int g : c.gens) write_raw(kSettingRel + kSuffix[g], layout_a(bytes("gen" + std::to_string(g)), 1));
        EXPECT_EQ(read_part(kSetting), bytes("gen" + std::to_string(c.read))) << c.read;
    }
}

TEST_F(StorePartition, ChecksumErrorInOneLayoutFallsBackToTheOther) {
    Start();
    struct Case {
        Bytes base, other;  // N (chosen by the reading rule) and N.1
        const char *expect;
    };
    Bytes bad_a = layout_a(bytes("whole old"), 5);
    bad_a[9] ^= 0x40;
    Bytes bad_b = layout_b(bytes("sequential old"), 5);
    bad_b[10] ^= 0x01;
    for (const Case &c : {Case{bad_a, layout_b(bytes("sequential new"), 6), "sequential new"},
                          Case{bad_b, layout_a(bytes("whole new"), 6), "whole new"}}) {
        write_raw(kSettingRel, c.base);
        write_raw(kSettingRel + ".1", c.other);
        EXPECT_EQ(read_part(kSetting), bytes(c.expect));
    }
    // A damaged generation with nothing to fall back to is a failed read, and the caller's
    // buffer is left untouched.
    unlink(at(kSettingRel + ".1").c_str());
    int32_t h = pmo_mtd_open(0, kSetting, PMO_MTD_MODE_READ);
    ASSERT_GE(h, 0);
    char buf[14];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(pmo_mtd_read(h, 0, buf, 14), -10);
    EXPECT_EQ(std::string(buf, 14), std::string(14, '#'));
    pmo_mtd_close(h);
}

// Cuts the process off at a point of the write, as a power loss would.
void kill_self(int32_t) { raise(SIGKILL); }
int32_t s_kill_point = 0;
void kill_at(int32_t point) {
    if (point == s_kill_point) kill_self(point);
}

TEST_F(StorePartition, CutOffWritesLoseNothing) {
    struct Case {
        int32_t point;
        uint32_t mode;
        bool same_open;  // the cut write is the second whole write of one open
    };
    const Case cases[] = {
        {FLASH_HOOK_AFTER_HEAD, PMO_MTD_MODE_WRITE, false},
        {FLASH_HOOK_BEFORE_ROTATE, PMO_MTD_MODE_WRITE, false},
        {FLASH_HOOK_AFTER_HEAD, PMO_MTD_MODE_WRITE, true},
        {FLASH_HOOK_BEFORE_ROTATE, PMO_MTD_MODE_WRITE, true},
        {FLASH_HOOK_BEFORE_ROTATE, PMO_MTD_MODE_SEQ_WRITE, false},
    };
    Start();
    int round = 0;
    for (const Case &c : cases) {
        const Bytes before = bytes("before " + std::to_string(round++));
        ASSERT_EQ(write_part(kSetting, before), 0);
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            pmo_mtd_libinit();
            int32_t h = pmo_mtd_open(0, kSetting, c.mode);
            if (c.same_open) pmo_mtd_write(h, 0, "in between", 10);
            s_kill_point = c.point;
            Flash_setTestHook(kill_at);
            pmo_mtd_write(h, 0, "the new content", 15);
            pmo_mtd_close(h);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "point " << c.point;

        Start();
        int32_t r = -99;
        const Bytes got = read_part(kSetting, &r);
        EXPECT_EQ(r, 0);
        const Bytes expect = c.same_open ? bytes("in between") : before;
        EXPECT_TRUE(got == expect || (c.point == FLASH_HOOK_BEFORE_ROTATE && got == bytes("the new content")))
            << "point " << c.point << " mode " << c.mode << ": " << std::string(got.begin(), got.end());
        // The next write overwrites the cut generation and leaves a single file.
        ASSERT_EQ(write_part(kSetting, bytes("after")), 0);
        EXPECT_EQ(read_part(kSetting), bytes("after"));
        EXPECT_EQ(list("setting").size(), 1u);
    }
}

// Large transfers give the store away between chunks; a task that waits meanwhile must
// neither block for the whole transfer's length nor see a half-written partition.
TEST_F(StorePartition, TransfersOfTwoTasksInterleaveSafely) {
    Start();
    ASSERT_EQ(write_part(kSetting, bytes("small")), 0);
    std::atomic<bool> writing{true};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (writing.load())
            if (read_part(kSetting) != bytes("small")) bad_reads++;
    });
    Bytes big(3 * FLASH_CHUNK + 123);
    for (int round = 0; round < 8; ++round) {
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + round);
        ASSERT_EQ(write_part(2, big), 0);
        ASSERT_EQ(read_part(2), big);
    }
    writing.store(false);
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0);
}

TEST_F(StorePartition, RefusedCalls) {
    Start();
    ASSERT_EQ(write_part(kSetting, bytes("four")), 0);
    EXPECT_EQ(pmo_mtd_open(1, kSetting, PMO_MTD_MODE_READ), -1);
    EXPECT_EQ(pmo_mtd_open(0, PMO_MTD_PARTITION_COUNT, PMO_MTD_MODE_READ), -1);
    EXPECT_EQ(pmo_mtd_open(0, kSetting, 3), -5);
    EXPECT_EQ(pmo_mtd_open(0, 60, PMO_MTD_MODE_READ), -5) << "no file in any generation";

    int32_t h = pmo_mtd_open(0, kSetting, PMO_MTD_MODE_READ);
    ASSERT_EQ(h, kSetting);
    EXPECT_EQ(pmo_mtd_open(0, kSetting, PMO_MTD_MODE_READ), -5) << "already open";
    char buf[8];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(pmo_mtd_read(h, 0, buf, 5), -1) << "size other than the stored one";
    EXPECT_EQ(std::string(buf, 8), std::string(8, '#'));
    EXPECT_EQ(pmo_mtd_read(h, 4, buf, 4), -1);
    EXPECT_EQ(pmo_mtd_read(h, 0, nullptr, 4), -1);
    EXPECT_EQ(pmo_mtd_read(0x10000 | h, 0, buf, 4), -1);
    EXPECT_EQ(pmo_mtd_clear(h), -1) << "not a writing mode";
    EXPECT_EQ(pmo_mtd_seek(h, 0), -1) << "not sequential";
    EXPECT_EQ(pmo_mtd_getInfo(h, nullptr), -1);
    EXPECT_EQ(pmo_mtd_read(h, 0, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "four");
    EXPECT_EQ(pmo_mtd_close(h), 0);
    EXPECT_EQ(pmo_mtd_close(h), -1) << "already closed";

    h = pmo_mtd_open(0, 54, PMO_MTD_MODE_WRITE);  // maximum 128 bytes: a warning only
    testing::internal::CaptureStdout();
    const Bytes big(200, 7);
    EXPECT_EQ(pmo_mtd_write(h, 0, big.data(), 200), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pmo_mtd_write: over max size!"), std::string::npos);
    EXPECT_EQ(pmo_mtd_write(h, 1, big.data(), 1), -1);
    EXPECT_EQ(pmo_mtd_close(h), 0);
    EXPECT_EQ(read_part(54), big);
}

}  // namespace
