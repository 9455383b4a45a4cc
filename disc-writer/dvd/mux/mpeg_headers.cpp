#include "disc-writer/dvd/mux/mpeg_headers.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
bool has_prefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// ISO/IEC 11172-2 pel aspect ratios of the codes 1 to 14.
constexpr double kPelAspect[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                   0.9157, 0.9815, 1.0255, 1.0695, 1.095,  1.1575, 1.2015};
constexpr int64_t kFramePeriod[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};
constexpr float kFrameRate[9] = {0, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f};
constexpr uint32_t kPixelDensity[16] = {0,      393700, 265156, 276810, 299802, 317125, 332164, 351770,
                                        369093, 386416, 403739, 421062, 442912, 455707, 473030, 0};

// The packet length of data (6 + PES_packet_length), or 0 when fewer than 6 bytes or fewer than
// the packet are present.
uint32_t whole_packet(const uint8_t* data, uint32_t length) {
  if (length < 6) return 0;
  const uint32_t packet = 6 + be16(data + 4);
  return length < packet ? 0 : packet;
}

void clear(MPEG_PACKET_DATA* out) { std::memset(out, 0, sizeof *out); }

void set_first_payload_byte(const uint8_t* data, MPEG_PACKET_DATA* out) {
  if (out->header_length < out->packet_length) out->first_payload_byte = data[out->header_length];
}

}  // namespace

uint32_t NextStartCodeCore(const uint8_t** cursor, uint32_t count) {
  const uint8_t* p = *cursor;
  if (count < 4) return kNoStartCode;
  // Each 0x01 in order (memchr looks at many bytes at a time) is checked for the two zeros
  // before it: the first that has them is the first prefix a byte scan finds. A prefix may
  // start at s while its fourth byte lies inside: its 0x01 lies at s + 2 <= count - 2.
  uint32_t from = 2;
  while (from + 1 < count) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(p + from, 1, count - 1 - from));
    if (!one) break;
    const uint32_t k = static_cast<uint32_t>(one - p);
    if (p[k - 1] == 0 && p[k - 2] == 0) {
      *cursor = p + k - 2;
      return 0x00000100u | p[k + 1];
    }
    from = k + 1;
  }
  *cursor = p + count - 3;
  return kNoStartCode;
}

uint32_t NextStartCode(const uint8_t** cursor, uint32_t* remaining) {
  if (*remaining < 4) return kNoStartCode;
  const uint8_t* start = *cursor;
  const uint32_t code = NextStartCodeCore(cursor, *remaining);
  *remaining -= static_cast<uint32_t>(*cursor - start);
  return code;
}

int32_t GetClock(const uint8_t* b, int64_t* value, eTimeStampType type) {
  const uint32_t prefix = b[0] >> 4;
  if (type == kTimeStampPTS && prefix != 2 && prefix != 3) return -1;
  if (type == kTimeStampDTS && prefix != 1) return -1;
  if (!(b[2] & 1) || !(b[4] & 1)) return -1;
  *value = int64_t{(b[0] >> 1) & 7} << 30 | int64_t{b[1]} << 22 | int64_t{b[2] >> 1} << 15 | int64_t{b[3]} << 7 |
           (b[4] >> 1);
  return 0;
}

bool IsValidPackHeader(const uint8_t* d, uint32_t length, MPEG_PACK_DATA* out) {
  std::memset(out, 0, sizeof *out);
  if (length <= 4) return false;
  if (!has_prefix(d) || d[3] != 0xBA) return false;
  if ((d[4] >> 4) == 2) {
    if (length < 12) return true;
    if (!(d[4] & 1) || !(d[6] & 1) || !(d[8] & 1) || !(d[9] & 0x80) || !(d[11] & 1)) return false;
    int64_t scr = 0;
    if (GetClock(d + 4, &scr, kTimeStampPTS) != 0) return false;
    out->scr = scr;
    out->mux_rate = uint32_t{d[9] & 0x7Fu} << 15 | uint32_t{d[10]} << 7 | d[11] >> 1;
    out->kind = ETM_SYSSTRM_MPEG1;
    out->header_length = 12;
    return true;
  }
  if ((d[4] >> 6) == 1) {
    if (length < 14 || length < 14u + (d[13] & 7)) return true;
    if (!(d[4] & 4) || !(d[6] & 4) || !(d[8] & 4) || !(d[9] & 1) || (d[12] & 3) != 3) return false;
    // The SCR base sits two bits higher than a DTS field would: shifted down, it decodes as one.
    uint64_t forty = 0;
    for (int i = 4; i <= 8; ++i) forty = forty << 8 | d[i];
    forty >>= 2;
    uint8_t five[5];
    for (int i = 4; i >= 0; --i, forty >>= 8) five[i] = static_cast<uint8_t>(forty);
    int64_t scr = 0;
    if (GetClock(five, &scr, kTimeStampDTS) != 0) return false;
    out->scr = scr;
    out->scr_extension = uint32_t{d[8] & 3u} << 7 | d[9] >> 1;
    out->mux_rate = uint32_t{d[10]} << 14 | uint32_t{d[11]} << 6 | d[12] >> 2;
    out->kind = ETM_SYSSTRM_MPEG2;
    out->header_length = 14 + (d[13] & 7);
    return true;
  }
  return false;
}

