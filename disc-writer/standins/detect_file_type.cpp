// stands in for: disc-writer/dvd/mux/detect_file_type.cpp
// The multiplexer's input type detection: nothing is detected (-1), so a descriptor built with
// input kind 0 keeps kind 0 and no utility array takes it.
#include "disc-writer/dvd/mux/detect_file_type.h"

CDetectFileType::CDetectFileType(stMultiPlexInputFile*, int32_t* status, ETM_FILETYP) {
  if (status) *status = -1;
}

CDetectFileType::operator MPB_MPINPUT_TYPE() const { return MPB_MPINPUT_UNKNOWN; }
