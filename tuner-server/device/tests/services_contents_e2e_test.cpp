// The recorded-contents and recording-storage devices against the simulated tuner's title
// database, reached through the driver proxy and the platform layer.
#include <cstring>
#include <memory>
#include <thread>

#include "tools/testing/testing.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/device/services/mac_storage.h"
#include "tuner-server/device/tests/services_fixture.h"

namespace {

class ContentsOnTuner : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    std::string err;
    ASSERT_TRUE(live_test::start_driver(&err)) << err;
    ASSERT_TRUE(live_test::first_terrestrial(&channel_, &err)) << err;
    started_ = true;
    // A recording volume of our own: the start-up volume is always listed, so a fake host
    // whose root is a temporary directory gives one volume that can hold recordings.
    root_ = quarn::testing::make_temp_dir("host");
    quarn::paths::make_dirs(root_ + "/proc/self");
    write(root_ + "/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    MacPDStorageManager::setHost({root_, [](const std::string&, uint64_t* t, uint64_t* f) {
                                    *t = 4000000000000ull;
                                    *f = 3000000000000ull;
                                    return true;
                                  }});
  }
  void TearDown() override {
    DRTPF_PD_MACSTORAGE_Finalize();
    if (started_) live_test::stop_driver();
    ServicesTest::TearDown();
    quarn::testing::remove_tree(root_);
  }
  live_test::MapChannel channel_;
  std::string root_;
  bool started_ = false;
};

TEST_F(ContentsOnTuner, RecordListReadChangeAndDelete) {
  ASSERT_EQ(DRTPF_PD_MACSTORAGE_Initialize(), 0u);
  ASSERT_EQ(DRTPF_PD_MACSTORAGE_GetStoragesCount(), 1u);
  const uint32_t volume = MacPDStorageManager::volumeIdForPath(root_);
  ASSERT_EQ(DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(volume), 0u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_GetSelectedStorageId(), volume);

  ASSERT_EQ(DRTPF_PD_MACCONTENTS_Initialize(), 0u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentCount(), 0u);

  DRTPF_PD_Tuner_ResetForTests();
  DRTPF_PD_Tuner_SetLockPollIntervalMs(5);
  DRTPF_PD_Tuner_SetSource(0, channel_.source);
  DRTPF_PD_Tuner_SetServiceid(0, channel_.service_id);
  uint8_t locked = 0;
  ASSERT_EQ(DRTPF_PD_Tuner_SetChannel(0, channel_.mhz, &locked), 0);

  pd_mac_contents_rec_setting_t s{};
  s.screenWidth = 1920;
  s.screenHeight = 1080;
  s.dualMono = 7;  // passed as 2
  uint32_t id = 0;
  bool flag = false;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_SetRecordingInfo(&id, s, &flag), 0u);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_StartRecording(), 0u);
  pd_mac_contents_status_t status{};
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetRecordStetus(&status), 0u);
  EXPECT_NE(status.recordingState, 0);
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_StopRecording(), 0u);

  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentCount(), 1u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetIndexFromContentId(id), 0u);
  EXPECT_GE(DRTPF_PD_MACCONTENTS_GetContentRecDateCount(), 1u);
  uint32_t year = 0;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetRecDateFromIndex(0, &year, nullptr, nullptr), 0u);
  EXPECT_GE(year, 2000u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetRecDateFromIndex(DRTPF_PD_MACCONTENTS_GetContentRecDateCount(), &year,
                                                     nullptr, nullptr), 2u);

  auto title = std::make_unique<pd_mac_contents_title_t>();
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_GetContentInfo(id, title.get()), 0u);
  EXPECT_EQ(title->title.uniqueId, id);
  std::memset(title->title.name, 0, sizeof title->title.name);
  std::memcpy(title->title.name, "abc", 3);
  title->title.nameLength = 3;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_ModifyContentInfo(id, *title), 0u);
  auto again = std::make_unique<pd_mac_contents_title_t>();
  ASSERT_EQ(DRTPF_PD_MACCONTENTS_GetContentInfo(id, again.get()), 0u);
  EXPECT_EQ(again->title.nameLength, 3u);
  EXPECT_EQ(std::string(again->title.name, 4), std::string("abc\0", 4));

  const uint8_t thumb[] = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_SetThumbnailData(id, thumb, sizeof thumb), 0u);
  uint8_t buf[16];
  uint32_t len = 0;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetThumbnailData(id, buf, &len, sizeof buf), 0u);
  EXPECT_EQ(len, sizeof thumb);

  EXPECT_EQ(DRTPF_PD_MACCONTENTS_RemoveContent(id), 0u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetIndexFromContentId(id), 2u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_RemoveContent(id), 6u);  // no such title
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentCount(), 0u);
}

}  // namespace
