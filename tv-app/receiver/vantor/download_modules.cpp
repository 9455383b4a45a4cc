#include "tv-app/receiver/vantor/download_modules.h"

#include <string.h>
#include <zlib.h>

#include <array>
#include <new>

#include "platform/broadcast/common_fixed_colours.h"
#include "tv-app/receiver/sections/arib_views.h"

namespace {

constexpr uint32_t kNowhere = 0xFFFFFFFFu;  // an offset no module reaches
constexpr uint32_t kPngHeadSize = 33;        // PNG signature (8) and IHDR chunk (25)

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Writes a chunk of `length` data bytes at p (whose data the caller already put at p + 8).
void finish_chunk(uint8_t* p, const char* type, uint32_t length) {
  put32(p, length);
  memcpy(p + 4, type, 4);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, p + 4, static_cast<uInt>(4 + length));
  put32(p + 8 + length, static_cast<uint32_t>(crc));
}

std::array<uint8_t, kLogoPaletteChunksSize> make_palette_chunks() {
  std::array<uint8_t, kLogoPaletteChunksSize> out{};
  uint8_t* plte = out.data();
  for (uint32_t i = 0; i < 256; ++i) {
    const quarn::broadcast::CommonRgb c = quarn::broadcast::common_fixed_colour(i);  // black from 128 on
    plte[8 + 3 * i] = c.r;
    plte[9 + 3 * i] = c.g;
    plte[10 + 3 * i] = c.b;
  }
  finish_chunk(plte, "PLTE", 768);
  uint8_t* trns = out.data() + 780;
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t a = 0;
    if (i <= 7 || (i >= 9 && i <= 64)) a = 255;
    else if (i >= 65 && i <= 127) a = 128;
    trns[8 + i] = a;
  }
  finish_chunk(trns, "tRNS", 256);
  return out;
}

}  // namespace

// ---- trigger ----

uint32_t CDownloadTriggerInfo::alloc(uint32_t size) {
  delete[] data_;
  data_ = new (std::nothrow) uint8_t[size ? size : 1];
  size_ = data_ ? size : 0;
  if (data_ != nullptr) memset(data_, 0, size_);
  return data_ ? 0 : kDownloadTriggerNoMemory;
}

namespace {
// The first content loop of the SDTT a trigger holds, through a view of its bytes.
struct TriggerView {
  explicit TriggerView(const CDownloadTriggerInfo& t) : bytes(t.data()), length(t.size()), sdtt(&bytes, &length) {
    if (sdtt.getNumberOfLoopEntities() == 0 || core_failed(sdtt.getLoopHandle(0, &loop))) loop = kLoopHandleUnset;
  }
  static bool core_failed(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }
  bool ok() const { return loop != kLoopHandleUnset; }
  const uint8_t* bytes;
  uint32_t length;
  CSdtt sdtt;
  LoopHandle loop = kLoopHandleUnset;
};
}  // namespace

uint16_t CDownloadTriggerInfo::getServiceId() const {
  const uint8_t* bytes = data_;
  CSdtt sdtt(&bytes, &size_);
  return sdtt.getServiceId();
}

uint16_t CDownloadTriggerInfo::getTargetVersion() const {
  TriggerView v(*this);
  return v.ok() ? v.sdtt.getTargetVersion(v.loop) : 0;
}

uint16_t CDownloadTriggerInfo::getNewVersion() const {
  TriggerView v(*this);
  return v.ok() ? v.sdtt.getNewVersion(v.loop) : 0;
}

uint8_t CDownloadTriggerInfo::getDownloadLevel() const {
  TriggerView v(*this);
  return v.ok() ? v.sdtt.getDownloadLevel(v.loop) : 0;
}

uint8_t CDownloadTriggerInfo::getVersionIndicator() const {
  TriggerView v(*this);
  return v.ok() ? v.sdtt.getVersionIndicator(v.loop) : 0;
}

uint32_t CDownloadTriggerInfo::getDownloadContentDescriptor(uint32_t index, CDownloadContentDescriptor* out) const {
  TriggerView v(*this);
  if (!v.ok()) return quarn::receiver::kSectionBadArgument;
  return v.sdtt.getDescriptor(v.loop, out, index);
}

// ---- module ----

