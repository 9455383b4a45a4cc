// The BDAV seeker as the move engine drives it, on the file system in memory: the clip number
// and file, a stale stream file of a failed move started again, a move without data, and a
// recording packetized as the translator does, written block by block and entered into the
// database; the clip is then read by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/bdav/bdav_seeker.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/bdav/testing/recording.h"
#include "disc-writer/bdav/tests/clip_checks.h"
#include "disc-writer/bdav/tests/ts_builders.h"
#include "disc-writer/udf/testing/mem_file_system.h"
#include "tools/testing/testing.h"

namespace {

void bdav_tree(MemFileSystem& disc) {
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
}

CBDAVSeeker* make(const QV_STREAM_CONFIG* config = nullptr) {
  HRESULT made = E_FAIL;
  auto* seeker = new CBDAVSeeker(nullptr, config, &made);
  seeker->AddRef();
  EXPECT_EQ(made, S_OK);
  return seeker;
}

TEST(BDAVSeeker, TheClipNumberIsTheLowestWithoutClipInformation) {
  MemFileSystem disc;
  bdav_tree(disc);
  CBDAVSeeker* seeker = make();
  IQvFileObject* file = nullptr;
  ASSERT_EQ(seeker->OpenTargetFile(&disc, &file), S_OK);
  EXPECT_EQ(seeker->ClipPath(), "\\BDAV\\STREAM\\00001.m2ts");
  EXPECT_EQ(disc.opened_with("\\BDAV\\STREAM\\00001.m2ts"), 5);
  file->Release();
  EXPECT_EQ(seeker->CancelTargetFile(&disc), S_OK);
  EXPECT_FALSE(disc.exists("\\BDAV\\STREAM\\00001.m2ts"));

  // 00001 and 00002 have clip information; 00003.m2ts is 5 MB a failed move left without one.
  disc.put_file("\\BDAV\\CLIPINF\\00001.clpi", {1});
  disc.put_file("\\BDAV\\CLIPINF\\00002.clpi", {1});
  disc.put_file("\\BDAV\\STREAM\\00003.m2ts", std::vector<uint8_t>(5 << 20, 0x47));
  ASSERT_EQ(seeker->OpenTargetFile(&disc, &file), S_OK);
  EXPECT_EQ(seeker->ClipNumber(), 3u);
  uint64_t size = 1, position = 1;
  EXPECT_EQ(file->GetSize(&size), S_OK);
  EXPECT_EQ(size, 0u);  // started again: no stale bytes before the new clip
  EXPECT_EQ(file->SetPosition(0, 1, &position), S_OK);
  EXPECT_EQ(position, 0u);
  file->Release();

  // A move that ends before any data leaves no clip file.
  EXPECT_EQ(seeker->SeekStream(nullptr, 0, nullptr), S_OK);
  QV_STREAM_CONFIG config{};
  EXPECT_EQ(seeker->FlushInformation(&disc, &config, nullptr), S_OK);
  EXPECT_FALSE(disc.exists("\\BDAV\\STREAM\\00003.m2ts"));
  EXPECT_FALSE(disc.exists("\\BDAV\\info.bdav"));
  // After the flush the analysis is gone.
  uint8_t block[192] = {};
  EXPECT_EQ(seeker->SeekStream(block, sizeof block, nullptr), E_FAIL);
  EXPECT_EQ(seeker->FlushInformation(&disc, &config, nullptr), E_FAIL);
  seeker->Release();
  EXPECT_EQ(disc.live_objects(), 0);
}

TEST(BDAVSeeker, FailuresLeaveNoFileObjectWithTheCaller) {
  CBDAVSeeker* seeker = make();
  MemFileSystem noTree;  // no \BDAV\CLIPINF to list
  IQvFileObject* file = reinterpret_cast<IQvFileObject*>(1);
  EXPECT_EQ(seeker->OpenTargetFile(&noTree, &file), E_FAIL);
  EXPECT_EQ(file, nullptr);
  MemFileSystem disc;
  bdav_tree(disc);
  disc.fail_open(1);
  EXPECT_EQ(seeker->OpenTargetFile(&disc, &file), E_FAIL);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(seeker->OpenTargetFile(nullptr, &file), E_POINTER);
  EXPECT_EQ(seeker->OpenTargetFile(&disc, nullptr), E_POINTER);
  seeker->Release();
  EXPECT_EQ(disc.live_objects(), 0);
  // The stream mode is 1 only when the configuration says 1.
  QV_STREAM_CONFIG config{};
  for (uint32_t mode : {0u, 1u, 2u}) {
    config.bdavMode = mode;
    CBDAVSeeker* s = make(&config);
    EXPECT_EQ(s->StreamMode(), mode == 1 ? 1u : 0u);
    s->Release();
  }
  CBDAVSeeker* none = make(nullptr);
  EXPECT_EQ(none->StreamMode(), 0u);
  none->Release();
}

TEST(BDAVSeeker, ARecordingBecomesAClipThatFfprobeReads) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 6;  // the translator tests' recording: one encode for both
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::vector<uint8_t> packets = bdav_test::source_packets(r.packets, 188 * 10240);

  MemFileSystem disc;
  bdav_tree(disc);
  QV_STREAM_CONFIG config{};
  const char title[] = "Evening news";
  std::memcpy(config.programTitle.bLocalizedBuf, title, sizeof title - 1);
  config.programTitle.localizedLength = sizeof title - 1;
  config.programTitle.charSet = QV_CHARSET_ARIB;
  config.recordStartTime = spec.utc;
  CBDAVSeeker* seeker = make(&config);
  IQvFileObject* file = nullptr;
  ASSERT_EQ(seeker->OpenTargetFile(&disc, &file), S_OK);
  ASSERT_NO_FATAL_FAILURE(bdav_test::feed(seeker, file, packets));
  file->Release();
  EXPECT_EQ(seeker->BytesAnalysed(), packets.size());
  ASSERT_EQ(seeker->FlushInformation(&disc, &config, nullptr), S_OK);
  // The presentation length is the recording's, within half a second.
  EXPECT_NEAR(double(seeker->PlayTime()) / 27e6, spec.seconds, 0.5);
  seeker->Release();
  EXPECT_EQ(disc.live_objects(), 0);
  for (const char* path : {"\\BDAV\\info.bdav", "\\BDAV\\PLAYLIST\\00001.rpls", "\\BDAV\\CLIPINF\\00001.clpi"})
    EXPECT_TRUE(disc.file(path)) << path;

  quarn::testing::TempDir host("bdav-seeker");
  ASSERT_TRUE(disc.save_tree(host.path()));
  bdav_test::expect_clip(host.path() + "/BDAV/STREAM/00001.m2ts", spec.seconds);
  // 192-byte packets: the first sync byte behind a 4-byte arrival time stamp, every 192 bytes.
  const std::vector<uint8_t>& clip = *disc.file("\\BDAV\\STREAM\\00001.m2ts");
  ASSERT_GE(clip.size(), 192u * 3);
  EXPECT_EQ(clip.size() % 6144, 0u);
  for (size_t at = 4; at < 192 * 3; at += 192) EXPECT_EQ(clip[at], 0x47);
}

}  // namespace
