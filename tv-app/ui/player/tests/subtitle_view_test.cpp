// The subtitle view offscreen: what a viewer sees of a caption field rendered over opaque
// black at 960 x 540 (text inside its cells, DRCS pixels, enclosure lines, bitmaps), when it
// shows on the view clock, and the caption font loader behind the text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/defaults/user_defaults.h"
#include "platform/ui/application.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/png.h"
#include "tv-app/ui/player/af_loader.h"
#include "tv-app/ui/player/tests/caption_fixtures.h"

namespace {

using namespace captiontest;

int g_argc = 1;
char g_arg0[] = "tv_app_captions_test";
char* g_argv[] = {g_arg0, nullptr};

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<quarn::ui::Application>(g_argc, g_argv);
  }
  void TearDown() override {
    mirsk::AFLoader::sharedLoader().unload();
    app_.reset();
  }

 private:
  std::unique_ptr<quarn::ui::Application> app_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

std::string font_resource() {
  return quarn::testing::bin_dir() + "/../share/quarn/resources/TAVREL_RGothic-Regular.encrypted";
}

Bytes utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

bool bright(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) > 3 * 128; }

class SubtitleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<SubtitleView>(nullptr, &scheduler_, &center_);
    view_->resize(960, 540);
    view_->setClock(&clock_);
    view_->show();
    field_.SetPlaneSize({960, 540}, false, false);
    field_.SetSize({960, 540});
    field_.ClearAction();
  }
  // The view rendered over opaque black.
  QImage shot(QColor under = Qt::black) {
    QImage image(960, 540, QImage::Format_RGB32);
    image.fill(under);
    view_->render(&image);
    return image;
  }
  void show_now() {
    view_->update(&field_, &now_);
    scheduler_.advance(0);
  }

  FakeScheduler scheduler_;
  FakeClock clock_;
  quarn::NotificationCenter center_;
  std::unique_ptr<SubtitleView> view_;
  SubtitleField field_;
  const SubtitleTiming now_{kSubtitleTimingNow, 0};
};

TEST(AFLoaderTest, LoadsTheCaptionFontOnceAndFallsBack) {
  mirsk::AFLoader& loader = mirsk::AFLoader::sharedLoader();
  loader.unload();
  EXPECT_FALSE(loader.unload());
  mirsk::AFLoader::setResourcePathForTesting(quarn::testing::home() + "/missing.encrypted");
  EXPECT_FALSE(loader.load());
  const QFont fallback = loader.aribFontWithSize(24);
  EXPECT_EQ(fallback.pixelSize(), 24);
  EXPECT_NE(QFontInfo(fallback).family(), QString(mirsk::kCaptionFontName));
  mirsk::AFLoader::setResourcePathForTesting(font_resource());
  ASSERT_TRUE(loader.load());
  EXPECT_FALSE(loader.load());  // a second load registers nothing more
  EXPECT_EQ(QFontInfo(loader.aribFontWithSize(36)).family(), QString(mirsk::kCaptionFontName));
  // A wrong key deciphers nothing.
  quarn::UserDefaults::standard().set(mirsk::kCaptionFontKeySetting, std::string("Wrong-key-01234"));
  EXPECT_FALSE(loader.ttfData(0).has_value());
  quarn::UserDefaults::standard().remove(mirsk::kCaptionFontKeySetting);
  EXPECT_TRUE(loader.ttfData(0).has_value());
  EXPECT_FALSE(loader.ttfData(1).has_value());
}

