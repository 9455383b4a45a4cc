// The multiplexer's plain pieces: the time-map file, the encoder-setting records, the
// display-extension checker, the subpicture checker and the stream utility arrays and groups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/encoder_settings.h"
#include "disc-writer/dvd/mux/seq_disp_ext.h"
#include "disc-writer/dvd/mux/subpicture.h"
#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "disc-writer/dvd/mux/time_map.h"
#include "disc-writer/dvd/mux/util_array.h"
#include "tools/testing/testing.h"

namespace {

// A missing file gives -1 and an empty one 0, so the checks below can tell a deleted map from one
// that was only emptied.
int64_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(TimeMap, LoadRewriteAndDelete) {
  const std::string path = quarn::testing::home() + "/map";
  // A record takes 20 bytes: 40 bytes load as two entries, 30 are one and a half records and fail
  // with no entry kept, and an empty file is a valid map without entries.
  const struct {
    size_t bytes;
    int32_t status;
    uint32_t items;
  } loads[] = {{40, 0, 2}, {30, -1, 0}, {0, 0, 0}};
  for (const auto& c : loads) {
    SCOPED_TRACE(c.bytes);
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the map opens the file.
    std::ofstream(path, std::ios::binary) << std::string(c.bytes, '\x01');
    int32_t status = 1;
    CHandleTimeMap map{CFSSpec(path), &status};
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(map.NumItemsA(), c.items);
  }
  // An existing file of 0 bytes is not the map's to delete; one the map made and left empty is.
  EXPECT_EQ(file_size(path), 0);
  // With the file gone, the next map has to create it, and closing that map without entries must
  // delete it again.
  std::remove(path.c_str());
  { CHandleTimeMap made{CFSSpec(path), nullptr}; }
  EXPECT_EQ(file_size(path), -1);

  // Entries written at closing are read back big-endian, in order.
  {
    int32_t status = 1;
    CHandleTimeMap map{CFSSpec(path), &status};
    ASSERT_EQ(status, 0);
    _STRUCT_TIMEMAP_BASE a, b;
    // The distance goes above the low byte and sets bit 3, so the flags become 0x1234 << 8 | 0x08
    // = 0x123408.
    a.SetDistanceFromNavi(0x1234), a.position = 0x0102030405, a.time_stamp = 90000;
    b.position = 2048, b.time_stamp = -1;
    // b is appended first and a is then inserted at index 0, so the file must hold a before b.
    ASSERT_EQ(map.AddItem(b), 0);
    ASSERT_EQ(map.AddItem(a, 0), 0);
  }
  // The size is read after the block has ended, because the entries are written only by the
  // destructor.
  ASSERT_EQ(file_size(path), 40);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // Four bytes of flags come first, then the position in eight bytes, padded in front with zeros.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
            (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x08, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05}));
  // A rewrite with the same entries would leave the size at 40, so the modification time in
  // nanoseconds is what shows whether the file was touched.
  const auto modified = [&] {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000LL;
  };
  // Without a marked change the file is untouched; AddItemA marks none.
  const int64_t before = modified();
  {
    CHandleTimeMap map{CFSSpec(path), nullptr};
    ASSERT_EQ(map.NumItemsA(), 2u);
    EXPECT_EQ(map.GetItem(0).flags, 0x123408u);
    EXPECT_EQ(map.GetItem(0).position, 0x0102030405);
    EXPECT_EQ(map.GetItem(1).time_stamp, -1);
    // This makes a third entry in memory only. With no marked change it is dropped at closing, and
    // the file keeps its two records.
    ASSERT_EQ(map.AddItemA(map.GetItem(0)), 0);
  }
  EXPECT_EQ(modified(), before);
  EXPECT_EQ(file_size(path), 40);
  // Removing every entry rewrites the file empty, but the map did not create it: it stays.
  {
    CHandleTimeMap map{CFSSpec(path), nullptr};
    // The second entry moves to index 0 after the first removal, hence 0 twice. Index 7 is out of
    // range and removes nothing.
    map.RemoveItem(0), map.RemoveItem(0), map.RemoveItem(7);
  }
  EXPECT_EQ(file_size(path), 0);

  _STRUCT_TIMEMAP_BASE e;
  // The three low bits are not part of the distance and must survive both calls. Bit 3 follows the
  // distance: set for 0x1234 (0x07 becomes 0x0F), cleared again for 0. The return value is the low
  // byte of the flags.
  e.flags = 0x07;
  EXPECT_EQ(e.SetDistanceFromNavi(0x1234), 0x0F);
  EXPECT_EQ(e.flags, 0x12340Fu);
  EXPECT_EQ(e.SetDistanceFromNavi(0), 0x07);
  EXPECT_EQ(e.flags, 0x07u);
}

