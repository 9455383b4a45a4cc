// Result codes of the tuner server's platform layer (MacPD_ functions): 0 is success,
// negative values are failures.
#pragma once

#include <cstdint>

typedef int32_t MacPDret_t;

enum : MacPDret_t {
  MacPD_RET_NOERROR = 0,
  MacPD_RET_INTERNAL_ERROR = -100,          // no tuner index selected, link not up, internal
  MacPD_RET_INTERNAL_ERROR_NO_TUNER = -101,  // no USB tuner connected
  MacPD_RET_NO_SUCH_VOLUME = -200,
  MacPD_RET_BUFFER_TOO_SMALL = -203,
  MacPD_RET_NO_DATA_PLEASE_WAIT = -500,
  // Recording-volume failures.
  MacPD_RET_VOLUME_OTHER = -594,
  MacPD_RET_VOLUME_LOW_SPACE = -595,
  MacPD_RET_VOLUME_NOT_ACCESSIBLE = -596,
  MacPD_RET_VOLUME_NOT_RECORDABLE = -597,
  MacPD_RET_VOLUME_SLOW_USB = -598,
  MacPD_RET_VOLUME_NOT_DIRECTORY = -599,
};

// Local notification posted (no sender, no user info) when the link to the driver is lost or
// the server's settings were reset; the process quits on it.
inline constexpr const char* MacPDWrapperDidDisconnectNotification =
    "MacPDWrapperDidDisconnectNotification";
