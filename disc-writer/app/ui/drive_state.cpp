/*
 * Maps what is known about a drive and its disc to names, message keys and control states. The
 * functions keep no state and depend only on their arguments, so they can be called in any order.
 * They share the two disc-family tests and isBdMode, which decide whether a disc suits the chosen
 * move format. Unrecognised discs and results end in an empty text, a refusal or a fallback key.
 */
#include "disc-writer/app/ui/drive_state.h"

namespace tolva {

namespace {

bool inDvdSet(uint32_t d) {
  return d == QVMC_DISC_DVDR || d == QVMC_DISC_DVDRW || d == QVMC_DISC_DVDRAM || d == QVMC_DISC_DVDR_DL;
}
bool inBdSet(uint32_t d) { return d == QVMC_DISC_BDR || d == QVMC_DISC_BDRE; }

}  // namespace

std::string discTypeString(uint32_t discType, uint32_t layers, uint32_t physicalSize) {
  // A name needs both size 12 and a layer count that fits the type; a DVD-R reported with two
  // layers gets an empty text.
  if (physicalSize != 12) return "";
  switch (discType) {
    case QVMC_DISC_DVDR: return layers == 1 ? "DVD-R" : "";
    case QVMC_DISC_DVDRW: return layers == 1 ? "DVD-RW" : "";
    case QVMC_DISC_DVDRAM: return layers == 1 ? "DVD-RAM" : "";
    case QVMC_DISC_DVDR_DL: return layers == 2 ? "DVD-R DL" : "";
    case QVMC_DISC_BDR: return layers == 1 ? "BD-R" : layers == 2 ? "BD-R DL" : "";
    case QVMC_DISC_BDRE: return layers == 1 ? "BD-RE" : layers == 2 ? "BD-RE DL" : "";
    default: return "";
  }
}

bool isBdMode(int moveFormatType) { return moveFormatType == static_cast<int>(QVMC_FORMAT_BDAV_BD); }

bool isValidDisc(QVMC_Err mediaCode, const QVMC_MEDIA_INFO& media, int moveFormatType) {
  if (mediaCode != 0 || media.discType > QVMC_DISC_BDRE) return false;
  const uint32_t d = media.discType, layers = media.layerCount;
  bool layersOk = false;
  if (d == QVMC_DISC_DVDR || d == QVMC_DISC_DVDRW || d == QVMC_DISC_DVDRAM)
    layersOk = layers == 1;
  else if (inBdSet(d))
    layersOk = layers == 1 || layers == 2;
  else if (d == QVMC_DISC_DVDR_DL)
    layersOk = layers == 2;
  if (!layersOk || media.physicalSize != 12) return false;
  // Types not listed above have already failed the layer test, so "not in the BD set" can only
  // mean one of the DVD types here.
  return isBdMode(moveFormatType) ? inBdSet(d) : !inBdSet(d);
}

std::string driveStateString(const DriveStateInput& in) {
  if (!in.hasDrive) return "MSG_MOVE_DRIVE_STATE_NO_DRIVE";
  // Code 0 fills in size and type, code 1 the type alone, and other codes leave both 0. With code
  // 1 the size therefore never equals 12, and only the family checks of result 1 can still use the
  // type.
  uint32_t S = 0, D = 0;
  if (in.mediaCode == 0) {
    S = in.media.physicalSize;
    D = in.media.discType;
  } else if (in.mediaCode == 1) {
    D = in.media.discType;
  }
  // Prepared once for the two paths that reach a usable disc. The same condition appears in
  // startMoveButtonEnabled; change both together, or the message and the button will disagree.
  const std::string space = in.emptyDiscBytes != 0 && (in.format || in.canAppendOne) ? "MSG_MOVE_DRIVE_STATE_CAN_MOVE"
                                                                                     : "MSG_MOVE_DRIVE_STATE_DISC_FULL";
  const bool bd = isBdMode(in.moveFormatType);
  if (in.selectDriveErr == 1) {
    switch (in.selectResultType) {
      case 1:
        if (!bd && inBdSet(D)) return "MSG_MOVE_DRIVE_STATE_BD_INSERTED";
        if (bd && inDvdSet(D)) return "MSG_MOVE_DRIVE_STATE_DVD_INSERTED";
        return "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED";
      case 2: return "MSG_MOVE_DRIVE_STATE_DISC_IS_BAD";
      case 3: return "MSG_MOVE_DRIVE_STATE_NO_DISC";
      case 4:
        if (S != 12) return "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED";
        // DVD-R and DVD-R DL are judged by their space here, while the other types are reported as
        // needing a format.
        if (D == QVMC_DISC_DVDR || D == QVMC_DISC_DVDR_DL) return space;
        return "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED";
      case 5: return "MSG_MOVE_DRIVE_STATE_WRITE_PROTECTED";
      default: return "";
    }
  }
  if (in.selectDriveErr != 0) return "MSG_MOVE_DRIVE_STATE_NO_DRIVE";
  // Size is tested before family, so a disc of another size is reported as unsupported even when
  // it is also of the wrong family.
  if (S != 12) return "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED";
  if (bd && inDvdSet(D)) return "MSG_MOVE_DRIVE_STATE_DVD_INSERTED";
  if (!bd && inBdSet(D)) return "MSG_MOVE_DRIVE_STATE_BD_INSERTED";
  return space;
}

bool startMoveButtonEnabled(bool hasMovableRecordings, int32_t selectResultType, bool validDisc,
                            uint64_t emptyDiscBytes, bool format, bool canAppendOne) {
  // Results -1 and 4 both let the move start; for 4, the format and append conditions still
  // decide.
  return hasMovableRecordings && (selectResultType == -1 || selectResultType == 4) && validDisc &&
         emptyDiscBytes != 0 && (format || canAppendOne);
}

FormatCheckBox formatCheckBoxState(QVMC_Err mediaCode, const QVMC_MEDIA_INFO& media) {
  if (mediaCode != 0 || !media.canFormat) return {false, false};
  if (!media.needsFormat) return {true, false};
  // A disc that needs formatting sets the second value, except DVD-R and DVD-R DL, for which both
  // values stay false.
  const bool writeOnce = media.discType == QVMC_DISC_DVDR || media.discType == QVMC_DISC_DVDR_DL;
  return {false, !writeOnce};
}

}  // namespace tolva
