// The caption decoder on caption PES made by tsgen: management groups A and B, language
// selection, TIME waits, DRCS tables and bitmaps; every decoded statement's characters read as
// the same text as libaribb24's decode of the statement body.
#include <gtest/gtest.h>

extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <string>
#include <vector>

#include "platform/broadcast/eight_unit_converters.h"
#include "platform/broadcast/special_char.h"
#include "tools/tsgen/png.h"
#include "tv-app/stream/caption/subtitle_decoder.h"
#include "tv-app/ui/player/tests/caption_fixtures.h"

namespace {

using namespace captiontest;

std::string aribb24_text(const Bytes& body) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  char out[8192] = {};
  arib_initialize_decoder_a_profile(decoder);
  const size_t got = arib_decode_buffer(decoder, body.data(), body.size(), out, sizeof out - 1);
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  return std::string(out, got);
}

struct Recorder : SubtitleDecoderObserverInterface, SubtitleDrawableInterface {
  void LanguageCountChanged(int count) override { counts.push_back(count); }
  void FoundManagementData() override { ++found; }
  void SetAwakeTime(const SubtitleTiming*, int ms) override { awake.push_back(ms); }
  void StartFlashing(const SubtitleTiming*) override { ++flashing; }
  void StopFlashing() override {}
  void StartScroll(const SubtitleTiming*) override { ++scrolls; }
  void StopScroll() override {}
  int32_t Update(const SubtitleTiming* timing, const SubtitleField* field) override {
    ++draws;
    last_timing = *timing;
    timings.push_back(*timing);
    last_text = field_text(field);
    return 0;
  }
  std::vector<int> counts, awake;
  int found = 0, flashing = 0, scrolls = 0, draws = 0;
  SubtitleTiming last_timing;
  std::vector<SubtitleTiming> timings;
  std::string last_text;
};

class CaptionDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    converter_ = Utf16EightUnitCodeConverter_create(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial);
    ASSERT_NE(converter_, nullptr);
    ASSERT_EQ(decoder_.Initialize(&rec_, &rec_, converter_, 0), 0);
  }
  void TearDown() override {
    decoder_.Finalize();
    EightUnitCodeConverterInterface_delete(converter_);
  }
  int32_t render(const Bytes& payload, int64_t pts_us = 1000000) {
    const SubtitleTiming t{kSubtitleTimingClock, pts_us};
    return decoder_.Render(payload.data(), static_cast<uint32_t>(payload.size()), &t, false, false);
  }

  EightUnitCodeConverterInterface* converter_ = nullptr;
  Recorder rec_;
  SubtitleDecoder decoder_;
};

TEST_F(CaptionDecoderTest, InitializeNeedsAConverter) {
  SubtitleDecoder d;
  EXPECT_EQ(d.Initialize(&rec_, &rec_, nullptr, 0), 1);
}

TEST_F(CaptionDecoderTest, StatementsOfTheChosenLanguageMatchLibaribb24) {
  const std::string texts[] = {"字幕テスト1：テスト放送をご覧の皆さん、こんにちは。", "ＡＢＣ abc 123 ひらがな カタカナ\n改行",
                               "記号！？「」『』・ー〜"};
  EXPECT_EQ(render(management(1)), 0);
  EXPECT_EQ(rec_.counts, std::vector<int>{1});
  EXPECT_EQ(render(statement(text(texts[0]))), 1);  // no language chosen yet: nothing drawn
  decoder_.SetOutputLanguage(0);
  for (const std::string& t : texts) {
    Bytes body = {0x0C};  // CS, as tsgen writes a statement
    const Bytes encoded = text(t);
    body.insert(body.end(), encoded.begin(), encoded.end());
    ASSERT_EQ(render(statement(body), 2500000), 0) << t;
    EXPECT_EQ(rec_.last_text, aribb24_text(body)) << t;
    EXPECT_EQ(rec_.last_timing.type, kSubtitleTimingClock);
    EXPECT_EQ(rec_.last_timing.time, 2500000);
  }
  // The default tsgen broadcast's statements decode the same way.
  const Bytes pes = payload_of(quarn::tsgen::caption_text_pes(90000, "字幕テスト2：サービスをご覧の皆さん、こんにちは。"));
  ASSERT_EQ(render(pes), 0);
  EXPECT_EQ(rec_.last_text, "字幕テスト２：サービスをご覧の皆さん、こんにちは。");
}

