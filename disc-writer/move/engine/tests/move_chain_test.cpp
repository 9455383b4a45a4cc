// A move through the real interface, receiver, partial-TS creator, stream cutter and BDAV
// translator onto a disc in memory, with a split point: the move stops at it, the first disc
// is finished, the move resumes on the next disc and ends there. A test seeker writes each
// disc's clip (the BDAV database is not written); ffprobe reads the two clips, whose times add
// up to the recording's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/bdav_translator.h"
#include "disc-writer/bdav/testing/recording.h"
#include "disc-writer/move/cutter/stream_cutter.h"
#include "disc-writer/move/engine/move_filter.h"
#include "disc-writer/move/engine/null_stages.h"
#include "disc-writer/move/engine/qvmc_internal.h"
#include "disc-writer/move/engine/tests/test_disc.h"
#include "tools/testing/testing.h"

namespace {

using move_test::TestDisc;
using move_test::TestFormat;

// Each disc's clip as the next "\clipN.m2ts".
class ClipSeeker : public CNullSeeker {
 public:
  explicit ClipSeeker(int* clips) : CNullSeeker(nullptr, &m_made), m_clips(clips) {}
  HRESULT OpenTargetFile(IQvFileSystem* fs, IQvFileObject** file) override {
    const std::string name = "\\clip" + std::to_string(++*m_clips) + ".m2ts";
    return fs->GetFileObject(name.c_str(), QV_FILE_CREATE | QV_FILE_REALTIME, file);
  }

 private:
  HRESULT m_made = S_OK;
  int* m_clips;
};


// The product's cutter and translator over the test's disc, seeker and format object.
class BdavChain : public IMoveStageMaker {
 public:
  BdavChain(TestDisc* disc, int* clips) : m_disc(disc), m_clips(clips) {}
  HRESULT NewFileSystem(IQvFileSystem** out) override {
    m_disc->AddRef();
    *out = m_disc;
    return S_OK;
  }
  HRESULT NewChain(uint32_t type, QV_STREAM_CONFIG* config, Chain* out) override {
    if (type != 1) return E_FAIL;
    HRESULT r = S_OK;
    out->cutter = new CStreamCutter(nullptr, &r);
    if (r < 0) return r;
    out->decryptor = new CNullDecryptor(nullptr, &r);
    out->translator = new CBDAVTranslator(nullptr, config, &r);
    if (r < 0) return r;
    return NewSeeker(type, config, &out->seeker);
  }
  HRESULT NewSeeker(uint32_t, QV_STREAM_CONFIG*, CComPtr<IQvStreamSeeker>* out) override {
    *out = new ClipSeeker(m_clips);
    return S_OK;
  }
  IVideoFormat* NewFormat(uint32_t, IQvFileSystem*, HRESULT* result) override {
    *result = S_OK;
    return new TestFormat;
  }
  HRESULT CheckMax(uint32_t, QV_STREAM_CONFIG*) override { return S_OK; }

 private:
  TestDisc* m_disc;
  int* m_clips;
};

double Duration(const std::string& path) {
  const std::string out = quarn::testing::command_output(
      "ffprobe -v error -show_entries format=format_name,duration -of default=nw=1 '" + path + "'");
  const size_t at = out.find("duration=");
  if (out.find("format_name=mpegts") == std::string::npos || at == std::string::npos) return -1;
  return std::atof(out.c_str() + at + 9);
}

TEST(MoveChain, SplitPointMovesTheRestOntoTheNextDisc) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 6;
  const bdav_testing::Recording& rec = bdav_testing::make_recording(spec);
  ASSERT_TRUE(rec.error.empty()) << rec.error;

  TestDisc disc;
  disc.set_free_space(0x10000000);
  int clips = 0;
  MoveCore::Parts parts;
  parts.filter = [&](IMoveFilterImplMgr* manager, CCritSec* lock, HRESULT* r) {
    return CreateQvMoveFilterWith(manager, lock, r, std::make_unique<BdavChain>(&disc, &clips));
  };
  QVMC_HANDLE handle = nullptr;
  ASSERT_EQ(QvmcCreateHandleWith(parts, &handle), 0);
  QVMC_SELECT_RESULT_TYPE select = 0;
  ASSERT_EQ(QVMC_SelectDrive(handle, QVMC_FORMAT_BDAV_BD, 0, 0, &select), 0);
  ASSERT_EQ(QVMC_SetSplitPoint(handle, 3000), 0);
  QVMC_STREAM_CONFIG config{};
  config.serviceId = rec.service_id;
  _QVMC_MoveHandle_tag* move = nullptr;
  ASSERT_EQ(QVMC_StartMove(handle, 0, &config, QVMC_FORMAT_BDAV_BD, &move), 0);
  int pauses = 0;
  const size_t chunk = 188 * 1024;
  for (size_t at = 0; at < rec.packets.size(); at += chunk) {
    QVMC_EVENT event = 0;
    int64_t p1 = 0, p2 = 0;
    const size_t n = std::min(chunk, rec.packets.size() - at);
    const QVMC_Err r = QVMC_MoveStream(move, rec.packets.data() + at, uint32_t(n), &event, &p1, &p2);
    ASSERT_GE(r, 0);
    if (r == QVMC_S_SUSPENDED) {
      ++pauses;
      EXPECT_EQ(event, uint32_t(QVMC_EVT_REACHED_SPLIT_POINT));
      ASSERT_EQ(QVMC_PauseMove(move, 0), 0);
      ASSERT_EQ(QVMC_ResumeMove(move, 0), 0);
    }
  }
  ASSERT_EQ(QVMC_EndMove(move, 0), 0);
  ASSERT_EQ(QVMC_DestroyHandle(handle), 0);
  EXPECT_EQ(pauses, 1);
  ASSERT_EQ(clips, 2);

  quarn::testing::TempDir dir;
  double total = 0;
  for (int i = 1; i <= 2; ++i) {
    const std::vector<uint8_t>* bytes = disc.file("\\clip" + std::to_string(i) + ".m2ts");
    ASSERT_NE(bytes, nullptr);
    ASSERT_FALSE(bytes->empty());
    EXPECT_EQ(bytes->size() % 192, 0u);  // whole source packets, nothing held back
    const std::string path = dir.path() + "/" + std::to_string(i) + ".m2ts";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), long(bytes->size()));
    const double d = Duration(path);
    EXPECT_GT(d, 0) << path;
    // The first disc ends at the first key frame from the split point on.
    if (i == 1) EXPECT_TRUE(d >= 2.9 && d <= 4.6) << d;
    total += d;
  }
  EXPECT_NEAR(total, spec.seconds, 1.0);
  std::printf("clips %.3f s in all\n", total);
}

}  // namespace
