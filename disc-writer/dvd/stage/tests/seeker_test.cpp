// The DVD-VR seeker on the disc's file system in memory: a blank disc, a backup standing in for
// an empty IFO, a move without data, three VOBs in one programme, the padding of the
// information files, the item text, and the failures that must not cost the disc its
// recordings: information files present but unreadable, a torn IFO beside an intact backup,
// movie data behind what the information describes, and a failing backup write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/dvd/stage/dvdvr_seeker.h"
#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "disc-writer/dvd/vrlib/rtr_vmg.h"
#include "disc-writer/dvd/vrlib/tests/vmg_image.h"
#include "disc-writer/dvd/vrlib/tests/vro_packs.h"
#include "disc-writer/udf/testing/mem_file_system.h"

namespace {

using vmg_image::ScopedTZ;
constexpr const char* kIfo = CDVDMVRSeeker::kIfo;
constexpr const char* kBup = CDVDMVRSeeker::kBup;
constexpr const char* kVro = CDVDMVRSeeker::kVro;

QV_STREAM_CONFIG config(const char* title = "NEWS", uint16_t channel = 0xFFFF) {
  QV_STREAM_CONFIG c{};
  c.programTitle.asciiLength = static_cast<uint32_t>(std::strlen(title));
  std::memcpy(c.programTitle.bAsciiBuf, title, c.programTitle.asciiLength);
  c.channelNumber = channel;
  c.recordStartTime = 1798605000;  // 2026-12-30 13:30 in Tokyo
  c.dvdVrVersion = 0x11;
  return c;
}

// One move onto the disc: `vobs` VOBs of the two-VOBU stream, written as the engine does.
HRESULT move(MemFileSystem& fs, int vobs, const QV_STREAM_CONFIG& c) {
  CDVDMVRSeeker seeker(nullptr, nullptr);
  IQvFileObject* vro = nullptr;
  if (HRESULT hr = seeker.OpenTargetFile(&fs, &vro); hr != S_OK) return hr;
  for (int i = 0; i < vobs; ++i) {
    vro_packs::Bytes s = vro_packs::two_vobus();
    const QVST_DATA_BUFFER::Ext ext{i > 0 ? 1u : 0u};
    EXPECT_EQ(seeker.SeekStream(s.data(), static_cast<uint32_t>(s.size()), &ext), S_OK);
    uint32_t written = 0;
    EXPECT_EQ(vro->Write(s.data(), static_cast<uint32_t>(s.size()), &written), S_OK);
  }
  vro->Release();
  QV_STREAM_CONFIG copy = c;
  return seeker.FlushInformation(&fs, &copy, nullptr);
}

std::vector<uint8_t> file(const MemFileSystem& fs, const char* path) {
  const std::vector<uint8_t>* b = fs.file(path);
  return b ? *b : std::vector<uint8_t>();
}

// The IFO parsed; both files equal and padded.
void expect_information(const MemFileSystem& fs, RTR_VMG& m) {
  const std::vector<uint8_t> ifo = file(fs, kIfo);
  ASSERT_FALSE(ifo.empty());
  EXPECT_EQ(ifo.size() % 32768, 0u);
  EXPECT_EQ(ifo, file(fs, kBup));
  ASSERT_EQ(m.SetRTR_VMG(ifo.data(), ifo.size()), 0);
}

struct Disc {
  MemFileSystem fs;
  Disc() { fs.mkdir("\\DVD_RTAV"); }
};

TEST(DvdvrSeeker, BlankDiscAndASecondMove) {
  ScopedTZ zone("Asia/Tokyo");
  Disc d;
  {
    CDVDMVRSeeker seeker(nullptr, nullptr);
    IQvFileObject* vro = nullptr;
    ASSERT_EQ(seeker.OpenTargetFile(&d.fs, &vro), S_OK);
    vro->Release();
    std::vector<uint8_t> want = vmg_image::new_file(0x121C);
    want.resize(32768);
    EXPECT_EQ(file(d.fs, kIfo), want);
    EXPECT_EQ(file(d.fs, kBup), want);
    // A move that brings no data writes nothing.
    QV_STREAM_CONFIG c = config();
    ASSERT_EQ(seeker.FlushInformation(&d.fs, &c, nullptr), S_OK);
    EXPECT_EQ(file(d.fs, kIfo), want);
  }
  ASSERT_EQ(move(d.fs, 1, config("NEWS", 5)), S_OK);
  ASSERT_EQ(move(d.fs, 3, config("TWO")), S_OK);
  RTR_VMG m;
  expect_information(d.fs, m);
  ASSERT_EQ(m.ORG_PGCI.PG_Ns, 2);
  EXPECT_EQ(m.ORG_PGCI.pgi[0].C_Ns, 1);
  EXPECT_EQ(m.ORG_PGCI.pgi[1].C_Ns, 3);  // three VOBs: one programme of three cells
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.ORG_PGCI.pgi[1].PRM_TXTI), 3), "TWO");
  EXPECT_EQ(m.GetVR_MOVIE_SZ() * 2048ull, file(d.fs, kVro).size());
  EXPECT_EQ(m.M_VOBI_SRP_Ns, 4);
  // Channel 5: the first programme's item text "005"; the second has none.
  EXPECT_EQ(m.ORG_PGCI.pgi[0].IT_TXT_SRPN, 1);
  EXPECT_EQ(m.ORG_PGCI.pgi[1].IT_TXT_SRPN, 0);
  EXPECT_EQ(m.IT_TXT_SRP_Ns, 1);
  EXPECT_EQ(file(d.fs, kIfo)[33], 0x11);
}