// The ARIB additional symbols the caption font lacks (squared and enclosed characters from
// U+1F100 and U+1F200 on): each lays out with a real glyph of the packaged fallback font, never
// the empty box of a missing one; the package's font covers the ranges (fc-query).
TEST(AFLoaderTest, TheSquaredAndEnclosedSymbolsAreDrawnFromTheFallbackFont) {
  mirsk::AFLoader::setResourcePathForTesting(font_resource());
  mirsk::AFLoader& loader = mirsk::AFLoader::sharedLoader();
  loader.load();
  ASSERT_TRUE(loader.loaded());
  const char32_t symbols[] = {0x1F100, 0x1F12E, 0x1F130, 0x1F16B, 0x1F170, 0x1F1AC, 0x1F200,
                              0x1F201, 0x1F202, 0x1F210, 0x1F21E, 0x1F23B, 0x1F240, 0x1F248, 0x1F250, 0x1F251};
  for (const char32_t cp : symbols) {
    SCOPED_TRACE(std::to_string(cp));
    QTextLayout layout(QString::fromUcs4(&cp, 1), loader.aribFontWithSize(32));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    ASSERT_EQ(runs.size(), 1);
    ASSERT_EQ(runs[0].glyphIndexes().size(), 1);
    EXPECT_NE(runs[0].glyphIndexes()[0], 0u) << "the missing glyph's box";
    EXPECT_EQ(runs[0].rawFont().familyName(), QString(mirsk::kCaptionSymbolFallbackFamily));
  }
  // The packaged font's own coverage, as fontconfig reads it.
  int status = -1;
  const std::string file = quarn::testing::command_output(
      std::string("fc-match -f '%{file}' '") + mirsk::kCaptionSymbolFallbackFamily + "'", &status);
  ASSERT_EQ(status, 0);
  const std::string charset = quarn::testing::command_output("fc-query --format '%{charset}' '" + file + "'", &status);
  ASSERT_EQ(status, 0);
  for (const char* range : {"1f100-1f10c", "1f110-1f12e", "1f130-1f16b", "1f170-1f1ac", "1f210-1f23b", "1f240-1f248",
                            "1f250-1f251"})
    EXPECT_NE(charset.find(range), std::string::npos) << range << " in " << file;
  loader.unload();
}

TEST_F(SubtitleViewTest, TextLiesInsideItsCellsAndNowhereElse) {
  mirsk::AFLoader::setResourcePathForTesting(font_resource());
  mirsk::AFLoader::sharedLoader().load();
  const std::u16string text = u"字幕テスト：世界、こんにちは。あいうえおかきくけこさしすせそABCD";
  for (char16_t c : text) {
    const Bytes b = utf16(std::u16string(1, c));
    field_.AddCharacter(b.data(), b.size(), false);
  }
  std::vector<SubtitleShown> told;
  view_->setShowWatcher([&](const SubtitleShown& s) { told.push_back(s); });
  show_now();
  const QImage image = shot();
  std::vector<QRect> cells;
  int with_ink = 0;
  for (const SubtitleCharacter* c = field_.FirstCharacter(); c; c = c->next) {
    const SubtitleRect d = c->DisplayRect(), g = c->CharacterRect();
    cells.emplace_back(d.x, 540 - d.y - d.height, d.width, d.height);
    const QRect glyph(g.x, 540 - g.y - g.height, g.width, g.height);
    int n = 0;
    for (int y = glyph.top(); y <= glyph.bottom(); ++y)
      for (int x = glyph.left(); x <= glyph.right(); ++x) n += bright(image.pixel(x, y));
    with_ink += n > 0;
  }
  EXPECT_EQ(with_ink, static_cast<int>(text.size()));
  // The watcher hears of the update with its text and cells, as shown.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, QString::fromStdU16String(text).toStdString());
  EXPECT_EQ(told[0].cells, cells);
  EXPECT_EQ(told[0].clock, -1);
  EXPECT_EQ(cells[24].top(), 60);  // the 25th character wrapped to the second line
  int outside = 0;
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 960; ++x) {
      if (!bright(image.pixel(x, y))) continue;
      bool in = false;
      for (const QRect& r : cells) in = in || r.contains(x, y);
      outside += !in;
    }
  EXPECT_EQ(outside, 0);
  // A paint the view did not ask for (an expose, a resize) shows the caption again.
  EXPECT_EQ(shot(), image);
  // Each image is drawn once: the view's next redisplay leaves it empty.
  view_->requestRedisplay();
  scheduler_.drain();
  const QImage again = shot();
  EXPECT_EQ(again.pixel(cells[0].center()), qRgb(0, 0, 0));
  for (int y = 0; y < 540; y += 3)
    for (int x = 0; x < 960; x += 3) ASSERT_FALSE(bright(again.pixel(x, y)));
}

