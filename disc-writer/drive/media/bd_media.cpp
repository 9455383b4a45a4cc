#include "disc-writer/drive/media/bd_media.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/media/big_endian.h"

using namespace ODFS::big_endian;

namespace {

constexpr unsigned kStructureBuffer = 32776;  // the largest structure a BD answers, with its header

bool IsRecordableBD(ODFS_MEDIUM_TYPE type) {
  return type == ODFS_MEDIUM_TYPE_BD_R_SRM || type == ODFS_MEDIUM_TYPE_BD_R_RRM || type == ODFS_MEDIUM_TYPE_BD_RE;
}

bool IsInvalidField(ODFS_ERROR err) { return (err & 0xFFFF0000u) == ODFS_E_DRIVE_SENSE && (err & 0xFFFF) == 0x2400; }

// The capacity a BD offers for a burning format type; false for a type that selects nothing.
bool CapacityFor(const ODFS_MEDIUM_INFO& info, ODFS_MEDIUM_FORMAT_TYPE type, std::initializer_list<ODFS_MEDIUM_FORMAT_TYPE> automatic,
                 uint32_t image, uint32_t* capacity) {
  if (type == ODFS_MEDIUM_FORMAT_AUTO) {
    *capacity = 0;
    for (ODFS_MEDIUM_FORMAT_TYPE t : automatic) {
      *capacity = IMedium::GetMediumMaximumSize(&info, t);
      if (*capacity >= image) break;
    }
    return true;
  }
  for (ODFS_MEDIUM_FORMAT_TYPE t : automatic) {
    if (t == type) {
      *capacity = IMedium::GetMediumMaximumSize(&info, t);
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- what every BD shares

ODFS_ERROR CBDMedium::FillSizeInformation(ODFS_MEDIUM_INFO* info) {
  const ODFS_MEDIUM_TYPE type = info->eMediumType;
  const bool blank = info->eStatus == ODFS_MEDIUM_STATUS_BLANK;
  uint32_t isa0 = 0, osa = 0, isa1 = 0;
  if (IsRecordableBD(type) && !blank) {
    std::vector<uint8_t> definition(4100, 0);
    const ODFS_ERROR err = ReadDiscStructure(1, 0, 0x08, 0, definition.data(), static_cast<unsigned>(definition.size()));
    if (err != ODFS_SUCCESS) return err;
    isa0 = be32(definition.data() + 4 + 40) * 32;
    osa = be32(definition.data() + 4 + 44) * 32;
    isa1 = be32(definition.data() + 4 + 48) * 32;
  }
  uint32_t end = 0;
  ODFS_ERROR err = FillRecordedSize(info, &end);
  if (err != ODFS_SUCCESS) return err;
  const unsigned layers = info->uLayerCount;
  if (layers == 0 || layers > 8) {
    // The medium information refuses such a count; a record from elsewhere gets the same answer.
    CDebugLog::DebugLog(1, "Too many Layers in CBDMedium::FillSizeInformation()!!: layers = %d", layers);
    return ODFS_E_TOO_MANY_LAYERS;
  }
  uint32_t* size = info->auLayerSize;
  std::fill(size, size + 8, 0u);
  if (IsRecordableBD(type)) {
    // Each layer's user data lies between its spare areas: the layers but the last get equal
    // shares of what the spare areas leave, the last what remains.
    const int64_t n = layers;
    const int64_t d = static_cast<int64_t>(n > 1 ? isa1 : osa) - static_cast<int64_t>(n % 2 ? osa : isa0);
    const int64_t base = blank ? IMedium::GetMediumMaximumSize(info, ODFS_MEDIUM_FORMAT_ANY) : info->uRecordedSize;
    for (int64_t i = 0; i + 1 < n; ++i) size[i] = static_cast<uint32_t>(std::max<int64_t>((base - (n - 1) * d) / n, 0));
    size[n - 1] = static_cast<uint32_t>(std::max<int64_t>((d + base) / n, 0));
  } else if (type == ODFS_MEDIUM_TYPE_BD_ROM) {
    for (unsigned i = 0; i < layers; ++i) size[i] = info->uRecordedSize / layers;
  } else {
    CDebugLog::DebugLog(1, "Invalid Medium Type in CBDMedium::FillSizeInformation()!!: type = 0x%02x", type);
    return ODFS_E_FAIL;
  }
  return ODFS_SUCCESS;
}

void CBDMedium::FillDiscInformationUnit(ODFS_MEDIUM_EXTRA_INFO_BD* bd, const unsigned char* physicalFormat) {
  bd->bDiscClass = (physicalFormat[11] >> 4) & 3;
  bd->bDiscVersion = physicalFormat[11] & 0x0F;
  bd->bPOW = 0;
  switch (physicalFormat[10]) {
    case 'O': bd->bDiscKind = 0; break;
    case 'W': bd->bDiscKind = 1; break;
    case 'R': bd->bDiscKind = 2; break;
    default: bd->bDiscKind = 255; break;
  }
}

ODFS_ERROR CBDMedium::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                         const unsigned char* physicalFormat) {
  const ODFS_ERROR err = CMedium::GetMediumExtraInfo(extra, size, discInfo, physicalFormat);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_EXTRA_INFO_BD bd{};
  FillDiscInformationUnit(&bd, physicalFormat);
  std::memcpy(extra, &bd, sizeof bd);
  *size = sizeof bd;
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDMedium::GetBlockReplacementInformation(ODFS_MEDIUM_EXTRA_INFO_BD_RE* extra) {
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(kStructureBuffer, 0);
  } catch (...) {
    CDebugLog::DebugLog(1, "No memory in CBDMedium::GetBlockReplacementInformation()!!");
    return ODFS_E_NO_MEMORY;
  }
  uint8_t* b = buffer.data();
  const uint8_t* data = b + 4;
  extra->uFreeSpareBlocks = extra->uAllocatedSpareBlocks = 0;
  if (ReadDiscStructure(1, 0, 0x0A, 0, b, kStructureBuffer) == ODFS_SUCCESS) {
    extra->uFreeSpareBlocks = be32(data + 4);
    extra->uAllocatedSpareBlocks = be32(data + 8);
  }
  extra->uISA0Size = extra->uOSASize = extra->uISA1Size = extra->uDefectCount = 0;
  if (ReadDiscStructure(1, 0, 0x08, 0, b, kStructureBuffer) != ODFS_SUCCESS) return ODFS_SUCCESS;
  extra->uISA0Size = be32(data + 40) * 32;
  extra->uOSASize = be32(data + 44) * 32;
  extra->uISA1Size = be32(data + 48) * 32;
  if (ReadDiscStructure(1, 0, 0x12, 0, b, kStructureBuffer) == ODFS_SUCCESS && be16(b) > 2 + 12)
    extra->uDefectCount = be32(data + 12);
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDMedium::GetPACDWPControlByte(unsigned char* control) {
  uint8_t pac[ODFS_BD_DWP_PAC::kSize] = {};
  const ODFS_ERROR err = ReadDiscStructure(1, 0, 0x30, ODFS_BD_DWP_PAC::kAddress, pac, sizeof pac);
  if (err == ODFS_SUCCESS) *control = pac[4 + ODFS_BD_DWP_PAC::kControl];
  else *control = IsInvalidField(err) ? 0 : 0xF8;  // no PAC: not protected
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDMedium::GetCurrentWriteSpeed(unsigned* speedFlag) {
  if (!speedFlag) {
    CDebugLog::DebugLog(1, "Invalid Arg in CBDMedium::GetCurrentWriteSpeed()!!");
    return ODFS_E_INVALID_ARG;
  }
  unsigned kBps = 0;
  const ODFS_ERROR err = GetCurrentWriteSpeedByKB(&kBps);
  if (err != ODFS_SUCCESS) return err;
  *speedFlag = GetSpeedFlag(kBps, ODFS_SPEED_BASE_BD);
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDMedium::SetWriteSpeed(unsigned speedFlags) {
  return SetWriteSpeedByKB(GetSpeedInKB(speedFlags, ODFS_SPEED_BASE_BD));
}

ODFS_ERROR CBDMedium::SetWriteProtectionStatus(unsigned char bits, const char* password) {
  const size_t length = password ? std::strlen(password) : 0;
  if (length > ODFS_BD_DWP_PAC::kPasswordLength || (!password && (bits & 4))) {
    CDebugLog::DebugLog(1, "Invalid Arg in CBDMedium::SetWriteProtectionStatus(%d)!!", bits);
    return ODFS_E_INVALID_ARG;
  }
  uint8_t pac[ODFS_BD_DWP_PAC::kSize] = {};
  uint8_t* data = pac + 4;
  if (ReadDiscStructure(1, 0, 0x30, ODFS_BD_DWP_PAC::kAddress, pac, sizeof pac) != ODFS_SUCCESS) {
    std::memset(pac, 0, sizeof pac);
    put16(pac, ODFS_BD_DWP_PAC::kSize - 2);
    std::memcpy(data, "DWP", 3);
    const ODFS_ERROR err = SetDWPPACHeader(data, bits);
    if (err != ODFS_SUCCESS) return err;
  } else {
    const uint8_t* field = data + ODFS_BD_DWP_PAC::kPassword;
    if (std::all_of(field, field + ODFS_BD_DWP_PAC::kPasswordLength, [](uint8_t b) { return b == 0xFF; })) {
      CDebugLog::DebugLog(1, "Permanently Protected in CBDMedium::SetWriteProtectionStatus(%d)!!", bits);
      return ODFS_E_PERMANENTLY_PROTECTED;
    }
    if (!password && (data[ODFS_BD_DWP_PAC::kControl] & 4)) {
      CDebugLog::DebugLog(1, "Password Required in CBDMedium::SetWriteProtectionStatus(%d)!!", bits);
      return ODFS_E_PASSWORD_REQUIRED;
    }
    put32(data + ODFS_BD_DWP_PAC::kUpdateCount, be32(data + ODFS_BD_DWP_PAC::kUpdateCount) + 1);
  }
  if (password) {
    std::memset(data + ODFS_BD_DWP_PAC::kPassword, 0, ODFS_BD_DWP_PAC::kPasswordLength);
    std::memcpy(data + ODFS_BD_DWP_PAC::kPassword, password, length);
  }
  data[ODFS_BD_DWP_PAC::kControl] = bits & 7;
  const ODFS_ERROR err = SendDiscStructure(1, 0x30, 0, pac, sizeof pac);
  std::memset(pac, 0, sizeof pac);  // the password does not stay on the stack
  return err;
}

bool CBDMedium::DefectToLBA(uint32_t psn, unsigned layers, const uint32_t* u, uint32_t isa0, uint32_t isa1,
                            uint32_t* lba) {
  const int64_t e = psn, U0 = u[0], U1 = u[1], U2 = u[2], I0 = isa0, I1 = isa1;
  const int64_t s = I0 + 0x100000;  // the first user sector of layer 0
  int64_t out = -1;
  if (layers >= 1 && layers <= 4 && e >= s && e < s + U0) {
    out = e - s;
  } else if (layers == 2) {
    const int64_t t = 0x2000000 - s - U0;
    if (e >= t && e <= 0x1EFFFFF - I1) out = U0 + e - t;
  } else if (layers == 3) {
    const int64_t t = 0x3F00000 - I0 - U0;
    if (e >= t && e <= 0x3EFFFFF - I0) out = U0 + e - t;
    else if (e >= I0 + 0x4100000 && e < I0 + 0x4100000 + U2) out = U0 + U1 + e - I0 - 0x4100000;
  } else if (layers == 4) {
    const int64_t m = s + U0;
    if (e >= 0x4000000 - m && e <= 0x3EFFFFF - I0) out = U0 + e + m - 0x4000000;
    else if (e >= I0 + 0x4100000 && e < I0 + 0x4100000 + U2) out = U0 + U1 + e - I0 - 0x4100000;
    else if (e >= 0x8000000 - m && e <= 0x7EFFFFF - I1) out = U0 + U1 + U2 + e + m - 0x8000000;
  }
  if (out < 0 || out > 0xFFFFFFFFll) return false;
  *lba = static_cast<uint32_t>(out);
  return true;
}

ODFS_ERROR CBDMedium::GetBDDFLEntriesInternal(ODFS_MEDIUM_BD_DFL_ENTRY* entries, unsigned capacity,
                                              unsigned* count) {
  if (!count || (!entries && capacity)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CBDMedium::GetBDDFLEntriesInternal()!!");
    return ODFS_E_INVALID_ARG;
  }
  *count = 0;
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(kStructureBuffer, 0);
  } catch (...) {
    CDebugLog::DebugLog(1, "No memory in CBDMedium::GetBDDFLEntriesInternal()!!");
    return ODFS_E_NO_MEMORY;
  }
  ODFS_MEDIUM_INFO info{};
  ODFS_ERROR err = GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;
  if (!IsRecordableBD(info.eMediumType)) return ODFS_SUCCESS;
  ODFS_MEDIUM_EXTRA_INFO_BD_RE extra{};
  std::memcpy(&extra, info.abExtraInfo, sizeof extra);

  // The list's 8-byte entries of every address, in order: a range may continue in the next.
  std::vector<std::pair<uint32_t, uint32_t>> list;
  for (unsigned address = 0; address < 16; ++address) {
    if (ReadDiscStructure(1, 0, 0x12, address, buffer.data(), 32772) != ODFS_SUCCESS) continue;
    const unsigned end = std::min<unsigned>(be16(buffer.data()) + 2u, 32772);
    if (end <= 4) continue;
    for (unsigned at = address == 0 ? 68 : 4; at + 8 <= end; at += 8) {
      const uint32_t first = be32(buffer.data() + at);
      if (first == 0xFFFFFFFFu) break;
      list.emplace_back(first, be32(buffer.data() + at + 4));
    }
  }

  unsigned found = 0;
  const auto store = [&](uint32_t lba, uint32_t replacement, uint32_t length) {
    if (found < capacity) entries[found] = ODFS_MEDIUM_BD_DFL_ENTRY{lba, replacement, length};
    ++found;
  };
  const auto toLBA = [&](uint32_t psn, uint32_t* lba) {
    return DefectToLBA(psn, info.uLayerCount, info.auLayerSize, extra.uISA0Size, extra.uISA1Size, lba);
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const unsigned status1 = list[i].first >> 28, status2 = list[i].second >> 28;
    const uint32_t defect = list[i].first & 0x0FFFFFFF, replacement = list[i].second & 0x0FFFFFFF;
    uint32_t lba = 0;
    if (status1 == 0 || status1 == 8) {
      if (status2 == 1) {
        // A range: the next entry holds its last cluster.
        if (i + 1 >= list.size()) break;
        const uint32_t endDefect = list[i + 1].first & 0x0FFFFFFF, endReplacement = list[i + 1].second & 0x0FFFFFFF;
        ++i;
        // An end before the start would make a run of most of the disc.
        if (endDefect < defect || !toLBA(defect, &lba)) {
          CDebugLog::DebugLog(2, "Invalid defective address is found(2)!!(D=%d, R=%d)", defect, replacement);
          continue;
        }
        const uint32_t length = endDefect - defect + 32;
        const uint32_t replaced = endReplacement - replacement + 32;
        if (replaced != length)
          CDebugLog::DebugLog(2, "The size of defective and replaced regions are mismatching!!(D=%d, R=%d)", length,
                              replaced);
        store(lba, replacement, length);
      } else if (status2 == 0) {
        if (!toLBA(defect, &lba)) {
          CDebugLog::DebugLog(2, "Invalid defective address is found(1)!!(D=%d, R=%d)", defect, replacement);
          continue;
        }
        store(lba, replacement, 32);
      }
    } else if (status1 == 1 && status2 == 0) {
      // A defect without replacement.
      if (!toLBA(defect, &lba)) {
        CDebugLog::DebugLog(2, "Invalid defective address is found(3)!!(D=%d, R=%d)", defect, replacement);
        continue;
      }
      store(lba, 0xFFFFFFFFu, 32);
    }
  }
  *count = found;
  return ODFS_SUCCESS;
}

// ---- BD-R

ODFS_ERROR CBDR::GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) {
  const ODFS_ERROR err = UpdateTrackInfo();
  return err != ODFS_SUCCESS ? err : CBDMedium::GetAllTrackInfo(tracks);
}

unsigned char CBDR::IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection) {
  return status != ODFS_MEDIUM_STATUS_COMPLETE && CBDMedium::IsWritable(status, writeProtection);
}

ODFS_ERROR CBDR::CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                       const ODFS_MEDIUM_INFO& info) {
  const ODFS_ERROR err = CBDMedium::CheckBurningCondition(stream, params, info);
  if (err != ODFS_SUCCESS) return err;
  if (info.eStatus != ODFS_MEDIUM_STATUS_BLANK) {
    CDebugLog::DebugLog(1, "Invalid Status in CBDR::CheckBurningCondition()!!: status = %d", info.eStatus);
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  uint32_t capacity = 0;
  const uint32_t image = stream->GetImageSize();
  if (CapacityFor(info, params.eFormatType, {ODFS_MEDIUM_FORMAT_FULL, ODFS_MEDIUM_FORMAT_BDR_SPARE}, image, &capacity) &&
      capacity < image) {
    CDebugLog::DebugLog(1, "Too Large Image in CBDR::CheckBurningCondition()!!");
    return ODFS_E_TOO_LARGE_IMAGE;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDR::PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                 const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  ODFS_ERROR err = CBDMedium::PreBurningImage(stream, tracks, params, listener);
  if (err != ODFS_SUCCESS) return err;
  m_uImageTrackCount = tracks.GetSize();
  ODFS_MEDIUM_INFO info{};
  err = GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;
  const uint32_t image = stream->GetImageSize();
  if (info.eStatus != ODFS_MEDIUM_STATUS_BLANK) {
    // Burnt before: written as it stands, when the image fits and the disc has one track.
    if (image > info.uMaximumSize) {
      CDebugLog::DebugLog(1, "Too Large Image in CBDR::PreBurningImage()!!: size = %d", image);
      return ODFS_E_TOO_LARGE_IMAGE;
    }
    if (info.uLastTrackNumber > 1) {
      CDebugLog::DebugLog(1, "Invalid Status in CBDR::PreBurningImage()!!");
      return ODFS_E_INVALID_MEDIUM_STATUS;
    }
    return ODFS_SUCCESS;
  }
  const uint32_t spareSize = std::max(image, params.uFormatSize);
  switch (params.eFormatType) {
    case ODFS_MEDIUM_FORMAT_FULL: return FormatForBurning(ODFS_MEDIUM_FORMAT_FULL, 0, listener);
    case ODFS_MEDIUM_FORMAT_BDR_SPARE: return FormatForBurning(ODFS_MEDIUM_FORMAT_BDR_SPARE, spareSize, listener);
    case ODFS_MEDIUM_FORMAT_AUTO:
      if (IMedium::GetMediumMaximumSize(&info, ODFS_MEDIUM_FORMAT_FULL) >= image)
        return FormatForBurning(ODFS_MEDIUM_FORMAT_FULL, 0, listener);
      return FormatForBurning(ODFS_MEDIUM_FORMAT_BDR_SPARE, spareSize, listener);
    default:
      CDebugLog::DebugLog(1, "Invalid Format in CBDR::PreBurningImage()!!: formatType = 0x%08x", params.eFormatType);
      return ODFS_E_INVALID_FORMAT_FOR_MEDIUM;
  }
}

ODFS_ERROR CBDR::PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                  unsigned char isLast, uint64_t& written, uint64_t total,
                                  IProgressListener* listener) {
  const ODFS_ERROR err = CBDMedium::PostBurningTrack(track, params, isLast, written, total, listener);
  if (err != ODFS_SUCCESS) return err;
  // The next image track begins where the image places it.
  if (track.uTrackNumber < m_uImageTrackCount) return ReserveTrackRZoneLBA(track.uStartLBA + track.uTrackSize);
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDR::WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode, unsigned char writeFlags) {
  const ODFS_ERROR err = CBDMedium::WritePacket(lba, data, accessMode, writeFlags);
  ODFS_MEDIUM_TRACK_INFO track{};
  const ODFS_ERROR lookup = GetTrackInfoFromLBA(lba, track);
  return lookup != ODFS_SUCCESS ? lookup : err;
}

ODFS_ERROR CBDR::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                    const unsigned char* physicalFormat) {
  ODFS_ERROR err = CMedium::GetMediumExtraInfo(extra, size, discInfo, physicalFormat);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_EXTRA_INFO_BD_RE x{};
  FillDiscInformationUnit(&x.bd, physicalFormat);
  err = GetBlockReplacementInformation(&x);
  if (err != ODFS_SUCCESS) return err;
  GetPACDWPControlByte(&x.bPACControl);
  x.bd.bPOW = IsBDRPOW();
  uint8_t resources[16] = {};
  if (ReadDiscInformation(2, resources, sizeof resources) == ODFS_SUCCESS) {
    x.uPOWReplacements = be32(resources + 4);
    x.uPOWMapEntries = be32(resources + 8);
    x.uPOWUpdates = be32(resources + 12);
  }
  std::memcpy(extra, &x, sizeof x);
  *size = sizeof x;
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDR::SetDWPPACHeader(unsigned char* pac, unsigned char) {
  const uint8_t rules[4] = {0x00, 0x28, 0x00, 0xEB};
  std::memcpy(pac + ODFS_BD_DWP_PAC::kUnknownRules, rules, sizeof rules);
  pac[ODFS_BD_DWP_PAC::kEntireDisc] = 1;
  pac[ODFS_BD_DWP_PAC::kMediumByte] = 1;
  return ODFS_SUCCESS;
}

unsigned char CBDR::IsBDRPOW() {
  CDeviceLock lock(*this);
  if (!lock.controller()) return 0;
  SBDRPOWInfo pow{};
  return lock.controller()->GetBDRPOWInfo(&pow) == 0 ? 1 : 0;
}

// ---- BD-RE

ODFS_ERROR CBDRE::GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) {
  blocks.Resize(0);
  unsigned count = 0;
  ODFS_ERROR err = GetBDDFLEntries(nullptr, 0, &count);
  if (err != ODFS_SUCCESS || count == 0) return err;
  std::vector<ODFS_MEDIUM_BD_DFL_ENTRY> entries;
  try {
    entries.resize(count);
  } catch (...) {
    CDebugLog::DebugLog(1, "No memory in CBDRE::GetDefectiveBlocks()(1)!!");
    return ODFS_E_NO_MEMORY;
  }
  err = GetBDDFLEntries(entries.data(), count, &count);
  if (err != ODFS_SUCCESS) return err;
  count = std::min<unsigned>(count, static_cast<unsigned>(entries.size()));
  for (unsigned i = 0; i < count; ++i) {
    const ODFS_MEDIUM_BD_DFL_ENTRY& e = entries[i];
    const uint32_t n = blocks.GetSize();
    if (n && blocks[n - 1].uStart + blocks[n - 1].uCount == e.uDefectiveLBA) {
      blocks[n - 1].uCount += e.uLength;
      continue;
    }
    blocks.Resize(n + 1);
    if (blocks.GetSize() != n + 1) {
      CDebugLog::DebugLog(1, "No memory in CBDRE::GetDefectiveBlocks()(2)!!");
      return ODFS_E_NO_MEMORY;
    }
    blocks[n] = USB_SECTOR_BLOCK{e.uDefectiveLBA, e.uLength};
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDRE::CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                        const ODFS_MEDIUM_INFO& info) {
  ODFS_ERROR err = CBDMedium::CheckBurningCondition(stream, params, info);
  // The layers' sizes are those of the present format: a format for the burn may make room.
  if (err == ODFS_E_TOO_LARGE_IMAGE) err = CheckBufferSize(stream);
  if (err != ODFS_SUCCESS) return err;
  uint32_t capacity = 0;
  const uint32_t image = stream->GetImageSize();
  if (CapacityFor(info, params.eFormatType,
                  {ODFS_MEDIUM_FORMAT_FULL, ODFS_MEDIUM_FORMAT_BDRE_SPARE, ODFS_MEDIUM_FORMAT_BDRE_NO_SPARE}, image,
                  &capacity) &&
      capacity < image) {
    CDebugLog::DebugLog(1, "Too Large Image in CBDRE::CheckBurningCondition()!!");
    return ODFS_E_TOO_LARGE_IMAGE;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDRE::PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                  const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) {
  ODFS_ERROR err = CBDMedium::PreBurningImage(stream, tracks, params, listener);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_INFO info{};
  err = GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;
  const uint32_t image = stream->GetImageSize();
  // Formatted to the image's size already: written as it stands.
  if (info.eStatus != ODFS_MEDIUM_STATUS_BLANK && info.uMaximumSize == image) return ODFS_SUCCESS;
  const uint32_t spareSize = std::max(image, params.uFormatSize);
  ODFS_MEDIUM_FORMAT_TYPE type = params.eFormatType;
  if (type == ODFS_MEDIUM_FORMAT_AUTO) {
    if (IMedium::GetMediumMaximumSize(&info, ODFS_MEDIUM_FORMAT_FULL) >= image) type = ODFS_MEDIUM_FORMAT_FULL;
    else if (IMedium::GetMediumMaximumSize(&info, ODFS_MEDIUM_FORMAT_BDRE_SPARE) >= image) type = ODFS_MEDIUM_FORMAT_BDRE_SPARE;
    else type = ODFS_MEDIUM_FORMAT_BDRE_NO_SPARE;
  }
  switch (type) {
    case ODFS_MEDIUM_FORMAT_FULL: err = FormatForBurning(ODFS_MEDIUM_FORMAT_FULL, 0, listener); break;
    case ODFS_MEDIUM_FORMAT_BDRE_SPARE: err = FormatForBurning(ODFS_MEDIUM_FORMAT_BDRE_SPARE, spareSize, listener); break;
    case ODFS_MEDIUM_FORMAT_BDRE_NO_SPARE: err = FormatForBurning(ODFS_MEDIUM_FORMAT_BDRE_NO_SPARE, 0, listener); break;
    default:
      CDebugLog::DebugLog(1, "Invalid Format in CBDRE::PreBurningImage()!!: formatType = 0x%08x", params.eFormatType);
      return ODFS_E_INVALID_FORMAT_FOR_MEDIUM;
  }
  UpdateTrackInfo();
  return err;
}

ODFS_ERROR CBDRE::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                     const unsigned char* physicalFormat) {
  ODFS_ERROR err = CMedium::GetMediumExtraInfo(extra, size, discInfo, physicalFormat);
  if (err != ODFS_SUCCESS) return err;
  ODFS_MEDIUM_EXTRA_INFO_BD_RE x{};
  FillDiscInformationUnit(&x.bd, physicalFormat);
  GetPACDWPControlByte(&x.bPACControl);
  err = GetBlockReplacementInformation(&x);
  if (err != ODFS_SUCCESS) return err;
  std::memcpy(extra, &x, sizeof x);
  *size = sizeof x;
  return ODFS_SUCCESS;
}

ODFS_ERROR CBDRE::SetDWPPACHeader(unsigned char* pac, unsigned char bits) {
  const uint8_t rules[4] = {0x00, 0x28, 0x2A, static_cast<uint8_t>((bits & 1) ? 0xEB : 0x03)};
  std::memcpy(pac + ODFS_BD_DWP_PAC::kUnknownRules, rules, sizeof rules);
  pac[ODFS_BD_DWP_PAC::kEntireDisc] = 1;
  pac[ODFS_BD_DWP_PAC::kMediumByte] = 0;
  return ODFS_SUCCESS;
}

// ---- BD-ROM

ODFS_ERROR CBDROM::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                      const unsigned char* physicalFormat) {
  return CBDMedium::GetMediumExtraInfo(extra, size, discInfo, physicalFormat);
}

ODFS_ERROR CBDROM::SetDWPPACHeader(unsigned char*, unsigned char) {
  CDebugLog::DebugLog(1, "CBDROM::SetDWPPACHeader() is invoked for readonly medium!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}
