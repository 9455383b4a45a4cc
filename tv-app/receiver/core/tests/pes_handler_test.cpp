// The PES handlers on tsgen PMTs through the section server: the AAC audio, video and
// superimposed-text handlers' component lists, defaults and recorder PID lists, the current
// component across updates and media-type changes, start and stop, the prefecture filter as a
// table of cases, the decoder reports and, under ThreadSanitizer, decoder reports beside
// queries.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/aac_audio_pes_handler.h"
#include "tv-app/receiver/core/arib_video_pes_handler.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/core/tests/device_layer.h"
#include "tv-app/receiver/core/text_super_pes_handler.h"

namespace {

using core_test::Bytes;
using core_test::DeviceLayer;
using core_test::DeviceRig;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kPmtPid = 0x01F0;

Bytes pmt(uint8_t version, std::vector<tsgen::PmtStream> streams) {
  return tsgen::pmt(0x0400, version, 0x01FF, {}, streams);
}

tsgen::PmtStream stream(uint8_t type, uint16_t pid, uint8_t tag, Bytes more = {}) {
  Bytes d = tsgen::stream_identifier_descriptor(tag);
  d.insert(d.end(), more.begin(), more.end());
  return {type, pid, d};
}

struct Listed {
  uint16_t pid;
  uint8_t tag;
  uint32_t quality, type;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(ICorePesHandler* h) {
  CLLocker guard(h->getLock());
  std::vector<Listed> out;
  const IUVector* list = h->getComponentList();
  for (uint32_t i = 0; list != nullptr && i < list->getSize(); ++i) {
    auto* c = static_cast<const CPESComponent*>(list->getObject(i));
    out.push_back({c->getPID(), c->getComponentTag(), c->getQualityLevel(), static_cast<uint32_t>(c->getMediaType())});
  }
  return out;
}

Listed of(const CPESComponent* c) {
  return {c->getPID(), c->getComponentTag(), c->getQualityLevel(), static_cast<uint32_t>(c->getMediaType())};
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct PesRig {
  // The PMT manager exists once a handler subscribed; the PID is set as the service
  // component sets it, after the subscription.
  void feed(const Bytes& section) {
    rig.server->setPmtPid(kPmtPid);
    rig.feed({{kPmtPid, section}});
  }
  DeviceRig rig;
};

TEST(CorePesHandler, AacListSortedByTagWithDefaultAndRecorderPidsInPmtOrder) {
  PesRig r;
  auto* audio = r.rig.get<ICoreAudioPesHandler>(19);
  ASSERT_NE(audio, nullptr);
  NoteRecorder notes(audio->getNotificationCenter(), 2);
  ASSERT_EQ(audio->start(), 0u);
  EXPECT_TRUE(audio->isRunning());
  EXPECT_EQ(audio->start(), 0xC0030008u);
  r.feed(pmt(0, {stream(0x02, 0x0111, 0x00), stream(0x0F, 0x0112, 0x11),
                 stream(0x11, 0x0113, 0x10, tsgen::hierarchical_transmission_descriptor(true, 0x0112)),
                 stream(0x06, 0x0114, 0x30)}));
  EXPECT_EQ(listed(audio), (std::vector<Listed>{{0x0113, 0x10, 1, 0x11}, {0x0112, 0x11, kNone, 0x0F}}));
  EXPECT_EQ(of(audio->getDefaultComponent()), (Listed{0x0113, 0x10, 1, 0x11}));
  EXPECT_EQ(r.rig.layer->recorded("audio"), (std::vector<uint16_t>{0x0112, 0x0113}));
  ASSERT_TRUE(notes.wait_for(0, 1));
  // Nothing selected yet: the current component is empty and no decoder was asked for.
  EXPECT_FALSE(audio->getCurrentComponent()->isValid());
  EXPECT_TRUE(r.rig.layer->log().empty());

  // A later default-tagged entry overrides an earlier one; 0x83 on an ADTS stream is one.
  r.feed(pmt(1, {stream(0x0F, 0x0112, 0x10), stream(0x0F, 0x0115, 0x83), stream(0x0F, 0x0116, 0x12)}));
  EXPECT_EQ(of(audio->getDefaultComponent()), (Listed{0x0115, 0x83, kNone, 0x0F}));
  EXPECT_EQ(listed(audio).size(), 3u);

  ASSERT_EQ(audio->stop(), 0u);
  EXPECT_FALSE(audio->isRunning());
  EXPECT_EQ(audio->stop(), 0xC0030008u);
  EXPECT_TRUE(listed(audio).empty());
  EXPECT_FALSE(audio->getDefaultComponent()->isValid());
  EXPECT_TRUE(r.rig.layer->recorded("audio").empty());  // the recorder's list emptied
  // Stopped: no further PMT reaches the handler.
  r.feed(pmt(2, {stream(0x0F, 0x0117, 0x10)}));
  EXPECT_TRUE(listed(audio).empty());
}

TEST(CorePesHandler, CurrentComponentFollowsSelectionMediaTypeAndUpdates) {
  PesRig r;
  auto* audio = r.rig.get<ICoreAudioPesHandler>(19);
  ASSERT_EQ(audio->start(), 0u);
  r.feed(pmt(0, {stream(0x0F, 0x0112, 0x10), stream(0x11, 0x0113, 0x11)}));
  CPESComponent first(0x0112, 0x10, kNone, static_cast<VantorMediaType>(0x0F));
  ASSERT_EQ(audio->setCurrentComponent(&first), 0u);
  EXPECT_EQ(r.rig.layer->log(), (std::vector<std::string>{"audio decoder 15", "audio pid 274"}));
  EXPECT_EQ(of(audio->getCurrentComponent()), (Listed{0x0112, 0x10, kNone, 0x0F}));

  // Equal to the current one (PID, tag, quality): nothing happens.
  r.rig.layer->clear_log();
  CPESComponent same(0x0112, 0x10, kNone, static_cast<VantorMediaType>(0x11));
  EXPECT_EQ(audio->setCurrentComponent(&same), 0u);
  EXPECT_TRUE(r.rig.layer->log().empty());

  // A LATM stream while the decoder is an ADTS one: the decoder is asked for first. The
  // caller's object is only a tag: the listed entry's values are taken.
  CPESComponent second(0x0999, 0x11, 7, kMediaTypeNone);
  ASSERT_EQ(audio->setCurrentComponent(&second), 0u);
  EXPECT_EQ(r.rig.layer->log(),
            (std::vector<std::string>{"audio decoder released", "audio decoder 17", "audio pid 275"}));
  EXPECT_EQ(of(audio->getCurrentComponent()), (Listed{0x0113, 0x11, kNone, 0x11}));

  // An update that keeps the tag keeps the selection; one that drops it empties it and
  // detaches the decoder.
  r.rig.layer->clear_log();
  r.feed(pmt(1, {stream(0x0F, 0x0112, 0x10), stream(0x11, 0x0113, 0x11), stream(0x0F, 0x0118, 0x12)}));
  EXPECT_EQ(audio->getCurrentComponent()->getComponentTag(), 0x11);
  EXPECT_TRUE(r.rig.layer->log().empty());
  r.feed(pmt(2, {stream(0x0F, 0x0112, 0x10)}));
  EXPECT_FALSE(audio->getCurrentComponent()->isValid());
  EXPECT_EQ(r.rig.layer->log(), (std::vector<std::string>{"audio pid 65535"}));

  // A failing decoder query is answered and leaves the current component as it was.
  r.rig.layer->refuse_decoders = true;
  CPESComponent third(0x0112, 0x10, kNone, static_cast<VantorMediaType>(0x0F));
  EXPECT_EQ(audio->setCurrentComponent(&third), 0xC0010002u);
  EXPECT_FALSE(audio->getCurrentComponent()->isValid());
  r.rig.layer->refuse_decoders = false;
  ASSERT_EQ(audio->setCurrentComponent(&third), 0u);

  // stop detaches and releases the decoder; the media type returns to none.
  r.rig.layer->clear_log();
  ASSERT_EQ(audio->stop(), 0u);
  EXPECT_EQ(r.rig.layer->log(), (std::vector<std::string>{"audio pid 65535", "audio decoder released"}));
  EXPECT_FALSE(audio->getCurrentComponent()->isValid());
}

TEST(CorePesHandler, VideoListsMpegAndH264WithTheLastDefaultTag) {
  PesRig r;
  auto* video = r.rig.get<ICoreVideoPesHandler>(20);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->start(), 0u);
  r.feed(pmt(0, {stream(0x1B, 0x0181, 0x81), stream(0x0F, 0x0112, 0x10), stream(0x02, 0x0111, 0x00),
                 stream(0x01, 0x0119, 0x02)}));
  EXPECT_EQ(listed(video), (std::vector<Listed>{{0x0111, 0x00, kNone, 0x02}, {0x0119, 0x02, kNone, 0x01},
                                                {0x0181, 0x81, kNone, 0x1B}}));
  EXPECT_EQ(video->getDefaultComponent()->getComponentTag(), 0x00);  // last default tag in PMT order
  EXPECT_EQ(r.rig.layer->recorded("video"), (std::vector<uint16_t>{0x0181, 0x0111, 0x0119}));
  r.feed(pmt(1, {stream(0x02, 0x0111, 0x00), stream(0x1B, 0x0181, 0x81)}));
  EXPECT_EQ(video->getDefaultComponent()->getComponentTag(), 0x81);
  ASSERT_EQ(video->setCurrentComponent(video->getDefaultComponent()), 0u);
  EXPECT_EQ(r.rig.layer->log(), (std::vector<std::string>{"video decoder 27", "video pid 385"}));
  // Media type none keeps the decoder.
  r.rig.layer->clear_log();
  CPESComponent untyped(0x0111, 0x00, kNone, kMediaTypeNone);
  CLLocker guard(video->getLock());
  // The entry listed for tag 0x00 carries its own media type (MPEG-2): a decoder change.
  ASSERT_EQ(video->setCurrentComponent(&untyped), 0u);
  EXPECT_EQ(r.rig.layer->log(),
            (std::vector<std::string>{"video decoder released", "video decoder 2", "video pid 273"}));
}

TEST(CorePesHandler, SelectingAnUnlistedComponentOfMediaTypeNoneKeepsTheDecoder) {
  PesRig r;
  auto* video = r.rig.get<ICoreVideoPesHandler>(20);
  ASSERT_EQ(video->start(), 0u);
  r.feed(pmt(0, {stream(0x02, 0x0111, 0x00)}));
  ASSERT_EQ(video->setCurrentComponent(video->getDefaultComponent()), 0u);
  r.rig.layer->clear_log();
  CPESComponent untyped(0x0120, 0x05, kNone, kMediaTypeNone);
  ASSERT_EQ(video->setCurrentComponent(&untyped), 0u);
  EXPECT_EQ(r.rig.layer->log(), (std::vector<std::string>{"video pid 288"}));
}

Bytes prefectures(uint8_t first, uint8_t second) {
  const uint8_t bitmap[7] = {first, second, 0, 0, 0, 0, 0};
  return tsgen::target_region_descriptor_prefectures(std::span<const uint8_t, 7>(bitmap));
}

TEST(CorePesHandler, SuperimposedTextPrefectureFilter) {
  struct Case {
    int32_t code;
    Bytes region;  // the target region descriptor of the stream (empty: none)
    bool listed;
  };
  const Bytes six_bytes = {0xC6, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // bitmap one byte short
  const Bytes other_kind = {0xC6, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Case cases[] = {
      {0, prefectures(0x00, 0x00), true},    // no filter
      {13, prefectures(0x00, 0x08), true},   // bit 12 set
      {12, prefectures(0x00, 0x08), false},  // bit 11 clear
      {1, prefectures(0x80, 0x00), true},    // the first bit
      {13, six_bytes, true},                 // not a 7-byte bitmap: listed
      {13, other_kind, true},                // not a BS prefecture specification
      {13, {}, true},                        // no descriptor
      {51, {}, false},                       // never listed
      {51, prefectures(0xFF, 0xFF), false},
      {57, prefectures(0x00, 0x00), true},   // past the bitmap: listed unread
      {-3, prefectures(0x00, 0x00), true},
  };
  PesRig r;
  auto* text = r.rig.get<ICoreTextSuperPesHandler>(22);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->start(), 0u);
  uint8_t version = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(text->setPrefectureCode(c.code), 0u);
    int32_t code = -1;
    ASSERT_EQ(text->getPrefectureCode(&code), 0u);
    EXPECT_EQ(code, c.code);
    r.feed(pmt(version++ & 0x1F, {stream(0x06, 0x0130, 0x38, c.region), stream(0x0F, 0x0112, 0x10)}));
    EXPECT_EQ(listed(text).size(), c.listed ? 1u : 0u) << "code " << c.code;
    if (c.listed) EXPECT_EQ(text->getDefaultComponent()->getPID(), 0x0130);
  }
  EXPECT_EQ(text->getPrefectureCode(nullptr), 0xC0050005u);
  EXPECT_EQ(r.rig.layer->recorded("textsuper"), (std::vector<uint16_t>{0x0130}));
}

TEST(CorePesHandler, DecoderReportsPostTypeOneAndAreKept) {
  PesRig r;
  auto* audio = r.rig.get<ICoreAudioPesHandler>(19);
  auto* video = r.rig.get<ICoreVideoPesHandler>(20);
  auto* text = r.rig.get<ICoreTextSuperPesHandler>(22);
  NoteRecorder audio_notes(audio->getNotificationCenter(), 2), video_notes(video->getNotificationCenter(), 2),
      text_notes(text->getNotificationCenter(), 2);
  EXPECT_EQ(audio->getAudioChannelInfo(nullptr), 0xC0030004u);
  EXPECT_EQ(video->getVideoPictureInfo(nullptr), 0xC0040004u);
  EXPECT_EQ(text->getLanguageInfo(nullptr, nullptr), 0xC0050003u);
  EXPECT_EQ(audio->setDualMono(1), 0xC0050003u);  // no decoder yet

  ASSERT_EQ(audio->start(), 0u);
  ASSERT_EQ(video->start(), 0u);
  r.feed(pmt(0, {stream(0x02, 0x0111, 0x00), stream(0x0F, 0x0112, 0x10)}));
  ASSERT_EQ(audio->setCurrentComponent(audio->getDefaultComponent()), 0u);
  ASSERT_EQ(video->setCurrentComponent(video->getDefaultComponent()), 0u);
  r.rig.layer->audio.observer->notifyChannelInfo(0x0203);
  const CVantorVideoPictureInfo picture(CUSize(1440, 1080), CUSize(16, 9), CURect(0, 0, 1920, 1080));
  r.rig.layer->video.observer->notifyPictureInfo(&picture);
  VantorAudioChannelInfo info = 0;
  ASSERT_EQ(audio->getAudioChannelInfo(&info), 0u);
  EXPECT_EQ(info, 0x0203u);
  CVantorVideoPictureInfo got;
  ASSERT_EQ(video->getVideoPictureInfo(&got), 0u);
  EXPECT_EQ(got, picture);
  EXPECT_TRUE(audio_notes.wait_for(1, 1));
  EXPECT_TRUE(video_notes.wait_for(1, 1));
  EXPECT_EQ(audio->setDualMono(2), 0u);
  EXPECT_EQ(r.rig.layer->audio.dual_mono, 2);
  EXPECT_EQ(audio->setNeedsDisplay(false), 0u);
  EXPECT_EQ(video->setNeedsDisplay(true), 0u);

  // The superimposed-text decoder's languages; a PMT without a selected stream resets them.
  VantorCaptionLanguage two[2];
  two[0].bytes[0] = 'j';
  two[1].bytes[0] = 'e';
  r.rig.layer->text.observer->notifyLanguageInfo(two, 2);
  VantorCaptionLanguage out[2];
  uint8_t count = 0;
  ASSERT_EQ(text->getLanguageInfo(out, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[1].bytes[0], 'e');
  ASSERT_EQ(text->setCurrentLanguageByIndex(1), 0u);
  EXPECT_EQ(r.rig.layer->text.language, 1);
  ASSERT_EQ(text->start(), 0u);
  r.rig.drain();  // what the new subscriber is handed of the PMT already held
  text_notes.clear();
  r.feed(pmt(1, {stream(0x06, 0x0130, 0x38)}));
  ASSERT_EQ(text->getLanguageInfo(out, &count), 0u);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(text_notes.notes().size(), 2u);
  EXPECT_EQ(text_notes.notes()[0].type, 0u);
  EXPECT_EQ(text_notes.notes()[1].type, 1u);
}

TEST(CorePesHandler, PlatformBindingIsRefusedTwiceAndReleasedOnUnset) {
  PesRig r;
  auto* audio = r.rig.get<ICoreAudioPesHandler>(19);
  auto* text = r.rig.get<ICoreTextSuperPesHandler>(22);
  // The factory already handed the layer down.
  EXPECT_EQ(audio->setPDLayer(r.rig.layer), 0xC0050005u);
  EXPECT_EQ(text->setPDLayer(r.rig.layer), 0xC0050005u);
  const int held = r.rig.layer->references.load();
  EXPECT_GT(held, 0);
  r.rig.factory->unsetPDLayer();
  EXPECT_EQ(r.rig.layer->references.load(), 0);
  EXPECT_EQ(audio->setNeedsDisplay(true), 0xC0050003u);
  EXPECT_EQ(text->setNeedsDisplay(true), 0xC0050003u);
  r.rig.factory->setPDLayer(r.rig.layer);
  EXPECT_EQ(r.rig.layer->references.load(), held);
}

// Decoder reports arrive on the decoder's thread while the layer above reads what they carry
// and PMTs change the list: run under ThreadSanitizer this shows the guarded fields.
TEST(CorePesHandler, DecoderReportsBesideQueriesAndUpdates) {
  PesRig r;
  auto* audio = r.rig.get<ICoreAudioPesHandler>(19);
  auto* video = r.rig.get<ICoreVideoPesHandler>(20);
  ASSERT_EQ(audio->start(), 0u);
  ASSERT_EQ(video->start(), 0u);
  r.feed(pmt(0, {stream(0x02, 0x0111, 0x00), stream(0x0F, 0x0112, 0x10)}));
  ASSERT_EQ(audio->setCurrentComponent(audio->getDefaultComponent()), 0u);
  ASSERT_EQ(video->setCurrentComponent(video->getDefaultComponent()), 0u);
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      r.rig.layer->audio.observer->notifyChannelInfo(i);
      const CVantorVideoPictureInfo p(CUSize(i, i), CUSize(), CURect());
      r.rig.layer->video.observer->notifyPictureInfo(&p);
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      VantorAudioChannelInfo info;
      audio->getAudioChannelInfo(&info);
      CVantorVideoPictureInfo p;
      video->getVideoPictureInfo(&p);
      listed(audio);
    }
  });
  for (uint8_t v = 1; v < 40; ++v) r.feed(pmt(v & 0x1F, {stream(0x02, 0x0111, 0x00), stream(0x0F, 0x0112 + (v & 1), 0x10)}));
  done = true;
  decoder.join();
  reader.join();
  EXPECT_EQ(listed(audio).size(), 1u);
}

}  // namespace
