// The Vantor layer's audio, video, caption and superimposed-text objects over the PES handlers
// on tsgen PMTs: component lists and selection as plain records, the handlers' notes re-posted
// as types 12 to 19 on the presentation's centre, the caption handler (component 21) with its
// decoder and recorder, and the results without a handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/subtitle_pes_handler.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/core/tests/device_layer.h"
#include "tv-app/receiver/core/text_super_pes_handler.h"
#include "tv-app/receiver/vantor/media_objects.h"

namespace {

using core_test::Bytes;
using core_test::Note;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kPmtPid = 0x01F0;

// A caption decoder that remembers what the handler asks of it. It keeps the observer it is given,
// so a test can play the decoder's part and report languages through it.
struct FakeSubtitleDecoder : core_test::Device<IPDSubtitleDecoder> {
  using Device::Device;
  uint32_t setPid(uint16_t pid) override {
    layer->note("subtitle pid " + std::to_string(pid));
    return 0;
  }
  uint32_t addObserver(IPDCaptionDecoderObserver* o) override {
    observer = o;
    return 0;
  }
  uint32_t setLanguage(uint8_t index) override {
    language = index;
    return 0;
  }
  uint32_t setNeedsDisplay(bool on) override {
    shown = on;
    return 0;
  }
  IPDCaptionDecoderObserver* observer = nullptr;
  // Both start at -1, which neither a language index nor a display flag can produce, so a call
  // that was not made is told apart from one that passed 0 or false.
  std::atomic<int> language{-1}, shown{-1};
};

// The device layer with a caption decoder as well.
struct CaptionLayer : core_test::DeviceLayer {
  using DeviceLayer::DeviceLayer;
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) override {
    // The reference is taken on behalf of the caller, who is expected to release it.
    subtitle.addRef();
    *out = &subtitle;
    return 0;
  }
  FakeSubtitleDecoder subtitle{this, "subtitle decoder"};
};

// The core rig with its device layer replaced by one that has a caption decoder, and a
// notification centre standing in for the presentation's, with a recorder on it.
struct MediaRig : core_test::CoreRig {
  MediaRig() {
    // The factory has to drop the old layer before the reset below destroys it, and gets the new
    // one only once that is in place.
    factory->unsetPDLayer();
    layer = new CaptionLayer(7000);
    main.reset(layer);
    factory->setPDLayer(layer);
    centre.initialize(30, 0);
    notes = std::make_unique<NoteRecorder>(&centre, 20);
  }
  // The recorder observes the centre, so it is removed here while the centre and the rig are still
  // whole.
  ~MediaRig() { notes.reset(); }
  void pmt(uint8_t version, const std::vector<tsgen::PmtStream>& streams) {
    server->setPmtPid(kPmtPid);
    feed({{kPmtPid, tsgen::pmt(0x0400, version, 0x01FF, {}, streams)}});
  }
  // Returns copies of the notes of one type in order of arrival, so a test can check both their
  // number and their values.
  std::vector<Note> of(uint32_t type) {
    std::vector<Note> out;
    for (const Note& n : notes->notes())
      if (n.type == type) out.push_back(n);
    return out;
  }
  CaptionLayer* layer;
  CUNotificationCenter centre;
  std::unique_ptr<NoteRecorder> notes;
  CVantorStatus status;
};

// The component tag travels in the stream identifier descriptor, from which the handlers take the
// tags that the component lists show.
tsgen::PmtStream stream(uint8_t type, uint16_t pid, uint8_t tag) {
  return {type, pid, tsgen::stream_identifier_descriptor(tag)};
}

