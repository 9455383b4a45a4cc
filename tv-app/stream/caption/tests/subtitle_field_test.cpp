// The caption plane: cell geometry, caret wrapping, repeats, the bounds on broadcast sizes, and
// the PNG completion of caption bitmaps checked with FFmpeg's PNG decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tools/tsgen/png.h"
#include "tv-app/stream/caption/subtitle_field.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kA[2] = {0x00, 0x41};  // 'A' as one UTF-16 unit, high byte first

std::vector<const SubtitleCharacter*> characters(const SubtitleField& f) {
  std::vector<const SubtitleCharacter*> out;
  for (const SubtitleCharacter* c = f.FirstCharacter(); c; c = c->next) out.push_back(c);
  return out;
}

void plane(SubtitleField& f, int w, int h, bool vertical, bool oneseg) {
  f.SetPlaneSize({w, h}, vertical, oneseg);
  f.SetSize({w, h});
  f.SetDisplayPosition({0, 0});
  f.ClearAction();
  f.ClearText();
}

TEST(SubtitleField, CellSizesOnTheStandardPlanes) {
  struct Case {
    int w, h;
    bool vertical;
    int32_t size;
    int cw, ch;
  } cases[] = {
      {960, 540, false, kSubtitleSizeNormal, 40, 60},        {960, 540, false, kSubtitleSizeMiddle, 20, 60},
      {960, 540, false, kSubtitleSizeSmall, 20, 30},         {960, 540, false, kSubtitleSizeDoubleHeight, 40, 120},
      {960, 540, false, kSubtitleSizeDoubleWidth, 80, 60},   {960, 540, false, kSubtitleSizeDouble, 80, 120},
      {960, 540, true, kSubtitleSizeNormal, 60, 48},         {960, 540, true, kSubtitleSizeMiddle, 60, 24},
      {720, 480, false, kSubtitleSizeNormal, 40, 52},        {720, 480, true, kSubtitleSizeNormal, 60, 44},
  };
  for (const Case& c : cases) {
    SubtitleField f;
    plane(f, c.w, c.h, c.vertical, false);
    f.GetAttribute().size = c.size;
    const SubtitleSize cell = f.GetAttribute().DisplaySize();
    EXPECT_EQ(cell.width, c.cw) << c.w << "x" << c.h << " vertical " << c.vertical << " size " << c.size;
    EXPECT_EQ(cell.height, c.ch) << c.w << "x" << c.h << " vertical " << c.vertical << " size " << c.size;
  }
}

TEST(SubtitleField, HorizontalLinesWrapAndTheBottomWrapsToTheTop) {
  SubtitleField f;
  plane(f, 960, 540, false, false);
  for (int i = 0; i < 25; ++i) f.AddCharacter(kA, 2, false);
  auto cs = characters(f);
  ASSERT_EQ(cs.size(), 25u);
  EXPECT_EQ(cs[0]->DisplayRect().x, 0);
  EXPECT_EQ(cs[0]->DisplayRect().y, 480);
  EXPECT_EQ(cs[23]->DisplayRect().x, 920);
  EXPECT_EQ(cs[24]->DisplayRect().x, 0);  // the 25th wraps to the next line
  EXPECT_EQ(cs[24]->DisplayRect().y, 420);
  const SubtitleRect glyph = cs[0]->CharacterRect();
  EXPECT_EQ(glyph.x, 2);
  EXPECT_EQ(glyph.y, 492);
  EXPECT_EQ(glyph.width, 36);
  EXPECT_EQ(glyph.height, 36);
  // Nine lines hold 216 characters; the 217th goes back to the top line.
  for (int i = 25; i < 217; ++i) f.AddCharacter(kA, 2, false);
  cs = characters(f);
  ASSERT_EQ(cs.size(), 217u);
  EXPECT_EQ(cs[215]->y, 0);
  EXPECT_EQ(cs[216]->x, 0);
  EXPECT_EQ(cs[216]->y, 480);
}

