/*
 * Decodes the packet headers, PES and pack headers and tables of an MPEG-2 transport stream into
 * the object's own records. Table payloads run through PrecessTSSection, which gathers a section
 * across packets in an Assembly and hands the finished bytes to a parser that checks the CRC and
 * fills the table's record. The PAT should come first, because its programs tell which PIDs carry
 * program maps or network tables and which program's PMT is taken. The PMT then answers the
 * questions about elementary streams and PCR PIDs, and a changed PMT also notes which PIDs are
 * new.
 */
#include "disc-writer/bdav/seek/mpeg_header.h"

#include <algorithm>

#include "disc-writer/bdav/seek/seek_utility.h"

namespace _BDAV_SEEK_LIB {

namespace {

// A bounded reading cursor over bytes.
struct Reader {
  _QV_BIT_STREAM_STRUC c;
  Reader(const uint8_t* data, size_t length) {
    CBitOperator::InitBitSearch(&c, data, static_cast<int32_t>(std::min<size_t>(length, 0x7FFFFFFF)));
  }
  uint32_t bits(int n) { return CBitOperator::Getbits(&c, n, 1); }
};

// A 33-bit time stamp as PES headers carry it: 3 + 15 + 15 bits between marker bits.
int64_t read_time_stamp(_QV_BIT_STREAM_STRUC* c, int mode) {
  // The prefix and marker bits are passed over unchecked. The whole stamp takes 4 + 3 + 1 + 15 + 1
  // + 15 + 1 = 40 bits, the five bytes PacketHeader tests for.
  CBitOperator::Getbits(c, 4, mode);
  int64_t t = static_cast<int64_t>(CBitOperator::Getbits(c, 3, mode)) << 30;
  CBitOperator::Getbits(c, 1, mode);
  t |= static_cast<int64_t>(CBitOperator::Getbits(c, 15, mode)) << 15;
  CBitOperator::Getbits(c, 1, mode);
  t |= CBitOperator::Getbits(c, 15, mode);
  CBitOperator::Getbits(c, 1, mode);
  return t;
}

// Calls each(tag, body, length) for the whole descriptors of [data, data + length); a
// descriptor whose length passes the loop ends it. Returns the bytes of whole descriptors.
template <typename Each>
size_t walk_descriptors(const uint8_t* data, size_t length, Each each) {
  size_t p = 0;
  // In a 7-byte loop, a descriptor with length byte 4 takes 6 bytes; the single byte left cannot
  // hold a tag and a length, so 6 is returned.
  while (p + 2 <= length) {
    const uint8_t tag = data[p], dl = data[p + 1];
    if (p + 2 + dl > length) break;
    each(tag, data + p + 2, dl);
    p += 2 + static_cast<size_t>(dl);
  }
  return p;
}

// Header of a long-form section: table id, syntax indicator, length as assembled, and the
// current_next_indicator. False for a section that is not one of `table_id` in force now.
bool long_section(const uint8_t* s, size_t n, uint8_t table_id, size_t minimum) {
  // The length test comes first because the bytes read here and below reach s[5]. The callers'
  // minimum is the fixed part of the section plus the 4-byte CRC, 8 + 4 = 12 for a PAT.
  if (n < minimum || s[0] != table_id || !(s[1] & 0x80)) return false;
  if (CCRC32::Check32BitCRC(s, n) != 0) return false;
  return (s[5] & 0x01) != 0;
}

}  // namespace

int32_t CMPEGHeader::TSPacket(CBitOperator&, _QV_BIT_STREAM_STRUC* c, int mode) {
  // The cursor must stand behind the sync byte; these fields fill the three bytes that follow it.
  ts_.transport_error_indicator = static_cast<uint8_t>(CBitOperator::Getbits(c, 1, mode));
  ts_.payload_unit_start_indicator = static_cast<uint8_t>(CBitOperator::Getbits(c, 1, mode));
  ts_.transport_priority = static_cast<uint8_t>(CBitOperator::Getbits(c, 1, mode));
  ts_.PID = static_cast<uint16_t>(CBitOperator::Getbits(c, 13, mode));
  ts_.transport_scrambling_control = static_cast<uint8_t>(CBitOperator::Getbits(c, 2, mode));
  ts_.adaptation_field_control = static_cast<uint8_t>(CBitOperator::Getbits(c, 2, mode));
  ts_.continuity_counter = static_cast<uint8_t>(CBitOperator::Getbits(c, 4, mode));
  // Cleared per packet, so one without an adaptation field does not show the PCR or discontinuity
  // of the packet before.
  af_ = _TS_ADAPTATION_FIELD();
  return 0;
}

int32_t CMPEGHeader::TS_AdaptationField(CBitOperator&, _QV_BIT_STREAM_STRUC* c, int mode) {
  af_ = _TS_ADAPTATION_FIELD();
  af_.adaptation_field_length = static_cast<uint8_t>(CBitOperator::Getbits(c, 8, mode));
  const int32_t length = af_.adaptation_field_length;
  if (length > CBitOperator::BytesLeft(c)) {
    // Longer than its packet: not followed, and the packet carries no payload.
    CBitOperator::SkipBytes(c, CBitOperator::BytesLeft(c));
    return 0;
  }
  af_.valid = 1;
  if (length == 0) return 0;
  // The fields are read through a cursor that ends with the adaptation field, so a field that
  // claims too much gets zeros, not payload bytes.
  Reader r(c->buffer + CBitOperator::NextByte(c), static_cast<size_t>(length));
  af_.discontinuity_indicator = static_cast<uint8_t>(r.bits(1));
  af_.random_access_indicator = static_cast<uint8_t>(r.bits(1));
  af_.elementary_stream_priority_indicator = static_cast<uint8_t>(r.bits(1));
  af_.PCR_flag = static_cast<uint8_t>(r.bits(1));
  af_.OPCR_flag = static_cast<uint8_t>(r.bits(1));
  af_.splicing_point_flag = static_cast<uint8_t>(r.bits(1));
  af_.transport_private_data_flag = static_cast<uint8_t>(r.bits(1));
  af_.adaptation_field_extension_flag = static_cast<uint8_t>(r.bits(1));
  // used counts the bytes taken, starting with the flag byte. A PCR needs 1 + 6 = 7, so with a
  // length of 6 its flag is withdrawn and the zero base is not taken for a clock value.
  int32_t used = 1;
  // A flagged field that passes the adaptation field is not taken.
  if (af_.PCR_flag) {
    if (used + 6 > length) {
      af_.PCR_flag = 0;
    } else {
      af_.program_clock_reference_base = static_cast<int64_t>(r.bits(1)) << 32 | r.bits(32);
      r.bits(6);
      af_.program_clock_reference_extension = static_cast<uint16_t>(r.bits(9));
      used += 6;
    }
  }
  if (af_.OPCR_flag && used + 6 <= length) {
    af_.original_program_clock_reference_base = static_cast<int64_t>(r.bits(1)) << 32 | r.bits(32);
    r.bits(6);
    af_.original_program_clock_reference_extension = static_cast<uint16_t>(r.bits(9));
    used += 6;
  }
  if (af_.splicing_point_flag && used + 1 <= length) {
    af_.splice_countdown = static_cast<int8_t>(r.bits(8));
    used += 1;
  }
  if (af_.transport_private_data_flag && used + 1 <= length) {
    af_.transport_private_data_length = static_cast<uint8_t>(r.bits(8));
    used += 1;
    const int32_t skip = std::min<int32_t>(af_.transport_private_data_length, length - used);
    CBitOperator::SkipBytes(&r.c, skip);
    used += skip;
  }
  if (af_.adaptation_field_extension_flag && used + 1 <= length) {
    // The extension is the last part read, so used is not carried on; reads beyond the field give
    // 0.
    af_.adaptation_field_extension_length = static_cast<uint8_t>(r.bits(8));
    af_.ltw_flag = static_cast<uint8_t>(r.bits(1));
    af_.piecewise_rate_flag = static_cast<uint8_t>(r.bits(1));
    af_.seamless_splice_flag = static_cast<uint8_t>(r.bits(1));
    r.bits(5);
    if (af_.ltw_flag) {
      af_.ltw_valid_flag = static_cast<uint8_t>(r.bits(1));
      af_.ltw_offset = static_cast<uint16_t>(r.bits(15));
    }
    if (af_.piecewise_rate_flag) {
      r.bits(2);
      af_.piecewise_rate = r.bits(22);
    }
    if (af_.seamless_splice_flag) {
      af_.splice_type = static_cast<uint8_t>(CBitOperator::Getbits(&r.c, 4, 1));
      int64_t t = static_cast<int64_t>(r.bits(3)) << 30;
      r.bits(1);
      t |= static_cast<int64_t>(r.bits(15)) << 15;
      r.bits(1);
      t |= r.bits(15);
      af_.DTS_next_AU = t;
    }
  }
  // c still stands behind the length byte, since the fields were read through r. Skipping by the
  // declared length reaches the payload however much of the field was understood.
  CBitOperator::SkipBytes(c, length);
  return 0;
}

int32_t CMPEGHeader::PacketHeader(CBitOperator&, _QV_BIT_STREAM_STRUC* c, int mode, _PES_HEADER* header) {
  pes_ = _PES_HEADER();
  CBitOperator::Getbits(c, 8, mode);  // '10', scrambling, priority, alignment, copyright, original
  pes_.PTS_DTS_flags = static_cast<uint8_t>(CBitOperator::Getbits(c, 2, mode));
  CBitOperator::Getbits(c, 6, mode);
  pes_.PES_header_data_length = static_cast<uint8_t>(CBitOperator::Getbits(c, 8, mode));
  const int32_t length = pes_.PES_header_data_length;
  int32_t result = 0;
  // A header longer than the remaining bytes gives -1 and a cleared record, so no half-read time
  // stamp is handed out.
  if (c->end_flag || length > CBitOperator::BytesLeft(c)) {
    pes_ = _PES_HEADER();
    result = -1;
  } else if (length > 0) {
    _QV_BIT_STREAM_STRUC h;
    CBitOperator::InitBitSearch(&h, c->buffer + CBitOperator::NextByte(c), length);
    if ((pes_.PTS_DTS_flags & 0x2) && length >= 5) pes_.PTS = read_time_stamp(&h, 1);
    if (pes_.PTS_DTS_flags == 0x3 && length >= 10) pes_.DTS = read_time_stamp(&h, 1);
    // The flags are cut down to the stamps that fit: flags 3 with 7 header bytes yield a PTS and
    // flags 2; with fewer than 5 bytes they become 0.
    if (pes_.PTS_DTS_flags == 0x3 && length < 10) pes_.PTS_DTS_flags = length >= 5 ? 0x2 : 0;
    if (pes_.PTS_DTS_flags == 0x2 && length < 5) pes_.PTS_DTS_flags = 0;
    // Passes optional fields and stuffing too, leaving the cursor on the first byte of the
    // elementary stream.
    CBitOperator::SkipBytes(c, length);
  } else {
    pes_.PTS_DTS_flags = 0;
  }
  if (header) *header = pes_;
  return result;
}

int32_t CMPEGHeader::PackHeader(CBitOperator&, _QV_BIT_STREAM_STRUC* c, int mode, _PACK_HEADER* out) {
  _PACK_HEADER p;
  const uint32_t lead = CBitOperator::Getbits(c, 2, mode);
  if (lead == 0x1) {  // MPEG-2: '01'
    int64_t scr = static_cast<int64_t>(CBitOperator::Getbits(c, 3, mode)) << 30;
    CBitOperator::Getbits(c, 1, mode);
    scr |= static_cast<int64_t>(CBitOperator::Getbits(c, 15, mode)) << 15;
    CBitOperator::Getbits(c, 1, mode);
    scr |= CBitOperator::Getbits(c, 15, mode);
    CBitOperator::Getbits(c, 1, mode);
    p.system_clock_reference_base = scr;
    p.system_clock_reference_extension = static_cast<uint16_t>(CBitOperator::Getbits(c, 9, mode));
    CBitOperator::Getbits(c, 1, mode);
    p.program_mux_rate = CBitOperator::Getbits(c, 22, mode);
    CBitOperator::Getbits(c, 2, mode);
    CBitOperator::Getbits(c, 5, mode);
    // With this 3-bit count the fields make 80 bits, so the cursor is on a byte boundary, as
    // SkipBytes needs, and up to 7 stuffing bytes are passed.
    CBitOperator::SkipBytes(c, static_cast<int32_t>(CBitOperator::Getbits(c, 3, mode)));
  } else {  // MPEG-1: '0010'
    CBitOperator::Getbits(c, 2, mode);
    int64_t scr = static_cast<int64_t>(CBitOperator::Getbits(c, 3, mode)) << 30;
    CBitOperator::Getbits(c, 1, mode);
    scr |= static_cast<int64_t>(CBitOperator::Getbits(c, 15, mode)) << 15;
    CBitOperator::Getbits(c, 1, mode);
    scr |= CBitOperator::Getbits(c, 15, mode);
    CBitOperator::Getbits(c, 2, mode);
    p.system_clock_reference_base = scr;
    p.program_mux_rate = CBitOperator::Getbits(c, 22, mode);
    CBitOperator::Getbits(c, 1, mode);
  }
  if (out) *out = p;
  return c->end_flag ? -1 : 0;
}

int32_t CMPEGHeader::SystemHeader(CBitOperator&, _QV_BIT_STREAM_STRUC* c, int mode, _SYSTEM_HEADER* out) {
  _SYSTEM_HEADER h;
  const int32_t length = static_cast<int32_t>(CBitOperator::Getbits(c, 16, mode));
  if (length > CBitOperator::BytesLeft(c)) return -1;
  _QV_BIT_STREAM_STRUC r;
  CBitOperator::InitBitSearch(&r, c->buffer + CBitOperator::NextByte(c), length);
  CBitOperator::Getbits(&r, 1, 1);
  h.rate_bound = CBitOperator::Getbits(&r, 22, 1);
  CBitOperator::Getbits(&r, 1, 1);
  h.audio_bound = static_cast<uint8_t>(CBitOperator::Getbits(&r, 6, 1));
  CBitOperator::Getbits(&r, 5, 1);
  h.video_bound = static_cast<uint8_t>(CBitOperator::Getbits(&r, 5, 1));
  CBitOperator::SkipBytes(c, length);
  if (out) *out = h;
  return 0;
}

CMPEGHeader::Assembly* CMPEGHeader::AssemblyOf(uint8_t table) {
  switch (table) {
    case kTablePAT: return &pat_asm_;
    case kTableCAT: return &cat_asm_;
    case kTablePMT: return &pmt_asm_;
    case kTableNIT: return &nit_asm_;
    case kTableSDT: return &sdt_asm_;
    case kTableSIT: return &sit_asm_;
    default: return nullptr;
  }
}

template <typename OnSection>
void CMPEGHeader::PrecessTSSection_2ndLoop(Assembly& a, const uint8_t* data, size_t length, uint16_t,
                                           OnSection on_section) {
  size_t p = 0;
  while (p < length && a.state == kTableCollecting) {
    // need is 0 until the three bytes with the section length are in; they may be split between
    // packets.
    if (a.need == 0) {
      while (p < length && a.bytes.size() < 3) a.bytes.push_back(data[p++]);
      if (a.bytes.size() < 3) return;
      // The 12-bit length counts what follows it, hence + 3: bytes B0 0D give 13 + 3 = 16. A
      // length of 0 gives need 3, completes at once and fails the parser's minimum size.
      a.need = static_cast<uint32_t>(((a.bytes[1] & 0x0F) << 8 | a.bytes[2]) + 3);
      if (a.need > kMaxSection) {
        a = Assembly{kTableIdle, a.pid, 0, {}};
        return;
      }
    }
    const size_t take = std::min<size_t>(a.need - a.bytes.size(), length - p);
    a.bytes.insert(a.bytes.end(), data + p, data + p + take);
    p += take;
    if (a.bytes.size() == a.need) {
      // A bad CRC leaves the table as it was: not complete, no new version.
      a.state = on_section(a.bytes.data(), a.bytes.size()) ? kTableComplete : kTableIdle;
      // Cleared after the parser has run, because it was given a pointer into these bytes; the
      // parsers copy what they keep.
      a.bytes.clear();
      a.bytes.shrink_to_fit();
      return;
    }
  }
}

template <typename OnSection>
void CMPEGHeader::PrecessTSSection(Assembly& a, const uint8_t* payload, size_t length, bool unit_start, uint16_t pid,
                                   OnSection on_section) {
  // A continuation packet counts when a section is being collected on this very PID; otherwise its
  // start was missed and it is dropped.
  if (!unit_start) {
    if (a.state == kTableCollecting && a.pid == pid) PrecessTSSection_2ndLoop(a, payload, length, pid, on_section);
    return;
  }
  const int32_t start_at = SkipTSSectionPointerField(payload, length);
  if (start_at < 0) {  // a pointer_field past the payload drops the section start
    a = Assembly{kTableIdle, pid, 0, {}};
    return;
  }
  // With payload[0] = 5, bytes 1 to 5 finish the old section and the new one starts at byte 6.
  const size_t pointer = static_cast<size_t>(start_at) - 1;
  // The bytes before the pointer end the section being collected.
  if (a.state == kTableCollecting && a.pid == pid && pointer > 0)
    PrecessTSSection_2ndLoop(a, payload + 1, pointer, pid, on_section);
  // Restarts the assembly even when the tail has just completed a section; that success was
  // already reported through on_section.
  a.state = kTableIdle;
  a.pid = pid;
  a.need = 0;
  a.bytes.clear();
  const uint8_t* start = payload + 1 + pointer;
  const size_t rest = length - 1 - pointer;
  // rest is 0 when the pointer names the very end of the payload, so it is tested before start[0]
  // is read.
  if (rest == 0 || start[0] == 0xFF) return;  // stuffing
  a.state = kTableCollecting;
  PrecessTSSection_2ndLoop(a, start, rest, pid, on_section);
}

int32_t CMPEGHeader::SkipTSSectionPointerField(const uint8_t* payload, size_t length) {
  // The comparison lets the pointer reach the end exactly: with 184 payload bytes, a pointer of
  // 183 gives 184 and one of 184 gives -1.
  if (length < 1 || 1 + static_cast<size_t>(payload[0]) > length) return -1;
  return 1 + payload[0];
}

bool CMPEGHeader::Assemble(Assembly& a, const uint8_t* payload, size_t length, bool unit_start, uint16_t pid,
                           bool (CMPEGHeader::*parse)(const uint8_t*, size_t)) {
  bool done = false;
  PrecessTSSection(a, payload, length, unit_start, pid,
                   [&](const uint8_t* s, size_t n) {
                     const bool ok = (this->*parse)(s, n);
                     // One payload can end an old section and hold a whole new one, so the parser
                     // may run twice; one success is enough.
                     done = done || ok;
                     return ok;
                   });
  return done;
}

bool CMPEGHeader::TS_PAT_Field(const uint8_t* payload, size_t length, bool unit_start) {
  return Assemble(pat_asm_, payload, length, unit_start, 0x0000, &CMPEGHeader::TS_PAS_Field);
}

bool CMPEGHeader::TS_PAS_Field(const uint8_t* s, size_t n) {
  if (!long_section(s, n, kTablePAT, 12)) return false;
  _pasFIELDPROP fresh;
  Reader r(s + 3, n - 7);
  fresh.transport_stream_id = static_cast<uint16_t>(r.bits(16));
  r.bits(2);
  fresh.version_number = static_cast<uint8_t>(r.bits(5));
  fresh.current_next_indicator = static_cast<uint8_t>(r.bits(1));
  fresh.section_number = static_cast<uint8_t>(r.bits(8));
  fresh.last_section_number = static_cast<uint8_t>(r.bits(8));
  // A 16-byte section holds one program: its entry is bytes 8 to 11, and the CRC starts at 12.
  for (size_t p = 8; p + 4 <= n - 4; p += 4) {
    _pasPROGRAM e;
    e.program_number = static_cast<uint16_t>(s[p] << 8 | s[p + 1]);
    e.PID = static_cast<uint16_t>((s[p + 2] & 0x1F) << 8 | s[p + 3]);
    fresh.programs.push_back(e);
  }
  fresh.state = kTableComplete;
  // A complete PAT is replaced only when ComparePASProp asks for it; one that is not complete, as
  // after ResetFlag, gives way regardless. TS_PAT_Field reports success both ways.
  if (ComparePASProp(fresh) || pat_.state != kTableComplete) pat_ = std::move(fresh);
  return true;
}

bool CMPEGHeader::TS_CAS_Field(const uint8_t* s, size_t n) {
  if (!long_section(s, n, kTableCAT, 12)) return false;
  cat_state_ = kTableComplete;
  return true;
}

bool CMPEGHeader::TS_CAT_Field(const uint8_t* payload, size_t length, bool unit_start) {
  return Assemble(cat_asm_, payload, length, unit_start, 0x0001, &CMPEGHeader::TS_CAS_Field);
}

bool CMPEGHeader::TS_PMT_Field(const uint8_t* payload, size_t length, bool unit_start, uint16_t pid) {
  return Assemble(pmt_asm_, payload, length, unit_start, pid, &CMPEGHeader::TS_PMS_Field);
}

bool CMPEGHeader::ComparePMSProp(const _pmsFIELDPROP& fresh) const {
  if (pmt_history_.empty()) return true;
  const _pmsFIELDPROP& kept = pmt_history_.back();
  // version_number is left out of the comparison: a raised number over the same contents is no
  // change, and changed contents under the old number are one.
  return fresh.program_number != kept.program_number || fresh.PCR_PID != kept.PCR_PID ||
         fresh.program_descriptors != kept.program_descriptors || fresh.streams != kept.streams;
}

bool CMPEGHeader::TS_PMS_Field(const uint8_t* s, size_t n) {
  if (!long_section(s, n, kTablePMT, 16)) return false;
  const size_t end = n - 4;
  _pmsFIELDPROP fresh;
  fresh.program_number = static_cast<uint16_t>(s[3] << 8 | s[4]);
  // In a stream of several programs, the first program of the PAT is the one analysed.
  for (const _pasPROGRAM& p : pat_.programs) {
    // Program 0 names the network PID. The first real program then decides: with 0, 1 and 2 in the
    // PAT, a PMT of program 2 is refused. While the list is empty, before a PAT has been parsed, a
    // PMT of whichever program passes.
    if (p.program_number == 0) continue;
    if (p.program_number != fresh.program_number) return false;
    break;
  }
  fresh.version_number = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  fresh.current_next_indicator = 1;
  fresh.PCR_PID = static_cast<uint16_t>((s[8] & 0x1F) << 8 | s[9]);
  const size_t program_info_length = static_cast<size_t>((s[10] & 0x0F) << 8 | s[11]);
  // Clipped to the start of the CRC; the minimum of 16 keeps end at 12 or more, so loop_end - 12
  // cannot wrap below zero. The stream loop starts from the unclipped length and so does not run
  // when that is too long.
  const size_t loop_end = std::min(end, 12 + program_info_length);
  const size_t whole = walk_descriptors(s + 12, loop_end - 12, [&](uint8_t tag, const uint8_t* body, uint8_t dl) {
    fresh.ext.HDMV_PMT_1stLoop(tag, body, dl);
  });
  fresh.program_descriptors.assign(s + 12, s + 12 + whole);
  for (size_t p = 12 + program_info_length; p + 5 <= end;) {
    _esFIELDPROP e;
    e.stream_type = s[p];
    e.PID = static_cast<uint16_t>((s[p + 1] & 0x1F) << 8 | s[p + 2]);
    const size_t es_info_length = static_cast<size_t>((s[p + 3] & 0x0F) << 8 | s[p + 4]);
    if (p + 5 + es_info_length > end) break;  // passes the section: ends the loop
    const size_t kept = walk_descriptors(s + p + 5, es_info_length, [&](uint8_t tag, const uint8_t* body, uint8_t dl) {
      fresh.ext.HDMV_PMT_2ndLoop(e.stream_type, e.PID, tag, body, dl);
    });
    e.descriptors.assign(s + p + 5, s + p + 5 + kept);
    fresh.streams.push_back(std::move(e));
    // Steps by the declared length, not by kept, so a broken descriptor does not shift the next
    // stream.
    p += 5 + es_info_length;
  }
  fresh.state = kTableComplete;
  // Compared before fresh joins the history, or it would be compared with itself.
  new_pmt_version_ = ComparePMSProp(fresh);
  if (new_pmt_version_) {
    if (!pmt_history_.empty()) {
      // old refers into pmt_history_, so it is read before push_back and erase can move the
      // entries. The first PMT has no predecessor, and its streams are not listed as new.
      const _pmsFIELDPROP& old = pmt_history_.back();
      new_pids_.clear();
      for (const _esFIELDPROP& e : fresh.streams)
        if (!old.stream(e.PID)) new_pids_.push_back(e.PID);
      // IsPCR_PID goes on accepting the old PCR PID until the new one is seen; 0x1FFF, the
      // null-packet PID, stands for none.
      previous_pcr_pid_ = old.PCR_PID != fresh.PCR_PID ? old.PCR_PID : 0x1FFF;
    }
    pmt_history_.push_back(fresh);
    if (pmt_history_.size() > 2) pmt_history_.erase(pmt_history_.begin());
    ++pmt_versions_;
  }
  pmt_ = std::move(fresh);
  return true;
}

// Returns the id of the table completed by this payload, or 0. NIT and SIT may come on the same
// PID, so the table met last on a PID is remembered, and packets without a section start go to
// that table's assembly.
uint8_t CMPEGHeader::TS_NIT_Field(const uint8_t* payload, size_t length, bool unit_start, uint16_t pid) {
  NetworkTable* known = nullptr;
  for (NetworkTable& t : network_tables_)
    if (t.pid == pid) known = &t;
  uint8_t done = 0;
  auto parse = [&](uint8_t table_id) {
    return [&, table_id](const uint8_t* s, size_t n) {
      const bool ok = table_id == kTableNIT ? TS_NIS_Field(s, n) : HDMV_SIS_Field(s, n);
      if (ok) done = table_id;
      return ok;
    };
  };
  if (unit_start && length >= 1 && 1 + static_cast<size_t>(payload[0]) < length) {
    const uint8_t table_id = payload[1 + payload[0]];
    if (table_id == kTableNIT || table_id == kTableSIT) {
      // The bytes before the pointer end the section of the other table met before.
      if (known && known->table_id != table_id) {
        Assembly* before = AssemblyOf(known->table_id);
        if (before->state == kTableCollecting && before->pid == pid && payload[0] > 0)
          PrecessTSSection_2ndLoop(*before, payload + 1, payload[0], pid, parse(known->table_id));
        if (before->state == kTableCollecting) before->state = kTableIdle;
        known->table_id = table_id;
      } else if (!known && network_tables_.size() < 6) {
        network_tables_.push_back({pid, table_id});
        known = &network_tables_.back();
      }
    }
  }
  // Taken for a PID on which no NIT or SIT has started yet, or for a further PID once six are
  // remembered.
  if (!known) return 0;
  PrecessTSSection(*AssemblyOf(known->table_id), payload, length, unit_start, pid, parse(known->table_id));
  return done;
}

bool CMPEGHeader::TS_NIS_Field(const uint8_t* s, size_t n) {
  if (!long_section(s, n, kTableNIT, 16)) return false;
  const size_t end = n - 4;
  _nisFIELDPROP fresh;
  fresh.network_id = static_cast<uint16_t>(s[3] << 8 | s[4]);
  fresh.version_number = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  const size_t dl = static_cast<size_t>((s[8] & 0x0F) << 8 | s[9]);
  const size_t loop_end = std::min(end, 10 + dl);
  const size_t whole = walk_descriptors(s + 10, loop_end - 10, [&](uint8_t tag, const uint8_t* body, uint8_t l) {
    // The one network descriptor evaluated; the rest are kept as raw bytes, and the
    // transport-stream loop behind them is not read.
    if (tag == 0xFE) fresh.ext.ParseSystemManagementDescriptor(body, l);
  });
  fresh.network_descriptors.assign(s + 10, s + 10 + whole);
  fresh.state = kTableComplete;
  if (CompareNISProp(fresh) || nit_.state != kTableComplete) nit_ = std::move(fresh);
  return true;
}

bool CMPEGHeader::HDMV_SIS_Field(const uint8_t* s, size_t n) {
  if (!long_section(s, n, kTableSIT, 16)) return false;
  const size_t end = n - 4;
  _sisFIELDPROP fresh;
  fresh.version_number = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  const size_t til = static_cast<size_t>((s[8] & 0x0F) << 8 | s[9]);
  const size_t loop_end = std::min(end, 10 + til);
  const size_t whole = walk_descriptors(s + 10, loop_end - 10, [&](uint8_t tag, const uint8_t* body, uint8_t l) {
    fresh.ext.HDMV_SIT_1stLoop(tag, body, l);
  });
  fresh.transmission_descriptors.assign(s + 10, s + 10 + whole);
  // Starts from the unclipped length, so an overlong first loop leaves no services; p + 4 covers
  // the entry's fixed bytes before they are read.
  for (size_t p = 10 + til; p + 4 <= end;) {
    _sisSERVICE service;
    service.service_id = static_cast<uint16_t>(s[p] << 8 | s[p + 1]);
    service.running_status = static_cast<uint8_t>((s[p + 2] >> 4) & 0x07);
    const size_t sll = static_cast<size_t>((s[p + 2] & 0x0F) << 8 | s[p + 3]);
    if (p + 4 + sll > end) break;
    const size_t kept = walk_descriptors(s + p + 4, sll, [&](uint8_t tag, const uint8_t* body, uint8_t l) {
      fresh.ext.HDMV_SIT_2ndLoop(tag, body, l);
    });
    service.descriptors.assign(s + p + 4, s + p + 4 + kept);
    fresh.services.push_back(std::move(service));
    p += 4 + sll;
  }
  fresh.state = kTableComplete;
  sit_ = std::move(fresh);
  return true;
}

bool CMPEGHeader::TS_SDT_Field(const uint8_t* payload, size_t length, bool unit_start) {
  return Assemble(sdt_asm_, payload, length, unit_start, 0x0011, &CMPEGHeader::TS_SDS_Field);
}

bool CMPEGHeader::TS_SDS_Field(const uint8_t* s, size_t n) {
  if (!long_section(s, n, kTableSDT, 15)) return false;
  const size_t end = n - 4;
  _sdsFIELDPROP fresh;
  fresh.transport_stream_id = static_cast<uint16_t>(s[3] << 8 | s[4]);
  fresh.version_number = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  fresh.original_network_id = static_cast<uint16_t>(s[8] << 8 | s[9]);
  for (size_t p = 11; p + 5 <= end;) {
    _sdsSERVICE service;
    service.service_id = static_cast<uint16_t>(s[p] << 8 | s[p + 1]);
    service.EIT_schedule_flag = (s[p + 2] >> 1) & 1;
    service.EIT_present_following_flag = s[p + 2] & 1;
    service.running_status = static_cast<uint8_t>(s[p + 3] >> 5);
    service.free_CA_mode = (s[p + 3] >> 4) & 1;
    const size_t dll = static_cast<size_t>((s[p + 3] & 0x0F) << 8 | s[p + 4]);
    if (p + 5 + dll > end) break;
    // Copied whole, not walked, so a partial last descriptor may be among the bytes.
    service.descriptors.assign(s + p + 5, s + p + 5 + dll);
    fresh.services.push_back(std::move(service));
    p += 5 + dll;
  }
  fresh.state = kTableComplete;
  sdt_ = std::move(fresh);
  return true;
}

bool CMPEGHeader::IsProgramMapPID(uint16_t pid) const {
  for (const _pasPROGRAM& p : pat_.programs)
    if (p.program_number != 0 && p.PID == pid) return true;
  return false;
}

bool CMPEGHeader::IsNetworkPID(uint16_t pid) const {
  for (const _pasPROGRAM& p : pat_.programs)
    if (p.program_number == 0 && p.PID == pid) return true;
  return false;
}

bool CMPEGHeader::IsElementaryPID(uint16_t pid, uint8_t* stream_type, uint8_t* new_flag) {
  if (new_flag) *new_flag = 0;
  const _esFIELDPROP* e = pmt_.stream(pid);
  if (!e) return false;
  if (stream_type) *stream_type = e->stream_type;
  // Being new is reported once: the PID leaves the list here, also when new_flag is null, so the
  // next packet of the stream gets 0.
  auto it = std::find(new_pids_.begin(), new_pids_.end(), pid);
  if (it != new_pids_.end()) {
    new_pids_.erase(it);
    if (new_flag) *new_flag = 1;
  }
  return true;
}

bool CMPEGHeader::IsPCR_PID(uint16_t pid) {
  // Refusing 0x1FFF also keeps null packets from matching previous_pcr_pid_ while it holds its
  // value for none.
  if (pmt_.state != kTableComplete || pid == 0x1FFF) return false;
  if (pid == pmt_.PCR_PID) {
    // The new clock has arrived, so the old PID stops counting as a PCR PID.
    previous_pcr_pid_ = 0x1FFF;
    return true;
  }
  return pid == previous_pcr_pid_;
}

void CMPEGHeader::InitPayloadFlag() {
  // Needs a parsed PAT. Dropping network_tables_ means TS_NIT_Field must see a section start on a
  // PID again before it follows that PID.
  network_pids_.clear();
  network_tables_.clear();
  for (const _pasPROGRAM& p : pat_.programs)
    if (p.program_number == 0) network_pids_.push_back(p.PID);
}

uint8_t CMPEGHeader::PickupFlag(uint8_t table) const {
  switch (table) {
    case kTablePAT: return pat_.state;
    case kTableCAT: return cat_state_;
    case kTablePMT: return pmt_.state;
    case kTableNIT: return nit_.state;
    case kTableSDT: return sdt_.state;
    case kTableSIT: return sit_.state;
    default: return kTableIdle;
  }
}

void CMPEGHeader::ResetFlag(uint8_t table) {
  // Drops a half-collected section. The records keep their contents and just lose their state:
  // IsProgramMapPID still answers from pat_, and pmt_history_ stays, so the same PMT arriving
  // again is not a new version.
  if (Assembly* a = AssemblyOf(table)) *a = Assembly{};
  switch (table) {
    case kTablePAT: pat_.state = kTableIdle; break;
    case kTableCAT: cat_state_ = kTableIdle; break;
    case kTablePMT: pmt_.state = kTableIdle; break;
    case kTableNIT: nit_.state = kTableIdle; break;
    case kTableSDT: sdt_.state = kTableIdle; break;
    case kTableSIT: sit_.state = kTableIdle; break;
    default: break;
  }
}

// Goes further than ResetFlag: the contents and the PMT history go too, so the next PMT counts as
// the first.
void CMPEGHeader::InitParams() {
  ts_ = _TS_PACKET_HEADER();
  af_ = _TS_ADAPTATION_FIELD();
  pes_ = _PES_HEADER();
  pat_.clear();
  pmt_.clear();
  nit_.clear();
  sit_.clear();
  sdt_.clear();
  pat_asm_ = cat_asm_ = pmt_asm_ = nit_asm_ = sdt_asm_ = sit_asm_ = Assembly{};
  cat_state_ = kTableIdle;
  new_pmt_version_ = false;
  pmt_versions_ = 0;
  pmt_history_.clear();
  new_pids_.clear();
  previous_pcr_pid_ = 0x1FFF;
  network_pids_.clear();
  network_tables_.clear();
}

}  // namespace _BDAV_SEEK_LIB