uint32_t CDownloadedModule::initialize(uint32_t size) {
  delete[] data_;
  data_ = new (std::nothrow) uint8_t[size ? size : 1];
  if (data_ == nullptr) {
    size_ = 0;
    return kDownloadedModuleNoRoom;
  }
  memset(data_, 0, size);
  size_ = size;
  return 0;
}

uint32_t CDownloadedModule::copy(const uint8_t* data, uint32_t length, uint32_t offset) {
  if (static_cast<uint64_t>(offset) + length > size_ || (length && data == nullptr)) return kDownloadedModuleNoRoom;
  if (length) memcpy(data_ + offset, data, length);
  return 0;
}

bool CDownloadedModule::fits(uint32_t offset, uint32_t length) const {
  return data_ != nullptr && static_cast<uint64_t>(offset) + length <= size_;
}

uint8_t CDownloadedModule::u8(uint32_t offset) const { return fits(offset, 1) ? data_[offset] : 0; }

uint16_t CDownloadedModule::u16(uint32_t offset) const {
  return fits(offset, 2) ? uint16_t(data_[offset] << 8 | data_[offset + 1]) : 0;
}

uint32_t CDownloadedModule::u24(uint32_t offset) const {
  return fits(offset, 3) ? uint32_t(data_[offset] << 16 | data_[offset + 1] << 8 | data_[offset + 2]) : 0;
}

// ---- logos ----

const uint8_t* LogoPaletteChunks() {
  static const auto chunks = make_palette_chunks();
  return chunks.data();
}

uint32_t LogoConvertToPng(const uint8_t* logo, uint32_t logoSize, uint8_t* out, uint16_t* size) {
  if (size == nullptr || logo == nullptr || logoSize < kPngHeadSize) return kLogoConvertRefused;
  const uint32_t needed = logoSize + kLogoPaletteChunksSize;
  if (needed > 0xFFFF) return kLogoConvertRefused;
  if (out == nullptr) {
    *size = static_cast<uint16_t>(needed);
    return 0;
  }
  if (*size < needed) return kLogoConvertRefused;
  memcpy(out, logo, kPngHeadSize);
  memcpy(out + kPngHeadSize, LogoPaletteChunks(), kLogoPaletteChunksSize);
  memcpy(out + kPngHeadSize + kLogoPaletteChunksSize, logo + kPngHeadSize, logoSize - kPngHeadSize);
  *size = static_cast<uint16_t>(needed);
  return 0;
}

const uint8_t* CLogoDataModuleT::getLogoData(uint16_t* size) const {
  const uint32_t p = head();
  if (!fits(p, 9)) return nullptr;
  const uint16_t d = u16(p + 7);
  if (!fits(p + 9, d)) return nullptr;
  if (size) *size = d;
  return data() + p + 9;
}

uint32_t CLogoDataModuleT::convertLogoDataToPng(uint8_t* out, uint16_t* size) const {
  uint16_t d = 0;
  const uint8_t* logo = getLogoData(&d);
  return LogoConvertToPng(logo, d, out, size);
}

uint32_t CLogoDataModuleS::getLoopHeadOffset(uint16_t loop) const {
  if (loop >= getNumberOfLoop()) return 0;
  uint32_t o = 3;
  for (uint16_t i = 0; i < loop; ++i) {
    if (!fits(o, 3)) return 0;
    const uint32_t s = u8(o + 2);
    if (!fits(o + 3 + 6 * s, 2)) return 0;
    o += 5 + 6 * s + u16(o + 3 + 6 * s);
    if (o > size()) return 0;
  }
  return fits(o, 1) ? o : 0;
}

uint16_t CLogoDataModuleS::getLogoId(uint16_t loop) const {
  const uint32_t o = getLoopHeadOffset(loop);
  return o ? u16(o) & 0x1FF : 0;
}

uint8_t CLogoDataModuleS::getNumberOfServices(uint16_t loop) const {
  const uint32_t o = getLoopHeadOffset(loop);
  return o ? u8(o + 2) : 0;
}

uint16_t CLogoDataModuleS::entry(uint16_t loop, uint8_t i, uint32_t field) const {
  const uint32_t o = getLoopHeadOffset(loop);
  if (o == 0 || i >= u8(o + 2)) return 0;
  return u16(o + 3 + 6u * i + field);
}

