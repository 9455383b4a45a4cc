// Result codes of the tuner server's platform layer (MacPD_ functions): 0 is success,
// negative values are failures.
#pragma once

#include <cstdint>

typedef int32_t MacPDret_t;

enum : MacPDret_t {
  MacPD_RET_NOERROR = 0,
  MacPD_RET_INTERNAL_ERROR = -100,          // no tuner index selected, link not up, internal
  MacPD_RET_INTERNAL_ERROR_NO_TUNER = -101,  // no USB tuner connected
  MacPD_RET_RETRY = -102,                    // passed on from the driver; callers retry
  MacPD_RET_NO_SUCH_VOLUME = -200,
  MacPD_RET_MISSING_OUTPUT = -202,           // a required output argument is missing
  MacPD_RET_BUFFER_TOO_SMALL = -203,
  MacPD_RET_WRONG_STATE = -300,              // passed on from the driver
  MacPD_RET_NO_SUCH_CONTENT = -404,          // no title with that unique id
  MacPD_RET_CONTENT_IN_USE = -405,           // passed on from the driver
  MacPD_RET_NO_DATA_PLEASE_WAIT = -500,
  MacPD_RET_NO_MORE_DATA = -501,             // the played title has no more data
  // Recording-volume failures.
  MacPD_RET_VOLUME_OTHER = -594,
  MacPD_RET_VOLUME_LOW_SPACE = -595,
  MacPD_RET_VOLUME_NOT_ACCESSIBLE = -596,
  MacPD_RET_VOLUME_NOT_RECORDABLE = -597,
  MacPD_RET_VOLUME_SLOW_USB = -598,
  MacPD_RET_VOLUME_NOT_DIRECTORY = -599,
  MacPD_RET_IO_ERROR = -600,                 // passed on from the driver
};

inline bool MacPDRet_isSuccess(MacPDret_t ret) { return ret == MacPD_RET_NOERROR; }

// True for the codes of the table above (a failure the layer knows); false for success and for
// any other value.
inline bool MacPDRet_isFailed(MacPDret_t ret) {
  switch (ret) {
    case -100: case -101: case -102: case -200: case -202: case -203: case -300:
    case -404: case -405: case -500: case -501:
      return true;
    default:
      return ret <= -594 && ret >= -600;
  }
}

// Local notification posted (no sender, no user info) when the link to the driver is lost or
// the server's settings were reset; the process quits on it.
inline constexpr const char* MacPDWrapperDidDisconnectNotification =
    "MacPDWrapperDidDisconnectNotification";
