// The temporary folder and its volume checks over a fake volume table: the refusals in order,
// the folder of each volume, the emptying of a folder left from an earlier move, what the
// removal refuses (links, another owner, a parent others may write, a volume of "/", the home
// folder or a mount point) and what it never follows, and the free-space verdicts.
#include "disc-writer/app/move/temp_folder.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "disc-writer/app/move/tests/job_fakes.h"
#include "tools/testing/testing.h"

namespace fs = std::filesystem;

namespace tolva {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

using testing::FakeVolumes;

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(quarn::testing::make_temp_dir("dw-temp")).string();
    data_ = root_ + "/data";
    ext_ = root_ + "/ext";
    fs::create_directories(data_);
    fs::create_directories(ext_);
    volumes_.data = data_;
    volumes_.mounts = {{"/", EXT4_SUPER_MAGIC}, {ext_, XFS_SUPER_MAGIC}};
  }
  void TearDown() override { quarn::testing::remove_tree(root_); }

  std::string dataFolder() const { return data_ + "/tmp/TemporaryItems/" + kTemporaryFolderLeaf; }
  static void touch(const std::string& path) { std::ofstream(path) << "x"; }

  std::string root_, data_, ext_;
  FakeVolumes volumes_;
};

TEST_F(TempFolderTest, ChecksRefuseInOrderAndAnInternalVolumeIsAccepted) {
  const std::string nfs = root_ + "/nfs", usb = root_ + "/usb", slow = root_ + "/slow";
  for (const auto& d : {nfs, usb, slow}) fs::create_directories(d);
  volumes_.mounts[nfs] = NFS_SUPER_MAGIC;
  volumes_.mounts[usb] = EXT4_SUPER_MAGIC;
  volumes_.removable.insert(usb);
  volumes_.mounts[slow] = BTRFS_SUPER_MAGIC;
  volumes_.slow.insert(slow);
  const struct {
    std::optional<std::string> volume;
    const char* key;
  } cases[] = {
      {std::nullopt, "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_SELECTED_INFO"},
      {std::string(), "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_SELECTED_INFO"},
      {root_ + "/missing", "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_EXIST_INFO"},
      {nfs, "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_FORMAT_INFO"},
      {usb, "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_FORMAT_INFO"},  // removable "hfs"
      {slow, "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_LOW_SPEED_INFO"},
  };
  for (const auto& c : cases) {
    const PreparedTempFolder p = prepareMoveTempFolder(c.volume, volumes_);
    EXPECT_FALSE(p.folder) << c.volume.value_or("(none)");
    EXPECT_EQ(p.refusalKey, c.key) << c.volume.value_or("(none)");
  }
  EXPECT_EQ(VolumeFileSystem(usb, volumes_), "hfs");
  EXPECT_EQ(VolumeFileSystem(ext_, volumes_), "apfs");
  EXPECT_EQ(VolumeFileSystem(nfs, volumes_), "nfs");
  const PreparedTempFolder ok = prepareMoveTempFolder(ext_, volumes_);  // internal xfs
  ASSERT_TRUE(ok.folder) << ok.refusalKey;
  EXPECT_TRUE(fs::is_directory(*ok.folder));
}

