// The disc title, chapters and user-defined playlists set at the flush, on programmes of one
// and of three cells that the authoring library added to a new file: marks at and past the
// programme's end, marks rounded to frame periods, play items cut to whole frame periods,
// the 2 s limit before and after the walk, an item across two cells, a chapter flag with an
// equal mark, and the character set a programme title switched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/dvd/stage/dvdvr_seeker_err.h"
#include "disc-writer/dvd/stage/dvdvr_titles.h"
#include "disc-writer/dvd/vrlib/dvdvr_lib.h"
#include "disc-writer/dvd/vrlib/rtr_vmg.h"
#include "disc-writer/dvd/vrlib/tests/vmg_image.h"

namespace {

using dvdvr_titles::kFrame;
constexpr int64_t kS = int64_t{90000} * 300;  // every VOB's first video time
constexpr int64_t kLong = 3000000000;         // each cell's length in ticks

// A programme of `cells` cells, each a VOB from kS to kS + kLong, on a new file.
std::vector<uint8_t> programme(int cells) {
  DVDVR_A_HANDLE a = nullptr;
  EXPECT_EQ(DVDVR_A_createHandle(&a), 0);
  for (int i = 0; i < cells; ++i) {
    VOBU_ENT_mg entries;
    for (uint32_t n = 1; n <= 50; ++n) entries.Set(n, 1, 60, 20);
    stVOB_STI sti{};
    sti.AST_Ns = 1, sti.video_compression_mode = 1, sti.video_application_flag = 1;
    sti.audio[0] = {2, 0, 0, 0, 1, 7};
    stVOB_Info info{0, {90000, 0}, {static_cast<uint32_t>((kS + kLong) / 300), 0}};
    EXPECT_EQ(i == 0 ? DVDVR_A_addVOB_Once(a, &entries, &sti, &info)
                     : DVDVR_A_addVOB_Once_LastPGN(a, &entries, &sti, &info),
              0);
  }
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(DVDVR_A_getVRMANGR(a, &b, &n), 0);
  std::vector<uint8_t> image(b, b + n);
  DVDVR_A_deleteHandle(a);
  return image;
}

QV_REPR_TEXT_INFO text(const char* ascii, const char* local = "", uint32_t set = 0) {
  QV_REPR_TEXT_INFO t{};
  t.asciiLength = static_cast<uint32_t>(std::strlen(ascii));
  std::memcpy(t.bAsciiBuf, ascii, t.asciiLength);
  t.localizedLength = static_cast<uint32_t>(std::strlen(local));
  std::memcpy(t.bLocalizedBuf, local, t.localizedLength);
  t.charSet = set;
  return t;
}

QV_STREAM_CONFIG::UD_PLST playlist(std::vector<QV_STREAM_CONFIG::PLAY_ITEM> items, std::vector<int64_t> marks = {}) {
  QV_STREAM_CONFIG::UD_PLST p{};
  p.playItems = std::move(items);
  p.title = text("PL");
  p.chapters = std::move(marks);
  p.recordStartTime = -1;
  return p;
}

// The image after the flush's step, read back by the model.
struct After {
  RTR_VMG model;
  std::vector<uint8_t> image;
};

void run(const std::vector<uint8_t>& image, const QV_STREAM_CONFIG& config, After& out, uint8_t chrs = 18,
         bool changed = false) {
  DVDVR_P_HANDLE p = nullptr;
  ASSERT_EQ(DVDVR_P_createHandle(&p), 0);
  ASSERT_EQ(DVDVR_P_loadVRMANGR(p, image.data(), static_cast<uint32_t>(image.size())), 0);
  dvdvr_titles::SetTitleChaptersAndPlaylists(p, config, chrs, changed);
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(DVDVR_P_getVRMANGR(p, &b, &n), 0);
  out.image.assign(b, b + n);
  DVDVR_P_deleteHandle(p);
  ASSERT_EQ(out.model.SetRTR_VMG(out.image.data(), out.image.size()), 0);
}

int64_t ticks(uint32_t base, uint32_t ext) { return int64_t{base} * 300 + ext; }

// The entry points of ORG_PGCI's cell `i` in ticks.
std::vector<int64_t> chapters(const RTR_VMG& m, size_t i) {
  std::vector<int64_t> out;
  for (const auto& ep : m.ORG_PGCI.ci[i].m_ep) out.push_back(ticks(ep.EP_PTM.base, ep.EP_PTM.extension));
  return out;
}

TEST(DvdvrTitles, ChapterMarksOnOneCell) {
  const std::vector<uint8_t> image = programme(1);
  QV_STREAM_CONFIG c{};
  c.chapters = {kFrame - 1, kFrame, 5 * kFrame + 7, kLong, kLong + 1};
  After a;
  run(image, c, a);
  EXPECT_EQ(chapters(a.model, 0), (std::vector<int64_t>{kS, kS + kFrame, kS + 5 * kFrame}));
}

TEST(DvdvrTitles, PlaylistsOnOneCell) {
  const std::vector<uint8_t> image = programme(1);
  QV_STREAM_CONFIG c{};
  c.userPlaylists = {
      playlist({{0, 0, 1999999999}}),
      playlist({{0, 0, 53999999}}),                     // dropped before the walk
      playlist({{0, 100000000, 154000000}}),            // exactly 2 s: kept, but under 2 s once rounded
      playlist({{1, 10 * kFrame, 400000000}}, {10 * kFrame, 12 * kFrame + 5}),  // flag and equal mark
      playlist({{0, kLong - 1000, TIME_NONE}}),          // cut to the end: shorter than 2 s
  };
  After a;
  run(image, c, a);
  const auto& ud = a.model.ud_pgci;
  ASSERT_EQ(ud.size(), 3u);
  ASSERT_EQ(ud[0].ci.size(), 1u);
  EXPECT_EQ(ticks(ud[0].ci[0].C_V_S_PTM.base, ud[0].ci[0].C_V_S_PTM.extension), kS);
  EXPECT_EQ(ticks(ud[0].ci[0].C_V_E_PTM.base, ud[0].ci[0].C_V_E_PTM.extension), kS + 1999998000);
  EXPECT_TRUE(ud[1].ci.empty());  // the playlist stays, without cells
  ASSERT_EQ(ud[2].ci.size(), 1u);
  ASSERT_EQ(ud[2].ci[0].m_ep.size(), 2u);
  EXPECT_EQ(ticks(ud[2].ci[0].m_ep[0].EP_PTM.base, ud[2].ci[0].m_ep[0].EP_PTM.extension), kS + 10 * kFrame);
  EXPECT_EQ(ticks(ud[2].ci[0].m_ep[1].EP_PTM.base, ud[2].ci[0].m_ep[1].EP_PTM.extension), kS + 12 * kFrame);
}

TEST(DvdvrTitles, PlaylistsAcrossThreeCells) {
  const std::vector<uint8_t> image = programme(3);
  QV_STREAM_CONFIG c{};
  c.chapters = {kLong + kFrame, 2 * kLong + 3};
  c.userPlaylists = {
      playlist({{0, kLong - 100 * kFrame - 5, kLong + 100000000}}),  // spans cells 1 and 2
      playlist({{0, kLong - 27000000, kLong + 40000000}}),          // 1 s and 1.5 s pieces
  };
  After a;
  run(image, c, a);
  EXPECT_TRUE(chapters(a.model, 0).empty());
  EXPECT_EQ(chapters(a.model, 1), (std::vector<int64_t>{kS + kFrame}));
  EXPECT_EQ(chapters(a.model, 2), (std::vector<int64_t>{kS}));
  const auto& ud = a.model.ud_pgci;
  ASSERT_EQ(ud.size(), 2u);
  ASSERT_EQ(ud[0].ci.size(), 2u);
  EXPECT_EQ(ticks(ud[0].ci[0].C_V_S_PTM.base, ud[0].ci[0].C_V_S_PTM.extension), kS + 2909907000);  // 3230 frame periods
  EXPECT_EQ(ticks(ud[0].ci[0].C_V_E_PTM.base, ud[0].ci[0].C_V_E_PTM.extension), kS + kLong / kFrame * kFrame);
  EXPECT_EQ(ud[0].ci[1].SRPN, 2);
  EXPECT_EQ(ticks(ud[0].ci[1].C_V_S_PTM.base, ud[0].ci[1].C_V_S_PTM.extension), kS);
  EXPECT_EQ(ticks(ud[0].ci[1].C_V_E_PTM.base, ud[0].ci[1].C_V_E_PTM.extension), kS + 99999900);
  EXPECT_TRUE(ud[1].ci.empty());  // every piece under 2 s: the playlist stays, without cells
}

TEST(DvdvrTitles, DiscTitleAndCharacterSet) {
  const std::vector<uint8_t> image = programme(1);
  struct Case {
    const char* what;
    uint8_t chrs;
    bool changed;
    bool has_title;
    uint32_t set;
    uint8_t want_chrs;
    const char* want_title;
    const char* want_second;
  } cases[] = {
      {"no disc title, CHRS switched by the programme title", 18, true, false, 0, 18, "", ""},
      {"no disc title, nothing switched", 0, false, false, 0, 0, "", ""},
      {"a disc title with a UTF-8 second text", 0, false, true, 48, 18, "DISC", "ディスク"},
      {"a disc title in another set", 0, false, true, 1, 0, "DISC", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> start = image;
    start[67] = 0;  // a disc without a character set yet
    QV_STREAM_CONFIG c{};
    c.hasDiscTitle = k.has_title;
    if (k.has_title) c.discTitle = text("DISC", "ディスク", k.set);
    After a;
    run(start, c, a, k.chrs, k.changed);
    EXPECT_EQ(a.image[67], k.want_chrs);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.image[98])).substr(0, 64), k.want_title);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.image[162])).substr(0, 64), k.want_second);
  }
}

}  // namespace
