// Recording storage against a temporary recording volume, and the recorded-contents device:
// its conversions and its behaviour without a tuner.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

#include "tools/testing/testing.h"
#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/device/services/mac_storage.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

using quarn::paths::make_dirs;

class RecStorage : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    root_ = quarn::testing::make_temp_dir("host");
    make_dirs(root_ + "/proc/self");
    write(root_ + "/proc/self/mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "30 22 8:17 / /media/slow rw - ext4 /dev/sdb1 rw\n"
          "32 22 8:49 / /media/small rw - ext4 /dev/sdd1 rw\n"
          "33 22 8:65 / /media/rec rw - ext4 /dev/sde1 rw\n");
    for (const char* m : {"media/slow", "media/small", "media/rec"}) make_dirs(root_ + "/" + m);
    std::string usb = root_ + "/sys/devices/pci0/usb1/1-1";
    make_dirs(usb + "/host0/block/sdx/sdx1");
    write(usb + "/speed", "12");
    write(usb + "/host0/block/sdx/removable", "0");
    make_dirs(root_ + "/sys/dev/block");
    symlink((usb + "/host0/block/sdx/sdx1").c_str(), (root_ + "/sys/dev/block/8:17").c_str());
    MacPDStorageManager::setHost({root_, [this](const std::string& p, uint64_t* t, uint64_t* f) {
                                    *t = 4000000000000ull;
                                    *f = p == root_ + "/media/small" ? 900000000ull : 3000000000000ull;
                                    return true;
                                  }});
  }
  void TearDown() override {
    DRTPF_PD_MACSTORAGE_Finalize();
    ServicesTest::TearDown();
    quarn::testing::remove_tree(root_);
  }
  uint32_t id(const std::string& mount) { return MacPDStorageManager::volumeIdForPath(root_ + mount); }
  std::string root_;
};

TEST_F(RecStorage, TranslationTable) {
  const std::pair<MacPDret_t, uint32_t> table[] = {
      {0, 0},     {-100, 1},  {-200, 2},  {-101, 3},  {-300, 4},  {-500, 5},  {-404, 6}, {-202, 7},
      {-599, 8},  {-598, 9},  {-597, 10}, {-596, 11}, {-595, 12}, {-594, 13}, {-1, 13}, {5, 13}};
  for (auto [in, out] : table) EXPECT_EQ(pd_mac_result_from_platform(in), out) << in;
}

TEST_F(RecStorage, SelectSearchAndCapacity) {
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_Initialize(), 0u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_GetStoragesCount(), 4u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SearchStorageId(id("/media/rec")), 1u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SearchStorageId(12345), 0u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(12345), 2u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(id("/media/slow")), 9u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(id("/media/small")), 12u);
  // The selection holds; telling the driver proxy the folder fails without a tuner.
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(id("/media/rec")), 3u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_GetSelectedStorageId(), id("/media/rec"));
  DRTPF_PD_MacStorageCapacity_t cap{1, 1};
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_GetCapacityForRec(id("/media/rec"), &cap), 0u);
  EXPECT_EQ(cap.total, 4000000000000ull);
  EXPECT_EQ(cap.free, 3000000000000ull);
  DRTPF_PD_MacStorageCapacity_t untouched{7, 7};
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_GetCapacityForRec(999, &untouched), 2u);
  EXPECT_EQ(untouched.total, 7u);
}

TEST_F(RecStorage, NotificationWordsAndFreshStateAfterFinalize) {
  DRTPF_PD_MACSTORAGE_Initialize();
  uint64_t word = 0;
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SetNotifyForRec([](uint64_t) {}, &word), 0u);
  EXPECT_EQ(word, 0x100000000ull);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_SetNotifyForRec(nullptr, nullptr), 0u);
  uint32_t detecting = 0;
  DRTPF_PD_MACSTORAGE_SetNotifyDetectingForRec([](uint32_t) {}, &detecting);
  EXPECT_EQ(detecting, 1u);
  EXPECT_EQ(DRTPF_PD_MACSTORAGE_Finalize(), 0u);
  DRTPF_PD_MACSTORAGE_Initialize();
  detecting = 0;
  DRTPF_PD_MACSTORAGE_SetNotifyDetectingForRec(nullptr, &detecting);
  EXPECT_EQ(detecting, 1u);
}

// ---- Recorded contents -------------------------------------------------------------------------

class Contents : public ServicesTest {
 protected:
  void TearDown() override {
    MacPD_shutdownTuner();
    ServicesTest::TearDown();
  }
};