TEST_F(CaptionDecoderTest, ManagementGroupsAndLanguages) {
  decoder_.SetOutputLanguage(0);
  ASSERT_EQ(render(management(2)), 0);
  EXPECT_EQ(rec_.found, 1);
  ASSERT_EQ(render(management(2)), 0);  // the same group again: found, not re-announced
  EXPECT_EQ(rec_.found, 2);
  EXPECT_EQ(rec_.counts, std::vector<int>{2});
  int32_t count = 0;
  SubtitleManagementLanguage langs[2];
  decoder_.GetLanguageInfo(&count, langs);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(langs[0].valid);
  EXPECT_TRUE(langs[1].valid);
  EXPECT_EQ(langs[1].iso639, 'e' << 16 | 'n' << 8 | 'g');
  EXPECT_EQ(langs[0].format, 7);

  // Output language 0 takes language 1's statements only; 1 takes language 2's.
  EXPECT_EQ(render(statement(text("第一"), 1)), 0);
  EXPECT_EQ(rec_.last_text, "第一");
  EXPECT_EQ(render(statement(text("第二"), 2)), 1);
  decoder_.SetOutputLanguage(1);
  EXPECT_EQ(render(statement(text("第一"), 1)), 1);
  EXPECT_EQ(render(statement(text("第二"), 2)), 0);
  EXPECT_EQ(rec_.last_text, "第二");

  // A statement of group B while A is current concerns nobody; B's management starts over.
  EXPECT_EQ(render(statement(text("乙"), 2, true)), 1);
  ASSERT_EQ(render(management(1, {}, 0x20)), 0);
  EXPECT_EQ(rec_.counts, (std::vector<int>{2, 0, 1}));
  decoder_.SetOutputLanguage(0);
  EXPECT_EQ(render(statement(text("乙"), 1, true)), 0);
  EXPECT_EQ(rec_.last_text, "乙");

  // Three languages: discarded, no group, the table keeps its two records.
  EXPECT_EQ(render(management(3)), 1);
  EXPECT_EQ(render(statement(text("丙"), 1)), 1);
  decoder_.GetLanguageInfo(&count, langs);
  EXPECT_EQ(count, 0);
}

// A new group's management clears the screen at the management packet's display time, so a
// statement decoded ahead of its time still shows until then; a packet without a display time
// clears at once.
TEST_F(CaptionDecoderTest, ANewManagementClearsAtItsDisplayTime) {
  decoder_.SetOutputLanguage(0);
  ASSERT_EQ(render(management(1), 1000000), 0);
  ASSERT_EQ(render(statement(text("前"), 1), 2000000), 0);
  rec_.timings.clear();
  ASSERT_EQ(render(management(1, {}, 0x20), 5000000), 0);
  ASSERT_FALSE(rec_.timings.empty());
  for (const SubtitleTiming& t : rec_.timings) {
    EXPECT_EQ(t.type, kSubtitleTimingClock);
    EXPECT_EQ(t.time, 5000000);
  }
  EXPECT_EQ(rec_.last_text, "");

  rec_.timings.clear();
  const Bytes a = management(1);
  ASSERT_EQ(decoder_.Render(a.data(), static_cast<uint32_t>(a.size()), nullptr, false, false), 0);
  ASSERT_FALSE(rec_.timings.empty());
  EXPECT_EQ(rec_.timings.front().type, kSubtitleTimingNow);
}

// The display formats of the management data follow ARIB STD-B24's codes (those of SWF).
TEST_F(CaptionDecoderTest, ManagementFormatSelectsThePlane) {
  struct Case {
    uint8_t format;
    int width, height;
    bool vertical;
  } cases[] = {{7, 960, 540, false}, {8, 960, 540, true}, {9, 720, 480, false}, {10, 720, 480, true}};
  decoder_.SetOutputLanguage(0);
  uint8_t group = 0x00;
  for (const Case& c : cases) {
    group ^= 0x20;  // a new group each time, so the management data counts as new
    ASSERT_EQ(render(group_payload(group, quarn::tsgen::caption_management_data({}, 1, c.format))), 0);
    const SubtitleField* f = decoder_.Field();
    EXPECT_EQ(f->PlaneSize().width, c.width) << int(c.format);
    EXPECT_EQ(f->PlaneSize().height, c.height) << int(c.format);
    EXPECT_EQ(f->GetAttribute().vertical, c.vertical) << int(c.format);
  }
}

