// The DVD-VR format object on discs in memory whose information the authoring and playlist
// libraries made: the counts, every limit at its boundary with its result, chapters counted
// once per position, the disc title's character set, a blank disc, a torn IFO beside its
// backup, and a disc with 65,536 entry points, whose 16-bit sums must not wrap to room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/dvd/stage/dvdvr_format.h"
#include "disc-writer/dvd/stage/dvdvr_seeker.h"
#include "disc-writer/dvd/vrlib/dvdvr_lib.h"
#include "disc-writer/udf/testing/mem_file_system.h"

namespace {

// An image with `programmes` programmes, the last of `last_cells` cells; `entries` entry
// points put on cell 0 and one more cell; `playlists` user playlists of one cell.
std::vector<uint8_t> image(uint32_t programmes, uint32_t last_cells = 1, uint32_t entries = 0, uint32_t playlists = 0) {
  DVDVR_A_HANDLE a = nullptr;
  EXPECT_EQ(DVDVR_A_createHandle(&a), 0);
  for (uint32_t p = 0; p < programmes; ++p) {
    const uint32_t cells = p + 1 == programmes ? last_cells : 1;
    for (uint32_t c = 0; c < cells; ++c) {
      VOBU_ENT_mg e;
      e.Set(1, 1, 30, 4);
      stVOB_STI sti{};
      sti.AST_Ns = 1, sti.video_compression_mode = 1, sti.video_application_flag = 1;
      sti.audio[0] = {2, 0, 0, 0, 1, 7};
      stVOB_Info info{0, {1000, 0}, {46045, 0}};
      EXPECT_EQ(c == 0 ? DVDVR_A_addVOB_Once(a, &e, &sti, &info) : DVDVR_A_addVOB_Once_LastPGN(a, &e, &sti, &info), 0);
    }
  }
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(DVDVR_A_getVRMANGR(a, &b, &n), 0);
  DVDVR_P_HANDLE p = nullptr;
  EXPECT_EQ(DVDVR_P_createHandle(&p), 0);
  EXPECT_EQ(DVDVR_P_loadVRMANGR(p, b, n), 0);
  DVDVR_A_deleteHandle(a);
  if (entries > 0) {
    // At most 65,535 on one cell (its count is 16 bits); the rest on the last cell.
    const uint32_t first = std::min<uint32_t>(entries, 0xFFFF);
    std::vector<_stPTM_FMT> times(first, _stPTM_FMT{1000, 0});
    EXPECT_EQ(DVDVR_P_addEPI2ORGPGCI(p, 0, first, times.data()), 0);
    _stPGCIInfo info{};
    EXPECT_EQ(DVDVR_P_getORGPGCIInfo(p, &info), 0);
    if (entries > first)
      EXPECT_EQ(DVDVR_P_addEPI2ORGPGCI(p, info.CI_SRP_Ns - 1, entries - first, times.data()), 0);
  }
  for (uint32_t i = 0; i < playlists; ++i) {
    const _stCellCfg cell{0, 1, 0, 1000, 0, 46045, 0, nullptr};
    _stPLSTCfg cfg{};
    cfg.cell_count = 1;
    cfg.cells = &cell;
    EXPECT_EQ(DVDVR_P_addPlayList(p, &cfg), 0);
  }
  const uint8_t* out = nullptr;
  EXPECT_EQ(DVDVR_P_getVRMANGR(p, &out, &n), 0);
  std::vector<uint8_t> bytes(out, out + n);
  DVDVR_P_deleteHandle(p);
  return bytes;
}

struct FormatDisc {
  MemFileSystem fs;
  explicit FormatDisc(const std::vector<uint8_t>& ifo) {
    fs.mkdir("\\DVD_RTAV");
    if (!ifo.empty()) {
      fs.put_file(CDVDMVRSeeker::kIfo, ifo);
      fs.put_file(CDVDMVRSeeker::kBup, ifo);
    }
  }
};

QV_STREAM_CONFIG config_of(uint32_t chapters, uint32_t playlists = 0, uint32_t items = 1, uint32_t marks = 0) {
  QV_STREAM_CONFIG c{};
  c.chapters.resize(chapters);
  for (uint32_t i = 0; i < chapters; ++i) c.chapters[i] = i;
  c.userPlaylists.resize(playlists);
  for (auto& p : c.userPlaylists) {
    for (uint32_t i = 0; i < items; ++i) p.playItems.push_back({0, int64_t{i} * 100, int64_t{i} * 100 + 50});
    for (uint32_t i = 0; i < marks; ++i) p.chapters.push_back(i);
  }
  return c;
}

TEST(DvdvrFormat, CountsTitleAndLimitsAtTheirBoundaries) {
  // A disc with one programme of one cell and no entry points; the move's own counts vary.
  FormatDisc d(image(1));
  HRESULT made = 1;
  CDVDMVRFormat f(&d.fs, &made);
  ASSERT_EQ(made, S_OK);
  uint16_t n = 0;
  ASSERT_EQ(f.GetOriginalPlayListCount(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(f.GetUserDefinedPlayListCount(nullptr), E_POINTER);
  struct Case {
    const char* what;
    QV_STREAM_CONFIG config;
    HRESULT want;
  } cases[] = {
      {"999 chapters", config_of(999), S_OK},
      {"1,000 chapters", config_of(1000), QV_E_TOO_MANY_CHAPTERS},
      {"99 user playlists", config_of(0, 99), S_OK},
      {"100 user playlists", config_of(0, 100), QV_E_TOO_MANY_PLAYLISTS},
      {"989 user play items", config_of(0, 1, 989), S_OK},
      {"990 user play items", config_of(0, 1, 990), QV_E_TOO_MANY_PLAY_ITEMS},
      {"999 user chapter positions", config_of(0, 1, 1, 999), S_OK},
      {"1,000 user chapter positions", config_of(0, 1, 1, 1000), QV_E_TOO_MANY_CHAPTERS},
  };
  for (Case& c : cases) EXPECT_EQ(f.CanAppendStream(&c.config), c.want) << c.what;

  // Three flagged play items whose starts two marks repeat count three entry points: with 996
  // further marks the playlist reaches 999, with 997 1,000.
  QV_STREAM_CONFIG three = config_of(0, 1, 3);
  for (auto& i : three.userPlaylists[0].playItems) i.isChapter = 1;
  three.userPlaylists[0].chapters = {0, 100};
  for (int i = 0; i < 996; ++i) three.userPlaylists[0].chapters.push_back(1000 + i);
  EXPECT_EQ(f.CanAppendStream(&three), S_OK);
  three.userPlaylists[0].chapters.push_back(5000);
  EXPECT_EQ(f.CanAppendStream(&three), QV_E_TOO_MANY_CHAPTERS);
}

TEST(DvdvrFormat, DiscLimits) {
  struct Case {
    const char* what;
    uint32_t programmes, last_cells, entries, playlists;
    HRESULT want;
    int32_t fits;
  } cases[] = {
      {"98 programmes", 98, 1, 0, 0, S_OK, 1},
      {"99 programmes", 99, 1, 0, 0, QV_E_TOO_MANY_PLAYLISTS, 0},
      {"988 cells", 1, 988, 0, 0, S_OK, 1},
      {"989 cells", 1, 989, 0, 0, QV_E_TOO_MANY_PLAY_ITEMS, 1},
      {"999 entry points", 1, 1, 999, 0, S_OK, 1},
      {"1,000 entry points", 1, 1, 1000, 0, QV_E_TOO_MANY_CHAPTERS, 0},
      {"65,536 entry points", 1, 2, 65536, 0, QV_E_TOO_MANY_CHAPTERS, 0},
      {"99 user playlists", 1, 1, 0, 99, QV_E_TOO_MANY_PLAYLISTS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormatDisc d(image(c.programmes, c.last_cells, c.entries, c.playlists));
    HRESULT made = 1;
    CDVDMVRFormat f(&d.fs, &made);
    ASSERT_EQ(made, S_OK);
    QV_STREAM_CONFIG one = config_of(0, c.playlists ? 1 : 0);
    EXPECT_EQ(f.CanAppendStream(&one), c.want);
    int32_t fits = -1;
    ASSERT_EQ(f.CanAppendOneOriginalPlayList(&fits), S_OK);
    EXPECT_EQ(fits, c.fits);
    uint16_t n = 0;
    ASSERT_EQ(f.GetOriginalPlayListChaptorCount(&n), S_OK);
    EXPECT_EQ(n, std::min<uint32_t>(c.entries, 0xFFFF));
  }
}

TEST(DvdvrFormat, DiscTitleAndMissingOrTornInformation) {
  std::vector<uint8_t> bytes = image(1);
  bytes[67] = 18;
  std::memcpy(&bytes[98], "ABC", 3);
  std::memcpy(&bytes[162], "DEF", 3);
  {
    FormatDisc d(bytes);
    // A torn IFO beside an intact backup: the backup is read.
    std::vector<uint8_t> torn = bytes;
    torn[12] = 0xFF;
    d.fs.put_file(CDVDMVRSeeker::kIfo, torn);
    HRESULT made = 1;
    CDVDMVRFormat f(&d.fs, &made);
    ASSERT_EQ(made, S_OK);
    QV_REPR_TEXT_INFO t{};
    ASSERT_EQ(f.GetDiscTitle(&t), S_OK);
    EXPECT_EQ(t.asciiLength, 3u);
    EXPECT_EQ(t.localizedLength, 3u);
    EXPECT_EQ(t.charSet, 48u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.bLocalizedBuf), 3), "DEF");
  }
  {
    // Both damaged: the load's refusal, mapped.
    std::vector<uint8_t> torn = bytes;
    torn[12] = 0xFF;
    FormatDisc d(torn);
    HRESULT made = 1;
    CDVDMVRFormat f(&d.fs, &made);
    EXPECT_EQ(made, E_FAIL);
  }
  {
    // A blank disc: no information, and the move alone is checked.
    FormatDisc d({});
    HRESULT made = 1;
    CDVDMVRFormat f(&d.fs, &made);
    EXPECT_EQ(made, E_FAIL);
    QV_STREAM_CONFIG c = config_of(1000);
    EXPECT_EQ(CDVDMVRFormat::CheckMax(&c), QV_E_TOO_MANY_CHAPTERS);
    c = config_of(999, 99, 9);
    EXPECT_EQ(CDVDMVRFormat::CheckMax(&c), S_OK);
    c = config_of(0, 100);
    EXPECT_EQ(CDVDMVRFormat::CheckMax(&c), QV_E_TOO_MANY_PLAYLISTS);
    EXPECT_EQ(CDVDMVRFormat::CheckMax(nullptr), E_POINTER);
  }
}

}  // namespace