TEST_F(Contents, PlatformRecordToTitleAndBack) {
  auto info = std::make_unique<ContentInfo_t>();
  std::memset(info.get(), 0, sizeof *info);
  std::memcpy(info->name, "abc", 3);
  info->uniqueId = 77;
  info->quality = 5;
  info->wave = 3;
  info->startTime = 1000;
  info->refreshFlag = 1;
  info->value4416 = 0x12345;
  info->value4640 = -2;
  info->itemCount = 2;
  std::strcpy(info->items[1].first, "item");
  std::strcpy(info->items[1].second, "second text");
  info->items[1].firstLength = 99;
  std::memset(info->text81, 'q', 81);
  info->recFlag = 1;
  std::strcpy(info->text18580, "long text");

  auto title = std::make_unique<pd_mac_contents_title_t>();
  pd_mac_contents_from_platform(*info, title.get());
  const pd_rec_title_t& t = title->title;
  EXPECT_EQ(t.nameLength, 3u);
  EXPECT_EQ(std::string(t.name, 4), std::string("abc\0", 4));
  EXPECT_EQ(t.recQuality, 6);
  EXPECT_EQ(title->wave, 0);
  EXPECT_EQ(t.uniqueId, 77u);
  EXPECT_EQ(t.startTime, 1000 + MacPD_getSystemTimeIntervalFromGMT());
  EXPECT_EQ(t.value4416, 0x2345);
  EXPECT_EQ(t.items[1].firstLength, 4u);
  EXPECT_EQ(t.items[1].secondLength, 11u);
  EXPECT_EQ(t.thumbnailUriLength, 9u);
  EXPECT_EQ(t.text81Last, 'q');
  EXPECT_EQ(t.recOption, 1);

  auto back = std::make_unique<ContentInfo_t>();
  pd_mac_contents_to_platform(*title, back.get());
  EXPECT_EQ(back->quality, 5);  // 6 back gives 5
  EXPECT_EQ(back->startTime, 1000);
  EXPECT_EQ(back->value4640, -2);  // sign-extended
  EXPECT_EQ(back->uniqueId, 0u);    // travels as an argument
  EXPECT_EQ(back->recFlag, 0);      // not written back
  EXPECT_STREQ(back->items[1].second, "second text");
  EXPECT_EQ(back->nameLength, MacPD_getUTF8Length("abc"));
  EXPECT_EQ(back->text81[80], 'q');

  const std::pair<int32_t, int32_t> quality_back[] = {{0, 0}, {4, 4}, {5, 1}, {6, 5}, {7, 1}, {-1, 1}};
  for (auto [in, want] : quality_back) {
    title->title.recQuality = in;
    pd_mac_contents_to_platform(*title, back.get());
    EXPECT_EQ(back->quality, want) << in;
  }
  title->title.extendedItemNum = 17;
  pd_mac_contents_to_platform(*title, back.get());
  EXPECT_EQ(back->itemCount, 0);
  // A name length shorter than the bytes puts the NUL there.
  title->title.nameLength = 2;
  pd_mac_contents_to_platform(*title, back.get());
  EXPECT_STREQ(back->name, "ab");
}

TEST_F(Contents, WithoutTunerResultsAreTranslatedAndTheLockIsFree) {
  // Without a tuner the platform lists no titles and refuses the rest.
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_Initialize(), 0u);
  uint32_t count = 9;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetRecInfoList(nullptr, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentCount(), 0u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentRecDateCount(), 0u);
  uint32_t y = 5;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetRecDateFromIndex(0, &y, nullptr, nullptr), 2u);
  EXPECT_EQ(y, 5u);
  uint32_t id = 42;
  EXPECT_NE(captured([&] { EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentIdFromIndex(0, &id), 2u); })
                .find("WARNING: This function should not be used"), std::string::npos);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetIndexFromContentId(1), 2u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentInfo(1, nullptr), 7u);
  auto title = std::make_unique<pd_mac_contents_title_t>();
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetContentInfo(1, title.get()), 1u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_RemoveContent(1), 3u);
  pd_mac_contents_rec_setting_t s{};
  bool flag = false;
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_SetRecordingInfo(&id, s, &flag), 0u);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_StartRecording(), 3u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_ModifyContentInfo(1, *title), 0u);
  uint32_t len = 9;
  uint8_t buf[4];
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_GetThumbnailData(1, buf, &len, sizeof buf), 1u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_SaveThumbnailData(), 0u);
  EXPECT_EQ(DRTPF_PD_MACCONTENTS_SyncWithDB(1), 0u);
}

}  // namespace
