/*
 * Adds the DVD-specific steps to the general medium code: sizes per layer, speeds, write
 * protection, and what a burn does before and after the image and its tracks. Most overrides run
 * the base step first, return its error, and only then add their own work. A disc-at-once burn
 * switches to session-at-once mode, reserves one track, pads it if needed, waits for the lead-out
 * and returns to incremental mode. Other burns reserve or close track by track, or format a
 * rewritable disc beforehand. CDVDR's PreBurningImage stores the image's track count, which its
 * PostBurningTrack needs later.
 */
#include "disc-writer/drive/media/dvd_media.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/media/big_endian.h"

using namespace ODFS::big_endian;

namespace {

// AUTO counts as disc at once for the DVD-R code that uses this helper. CDVDRW compares with DAO
// directly, because there AUTO stands for a quick format.
bool IsDiscAtOnce(ODFS_MEDIUM_FORMAT_TYPE type) {
  return type == ODFS_MEDIUM_FORMAT_DAO || type == ODFS_MEDIUM_FORMAT_AUTO;
}

// A refusal with the invalid-field answer (ASC 24h, ASCQ 00h, any sense key).
bool IsInvalidField(ODFS_ERROR err) { return (err & 0xFFFF0000u) == ODFS_E_DRIVE_SENSE && (err & 0xFFFF) == 0x2400; }

}  // namespace

// ---- what every DVD shares

ODFS_ERROR CDVDMedium::FillSizeInformation(ODFS_MEDIUM_INFO* info) {
  uint32_t end = 0;
  ODFS_ERROR err = FillRecordedSize(info, &end);
  if (err != ODFS_SUCCESS) return err;
  const ODFS_MEDIUM_TYPE type = info->eMediumType;
  const unsigned layers = info->uLayerCount;
  uint32_t boundary = 0;
  if (layers >= 2 && (type == ODFS_MEDIUM_TYPE_DVD_ROM || type == ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ ||
                      type == ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP || type == ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL)) {
    // Format 20h is the layer boundary information, with the first layer's capacity big-endian at
    // byte 8. If the read fails, boundary stays 0, which the DVD-ROM case below takes as unknown.
    uint8_t structure[2052] = {};
    if (ReadDiscStructure(0, 0, 0x20, 0, structure, sizeof structure) == ODFS_SUCCESS) boundary = be32(structure + 8);
  }
  uint32_t* size = info->auLayerSize;
  std::fill(size, size + 8, 0u);
  const uint32_t recorded = info->uRecordedSize;
  switch (type) {
    case ODFS_MEDIUM_TYPE_DVD_ROM:
      if (layers < 2) {
        size[0] = recorded;
      } else if (boundary) {
        // With a boundary of 2,000,000 and 3,500,000 recorded sectors the layers get 2,000,000 and
        // 1,500,000. The minimum keeps the subtraction on the next line from wrapping when the
        // recording ends within the first layer.
        size[0] = std::min(boundary, recorded);
        size[1] = recorded - size[0];
      } else {
        // Without a boundary the sectors are split evenly and an odd one goes to the second layer:
        // 7 becomes 3 and 4.
        size[0] = end / 2;
        size[1] = end - end / 2;
      }
      break;
    case ODFS_MEDIUM_TYPE_DVD_RAM: size[0] = recorded; break;
    case ODFS_MEDIUM_TYPE_DVD_R:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL:
      if (layers < 2) {
        size[0] = end;
      } else {
        size[0] = boundary;
        size[1] = end - boundary;
      }
      break;
    case ODFS_MEDIUM_TYPE_DVD_RW_RO:
    case ODFS_MEDIUM_TYPE_DVD_RW_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_RW_DL:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL: {
      // Rewritable kinds report the largest size any format can give, so their layer sizes do not
      // depend on how much is recorded.
      const uint32_t most = IMedium::GetMediumMaximumSize(info, ODFS_MEDIUM_FORMAT_ANY);
      if (layers < 2) {
        size[0] = most;
      } else {
        size[0] = most / 2;
        size[1] = most - most / 2;
      }
      break;
    }
    default:
      CDebugLog::DebugLog(1, "Unknown Medium Type in CDVDMedium::FillSizeInformation()!!: type = 0x%02x", type);
      return ODFS_E_FAIL;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CDVDMedium::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                          const unsigned char* physicalFormat) {
  const ODFS_ERROR err = CMedium::GetMediumExtraInfo(extra, size, discInfo, physicalFormat);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_EXTRA_INFO_DVD dvd{};
  // One byte holds both values: 25h gives book type 2 and part version 5. The rest of the zeroed
  // structure is copied out too, so the background format status is 0 until CDVDPRW fills it in.
  dvd.bBookType = physicalFormat[0] >> 4;
  dvd.bPartVersion = physicalFormat[0] & 0x0F;
  std::memcpy(extra, &dvd, sizeof dvd);
  *size = sizeof dvd;
  return ODFS_SUCCESS;
}

ODFS_ERROR CDVDMedium::GetCurrentWriteSpeed(unsigned* speedFlag) {
  if (!speedFlag) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDVDMedium::GetCurrentWriteSpeed()!!");
    return ODFS_E_INVALID_ARG;
  }
  unsigned kBps = 0;
  const ODFS_ERROR err = GetCurrentWriteSpeedByKB(&kBps);
  if (err != ODFS_SUCCESS) return err;
  *speedFlag = GetSpeedFlag(kBps, ODFS_SPEED_BASE_DVD);
  return ODFS_SUCCESS;
}

