// Online storage driven directly: path keeping, the two worker tasks, plain and TTS files.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tools/testing/testing.h"
#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

std::atomic<int> g_available{-1};
std::atomic<int> g_detecting{-1};
std::atomic<int> g_callbacks{0};
std::atomic<uint32_t> g_last{0};

class OnlineStorage : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    dir_ = quarn::testing::make_temp_dir("hdd");
    g_available = -1;
    g_detecting = -1;
    g_callbacks = 0;
  }
  void TearDown() override {
    DRTPF_PD_OnlineStorage_StopForTests();
    ServicesTest::TearDown();
    quarn::testing::remove_tree(dir_);
  }
  // Initialised, path set and started; waits until the storage is available.
  void start() {
    ASSERT_EQ(DRTPF_PD_OnlineStorage_Initialize(), 0u);
    DRTPF_PD_OnlineStorage_SetNotify([](int32_t v) { g_available = v; }, nullptr);
    DRTPF_PD_OnlineStorage_SetNotifyDetecting([](int32_t v) { g_detecting = v; }, nullptr);
    captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath(dir_.c_str()); });
    DRTPF_PD_OnlineStorage_Start();
    ASSERT_TRUE(eventually([] { return g_available.load() == 1; }));
  }
  static bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 10000; i++) {
      if (cond()) return true;
      pmo_task_yield();
    }
    return cond();
  }
  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST(OnlineStorageUninitialised, PathCallsDoNothing) {
  DRTPF_PD_OnlineStorage_SetStoragePath("/tmp/x");
  char path[16] = "untouched";
  DRTPF_PD_OnlineStorage_GetStoragePath(path, sizeof path);
  EXPECT_STREQ(path, "untouched");
  DRTPF_PD_OnlineStorageCapacity_t cap{1, 1, 1, "x"};
  EXPECT_EQ(DRTPF_PD_OnlineStorage_GetCapacity(&cap), PD_ONLN_NOT_AVAILABLE);
  EXPECT_EQ(cap.path, nullptr);
  EXPECT_EQ(cap.unit, 0u);
}

TEST_F(OnlineStorage, PathGetsItsSlashAndIsStoredOnce) {
  ASSERT_EQ(DRTPF_PD_OnlineStorage_Initialize(), 0u);
  EXPECT_NE(captured([] { DRTPF_PD_OnlineStorage_SetStoragePath(""); }).find("is too short"), std::string::npos);
  captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath(dir_.c_str()); });
  char path[PD_ONLN_PATH_MAX];
  DRTPF_PD_OnlineStorage_GetStoragePath(path, sizeof path);
  EXPECT_EQ(std::string(path), dir_ + "/");
  const std::string stored = quarn::paths::store_root() + "/setting/online_storage_path.txt";
  EXPECT_EQ(read_file(stored), dir_ + "/");
  struct stat before {};
  stat(stored.c_str(), &before);
  chmod(stored.c_str(), 0400);  // a rewrite would fail to open it
  captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath((dir_ + "/").c_str()); });
  EXPECT_EQ(read_file(stored), dir_ + "/");
  chmod(stored.c_str(), 0600);
  // The next initialisation reads it back.
  DRTPF_PD_OnlineStorage_StopForTests();
  EXPECT_NE(captured([] { DRTPF_PD_OnlineStorage_Initialize(); }).find("Path     : " + dir_ + "/"), std::string::npos);
}

TEST_F(OnlineStorage, NothingIsServedBeforeStart) {
  ASSERT_EQ(DRTPF_PD_OnlineStorage_Initialize(), 0u);
  captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath(dir_.c_str()); });
  DRTPF_PD_OnlineStorage_Mkdir("early", [](uint32_t r) { g_last = r; g_callbacks++; });
  for (int i = 0; i < 50; i++) pmo_task_yield();
  EXPECT_EQ(g_callbacks.load(), 0);
  int32_t available = 7;
  DRTPF_PD_OnlineStorage_SetNotify([](int32_t v) { g_available = v; }, &available);
  EXPECT_EQ(available, 0);
  DRTPF_PD_OnlineStorage_Start();
  ASSERT_TRUE(eventually([] { return g_callbacks.load() == 1; }));
  EXPECT_EQ(g_last.load(), 0u);
  struct stat st;
  EXPECT_EQ(stat((dir_ + "/early").c_str(), &st), 0);
}

