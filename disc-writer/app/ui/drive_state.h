// The move window's rules for the drive and the inserted disc: the disc-type text, whether the
// disc suits the move format type, the drive-state text, the start button and the format
// check box. The window hands them its selection state, the bridge's media record (with the
// code it was read with) and the disc figures; the change-disc window uses the same rules.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/move/engine/qvmc.h"

namespace tolva {

// "DVD-R", "BD-RE DL", ...; empty unless the disc is 12 cm and of a listed type and layers.
std::string discTypeString(uint32_t discType, uint32_t layers, uint32_t physicalSize);

// BD mode: move format type 4; DVD mode: 1 or 2.
bool isBdMode(int moveFormatType);

// The media record read with code 0 describes a 12 cm disc of a known type and layer count
// that suits the mode.
bool isValidDisc(QVMC_Err mediaCode, const QVMC_MEDIA_INFO& media, int moveFormatType);

struct DriveStateInput {
  bool hasDrive = true;  // the drive pop-up has items and its selected tag is not -1
  int64_t selectDriveErr = -1;
  int32_t selectResultType = -1;
  int moveFormatType = QVMC_FORMAT_BDAV_BD;
  QVMC_Err mediaCode = QVMC_E_FAIL;  // as the bridge's media record was read
  QVMC_MEDIA_INFO media{};
  uint64_t emptyDiscBytes = 0;
  bool format = false;
  bool canAppendOne = false;
};

// The key of the default table the drive-state field shows.
std::string driveStateString(const DriveStateInput& in);

// The start button: movable recordings, a selection result of none or needs-formatting, a
// valid disc, room on it, and formatting on or a title that can be appended.
bool startMoveButtonEnabled(bool hasMovableRecordings, int32_t selectResultType, bool validDisc,
                            uint64_t emptyDiscBytes, bool format, bool canAppendOne);

// The format check box: enabled (the user's state kept), or forced on or off and disabled.
struct FormatCheckBox {
  bool enabled = false;
  bool on = false;  // the forced state when disabled
  bool operator==(const FormatCheckBox&) const = default;
};
FormatCheckBox formatCheckBoxState(QVMC_Err mediaCode, const QVMC_MEDIA_INFO& media);

}  // namespace tolva