ODFS_ERROR CDVDMedium::SetWriteSpeed(unsigned speedFlags) {
  return SetWriteSpeedByKB(GetSpeedInKB(speedFlags, ODFS_SPEED_BASE_DVD));
}

ODFS_ERROR CDVDMedium::SetWriteProtectionStatus(unsigned char bits, const char*) {
  // The length field says 6 because it does not count its own two bytes, and the protection bits
  // follow the 4-byte header. The password argument is not used for DVDs.
  const uint8_t status[8] = {0, 6, 0, 0, bits, 0, 0, 0};
  return SendDiscStructure(0, 0xC0, 0, status, sizeof status);
}

ODFS_ERROR CDVDMedium::CheckFitsFormat(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                       const ODFS_MEDIUM_INFO& info, ODFS_MEDIUM_FORMAT_TYPE format, const char* kind) {
  // The class name in this call matters. The overrides of CheckBurningCondition call this helper,
  // so a virtual call here would come straight back and recurse without end.
  const ODFS_ERROR err = CDVDMedium::CheckBurningCondition(stream, params, info);
  if (err != ODFS_SUCCESS) return err;
  // An image exactly as large as the format's capacity still passes.
  if (IMedium::GetMediumMaximumSize(&info, format) < stream->GetImageSize()) {
    CDebugLog::DebugLog(1, "Too Large Image in %s::CheckBurningCondition()!!", kind);
    return ODFS_E_TOO_LARGE_IMAGE;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CDVDMedium::PrepareDiscAtOnce(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                         const ODFS_MEDIUM_BURNING_PARAMS& params) {
  const ODFS_ERROR err = SetRecordingMode(WRITE_TYPE_SAO, params.bTestWrite);
  if (err != ODFS_SUCCESS || tracks.GetSize() == 0) return err;
  const ODFS_MEDIUM_TRACK_INFO& last = tracks[tracks.GetSize() - 1];
  // The reservation runs from sector 0 to the end of the last track, so gaps and free blocks are
  // included: a last track at 1200 with 800 sectors reserves 2000. Without tracks only the
  // recording mode is set.
  return ReserveTrackRZone(last.uStartLBA + last.uTrackSize);
}

ODFS_ERROR CDVDMedium::FinishDiscAtOnce(IProgressListener* listener) {
  const ODFS_ERROR err = WaitLeadOutWriteCompletion(listener);
  // The mode goes back to incremental even when the wait failed. The result of this call is
  // dropped so that the caller sees the error of the wait.
  SetRecordingMode(WRITE_TYPE_INCREMENTAL, 0);
  return err;
}

// ---- DVD-R and DVD-R DL

CDVDR::CDVDR(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
             ODFS_ERROR& err)
    : CDVDMedium(drive, controller, lock, readOnly, err) {
  if (err != ODFS_SUCCESS) return;
  // A failed write to a DVD-R is tried again as it stands: a flush in between would close the
  // track the drive is writing.
  SetWriteFlushAndRetry(0);
  // Incremental is the mode the drive is left in between burns; FinishDiscAtOnce returns to it as
  // well.
  err = SetRecordingMode(WRITE_TYPE_INCREMENTAL, 0);
}

ODFS_ERROR CDVDR::Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) {
  const ODFS_ERROR err = CDVDMedium::Close(params, listener);
  // The track information is read again even after a failed close, since the disc may have changed
  // by then. The error of the close takes precedence over that of the refresh.
  const ODFS_ERROR refresh = UpdateTrackInfo();
  return err != ODFS_SUCCESS ? err : refresh;
}

unsigned char CDVDR::IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection) {
  // A complete disc is refused whatever its write protection says; for other states the base class
  // decides.
  return status != ODFS_MEDIUM_STATUS_COMPLETE && CDVDMedium::IsWritable(status, writeProtection);
}