const uint8_t* CLogoDataModuleS::getLogoData(uint16_t loop, uint16_t* size) const {
  const uint32_t o = getLoopHeadOffset(loop);
  if (o == 0 || !fits(o, 3)) return nullptr;
  const uint32_t s = u8(o + 2);
  if (!fits(o + 3 + 6 * s, 2)) return nullptr;
  const uint16_t d = u16(o + 3 + 6 * s);
  if (!fits(o + 5 + 6 * s, d)) return nullptr;
  if (size) *size = d;
  return data() + o + 5 + 6 * s;
}

uint32_t CLogoDataModuleS::convertLogoDataToPng(uint16_t loop, uint8_t* out, uint16_t* size) const {
  uint16_t d = 0;
  const uint8_t* logo = getLogoData(loop, &d);
  return LogoConvertToPng(logo, d, out, size);
}

// ---- genre and keyword tables ----

uint32_t CCommonTableDataModule::getLoopHeadOffset(uint8_t loop) const {
  if (loop >= getNumberOfLoop()) return 0;
  uint32_t o = 1;
  for (uint8_t i = 0; i < loop; ++i) {
    if (!fits(o, 2)) return 0;
    const uint32_t l1 = u8(o + 1);
    if (!fits(o + 2 + l1, 1)) return 0;
    o += 3 + l1 + u8(o + 2 + l1);
  }
  return fits(o, 1) ? o : 0;
}

uint8_t CCommonTableDataModule::getTableCode(uint8_t loop) const {
  const uint32_t o = getLoopHeadOffset(loop);
  return o ? u8(o) : 0;
}

const uint8_t* CCommonTableDataModule::getLevel1Name(uint8_t loop, uint8_t* length) const {
  const uint32_t o = getLoopHeadOffset(loop);
  if (o == 0 || !fits(o + 1, 1)) return nullptr;
  const uint8_t l = u8(o + 1);
  if (!fits(o + 2, l)) return nullptr;
  if (length) *length = l;
  return data() + o + 2;
}

const uint8_t* CCommonTableDataModule::getLevel2Name(uint8_t loop, uint8_t* length) const {
  const uint32_t o = getLoopHeadOffset(loop);
  if (o == 0 || !fits(o + 1, 1)) return nullptr;
  const uint32_t at = o + 2 + u8(o + 1);
  if (!fits(at, 1)) return nullptr;
  const uint8_t l = u8(at);
  if (!fits(at + 1, l)) return nullptr;
  if (length) *length = l;
  return data() + at + 1;
}

uint32_t CKeywordTableDataModule::getLoopHeadOffset(uint8_t loop) const {
  if (loop >= getNumberOfLoop()) return 0;
  uint32_t o = 1;
  for (uint8_t i = 0; i < loop; ++i) {
    if (!fits(o, 1)) return 0;
    o += 1 + u8(o);
  }
  return fits(o, 1) ? o : 0;
}

const uint8_t* CKeywordTableDataModule::getNameChar(uint8_t loop, uint8_t* length) const {
  const uint32_t o = getLoopHeadOffset(loop);
  if (o == 0) return nullptr;
  const uint8_t l = u8(o);
  if (!fits(o + 1, l)) return nullptr;
  if (length) *length = l;
  return data() + o + 1;
}

// ---- terrestrial frequency information ----

uint32_t CTerrestrialFrequencyInformationModule::getNetworkLoopHeadOffset(uint16_t n) const {
  if (n >= getNumOfNetworkLoop()) return 0;
  uint32_t o = 6;
  for (uint16_t i = 0; i < n; ++i) {
    const uint32_t q = [&]() -> uint32_t {
      if (!fits(o, 9)) return 0;
      const uint32_t k = u8(o + 7) & 0x0F;
      if (!fits(o + 8 + k, 1)) return 0;
      const uint32_t schedules = u8(o + 8 + k);
      uint32_t p = o + 9 + k;
      for (uint32_t s = 0; s < schedules; ++s) {
        if (!fits(p, 5)) return 0;
        p += 5 + 13 * u16(p + 3);
      }
      return p;
    }();
    // The unchanged-transmitter count is read whole (two bytes), as its accessor reads it.
    if (q == 0 || !fits(q, 2)) return 0;
    const uint32_t u = u16(q);
    if (!fits(q + 2 + 8 * u, 1)) return 0;
    o = q + 3 + 8 * u + u8(q + 2 + 8 * u);
  }
  return fits(o, 1) ? o : 0;
}