TEST_F(TempFolderTest, TheFolderOfEachVolume) {
  // The data directory's volume, and "/" when it is that volume: below the data directory.
  EXPECT_EQ(temporaryFolderWithVolume(data_, volumes_), dataFolder());
  EXPECT_EQ(temporaryFolderWithVolume("/", volumes_), dataFolder());
  struct stat st {};
  ASSERT_EQ(::stat((data_ + "/tmp/TemporaryItems").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data_ + "/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Another volume: a private folder at its mount point.
  const std::string other = ext_ + "/.quarn-TemporaryItems-" + std::to_string(::geteuid());
  EXPECT_EQ(temporaryFolderWithVolume(ext_ + "/", volumes_), other + "/" + kTemporaryFolderLeaf);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(temporaryFolderWithVolume("", volumes_));
  EXPECT_FALSE(temporaryFolderWithVolume(root_ + "/missing", volumes_));
}

TEST_F(TempFolderTest, AFolderLeftFromAnEarlierMoveIsEmptied) {
  const PreparedTempFolder first = prepareMoveTempFolder(data_, volumes_);
  ASSERT_TRUE(first.folder);
  fs::create_directories(*first.folder + "/sub");
  touch(*first.folder + "/rec00001");
  touch(*first.folder + "/sub/f");
  const PreparedTempFolder second = prepareMoveTempFolder(data_, volumes_);
  ASSERT_TRUE(second.folder);
  EXPECT_TRUE(fs::is_empty(*second.folder));
}

TEST_F(TempFolderTest, TheRemovalTakesOnlyAFolderSafelyOurs) {
  const std::string parent = data_ + "/tmp/TemporaryItems";
  const std::string folder = dataFolder();
  const std::string victim = root_ + "/victim";
  struct Case {
    const char* name;
    std::function<bool()> arrange;  // false: the case cannot be arranged here
    std::string survivor;           // a file the refusal must leave
  };
  auto freshParent = [&] {
    fs::remove_all(data_ + "/tmp");
    fs::create_directories(parent);
    fs::permissions(data_ + "/tmp", fs::perms::owner_all);
    fs::permissions(parent, fs::perms::owner_all);
  };
  const Case cases[] = {
      {"a link in place of the folder",
       [&] {
         freshParent();
         fs::create_directory_symlink(victim, folder);
         return true;
       },
       victim + "/keep"},
      {"a link in place of the parent",
       [&] {
         fs::remove_all(data_ + "/tmp");
         fs::create_directories(data_ + "/tmp");
         fs::create_directories(victim + "/" + kTemporaryFolderLeaf);
         touch(victim + "/" + kTemporaryFolderLeaf + "/keep");
         fs::create_directory_symlink(victim, parent);
         return true;
       },
       victim + "/" + kTemporaryFolderLeaf + "/keep"},
      {"a folder owned by another uid",
       [&] {
         freshParent();
         fs::create_directories(folder);
         touch(folder + "/keep");
         return ::chown(folder.c_str(), 12345, 12345) == 0;
       },
       folder + "/keep"},
      {"a parent that the group may write",
       [&] {
         freshParent();
         fs::create_directories(folder);
         touch(folder + "/keep");
         fs::permissions(parent, fs::perms::group_write, fs::perm_options::add);
         return true;
       },
       folder + "/keep"},
  };
  for (const Case& c : cases) {
    fs::remove_all(victim);
    fs::create_directories(victim);
    touch(victim + "/keep");
    if (!c.arrange()) {
      std::cout << "not arranged here: " << c.name << "\n";
      continue;
    }
    const PreparedTempFolder p = prepareMoveTempFolder(data_, volumes_);
    EXPECT_FALSE(p.folder) << c.name;
    EXPECT_EQ(p.refusalKey, "ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_CREATE_FAILED_INFO") << c.name;
    EXPECT_TRUE(fs::exists(victim + "/keep")) << c.name;
    EXPECT_TRUE(fs::exists(c.survivor)) << c.name;
    fs::remove_all(data_ + "/tmp");
  }
}

TEST_F(TempFolderTest, AVolumeOfRootHomeOrAMountPointKeepsItsFilesAndLinksAreNotFollowed) {
  const char* home = std::getenv("HOME");
  const std::string mount = ext_;
  touch(mount + "/keep");
  touch(data_ + "/keep");
  for (const std::string& volume : {std::string("/"), std::string(home ? home : "/"), mount}) {
    if (!fs::is_directory(volume)) continue;
    const PreparedTempFolder p = prepareMoveTempFolder(volume, volumes_);
    if (!p.folder) continue;  // a volume of the host that is not ours to write: refused
    EXPECT_EQ(fs::path(*p.folder).filename(), kTemporaryFolderLeaf) << volume;
    EXPECT_NE(*p.folder, volume);
  }
  EXPECT_TRUE(fs::exists(mount + "/keep"));
  EXPECT_TRUE(fs::exists(data_ + "/keep"));
  // A link inside the folder to a tree outside: the link goes, the tree's files stay.
  const PreparedTempFolder p = prepareMoveTempFolder(data_, volumes_);
  ASSERT_TRUE(p.folder);
  const std::string tree = root_ + "/tree";
  fs::create_directories(tree + "/deep");
  touch(tree + "/deep/file");
  fs::create_directory_symlink(tree, *p.folder + "/link");
  fs::create_symlink(tree + "/deep/file", *p.folder + "/filelink");
  ASSERT_TRUE(prepareMoveTempFolder(data_, volumes_).folder);
  EXPECT_TRUE(fs::exists(tree + "/deep/file"));
  EXPECT_FALSE(fs::exists(*p.folder + "/link"));
  // Not the rule's folder: refused, nothing removed.
  EXPECT_FALSE(removeTemporaryFolder(tree, volumes_));
  EXPECT_FALSE(removeTemporaryFolder(data_, volumes_));
  EXPECT_TRUE(fs::exists(tree + "/deep/file"));
}

TEST(TempSpaceVerdict, OneGigabyteStaysFreeAndTheShortfallIsReported) {
  // 3 GiB free, one 1.5 GiB BD recording: 2 GiB available.
  EXPECT_TRUE(tempSpaceVerdict({3 * kGiB / 2}, false, 0, 3 * 1024).enough);
  // 2.4 GiB free: 1.4 GiB available, about 0.1 GB missing.
  const TempSpaceVerdict short1 = tempSpaceVerdict({3 * kGiB / 2}, false, 0, 2458);
  EXPECT_FALSE(short1.enough);
  EXPECT_NEAR(short1.missingGB, 0.1, 0.01);
  // A DVD-R move of 3 GB onto an empty 4.7 GB disc needs the largest recording plus 3 GB.
  const uint64_t gb = 1'000'000'000;
  const uint64_t need = 2 * gb + 3 * gb;
  EXPECT_TRUE(tempSpaceVerdict({2 * gb, gb}, true, 4'700'000'000, (need + kGiB) / kMiB + 1).enough);
  EXPECT_FALSE(tempSpaceVerdict({2 * gb, gb}, true, 4'700'000'000, (need + kGiB) / kMiB - 1).enough);
  // The image is at most what the disc takes.
  EXPECT_TRUE(tempSpaceVerdict({2 * gb, gb}, true, gb, (3 * gb + kGiB) / kMiB + 1).enough);
  // 0.5 GiB free: the shortfall is R + 1 GiB.
  const TempSpaceVerdict half = tempSpaceVerdict({kGiB}, false, 0, 512);
  EXPECT_FALSE(half.enough);
  EXPECT_DOUBLE_EQ(half.missingGB, 2.0);
}

}  // namespace
}  // namespace tolva