ODFS_ERROR CDVDR::CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                                    const ODFS_MEDIUM_INFO& info, IImageStream** out) {
  if (!params) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDVDR::CreateImageStreamFilterForBurning()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (IsDiscAtOnce(params->eFormatType)) return CreateImageStreamFilterForBurningConcat(image, params, info, out);
  return CDVDMedium::CreateImageStreamFilterForBurning(image, params, info, out);
}

uint64_t CDVDR::GetActualWriteSize(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                   const ODFS_MEDIUM_BURNING_PARAMS& params) {
  if (IsDiscAtOnce(params.eFormatType)) {
    if (tracks.GetSize() == 0) return 0;
    const ODFS_MEDIUM_TRACK_INFO& last = tracks[tracks.GetSize() - 1];
    // Counts from sector 0, just as PrepareDiscAtOnce reserves, so gaps and padding are part of
    // the progress total. The cast comes before the addition to keep the sum in 64 bits.
    return static_cast<uint64_t>(last.uStartLBA) + last.uTrackSize;
  }
  if (params.eFormatType == ODFS_MEDIUM_FORMAT_INCREMENTAL) return CDVDMedium::GetActualWriteSize(tracks, params);
  // Zero goes with the formats that PreBurningImage refuses.
  return 0;
}

ODFS_ERROR CDVDR::PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                  const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  const ODFS_ERROR err = CDVDMedium::PreBurningImage(stream, tracks, params, listener);
  if (err != ODFS_SUCCESS) return err;
  // Must be set before the tracks are burned: PostBurningTrack compares track numbers with it to
  // tell whether another track follows.
  m_uImageTrackCount = tracks.GetSize();
  if (IsDiscAtOnce(params.eFormatType)) return PrepareDiscAtOnce(tracks, params);
  if (params.eFormatType == ODFS_MEDIUM_FORMAT_INCREMENTAL)
    return SetRecordingMode(WRITE_TYPE_INCREMENTAL, params.bTestWrite);
  CDebugLog::DebugLog(1, "Invalid Format in CDVDR::PreBurningImage()!!: formatType = 0x%08x", params.eFormatType);
  return ODFS_E_INVALID_FORMAT_FOR_MEDIUM;
}

ODFS_ERROR CDVDR::PostBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                   const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  const ODFS_ERROR err = CDVDMedium::PostBurningImage(stream, tracks, params, listener);
  if (err != ODFS_SUCCESS || !IsDiscAtOnce(params.eFormatType)) return err;
  return FinishDiscAtOnce(listener);
}

ODFS_ERROR CDVDR::PreBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params) {
  const ODFS_ERROR err = CDVDMedium::PreBurningTrack(track, params);
  if (err != ODFS_SUCCESS) return err;
  // Only a track without free blocks is reserved up front, at its exact size. One with free blocks
  // stays unreserved, and PostBurningTrack deals with it once the drive reports how far the data
  // went.
  if (params.eFormatType == ODFS_MEDIUM_FORMAT_INCREMENTAL && track.uFreeBlocks == 0)
    return ReserveTrackRZone(track.uTrackSize);
  return ODFS_SUCCESS;
}