TEST(SubtitleField, OnesegDropsWhatFallsBelowTheBottom) {
  SubtitleField f;
  plane(f, 640, 120, false, true);  // cells of 40 x 60: two lines of 16
  for (int i = 0; i < 33; ++i) f.AddCharacter(kA, 2, false);
  EXPECT_EQ(characters(f).size(), 32u);
}

TEST(SubtitleField, RepeatsCopiesAndFillsTheLine) {
  SubtitleField f;
  plane(f, 960, 540, false, false);
  f.GetAttribute().repeat = 3;
  f.AddCharacter(kA, 2, false);
  EXPECT_EQ(characters(f).size(), 3u);
  EXPECT_EQ(f.GetAttribute().repeat, 1);
  f.AddCharacter(kA, 2, false);  // four on the line
  f.GetAttribute().repeat = 0;
  f.AddCharacter(kA, 2, false);  // to the end of the line: 20 more
  const auto cs = characters(f);
  ASSERT_EQ(cs.size(), 24u);
  EXPECT_EQ(cs.back()->x, 920);
  EXPECT_EQ(cs.back()->y, 480);
}

TEST(SubtitleField, VerticalWritingRunsDownThenLeft) {
  SubtitleField f;
  plane(f, 960, 540, true, false);  // cells of 60 x 48, 11 to a column
  for (int i = 0; i < 12; ++i) f.AddCharacter(kA, 2, false);
  const auto cs = characters(f);
  const SubtitleRect first = cs[0]->DisplayRect();
  EXPECT_EQ(first.x, 900);
  EXPECT_EQ(first.y, 492);
  EXPECT_EQ(cs[1]->DisplayRect().y, 444);
  EXPECT_EQ(cs[10]->DisplayRect().x, 900);
  EXPECT_EQ(cs[11]->DisplayRect().x, 840);  // the next column to the left
  EXPECT_EQ(cs[11]->DisplayRect().y, 492);
}

TEST(SubtitleField, CaretMovesByCellsAndPlanePoints) {
  SubtitleField f;
  plane(f, 960, 540, false, false);
  f.SetCaret({3, 2}, true);  // column 3, row 2
  EXPECT_EQ(f.Caret().x, 120);
  EXPECT_EQ(f.Caret().y, 360);
  f.SetCaret({-1, 0}, false);
  EXPECT_EQ(f.Caret().x, 80);
  f.NewLine();
  EXPECT_EQ(f.Caret().x, 0);
  EXPECT_EQ(f.Caret().y, 300);
  f.SetCaretPosition({200, 479}, true);  // plane point, y downwards: bottom-left of a cell
  EXPECT_EQ(f.Caret().x, 200);
  EXPECT_EQ(f.Caret().y, 61);
}

TEST(SubtitleField, ScrollRunsInFromTheRightAndStops) {
  SubtitleField f;
  plane(f, 960, 540, false, false);
  for (int i = 0; i < 10; ++i) f.AddCharacter(kA, 2, false);
  f.StartScroll(1, 100);  // 100 dots a second, no roll-out
  auto cs = characters(f);
  EXPECT_EQ(cs[0]->x, 960);
  EXPECT_EQ(cs[0]->y, 0);
  f.UpdateScroll(2000000);
  EXPECT_EQ(cs[0]->x, 760);
  EXPECT_EQ(cs[9]->x, 1120);
  EXPECT_TRUE(f.IsScrolling());
  f.UpdateScroll(6000000);  // the line's end passed the right edge: it stops ending there
  EXPECT_EQ(cs[9]->x + 40, 960);
  EXPECT_EQ(cs[0]->x, 560);
  EXPECT_FALSE(f.IsScrolling());
  f.StartScroll(2, 1000);  // roll-out: goes on until the line has left
  f.UpdateScroll(2000000);
  EXPECT_FALSE(f.IsScrolling());
}

