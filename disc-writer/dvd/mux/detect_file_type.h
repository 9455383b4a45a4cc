// CDetectFileType: what kind of elementary stream an input holds (video, audio, subpicture).
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/mux_types.h"

struct stMultiPlexInputFile;

class CDetectFileType {
 public:
  // Detects the descriptor's input (from its input kind for a memory stream); *status 0 when
  // detected, else why not.
  CDetectFileType(stMultiPlexInputFile* descriptor, int32_t* status, ETM_FILETYP hint);

  // The input kind of what was detected (0 for nothing).
  operator MPB_MPINPUT_TYPE() const;
  // The category (ETM_FILETYP and MPB_MPINPUT_TYPE are both 32-bit codes, so this one is named).
  ETM_FILETYP Category() const { return category_; }

 private:
  ETM_FILETYP category_ = ETM_FILETYP_NONE;
  uint32_t format_ = 0;  // video 1 MPEG-1, 2 MPEG-2; audio the ETM_AUDFORMATTYP
};
