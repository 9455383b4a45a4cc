#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "logging/scrivel.h"

#include "tuner-server/runtime/macpd/tests/macpd_test_support.h"

namespace {

using quarn::paths::make_dirs;

// A fake host below a temporary root: a mount table, sysfs entries for the block devices
// and free space per volume.
class StorageManager : public MacPDTest {
 protected:
  void SetUp() override {
    MacPDTest::SetUp();
    root_ = quarn::testing::make_temp_dir("host");
    make_dirs(root_ + "/proc/self");
    write(root_ + "/proc/self/mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
          "30 22 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
          "31 22 8:33 / /media/fatdisk rw - vfat /dev/sdc1 rw\n"
          "32 22 8:49 / /media/small rw - ext4 /dev/sdd1 rw\n"
          "33 22 8:65 / /media/big rw - ext4 /dev/sde1 rw\n"
          "34 22 8:81 / /media/ro ro - ext4 /dev/sdf1 ro\n"
          "35 22 8:97 / /media/My\\040Disk rw - xfs /dev/sdg1 rw\n"
          "36 22 0:40 / /run/media/ram rw - tmpfs tmpfs rw\n"
          "37 22 0:41 / /mnt/share rw - nfs4 server:/x rw\n"
          "38 22 8:113 / /media/removable rw - ext4 /dev/sdh1 rw\n"
          "39 22 8:129 / /media/odd rw - weirdfs /dev/sdi1 rw\n");
    for (const char* m : {"media/stick", "media/fatdisk", "media/small", "media/big", "media/ro",
                          "media/My Disk", "run/media/ram", "mnt/share", "media/removable",
                          "media/odd"}) {
      make_dirs(root_ + "/" + m);
    }
    // /dev/sdb hangs on a full-speed USB port, /dev/sdc on a high-speed one; /dev/sdh is
    // removable media.
    device("8:17", "usb1/1-1", "12", "0");
    device("8:33", "usb1/1-2", "480", "0");
    device("8:113", "usb2/2-1", "5000", "1");
    space_[root_ + "/media/small"] = {500000000000ull, 900000000ull};
    MacPDStorageManager::setHost({root_, [this](const std::string& p, uint64_t* t, uint64_t* f) {
                                    auto it = space_.find(p);
                                    *t = it == space_.end() ? 4000000000123ull : it->second.first;
                                    *f = it == space_.end() ? 3000000000007ull : it->second.second;
                                    return true;
                                  }});
    MacPD_initVolumesInfo();
  }

  void TearDown() override {
    MacPDTest::TearDown();
    quarn::testing::remove_tree(root_);
  }

  void device(const std::string& devno, const std::string& port, const char* speed,
              const char* removable) {
    std::string usb = root_ + "/sys/devices/pci0/" + port;
    std::string disk = usb + "/host0/block/sdx";
    make_dirs(disk + "/sdx1");
    write(usb + "/speed", speed);
    write(disk + "/removable", removable);
    make_dirs(root_ + "/sys/dev/block");
    ASSERT_EQ(symlink((disk + "/sdx1").c_str(), (root_ + "/sys/dev/block/" + devno).c_str()), 0);
  }

  uint32_t id(const std::string& mount) {
    return MacPDStorageManager::volumeIdForPath(mount == "/" ? root_ : root_ + mount);
  }

  std::string root_;
  std::map<std::string, std::pair<uint64_t, uint64_t>> space_;
};

TEST_F(StorageManager, ListsLocalVolumesOnly) {
  auto& m = MacPDStorageManager::sharedInstance();
  // "/", stick, fatdisk, small, big, ro, "My Disk", removable, odd: not proc, tmpfs or nfs.
  ASSERT_EQ(MacPD_getVolumesCount(), 8);
  quarn::Dictionary v;
  ASSERT_EQ(m.volumeWithVolumeId(id("/media/My Disk"), &v), 0);
  EXPECT_EQ(v["DisplayName"], quarn::Value("My Disk"));
  EXPECT_EQ(v["VolumePath"], quarn::Value(root_ + "/media/My Disk"));
  EXPECT_FALSE(MacPD_searchVolumeId(id("/run/media/ram")));
  EXPECT_FALSE(MacPD_searchVolumeId(id("/media/odd")));
  EXPECT_EQ(MacPDStorageManager::volumeType(root_ + "/media/stick"), "vfat");
  EXPECT_EQ(MacPDStorageManager::volumeType(root_ + "/media/odd"), "");
  EXPECT_EQ(MacPDStorageManager::volumeType(root_ + "/media/missing"), "");
  EXPECT_EQ(MacPDStorageManager::volumeType(root_ + "/media/big"), "ext4");
}

TEST_F(StorageManager, SelectionCodesInOrder) {
  struct Case {
    const char* mount;
    MacPDret_t ret;
  } cases[] = {
      {"/media/stick", MacPD_RET_VOLUME_SLOW_USB},         // FAT on a slow bus: 2 first
      {"/media/fatdisk", MacPD_RET_VOLUME_NOT_RECORDABLE},  // FAT elsewhere: 3
      {"/media/ro", MacPD_RET_VOLUME_NOT_RECORDABLE},
      {"/media/removable", MacPD_RET_VOLUME_NOT_RECORDABLE},
      {"/media/small", MacPD_RET_VOLUME_LOW_SPACE},  // 900 MB free
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacPD_selectVolume(id(c.mount)), c.ret) << c.mount;
  }
  EXPECT_EQ(MacPD_selectVolume(12345), MacPD_RET_NO_SUCH_VOLUME);
  EXPECT_EQ(MacPDStorageManager::sharedInstance().selectVolumeWithPath(root_ + "/media/gone"),
            MacPDStorageManager::kNotDirectory);
  EXPECT_EQ(MacPD_getSelectedVolumeId(), id("/"));  // nothing chosen: the start-up volume
}