uint8_t CTerrestrialFrequencyInformationModule::at8(uint16_t n, uint32_t field) const {
  const uint32_t o = getNetworkLoopHeadOffset(n);
  return o ? u8(o + field) : 0;
}

uint16_t CTerrestrialFrequencyInformationModule::at16(uint16_t n, uint32_t field) const {
  const uint32_t o = getNetworkLoopHeadOffset(n);
  return o ? u16(o + field) : 0;
}

uint8_t CTerrestrialFrequencyInformationModule::getAffiliationId(uint16_t n, uint8_t k) const {
  if (k >= getNumberOfAffiliationId(n)) return 0;
  return at8(n, 8u + k);
}

uint8_t CTerrestrialFrequencyInformationModule::getNumOfSchedule(uint16_t n) const {
  return at8(n, 8u + getNumberOfAffiliationId(n));
}

uint32_t CTerrestrialFrequencyInformationModule::getScheduleLoopHeadOffset(uint16_t n, uint16_t s) const {
  const uint32_t o = getNetworkLoopHeadOffset(n);
  if (o == 0 || s >= getNumOfSchedule(n)) return 0;
  uint32_t p = o + 9 + getNumberOfAffiliationId(n);
  for (uint16_t i = 0; i < s; ++i) {
    if (!fits(p, 5)) return 0;
    p += 5 + 13 * u16(p + 3);
  }
  return fits(p, 1) ? p : 0;
}

uint16_t CTerrestrialFrequencyInformationModule::getStartDate(uint16_t n, uint8_t s) const {
  const uint32_t p = getScheduleLoopHeadOffset(n, s);
  return p ? u16(p) : 0;
}

uint8_t CTerrestrialFrequencyInformationModule::getDuration(uint16_t n, uint8_t s) const {
  const uint32_t p = getScheduleLoopHeadOffset(n, s);
  return p ? u8(p + 2) : 0;
}

uint16_t CTerrestrialFrequencyInformationModule::getNumOfDetailInformation(uint16_t n, uint8_t s) const {
  const uint32_t p = getScheduleLoopHeadOffset(n, s);
  return p ? u16(p + 3) : 0;
}

uint32_t CTerrestrialFrequencyInformationModule::detail(uint16_t n, uint8_t s, uint16_t d, uint32_t field,
                                                        uint32_t length) const {
  const uint32_t p = getScheduleLoopHeadOffset(n, s);
  if (p == 0 || d >= u16(p + 3)) return kNowhere;
  const uint32_t at = p + 5 + 13u * d + field;
  return fits(at, length) ? at : kNowhere;
}

uint32_t CTerrestrialFrequencyInformationModule::afterSchedules(uint16_t n) const {
  const uint32_t o = getNetworkLoopHeadOffset(n);
  if (o == 0) return 0;
  const uint32_t k = getNumberOfAffiliationId(n);
  const uint32_t schedules = getNumOfSchedule(n);
  uint32_t p = o + 9 + k;
  for (uint32_t s = 0; s < schedules; ++s) {
    if (!fits(p, 5)) return 0;
    p += 5 + 13 * u16(p + 3);
  }
  return fits(p, 2) ? p : 0;
}

uint16_t CTerrestrialFrequencyInformationModule::getNumOfUnchangeTransmitter(uint16_t n) const {
  const uint32_t q = afterSchedules(n);
  return q ? u16(q) : 0;
}

uint32_t CTerrestrialFrequencyInformationModule::unchanged(uint16_t n, uint16_t u, uint32_t field,
                                                           uint32_t length) const {
  const uint32_t q = afterSchedules(n);
  if (q == 0 || u >= u16(q)) return kNowhere;
  const uint32_t at = q + 2 + 8u * u + field;
  return fits(at, length) ? at : kNowhere;
}

const uint8_t* CTerrestrialFrequencyInformationModule::getTextChar(uint16_t n, uint8_t* length) const {
  const uint32_t q = afterSchedules(n);
  if (q == 0) return nullptr;
  const uint32_t at = q + 2 + 8u * u16(q);
  if (!fits(at, 1)) return nullptr;
  const uint8_t t = u8(at);
  if (!fits(at + 1, t)) return nullptr;
  if (length) *length = t;
  return data() + at + 1;
}