TEST_F(CaptionDecoderTest, OnesegLayoutAndStatements) {
  SubtitleOnesegLayoutInfo layout;
  layout.formatWidth = 640;
  layout.formatHeight = 480;
  layout.displayWidth = 640;
  layout.displayHeight = 480;
  layout.displayY = 300;
  decoder_.SetOnesegLayoutInfo(layout);
  decoder_.SetOutputLanguage(0);
  const SubtitleTiming t{kSubtitleTimingClock, 1000000};
  const Bytes m = group_payload(0x00, quarn::tsgen::caption_management_data({}, 1, 15));
  ASSERT_EQ(decoder_.Render(m.data(), static_cast<uint32_t>(m.size()), &t, true, false), 0);
  const SubtitleField* f = decoder_.Field();
  EXPECT_TRUE(f->IsOneseg());
  EXPECT_EQ(f->PlaneSize().width, 640);
  EXPECT_EQ(f->DisplayPosition().y, 300);
  // One-seg statements start with DRCS-1 in GL: LS0 brings the kanji set back.
  auto oneseg_text = [](const std::string& utf8) {
    Bytes body = {0x0F};
    const Bytes t = text(utf8);
    body.insert(body.end(), t.begin(), t.end());
    return body;
  };
  const Bytes first = statement(oneseg_text("一"));
  ASSERT_EQ(decoder_.Render(first.data(), static_cast<uint32_t>(first.size()), &t, true, false), 0);
  const Bytes second = statement(oneseg_text("二"));
  ASSERT_EQ(decoder_.Render(second.data(), static_cast<uint32_t>(second.size()), &t, true, false), 0);
  EXPECT_EQ(rec_.last_text, "二");  // every one-seg statement clears the screen first
  // A statement of the other group marks the next management data as new.
  const Bytes other = statement(text("乙"), 1, true);
  EXPECT_EQ(decoder_.Render(other.data(), static_cast<uint32_t>(other.size()), &t, true, false), 1);
  const size_t found = static_cast<size_t>(rec_.found);
  ASSERT_EQ(decoder_.Render(m.data(), static_cast<uint32_t>(m.size()), &t, true, false), 0);
  EXPECT_EQ(static_cast<size_t>(rec_.found), found + 1);
  EXPECT_EQ(rec_.counts.back(), 1);
}

TEST_F(CaptionDecoderTest, MalformedDataGroupsChangeNothing) {
  decoder_.SetOutputLanguage(0);
  ASSERT_EQ(render(management(1)), 0);
  Bytes bad_crc = statement(text("誤"));
  bad_crc.back() ^= 0x01;
  EXPECT_EQ(render(bad_crc), -1);
  Bytes bad_id = statement(text("誤"));
  bad_id[0] = 0x82;
  EXPECT_EQ(render(bad_id), -1);
  EXPECT_EQ(render(Bytes{0x80, 0xFF}), -1);
  EXPECT_EQ(rec_.last_text, "");
  // A statement body that breaks the 8-unit rules (BEL) gives 1.
  EXPECT_EQ(render(statement(Bytes{0x07})), 1);
}

TEST_F(CaptionDecoderTest, TimeWaitStopsDrawingUntilRenderInterrupt) {
  decoder_.SetOutputLanguage(0);
  ASSERT_EQ(render(management(1)), 0);
  Bytes body = text("前");
  const Bytes wait = {0x9D, 0x20, 0x4F};  // TIME: 15 x 100 ms
  body.insert(body.end(), wait.begin(), wait.end());
  const Bytes after = text("後");
  body.insert(body.end(), after.begin(), after.end());
  ASSERT_EQ(render(statement(body)), 0);
  EXPECT_EQ(rec_.awake, std::vector<int>{1500});
  EXPECT_EQ(rec_.last_text, "前");
  const SubtitleTiming t{kSubtitleTimingClock, 2500000};
  EXPECT_EQ(decoder_.RenderInterrupt(&t), 0);
  EXPECT_EQ(rec_.last_text, "前後");
  EXPECT_EQ(rec_.last_timing.time, 2500000);
  EXPECT_EQ(decoder_.RenderInterrupt(&t), -1);  // nothing pending any more

  // A wait in a body followed by another unit: that unit plays with the next statement, and the
  // next statement's own text is not lost (the plane is not erased between them here).
  decoder_.Clear();
  ASSERT_EQ(render(management(1)), 0);
  ASSERT_EQ(render(statement(body, 1, false, quarn::tsgen::caption_data_unit(0x20, text("続")))), 0);
  EXPECT_EQ(rec_.last_text, "前");
  EXPECT_EQ(decoder_.RenderInterrupt(&t), 0);
  EXPECT_EQ(rec_.last_text, "前後");
  ASSERT_EQ(render(statement(text("新"))), 0);
  EXPECT_EQ(rec_.last_text, "前後続新");
}