TEST(EncoderSettings, DefaultsByKind) {
  // Each row holds the two arguments, then the fields expected after the call. The record is new
  // for every row, so the last one shows the values it was constructed with.
  const struct {
    ETM_TVSYSTYP tv;
    ETM_ENCTYP kind;
    int32_t mpeg, rate, c, resolution, a;
  } video[] = {
      {2, 8, 2, 8000, 1, 4, 1},  {1, 8, 2, 8000, 1, 0, 1},  {0, 9, 2, 8000, 3, 3, 1},
      {1, 1, 1, 1150, 1, 3, 2},  {2, 3, 1, -1, 1, 7, 2},    {1, 4, 1, -1, 3, 1, 2},
      {2, 5, 1, -1, 3, 5, 2},    {2, 11, 2, 8000, 3, 4, 1}, {1, 2, 1, 1150, 1, 3, 2},  // kind 2: unchanged
  };
  for (const auto& c : video) {
    SCOPED_TRACE(c.kind * 10 + c.tv);
    _ETM_VIDENCSET v;
    // One number is expected in three places: the return value, the bit rate and the maximum bit
    // rate, also where it is -1.
    EXPECT_EQ(v.SetDefault(c.tv, c.kind), c.rate);
    EXPECT_EQ(v.mpeg_type, c.mpeg);
    EXPECT_EQ(v.bit_rate, c.rate);
    EXPECT_EQ(v.max_bit_rate, c.rate);
    EXPECT_EQ(v.setting_c, c.c);
    EXPECT_EQ(v.resolution, c.resolution);
    EXPECT_EQ(v.setting_a, c.a);
    EXPECT_FALSE(v.ValidBitrateCheckLimit());
  }
  _ETM_VIDENCSET pal(2, 8);
  EXPECT_EQ(pal.Width(), 720u);
  EXPECT_EQ(pal.Height(), 576u);
  EXPECT_EQ(pal.Reso().bottom, 576);
  // The picture size follows the resolution field at the time of the call: the record was set up
  // for 576 lines, yet gives 352x240 once the field is 12.
  pal.resolution = 12;
  EXPECT_EQ(pal.Width(), 352u);
  EXPECT_EQ(pal.Height(), 240u);

  // The result is not always the stored encoder type: kind 12 returns 11 but leaves type 1 in the
  // record.
  const struct {
    ETM_ENCTYP kind;
    int32_t result, type, fs, rate;
    uint8_t crc;
  } audio[] = {{7, 4, 4, 48000, 1536000, 0}, {2, 1, 1, 44100, 224000, 1}, {12, 11, 1, 44100, 224000, 1}};
  for (const auto& c : audio) {
    SCOPED_TRACE(c.kind);
    _ETM_AUDENCSET a;
    // The separation type starts at 3 to prove that the call resets it to 0, while crc is given
    // its expected value beforehand and must come out as it went in.
    a.separation_type = 3;
    a.crc = c.crc;
    EXPECT_EQ(a.SetDefault(c.kind), c.result);
    EXPECT_EQ(a.encoder_type, c.type);
    EXPECT_EQ(a.sampling_frequency, c.fs);
    EXPECT_EQ(a.bit_rate, c.rate);
    EXPECT_EQ(a.crc, c.crc);
    EXPECT_EQ(a.separation_type, 0);
    EXPECT_FALSE(a.IsSeparateType());
  }
}

