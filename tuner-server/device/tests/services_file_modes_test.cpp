// Online-storage folders and files are the owner's only, whatever the umask (daemon start
// used to clear it).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tools/testing/testing.h"
#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/tests/services_fixture.h"

namespace {

// Runs the storage service on a temporary directory with the umask cleared, then checks the
// permission bits of what it creates there. The notify callback puts its value into this atomic,
// and the test waits for a 1 before it makes a folder or opens a file.
std::atomic<int> g_available{-1};

class OnlineStorageModes : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    dir_ = quarn::testing::make_temp_dir("hdd-modes");
    g_available = -1;
    // Under umask 0 the kernel strips no bits, so a folder made with mode 0777 would show up as
    // 0777 and fail the 0700 check.
    old_umask_ = umask(0);
  }
  void TearDown() override {
    umask(old_umask_);
    DRTPF_PD_OnlineStorage_StopForTests();
    ServicesTest::TearDown();
    quarn::testing::remove_tree(dir_);
  }
  mode_t mode_of(const std::string& name) {
    struct stat st{};
    // A failed stat yields 07777, which equals neither 0600 nor 0700, so a missing entry fails the
    // comparison too.
    if (stat((dir_ + "/" + name).c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
  }
  std::string dir_;
  mode_t old_umask_ = 022;
};

TEST_F(OnlineStorageModes, FoldersAre0700AndFiles0600UnderAZeroUmask) {
  ASSERT_EQ(DRTPF_PD_OnlineStorage_Initialize(), 0u);
  DRTPF_PD_OnlineStorage_SetNotify([](int32_t v) { g_available = v; }, nullptr);
  captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath(dir_.c_str()); });
  DRTPF_PD_OnlineStorage_Start();
  ASSERT_TRUE(quarn::testing::wait_for([] { return g_available.load() == 1; }, 10));

  ASSERT_EQ(DRTPF_PD_OnlineStorage_Mkdir("folder", nullptr), 0u);
  EXPECT_EQ(mode_of("folder"), 0700u);
  for (int32_t mode : {PD_ONLN_MODE_WRITE, PD_ONLN_MODE_TTS_WRITE}) {
    const std::string name = mode == PD_ONLN_MODE_WRITE ? "plain.bin" : "rec.tts";
    int32_t w = DRTPF_PD_OnlineStorage_Open(name.c_str(), mode, 0, nullptr);
    ASSERT_GE(w, 0);
    EXPECT_EQ(DRTPF_PD_OnlineStorage_Write(w, "data", 0, 4, nullptr), 0u);
    EXPECT_EQ(DRTPF_PD_OnlineStorage_Close(w, nullptr), 0u);
    EXPECT_EQ(mode_of(name), 0600u) << name;
  }
}

}  // namespace