bool IsValidSystemHeader(const uint8_t* d, uint32_t length, SYSTEM_HEADER_DATA* out) {
  out->header_length = 0;
  if (length <= 5) return true;
  if (!has_prefix(d) || d[3] != 0xBB) return false;
  const uint32_t total = 6 + be16(d + 4);
  if (total < 12) return false;
  if (length < total) return true;
  if (!(d[6] & 0x80) || !(d[8] & 1) || !(d[10] & 0x20)) return false;
  if ((total - 12) % 3 != 0) return false;
  for (uint32_t i = 12; i < total; i += 3)
    if (d[i] != 0xB8 && d[i] != 0xB9 && d[i] < 0xBC) return false;
  out->header_length = total;
  return true;
}

int32_t ParseMPEG1Packet(const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  const uint32_t packet = whole_packet(d, length);
  if (!packet) return kMuxMoreData;
  if (!has_prefix(d)) return -1;
  out->packet_length = packet;
  out->stream_code = 0x100u | d[3];
  if (d[3] == 0xBF) {
    out->header_length = 6;
    return 0;
  }
  uint32_t i = 6;
  while (i < packet && d[i] == 0xFF) ++i;
  if (i >= packet) return -1;
  if ((d[i] & 0xC0) == 0x40) {  // STD_buffer_scale and size
    i += 2;
    if (i >= packet) return -1;
  }
  const uint8_t b = d[i];
  if (b == 0x0F) {
    i += 1;
  } else if ((b >> 4) == 2) {
    if (i + 5 > packet || GetClock(d + i, &out->pts, kTimeStampPTS) != 0) return -1;
    out->has_pts = 1;
    i += 5;
  } else if ((b >> 4) == 3) {
    if (i + 10 > packet || GetClock(d + i, &out->pts, kTimeStampPTS) != 0 ||
        GetClock(d + i + 5, &out->dts, kTimeStampDTS) != 0)
      return -1;
    out->has_pts = out->has_dts = 1;
    i += 10;
  } else {
    return -1;
  }
  out->header_length = i;
  return 0;
}

int32_t ParseMPEG2Packet(const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  const uint32_t packet = whole_packet(d, length);
  if (!packet) return kMuxMoreData;
  if (!has_prefix(d)) return -1;
  out->packet_length = packet;
  out->stream_code = 0x100u | d[3];
  if (!MPGVIDTOOLS::HasPESHeaderData(out->stream_code)) {
    out->header_length = 6;
    return 0;
  }
  // The header, and the time stamps inside it, must lie within the packet: a foreign packet
  // that claims more is not a packet (its payload length would wrap).
  if (packet < 9 || (d[6] >> 6) != 2) return -1;
  const uint32_t header = 9u + d[8];
  if (header > packet) return -1;
  out->pes_extension = d[7] & 1;
  if (d[7] & 0x80) {
    if (header < 14 || GetClock(d + 9, &out->pts, kTimeStampPTS) != 0) return -1;
    out->has_pts = 1;
  }
  if (d[7] & 0x40) {
    if (header < 19 || GetClock(d + 14, &out->dts, kTimeStampDTS) != 0) return -1;
    out->has_dts = 1;
  }
  out->header_length = header;
  return 0;
}

int32_t MPEG2PacketPTS(const uint8_t* d, uint32_t length, int64_t* out) {
  if (length < 14 || !(d[7] & 0x80) || 9u + d[8] < 14) return kMuxMoreData;
  return GetClock(d + 9, out, kTimeStampPTS);
}

int32_t MPEG2PacketDTS(const uint8_t* d, uint32_t length, int64_t* out) {
  if (length < 19 || !(d[7] & 0x40) || 9u + d[8] < 19) return kMuxMoreData;
  return GetClock(d + 14, out, kTimeStampDTS);
}