ODFS_ERROR CDVDR::PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                   unsigned char isLast, uint64_t& written, uint64_t total,
                                   IProgressListener* listener) {
  if (IsDiscAtOnce(params.eFormatType)) {
    // Calls CMediumImpl directly and so passes over CDVDMedium's version of this step, which the
    // incremental path below does use.
    ODFS_ERROR err = CMediumImpl::PostBurningTrack(track, params, isLast, written, total, listener);
    if (err != ODFS_SUCCESS || track.uFreeBlocks == 0) return err;
    // The rest of the reserved track is padded with zero packets: a session-at-once track is
    // written to its end before the drive writes the lead-out.
    CSectorBuffer zeros(16);
    if (zeros.GetCount() == 0) {
      CDebugLog::DebugLog(1, "No memory in CDVDR::PostBurningTrack()!!");
      return ODFS_E_NO_MEMORY;
    }
    std::memset(zeros.GetData(), 0, 16 * ODFS_SECTOR_SIZE);
    const uint32_t end = track.uStartLBA + track.uTrackSize;
    // The start is rounded up to a packet boundary. With end 2000 and 100 free blocks the data
    // stops at 1900, so the zeros start at 1904 and take six packets; sectors 1900 to 1903 share a
    // packet with the last data and are not written here.
    for (uint32_t lba = (end - track.uFreeBlocks + 15) / 16 * 16; lba < end; lba += 16) {
      err = RawWritePacket(lba, zeros.GetData(), 0);
      if (err != ODFS_SUCCESS) return err;
      written += 16;
      if (listener) listener->OnProgressed(2, Percent(written, total), 0);
    }
    return ODFS_SUCCESS;
  }
  ODFS_ERROR err = CDVDMedium::PostBurningTrack(track, params, isLast, written, total, listener);
  if (err != ODFS_SUCCESS) return err;
  // How much of the disc's track the image filled, as the drive reports it after the flush.
  ODFS_MEDIUM_TRACK_INFO disc{};
  // If the drive cannot report the track, the image's own track values are used instead.
  if (GetTrackInfoFromLBA(track.uStartLBA, disc) != ODFS_SUCCESS) disc = track;
  uint32_t used = track.uTrackSize;
  // The last recorded address is preferred: a track from 10000 to 10099 has used 100 sectors.
  // Otherwise the next writable address, 10100, gives the same 100 without the + 1. If neither is
  // known, the track counts as full.
  if (disc.uLastRecordedLBA != ODFS_INVALID_LBA) used = disc.uLastRecordedLBA - disc.uStartLBA + 1;
  else if (disc.uNextWritableLBA != ODFS_INVALID_LBA) used = disc.uNextWritableLBA - disc.uStartLBA;
  // A full track is closed under the number the disc gave it, which can differ from its number in
  // the image.
  if (used == track.uTrackSize) return CloseTRSB(disc.uTrackNumber, 1, nullptr);
  // A partly filled track needs its remaining space set aside only when another image track
  // follows. A track of 1000 sectors at 0 passes 1016 here. The last track is left as it is.
  if (track.uTrackNumber < m_uImageTrackCount && track.uFreeBlocks != 0)
    return ReserveTrackRZoneLBA(track.uStartLBA + track.uTrackSize + 16);
  return ODFS_SUCCESS;
}

// ---- DVD-RW

CDVDRW::CDVDRW(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
               ODFS_ERROR& err)
    : CDVDMedium(drive, controller, lock, readOnly, err) {
  if (err != ODFS_SUCCESS) return;
  ODFS_MMDRIVE_INFO identity{};
  err = drive->GetDriveInfo(&identity);
  if (err != ODFS_SUCCESS) return;
  // Drives pad the vendor field with spaces, so the padding is removed before the comparison.
  std::string vendor(identity.szVendor);
  while (!vendor.empty() && vendor.back() == ' ') vendor.pop_back();
  // This vendor's drives report a last recorded address at or past the next writable one.
  m_bLastRecordedFix = vendor == "SONY" ? 1 : 0;
  // While the base constructors run, virtual calls do not reach this class's ReadTrackRZoneInfo.
  // Track information read by then would lack the correction, so it is read again now that the
  // flag is set.
  if (m_bLastRecordedFix) err = UpdateTrackInfo();
}

