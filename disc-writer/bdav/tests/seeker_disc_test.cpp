// The BDAV seeker and author on a simulated BD-RE through the real file-system front end (a
// UDF 2.50 metadata volume made by udf-probe): two recordings moved one after the other, a
// stale stream file of a failed move started again; the image is then listed by 7zz, which
// extracts the database files (the same bytes as our reader's), and each clip read back is
// read by ffprobe. (7zz refuses to extract files written in the front end's write or stream
// modes, "Unsupported Method": the clips are read through the front end.)
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/bdav_seeker.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/bdav/testing/recording.h"
#include "disc-writer/bdav/tests/clip_checks.h"
#include "disc-writer/bdav/tests/ts_builders.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"
#include "disc-writer/udf/front-end/od_file_system.h"
#include "disc-writer/udf/logical_volume.h"
#include "tools/testing/testing.h"

namespace {

class SeekerOnDisc : public drive_test::DriveModule {
 protected:
  void SetUp() override {
    image_ = quarn::testing::home() + "/BD";
    int status = -1;
    const std::string out = quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/udf-probe' mkfixture '" +
                                                               image_ + "' --kind metadata --blocks 16384 --rev 0x0250",
                                                           &status);
    ASSERT_EQ(status, 0) << out;
    std::ofstream(image_ + ".state") << "{\"drive\":{},\"disc\":{\"kind\":\"bd-re\",\"formatted\":true,"
                                        "\"format_type\":0,\"formatted_blocks\":16384}}";
    DriveModule::SetUp();
    InstallLogicalVolume();
    void* made = nullptr;
    ASSERT_EQ(CreateODFSInstance(nullptr, &made), S_OK);
    fs_ = static_cast<IQvFileSystem*>(made);
    uint32_t count = 0, reserved = 0, mounted = 0;
    ASSERT_EQ(fs_->GetAvailableDrives(4, &count), S_OK);
    static_cast<CODFileSystem*>(fs_)->m_pollingInterval = 0;
    ASSERT_EQ(fs_->SelectDrive(4, 0, 0, &reserved, &mounted), S_OK);
    ASSERT_EQ(mounted, ODFS_MOUNT_READY);
    for (const char* dir : {"\\BDAV", "\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) {
      IQvDirObject* d = nullptr;
      ASSERT_EQ(fs_->GetDirObject(dir, 1, &d), S_OK) << dir;
      d->Release();
    }
  }
  void TearDown() override {
    if (fs_) fs_->Release();
    SetMediumFileSystemPeers(nullptr);
    DriveModule::TearDown();
  }
  std::string declare() override { return "bd-re:" + image_; }

  // One move: the recording's source packets through the seeker into the clip file, then
  // the flush.
  void move(const std::vector<uint8_t>& packets, const char* title, uint32_t wantClip) {
    QV_STREAM_CONFIG config{};
    std::memcpy(config.programTitle.bLocalizedBuf, title, std::strlen(title));
    config.programTitle.localizedLength = uint32_t(std::strlen(title));
    config.programTitle.charSet = QV_CHARSET_ARIB;
    HRESULT made = E_FAIL;
    auto* seeker = new CBDAVSeeker(nullptr, &config, &made);
    seeker->AddRef();
    IQvFileObject* file = nullptr;
    ASSERT_EQ(seeker->OpenTargetFile(fs_, &file), S_OK);
    EXPECT_EQ(seeker->ClipNumber(), wantClip);
    uint64_t size = 1;
    ASSERT_EQ(file->GetSize(&size), S_OK);
    EXPECT_EQ(size, 0u);
    ASSERT_NO_FATAL_FAILURE(bdav_test::feed(seeker, file, packets));
    file->Release();
    ASSERT_EQ(seeker->FlushInformation(fs_, &config, nullptr), S_OK);
    seeker->Release();
  }

  std::string image_;
  IQvFileSystem* fs_ = nullptr;
};

TEST_F(SeekerOnDisc, TwoRecordingsBecomeClipsThatOutsideToolsRead) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 6;  // the translator tests' recording
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::vector<uint8_t> packets = bdav_test::source_packets(r.packets);

  move(packets, "First", 1);
  // A stream file that a failed move left without its clip information: the next clip takes
  // its number and starts it again from its first byte.
  IQvFileObject* stale = nullptr;
  ASSERT_EQ(fs_->GetFileObject("\\BDAV\\STREAM\\00002.m2ts", 5, &stale), S_OK);
  const std::vector<uint8_t> junk(4 << 20, 0x47);  // larger than the clip
  uint32_t written = 0;
  ASSERT_EQ(stale->Write(junk.data(), uint32_t(junk.size()), &written), S_OK);
  stale->Release();
  move(packets, "Second", 2);
  ASSERT_EQ(fs_->FinishWriting(4), S_OK);

  // Our loaders: two real playlists with their titles, two clips.
  CBDAVDirectoryLoader reader;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  ASSERT_EQ(reader.GetBDAVInfoFileList(fs_, &images), S_OK);
  ASSERT_EQ(images->playlist_files.size(), 2u);
  EXPECT_STREQ(images->playlist_files[0].name, "00001.rpls");
  EXPECT_STREQ(images->playlist_files[1].name, "00002.rpls");
  ASSERT_EQ(images->clip_files.size(), 2u);
  const std::string out = quarn::testing::home() + "/x";
  std::vector<std::string> clips;
  for (const char* clip : {"00001.m2ts", "00002.m2ts"}) {
    IQvFileObject* f = nullptr;
    ASSERT_EQ(fs_->GetFileObject((std::string("\\BDAV\\STREAM\\") + clip).c_str(), 0, &f), S_OK);
    uint64_t size = 0;
    ASSERT_EQ(f->GetSize(&size), S_OK);
    // The clip is exactly the source packets: nothing of the stale file before them.
    EXPECT_EQ(size, packets.size()) << clip;
    std::vector<uint8_t> bytes(size);
    uint32_t read = 0;
    ASSERT_EQ(f->Read(bytes.data(), uint32_t(size), &read), S_OK);
    f->Release();
    EXPECT_TRUE(bytes == packets) << clip;
    clips.push_back(quarn::testing::home() + "/" + clip);
    std::ofstream(clips.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), read);
  }
  fs_->Release();
  fs_ = nullptr;

  int status = -1;
  const std::string listing = quarn::testing::command_output("7zz l -tUdf '" + image_ + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << listing;
  for (const char* name : {"BDAV/info.bdav", "BDAV/PLAYLIST/00001.rpls", "BDAV/PLAYLIST/00002.rpls",
                           "BDAV/CLIPINF/00001.clpi", "BDAV/CLIPINF/00002.clpi", "BDAV/STREAM/00001.m2ts",
                           "BDAV/STREAM/00002.m2ts"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  const std::string x = quarn::testing::command_output(
      "7zz x -tUdf -y '-x!BDAV/STREAM/*' '-o" + out + "' '" + image_ + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << x;
  EXPECT_EQ(quarn::testing::read_text(out + "/BDAV/info.bdav"),
            std::string(images->info_bdav.data.begin(), images->info_bdav.data.end()));
  for (const std::string& path : clips) bdav_test::expect_clip(path, spec.seconds);
}

}  // namespace