TEST_F(StorageManager, SelectingAVolumeCreatesItsFolderAndTellsTheDriver) {
  std::string told;
  MacPD_setHostDriverLink({nullptr, nullptr, [&](const char* p, uint32_t len) {
                             told.assign(p, len);
                             return MacPDret_t{0};
                           }});
  ASSERT_EQ(MacPD_selectVolume(id("/media/big")), MacPD_RET_NOERROR);
  std::string rec = root_ + "/media/big/Quarn Server/Rec";
  EXPECT_EQ(told, rec);
  struct stat st;
  ASSERT_EQ(stat(rec.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  EXPECT_EQ(MacPD_getSelectedVolumeId(), id("/media/big"));
  EXPECT_EQ(UDString("RecVolumeDisplayName"), "big");

  // Sizes beyond single precision come through exactly.
  uint64_t total = 0, free = 0;
  ASSERT_EQ(MacPD_getVolumeSpace(id("/media/big"), &total, &free), MacPD_RET_NOERROR);
  EXPECT_EQ(total, 4000000000123ull);
  EXPECT_EQ(free, 3000000000007ull);
  EXPECT_EQ(MacPD_getVolumeSpace(999, &total, &free), MacPD_RET_NO_SUCH_VOLUME);
}

// The space told for recordings is that of the file system holding the volume's recording
// folder (on the start-up volume, the user's data directory, which may be a disk of its own),
// and the volume's own until the folder exists.
TEST_F(StorageManager, VolumeSpaceIsWhereItsRecordingsGo) {
  const std::string volume = root_ + "/media/big", rec = volume + "/Quarn Server/Rec";
  space_[volume] = {4000000000000ull, 2000000000000ull};
  space_[rec] = {500000000000ull, 6000000000ull};
  MacPD_setHostDriverLink({nullptr, nullptr, [](const char*, uint32_t) { return MacPDret_t{0}; }});
  uint64_t total = 0, free = 0;
  ASSERT_EQ(MacPD_getVolumeSpace(id("/media/big"), &total, &free), MacPD_RET_NOERROR);
  EXPECT_EQ(free, 2000000000000ull);  // no folder yet
  ASSERT_EQ(MacPD_selectVolume(id("/media/big")), MacPD_RET_NOERROR);  // makes the folder
  ASSERT_EQ(MacPD_getVolumeSpace(id("/media/big"), &total, &free), MacPD_RET_NOERROR);
  EXPECT_EQ(total, 500000000000ull);
  EXPECT_EQ(free, 6000000000ull);
}

TEST_F(StorageManager, RecordingFolderOfEachKindOfVolume) {
  std::string app = "Quarn Server";
  std::string log = root_ + "/server.log";
  LUAdd_("tuner_server_macpd_test");  // SMLog writes to the writer named after the program
  LUSetPath_("tuner_server_macpd_test", log.c_str());
  // The start-up volume uses the user's data directory unless the machine-wide one already
  // holds the application's directory.
  EXPECT_EQ(MacPDStorageManager::recFilePathFor(root_),
            quarn::paths::data_dir() + "/" + app + "/Rec");
  make_dirs(quarn::paths::machine_data_dir() + "/" + app);
  EXPECT_EQ(MacPDStorageManager::recFilePathFor(root_),
            quarn::paths::machine_data_dir() + "/" + app + "/Rec");
  // Another volume: its own top directory, or its Library/Application Support.
  std::string vol = root_ + "/media/big";
  EXPECT_EQ(MacPDStorageManager::recFilePathFor(vol), vol + "/" + app + "/Rec");
  make_dirs(vol + "/Library/Application Support/" + app);
  EXPECT_EQ(MacPDStorageManager::recFilePathFor(vol),
            vol + "/Library/Application Support/" + app + "/Rec");

  EXPECT_FALSE(MacPDStorageManager::createDirectoriesWithAttributes(root_ + "/none", "a", 0755));
  write(vol + "/file", "x");
  EXPECT_FALSE(MacPDStorageManager::createDirectoriesWithAttributes(vol, "file/a", 0755));
  EXPECT_TRUE(MacPDStorageManager::createDirectoriesWithAttributes(vol, "a/b/c", 0755));

  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("base = " + vol + "/Library/Application Support/"), std::string::npos);
  LUFinalize_();
}

TEST_F(StorageManager, VolumeIdsAreStable) {
  // FNV-1a: fixed values, so ids computed elsewhere and in earlier runs agree.
  EXPECT_EQ(MacPDStorageManager::volumeIdForPath(""), 2166136261u);
  EXPECT_EQ(MacPDStorageManager::volumeIdForPath("a"), 0xe40c292cu);
}

}  // namespace
