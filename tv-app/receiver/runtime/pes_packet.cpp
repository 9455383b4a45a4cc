#include "tv-app/receiver/runtime/pes_packet.h"

#include "tv-app/receiver/runtime/byte_cursor.h"

using quarn::receiver::ByteCursor;

namespace {

constexpr uint8_t kPaddingStream = 0xBE;
constexpr uint32_t kMaxStuffing = 32;

bool has_start_code(const uint8_t* p, uint32_t length) {
  return p && length >= 6 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01;
}

// Stream ids whose packets have no optional PES header (padding_stream is told apart by the
// caller where it matters).
bool without_header(uint8_t id) {
  switch (id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return true;
    default:
      return false;
  }
}

bool marker(const uint8_t* p, uint32_t at) { return (p[at] & 1) != 0; }

// A time stamp of five bytes from `at`: prefix (upper four bits) and the three marker bits.
bool stamp_well_formed(const uint8_t* p, uint32_t at, uint8_t prefix) {
  return (p[at] >> 4) == prefix && marker(p, at + 2) && marker(p, at + 4);
}

uint64_t stamp_value(const uint8_t* p, uint32_t at) {
  return (static_cast<uint64_t>(p[at] >> 1 & 0x07) << 30) | (static_cast<uint64_t>(p[at + 1]) << 22) |
         (static_cast<uint64_t>(p[at + 2] >> 1) << 15) | (static_cast<uint64_t>(p[at + 3]) << 7) |
         static_cast<uint64_t>(p[at + 4] >> 1);
}

// The optional header of a packet with one: the verdict of the checks after the stream id.
bool optional_header_valid(const uint8_t* p, uint32_t length) {
  ByteCursor c(p, length);
  if (length < 9 || (p[6] >> 6) != 0x2) return false;
  const uint8_t flags = p[7];
  const uint32_t header_end = 9u + p[8];
  c.seek(9);
  switch (flags >> 6) {
    case 0x3:
      if (length < 19 || !stamp_well_formed(p, 9, 0x3) || (p[14] >> 4) != 0x1 || !marker(p, 16) || !marker(p, 18))
        return false;
      c.seek(19);
      break;
    case 0x2:
      if (length < 14 || !stamp_well_formed(p, 9, 0x2)) return false;
      c.seek(14);
      break;
    default:
      break;
  }
  if (flags & 0x20) {  // ESCR
    if (!c.has(6)) return false;
    const uint8_t* e = c.here();
    if (!(e[0] & 0x04) || !(e[2] & 0x04) || !(e[4] & 0x04) || !(e[5] & 0x01)) return false;
    c.skip(6);
  }
  if (flags & 0x10) {  // ES_rate
    if (!c.has(3)) return false;
    const uint8_t* r = c.here();
    if (!(r[0] & 0x80) || !(r[2] & 0x01)) return false;
    c.skip(3);
  }
  if ((flags & 0x08) && !c.skip(1)) return false;  // DSM trick mode
  if (flags & 0x04) {                               // additional copy info
    if (!c.has(1) || !(c.here()[0] & 0x80)) return false;
    c.skip(1);
  }
  if ((flags & 0x02) && !c.skip(2)) return false;  // previous PES CRC
  if (flags & 0x01) {                               // PES extension
    if (!c.has(8)) return false;
    const uint8_t ext = c.u8();
    if ((ext & 0x80) && !c.skip(16)) return false;  // PES private data
    if (ext & 0x40) {                                // pack header field
      const uint8_t n = c.u8();
      if (!c.ok() || !c.skip(n)) return false;
    }
    if (ext & 0x20) {  // program packet sequence counter
      if (!c.has(2) || !(c.here()[0] & 0x80) || !(c.here()[1] & 0x80)) return false;
      c.skip(2);
    }
    if (ext & 0x10) {  // P-STD buffer
      if (!c.has(2) || (c.here()[0] >> 6) != 0x1) return false;
      c.skip(2);
    }
    if (ext & 0x01) {  // PES extension 2
      if (!c.has(1) || !(c.here()[0] & 0x80)) return false;
      const uint8_t n = c.u8() & 0x7F;
      if (!c.skip(n)) return false;
    }
  }
  if (!c.ok()) return false;
  // A header_data_length too short for the fields present is accepted.
  if (c.offset() >= header_end) return true;
  if (header_end > length || header_end - c.offset() > kMaxStuffing) return false;
  for (uint32_t i = static_cast<uint32_t>(c.offset()); i < header_end; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

bool packet_valid(const uint8_t* p, uint32_t length) {
  const uint8_t id = p[3];
  const uint32_t packet_length = static_cast<uint32_t>(p[4] << 8 | p[5]);
  const bool video = id >= 0xE0 && id <= 0xEF;
  if (!video && packet_length == 0) return false;
  if (id == kPaddingStream) {
    for (uint32_t i = 6; i < length; ++i) {
      if (p[i] != 0xFF) return false;
    }
    return true;
  }
  if (without_header(id)) return true;
  return optional_header_valid(p, length);
}

}  // namespace

extern "C" {

int32_t PES_checkValidity(const uint8_t* packet, uint32_t length, int32_t* verdict) {
  if (!packet || !verdict || length == 0) return -1;
  *verdict = has_start_code(packet, length) && packet_valid(packet, length) ? 0 : -1;
  return 0;
}

int32_t PES_getStreamId(const uint8_t* packet, uint32_t length, uint8_t* out) {
  if (!out || !has_start_code(packet, length)) return -1;
  *out = packet[3];
  return 0;
}

int32_t PES_getPacketLength(const uint8_t* packet, uint32_t length, uint32_t* out) {
  if (!out || !has_start_code(packet, length)) return -1;
  *out = static_cast<uint32_t>(packet[4] << 8 | packet[5]);
  return 0;
}

int32_t PES_getHeaderDataLength(const uint8_t* packet, uint32_t length, uint8_t* out) {
  if (!out || !has_start_code(packet, length)) return -1;
  if (without_header(packet[3])) return 1;
  if (length < 9) return -1;
  *out = packet[8];
  return 0;
}

int32_t PES_getPTS(const uint8_t* packet, uint32_t length, uint64_t* out) {
  if (!out || !has_start_code(packet, length)) return -1;
  if (without_header(packet[3])) return 1;
  // The flags are read only with the whole fixed header (9 bytes) present: an 8-byte
  // head-only record carries no time stamp.
  if (length < 9) return -1;
  if (!(packet[7] & 0x80)) return 1;
  if (length < 14 || (packet[9] & 0xE1) != 0x21 || !marker(packet, 11) || !marker(packet, 13)) return -1;
  *out = stamp_value(packet, 9);
  return 0;
}

int32_t PES_getDTS(const uint8_t* packet, uint32_t length, uint64_t* out) {
  if (!out || !has_start_code(packet, length)) return -1;
  if (without_header(packet[3])) return 1;
  if (length < 9) return -1;
  if (packet[7] < 0xC0) return 1;
  if (length < 19 || !stamp_well_formed(packet, 9, 0x3) || !stamp_well_formed(packet, 14, 0x1)) return -1;
  *out = stamp_value(packet, 14);
  return 0;
}

int32_t PES_getPayload(const uint8_t* packet, uint32_t length, const uint8_t** payload, uint32_t* size) {
  if (!payload || !size || !has_start_code(packet, length)) return -1;
  const uint8_t id = packet[3];
  if (id == kPaddingStream) return 1;
  uint32_t start = 6;
  if (!without_header(id)) {
    if (length < 9) return -1;
    start = 9u + packet[8];
    if (start > length) return -1;
  }
  if (start == length) {
    *payload = nullptr;
    *size = 0;
    return 1;
  }
  *payload = packet + start;
  *size = length - start;
  return 0;
}

}  // extern "C"
