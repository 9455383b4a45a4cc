/*
 * Keeps track of a stream's PAT and PMT so that other code can ask what a PID carries. Packets of
 * a table PID go through a payload manager that joins them into a section, a field parser then
 * checks and unpacks it, and the table manager adopts it when its version differs. The PAT has to
 * come first, since it supplies the PMT's PID. The growing byte buffer used for the joining is
 * defined here too, together with the packet header reader.
 */
#include "disc-writer/move/cutter/tlf_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace TLF_LIB {

// Appends to the buffer or overwrites it from the start. Passing the limit or failing to allocate
// leaves the old content intact; null or empty input succeeds and changes nothing, even without
// append.
int32_t CBufferManager::SetData(const uint8_t* bytes, uint32_t n, bool append, uint32_t limit) {
  if (!bytes || n == 0) return 0;
  // The sum is taken in 64 bits so that it cannot wrap before the limit test.
  const uint64_t needed = append ? uint64_t{used_} + n : n;
  if (needed > limit) return kTlfNoMemory;
  if (needed > capacity_) {
    // Growing by half at least keeps a GOP gathered packet by packet from copying itself over
    // and over; never past the limit.
    uint64_t grow = std::max<uint64_t>(needed, uint64_t{capacity_} + capacity_ / 2);
    // With 1000 bytes held and 1188 needed, the buffer grows to 1500; under a limit of 1400 it
    // grows to 1400, which still suffices because needed has passed the limit test.
    if (grow > limit) grow = limit;
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(grow)));
    if (!grown) return kTlfNoMemory;
    std::memset(grown + capacity_, 0, static_cast<size_t>(grow - capacity_));
    data_ = grown;
    capacity_ = static_cast<uint32_t>(grow);
  }
  std::memmove(data_ + (append ? used_ : 0), bytes, n);
  used_ = static_cast<uint32_t>(needed);
  return 0;
}

// Drops the first n bytes and moves the rest to the front: 500 used less 188 leaves 312. Addresses
// taken from the buffer earlier then show other bytes.
void CBufferManager::SetUsedDataSize(uint32_t n) {
  if (n >= used_) {
    used_ = 0;
    return;
  }
  std::memmove(data_, data_ + n, used_ - n);
  used_ -= n;
}

// Empties the buffer but keeps its memory for the next fill; ClearMem gives the memory back.
void CBufferManager::Refresh() {
  if (data_) std::memset(data_, 0, capacity_);
  used_ = 0;
}

void CBufferManager::ClearMem() {
  std::free(data_);
  data_ = nullptr;
  used_ = capacity_ = 0;
}

bool _BD_TS_PACKET_INFO::SetData(const uint8_t* p, uint32_t length) {
  // Twelve bytes cover the farthest PCR byte read below, p[11].
  if (!p || length < 12 || p[0] != 0x47) return false;
  sync_byte = p[0];
  transport_error_indicator = p[1] >> 7;
  payload_unit_start_indicator = (p[1] >> 6) & 1;
  transport_priority = (p[1] >> 5) & 1;
  PID = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  transport_scrambling_control = p[3] >> 6;
  adaptation_field_control = (p[3] >> 4) & 3;
  continuity_counter = p[3] & 0x0F;
  adaptation_field_length = 0;
  PCR_flag = 0;
  PCR = 0;
  if (IsExistAdaptationField()) {
    adaptation_field_length = p[4];
    if (adaptation_field_length > 0) {
      PCR_flag = (p[5] >> 4) & 1;
      // The flags byte and the six PCR bytes make seven; with a shorter field the flag stays set
      // and PCR stays 0.
      if (PCR_flag && adaptation_field_length >= 7) {
        const uint64_t base = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 |
                              (p[10] >> 7);
        const uint64_t ext = uint64_t{p[10] & 1u} << 8 | p[11];
        // The 33-bit base runs at 90 kHz and the extension at 27 MHz: a base of 90000 gives
        // 27,000,000, one second.
        PCR = base * 300 + ext;
      }
    }
  }
  return true;
}

namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

// Unpacks one PAT section. Everything is checked before the first field is written, so a refused
// section leaves the old values. The CRC is stored, not verified.
bool _BD_PAT_FIELD::SetData(const uint8_t* b, uint32_t length) {
  if (!b || length < 5 || b[0] != 0x00) return false;
  const uint16_t sl = be16(b + 1) & 0x0FFF;
  if (sl < 9 || sl > 1021 || length < sl + 3u) return false;
  table_id = b[0];
  section_syntax_indicator = b[1] >> 7;
  section_length = sl;
  transport_stream_id = be16(b + 3);
  version_number = (b[5] >> 1) & 0x1F;
  current_next_indicator = b[5] & 1;
  section_number = b[6];
  last_section_number = b[7];
  // Five header bytes and four CRC bytes are not entries: a section length of 17 leaves 8 bytes,
  // two programs. Entries past kMax are left out.
  program_count = (sl - 9u) / 4;
  if (program_count > kMax) program_count = kMax;
  for (uint32_t i = 0; i < program_count; ++i) {
    program_number[i] = be16(b + 8 + 4 * i);
    PMT_PID[i] = be16(b + 10 + 4 * i) & 0x1FFF;
  }
  CRC_32 = be32(b + sl - 1);
  return true;
}

// Unpacks one PMT section. The object is cleared only after the length checks, so a refused
// section keeps the old table and an accepted one starts with its counts at zero.
bool _BD_PMT_FIELD::SetData(const uint8_t* b, uint32_t length) {
  if (!b || length < 5 || b[0] != 0x02) return false;
  const uint16_t sl = be16(b + 1) & 0x0FFF;
  if (sl < 13 || sl > 1021 || length < sl + 3u) return false;
  const uint16_t pil = be16(b + 10) & 0x0FFF;
  if (sl < pil + 13) return false;
  *this = _BD_PMT_FIELD();
  table_id = b[0];
  section_syntax_indicator = b[1] >> 7;
  section_length = sl;
  program_number = be16(b + 3);
  version_number = (b[5] >> 1) & 0x1F;
  current_next_indicator = b[5] & 1;
  section_number = b[6];
  last_section_number = b[7];
  PCR_PID = be16(b + 8) & 0x1FFF;
  program_info_length = pil;
  if (sl > 17) {
    // The bytes of the stream loop. With a section length of 23 and no program descriptors that is
    // 10: two bare entries at 12 and 17, then the CRC at 22.
    const uint32_t limit = sl - pil - 13u;
    const uint32_t max_entries = (sl - 13u) / 5;
    uint32_t consumed = 0, at = 12u + pil;
    for (uint32_t i = 0; i < max_entries && i < kMax; ++i) {
      if (at + 5 > sl + 3u - 4) break;
      stream_type[i] = b[at];
      if (b[at] == 0x02 || b[at] == 0x1B) ++video_count;
      elementary_PID[i] = be16(b + at + 1) & 0x1FFF;
      ES_info_length[i] = be16(b + at + 3) & 0x0FFF;
      ++entry_count;
      consumed += 5u + ES_info_length[i];
      // -1 stands for no component tag, which must differ from 0, the tag that default_video_in
      // looks for.
      component_tag[i] = -1;
      // An entry whose descriptors overrun the loop stays listed, but they are not read.
      if (consumed > limit) break;
      if (ES_info_length[i] >= 3) {
        for (uint32_t d = at + 5; d + 2 <= at + 5 + ES_info_length[i] && d + 2 <= sl + 3u;) {
          const uint8_t tag = b[d], len = b[d + 1];
          // Descriptor 0x52 holds the component tag in its first data byte, so 52 01 10 gives
          // 0x10. The first such descriptor counts.
          if (tag == 0x52 && len != 0 && d + 2 < sl + 3u) {
            component_tag[i] = b[d + 2];
            break;
          }
          d += 2u + len;
        }
      }
      at += 5u + ES_info_length[i];
      if (consumed >= limit) break;
    }
  }
  CRC_32 = be32(b + sl - 1);
  return true;
}