TEST_F(SubtitleViewTest, DrcsPatternBitsPaintForegroundAndBackground) {
  SubtitleAttribute& a = field_.GetAttribute();
  a.dotWidth = a.dotHeight = 16;  // the glyph box as large as the pattern: one pixel each
  a.SetForegroundColor(1);        // red
  a.SetBackgroundColor(4);        // blue
  Bytes pattern(32, 0x00);
  pattern[0] = 0x80;
  pattern.resize(64, 0xFF);  // longer than 16 x 16: the rest is not drawn
  field_.AddDRCS(pattern.data(), pattern.size(), 16, 16, 1);
  Bytes zero(8, 0xFF);
  field_.AddDRCS(zero.data(), zero.size(), 0, 16, 1);  // no width: nothing, no division by zero
  show_now();
  const QImage image = shot();
  const SubtitleRect g = field_.FirstCharacter()->CharacterRect();
  const int x0 = g.x, y0 = 540 - g.y - g.height;
  EXPECT_EQ(image.pixel(x0, y0), qRgb(255, 0, 0));
  for (int x = 1; x < 8; ++x) EXPECT_EQ(image.pixel(x0 + x, y0), qRgb(0, 0, 255)) << x;
  EXPECT_EQ(image.pixel(x0 + 3, y0 + 15), qRgb(0, 0, 255));  // the pattern's second half is empty
}

TEST_F(SubtitleViewTest, EnclosureLineNeedsLineSpacing) {
  for (int spacing : {0, 24}) {
    SubtitleField f;
    f.SetPlaneSize({960, 540}, false, false);
    f.SetSize({960, 540});
    f.GetAttribute().columnInterval = spacing;
    f.GetAttribute().surrounding = 1;  // lower side
    f.ClearAction();
    f.AddSpace();
    view_->update(&f, &now_);
    scheduler_.advance(0);
    const QImage image = shot();
    const SubtitleRect d = f.FirstCharacter()->DisplayRect();
    const QRect cell(d.x, 540 - d.y - d.height, d.width, d.height);
    int white_bottom = 0, white_elsewhere = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) {
        const bool w = image.pixel(x, y) == qRgb(255, 255, 255);
        (y == cell.bottom() ? white_bottom : white_elsewhere) += w;
      }
    EXPECT_EQ(white_bottom, spacing > 0 ? cell.width() : 0) << spacing;
    EXPECT_EQ(white_elsewhere, 0) << spacing;
  }
}

TEST_F(SubtitleViewTest, BitmapsShowAtTheirLocation) {
  std::vector<uint8_t> indices(64, 1);  // red, with a transparent (8) last row
  for (int x = 0; x < 8; ++x) indices[56 + x] = 8;
  const Bytes png = quarn::tsgen::indexed_png(8, 8, 4, indices);
  Bytes unit = {0, 100, 0, 50, 0};
  unit.insert(unit.end(), png.begin(), png.end());
  ASSERT_EQ(field_.AddBitmap(unit.data(), unit.size()), 0);
  show_now();
  const QImage image = shot(Qt::white);
  EXPECT_EQ(image.pixel(100, 50), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(107, 56), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(103, 57), qRgb(255, 255, 255));  // transparent colour 8
  EXPECT_EQ(image.pixel(108, 50), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(99, 50), qRgb(255, 255, 255));
}

