// The move window's disc arithmetic: the move format type of the next move, the video bit rate
// of a DVD-VR move, the bytes each recording takes on the disc, the inserted disc's free, used
// and planned space, and how many discs the list needs. The window fills a DiscPlan from its
// pop-ups, its list and the bridge's medium records, and shows what it answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/move/engine/qvmc.h"

namespace tolva {

class TSRecordedFile;

inline constexpr uint64_t kDiscReserveBytes = 136'314'880;  // 130 MiB off the disc's sizes
inline constexpr uint32_t kDvdAudioBitRate = 196'608;
inline constexpr uint32_t kHighQualityBitRate = 8'912'896;
inline constexpr uint32_t kStandardQualityBitRate = 4'508'876;
inline constexpr int kBdTitleLimit = 200;
inline constexpr int kDvdVrTitleLimit = 99;
// DVD-VR video qualities.
inline constexpr int kQualityHigh = 0, kQualityStandard = 1, kQualityJustFit = 2;

// One movable recording as the arithmetic sees it.
struct PlannedRecording {
  double duration = 0;     // seconds
  uint64_t fileBytes = 0;  // "FileBytes"
  std::string videoQuality;
  static PlannedRecording of(const TSRecordedFile& file);
};

// The move format type of a choice of the format pop-up (tag 4 BD, tag 1 DVD): 4 for BD;
// for DVD 2 with no recordings, else 1 when the first one's quality is "DR", else 2.
int moveFormatTypeFor(int formatTag, const std::vector<PlannedRecording>& recordings);

// The recording's duration times (audio + video) / 8 bytes a second, truncated.
uint64_t bytesWithFile(const PlannedRecording& recording, uint32_t audioBitRate, uint32_t videoBitRate);

struct DiscPlan {
  int moveFormatType = QVMC_FORMAT_BDAV_BD;
  int videoQuality = kQualityHigh;
  bool format = false;     // the disc is formatted before the move
  bool validDisc = false;  // the drive holds a disc the move can use
  QVMC_MEDIA_INFO media{};
  QVMC_AVFORMAT_INFO avFormat{};
  QVMC_Err avFormatCode = QVMC_S_OK;
  std::vector<PlannedRecording> movable;  // the list's movable recordings, in list order

  uint64_t bytesOnDiscWithFile(const PlannedRecording& recording) const;
  uint64_t allFileBytes() const;
  uint32_t videoBitRateBPS() const;
  uint32_t justVideoBitRateBPS() const;

  // The records as the window reads them: all zero without a valid disc.
  QVMC_MEDIA_INFO mediaInfo() const;
  QVMC_AVFORMAT_INFO avFormatInfo() const;
  uint64_t fullDiscBytes() const;
  uint64_t freeDiscBytes() const;
  uint64_t emptyDiscBytes() const;
  uint64_t usageDiscBytes() const;
  int originalPlaylistNum() const;
  int userDefinedPlaylistNum() const;
  int numberOfDiscPlaylist() const;
  bool canAppendOne() const;

  // Discs needed: -1 cannot be told, 0 nothing to write.
  int needsDiscCount() const;
  int needsDiscCountWithFormat() const;
  int needsDiscCountWithoutFormat() const;
  int needsDiscCountWithoutOrgPlstNumWithNeedsDiscBytes(uint64_t bytes) const;
  int needsDiscCountExceptInsertedDiscWithNeedsDiscBytes(uint64_t bytes) const;

  // The window's figures: the list's size ("%.2f GB", or empty for a just-fit DVD-VR move
  // without a disc), the free space, the bar's written and planned per cent, the discs
  // needed ("%d %@" with the localised "mai", or empty).
  std::string allFileSizeText() const;
  std::string discFreeSpaceText() const;
  double capacityWrittenPercent() const;
  double capacityPlannedPercent() const;
  std::string needsDiscCountText() const;
};

}  // namespace tolva