bool _BD_PMT_FIELD::IsExistH264Stream() const {
  const uint32_t n = entry_count ? entry_count : kMax;
  for (uint32_t i = 0; i < n && i < kMax; ++i)
    if (stream_type[i] == 0x1B) return true;
  return false;
}

void CPayloadManager::Initialize(const _stInitializeParam& settings) {
  settings_ = settings;
  section_.Refresh();
  packets_.Refresh();
  published_length_ = 0;
}

// Stores the packet and rebuilds the section from the first stored packet that has a payload
// start. An unfinished section is published too; the parsers refuse it because its length falls
// short.
int32_t CPayloadManager::InputData(const uint8_t* packet, uint32_t length) {
  published_length_ = 0;
  if (!packet || length != 188) return 0;
  if (packets_.SetData(packet, 188, true) != 0) return kTlfNoMemory;
  const uint32_t count = packets_.size() / 188;
  uint32_t first_start = count;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* p = packets_.data() + k * 188;
    if (p[0] != 0x47) return 0;
    if (first_start == count && (p[1] & 0x40)) first_start = k;
  }
  if (first_start == count) return 0;
  section_.Refresh();
  int64_t section_length = -1;
  uint32_t gathered = 0, completed_at = count;
  for (uint32_t k = first_start; k < count; ++k) {
    const uint8_t* p = packets_.data() + k * 188;
    const uint8_t afc = (p[3] >> 4) & 3;
    uint32_t at = 4;
    // The payload follows the adaptation field's length byte and content; packets with no payload
    // are passed over.
    if (afc == 3) at = 5u + p[4];
    if (!(afc & 1) || at > 187) continue;
    uint32_t n = 188 - at;
    const uint8_t* payload = p + at;
    if (p[1] & 0x40) {
      // The pointer byte tells how many bytes of an earlier section come before the new one.
      const uint32_t skip = 1u + payload[0];
      if (skip >= n) continue;
      payload += skip;
      n -= skip;
      if (n >= 3) section_length = (payload[1] & 0x0F) << 8 | payload[2];
      gathered = n;
    } else {
      gathered += n;
    }
    if (section_.SetData(payload, n, true) != 0) return kTlfNoMemory;
    // The length field does not count the three bytes up to its own end: a value of 17 means 20
    // bytes.
    if (section_length >= 0 && gathered >= section_length + 3) {
      completed_at = k;
      break;
    }
  }
  published_length_ = section_.size();
  // While the section is unfinished, one packet leaves the front per call. A two-packet PMT
  // arriving at an empty buffer thus loses its first packet; the second stays, is pushed out when
  // the repetition begins, and the repetition then completes.
  packets_.SetUsedDataSize(completed_at < count ? (completed_at + 1) * 188 : 188);
  return 0;
}

void CTableManager::Reset() {
  pat_asm_.Initialize({0, 1, 0});
  pmt_asm_.Initialize({0, 1, 0});
  pat_ = _BD_PAT_FIELD();
  pmt_ = previous_pmt_ = _BD_PMT_FIELD();
  pat_known_ = pmt_known_ = h264_ = false;
  pmt_pid_ = 0;
}