int32_t ParsePrivateStream1(const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  if (!d || !out) return kMuxParamErr;
  const uint32_t packet = whole_packet(d, length);
  if (!packet) return kMuxMoreData;
  if (!has_prefix(d)) return -1;
  if (d[3] != 0xBD) return 0;
  const uint32_t at = out->header_length;
  if (at >= packet) return -1;
  const uint8_t sub = d[at];
  uint32_t n = 0;
  if (sub >= 0x80 && sub <= 0x87) n = 4;
  else if (sub >= 0xA0 && sub <= 0xA7) n = 7;
  else if (sub >= 0x20 && sub <= 0x3F) n = 1;
  if (at + n > packet) return -1;
  std::memcpy(out->private_header, d + at, n);
  out->private_header_length = n;
  out->first_payload_byte = sub;
  return 0;
}

int32_t IsValidPacketHeader(const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  if (!out) return 0;
  clear(out);
  if (!d) return 0;
  if (length <= 5 || !whole_packet(d, length)) return 1;
  if (!has_prefix(d)) return 0;
  const uint32_t code = 0x100u | d[3];
  if (!MPGVIDTOOLS::HasPESHeaderData(code)) {
    out->stream_code = code;
    out->header_length = 6;
    out->packet_length = 6 + be16(d + 4);
  } else {
    // A packet of its six header bytes alone has no byte 6 to tell MPEG-1 from MPEG-2.
    const bool mpeg2 = whole_packet(d, length) > 6 && (d[6] >> 6) == 2;
    const int32_t r = mpeg2 ? ParseMPEG2Packet(d, length, out) : ParseMPEG1Packet(d, length, out);
    if (r != 0) {
      out->packet_length = 0;
      return -1;
    }
  }
  set_first_payload_byte(d, out);
  if (code == kPrivateStream1Code && ParsePrivateStream1(d, length, out) != 0) {
    out->packet_length = 0;
    return -1;
  }
  return 1;
}

int32_t ParseMpegSystemPacketHeader(const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  if (!d || !out) return kMuxParamErr;
  clear(out);
  int32_t r = ParseMPEG1Packet(d, length, out);
  if (r != 0) return r;
  set_first_payload_byte(d, out);
  if (out->stream_code == kPrivateStream1Code) r = ParsePrivateStream1(d, length, out);
  return r;
}

int32_t ParseMpegProgramPacketHeader(const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  if (!d || !out) return kMuxParamErr;
  clear(out);
  const int32_t r = ParseMPEG2Packet(d, length, out);
  if (r != 0) return r;
  set_first_payload_byte(d, out);
  return out->stream_code == kPrivateStream1Code ? ParsePrivateStream1(d, length, out) : 0;
}

int32_t ParseMpegPacketHeader(ETM_SYSSTRMTYP kind, const uint8_t* d, uint32_t length, MPEG_PACKET_DATA* out) {
  if (kind == ETM_SYSSTRM_MPEG2) return ParseMpegProgramPacketHeader(d, length, out);
  if (kind == ETM_SYSSTRM_MPEG1) return ParseMpegSystemPacketHeader(d, length, out);
  return kMuxInvalid;
}

int32_t NextSystemLayerItem(const uint8_t* p, uint32_t n, uint32_t* offset, ETM_SYSSTRMTYP* kind, bool* packed,
                            SYSTEM_LAYER_ITEM* item) {
  uint32_t i = *offset;
  while (i < n) {
    const uint8_t* cursor = p + i;
    uint32_t rest = n - i;
    const uint32_t code = NextStartCode(&cursor, &rest);
    if (code == kNoStartCode) {
      *offset = n > 3 ? std::max(i, n - 3) : i;
      return kMuxMoreData;
    }
    i = static_cast<uint32_t>(cursor - p);
    item->code = code;
    item->offset = i;
    if (code == kPackStartCode) {
      const bool ok = IsValidPackHeader(p + i, n - i, &item->pack);
      if (ok && item->pack.header_length == 0) break;
      if (ok) {
        *kind = item->pack.kind;
        *packed = true;
        item->length = item->pack.header_length;
        *offset = i + item->length;
        return 0;
      }
    } else if (code == kSystemHeaderStartCode) {
      const bool ok = IsValidSystemHeader(p + i, n - i, &item->system);
      if (ok && item->system.header_length == 0) break;
      if (ok) {
        item->length = item->system.header_length;
        *offset = i + item->length;
        return 0;
      }
    } else if (*packed && MPGVIDTOOLS::ValidPacket(code)) {
      const int32_t r = ParseMpegPacketHeader(*kind, p + i, n - i, &item->packet);
      if (r == kMuxMoreData) break;
      if (r == 0) {
        item->length = item->packet.packet_length;
        *offset = i + item->length;
        return 0;
      }
    }
    ++i;
  }
  *offset = std::min(i, n);
  return kMuxMoreData;
}