TEST_F(OnlineStorage, DirectoriesFilesAndExistence) {
  start();
  EXPECT_EQ(g_detecting.load(), 0);
  DRTPF_PD_OnlineStorageCapacity_t cap{};
  EXPECT_EQ(DRTPF_PD_OnlineStorage_GetCapacity(&cap), 0u);
  EXPECT_EQ(cap.unit, 32768u);
  EXPECT_GT(cap.total, 0u);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Mkdir("a", nullptr), 0u);
  EXPECT_EQ(captured([] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Mkdir("a", nullptr), PD_ONLN_FS_ERROR); }).empty(), false);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Mkdir("a/b", nullptr), 0u);
  write(dir_ + "/a/b/f", "x");
  EXPECT_EQ(DRTPF_PD_OnlineStorage_ChkExist("a/b/f"), 0u);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Delete("a/b/f", nullptr), 0u);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_ChkExist("a/b/f"), PD_ONLN_FS_ERROR);
  write(dir_ + "/a/b/g", "x");
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Rmdir("a", nullptr), 0u);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_ChkExist("a"), PD_ONLN_FS_ERROR);

  // A plain write transfer, then a read transfer from an offset.
  int32_t w = DRTPF_PD_OnlineStorage_Open("plain.bin", PD_ONLN_MODE_WRITE, 0, nullptr);
  ASSERT_GE(w, 0);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Write(w, "hello ", 0, 6, nullptr), 0u);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Write(w, "world", 0, 5, nullptr), 0u);
  char c;
  EXPECT_NE(captured([&] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Read(w, &c, 0, 1, nullptr), PD_ONLN_BAD_SLOT); })
                .find("write fd"), std::string::npos);
  // Another request while the transfer runs is refused.
  EXPECT_NE(captured([] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Mkdir("x", nullptr), PD_ONLN_BAD_SEQUENCE); })
                .find("bad write file access"), std::string::npos);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Close(w, nullptr), 0u);
  EXPECT_EQ(read_file(dir_ + "/plain.bin"), "hello world");

  int32_t r = DRTPF_PD_OnlineStorage_Open("plain.bin", PD_ONLN_MODE_READ, 6, nullptr);
  ASSERT_GE(r, 0);
  EXPECT_NE(r, w);  // the hint moved on
  char buf[6] = {};
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Read(r, buf, 0, 5, nullptr), 0u);
  EXPECT_STREQ(buf, "world");
  EXPECT_NE(captured([&] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Write(r, "x", 0, 1, nullptr), PD_ONLN_BAD_SLOT); })
                .find("read fd"), std::string::npos);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Close(r, nullptr), 0u);
  captured([] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Open("missing", PD_ONLN_MODE_READ, 0, nullptr), -1); });
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Open("x", 4, 0, nullptr), -1);
  EXPECT_NE(captured([] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Read(40, nullptr, 0, 1, nullptr), PD_ONLN_BAD_SLOT); })
                .find("unknown fd 40"), std::string::npos);
}

TEST_F(OnlineStorage, TtsFilesLiveInMemoryUntilTheirClose) {
  start();
  int32_t w = DRTPF_PD_OnlineStorage_Open("rec.tts", PD_ONLN_MODE_TTS_WRITE, 0, nullptr);
  ASSERT_GE(w, 0);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Write(w, "0123456789", 0, 10, nullptr), 0u);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/rec.tts").c_str(), &st), 0);  // nothing on disk yet

  int32_t r = DRTPF_PD_OnlineStorage_Open("rec.tts", PD_ONLN_MODE_TTS_READ, 2, nullptr);
  ASSERT_GE(r, 0);
  char buf[5] = {};
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Read(r, buf, 0, 4, nullptr), 0u);
  EXPECT_STREQ(buf, "2345");
  // A second TTS file takes the other buffer; a third open is refused.
  int32_t w2 = DRTPF_PD_OnlineStorage_Open("two.tts", PD_ONLN_MODE_TTS_WRITE, 0, nullptr);
  ASSERT_GE(w2, 0);
  std::string out = captured([] { EXPECT_EQ(DRTPF_PD_OnlineStorage_Open("three.tts", PD_ONLN_MODE_TTS_WRITE, 0, nullptr), -1); });
  EXPECT_NE(out.find("Last TTS data file is not closed"), std::string::npos);

  EXPECT_EQ(DRTPF_PD_OnlineStorage_Close(w, nullptr), 0u);
  EXPECT_EQ(read_file(dir_ + "/rec.tts"), "0123456789");
  // After the close the reader goes on from disk.
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Read(r, buf, 0, 4, nullptr), 0u);
  EXPECT_STREQ(buf, "6789");
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Close(r, nullptr), 0u);
  EXPECT_EQ(DRTPF_PD_OnlineStorage_Close(w2, nullptr), 0u);
  EXPECT_EQ(read_file(dir_ + "/two.tts"), "");
}

TEST_F(OnlineStorage, OpenWaitsForAFreeSlot) {
  // Before the start slot 0 is not free and nothing is served: 31 opens take every slot.
  ASSERT_EQ(DRTPF_PD_OnlineStorage_Initialize(), 0u);
  captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath(dir_.c_str()); });
  for (int i = 1; i < PD_ONLN_SLOTS; i++) {
    EXPECT_EQ(DRTPF_PD_OnlineStorage_Open(("f" + std::to_string(i)).c_str(), PD_ONLN_MODE_READ, 0,
                                          [](uint32_t) { g_callbacks++; }),
              i);
  }
  std::atomic<int32_t> late{-100};
  ::testing::internal::CaptureStdout();
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    late = DRTPF_PD_OnlineStorage_Open("late", PD_ONLN_MODE_READ, 0, [](uint32_t) {});
  });
  // The late open must be waiting for a slot before the start frees one: its thread asleep.
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    if (tid.load() == 0) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
  }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(late.load(), -100);
  DRTPF_PD_OnlineStorage_Start();  // the failed opens free their slots
  t.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(late.load(), 0);
  EXPECT_NE(out.find("nothing fd buffer mode=0"), std::string::npos);
  EXPECT_TRUE(eventually([] { return g_callbacks.load() == PD_ONLN_SLOTS - 1; }));
}

}  // namespace