// A DRCS data unit of `codes` one-byte codes (set 0x41, codes from 0x21) of 16 x 16 dots, depth 0.
Bytes drcs_unit(int codes, uint8_t first = 0x21) {
  Bytes d = {static_cast<uint8_t>(codes)};
  for (int n = 0; n < codes; ++n) {
    d.push_back(0x41);
    d.push_back(static_cast<uint8_t>(first + n % 94));
    d.push_back(1);     // one font
    d.push_back(0x00);  // font id 0, mode 0000
    d.push_back(0);     // depth 0: two levels
    d.push_back(16);
    d.push_back(16);
    for (int i = 0; i < 32; ++i) d.push_back(i == 0 ? 0x80 : 0x00);
  }
  return quarn::tsgen::caption_data_unit(0x30, d);
}

TEST_F(CaptionDecoderTest, DrcsCharactersAndTheirTable) {
  decoder_.SetOutputLanguage(0);
  ASSERT_EQ(render(management(1)), 0);
  // DRCS-1 into G0, its code 0x21 (known) and 0x22 (unknown), then kanji again.
  Bytes body = {0x1B, 0x28, 0x20, 0x41, 0x21, 0x22, 0x1B, 0x24, 0x42};
  const Bytes rest = text("字");
  body.insert(body.end(), rest.begin(), rest.end());
  Bytes units = drcs_unit(1);
  const Bytes text_unit = quarn::tsgen::caption_data_unit(0x20, body);
  units.insert(units.end(), text_unit.begin(), text_unit.end());
  ASSERT_EQ(render(group_payload(0x01, quarn::tsgen::caption_statement_data(units))), 0);
  const SubtitleField* field = decoder_.Field();
  EXPECT_EQ(field_count(field, kSubtitleDrcs), 1u);
  EXPECT_EQ(rec_.last_text, "字");  // the unknown code is skipped, playback goes on
  const auto* drcs = static_cast<const SubtitleCharacterDRCS*>(field->FirstCharacter());
  ASSERT_EQ(drcs->type, kSubtitleDrcs);
  EXPECT_EQ(drcs->patternWidth, 16);
  EXPECT_EQ(drcs->bitsPerPixel, 1);
  EXPECT_EQ(drcs->text.size(), 32u);

  // More than 188 codes in one unit, or in total, give 1.
  EXPECT_EQ(render(group_payload(0x01, quarn::tsgen::caption_statement_data(drcs_unit(189)))), 1);
  EXPECT_EQ(render(management(1, drcs_unit(100))), 0);  // same group: management DRCS not re-read
  ASSERT_EQ(render(management(1, {}, 0x20)), 0);
  ASSERT_EQ(render(management(1, drcs_unit(100), 0x00)), 0);
  Bytes two = drcs_unit(100);
  const Bytes more = drcs_unit(100);
  two.insert(two.end(), more.begin(), more.end());
  EXPECT_EQ(render(group_payload(0x01, quarn::tsgen::caption_statement_data(two))), 1);
}

TEST_F(CaptionDecoderTest, FlashingBitmapAsksForFlashing) {
  decoder_.SetOutputLanguage(0);
  ASSERT_EQ(render(management(1)), 0);
  const Bytes png = quarn::tsgen::indexed_png(8, 8, 4, std::vector<uint8_t>(64, 1));
  Bytes data = {0, 10, 0, 20, 1, 8};  // at (10, 20), flashing colour 8
  data.insert(data.end(), png.begin(), png.end());
  Bytes units = quarn::tsgen::caption_data_unit(0x35, data);
  ASSERT_EQ(render(group_payload(0x01, quarn::tsgen::caption_statement_data(units))), 0);
  EXPECT_EQ(rec_.flashing, 1);
  ASSERT_EQ(decoder_.Field()->BitmapCount(), 1);
  EXPECT_EQ(decoder_.Field()->GetBitmap(0)->x, 10);
}

}  // namespace