ODFS_ERROR CDVDRW::ReadTrackRZoneInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) {
  const ODFS_ERROR err = CDVDMedium::ReadTrackRZoneInfo(number, info);
  if (err != ODFS_SUCCESS || !info || !m_bLastRecordedFix) return err;
  // The last recorded address is forced to the sector before the next writable one: with 5000
  // writable next it becomes 4999. A next writable address of 0 is left out because 0 - 1 would
  // wrap to FFFFFFFFh.
  if (info->uNextWritableLBA != ODFS_INVALID_LBA && info->uNextWritableLBA != 0 &&
      info->uLastRecordedLBA != ODFS_INVALID_LBA && info->uLastRecordedLBA != info->uNextWritableLBA - 1)
    info->uLastRecordedLBA = info->uNextWritableLBA - 1;
  return ODFS_SUCCESS;
}

ODFS_ERROR CDVDRW::RawWritePacket(unsigned lba, const unsigned char* data, unsigned char writeFlags) {
  // Once a drive has refused streaming, the flag is removed up front, which saves a failing
  // command for each later packet.
  if (m_bNoStreamingWrite.load() & 1) writeFlags &= static_cast<unsigned char>(~ODFS_WRITE_STREAMING);
  ODFS_ERROR err = CDVDMedium::RawWritePacket(lba, data, writeFlags);
  if (IsInvalidField(err) && (writeFlags & ODFS_WRITE_STREAMING)) {
    // A drive that refuses streaming writes on this disc: from now on without.
    err = CDVDMedium::RawWritePacket(lba, data, static_cast<unsigned char>(writeFlags & ~ODFS_WRITE_STREAMING));
    // Remembered only if the same packet goes through without streaming, which shows that the flag
    // caused the refusal. If the second try fails as well, streaming stays allowed.
    if (err == ODFS_SUCCESS) m_bNoStreamingWrite.store(1);
  }
  if (err == ODFS_SUCCESS || !(writeFlags & ODFS_WRITE_SKIPPABLE)) return err;
  // A packet the caller may skip, unless the track's data would then end before it.
  ODFS_MEDIUM_TRACK_INFO track{};
  const ODFS_ERROR lookup = GetTrackInfoFromLBA(lba, track);
  // Take a failed packet at 1600. If the next writable address is still 1600, the data ends there
  // and skipping would leave a hole the drive cannot write past, so the error becomes unskippable.
  // If it is 3200, or there is none, the original error is returned and the caller may skip. A
  // failed lookup counts as unskippable.
  if (lookup != ODFS_SUCCESS || (track.uNextWritableLBA != ODFS_INVALID_LBA && track.uNextWritableLBA <= lba)) {
    CDebugLog::DebugLog(1, "Unskippable Write Error in CDVDRW::RawWritePacket()!!: uLBA = 0x%08x, uNWA = 0x%08x", lba,
                        track.uNextWritableLBA);
    return ODFS_E_UNSKIPPABLE_WRITE_ERROR;
  }
  return err;
}

ODFS_ERROR CDVDRW::CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                                     const ODFS_MEDIUM_INFO& info, IImageStream** out) {
  return CreateImageStreamFilterForBurningConcat(image, params, info, out);
}

uint64_t CDVDRW::GetActualWriteSize(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                    const ODFS_MEDIUM_BURNING_PARAMS&) {
  // All formats go through the concatenating filter on this medium, so the last track's figure
  // stands for the whole burn.
  return tracks.GetSize() ? GetPreferedReadCapacity(tracks[tracks.GetSize() - 1]) : 0;
}

ODFS_ERROR CDVDRW::CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                         const ODFS_MEDIUM_INFO& info) {
  // Measured against the quick format, which is also what PreBurningImage chooses for AUTO.
  return CheckFitsFormat(stream, params, info, ODFS_MEDIUM_FORMAT_DVDRW_QUICK, "CDVDRW");
}