// The VOBs' recording time: the recording's start time in the local zone, else the clock's
// wall time at the flush.
TEST(DvdvrSeeker, RecordingTimes) {
  ScopedTZ zone("Asia/Tokyo");
  tolva::FakeClock clock(std::chrono::system_clock::from_time_t(1735754645));  // 2025-01-02 03:04:05
  tolva::ScopedClock installed(clock);
  Disc d;
  ASSERT_EQ(move(d.fs, 1, config()), S_OK);
  QV_STREAM_CONFIG unknown = config("TWO");
  unknown.recordStartTime = -1;
  ASSERT_EQ(move(d.fs, 1, unknown), S_OK);
  RTR_VMG m;
  expect_information(d.fs, m);
  const CDateTime given = GetTimeStruct_fromTM(m.m_vobi[0].VOB_REC_TM);
  EXPECT_EQ(std::vector<int>({given.year, given.month, given.day, given.hour, given.minute}),
            std::vector<int>({2026, 12, 30, 13, 30}));
  const CDateTime now = GetTimeStruct_fromTM(m.m_vobi[1].VOB_REC_TM);
  EXPECT_EQ(std::vector<int>({now.year, now.month, now.day, now.hour, now.minute, now.second}),
            std::vector<int>({2025, 1, 2, 3, 4, 5}));
}

TEST(DvdvrSeeker, PaddingOfTheInformationFiles) {
  Disc d;
  for (uint32_t length : {32769u, 32768u, 540u}) {
    const std::vector<uint8_t> image(length, 0x5A);
    ASSERT_EQ(CDVDMVRSeeker::writeDVDMVRInfoFile(&d.fs, image.data(), length, true), S_OK);
    const std::vector<uint8_t> out = file(d.fs, kIfo);
    EXPECT_EQ(out.size(), length == 32769 ? 65536u : 32768u) << length;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
  }
}

TEST(DvdvrSeeker, BackupStandsInForAnEmptyOrTornIfo) {
  ScopedTZ zone("Asia/Tokyo");
  for (const char* what : {"empty", "torn"}) {
    SCOPED_TRACE(what);
    Disc d;
    ASSERT_EQ(move(d.fs, 1, config("ONE")), S_OK);
    const std::vector<uint8_t> bup = file(d.fs, kBup);
    std::vector<uint8_t> ifo = file(d.fs, kIfo);
    if (std::string(what) == "empty") {
      ifo.clear();
    } else {
      ifo.resize(700);                              // a write cut off part way
      ifo[12] = 0xFF;                               // RTR_VMG_EA past the bytes
    }
    d.fs.put_file(kIfo, ifo);
    ASSERT_EQ(move(d.fs, 1, config("TWO")), S_OK);
    RTR_VMG m;
    expect_information(d.fs, m);
    EXPECT_EQ(m.ORG_PGCI.PG_Ns, 2);  // the backup's programme kept
  }
}

