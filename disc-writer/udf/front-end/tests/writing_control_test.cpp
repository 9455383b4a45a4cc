// The front end's writing control on simulated drives (a blank DVD-R, a blank BD-RE): the
// staging folder's setting ("一時", refused bytes, a short buffer), a blank DVD-R formatted into
// the disc-at-once proxy (nothing written until the fix-up, which burns the staged tree and
// removes the staging folder), a blank BD-RE formatted by burning the empty volume, and the
// drive controls without a drive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"
#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/front-end/od_file_system.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "tools/testing/testing.h"

namespace {

using drive_test::DriveModule;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class WritingControl : public DriveModule {
 protected:
  // The base fixture sets up the simulated drives first. Both file system layers are then
  // installed before the instance is created, so they are in place by the time a test selects a
  // medium.
  void SetUp() override {
    DriveModule::SetUp();
    InstallLogicalVolume();
    InstallDAOFileSystem();
    void* out = nullptr;
    ASSERT_EQ(CreateODFSInstance(nullptr, &out), S_OK);
    fs_ = static_cast<IQvFileSystem*>(out);
  }
  // Releases the instance while the drives and the installed peers still exist, and clears the
  // peers afterwards so that the next test starts without them.
  void TearDown() override {
    if (fs_) fs_->Release();
    SetMediumFileSystemPeers(nullptr);
    DriveModule::TearDown();
  }
  // The order of declaration fixes the drive indices that the tests use: the DVD-R is drive 0, as
  // in select(2, 0), and the BD-RE is drive 1, as in select(4, 1).
  std::string declare() override { return "dvd-r:" + home_ + "/A,bd-re:" + home_ + "/B"; }
  // Gives the tests the implementation's own members, such as m_medium and m_fileSystem, which the
  // interface does not offer. The cast relies on CreateODFSInstance having made a CODFileSystem.
  CODFileSystem* impl() { return static_cast<CODFileSystem*>(fs_); }
  // Drive `index` with the DVD (2) or BD (4) selector.
  HRESULT select(uint8_t selector, uint32_t index) {
    uint32_t count = 0, reserved = 0, status = 0;
    // The drives are enumerated with the same selector before one is selected by its index. EXPECT
    // is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(fs_->GetAvailableDrives(selector, &count), S_OK);
    impl()->m_pollingInterval = 0;
    return fs_->SelectDrive(selector, 0, index, &reserved, &status);
  }
  // The subfolder that formatting creates inside the configured folder. The burn removes this
  // subfolder, so the tests look for it and not for its parent.
  std::string staging() const { return home_ + "/一時/ODFSTempDir"; }
  IQvFileSystem* fs_ = nullptr;
};

TEST_F(WritingControl, StagingFolderSetting) {
  const std::string folder = home_ + "/一時";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(fs_->SetDVDRTempPath(folder.c_str()), S_OK);
  char back[256] = {};
  uint32_t length = 0;
  ASSERT_EQ(fs_->GetDVDRTempPath(back, sizeof back, &length), S_OK);
  EXPECT_EQ(std::string(back), folder);
  EXPECT_EQ(length, folder.size());
  // The filler shows which bytes the call writes. All four are taken by the path and no terminator
  // is stored, which is why the string below is built with an explicit length. The reported length
  // is still that of the whole path, so a caller can tell that the copy was cut.
  char shortBuffer[4] = {'?', '?', '?', '?'};
  ASSERT_EQ(fs_->GetDVDRTempPath(shortBuffer, sizeof shortBuffer, &length), S_OK);
  EXPECT_EQ(std::string(shortBuffer, 4), folder.substr(0, 4));
  EXPECT_EQ(length, folder.size());
  const std::string file = home_ + "/plain";
  std::ofstream(file) << "x";
  // A path that exists but is a regular file is refused, as is one containing the byte 0xFF, which
  // cannot occur in UTF-8, and one that names no existing folder.
  for (const char* bad : {file.c_str(), "", "/tmp/\xFF", "/no/such/folder"})
    EXPECT_EQ(fs_->SetDVDRTempPath(bad), E_INVALIDARG) << bad;
  EXPECT_EQ(fs_->SetDVDRTempPath(nullptr), E_POINTER);
  // The length pointer may be null. The folder read back is the one set at the start, so the
  // refused calls left the setting alone.
  ASSERT_EQ(fs_->GetDVDRTempPath(back, sizeof back, nullptr), S_OK);
  EXPECT_EQ(std::string(back), folder);
  // Without a drive.
  EXPECT_EQ(fs_->LockDrive(1), E_UNEXPECTED);
  EXPECT_EQ(fs_->LoadEjectMedium(1), E_UNEXPECTED);
  EXPECT_EQ(fs_->PrepareWriting(), E_UNEXPECTED);
  EXPECT_EQ(fs_->FinishWriting(0), E_UNEXPECTED);
  EXPECT_EQ(fs_->FormatMedium(1), E_UNEXPECTED);
}

TEST_F(WritingControl, BlankDVDRStagesThenBurnsOnFixup) {
  ASSERT_EQ(::mkdir((home_ + "/一時").c_str(), 0755), 0);
  ASSERT_EQ(fs_->SetDVDRTempPath((home_ + "/一時").c_str()), S_OK);
  select(2, 0);
  // The result of select() is not looked at; having a medium is the precondition for the rest of
  // the test.
  ASSERT_TRUE(impl()->m_medium);
  // Empties the command log of what the selection sent, so the check further down covers the
  // commands from FormatMedium onwards.
  dvd().take_received();
  ASSERT_EQ(fs_->FormatMedium(1), S_OK);
  EXPECT_TRUE(exists(staging() + "/BDAV/STREAM"));
  // Starts at a value the call must overwrite, so the 1 expected below cannot be a leftover.
  int32_t extended = -1;
  ASSERT_EQ(fs_->GetExtendedFileEntry("\\anything", &extended), S_OK);
  EXPECT_EQ(extended, 1);
  ASSERT_EQ(fs_->CheckAndPrepareDirectories(1), S_OK);
  IQvFileObject* f = nullptr;
  ASSERT_EQ(fs_->GetFileObject("\\BDAV\\STREAM\\00001.m2ts", QV_FILE_CREATE | QV_FILE_WRITE, &f), S_OK);
  const std::string data(100000, 'z');
  uint32_t written = 0;
  ASSERT_EQ(f->Write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), &written), S_OK);
  // The file is closed before the volume is fixed up, so its data is complete in the staging
  // folder.
  f->Release();
  // Kept open: nothing burnt.
  ASSERT_EQ(fs_->FixupVolume(4), S_OK);
  EXPECT_TRUE(exists(staging() + "/BDAV/STREAM/00001.m2ts"));
  // 0x2A is the SCSI WRITE(10) opcode. Its absence shows that formatting, writing the file and the
  // first fix-up all stayed off the disc.
  for (const auto& r : dvd().take_received()) ASSERT_NE(r.cdb[0], 0x2A) << "written before the fix-up";
  ASSERT_EQ(fs_->FinishWriting(0), S_OK);
  EXPECT_FALSE(exists(staging()));
  uint32_t type = 0, status = 0, layers = 0;
  ASSERT_EQ(fs_->GetCurrentDiscInfo3(&type, &status, &layers), S_OK);
  EXPECT_EQ(status, 2u);
}