namespace MPGVIDTOOLS {

bool HasPESHeaderData(uint32_t code) {
  switch (code) {
    case 0x1BC: case 0x1BE: case 0x1BF: case 0x1F0: case 0x1F1: case 0x1F2: case 0x1F8: case 0x1FF:
      return false;
    default:
      return true;
  }
}

bool ValidPacket(uint32_t code) { return code >= 0x1BC && code <= 0x1FF; }

int32_t GetSequenceHeaderLen(const uint8_t* d, uint32_t length) {
  if (length < 12) return 0;
  if (!has_prefix(d) || d[3] != 0xB3 || !(d[10] & 0x20)) return -1;
  uint32_t n = 12;
  if (d[11] & 2) {
    if (length < 76) return 0;
    n = (d[75] & 1) ? 140 : 76;
  } else if (d[11] & 1) {
    n = 76;
  }
  return length < n ? 0 : static_cast<int32_t>(n);
}

int32_t GetSequenceExtensionLen(const uint8_t* d, uint32_t length) {
  if (length < 10) return 0;
  return has_prefix(d) && d[3] == 0xB5 && (d[4] >> 4) == 1 && (d[7] & 1) ? 10 : -1;
}

int32_t ParseSequenceHeader(const uint8_t* d, uint32_t length, SEQHDR_INFO* out, uint32_t record_size) {
  const bool full = record_size >= kSeqExtRecordSize;
  // 1. The header's own length, with the quantiser matrices it loads.
  if (length < 12) {
    out->header_length = 0;
    return 1;
  }
  uint32_t header = 12;
  if (d[11] & 2) {
    if (length < 76) {
      out->header_length = 0;
      return 1;
    }
    header = (d[75] & 1) ? 140 : 76;
  } else if (d[11] & 1) {
    header = 76;
  }
  if (length < header) {
    out->header_length = 0;
    return 1;
  }
  // 2. MPEG-1 until a sequence extension shows; the extension's MPEG-1 meaning by default.
  out->version = 1;
  SEQEXT_INFO* ext = full ? static_cast<SEQEXT_INFO*>(out) : nullptr;
  if (ext) {
    ext->profile_and_level_indication = 0;
    ext->progressive_sequence = 1;
    ext->chroma_format = 1;
    ext->horizontal_size_extension = ext->vertical_size_extension = ext->bit_rate_extension = 0;
    ext->marker_bit = 1;
    ext->vbv_buffer_size_extension = ext->low_delay = 0;
    ext->frame_rate_extension_n = ext->frame_rate_extension_d = 0;
  }
  // 3.-6. The fields.
  if (!(d[10] & 0x20)) return 0;
  out->horizontal_size = uint32_t{d[4]} << 4 | d[5] >> 4;
  out->vertical_size = uint32_t{d[5] & 0xFu} << 8 | d[6];
  const uint32_t aspect = d[7] >> 4;
  uint32_t rate = d[7] & 0xF;
  if (rate > 8) rate &= ~8u;
  if (aspect == 0 || rate == 0) return 0;
  out->aspect_ratio_code = aspect;
  out->display_width = out->horizontal_size;
  out->display_height = out->vertical_size;
  if (aspect <= 14) out->display_width = static_cast<uint32_t>(out->horizontal_size / kPelAspect[aspect] + 0.5);
  out->frame_rate_code = rate;
  out->frame_period = kFramePeriod[rate];
  out->frame_rate = kFrameRate[rate];
  out->picture_period = static_cast<uint32_t>(kFramePeriod[rate] * 9 / 1000);
  const uint32_t rate_value = uint32_t{d[8]} << 10 | uint32_t{d[9]} << 2 | d[10] >> 6;
  out->bit_rate = rate_value == 0x3FFFF ? 0 : rate_value * 400;
  out->pixel_density[0] = 2000;
  out->pixel_density[1] = kPixelDensity[aspect] / 5;
  out->constrained_parameters_flag = (d[11] >> 2) & 1;
  const uint32_t vbv_value = uint32_t{d[10] & 0x1Fu} << 5 | d[11] >> 3;
  uint32_t vbv = vbv_value * 2048;
  if (out->constrained_parameters_flag && vbv_value > 20) vbv = 40960;
  if (vbv < 20000) vbv = 40960;
  out->vbv_buffer_size = vbv;
  // 7. The header itself.
  std::memcpy(out->header_copy, d, header);
  uint32_t copied = header;
  const auto append = [&](const uint8_t* from, uint32_t n) {
    if (copied >= sizeof out->header_copy) return;
    if (n > sizeof out->header_copy - copied) n = sizeof out->header_copy - copied;
    std::memcpy(out->header_copy + copied, from, n);
    copied += n;
  };
  // 8. What follows, up to the sequence extension or the first picture, user data or group.
  const uint8_t* cursor = d + header;
  uint32_t remaining = length - header;
  const uint8_t* previous = nullptr;
  for (;;) {
    const uint32_t code = NextStartCode(&cursor, &remaining);
    if (code == kNoStartCode) break;
    if (previous) append(previous, static_cast<uint32_t>(cursor - previous));
    previous = cursor;
    if (code == kExtensionStartCode) {
      if (remaining < 5) break;
      if ((cursor[4] >> 4) == 1) {
        if (remaining < 10) break;
        out->version = 2;
        if (aspect == 2) out->display_width = 4, out->display_height = 3;
        if (aspect == 3) out->display_width = 16, out->display_height = 9;
        if (aspect == 4) out->display_width = 221, out->display_height = 100;
        if (ext) {
          const uint8_t* e = cursor;
          ext->profile_and_level_indication = uint32_t{e[4] & 0xFu} << 4 | e[5] >> 4;
          ext->progressive_sequence = (e[5] >> 3) & 1;
          ext->chroma_format = (e[5] >> 1) & 3;
          ext->horizontal_size_extension = uint32_t{e[5] & 1u} << 1 | e[6] >> 7;
          ext->vertical_size_extension = (e[6] >> 5) & 3;
          ext->bit_rate_extension = uint32_t{e[6] & 0x1Fu} << 7 | e[7] >> 1;
          ext->marker_bit = e[7] & 1;
          ext->vbv_buffer_size_extension = e[8];
          ext->low_delay = e[9] >> 7;
          ext->frame_rate_extension_n = (e[9] >> 5) & 3;
          ext->frame_rate_extension_d = e[9] & 0x1F;
        }
        append(cursor, 10);
        out->copied_length = copied;
        out->header_length = header;
        return 1;
      }
    } else if (code == kPictureStartCode || code == kUserDataStartCode || code == kGroupStartCode) {
      out->copied_length = copied;
      out->header_length = header;
      return 1;
    }
    ++cursor;
    --remaining;
  }
  out->header_length = 0;
  return 1;
}

int32_t ParsePictureHeader(uint32_t kind, const uint8_t* d, uint32_t length, PICEXT_INFO* out) {
  if (length < 8) return kMuxMoreData;
  if (!has_prefix(d) || d[3] != 0x00) return -1;
  out->temporal_reference = uint32_t{d[4]} << 2 | d[5] >> 6;
  out->picture_coding_type = (d[5] >> 3) & 7;
  out->vbv_delay = uint32_t{d[5] & 7u} << 13 | uint32_t{d[6]} << 5 | d[7] >> 3;
  if (kind == 1) {
    out->picture_structure = 3;
    out->top_field_first = 0;
    out->repeat_first_field = 0;
    out->progressive_frame = 1;
  } else if (kind == 2) {
    for (uint32_t i = 8; i + 4 <= length; ++i) {
      if (!has_prefix(d + i) || d[i + 3] != 0xB5) continue;
      if (i + 9 > length) return kMuxMoreData;
      if ((d[i + 4] >> 4) != 8) return -1;
      out->picture_structure = d[i + 6] & 3;
      out->top_field_first = d[i + 7] >> 7;
      out->repeat_first_field = (d[i + 7] >> 1) & 1;
      out->progressive_frame = d[i + 8] >> 7;
      return 0;
    }
    return kMuxMoreData;
  }
  return 0;
}

double GetPictDuring(const SEQEXT_INFO& sequence, const PICEXT_INFO& picture) {
  if (picture.picture_structure != 3) return 0.5;
  if (sequence.progressive_sequence) {
    if (picture.repeat_first_field) return picture.top_field_first ? 3.0 : 2.0;
    return 1.0;
  }
  return picture.progressive_frame && picture.repeat_first_field ? 1.5 : 1.0;
}

}  // namespace MPGVIDTOOLS