int32_t CTableManager::SetData(uint16_t pid, const uint8_t* packet, uint32_t length) {
  if (length != 188 || !packet) return 0;
  // Runs on the call after the one that read the PAT, and only while the PID is still zero, so a
  // newer PAT does not move it. Program number 0 is the network entry and is skipped.
  if (pat_known_ && !pmt_pid_) {
    for (uint32_t i = 0; i < pat_.program_count; ++i)
      if (pat_.program_number[i] != 0) {
        pmt_pid_ = pat_.PMT_PID[i];
        if (pmt_pid_) pmt_asm_.Initialize({pmt_pid_, 1, 0});
        break;
      }
  }
  uint32_t n = 0;
  if (pid == 0) {
    if (int32_t r = pat_asm_.InputData(packet, length); r != 0) return r;
    const uint8_t* s = pat_asm_.GetPayloadUnit(&n);
    _BD_PAT_FIELD parsed;
    // Repetitions with a known version are ignored, even if their content differs.
    if (s && parsed.SetData(s, n) && (!pat_known_ || parsed.version_number != pat_.version_number)) {
      pat_ = parsed;
      pat_known_ = true;
    }
    return 0;
  }
  if (IsPMTPID(pid)) {
    if (int32_t r = pmt_asm_.InputData(packet, length); r != 0) return r;
    const uint8_t* s = pmt_asm_.GetPayloadUnit(&n);
    _BD_PMT_FIELD parsed;
    if (!s || !parsed.SetData(s, n)) return 0;
    if (pmt_known_ && parsed.version_number == pmt_.version_number) return 0;
    // The old table stays beside the new one so that PIDs from before the change are still
    // recognised. The first PMT acts as its own predecessor, which lets the lookups search both
    // tables without a special case.
    previous_pmt_ = pmt_known_ ? pmt_ : parsed;
    pmt_ = parsed;
    pmt_known_ = true;
    h264_ = pmt_.IsExistH264Stream();
  }
  return 0;
}

bool CTableManager::IsPCRPID(uint16_t pid) const {
  return pid != 0 && pmt_known_ && (pid == previous_pmt_.PCR_PID || pid == pmt_.PCR_PID);
}

// Looks at the PCR flag alone; whether the PID is the program's PCR PID is for IsPCRPID to say.
bool CTableManager::IsPCRPacket(const uint8_t* packet, uint32_t length) {
  _BD_TS_PACKET_INFO h;
  return length == 188 && h.SetData(packet, length) && h.IsExistAdaptationField() && h.PCR_flag;
}

namespace {
// A video stream is the default if it has component tag 0 or is the only video. Two videos tagged
// -1 give no default. The type is written only on a match.
bool default_video_in(const _BD_PMT_FIELD& p, uint16_t pid, uint8_t* type) {
  for (uint32_t i = 0; i < p.entry_count && i < _BD_PMT_FIELD::kMax; ++i)
    if (p.elementary_PID[i] == pid && (p.stream_type[i] == 0x02 || p.stream_type[i] == 0x1B) &&
        (p.component_tag[i] == 0 || p.video_count == 1)) {
      if (type) *type = p.stream_type[i];
      return true;
    }
  return false;
}
bool elementary_in(const _BD_PMT_FIELD& p, uint16_t pid, uint8_t* type) {
  for (uint32_t i = 0; i < p.entry_count && i < _BD_PMT_FIELD::kMax; ++i)
    if (p.elementary_PID[i] == pid) {
      if (type) *type = p.stream_type[i];
      return true;
    }
  return false;
}
}  // namespace

bool CTableManager::IsDefaultVideoPID(uint16_t pid, uint8_t* type) const {
  if (!pmt_known_) return false;
  // The previous table is asked first, so a PID whose stream type changed reports its older type
  // until another version arrives.
  return default_video_in(previous_pmt_, pid, type) || default_video_in(pmt_, pid, type);
}

bool CTableManager::IsElementaryPID(uint16_t pid, uint8_t* type) const {
  if (!pmt_known_) return false;
  return elementary_in(previous_pmt_, pid, type) || elementary_in(pmt_, pid, type);
}

// Unlike the lookups above, this asks only the current PMT, and any video stream counts, not just
// the default one.
bool CTableManager::IsSamePID_PCRAndVideoES() const {
  if (!pmt_known_ || pmt_.PCR_PID == 0) return false;
  for (uint32_t i = 0; i < pmt_.entry_count && i < _BD_PMT_FIELD::kMax; ++i)
    if (pmt_.elementary_PID[i] == pmt_.PCR_PID && (pmt_.stream_type[i] == 0x02 || pmt_.stream_type[i] == 0x1B))
      return true;
  return false;
}

}  // namespace TLF_LIB