ODFS_ERROR CDVDRW::PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                   const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  ODFS_ERROR err = CDVDMedium::PreBurningImage(stream, tracks, params, listener);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_INFO info{};
  // Read before any mode change or formatting, because the blank status decides which steps below
  // apply.
  err = GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;
  if (params.eFormatType == ODFS_MEDIUM_FORMAT_DAO) {
    // Disc at once can only start on a blank disc, so anything else is refused before the
    // recording mode is touched.
    if (info.eStatus != ODFS_MEDIUM_STATUS_BLANK) {
      CDebugLog::DebugLog(1, "Invalid Status in CDVDRW::PreBurningImage()!!: status = %d", info.eStatus);
      return ODFS_E_INVALID_MEDIUM_STATUS;
    }
    return PrepareDiscAtOnce(tracks, params);
  }
  const ODFS_MEDIUM_FORMAT_TYPE type =
      params.eFormatType == ODFS_MEDIUM_FORMAT_AUTO ? ODFS_MEDIUM_FORMAT_DVDRW_QUICK : params.eFormatType;
  err = SetRecordingMode(WRITE_TYPE_INCREMENTAL, 0);
  // A disc that is not blank keeps its present format and only has its recording mode set. A blank
  // one is formatted first, with size 256 unless the caller gave one.
  if (err != ODFS_SUCCESS || info.eStatus != ODFS_MEDIUM_STATUS_BLANK) return err;
  return PhysicalFormat(type, params.uFormatSize ? params.uFormatSize : 256, 0, listener, 0);
}

ODFS_ERROR CDVDRW::PostBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                    const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  const ODFS_ERROR err = CDVDMedium::PostBurningImage(stream, tracks, params, listener);
  // Tests for DAO alone, matching PreBurningImage: an AUTO burn was prepared as a quick format and
  // has no lead-out to wait for.
  if (err != ODFS_SUCCESS || params.eFormatType != ODFS_MEDIUM_FORMAT_DAO) return err;
  return FinishDiscAtOnce(listener);
}

ODFS_ERROR CDVDRW::PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                    unsigned char isLast, uint64_t& written, uint64_t total,
                                    IProgressListener* listener) {
  // Disc at once: nothing to flush before the lead-out.
  if (params.eFormatType == ODFS_MEDIUM_FORMAT_DAO)
    return CMediumImpl::PostBurningTrack(track, params, isLast, written, total, listener);
  return CDVDMedium::PostBurningTrack(track, params, isLast, written, total, listener);
}

// ---- DVD+R and DVD+R DL

unsigned char CDVDPR::IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection) {
  return status != ODFS_MEDIUM_STATUS_COMPLETE && CDVDMedium::IsWritable(status, writeProtection);
}

ODFS_ERROR CDVDPR::PreBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params) {
  const ODFS_ERROR err = CDVDMedium::PreBurningTrack(track, params);
  // Reserves the full track size, free blocks included, where CDVDR skips tracks that have free
  // blocks: 1000 sectors with 200 free still reserve 1000.
  return err != ODFS_SUCCESS ? err : ReserveTrackRZone(track.uTrackSize);
}

// ---- DVD+RW and DVD+RW DL

ODFS_ERROR CDVDPRW::CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                                      const ODFS_MEDIUM_INFO& info, IImageStream** out) {
  return CreateImageStreamFilterForBurningConcat(image, params, info, out);
}

ODFS_ERROR CDVDPRW::CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                          const ODFS_MEDIUM_INFO& info) {
  // Uses the same basic format that PreBurningImage applies, so the size checked is the size the
  // burn will get.
  return CheckFitsFormat(stream, params, info, ODFS_MEDIUM_FORMAT_DVDPRW_BASIC, "CDVDPRW");
}

ODFS_ERROR CDVDPRW::PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                    const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  ODFS_ERROR err = CDVDMedium::PreBurningImage(stream, tracks, params, listener);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_INFO info{};
  err = GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_EXTRA_INFO_DVD extra{};
  // Copied out of the byte array instead of cast, so neither alignment nor aliasing matters.
  std::memcpy(&extra, info.abExtraInfo, sizeof extra);
  // Status 3 means that background formatting has completed, so the disc can be written as it is.
  // With other values the format is started before the burn.
  if (extra.bBGFormatStatus == 3) return ODFS_SUCCESS;
  return PhysicalFormat(ODFS_MEDIUM_FORMAT_DVDPRW_BASIC, 256, 1, listener, 0);
}

ODFS_ERROR CDVDPRW::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                       const unsigned char* physicalFormat) {
  const ODFS_ERROR err = CDVDMedium::GetMediumExtraInfo(extra, size, discInfo, physicalFormat);
  if (err != ODFS_SUCCESS) return err;
  // Has to follow the base call, which overwrites this byte with 0. Only the low two bits are the
  // status: 07h gives 3, and PreBurningImage then skips formatting.
  extra[0] = discInfo[7] & 3;  // bBGFormatStatus
  return ODFS_SUCCESS;
}