TEST(VantorMediaObjects, AudioAndVideoComponentsThroughTheHandlers) {
  MediaRig r;
  CVantorAudio audio(&r.status);
  CVantorVideo video(&r.status);
  ASSERT_EQ(audio.initialize(r.factory, &r.centre), 0u);
  ASSERT_EQ(video.initialize(r.factory, &r.centre), 0u);
  auto* audio_handler = r.get<ICorePesHandler>(19);
  auto* video_handler = r.get<ICorePesHandler>(20);
  ASSERT_EQ(audio_handler->start(), 0u);
  ASSERT_EQ(video_handler->start(), 0u);
  VantorComponent c{};
  EXPECT_EQ(audio.getCurrentComponent(&c), 0xC0040023u);  // nothing listed yet
  EXPECT_EQ(audio.getDefaultComponent(&c), 0xC0040023u);
  // Tag 0x11 comes before 0x10 in the PMT, so the sorted list checked below cannot be mistaken for
  // PMT order.
  r.pmt(0, {stream(0x02, 0x0111, 0x00), stream(0x0F, 0x0113, 0x11), stream(0x0F, 0x0112, 0x10)});
  EXPECT_EQ(r.of(14).size(), 1u);  // audio components changed
  EXPECT_EQ(r.of(12).size(), 1u);  // video components changed

  VantorComponent list[4];
  uint32_t count = 77;
  // A capacity of 0 and a null list are refused with different codes, and the count is left alone.
  EXPECT_EQ(audio.getComponentList(list, 0, &count), 0xC0040009u);
  EXPECT_EQ(count, 77u);  // untouched
  EXPECT_EQ(audio.getComponentList(nullptr, 4, &count), 0xC0040004u);
  ASSERT_EQ(audio.getComponentList(list, 4, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].componentTag, 0x10);  // sorted by tag
  EXPECT_EQ(list[0].pid, 0x0112);
  EXPECT_EQ(list[0].mediaType, 0x0Fu);
  EXPECT_EQ(list[0].qualityLevel, 0xFFFFFFFFu);
  EXPECT_EQ(list[1].pid, 0x0113);
  ASSERT_EQ(audio.getDefaultComponent(&c), 0u);
  EXPECT_EQ(c.pid, 0x0112);
  // This overwrites the audio entries. From here on list[0] is the video component, and it is the
  // one selected further down.
  ASSERT_EQ(video.getComponentList(list, 4, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].mediaType, 0x02u);

  // The default selection has already driven the decoder, so the log is emptied to leave only the
  // calls of the selection below.
  r.layer->clear_log();
  const VantorComponent second{0x11, 0x0113, 0xFFFFFFFFu, 0x0F};
  ASSERT_EQ(audio.setCurrentComponent(&second), 0u);
  // The decoder type is set before the PID. The log is in decimal: 15 is stream type 0x0F and 275
  // is PID 0x0113.
  EXPECT_EQ(r.layer->log(), (std::vector<std::string>{"audio decoder 15", "audio pid 275"}));
  ASSERT_EQ(audio.getCurrentComponent(&c), 0u);
  EXPECT_EQ(c.componentTag, 0x11);
  EXPECT_EQ(c.pid, 0x0113);
  EXPECT_EQ(audio.getCurrentComponent(nullptr), 0xC0040004u);
  ASSERT_EQ(video.setCurrentComponent(&list[0]), 0u);

  // Decoder reports: the information notes 15 and 13.
  r.layer->audio.observer->notifyChannelInfo(0x0203);
  const CVantorVideoPictureInfo picture(CUSize(1440, 1080), CUSize(16, 9), CURect(0, 0, 1920, 1080));
  r.layer->video.observer->notifyPictureInfo(&picture);
  EXPECT_EQ(r.of(15).size(), 1u);
  EXPECT_EQ(r.of(13).size(), 1u);
  VantorAudioChannelInfo info = 0;
  ASSERT_EQ(audio.getAudioChannelInfo(&info), 0u);
  EXPECT_EQ(info, 0x0203u);
  CVantorVideoPictureInfo got;
  ASSERT_EQ(video.getVideoPictureInfo(&got), 0u);
  EXPECT_EQ(got, picture);
  EXPECT_EQ(audio.getAudioChannelInfo(nullptr), 0xC0040004u);
  EXPECT_EQ(audio.setDualMono(2), 0u);
  EXPECT_EQ(r.layer->audio.dual_mono, 2);
  EXPECT_EQ(audio.startObserving(), 0u);
  EXPECT_EQ(video.startObserving(), 0u);
  EXPECT_EQ(video.stopObserving(), 0u);

  // The PMT drops the selected audio stream: no current component.
  r.pmt(1, {stream(0x02, 0x0111, 0x00), stream(0x0F, 0x0112, 0x10)});
  // The selected stream had tag 0x11. Tag 0x10 is still listed, but it does not take over by
  // itself, and the result is the same as with nothing listed.
  EXPECT_EQ(audio.getCurrentComponent(&c), 0xC0040023u);
  EXPECT_EQ(r.of(14).size(), 2u);

  audio_handler->stop();
  video_handler->stop();
  audio.finalize();
  video.finalize();
  // Finalised: no handler, and the handler's notes no longer reach the centre.
  EXPECT_EQ(audio.getCurrentComponent(&c), 0xC0040021u);
  EXPECT_EQ(audio.getComponentList(list, 4, &count), 0xC0040021u);
  EXPECT_EQ(audio.getDefaultComponent(&c), 0xC0040021u);
  // Without a handler the audio object's setters answer with a different code from its getters.
  EXPECT_EQ(audio.setCurrentComponent(&second), 0xC0040005u);
  EXPECT_EQ(audio.setDualMono(1), 0xC0040005u);
  // The decoder still reports to the handler, but the finalised object no longer passes it on, so
  // the count of type 15 stays at 1.
  r.layer->audio.observer->notifyChannelInfo(0x0101);
  EXPECT_EQ(r.of(15).size(), 1u);
}

