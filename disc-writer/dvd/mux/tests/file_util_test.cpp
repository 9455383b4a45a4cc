// The input descriptor and the stream utility base: reading payload and analysis data over
// memory and file streams, shortening an input, the sync-info list and the P-STD sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "disc-writer/dvd/mux/file_util.h"
#include "disc-writer/dvd/mux/input_descriptor.h"
#include "tools/testing/testing.h"

namespace {

class Util : public CFileUtil {
 public:
  Util(CFileWrapper* stream, int32_t* status, uint32_t scale = 0, uint32_t bound = 0)
      : CFileUtil(stream, ETM_ENCTYP_DVDVR, 0x1C0, 0, 2048, &core_, &consumed_, status) {
    pstd_scale_ = scale;
    pstd_bound_ = bound;
  }
  int32_t MakeSyncInfo() override { return 0; }
  int64_t TimePerSyncInfo(uint32_t) override { return 0; }
  uint32_t Align() const override { return 1; }
  uint32_t PrivateDataAreaLen() const override { return 0; }
  uint32_t ByteRate() const override { return 0; }

 private:
  int32_t core_ = 0;
  uint32_t consumed_ = UINT32_MAX;
};

_MPB_ST_SYNCINFO* unit(int64_t start, int64_t end) {
  auto* s = new _MPB_ST_SYNCINFO();
  s->start = start;
  s->end = end;
  return s;
}

TEST(FileUtil, MemoryStreamOfUnknownSize) {
  CBufferUtil bytes;
  CMemStreamWrapper stream(&bytes);
  int32_t status = -1;
  Util u(&stream, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(u.IsActive());
  uint32_t written = 0;
  stream.Write("0123456789", 10, &written, 0);
  EXPECT_EQ(u.FileRemain(), kMuxUnknownSize);
  char out[16] = {};
  uint32_t n = 0;
  ASSERT_EQ(u.ReadFile(out, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(u.FileRemain(), kMuxUnknownSize - 4);
  EXPECT_EQ(stream.Consumed(), 4);  // what the core took is dropped
  // Only the bytes present limit a read; asking for more than are held gives none yet.
  ASSERT_EQ(u.ReadFile(out, 10, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(u.ReadFile(out, 6, &n), 0);
  EXPECT_EQ(n, 6u);
  // The analysis reader cannot read bytes the core has consumed.
  EXPECT_EQ(u.ReadFileInternal(out, 2, &n), -1);

  // A descriptor of input kind 0 over a memory stream keeps kind 0: a memory stream is never
  // read by the detection, which answers from the kind given.
  int32_t detected = -1;
  stMultiPlexInputFile d(&stream, MPB_MPINPUT_UNKNOWN, ETM_ENCTYP_DVDVR, &detected, 0);
  EXPECT_EQ(d.input_kind, MPB_MPINPUT_UNKNOWN);
  EXPECT_EQ(detected, 0);
  stMultiPlexInputFile given(&stream, MPB_MPINPUT_AC3, ETM_ENCTYP_DVDVR, &detected, 2);
  EXPECT_EQ(detected, 0);
  EXPECT_EQ(given.input_kind, MPB_MPINPUT_AC3);
  EXPECT_EQ(given.end_time, -1);
}

TEST(FileUtil, FileStreamReadShortenAndPositions) {
  const std::string path = quarn::testing::home() + "/input";
  std::string data(1000, '\0');
  for (int i = 0; i < 1000; ++i) data[i] = static_cast<char>(i);
  std::ofstream(path, std::ios::binary) << data;
  CFileWrapper stream{CFSSpec(path)};
  int32_t status = -1;
  Util u(&stream, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(u.CachedFileSize(), 1000);
  char out[1000];
  uint32_t n = 0;
  ASSERT_EQ(u.SetFilePosInternal(900, 1), 0);
  ASSERT_EQ(u.ReadFileInternal(out, 50, &n), 0);
  EXPECT_EQ(n, 50u);
  EXPECT_EQ(out[0], static_cast<char>(900 % 256));
  EXPECT_EQ(u.AnalysisPosition(), 950);
  ASSERT_EQ(u.SetFilePosInternal(-10, 3), 0);
  EXPECT_EQ(u.AnalysisPosition(), 940);
  ASSERT_EQ(u.SetFilePosInternal(-100, 2), 0);
  EXPECT_EQ(u.AnalysisPosition(), 900);

  // Shortened by more than the analysis position has left: it moves back to the new end.
  ASSERT_EQ(u.ShortenFileFromEnd(200), 0);
  EXPECT_EQ(u.CachedFileSize(), 800);
  EXPECT_EQ(u.AnalysisPosition(), 800);
  EXPECT_EQ(u.FileSize(), 800);
  ASSERT_EQ(u.ReadFileInternal(out, 10, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(u.ResetFilePosInternal(), 0);
  EXPECT_EQ(u.AnalysisPosition(), 0);

  // The mux reader stops at the end: then 0 bytes and no failure.
  ASSERT_EQ(u.ReadFile(out, 1000, &n), 0);
  EXPECT_EQ(n, 800u);
  EXPECT_EQ(u.FileRemain(), 0);
  ASSERT_EQ(u.ReadFile(out, 10, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(u.ResetFilePos(), 0);
  EXPECT_EQ(u.FilePos(), 0);
  EXPECT_EQ(u.DisposeAll(), 0);
  EXPECT_FALSE(u.IsActive());

  // A stream that cannot be opened ends the construction with its status.
  CFileWrapper missing{CFSSpec(path + ".none"), CFileWrapper::kRead};
  Util failed(&missing, &status);
  EXPECT_EQ(status, kMuxInvalid);
}

TEST(FileUtil, SyncInfosAndPstd) {
  CBufferUtil bytes;
  CMemStreamWrapper stream(&bytes);
  int32_t status = -1;
  Util u(&stream, &status, 0, 32);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(u.PSTDBufferLimit(), 4096u);
  Util ac3(&stream, &status, 1, 58);
  EXPECT_EQ(ac3.PSTDBufferLimit(), 59392u);

  EXPECT_EQ(u.GetBytesProceeded(), 0);  // no sync info
  ASSERT_EQ(u.AddSyncInfo(unit(0, 576)), 0);
  EXPECT_EQ(u.GetBytesProceeded(), 576);
  ASSERT_EQ(u.AddSyncInfo(unit(576, -1)), 0);
  EXPECT_EQ(u.GetBytesProceeded(), 0);  // the last one is still open
  u.GetSyncInfoTail()->end = 1152;
  ASSERT_EQ(u.AddSyncInfo(unit(1152, 1728)), 0);
  EXPECT_EQ(u.NumSyncInfos(), 3u);
  EXPECT_EQ(u.GetSyncInfo(1)->start, 576);
  EXPECT_EQ(u.GetSyncInfo(1)->owner, &u);
  EXPECT_EQ(u.GetSyncInfo(3), nullptr);
  std::unique_ptr<_MPB_ST_SYNCINFO> popped(u.PopSyncInfo(0));
  EXPECT_EQ(popped->start, 0);
  EXPECT_EQ(u.RemoveSyncInfo(1, 2), kMuxParamErr);
  ASSERT_EQ(u.RemoveSyncInfo(0, 1), 0);
  EXPECT_EQ(u.GetSyncInfo(0)->start, 1152);
  std::unique_ptr<_MPB_ST_SYNCINFO> copy(u.GetSyncInfo(0)->CreateInstance());
  EXPECT_EQ(copy->end, 1728);
  copy->Clear();
  EXPECT_EQ(copy->start, -1);
  EXPECT_EQ(u.AddSyncInfo(nullptr), kMuxParamErr);
  u.SetProcessFinished(MPB_PROC_FINISHED);
  EXPECT_EQ(u.ProcessFinished(), MPB_PROC_FINISHED);
}

}  // namespace
