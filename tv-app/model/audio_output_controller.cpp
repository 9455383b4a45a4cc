// The audio output controller: the volume and the mute switch, stored, published and sent to
// the engine.
#include "tv-app/model/audio_output_controller.h"

#include <cmath>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/standard_defaults.h"

namespace mirsk {

namespace {

// The engine's player of the full-segment picture.
constexpr int32_t kSegment = 1;

}  // namespace

// Clamps in place, so 1.4 becomes 1.0 and -0.2 becomes 0.0. On false the value is left as it was.
bool AudioOutputController::clampVolume(float* volume) {
  // This test must come first: fmax returns its other operand when one is NaN, so a NaN would turn
  // into volume 0.
  if (std::isnan(*volume)) return false;
  *volume = std::fmin(1.0f, std::fmax(0.0f, *volume));
  return true;
}

AudioOutputController::AudioOutputController(Control* control) : FunctionController(control) {
  // The key is looked up first so that a stored volume of 0 stays distinct from no stored volume,
  // which means 1.0.
  float stored = defaults().contains(kAudioVolumeKey) ? static_cast<float>(defaults().real(kAudioVolumeKey)) : 1.0f;
  if (!clampVolume(&stored)) stored = 1.0f;
  volume_.set(stored);
  isMuted_.set(defaults().boolean(kAudioMuteKey));
  auto& center = quarn::NotificationCenter::default_center();
  // The constructor sends nothing to the engine itself. The loaded values reach it with the first
  // selection notification or an explicit call.
  for (const char* name : {kDidSelectChannelNotification, kDidSelectMediaContentNotification})
    observers_.push_back(center.add_observer(name, nullptr, [this](const quarn::Notification&) { applyMuteAndVolume(); }));
}

// The callbacks capture `this`, so they must be removed before the object goes away.
AudioOutputController::~AudioOutputController() {
  auto& center = quarn::NotificationCenter::default_center();
  for (quarn::NotificationCenter::ObserverId id : observers_) center.remove_observer(id);
}

// Without a current model the volume is still stored and published, and reaches the engine on a
// later selection. The result is 0 even when the unmute at the end is refused.
int32_t AudioOutputController::setAudioVolume(float volume) {
  if (!clampVolume(&volume)) return -1;
  // Held across the whole change, including the nested setMute, which takes the lock again and so
  // needs it to be re-entrant.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (const ModelRef model = controlModel()) model->setVolume(volume, kSegment);
  defaults().set(kAudioVolumeKey, volume);
  volume_.set(volume);
  // A change of volume always unmutes.
  setMute(false);
  return 0;
}

int32_t AudioOutputController::setMute(bool mute) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const ModelRef model = controlModel();
  // A missing model counts as a refusal: -1 is returned, and the stored and published switch stay
  // unchanged.
  const auto rc = static_cast<int32_t>(model ? model->setMute(mute, kSegment) : uint32_t(-1));
  if (rc != 0) return rc;
  defaults().set(kAudioMuteKey, mute);
  isMuted_.set(mute);
  return rc;
}

// Unlike setAudioVolume, this sends the mute switch as it stands, so a muted receiver stays muted
// after a channel change.
void AudioOutputController::applyMuteAndVolume() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const ModelRef model = controlModel();
  if (!model) return;
  model->setVolume(volume_.get(), kSegment);
  model->setMute(isMuted_.get(), kSegment);
}

float AudioOutputController::volume() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return volume_.get();
}

bool AudioOutputController::isMuted() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return isMuted_.get();
}

// Neither the engine nor the user defaults are touched and the mute switch stays. The next
// applyMuteAndVolume sends the new value.
void AudioOutputController::setVolume(float volume) {
  if (!clampVolume(&volume)) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  volume_.set(volume);
}

void AudioOutputController::setIsMuted(bool muted) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  isMuted_.set(muted);
}

// The returned id is the one removeVolumeObserver takes.
int AudioOutputController::observeVolume(Observer<float> fn) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return volume_.observe(std::move(fn));
}

int AudioOutputController::observeIsMuted(Observer<bool> fn) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return isMuted_.observe(std::move(fn));
}

void AudioOutputController::removeVolumeObserver(int id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  volume_.remove(id);
}

void AudioOutputController::removeIsMutedObserver(int id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  isMuted_.remove(id);
}

}  // namespace mirsk