TEST(DvdvrSeeker, UnreadableInformationIsNotReplaced) {
  Disc d;
  ASSERT_EQ(move(d.fs, 1, config()), S_OK);
  const std::vector<uint8_t> ifo = file(d.fs, kIfo), vro = file(d.fs, kVro);
  d.fs.fail_open(1, static_cast<HRESULT>(0x80070005u));  // the IFO's file object refused
  CDVDMVRSeeker seeker(nullptr, nullptr);
  IQvFileObject* out = nullptr;
  EXPECT_EQ(seeker.OpenTargetFile(&d.fs, &out), static_cast<HRESULT>(0x80070005u));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(file(d.fs, kIfo), ifo);
  EXPECT_EQ(file(d.fs, kBup), ifo);
  EXPECT_EQ(file(d.fs, kVro), vro);
  EXPECT_EQ(d.fs.live_objects(), 0);
}

TEST(DvdvrSeeker, UnregisteredMovieDataIsCutOff) {
  ScopedTZ zone("Asia/Tokyo");
  Disc d;
  ASSERT_EQ(move(d.fs, 1, config()), S_OK);
  std::vector<uint8_t> vro = file(d.fs, kVro);
  const size_t described = vro.size();
  vro.resize(described + 10 * 2048, 0x77);  // a move whose flush never came
  d.fs.put_file(kVro, vro);
  ASSERT_EQ(move(d.fs, 1, config("TWO")), S_OK);
  RTR_VMG m;
  expect_information(d.fs, m);
  ASSERT_EQ(m.M_VOBI_SRP_Ns, 2);
  EXPECT_EQ(m.m_vobi[1].ADR_OFS * 2048ull, described);  // the new VOB registered at the cut
  EXPECT_EQ(file(d.fs, kVro).size(), 2 * described);

  // A movie file shorter than its description is refused.
  vro.resize(described / 2);
  d.fs.put_file(kVro, vro);
  CDVDMVRSeeker seeker(nullptr, nullptr);
  IQvFileObject* out = nullptr;
  EXPECT_EQ(seeker.OpenTargetFile(&d.fs, &out), E_FAIL);
  EXPECT_EQ(d.fs.live_objects(), 0);
}

TEST(DvdvrSeeker, FailingBackupWriteAnswersTheError) {
  ScopedTZ zone("Asia/Tokyo");
  Disc d;
  ASSERT_EQ(move(d.fs, 1, config()), S_OK);
  const std::vector<uint8_t> old_bup = file(d.fs, kBup);
  CDVDMVRSeeker seeker(nullptr, nullptr);
  IQvFileObject* vro = nullptr;
  ASSERT_EQ(seeker.OpenTargetFile(&d.fs, &vro), S_OK);
  vro_packs::Bytes s = vro_packs::two_vobus();
  ASSERT_EQ(seeker.SeekStream(s.data(), static_cast<uint32_t>(s.size()), nullptr), S_OK);
  uint32_t written = 0;
  ASSERT_EQ(vro->Write(s.data(), static_cast<uint32_t>(s.size()), &written), S_OK);
  vro->Release();
  // The IFO takes two writes (image and zeros); the backup's first fails.
  d.fs.fail_write(3, static_cast<HRESULT>(0x80040000u));
  QV_STREAM_CONFIG c = config("TWO");
  EXPECT_EQ(seeker.FlushInformation(&d.fs, &c, nullptr), static_cast<HRESULT>(0x80040000u));
  RTR_VMG m;
  const std::vector<uint8_t> ifo = file(d.fs, kIfo);
  ASSERT_EQ(m.SetRTR_VMG(ifo.data(), ifo.size()), 0);
  EXPECT_EQ(m.ORG_PGCI.PG_Ns, 2);
  EXPECT_EQ(file(d.fs, kBup), old_bup);
}

}  // namespace
