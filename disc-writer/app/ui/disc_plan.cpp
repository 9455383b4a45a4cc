/*
 * Turns the inserted disc's records and the list of recordings into sizes, bit rates, disc counts
 * and display texts. Nothing is cached: figures are computed from the plan's fields on request, so
 * a changed field shows in the next answer. Disc sizes pass through mediaInfo and lessReserve;
 * list sizes pass through allFileBytes, which estimates from duration and bit rate for DVD-VR and
 * otherwise adds up file sizes. The count methods set one against the other and pass -1 up when
 * there is no answer.
 */
#include "disc-writer/app/ui/disc_plan.h"

#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/ui/move_list.h"
#include "disc-writer/app/util/app_utilities.h"

namespace tolva {

namespace {

// The sizes are unsigned, so a disc smaller than the reserve must answer 0 here; a plain
// subtraction would wrap to a huge size.
uint64_t lessReserve(uint64_t bytes) { return bytes > kDiscReserveBytes - 1 ? bytes - kDiscReserveBytes : 0; }

}  // namespace

PlannedRecording PlannedRecording::of(const TSRecordedFile& file) {
  const quarn::Value* quality = file.valueForKey("VideoQuality");
  // A missing or non-text quality becomes an empty text, which moveFormatTypeFor treats like any
  // quality other than "DR".
  return {file.duration(), file.etsFileBytes(), quality ? quality->string_value().value_or("") : ""};
}

int moveFormatTypeFor(int formatTag, const std::vector<PlannedRecording>& recordings) {
  if (formatTag == static_cast<int>(QVMC_FORMAT_BDAV_BD)) return QVMC_FORMAT_BDAV_BD;
  if (recordings.empty()) return QVMC_FORMAT_BDAV_DVD;
  return recordings.front().videoQuality == "DR" ? QVMC_FORMAT_DVDVR : QVMC_FORMAT_BDAV_DVD;
}

uint64_t bytesWithFile(const PlannedRecording& recording, uint32_t audioBitRate, uint32_t videoBitRate) {
  // The division drops the fraction before the duration is applied. At standard quality, (196608 +
  // 4508876) / 8 gives 588185 bytes a second, so an hour takes 2,117,466,000 bytes.
  const uint32_t perSecond = static_cast<uint32_t>(audioBitRate + videoBitRate) / 8u;
  const double bytes = recording.duration * perSecond;
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t DiscPlan::bytesOnDiscWithFile(const PlannedRecording& recording) const {
  if (moveFormatType == static_cast<int>(QVMC_FORMAT_DVDVR))
    return bytesWithFile(recording, kDvdAudioBitRate, videoBitRateBPS());
  return recording.fileBytes;
}

uint64_t DiscPlan::allFileBytes() const {
  uint64_t sum = 0;
  for (const PlannedRecording& r : movable) sum += bytesOnDiscWithFile(r);
  return sum;
}

uint32_t DiscPlan::videoBitRateBPS() const {
  switch (videoQuality) {
    case kQualityHigh: return kHighQualityBitRate;
    case kQualityStandard: return kStandardQualityBitRate;
    case kQualityJustFit: {
      // The fitted rate is held between the standard and high rates. A 0 from justVideoBitRateBPS,
      // as for an empty list, therefore becomes the standard rate.
      const uint32_t just = justVideoBitRateBPS();
      return just < kStandardQualityBitRate ? kStandardQualityBitRate
             : just > kHighQualityBitRate  ? kHighQualityBitRate
                                           : just;
    }
    default: return 0;
  }
}

// Spreads the usable space over the total playing time and takes off the audio rate: 4,500,000,000
// bytes over 7200 seconds give 5,000,000 bits a second, leaving 4,803,392 for video. It works from
// durations alone; using allFileBytes here would recurse without end, since that sum asks for this
// rate in a just-fit move.
uint32_t DiscPlan::justVideoBitRateBPS() const {
  double seconds = 0;
  for (const PlannedRecording& r : movable) seconds += r.duration;
  if (movable.empty() || seconds <= 0) return 0;
  const double rate = static_cast<double>(emptyDiscBytes()) * 8.0 / seconds;
  const uint64_t r = rate > 0 ? static_cast<uint64_t>(rate) : 0;
  // Checked before the unsigned subtraction, which would wrap when the audio alone uses up the
  // rate.
  if (r <= kDvdAudioBitRate) return 0;
  const uint64_t video = r - kDvdAudioBitRate;
  return video > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(video);
}

QVMC_MEDIA_INFO DiscPlan::mediaInfo() const { return validDisc ? media : QVMC_MEDIA_INFO{}; }
QVMC_AVFORMAT_INFO DiscPlan::avFormatInfo() const { return validDisc ? avFormat : QVMC_AVFORMAT_INFO{}; }
uint64_t DiscPlan::fullDiscBytes() const { return lessReserve(mediaInfo().totalBytes); }
uint64_t DiscPlan::freeDiscBytes() const { return lessReserve(mediaInfo().freeBytes); }
uint64_t DiscPlan::emptyDiscBytes() const { return format ? fullDiscBytes() : freeDiscBytes(); }

uint64_t DiscPlan::usageDiscBytes() const {
  const uint64_t full = fullDiscBytes(), free = freeDiscBytes();
  // The reserve is already off both sizes, so it cancels out when each is at least that large.
  return free > full ? 0 : full - free;
}

int DiscPlan::originalPlaylistNum() const { return static_cast<int>(avFormatInfo().originalPlaylistCount); }
int DiscPlan::userDefinedPlaylistNum() const { return static_cast<int>(avFormatInfo().userPlaylistCount); }

int DiscPlan::numberOfDiscPlaylist() const {
  if (moveFormatType == static_cast<int>(QVMC_FORMAT_DVDVR)) return originalPlaylistNum();
  return originalPlaylistNum() + userDefinedPlaylistNum();
}

bool DiscPlan::canAppendOne() const { return validDisc && avFormatCode == 0 && avFormat.canAppendTitle == 1; }

int DiscPlan::needsDiscCount() const { return format ? needsDiscCountWithFormat() : needsDiscCountWithoutFormat(); }

int DiscPlan::needsDiscCountWithFormat() const { return needsDiscCountWithoutOrgPlstNumWithNeedsDiscBytes(allFileBytes()); }

int DiscPlan::needsDiscCountWithoutOrgPlstNumWithNeedsDiscBytes(uint64_t bytes) const {
  if (!validDisc) return -1;
  if (bytes == 0) return 0;
  // A just-fit move picks its bit rate to suit the disc, so its size is not compared with the
  // space.
  if (moveFormatType == static_cast<int>(QVMC_FORMAT_DVDVR) && videoQuality == kQualityJustFit) return 1;
  const uint64_t empty = emptyDiscBytes(), full = fullDiscBytes();
  // Must come before the division below: only with more bytes than free space is bytes - empty
  // free of wrapping.
  if (empty >= bytes) return 1;
  if (full == 0) return -1;
  return static_cast<int>((bytes - empty) / full + 2);
}

int DiscPlan::needsDiscCountExceptInsertedDiscWithNeedsDiscBytes(uint64_t bytes) const {
  if (!validDisc) return -1;
  if (bytes == 0) return 0;
  const uint64_t full = fullDiscBytes();
  if (full == 0) return -1;
  return static_cast<int>(bytes / full + 1);
}

int DiscPlan::needsDiscCountWithoutFormat() const {
  if (!validDisc || (!format && !canAppendOne())) return -1;
  const int n = static_cast<int>(movable.size());
  if (n == 0) return 0;
  const bool dvdVr = moveFormatType == static_cast<int>(QVMC_FORMAT_DVDVR);
  const int c = dvdVr ? originalPlaylistNum() : originalPlaylistNum() + userDefinedPlaylistNum();
  const int limit = dvdVr ? kDvdVrTitleLimit : kBdTitleLimit;
  if (c + n <= limit) return needsDiscCountWithoutOrgPlstNumWithNeedsDiscBytes(allFileBytes());
  // How many recordings the title limit still lets onto the inserted disc. With 195 playlists on a
  // BD and 8 recordings, k is 5: the first five in list order go to `first`, the other three to
  // `rest`.
  const int k = std::max(0, limit - c);
  uint64_t first = 0, rest = 0;
  for (int i = 0; i < n; ++i) (i < k ? first : rest) += bytesOnDiscWithFile(movable[static_cast<size_t>(i)]);
  // When even the recordings allowed by the title limit exceed the free space, size is the tighter
  // bound and the count goes by bytes alone.
  if (first > emptyDiscBytes()) return needsDiscCountWithoutOrgPlstNumWithNeedsDiscBytes(allFileBytes());
  const int further = needsDiscCountExceptInsertedDiscWithNeedsDiscBytes(rest);
  return further < 0 ? -1 : 1 + further;
}

std::string DiscPlan::allFileSizeText() const {
  // Without a disc the fitted rate would fall back to the standard one, and the size shown would
  // have nothing to do with fitting.
  if (moveFormatType == static_cast<int>(QVMC_FORMAT_DVDVR) && videoQuality == kQualityJustFit && !validDisc)
    return "";
  return sizeCellText(allFileBytes());
}

std::string DiscPlan::discFreeSpaceText() const { return validDisc ? sizeCellText(emptyDiscBytes()) : ""; }

double DiscPlan::capacityWrittenPercent() const {
  const uint64_t full = fullDiscBytes();
  // Formatting empties the disc, so nothing counts as written even if the disc is full now.
  if (!validDisc || full == 0 || format) return 0;
  return static_cast<double>(usageDiscBytes()) / static_cast<double>(full) * 100.0;
}

double DiscPlan::capacityPlannedPercent() const {
  const uint64_t full = fullDiscBytes();
  if (!validDisc || full == 0) return 0;
  // This can pass 100: a list of 30 GB against a 20 GB disc gives 150.
  return static_cast<double>(allFileBytes()) / static_cast<double>(full) * 100.0;
}

std::string DiscPlan::needsDiscCountText() const {
  const int n = needsDiscCount();
  if (n < 0) return "";
  return std::to_string(n) + " " + localizedString("mai");
}

}  // namespace tolva
