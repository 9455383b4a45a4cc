// AudioOutputController: the function controller of the user's volume and mute switch. Both
// are kept in the user defaults, pushed into the engine through the current ControlModel and
// sent again after every channel and recorded-content selection, since the engine starts each
// with its own defaults.
//
// The on-screen display calls it on the main thread and the JSON bridge on its request queue:
// the two values, their observers and every operation that changes them are serialised by one
// re-entrant lock (observers run with it held and may read the values). A volume is clamped
// to 0...1; a NaN is refused.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/observable.h"
#include "tv-app/model/function_controller.h"

namespace mirsk {

inline constexpr const char* kAudioVolumeKey = "UDKeyForAudioVolume";
inline constexpr const char* kAudioMuteKey = "UDKeyForAudioMute";

class AudioOutputController : public FunctionController {
 public:
  template <typename T>
  using Observer = typename quarn::ui::Observable<T>::Observer;

  // Reads both settings (volume 1.0 and not muted when none is stored).
  explicit AudioOutputController(Control* control);
  ~AudioOutputController() override;

  // Applies the volume to the engine, stores and publishes it, then unmutes: 0, or -1 for a
  // NaN, which changes nothing.
  int32_t setAudioVolume(float volume);
  // The engine's result; the switch is stored and published only when the engine took it.
  int32_t setMute(bool mute);
  // Sends both stored values to the engine again (results ignored).
  void applyMuteAndVolume();

  float volume() const;
  bool isMuted() const;
  // Set the fields only (a NaN volume is refused, any other clamped).
  void setVolume(float volume);
  void setIsMuted(bool muted);
  int observeVolume(Observer<float> fn);
  int observeIsMuted(Observer<bool> fn);
  void removeVolumeObserver(int id);
  void removeIsMutedObserver(int id);

  // 0...1; none for a NaN.
  static bool clampVolume(float* volume);

 private:
  mutable std::recursive_mutex lock_;
  quarn::ui::Observable<float> volume_;
  quarn::ui::Observable<bool> isMuted_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
};

}  // namespace mirsk
