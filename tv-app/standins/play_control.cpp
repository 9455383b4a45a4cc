// stands in for: tv-app/model/play_control.cpp
// The playback control: pause, resume and seek go straight to the interface, without the skip
// runs, the seek bar and the polling of the real control.
#include "tv-app/model/play_control.h"

namespace mirsk {

PlayControl::PlayControl(TimeInfoRef timeInfo, PlayInterface* playIf)
    : playIf_(playIf), timeInfo_(std::move(timeInfo)) {}

PlayControl::~PlayControl() = default;

void PlayControl::dispose() {
  playIf_ = nullptr;
  timeInfo_.reset();
}

int PlayControl::pause() {
  if (!playIf_) return -1;
  const int rc = playIf_->pause();
  if (rc == 0) state_ = 1;
  return rc;
}

int PlayControl::resume() {
  if (!playIf_) return -1;
  const int rc = playIf_->resume();
  if (rc == 0) state_ = 0;
  return rc;
}

int PlayControl::seek(double position) {
  if (!playIf_ || !timeInfo_) return -1;
  const int rc = playIf_->seek(position + timeInfo_->offset());
  if (rc == 0) isBusy_ = true;
  return rc;
}

void PlayControl::firstFrameDisplayed() { isBusy_ = false; }

}  // namespace mirsk
