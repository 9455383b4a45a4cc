// The twelve function controllers that Control owns, in the order in which it creates them,
// hands them the model and releases them. Each is built in a module of its own; the
// constructor is that module's.
#pragma once

#include "tv-app/model/function_controller.h"
#include "tv-app/model/pairing_controller.h"

namespace mirsk {

#define MIRSK_FUNCTION_CONTROLLER(Name)                 \
  class Name : public FunctionController {              \
   public:                                              \
    explicit Name(Control* control);                    \
  };

MIRSK_FUNCTION_CONTROLLER(ChannelScanController)
// The class name is spelt so.
MIRSK_FUNCTION_CONTROLLER(RelayStatioinSearchController)
MIRSK_FUNCTION_CONTROLLER(NetworkSettingController)
MIRSK_FUNCTION_CONTROLLER(AffiliationSearchController)
MIRSK_FUNCTION_CONTROLLER(ScreenErrorController)
MIRSK_FUNCTION_CONTROLLER(DeviceSearchController)
MIRSK_FUNCTION_CONTROLLER(VideoOutputController)
MIRSK_FUNCTION_CONTROLLER(CaptionController)
MIRSK_FUNCTION_CONTROLLER(RecPlayController)
MIRSK_FUNCTION_CONTROLLER(DirectRecordController)
MIRSK_FUNCTION_CONTROLLER(AudioOutputController)

#undef MIRSK_FUNCTION_CONTROLLER

}  // namespace mirsk