// Broadcast sizes that make cells empty or wider than the display must not hang the plane.
TEST(SubtitleField, EmptyAndOversizedCellsEndAtOnce) {
  SubtitleField f;
  plane(f, 960, 540, false, false);
  SubtitleAttribute& a = f.GetAttribute();
  a.dotWidth = a.dotHeight = 0;
  a.wordInterval = a.columnInterval = 0;
  a.repeat = 0;
  f.AddCharacter(kA, 2, false);
  a.size = kSubtitleSizeSmall;
  f.AddCharacter(kA, 2, false);
  f.SetCaret({5, 5}, true);
  f.NewLine();
  EXPECT_EQ(characters(f).size(), 0u);

  a.dotWidth = 2000;  // wider than the display: the caret check gives up
  a.dotHeight = 36;
  a.size = kSubtitleSizeNormal;
  a.repeat = 0;
  f.AddCharacter(kA, 2, false);
  for (int i = 0; i < 3; ++i) f.AddCharacter(kA, 2, false);
  f.NewLine();
  f.SetCaret({40, 40}, false);
  EXPECT_LE(characters(f).size(), 4u);
}

// ---- bitmaps -------------------------------------------------------------------------------

Bytes bitmap_unit(int x, int y, const Bytes& flashing, const Bytes& image) {
  Bytes u = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x), static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y),
             static_cast<uint8_t>(flashing.size())};
  u.insert(u.end(), flashing.begin(), flashing.end());
  u.insert(u.end(), image.begin(), image.end());
  return u;
}

// FFmpeg's PNG decoder's RGBA reading of `png`.
Bytes ffmpeg_rgba(const Bytes& png, const std::string& dir) {
  const std::string in = dir + "/bitmap.png";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return {};
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
  const std::string cmd = "ffmpeg -v error -i " + in + " -f rawvideo -pix_fmt rgba - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  Bytes out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

TEST(SubtitleBitmap, IndexedPngGainsTheColourMapAndFfmpegReadsIt) {
  const std::string dir = quarn::testing::make_temp_dir("captions");
  // 4 x 2 pixels of palette 0 indices 0 (black), 1 (red), 8 (transparent), 7 (white), ...
  const std::vector<uint8_t> indices = {0, 1, 8, 7, 2, 3, 4, 15};
  const Bytes png = quarn::tsgen::indexed_png(4, 2, 4, indices);
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(hasChunk(png.data(), png.size(), "PLTE"), 0);
  Bytes done;
  ASSERT_TRUE(createPNG(png.data(), png.size(), 0, nullptr, 0, nullptr, &done));
  EXPECT_EQ(done.size(), png.size() + 200);  // PLTE of 48 bytes and tRNS of 128, each + 12
  EXPECT_EQ(hasChunk(done.data(), done.size(), "PLTE"), 1);
  EXPECT_EQ(hasChunk(done.data(), done.size(), "tRNS"), 1);

  const Bytes rgba = ffmpeg_rgba(done, dir);
  ASSERT_EQ(rgba.size(), indices.size() * 4);
  for (size_t i = 0; i < indices.size(); ++i) {
    const SubtitleColor c = SubtitleClutColor(indices[i]);
    EXPECT_EQ(rgba[4 * i + 3], c.a) << "pixel " << i;
    if (c.a == 0) continue;
    EXPECT_EQ(rgba[4 * i + 0], c.r) << "pixel " << i;
    EXPECT_EQ(rgba[4 * i + 1], c.g) << "pixel " << i;
    EXPECT_EQ(rgba[4 * i + 2], c.b) << "pixel " << i;
  }
}

TEST(SubtitleBitmap, CompletionRefusesChunksOutsideTheImage) {
  const Bytes png = quarn::tsgen::indexed_png(4, 2, 4, {0, 1, 2, 3, 4, 5, 6, 7});
  Bytes out;
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
  };
  Bytes ihdr12 = png;
  ihdr12[11] = 12;  // IHDR length not 13
  Bytes runaway = png;
  const size_t idat = 33;  // the IDAT's length field follows the IHDR
  runaway[idat] = 0x7F;    // a chunk far longer than the image
  Bytes depth3 = png;
  depth3[24] = 3;
  Bytes truecolour = png;
  truecolour[25] = 2;
  const Case cases[] = {
      {"as written", png, true},
      {"32 bytes", Bytes(png.begin(), png.begin() + 32), false},
      {"IHDR of 12 bytes", ihdr12, false},
      {"chunk past the end", runaway, false},
      {"cut inside the IDAT", Bytes(png.begin(), png.begin() + 45), false},
      {"depth 3", depth3, false},
      {"not indexed (copied)", truecolour, true},
  };
  for (const Case& c : cases) {
    out.clear();
    EXPECT_EQ(createPNG(c.bytes.data(), c.bytes.size(), 0, nullptr, 0, nullptr, &out), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(out.empty()) << c.what;
    }
  }
  // A bitmap whose PNG cannot be completed is left out of the field.
  SubtitleField f;
  EXPECT_EQ(f.AddBitmap(bitmap_unit(0, 0, {}, runaway).data(), bitmap_unit(0, 0, {}, runaway).size()), -1);
  EXPECT_EQ(f.BitmapCount(), 0);
  const Bytes flc_overrun = {0, 0, 0, 0, 9, 1};
  EXPECT_EQ(f.AddBitmap(flc_overrun.data(), flc_overrun.size()), -1);
}

