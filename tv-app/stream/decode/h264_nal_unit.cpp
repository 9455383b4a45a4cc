/*
 * Splits an H.264 byte stream into NAL units and converts a unit's payload between its escaped and
 * raw forms. AddStream collects bytes in pending_, and cut moves a closed unit from the front of
 * pending_ into units_ by way of Parse. Parse records bounds only; Rbsp does the unescaping on
 * first use, and BuildByteStream escapes that result again.
 */
#include "tv-app/stream/decode/h264_nal_unit.h"

#include <cstring>
#include <new>

namespace H264 {

int NalUnit::Parse(const uint8_t* bytes, uint32_t length, uint8_t type) {
  if (!bytes || type == 0) return -1;
  uint32_t at = 0;
  while (at + 3 <= length && !(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1)) ++at;
  // A header byte must follow the start code; without one the call is refused before any member
  // changes.
  if (at + 3 >= length) return -1;
  const uint32_t header = at + 3;
  bytes_.Reset();
  if (bytes_.Push(bytes, length) != 0) return -1;
  type_ = type;
  header_ = bytes[header];
  std::memset(extension_, 0, sizeof extension_);
  uint32_t start = header + 1;
  if (type == 14 || type == 20) {
    for (int i = 0; i < 3 && header + 1 + i < length; ++i) extension_[i] = bytes[header + 1 + i];
    start = header + 4 <= length ? header + 4 : length;
  }
  uint32_t end = length;
  while (end > start && bytes[end - 1] == 0) --end;
  payload_start_ = start;
  payload_end_ = end;
  rbsp_.clear();
  rbsp_built_ = false;
  return 0;
}

const std::vector<uint8_t>& NalUnit::Rbsp() {
  if (!rbsp_built_) {
    const uint8_t* b = bytes_.Data();
    int zeros = 0;
    for (uint32_t i = payload_start_; i < payload_end_; ++i) {
      if (zeros >= 2 && b[i] == 3) {
        zeros = 0;
        continue;
      }
      rbsp_.push_back(b[i]);
      zeros = b[i] == 0 ? zeros + 1 : 0;
    }
    rbsp_built_ = true;
  }
  return rbsp_;
}

std::vector<uint8_t> NalUnit::BuildByteStream() {
  std::vector<uint8_t> out = {0, 0, 0, 1, header_};
  if (type_ == 14 || type_ == 20)
    for (uint8_t e : extension_) out.push_back(e);
  int zeros = 0;
  for (uint8_t v : Rbsp()) {
    // The inserted 3 breaks the run of zeros, so counting restarts: payload 00 00 00 00 becomes 00
    // 00 03 00 00.
    if (zeros >= 2 && v <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(v);
    zeros = v == 0 ? zeros + 1 : 0;
  }
  return out;
}

int NalUnitList::cut(uint32_t n) {
  const uint8_t* b = pending_.Data();
  uint32_t at = 0;
  while (at + 3 <= n && !(b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1)) ++at;
  const uint8_t type = at + 3 < n ? (b[at + 3] & 0x1F) : 0;
  std::unique_ptr<NalUnit> unit(new (std::nothrow) NalUnit());
  if (!unit || unit->Parse(b, n, type) != 0) return -1;
  try {
    units_.push_back(std::move(unit));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The bytes leave pending_ only once the unit is stored, so a failure keeps them there.
  pending_.Pop(n);
  return 0;
}

int NalUnitList::AddStream(const uint8_t* data, uint32_t length, bool flush) {
  const uint32_t held = pending_.Length();
  if (length && (!data || pending_.Push(data, length) != 0)) return -1;
  // A start code may straddle the old and new bytes, so the scan backs up three bytes from the old
  // end.
  uint32_t from = held >= 4 ? held - 3 : 0;
  for (;;) {
    const uint8_t* b = pending_.Data();
    const uint32_t n = pending_.Length();
    bool cut_one = false;
    for (uint32_t i = from; i + 3 <= n; ++i) {
      if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) continue;
      // Only a start code with a non-zero byte before it ends a unit.
      uint32_t k = i;
      while (k > 0 && b[k - 1] == 0) --k;
      if (k == 0) continue;
      // A four-byte start code stays with the unit that follows it.
      const uint32_t size = b[i - 1] == 0 ? i - 1 : i;
      // In 00 00 00 01 67 AA 00 00 00 01 68 the second code matches at i = 7; byte 6 is zero, so
      // the first six bytes are cut.
      if (cut(size) != 0) return -1;
      cut_one = true;
      break;
    }
    if (!cut_one) break;
    from = 0;
  }
  if (flush && pending_.Length() > 0) return cut(pending_.Length());
  return 0;
}

void NalUnitList::RemoveHead(size_t n) {
  if (n > units_.size()) n = units_.size();
  units_.erase(units_.begin(), units_.begin() + static_cast<long>(n));
}

void NalUnitList::Reset() {
  pending_.Reset();
  units_.clear();
}

}  // namespace H264