TEST_F(WritingControl, BlankBDREIsFormattedByBurningTheEmptyVolume) {
  select(4, 1);
  ASSERT_TRUE(impl()->m_medium);
  // Accepts every success code, not just S_OK, since a non-negative HRESULT means success.
  ASSERT_GE(fs_->FormatMedium(1), 0);
  ASSERT_TRUE(impl()->m_fileSystem);
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  ASSERT_EQ(impl()->m_fileSystem->GetVolumeInfo(&v), ODFS_SUCCESS);
  EXPECT_EQ(v.uFormatType, 33u);
  // The revision is written as hexadecimal digits, so 0x0250 is UDF 2.50.
  EXPECT_EQ(v.wUDFRevision, 0x0250);
  EXPECT_EQ(fs_->CheckAndPrepareDirectories(1), S_OK);
  EXPECT_EQ(fs_->FinishWriting(4), S_OK);
  EXPECT_EQ(fs_->LockDrive(1), S_OK);
  EXPECT_EQ(fs_->LockDrive(0), S_OK);
}

// An incomplete restricted-overwrite DVD-RW whose track 1 the drive marks damaged for good, or
// until the first repair: closes and repairs as the medium receives them.
class DamagedDisc : public udf_testing::FileMedium {
 public:
  DamagedDisc(const std::string& path, ODFS_ERROR& err) : FileMedium(path, true, ODFS_MEDIUM_TYPE_DVD_RW_RO, err) {
    SetStatus(ODFS_MEDIUM_STATUS_INCOMPLETE);
  }
  // Records the requested type and reports success without healing the track, so the caller can
  // learn of the damage only by asking for the track information again.
  ODFS_ERROR Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener*) override {
    closeTypes.push_back(params->eCloseType);
    return ODFS_SUCCESS;
  }
  ODFS_ERROR RepairTrack(unsigned number, IProgressListener*) override {
    repaired.push_back(number);
    if (healAfterRepair) damaged = false;
    return ODFS_SUCCESS;
  }
  // The base class fills in the information first, so errors and the other fields stay genuine;
  // just the flags of track 1 are replaced, with 1 for damaged and 0 for sound.
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) override {
    const ODFS_ERROR err = FileMedium::GetTrackInfo(number, info);
    if (err == ODFS_SUCCESS && number == 1) info->uTrackFlags = damaged ? 1 : 0;
    return err;
  }
  bool damaged = true, healAfterRepair = false;
  std::vector<unsigned> closeTypes, repaired;
};

