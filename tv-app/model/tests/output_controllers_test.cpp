// The audio and video output controllers against a recording receiver: the volume and the
// mute switch stored, published and sent again after every selection; a volume that unmutes;
// a refused mute; clamped and refused volumes; the bridge's queue and the main thread setting
// both at once; the output rectangles from the player view's size and the zoom switch.
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/model/audio_output_controller.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/video_output_controller.h"

using namespace mirsk;

namespace {

std::string rectText(const CURect& r) {
  return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height) + ")";
}

// Records the volume, mute, picture-output and repaint requests; mute answers from a field.
struct Receiver : mirsk_test::NullReceiver {
  uint32_t execute(IReceiverParam* p) override {
    add("x" + std::to_string(p->getType()));
    return 0;
  }
  uint32_t set(IReceiverParam* p) override {
    if (auto* v = dynamic_cast<CReceiverVolume*>(p)) {
      char text[32];
      std::snprintf(text, sizeof text, "volume %.2f", v->volume);
      add(text);
    } else if (auto* m = dynamic_cast<CReceiverMute*>(p)) {
      add(std::string("mute ") + (m->mute ? "on" : "off"));
      return muteAnswer;
    } else if (auto* s = dynamic_cast<CReceiverSurface*>(p)) {
      add("output " + std::to_string(reinterpret_cast<intptr_t>(s->target)) + " kind " + std::to_string(s->kind) +
          " " + rectText(s->rects[0]) + " " + rectText(s->rects[1]) + " " + rectText(s->rects[2]));
    }
    return 0;
  }
  void add(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    ops.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(ops, {});
  }
  std::mutex lock;
  std::vector<std::string> ops;
  uint32_t muteAnswer = 0;
};

class OutputControllers : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::NotificationCenter::reset_default();
    quarn::UserDefaults::reset_standard();
    model.setReceiverControlForTesting(&receiver);
  }
  void TearDown() override {
    model.setReceiverControlForTesting(nullptr);
    quarn::UserDefaults::reset_standard();
    quarn::NotificationCenter::reset_default();
  }
  quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }

  Receiver receiver;
  ControlModel model{nullptr, nullptr, nullptr};
};

TEST_F(OutputControllers, VolumeAndMuteAreStoredPublishedAndSentAgainAfterEverySelection) {
  AudioOutputController audio(nullptr);
  EXPECT_FLOAT_EQ(audio.volume(), 1.0f);
  EXPECT_FALSE(audio.isMuted());
  audio.setControlModel(&model);
  std::vector<std::string> told;
  audio.observeVolume([&](float, float v) { told.push_back("volume " + std::to_string(int(v * 100))); });
  audio.observeIsMuted([&](bool, bool m) { told.push_back(m ? "muted" : "unmuted"); });

  EXPECT_EQ(audio.setMute(true), 0);
  EXPECT_TRUE(audio.isMuted());
  EXPECT_TRUE(defaults().boolean(kAudioMuteKey));
  // A volume set while muted unmutes.
  EXPECT_EQ(audio.setAudioVolume(0.25f), 0);
  EXPECT_FALSE(audio.isMuted());
  EXPECT_FALSE(defaults().boolean(kAudioMuteKey));
  EXPECT_FLOAT_EQ(float(defaults().real(kAudioVolumeKey)), 0.25f);
  EXPECT_EQ(receiver.take(), (std::vector<std::string>{"mute on", "volume 0.25", "mute off"}));
  EXPECT_EQ(told, (std::vector<std::string>{"muted", "volume 25", "unmuted"}));

  // The engine starts every channel and recording with its own values: both are sent again.
  audio.setMute(true);
  receiver.take();
  for (const char* name : {"DidSelectChannelNotification", "DidSelectMediaContentNotification"}) {
    quarn::NotificationCenter::default_center().post(name);
    EXPECT_EQ(receiver.take(), (std::vector<std::string>{"volume 0.25", "mute on"})) << name;
  }

  // A refused mute returns the engine's error and neither stores nor publishes the switch; a
  // volume is still stored when the unmute it brings is refused.
  receiver.muteAnswer = 7;
  told.clear();
  EXPECT_EQ(audio.setMute(false), 7);
  EXPECT_TRUE(audio.isMuted());
  EXPECT_EQ(audio.setAudioVolume(0.5f), 0);
  EXPECT_FLOAT_EQ(audio.volume(), 0.5f);
  EXPECT_TRUE(audio.isMuted());
  EXPECT_TRUE(defaults().boolean(kAudioMuteKey));
  EXPECT_EQ(told, std::vector<std::string>{"volume 50"});

  // A new controller reads the stored values.
  AudioOutputController again(nullptr);
  EXPECT_FLOAT_EQ(again.volume(), 0.5f);
  EXPECT_TRUE(again.isMuted());
}

