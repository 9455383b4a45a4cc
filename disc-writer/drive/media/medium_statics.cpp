// The stateless operations of the medium interface and the speed conversions of the medium
// classes.
#include <algorithm>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/medium_impl.h"
#include "disc-writer/drive/media/medium_interfaces.h"

namespace {

// The largest block count among the format descriptors of that type (all when 0xFE); 0 when
// none matches.
unsigned LargestFormat(const ODFS_MEDIUM_INFO& info, ODFS_MEDIUM_FORMAT_TYPE type) {
  unsigned largest = 0;
  const unsigned count = std::min<unsigned>(info.uFormatCount, sizeof info.aFormats / sizeof info.aFormats[0]);
  for (unsigned i = 0; i < count; ++i)
    if (type == ODFS_MEDIUM_FORMAT_ANY || info.aFormats[i].bFormatType == type)
      largest = std::max(largest, info.aFormats[i].uBlocks);
  return largest;
}

unsigned SpeedBase(ODFS_MEDIUM_TYPE type) {
  if (type >= 0x10 && type <= 0x2B) return ODFS_SPEED_BASE_DVD;
  if (type >= 0x40 && type <= 0x5A) return ODFS_SPEED_BASE_BD;
  return ODFS_SPEED_BASE_CD;
}

}  // namespace

unsigned IMedium::GetMediumMaximumSize(const ODFS_MEDIUM_INFO* info, ODFS_MEDIUM_FORMAT_TYPE type) {
  if (!info) {
    CDebugLog::DebugLog(1, "Invalid Arg in IMedium::GetMediumMaximumSize()!!");
    return ODFS_E_INVALID_ARG;
  }
  switch (info->eMediumType) {
    case ODFS_MEDIUM_TYPE_DVD_ROM:
    case ODFS_MEDIUM_TYPE_BD_ROM: return info->uRecordedSize;
    case ODFS_MEDIUM_TYPE_DVD_R:
    case ODFS_MEDIUM_TYPE_DVD_RAM:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL: return info->uMaximumSize;
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL:
      return info->eStatus == ODFS_MEDIUM_STATUS_COMPLETE ? info->uRecordedSize : info->uMaximumSize;
    case ODFS_MEDIUM_TYPE_DVD_RW_RO:
    case ODFS_MEDIUM_TYPE_DVD_RW_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_RW_DL: {
      if (type == ODFS_MEDIUM_FORMAT_AUTO) type = ODFS_MEDIUM_FORMAT_DVDRW_QUICK;
      if (info->uFormatCount == 0) return info->uMaximumSize;
      const unsigned largest = LargestFormat(*info, type);
      return largest ? largest : info->uMaximumSize;
    }
    case ODFS_MEDIUM_TYPE_BD_R_SRM:
    case ODFS_MEDIUM_TYPE_BD_R_RRM:
      // A recorded BD-R keeps its size; a blank one has only the formats it offers.
      if (info->eStatus != ODFS_MEDIUM_STATUS_BLANK) return info->uMaximumSize;
      if (type == ODFS_MEDIUM_FORMAT_AUTO) type = ODFS_MEDIUM_FORMAT_FULL;
      return LargestFormat(*info, type);
    case ODFS_MEDIUM_TYPE_BD_RE: {
      if (type == ODFS_MEDIUM_FORMAT_AUTO) type = ODFS_MEDIUM_FORMAT_FULL;
      if (info->uFormatCount == 0) return info->uMaximumSize;
      const unsigned largest = LargestFormat(*info, type);
      return largest ? largest : info->uMaximumSize;
    }
    default: return 0;
  }
}

ODFS_ERROR IMedium::GetSpeedFlagsFromSpeedList(ODFS_MEDIUM_TYPE type, unsigned* flags, const unsigned* speeds,
                                               unsigned count) {
  if (!flags || (!speeds && count)) {
    CDebugLog::DebugLog(1, "Invalid Arg in IMedium::GetSpeedFlagsFromSpeedList()!!");
    return ODFS_E_INVALID_ARG;
  }
  *flags = 0;
  const unsigned base = SpeedBase(type);
  for (unsigned i = 0; i < count; ++i) {
    // Tenths of 1x.
    const unsigned x = static_cast<unsigned>((speeds[i] * 10.0 + 0.5) / base);
    if (x == 24) {
      *flags |= ODFS_SPEED_FLAG_2_4X;
    } else if (x < 10) {
      // Below 1x: no flag stands for it.
    } else if (x <= 49) {
      *flags |= 1u << (x / 10 - 1);
    } else if (x <= 109) {
      *flags |= 1u << (x / 20 + 1);
    } else if (x <= 599) {
      // Odd speeds round up to the next even flag; 59x has none above it and takes 58x's,
      // where rounding up would land on the 2.4x flag.
      *flags |= 1u << std::min((x / 10 + 1) / 2 + 1, 30u);
    }
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR IMedium::GetVirtualMedium(const wchar_t* path, unsigned char, IMedium** out) {
  if (!path || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in IMedium::GetVirtualMedium()!!");
    return ODFS_E_INVALID_ARG;
  }
  return ODFS_E_NOT_IMPLEMENTED;
}

unsigned CMediumImpl::GetSpeedFlag(unsigned kBps, unsigned base) {
  if (base == 0) return ODFS_SPEED_FLAG_1X;
  const unsigned n = kBps / base;
  if (n < 2) return ODFS_SPEED_FLAG_1X;
  if (n == 2) return static_cast<uint64_t>(kBps) * 10 / base == 24 ? ODFS_SPEED_FLAG_2_4X : ODFS_SPEED_FLAG_2X;
  if (n == 3) return ODFS_SPEED_FLAG_3X;
  if (n <= 57) return 1u << (n / 2 + 1);
  return 1u << 30;
}

unsigned CMediumImpl::GetSpeedInKB(unsigned flags, unsigned base) {
  for (int bit = 31; bit >= 0; --bit) {
    if (!(flags & (1u << bit))) continue;
    if (bit == 31) {
      if (flags & 0x7FFFFFFCu) continue;  // 3x and up win over 2.4x
      return base * 24 / 10;
    }
    if (bit <= 3) return static_cast<unsigned>(bit + 1) * base;
    return 2u * static_cast<unsigned>(bit - 1) * base;
  }
  return base;
}
