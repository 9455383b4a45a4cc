// The move's settings and the stream configuration of one recording's move: the disc title,
// the recording's title and channel as its original playlist, its time span and the settings
// of the target format. Whole recordings only: no play items, chapters or user playlists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disc-writer/move/engine/qvmc.h"

namespace tolva {

class TSRecordedFile;

// The settings a move is started with (the defaults are the reset state).
struct MoveSettings {
  int moveFormatType = QVMC_FORMAT_BDAV_BD;
  std::optional<std::string> discTitle;
  uint32_t videoBitRateBPS = 0;
  int videoQuality = 0;
  bool format = false;
  std::optional<std::string> driveName;
};

inline bool isBdFormat(int moveFormatType) {
  return moveFormatType == QVMC_FORMAT_BDAV_DVD || moveFormatType == QVMC_FORMAT_BDAV_BD;
}

QV_REPR_TEXT_INFO discTitleRecord(const MoveSettings& settings);
QV_REPR_TEXT_INFO orgPlstTitleRecord(const TSRecordedFile& file, const MoveSettings& settings);
QV_REPR_TEXT_INFO serviceNameRecord(const TSRecordedFile& file, const MoveSettings& settings);
QVMC_BDAV_SETTINGS bdavConfig();
QVMC_DVDVR_SETTINGS mvrConfig(const MoveSettings& settings);
// Everything not named stays zero.
QVMC_STREAM_CONFIG streamConfig(const TSRecordedFile& file, const MoveSettings& settings);

}  // namespace tolva