TEST_F(SubtitleViewTest, UpdatesShowOnTheViewClock) {
  const Bytes del;
  field_.GetAttribute().SetForegroundColor(7);
  field_.AddDEL();  // a white block: easy to see
  const SubtitleRect g = field_.FirstCharacter()->CharacterRect();
  const QPoint probe(g.x + 5, 540 - g.y - 5);
  auto at = [&](int64_t offset_us) { return SubtitleTiming{kSubtitleTimingClock, clock_.value + offset_us}; };

  // Two seconds ahead: not before, then at two seconds.
  SubtitleTiming t = at(2000000);
  view_->update(&field_, &t);
  scheduler_.advance(1900000);
  EXPECT_FALSE(view_->holdsImage());
  scheduler_.advance(100000);
  EXPECT_TRUE(view_->holdsImage());
  EXPECT_TRUE(bright(shot().pixel(probe)));

  // 400 s ahead is shown at once; so is any update while the clock cannot be read.
  t = at(400000000);
  view_->update(&field_, &t);
  scheduler_.advance(0);
  EXPECT_TRUE(view_->holdsImage());
  shot();

  // 5 s, then 3 s: the 3 s update supersedes the later one.
  t = at(5000000);
  view_->update(&field_, &t);
  t = at(3000000);
  view_->update(&field_, &t);
  EXPECT_EQ(view_->pendingUpdates(), 1u);
  scheduler_.advance(3000000);
  EXPECT_TRUE(bright(shot().pixel(probe)));
  scheduler_.advance(3000000);
  EXPECT_FALSE(view_->holdsImage());
  EXPECT_TRUE(bright(shot().pixel(probe)));  // the 3 s update stays: the 5 s one never comes

  // Time-of-day timings are never shown.
  const SubtitleTiming tod{kSubtitleTimingTimeOfDay, 0x123456};
  view_->update(&field_, &tod);
  EXPECT_EQ(view_->pendingUpdates(), 0u);

  // A clearing event drops what is pending.
  t = at(1000000);
  view_->update(&field_, &t);
  center_.post(kWillSelectChannelNotification);
  scheduler_.advance(2000000);
  EXPECT_FALSE(view_->holdsImage());
  EXPECT_FALSE(bright(shot().pixel(probe)));  // and the view is emptied

  // A clear for 1 s whose timer is armed 20 ms late (the decoding thread held up after
  // reckoning its time), then the statement for 1.01 s: the statement shows and stays, the
  // older clear falling due after it is dropped.
  SubtitleField cleared;
  cleared.SetPlaneSize({960, 540}, false, false);
  cleared.SetSize({960, 540});
  t = at(1000000);
  scheduler_.lag_next(20000);
  view_->update(&cleared, &t);
  t = at(1010000);
  view_->update(&field_, &t);
  EXPECT_EQ(view_->pendingUpdates(), 2u);
  scheduler_.advance(1100000);
  EXPECT_EQ(view_->pendingUpdates(), 0u);
  EXPECT_TRUE(bright(shot().pixel(probe)));
}

TEST_F(SubtitleViewTest, ZeroSizesDrawNothing) {
  field_.AddDEL();
  show_now();
  view_->resize(0, 0);
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(Qt::black);
  view_->render(&image);  // nothing to scale to: no division by zero
  EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));
  view_->resize(960, 540);
  SubtitleField empty;
  empty.SetPlaneSize({0, 0}, false, false);
  empty.SetSize({0, 0});
  view_->update(&empty, &now_);
  scheduler_.advance(0);
  EXPECT_FALSE(bright(shot().pixel(480, 270)));
}

TEST_F(SubtitleViewTest, BuiltInSoundNumbersBecomePlayAndStopRequests) {
  std::vector<int> plays;
  int stops = 0;
  center_.add_observer(kSubtitlePlaySoundNotification, view_.get(), [&](const quarn::Notification& n) {
    plays.push_back(static_cast<int>(n.user_info.dictionary()->at("Index").to_integer()));
  });
  center_.add_observer(kSubtitleStopSoundNotification, view_.get(), [&](const quarn::Notification&) { ++stops; });
  field_.SetInternalSound(3);
  show_now();
  field_.SetInternalSound(-1);
  show_now();
  EXPECT_EQ(plays, std::vector<int>{3});
  EXPECT_EQ(stops, 1);
}

}  // namespace