TEST(SeqDispExt, WidthTablesColoursAndDecision) {
  // The DVD-VR widths for both aspects, checked against a stream that carries them.
  const uint32_t widths[] = {352, 480, 544, 704, 720};
  // The display widths for aspect code 2 (4:3). Those for code 3 (16:9) below are three quarters
  // of them, for example 720 * 3 / 4 = 540.
  const uint32_t narrow[] = {360, 480, 540, 720, 720};
  const uint32_t wide[] = {270, 360, 405, 540, 540};
  for (int i = 0; i < 5; ++i)
    for (const bool is_wide : {false, true}) {
      SCOPED_TRACE(widths[i] * 10 + is_wide);
      CSeqDispExtChecker c;
      ASSERT_EQ(c.InitChecker(8, 2), 0);
      _stINPUTPARAMS p;
      p.aspect_ratio_information = is_wide ? 3 : 2;
      p.horizontal_size = widths[i], p.vertical_size = 480, p.has_sde = true;
      p.sde.video_format = 2;
      p.sde.display_horizontal_size = is_wide ? wide[i] : narrow[i];
      EXPECT_EQ(c.IsCorrect(false, p), 0);
      // One more than the other aspect's width is right for neither aspect: a 720 wide 4:3 picture
      // is given 541 here, a 16:9 one 721.
      p.sde.display_horizontal_size = is_wide ? narrow[i] + 1 : wide[i] + 1;
      EXPECT_EQ(c.IsCorrect(false, p), -10001);
      // The same wrong width has two codes: IsCorrect only judges and gives -10001, while
      // ProcessSDE gives -10002 and records the mismatch.
      EXPECT_EQ(c.ProcessSDE(false, false, &p), -10002);
      EXPECT_TRUE(c.Mismatch());
    }

  // Colours: NTSC wants 6 (or 4), 6 (or 4) and 5 or 6; corrected to 6, 6, 6 (PAL 5, 5, 6).
  for (const uint32_t format : {1u, 2u}) {
    CSeqDispExtChecker c;
    ASSERT_EQ(c.InitChecker(8, format), 0);
    _stINPUTPARAMS p;
    p.aspect_ratio_information = 2, p.horizontal_size = 720, p.vertical_size = 480, p.has_sde = true;
    p.sde.video_format = static_cast<uint8_t>(format), p.sde.display_horizontal_size = 720;
    p.sde.colour_description = 1, p.sde.colour_primaries = 1, p.sde.transfer_characteristics = 4,
    p.sde.matrix_coefficients = 1;
    EXPECT_EQ(c.IsCorrect(false, p), -10001);
    // Here -1 means that the extension was corrected in place: primaries, transfer and matrix go
    // from 1, 4, 1 to 5, 5, 6 for format 1 and to 6, 4, 6 for format 2.
    EXPECT_EQ(c.ProcessSDE(false, false, &p), -1);
    EXPECT_EQ(p.sde.colour_primaries, format == 1 ? 5 : 6);
    EXPECT_EQ(p.sde.transfer_characteristics, format == 1 ? 5 : 4);  // 4 is right for NTSC
    EXPECT_EQ(p.sde.matrix_coefficients, 6);
    // Now right: it becomes the standard, and the same extension needs no change.
    EXPECT_EQ(c.ProcessSDE(false, false, &p), 0);
    EXPECT_EQ(c.Decision(), CSeqDispExtChecker::kDecided);
    EXPECT_EQ(c.ProcessSDE(true, false, &p), 0);
    // NTSC accepts a matrix of 5 as such, but the standard is settled with 6 by now, so a
    // differing extension is a mismatch.
    p.sde.matrix_coefficients = 5;
    EXPECT_EQ(c.ProcessSDE(true, false, &p), -10002);
  }

  // A DVD-VR stream without an extension gets one decided; DVD-Video only notes the mismatch.
  CSeqDispExtChecker vr;
  ASSERT_EQ(vr.InitChecker(9, 1), 0);
  _stINPUTPARAMS p;
  p.aspect_ratio_information = 3, p.horizontal_size = 544, p.vertical_size = 576;
  EXPECT_EQ(vr.ProcessSDE(false, false, &p), -10002);
  _stSEQ_DISP_EXT_INFO decided;
  ASSERT_EQ(vr.GetStdSDE(&decided), 0);
  EXPECT_EQ(decided.extension_id, 2);
  EXPECT_EQ(decided.video_format, 1);
  EXPECT_EQ(decided.colour_description, 1);
  EXPECT_EQ(decided.colour_primaries, 5);
  EXPECT_EQ(decided.transfer_characteristics, 5);
  EXPECT_EQ(decided.matrix_coefficients, 6);
  // The decided width comes from the 16:9 table, where a coded width of 544 gives 405. The height
  // is the coded height.
  EXPECT_EQ(decided.display_horizontal_size, 405u);
  EXPECT_EQ(decided.display_vertical_size, 576u);
  // Aspect code 1 is in neither width table and gets -10000, not the mismatch code.
  p.aspect_ratio_information = 1;
  EXPECT_EQ(vr.ProcessSDE(false, false, &p), -10000);

  CSeqDispExtChecker video;
  ASSERT_EQ(video.InitChecker(6, 2), 0);
  p.aspect_ratio_information = 3, p.horizontal_size = 720, p.has_sde = true, p.sde.video_format = 2;
  p.sde.display_horizontal_size = 540;  // 540 only with 4:3
  EXPECT_EQ(video.ProcessSDE(false, false, &p), -10002);
  // Noting a mismatch decides nothing for this kind, so there is no standard extension to fetch.
  EXPECT_EQ(video.GetStdSDE(&decided), -10000);
  EXPECT_EQ(video.InitChecker(10, 2), -10000);
}

