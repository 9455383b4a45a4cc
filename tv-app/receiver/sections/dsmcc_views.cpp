#include "tv-app/receiver/sections/dsmcc_views.h"

#include "tv-app/receiver/sections/section_read.h"

using quarn::receiver::sections::be16;
using quarn::receiver::sections::be32;
using quarn::receiver::sections::holds_section;
using quarn::receiver::sections::section_total;

namespace {
// The DownloadDataBlock message starts after the 8-byte section header with the 12-byte
// download data header (protocol, type, message id, download id, reserved, adaptation length,
// message length), then the adaptation bytes, then module id, version, reserved, block number.
constexpr uint32_t kHeader = 8, kMessageHeader = 12, kBlockHeader = 6;

// Offset of the module id, or 0 when the section cannot hold it.
uint32_t block_at(const uint8_t* s, uint32_t length) {
  if (!holds_section(s, length)) return 0;
  const uint32_t total = section_total(s, length);
  if (total < kHeader + kMessageHeader + 4) return 0;
  const uint32_t at = kHeader + kMessageHeader + s[kHeader + 9];
  return at + kBlockHeader + 4 <= total ? at : 0;
}
}  // namespace

uint32_t CDsmccDdb::getDownloadId() const {
  const uint32_t at = block_at(bytes(), length());
  return at ? be32(bytes() + kHeader + 4) : 0;
}
uint8_t CDsmccDdb::getAdaptationLength() const {
  const uint32_t at = block_at(bytes(), length());
  return at ? bytes()[kHeader + 9] : 0;
}
uint16_t CDsmccDdb::getModuleId() const {
  const uint32_t at = block_at(bytes(), length());
  return at ? static_cast<uint16_t>(be16(bytes() + at)) : 0xFFFF;
}
uint8_t CDsmccDdb::getModuleVersion() const {
  const uint32_t at = block_at(bytes(), length());
  return at ? bytes()[at + 2] : 0xFF;
}
uint16_t CDsmccDdb::getBlockNumber() const {
  const uint32_t at = block_at(bytes(), length());
  return at ? static_cast<uint16_t>(be16(bytes() + at + 4)) : 0xFFFF;
}
const uint8_t* CDsmccDdb::getBlockData(uint32_t* size) const {
  const uint32_t at = block_at(bytes(), length());
  if (!at || !size) return nullptr;
  *size = section_total(bytes(), length()) - 4 - (at + kBlockHeader);
  return bytes() + at + kBlockHeader;
}

const uint8_t* CDsmccDescriptorList::getDescriptors(uint32_t* size) const {
  const uint8_t* s = bytes();
  if (!size || !holds_section(s, length())) return nullptr;
  const uint32_t total = section_total(s, length());
  if (total < kHeader + 4) return nullptr;
  *size = total - kHeader - 4;
  return s + kHeader;
}
