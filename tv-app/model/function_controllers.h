// The twelve function controllers that Control owns, in the order in which it creates them,
// hands them the model and releases them. Each is built in a module of its own; the
// constructor is that module's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "tv-app/model/audio_output_controller.h"
#include "tv-app/model/caption_controller.h"
#include "tv-app/model/channel_scan_controller.h"
#include "tv-app/model/direct_record_controller.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/function_controller.h"
#include "tv-app/model/network_setting_controller.h"
#include "tv-app/model/pairing_controller.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/screen_error.h"
#include "tv-app/model/screen_error_controller.h"
#include "tv-app/model/video_output_controller.h"
#include "tv-app/remote/tuner_device.h"

namespace mirsk {

#define MIRSK_FUNCTION_CONTROLLER(Name)                 \
  class Name : public FunctionController {              \
   public:                                              \
    explicit Name(Control* control);                    \
  };

inline constexpr const char* kChannelListUpdateNotification = "ChannelListUpdateNotification";

// Reloads Control's channel list when the engine reports that the tuner's list changed
// ("ChannelListUpdateNotification", handled on the posting thread): not while the model ends,
// without a model, or while no channel with a frequency is current. The class name is spelt so.
class RelayStatioinSearchController : public FunctionController {
 public:
  explicit RelayStatioinSearchController(Control* control);
  ~RelayStatioinSearchController() override;
  void channelListUpdated();

 private:
  quarn::NotificationCenter::ObserverId observer_ = 0;
};

class AffiliationSearchController : public FunctionController {
 public:
  explicit AffiliationSearchController(Control* control);
  // An affiliation search is running (channel switches wait for it); NO unless a caller sets it.
  bool isScanning() const { return isScanning_.load(); }
  void setIsScanning(bool scanning) { isScanning_.store(scanning); }

 private:
  std::atomic<bool> isScanning_{false};
};

// Hands the tuner the user picked to the current model, which connects to it.
class DeviceSearchController : public FunctionController {
 public:
  explicit DeviceSearchController(Control* control);
  void selectTuner(const TunerDevice& device);
};


#undef MIRSK_FUNCTION_CONTROLLER

}  // namespace mirsk