// A volume whose fix-up does nothing.
class QuietVolume : public CRefCountImpl, public IFileSystem {
 public:
  ODFS_REFCOUNT_FORWARDS
  ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const override {
    *out = ODFS_FILESYSTEM_VOLUME_INFO{};
    return ODFS_SUCCESS;
  }
  ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA*) const override { return ODFS_SUCCESS; }
  ODFS_ERROR SetVolumeInfo(const wchar_t*) override { return ODFS_SUCCESS; }
  ODFS_ERROR CreateNewFile(const wchar_t*, unsigned, unsigned) override { return ODFS_SUCCESS; }
  ODFS_ERROR CreateNewDir(const wchar_t*, unsigned, unsigned) override { return ODFS_SUCCESS; }
  ODFS_ERROR Remove(const wchar_t*) override { return ODFS_SUCCESS; }
  ODFS_ERROR GetNodeAttributes(const wchar_t*, ODFS_FILESYSTEM_FILE_ATTRIBUTES*, unsigned*) const override {
    return ODFS_SUCCESS;
  }
  ODFS_ERROR SetNodeAttributes(const wchar_t*, const ODFS_FILESYSTEM_FILE_ATTRIBUTES*, unsigned*) override {
    return ODFS_SUCCESS;
  }
  ODFS_ERROR GetUDFNodeMetadata(const wchar_t*, ODFS_FILESYSTEM_FILE_METADATA*) const override { return ODFS_SUCCESS; }
  // There is no object to hand out, so this fails instead of reporting success with the output
  // pointer unset.
  ODFS_ERROR GetFileObject(const wchar_t*, unsigned, IFileObject**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetDirObject(const wchar_t*, IDirObject**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR FixupVolume(unsigned, IProgressListener*) override { return ODFS_SUCCESS; }
};

// With lasting damage the sequence is close, repair, close, repair, close, and then the error:
// three closes and two repairs. When the first repair heals the track, the second close succeeds
// and ends the sequence, giving two closes and one repair.
TEST_F(WritingControl, ADamagedTrackOneIsClosedAtMostThreeTimes) {
  for (bool heals : {false, true}) {
    ODFS_ERROR err = ODFS_SUCCESS;
    // This reference keeps the disc alive after m_medium is cleared, so its records can still be
    // read by the expectations below.
    CAutoRefPtr<DamagedDisc> disc(new DamagedDisc(home_ + "/rw.img", err));
    ASSERT_EQ(err, ODFS_SUCCESS);
    disc->healAfterRepair = heals;
    impl()->m_medium = disc.get();
    impl()->m_fileSystem = new QuietVolume();
    ASSERT_EQ(fs_->SetDiscCloseType(2), S_OK);
    const HRESULT r = fs_->FixupVolume(0);
    impl()->m_fileSystem = nullptr;
    impl()->m_medium = nullptr;
    if (heals) {
      EXPECT_EQ(r, S_OK);
      EXPECT_EQ(disc->closeTypes, (std::vector<unsigned>{2, 2}));
      EXPECT_EQ(disc->repaired, std::vector<unsigned>{1});
    } else {
      EXPECT_EQ(r, static_cast<HRESULT>(0x80000008u));
      EXPECT_EQ(disc->closeTypes, (std::vector<unsigned>{2, 2, 2}));
      EXPECT_EQ(disc->repaired, (std::vector<unsigned>{1, 1}));
    }
  }
}

}  // namespace