TEST(SubPicture, DisplayControlChainAdjustment) {
  // A unit of 32 bytes: the table at 8, a first sequence (delay 0) pointing to the last at 16,
  // which stops the display (command 02) with delay d.
  const auto unit = [](uint16_t last_next, uint16_t delay) {
    // Bytes 0-1 hold the unit size and 2-3 the table offset, both big-endian. Each sequence is a
    // delay, the offset of the next sequence, then commands closed by FF. A last sequence points
    // to itself, so 16 is the proper value of last_next.
    std::vector<uint8_t> b(32, 0);
    b[1] = 32, b[3] = 8;
    b[8 + 3] = 16, b[8 + 4] = 0x01, b[8 + 5] = 0xFF;
    b[16] = static_cast<uint8_t>(delay >> 8), b[17] = static_cast<uint8_t>(delay);
    b[16 + 3] = static_cast<uint8_t>(last_next), b[16 + 4] = 0x02, b[16 + 5] = 0xFF;
    return b;
  };
  // A delay unit is 1024 ticks of the 90 kHz clock, and a frame is 3003 ticks (NTSC) or 3600
  // (PAL). In the first row 200 * 1024 = 204800 lies past the end at 100000, so the delay becomes
  // 96997 / 1024 = 94. In the PAL row the stop is 17000 ticks short of the last frame, which is
  // near enough to stay at 80.
  const struct {
    const char* what;
    uint16_t next, delay;
    uint32_t tv;
    int64_t end;
    int32_t result;
    uint16_t delay_after;
  } cases[] = {
      {"end before the last delay", 16, 200, 1, 100000, 1, (100000 - 3003) / 1024},
      {"stop well before the end (NTSC)", 16, 10, 1, 100000, 1, (100000 - 3003) / 1024},
      {"stop close to the end (PAL)", 16, 80, 2, 3600 + 80 * 1024 + 17000, 0, 80},
      {"chain that loops back", 8, 200, 1, 100000, 0, 200},
      {"chain that leaves the unit", 40, 200, 1, 100000, 0, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> u = unit(c.next, c.delay);
    EXPECT_EQ(CSubPictureChecker::AdjustSP_DCSQT(u.data(), static_cast<uint32_t>(u.size()), c.tv, c.end), c.result);
    // The delay is read back from the unit itself, since the adjustment is made in place. Where
    // the result is 0 it must be the old one.
    EXPECT_EQ(u[16] << 8 | u[17], c.delay_after);
  }
  std::vector<uint8_t> u = unit(16, 0);
  EXPECT_EQ(CSubPictureChecker::AdjustSP_DCSQT(u.data(), 31, 1, 100000), 0);  // the unit is larger than the data
}

TEST(UtilArrays, TimesFormatsAndHandOver) {
  CAudioUtilArray array;
  // -1 stands for a time not yet set. Setting it to 0 below is different: that counts as set and
  // reads 0.
  EXPECT_EQ(array.PresentationTime(90000), -1);
  // Times are given as a value and its scale and read in the clock asked for: 1/1000 s is 90 ticks
  // at 90 kHz and 27000 at 27 MHz.
  array.SetPresentationTime(1, 1000);
  EXPECT_EQ(array.PresentationTime(90000), 90);
  EXPECT_EQ(array.PresentationTime(27000000), 27000);
  array.SetPresentationTime(0, 1000);
  EXPECT_TRUE(array.PresentationTimeSet());
  EXPECT_EQ(array.PresentationTime(90000), 0);
  array.AddDeltaTime(500, 1000);
  EXPECT_EQ(array.PresentationTime(90000), 45000);
  CVideoUtilArray unset;
  // A delta added to an unset time counts from zero: 2 s * 90000 = 180000.
  unset.AddDeltaTime(2, 1);
  EXPECT_EQ(unset.PresentationTime(90000), 180000);

  // AC-3 is taken on DVD-VR, refused on a Video CD kind; a video input by the audio array never.
  const std::string ac3 = dvd_fixtures::audio_es("-c:a ac3 -b:a 192k -ar 48000 -f ac3", ".ac3");
  ASSERT_FALSE(ac3.empty());
  CFileWrapper file{CFSSpec(ac3), CFileWrapper::kRead};
  const struct {
    ETM_ENCTYP kind;
    MPB_MPINPUT_TYPE input;
    bool allowed;
  } formats[] = {{8, MPB_MPINPUT_AC3, true}, {1, MPB_MPINPUT_AC3, false}, {8, MPB_MPINPUT_MPEG2VIDEO, false}};
  for (const auto& c : formats) {
    SCOPED_TRACE(c.kind * 10 + c.input);
    stMultiPlexInputFile d(nullptr, &file, c.input, c.kind, 0);
    EXPECT_EQ(array.IsAllowFormat(&d), c.allowed);
    CFileUtil* made = nullptr;
    CAudioArrayGroup group;
    // The utility gets pointers obtained from the group, so the group is declared in the same
    // scope and outlives it. A refused format must leave the output pointer null.
    const int32_t r = array.CreateItem(&d, group.CoreCounter(0), group.ConsumedIndex(0), &made);
    EXPECT_EQ(r, c.allowed ? 0 : -50);
    EXPECT_EQ(made != nullptr, c.allowed);
    delete made;
  }

  // The group's counter tables hold 42 positions: the 43rd utility is refused.
  CFileUtilArray plain;
  static char slots[43];  // stand for utilities: the array only holds their addresses
  for (uint32_t i = 0; i < 42; ++i) ASSERT_EQ(plain.Add(reinterpret_cast<CFileUtil*>(&slots[i])), 0);
  EXPECT_EQ(plain.Add(reinterpret_cast<CFileUtil*>(&slots[42])), -50);
  // A count of 0 removes nothing. The next call asks for five from index 40, but only two are left
  // there, so 42 becomes 40.
  plain.RemoveAt(0, 0);
  EXPECT_EQ(plain.GetSize(), 42u);
  plain.RemoveAt(40, 5);
  EXPECT_EQ(plain.GetSize(), 40u);

  // NextArray on the last array: 0, and the current array is gone.
  CAudioArrayGroup group;
  CFileUtilArray* only = nullptr;
  ASSERT_EQ(group.CreateArray(&only), 0);
  // The array belongs to the test, not to the group, which must therefore let go of it in
  // NextArray without deleting it.
  std::unique_ptr<CFileUtilArray> own(only);
  EXPECT_EQ(only->Kind(), 2u);
  EXPECT_EQ(only->Clock(), 90000u);
  ASSERT_EQ(group.Add(only), 0);
  EXPECT_EQ(group.CurrentArray(), only);
  // Counters start at 0 and consumed indexes at UINT32_MAX. Positions run from 0 to 41, so 42
  // gives null.
  EXPECT_EQ(*group.CoreCounter(41), 0);
  EXPECT_EQ(*group.ConsumedIndex(0), UINT32_MAX);
  EXPECT_EQ(group.CoreCounter(42), nullptr);
  EXPECT_EQ(group.NextArray(), 0);
  EXPECT_EQ(group.CurrentArray(), nullptr);
  EXPECT_TRUE(group.IsFinished());
}

}  // namespace