TEST(VantorMediaObjects, CaptionAndSuperimposedTextObjects) {
  MediaRig r;
  CVantorSubtitle subtitle(&r.status);
  CVantorTextSuper text(&r.status);
  ASSERT_EQ(subtitle.initialize(r.factory, &r.centre), 0u);
  ASSERT_EQ(text.initialize(r.factory, &r.centre), 0u);
  auto* caption_handler = r.get<ICoreCaptionPesHandler>(21);
  auto* text_handler = r.get<ICoreCaptionPesHandler>(22);
  ASSERT_NE(caption_handler, nullptr);
  EXPECT_STREQ(caption_handler->type().name, "CoreArib::PesHandler::Subtitle");
  ASSERT_EQ(caption_handler->start(), 0u);
  ASSERT_EQ(text_handler->start(), 0u);
  r.layer->clear_log();
  r.pmt(0, {stream(0x02, 0x0111, 0x00), stream(0x06, 0x0131, 0x31), stream(0x06, 0x0130, 0x30),
            stream(0x06, 0x0138, 0x38)});
  // Both handlers list the private streams; each object selected its handler's default.
  ASSERT_EQ(r.of(16).size(), 1u);
  // The value is the number of components. It counts the three private streams, caption and
  // superimposed text alike, and leaves out the video stream.
  EXPECT_EQ(r.of(16)[0].value, 3u);
  ASSERT_EQ(r.of(18).size(), 1u);
  const std::vector<std::string> log = r.layer->log();
  // 304 is PID 0x0130, the lowest caption tag although it comes second in the PMT; 312 is PID
  // 0x0138, the superimposed text. Each handler picks its own default from the shared list.
  EXPECT_NE(std::find(log.begin(), log.end(), "subtitle pid 304"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "textsuper pid 312"), log.end());
  EXPECT_EQ(caption_handler->getCurrentComponent()->getComponentTag(), 0x30);
  // The recorder is given the PIDs in PMT order, unlike the component lists, which are sorted by
  // tag.
  EXPECT_EQ(r.layer->recorded("subtitle"), (std::vector<uint16_t>{0x0131, 0x0130, 0x0138}));

  // Languages from the decoder: note 17 (captions), 19 (superimposed text).
  VantorCaptionLanguage two[2];
  two[0].bytes[0] = 'j';
  two[1].bytes[0] = 'e';
  // Two languages go to the captions and one to the superimposed text, so the differing counts
  // read back below show that the two objects do not share their language information.
  r.layer->subtitle.observer->notifyLanguageInfo(two, 2);
  r.layer->text.observer->notifyLanguageInfo(two, 1);
  EXPECT_EQ(r.of(17).size(), 1u);
  EXPECT_EQ(r.of(19).size(), 1u);
  VantorCaptionLanguage out[2];
  uint8_t count = 0;
  ASSERT_EQ(subtitle.getLanguageInfo(out, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[1].bytes[0], 'e');
  ASSERT_EQ(text.getLanguageInfo(out, &count), 0u);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(subtitle.setCurrentLanguageByIndex(1), 0u);
  EXPECT_EQ(r.layer->subtitle.language, 1);
  ASSERT_EQ(subtitle.setNeedsDisplay(true), 0u);
  EXPECT_EQ(r.layer->subtitle.shown, 1);
  EXPECT_EQ(subtitle.startObserving(), 0u);

  // The handlers are stopped while the objects are still attached, and the objects are finalised
  // afterwards.
  caption_handler->stop();
  text_handler->stop();
  subtitle.finalize();
  // The caption object's setter gives the same code as its getter when the handler is gone, unlike
  // the audio object's setters.
  EXPECT_EQ(subtitle.setNeedsDisplay(false), 0xC0040021u);
  EXPECT_EQ(subtitle.getLanguageInfo(out, &count), 0xC0040021u);
  text.finalize();
}

TEST(VantorMediaObjects, InitialisationWithoutFactoryOrHandler) {
  CVantorStatus status;
  CUNotificationCenter centre;
  centre.initialize(30, 0);
  CVantorAudio audio(&status);
  CVantorTextSuper text(&status);
  EXPECT_EQ(audio.initialize(nullptr, &centre), 0xC0040005u);
  EXPECT_EQ(text.initialize(nullptr, &centre), 0xC0040005u);
  // A failed initialisation leaves the object without a handler, so it answers like a finalised
  // one.
  EXPECT_EQ(text.setCurrentLanguageByIndex(0), 0xC0040021u);
  // The null argument is noticed before the missing handler, as the code shows.
  EXPECT_EQ(audio.getAudioChannelInfo(nullptr), 0xC0040004u);

  // A factory without the caption handler (its slot holds another kind).
  CoreComponentCreateFunc table[CCoreAribFactory::kSlotCount];
  // The real creation table is copied so that one slot can be changed without affecting other
  // factories.
  for (uint32_t i = 0; i < CCoreAribFactory::kSlotCount; ++i) table[i] = CCoreAribFactory::s_createFuncs_[i];
  // Slot 18 is where component 21, the caption handler, normally sits. The factory still
  // initialises, but look-up by kind no longer finds id 21.
  table[18] = CoreAribCreateServiceScanner;
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  factory->useCreationTable(table);
  ASSERT_EQ(factory->initialize(), 0u);
  CVantorSubtitle subtitle(&status);
  // The missing centre is refused before the handler is looked up, which is why the code differs
  // from the one on the next line.
  EXPECT_EQ(subtitle.initialize(factory, nullptr), 0xC0040005u);
  EXPECT_EQ(subtitle.initialize(factory, &centre), 0xC004F001u);
  // Component 22 has its own slot, so superimposed text works without the caption handler. The
  // object that failed with a null factory above can also be initialised again.
  EXPECT_EQ(text.initialize(factory, &centre), 0u);
  // The object uses a handler that belongs to the factory, so it lets go before the factory is
  // finalised.
  text.finalize();
  factory->finalize();
  factory->release();
}

}  // namespace
