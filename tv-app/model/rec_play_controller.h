// RecPlayController: Control's function controller that plays one recording at a time. It hands
// the recording and its start position to the receiver model, keeps the recording that plays,
// makes the playback control the recorded-playback display drives and answers its pause,
// resume, position, duration and seek, and when playback ends stores the resume position and
// viewing state on the media server. Positions towards the model and the server are 90 kHz
// ticks, positions towards the display seconds. Called on the main thread, except that the
// recording that plays may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/notification_center.h"
#include "tv-app/model/function_controller.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/play_control.h"

namespace mirsk {

inline constexpr const char* kWillDeselectMediaContentNotification = "WillDeselectMediaContentNotification";
inline constexpr const char* kFirstFrameDisplayedNotification = "kFIRST_FRAME_DISPLAYED";

class RecPlayController : public FunctionController, public PlayInterface {
 public:
  explicit RecPlayController(Control* control);
  ~RecPlayController() override;

  // Plays the recording from its resume offset; the model's result (0: requested).
  int32_t selectMediaContentToPlay(const MediaContentRef& content);
  // Ends the playback and saves where it stopped (nothing is saved while no playback control
  // was made for it: there is no position to save).
  void deselectMediaContent();
  // Stores a resume position (seconds; clamped to the 32 bits of ticks the server keeps) and a
  // viewing state on the server.
  void saveResumePosition(double seconds, int64_t state, const MediaContent& content);
  // A new playback control for the recording that plays (null when none plays).
  PlayControl* createPlayControl();

  // Read from any thread (the bridge's request queue asks which recording plays).
  MediaContentRef playingContent() const { return playingContent_.load(); }
  void setPlayingContent(MediaContentRef content) { playingContent_.store(std::move(content)); }
  PlayControl* playControl() const { return playControl_.get(); }

  // PlayInterface
  int pause() override;
  // Only while the control is paused; else 0 and nothing happens.
  int resume() override;
  double currentPosition() override;
  // The seconds of a recording in progress grow with the clock.
  double duration() override;
  // Resumes first, then asks the model again from the position, as trick play.
  int seek(double seconds) override;

  // The clock the duration of a recording in progress reads (seconds since 1970; default the
  // system's).
  void setClock(std::function<double()> now) { now_ = std::move(now); }

 private:
  int64_t videoQuality() const;
  MediaContentRef contentToPlay(const MediaContentRef& listed) const;
  void mediaContentListUpdated();

  std::atomic<std::shared_ptr<MediaContent>> playingContent_;
  std::unique_ptr<PlayControl> playControl_;
  std::function<double()> now_;
  quarn::NotificationCenter::ObserverId firstFrameObserver_ = 0;
  quarn::NotificationCenter::ObserverId listObserver_ = 0;
};

}  // namespace mirsk