TEST(SubtitleBitmap, FlashingColoursMakeASecondImageThatAlternates) {
  const Bytes png = quarn::tsgen::indexed_png(4, 2, 4, {8, 1, 8, 1, 8, 1, 8, 1});
  SubtitleField f;
  f.GetAttribute().SetRasterColor(2);  // green replaces the flashing colour
  const Bytes unit = bitmap_unit(100, 50, {8}, png);
  ASSERT_EQ(f.AddBitmap(unit.data(), unit.size()), 0);
  ASSERT_TRUE(f.IsNeedsBitmapFlashing());
  const SubtitleBitmap* b = f.GetBitmap(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->x, 100);
  EXPECT_EQ(b->y, 50);
  const Bytes normal(b->GetBuffer(), b->GetBuffer() + b->GetLength());
  f.UpdateFlashing();
  const Bytes phase(b->GetBuffer(), b->GetBuffer() + b->GetLength());
  EXPECT_NE(normal, phase);
  f.UpdateFlashing();
  EXPECT_EQ(Bytes(b->GetBuffer(), b->GetBuffer() + b->GetLength()), normal);
  // Entry 8 of the flashing image's palette is green (0, 255, 0) with green's alpha.
  const size_t plte = 33 + 8 + 3 * 8;
  EXPECT_EQ(phase[plte + 0], 0);
  EXPECT_EQ(phase[plte + 1], 0xFF);
  EXPECT_EQ(phase[plte + 2], 0);
}

TEST(SubtitleAttribute, FlashingAndPolarityColours) {
  SubtitleAttribute a;
  a.SetForegroundColor(1);
  a.SetBackgroundColor(4);
  EXPECT_EQ(a.GetForgroundColor(), SubtitleClutColor(1));
  a.polarity = 0x41;
  EXPECT_EQ(a.GetForgroundColor(), SubtitleClutColor(4));
  EXPECT_EQ(a.GetBackgroundColor(), SubtitleClutColor(1));
  a.polarity = 0x40;
  a.flashing = true;
  a.flashingMode = 2;
  EXPECT_FALSE(a.GetFlashingState());
  a.SetFlashingState(true);
  EXPECT_TRUE(a.GetFlashingState());
  EXPECT_EQ(a.GetForgroundColor(), SubtitleColor::Transparent());
  a.SetDecorationColor(103);  // palette 1, index 3
  EXPECT_EQ(a.GetDecorationColor(), SubtitleClutColor(19));
  EXPECT_EQ(SubtitleClutColor(8), SubtitleColor::Transparent());
  EXPECT_EQ(SubtitleClutColor(65).a, 0x80);
}

}  // namespace