TEST_F(OutputControllers, VolumesAreClampedAndNaNRefused) {
  AudioOutputController audio(nullptr);
  audio.setControlModel(&model);
  struct Case {
    float given, kept;
    int32_t result;
  } cases[] = {{1.5f, 1.0f, 0},
               {-0.5f, 0.0f, 0},
               {std::numeric_limits<float>::infinity(), 1.0f, 0},
               {0.75f, 0.75f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0.75f, -1}};
  for (const Case& k : cases) {
    EXPECT_EQ(audio.setAudioVolume(k.given), k.result) << k.given;
    EXPECT_FLOAT_EQ(audio.volume(), k.kept) << k.given;
    EXPECT_FLOAT_EQ(float(defaults().real(kAudioVolumeKey)), k.kept) << k.given;
  }
  // The NaN reached neither the engine nor the field setter.
  EXPECT_EQ(receiver.take().back(), "mute off");
  audio.setVolume(std::nanf(""));
  EXPECT_FLOAT_EQ(audio.volume(), 0.75f);
  // A stored value out of range is clamped when read.
  defaults().set(kAudioVolumeKey, 3.0);
  EXPECT_FLOAT_EQ(AudioOutputController(nullptr).volume(), 1.0f);
}

TEST_F(OutputControllers, TheBridgeQueueAndTheMainThreadSetTheVolumeTogether) {
  AudioOutputController audio(nullptr);
  audio.setControlModel(&model);
  std::thread bridge([&] {
    for (int i = 0; i < 200; ++i) audio.setAudioVolume(0.25f);
  });
  for (int i = 0; i < 200; ++i) {
    audio.setMute(true);
    audio.applyMuteAndVolume();
    (void)audio.volume();
  }
  bridge.join();
  audio.setAudioVolume(0.25f);
  EXPECT_FLOAT_EQ(audio.volume(), 0.25f);
  EXPECT_FALSE(audio.isMuted());
}

TEST_F(OutputControllers, OutputRectanglesFollowTheViewSizeAndTheZoomSwitch) {
  VideoOutputController video(nullptr);
  // Without a model nothing reaches an engine.
  EXPECT_EQ(video.setVideoOutputPosition(2, false), -1);
  video.setControlModel(&model);
  // Zoom before any size is known places output 2 with empty rectangles.
  video.setZoomed(true);
  EXPECT_TRUE(video.zoomed());
  EXPECT_TRUE(defaults().boolean(kZoomedKey));
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"output 2 kind 1 (0,0,0,0) (0,0,0,0) (0,0,0,0)"});
  video.setPlayerViewSize(640.7, 360.2);
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"output 2 kind 1 (0,0,640,360) (0,0,640,360) (0,0,1280,720)"});
  video.setZoomed(false);
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"output 2 kind 1 (0,0,640,360) (0,0,640,360) (0,0,640,360)"});
  // Control's segment switching places the other outputs with the same size.
  EXPECT_EQ(video.setVideoOutputPosition(0, true), 0);
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"output 0 kind 5 (0,0,640,360) (0,0,640,360) (0,0,640,360)"});
  EXPECT_EQ(video.repaintVideo(), 0);
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"x" + std::to_string(CReceiverRepaintVideo::kType)});
  // A size that is no number of points places empty rectangles.
  video.setPlayerViewSize(std::nan(""), -5);
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"output 2 kind 1 (0,0,0,0) (0,0,0,0) (0,0,0,0)"});
}

}  // namespace
