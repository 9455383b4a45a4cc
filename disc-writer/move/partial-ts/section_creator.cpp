/*
 * Builds the PAT, PMT, SIT and DIT of the partial stream as ready 188-byte packets, and serializes
 * single packet headers and adaptation fields. Each table has its own packet buffer, and the
 * caller gets a pointer to that buffer, not a copy. For the PAT, PMT and SIT, a call without
 * rebuild repeats the stored packets with advanced continuity counters, while a rebuild takes the
 * next version number and writes the section through SectionWriter and Packetize. Initialize
 * empties the buffers, which makes the next call for each table build it again.
 */
#include "disc-writer/move/partial-ts/section_creator.h"

#include <cstring>

#include "disc-writer/bdav/seek/bit_operator.h"
#include "disc-writer/bdav/seek/seek_utility.h"
#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace PARTS {
namespace {

constexpr uint32_t kTs = 188;
constexpr uint32_t kStartCapacity = 20 * kTs;
constexpr uint32_t kMaxSection = 4096;
constexpr uint32_t kFormatPMSF = 0x504D5346;  // "PMSF"
// The largest loop accepted is 4059 bytes: 11 + 19 + 4 + 4059 gives a section_length of 4093,
// exactly what a 4096-byte section allows after its 3 leading bytes.
constexpr uint32_t kServiceLoopLimit = 4060;

// A section under construction: the bit writer over a zeroed buffer of the largest section.
struct SectionWriter {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kMaxSection + 4, 0);
  _QV_BIT_STREAM_STRUC cursor{};
  SectionWriter() { CBitOperator::InitBitWrite(&cursor, bytes.data(), static_cast<int32_t>(bytes.size())); }
  void bits(int32_t n, uint32_t v) { CBitOperator::Putbits(&cursor, n, v); }
  void byte(uint32_t v) { bits(8, v); }
  void raw(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) byte(p[i]);
  }
  // The bytes written so far.
  std::vector<uint8_t> done() const {
    // A trailing partial byte would be cut off, so the writes of a section must add up to whole
    // bytes.
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cursor.bit_count / 8));
  }
};

// Gates the rewrite in CreatePMT: an entry outside these ranges leaves the stream's own
// registration as it is.
bool valid_avc(const _avcTraconDesc& a) {
  return a.video_format >= 1 && a.video_format <= 6 && a.frame_rate >= 1 && a.frame_rate <= 8 &&
         (a.aspect_ratio == 2 || a.aspect_ratio == 3);
}

// Returns the first entry for the PID, or null for no list or no match; callers treat both the
// same way.
const _avcTraconDesc* find_avc(const _avcTraconDescList* avc, uint16_t pid) {
  if (!avc) return nullptr;
  for (uint32_t i = 0; i < avc->count && i < _avcTraconDescList::kMax; ++i)
    if (avc->list[i].PID == pid) return &avc->list[i];
  return nullptr;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The 8-byte bodies of the HDMV video and PMSF registrations of an AVC stream.
void hdmv_body(SectionWriter& w, const _avcTraconDesc& a) {
  // Both bodies carry the video format in the upper half of byte 6, so CreatePMT can test either
  // with one comparison. Format 4, rate 4 and aspect 3 end the HDMV body with 0x44 0x3F.
  w.bits(32, kFormatHDMV);
  w.byte(0xFF);
  w.byte(0x1B);
  w.bits(4, a.video_format);
  w.bits(4, a.frame_rate);
  w.bits(4, a.aspect_ratio);
  w.bits(4, 0xF);
}
void pmsf_body(SectionWriter& w, const _avcTraconDesc& a) {
  w.bits(32, kFormatPMSF);
  w.byte(0x01);
  w.byte(0x1B);
  w.bits(4, a.video_format);
  w.bits(4, a.aspect_ratio);
  w.bits(4, a.video_format);
  w.bits(4, a.aspect_ratio);
}

const _PARTS_TMRD_RECORD* find_tmrd(const _PARTS_TMRD_INFO* tmrd, uint16_t pid) {
  if (!tmrd || !tmrd->records) return nullptr;
  for (uint32_t i = 0; i < tmrd->count; ++i)
    if (tmrd->records[i].PID == pid) return &tmrd->records[i];
  return nullptr;
}

// Whole descriptor size including tag and length: 2 + 8 for a known coding, 2 + 6 otherwise. It
// must match what CreatePMT writes, or ES_info_length would be wrong.
uint32_t tmrd_length(const _PARTS_TMRD_RECORD* r) { return !r ? 0 : r->coding <= 2 ? 10 : 8; }

}  // namespace

CSectionCreator::CSectionCreator() {
  // The CRC table has to exist before Packetize computes its first checksum.
  _BDAV_SEEK_LIB::CCRC32::Create32BitCRCTable();
  Initialize();
}

// Keeps the allocated buffers but sets their lengths to 0, which is what the writers test before
// repeating a table. Counters and versions restart at 0.
void CSectionCreator::Initialize() {
  for (_dataCONTAINTER* c : {&pat_, &pmt_, &dit_, &sit_, &header_scratch_, &section_scratch_}) {
    if (c->data) std::memset(c->data, 0, c->capacity);
    c->length = 0;
  }
  pat_cc_ = pmt_cc_ = sit_cc_ = 0;
  pat_version_ = pmt_version_ = sit_version_ = 0;
  previous_time_ = {};
  previous_time_set_ = 0;
}

// Renumbers stored packets so that they follow their own last transmission. A two-packet table
// sent with counters 0 and 1 becomes 2 and 3, and the stored counter becomes 4, where a later
// rebuild continues.
void CSectionCreator::AddContinuiyCounter(_dataCONTAINTER* packets, uint32_t* counter) {
  if (!packets || packets->length < kTs) return;
  uint32_t cc = packets->data[packets->length - kTs + 3] & 0x0F;
  for (uint32_t at = 0; at + kTs <= packets->length; at += kTs) {
    cc = (cc + 1) & 0x0F;
    uint8_t& b = packets->data[at + 3];
    b = static_cast<uint8_t>((b & 0xF0) | cc);
  }
  if (counter) *counter = (cc + 1) & 0x0F;
}

// Expects a section without its CRC but with a section_length that already counts it. The packets
// replace the whole content of the target buffer, and the counter is left at the value for the
// next packet.
int32_t CSectionCreator::Packetize(const std::vector<uint8_t>& body, uint16_t pid, uint32_t* counter,
                                   _dataCONTAINTER* packets) {
  // pointer_field, the section, its CRC_32.
  if (CUMEUtility::CheckAndCopyData(&section_scratch_, 1, nullptr, CUMEUtility::kCreate) != 0) return kPartsNoMemory;
  const uint8_t zero = 0;
  if (CUMEUtility::CheckAndCopyData(&section_scratch_, 1, &zero, CUMEUtility::kReplace) != 0 ||
      CUMEUtility::CheckAndCopyData(&section_scratch_, static_cast<uint32_t>(body.size()), body.data(),
                                    CUMEUtility::kAppend) != 0)
    return kPartsNoMemory;
  // The checksum covers the section only, not the pointer_field in front of it.
  const uint32_t crc = _BDAV_SEEK_LIB::CCRC32::Check32BitCRC(body.data(), body.size());
  const uint8_t crc_bytes[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  if (CUMEUtility::CheckAndCopyData(&section_scratch_, 4, crc_bytes, CUMEUtility::kAppend) != 0) return kPartsNoMemory;
  const uint32_t size = section_scratch_.length;
  // Rounds up to 184-byte payloads: 184 bytes fit one packet, while 185 need two, the second
  // carrying 1 byte and 183 bytes of stuffing.
  const uint32_t count = (size + 183) / 184;
  // Filling with 0xFF first means the unused end of the last packet is already valid stuffing.
  std::vector<uint8_t> out(count * kTs, 0xFF);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* p = out.data() + k * kTs;
    p[0] = 0x47;
    // Only the first packet has the unit start flag, because only it begins with a pointer_field.
    p[1] = static_cast<uint8_t>((k == 0 ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (*counter & 0x0F));
    *counter = (*counter + 1) & 0x0F;
    const uint32_t from = k * 184;
    const uint32_t n = size - from < 184 ? size - from : 184;
    std::memcpy(p + 4, section_scratch_.data + from, n);
  }
  if (!packets->data &&
      CUMEUtility::CheckAndCopyData(packets, kStartCapacity, nullptr, CUMEUtility::kCreate) != 0)
    return kPartsNoMemory;
  if (CUMEUtility::CheckAndCopyData(packets, static_cast<uint32_t>(out.size()), out.data(), CUMEUtility::kReplace) != 0)
    return kPartsNoMemory;
  return kPartsOk;
}

// A rebuild edits the caller's table in place: programs other than the one on pmt_pid are removed
// from it, and the header fields are overwritten.
int32_t CSectionCreator::CreatePAT(_pasFIELDPROP* pat, uint16_t pmt_pid, uint8_t rebuild,
                                   const _dataCONTAINTER** out) {
  if (!pat || !out) return kSectionMissing;
  *out = &pat_;
  if (!rebuild && pat_.length) {
    AddContinuiyCounter(&pat_, &pat_cc_);
    return kPartsOk;
  }
  pat->table_id = 0x00;
  pat->section_syntax_indicator = 1;
  pat->current_next_indicator = 1;
  pat->section_number = pat->last_section_number = 0;
  // The first build has version 0 and each rebuild takes the next, with 31 followed by 0, so
  // receivers notice the change.
  pat->version_number = static_cast<uint8_t>(pat_version_);
  pat_version_ = (pat_version_ + 1) % 32;
  std::vector<_pasFIELD_PID_PROP> kept;
  for (_pasFIELD_PID_PROP e : pat->programs) {
    // A network entry is kept and pointed at the SIT's PID. If the source PAT has none, none is
    // added.
    if (e.program_number == 0) e.PID = kSitPid;
    if (e.program_number == 0 || e.PID == pmt_pid) kept.push_back(e);
  }
  pat->programs = std::move(kept);
  // Counts the 5 bytes after the length field, 4 per program and the 4 CRC bytes: two programs
  // give 17.
  pat->section_length = static_cast<uint16_t>(9 + 4 * pat->programs.size());
  SectionWriter w;
  w.byte(0x00);
  w.bits(1, 1);
  w.bits(1, 0);
  w.bits(2, 3);
  w.bits(12, pat->section_length);
  w.bits(16, pat->transport_stream_id);
  w.bits(2, 3);
  w.bits(5, pat->version_number);
  w.bits(1, 1);
  w.byte(0);
  w.byte(0);
  for (const auto& e : pat->programs) {
    w.bits(16, e.program_number);
    w.bits(3, 7);
    w.bits(13, e.PID);
  }
  return Packetize(w.done(), kPatPid, &pat_cc_, &pat_);
}

// Works in two passes over the streams: the first adds up the descriptor lengths, the second
// writes them. Whatever one pass counts the other must write under the same conditions, or the
// lengths in the section would not match its content.
int32_t CSectionCreator::CreatePMT(_pmsFIELDPROP* pmt, uint16_t pmt_pid, const _PARTS_TMRD_INFO* tmrd,
                                   const _avcTraconDescList* avc, bool rewrite, uint8_t rebuild,
                                   const _dataCONTAINTER** out) {
  if (!pmt || !out) return kSectionMissing;
  *out = &pmt_;
  if (!rebuild && pmt_.length) {
    AddContinuiyCounter(&pmt_, &pmt_cc_);
    return kPartsOk;
  }
  pmt->table_id = 0x02;
  pmt->section_syntax_indicator = 1;
  pmt->current_next_indicator = 1;
  pmt->section_number = pmt->last_section_number = 0;
  pmt->version_number = static_cast<uint8_t>(pmt_version_);
  pmt_version_ = (pmt_version_ + 1) % 32;

  uint32_t program_info = 0;
  for (const auto& d : pmt->descriptors) program_info += 2u + d.descriptor_length;
  pmt->program_info_length = static_cast<uint16_t>(program_info);
  uint32_t streams = 0;
  for (auto& s : pmt->streams) {
    uint32_t es = 0;
    for (const auto& d : s.descriptors) es += 2u + d.descriptor_length;
    es += tmrd_length(find_tmrd(tmrd, s.elementary_PID));
    const _avcTraconDesc* a = find_avc(avc, s.elementary_PID);
    // Two added registrations of 10 bytes each. An AVC stream with no other descriptors and no
    // program descriptors then gives a section_length of 13 + 5 + 20 = 38.
    if (a && !rewrite && a->stream_type == 0x1B) es += 20;
    s.ES_info_length = static_cast<uint16_t>(es);
    streams += 5 + es;
  }
  const uint32_t section_length = 13 + program_info + streams;
  // An oversized section is refused before anything is written, so the stored packets of the
  // previous PMT stay in place.
  if (section_length > kMaxSection - 3) return kSectionMissing;
  pmt->section_length = static_cast<uint16_t>(section_length);

  SectionWriter w;
  w.byte(0x02);
  w.bits(1, 1);
  w.bits(1, 0);
  w.bits(2, 3);
  w.bits(12, pmt->section_length);
  w.bits(16, pmt->program_number);
  w.bits(2, 3);
  w.bits(5, pmt->version_number);
  w.bits(1, 1);
  w.byte(0);
  w.byte(0);
  w.bits(3, 7);
  w.bits(13, pmt->PCR_PID);
  w.bits(4, 0xF);
  w.bits(12, pmt->program_info_length);
  size_t at = 0;
  for (const auto& d : pmt->descriptors) {
    w.byte(d.descriptor_tag);
    w.byte(d.descriptor_length);
    if (at + d.descriptor_length <= pmt->bytes.size()) w.raw(pmt->bytes.data() + at, d.descriptor_length);
    at += d.descriptor_length;
  }
  for (const auto& s : pmt->streams) {
    w.byte(s.stream_type);
    w.bits(3, 7);
    w.bits(13, s.elementary_PID);
    w.bits(4, 0xF);
    w.bits(12, s.ES_info_length);
    const _avcTraconDesc* a = find_avc(avc, s.elementary_PID);
    size_t b = 0;
    for (const auto& d : s.descriptors) {
      const uint8_t* body = b + d.descriptor_length <= s.bytes.size() ? s.bytes.data() + b : nullptr;
      // The descriptor bodies lie back to back, so the offset must advance before any branch
      // continues the loop.
      b += d.descriptor_length;
      w.byte(d.descriptor_tag);
      w.byte(d.descriptor_length);
      if (!body) {
        // Filler of the announced length keeps the following descriptors and ES_info_length in
        // step when the stored bytes are too short.
        for (uint32_t i = 0; i < d.descriptor_length; ++i) w.byte(0xFF);
        continue;
      }
      // A registration whose video format is not the stream's is rewritten from the list.
      if (a && rewrite && d.descriptor_tag == 0x05 && d.descriptor_length == 8 && valid_avc(*a) &&
          (body[6] >> 4) != a->video_format) {
        const uint32_t format = be32(body);
        if (format == kFormatHDMV) {
          hdmv_body(w, *a);
          continue;
        }
        if (format == kFormatPMSF) {
          pmsf_body(w, *a);
          continue;
        }
      }
      // Reached by every other descriptor, including registrations with another format identifier,
      // and copies it unchanged.
      w.raw(body, d.descriptor_length);
    }
    if (const _PARTS_TMRD_RECORD* r = find_tmrd(tmrd, s.elementary_PID)) {
      w.byte(0x05);
      if (r->coding <= 2) {
        // Maps the record's coding to a stream type: 0 and 1 to MPEG-1 and MPEG-2 video, 2 to AVC.
        static constexpr uint8_t kCoding[3] = {0x01, 0x02, 0x1B};
        w.byte(0x08);
        w.bits(32, kFormatPMSF);
        w.byte(0x01);
        w.byte(kCoding[r->coding]);
        w.bits(4, GetVideoFormatParam(r->video_format));
        w.bits(4, GetAspectRatioParam(r->aspect_ratio));
        w.bits(4, GetVideoFormatParam(r->second_video_format));
        w.bits(4, GetAspectRatioParam(r->second_aspect_ratio));
      } else {
        w.byte(0x06);
        w.bits(32, kFormatPMSF);
        w.byte(0x01);
        w.byte(0x00);
      }
    }
    if (a && !rewrite && a->stream_type == 0x1B) {
      w.byte(0x05);
      w.byte(0x08);
      hdmv_body(w, *a);
      w.byte(0x05);
      w.byte(0x08);
      pmsf_body(w, *a);
    }
  }
  return Packetize(w.done(), pmt_pid, &pmt_cc_, &pmt_);
}

// Has a side effect: it remembers the descriptor it returns. The event version rises by 1 when
// start time or duration differs from the previous call, so it should run once per descriptor
// written.
_stPartialTSTimeDesp CSectionCreator::NextTimeDescriptor(const _createSITParam& p) {
  _stPartialTSTimeDesp t;
  t.event_start_time = p.start_time;
  t.duration = p.duration & 0xFFFFFF;
  if (previous_time_set_) {
    const bool same = previous_time_.event_start_time == t.event_start_time && previous_time_.duration == t.duration &&
                      previous_time_.offset == t.offset && previous_time_.offset_flag == t.offset_flag;
    t.event_version_number =
        same ? previous_time_.event_version_number : static_cast<uint8_t>(previous_time_.event_version_number + 1);
  }
  previous_time_ = t;
  previous_time_set_ = 1;
  return t;
}

// The service loop is built first in its own writer, because its size is needed for section_length
// and decides whether the service is included at all.
int32_t CSectionCreator::CreateSIT(const _createSITParam* p, uint8_t rebuild, const _dataCONTAINTER** out) {
  if (!p || !out) return kSectionMissing;
  *out = &sit_;
  if (!rebuild && sit_.length) {
    AddContinuiyCounter(&sit_, &sit_cc_);
    return kPartsOk;
  }
  // The service loop: the service's descriptors, then the kept event descriptors and the
  // partial TS time descriptor.
  SectionWriter loop;
  bool service = p->service_found != 0;
  if (service) {
    size_t at = 0;
    for (const auto& d : p->service.descriptors) {
      loop.byte(d.descriptor_tag);
      loop.byte(d.descriptor_length);
      if (at + d.descriptor_length <= p->service.bytes.size()) loop.raw(p->service.bytes.data() + at, d.descriptor_length);
      else for (uint32_t i = 0; i < d.descriptor_length; ++i) loop.byte(0xFF);
      at += d.descriptor_length;
    }
    // Without event descriptors there is no time descriptor either, and the remembered event time
    // is not touched.
    if (!p->event_descriptors.empty()) {
      at = 0;
      for (const auto& d : p->event_descriptors) {
        loop.byte(d.descriptor_tag);
        loop.byte(d.descriptor_length);
        if (at + d.descriptor_length <= p->event_bytes.size()) loop.raw(p->event_bytes.data() + at, d.descriptor_length);
        else for (uint32_t i = 0; i < d.descriptor_length; ++i) loop.byte(0xFF);
        at += d.descriptor_length;
      }
      const _stPartialTSTimeDesp t = NextTimeDescriptor(*p);
      loop.byte(0xC3);
      // One version byte, 5 bytes of start time, 3 of duration, 3 of offset and 1 of flags.
      loop.byte(13);
      loop.byte(t.event_version_number);
      loop.bits(16, t.event_start_time.mjd);
      for (uint8_t digit : t.event_start_time.bcd) loop.bits(4, digit);
      loop.bits(24, t.duration);
      loop.bits(24, t.offset);
      loop.bits(5, 0x1F);
      loop.bits(1, t.offset_flag);
      loop.bits(1, t.other_descriptor_status);
      loop.bits(1, t.JST_time_flag);
    }
  }
  const std::vector<uint8_t> loop_bytes = loop.done();
  // A loop that is too long is left out whole instead of being cut. The SIT then still carries the
  // rate and network descriptors.
  if (loop_bytes.size() >= kServiceLoopLimit) service = false;

  // 11 is the 7 bytes after the length field plus the CRC; 19 is the partial stream descriptor
  // (10) and the network descriptor (9). Without a service the result is 30.
  const uint32_t section_length = 11 + 19 + (service ? 4 + static_cast<uint32_t>(loop_bytes.size()) : 0);
  const uint32_t version = sit_version_;
  sit_version_ = (sit_version_ + 1) % 32;
  SectionWriter w;
  w.byte(0x7F);
  w.bits(1, 1);
  w.bits(1, 1);
  w.bits(2, 3);
  w.bits(12, section_length);
  w.bits(16, 0xFFFF);
  w.bits(2, 3);
  w.bits(5, version);
  w.bits(1, 1);
  w.byte(0);
  w.byte(0);
  w.bits(4, 0xF);
  w.bits(12, 19);
  _PARTIAL_TS_DESCRIPTOR rate;
  // The field has 22 bits, so higher bits of the rate are dropped.
  rate.peak_rate = p->peak_rate & 0x3FFFFF;
  w.byte(rate.tag);
  w.byte(rate.length);
  w.bits(2, 3);
  w.bits(22, rate.peak_rate);
  w.bits(2, 3);
  w.bits(22, rate.minimum_overall_smoothing_rate);
  w.bits(2, 3);
  w.bits(14, rate.maximum_overall_smoothing_buffer);
  _networkIdDesp net;
  // Any kind other than 1, 2 or 4 falls through to the last media type.
  net.media_type = p->broadcast_kind == 2 || p->broadcast_kind == 4 ? 0x4253 : p->broadcast_kind == 1 ? 0x4353 : 0x5442;
  net.network_id = p->network_id;
  w.byte(net.tag);
  w.byte(net.length);
  w.bits(24, net.country_code);
  w.bits(16, net.media_type);
  w.bits(16, net.network_id);
  if (service) {
    w.bits(16, p->service.service_id);
    w.bits(1, 1);
    w.bits(3, p->service.running_status);
    w.bits(12, static_cast<uint32_t>(loop_bytes.size()));
    w.raw(loop_bytes.data(), loop_bytes.size());
  }
  return Packetize(w.done(), kSitPid, &sit_cc_, &sit_);
}

// The content never varies, so the two packets are built once and returned unchanged until
// Initialize clears the length. The first argument is ignored.
int32_t CSectionCreator::CreateDIT(uint8_t, const _dataCONTAINTER** out) {
  if (!out) return kSectionMissing;
  *out = &dit_;
  if (dit_.length) return kPartsOk;
  uint8_t packets[2 * kTs];
  std::memset(packets, 0xFF, sizeof packets);
  // An adaptation-only packet filling all 184 bytes, with just the discontinuity_indicator set,
  // precedes the packet holding the section.
  const uint8_t first[6] = {0x47, 0x00, 0x1E, 0x20, 183, 0x80};
  // The pointer_field is followed by table_id 0x7E and a section_length of 1; this short section
  // form has no CRC.
  const uint8_t second[9] = {0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x70, 0x01, 0x7F};
  std::memcpy(packets, first, sizeof first);
  std::memcpy(packets + kTs, second, sizeof second);
  if (!dit_.data && CUMEUtility::CheckAndCopyData(&dit_, kStartCapacity, nullptr, CUMEUtility::kCreate) != 0)
    return kPartsNoMemory;
  return CUMEUtility::CheckAndCopyData(&dit_, sizeof packets, packets, CUMEUtility::kReplace) != 0 ? kPartsNoMemory
                                                                                                   : kPartsOk;
}

// Each field is masked to its width, so an oversized value cannot spill into its neighbours. PID
// 0x100 with unit start, payload only and counter 5 gives 47 41 00 15.
int32_t CSectionCreator::GetTSHeader(const _tsPACKETHEADERPROP* h, _dataCONTAINTER* c) {
  if (!h || !c) return kSectionMissing;
  const uint8_t b[4] = {0x47,
                        static_cast<uint8_t>((h->transport_error_indicator & 1) << 7 |
                                             (h->payload_unit_start_indicator & 1) << 6 |
                                             (h->transport_priority & 1) << 5 | ((h->PID >> 8) & 0x1F)),
                        static_cast<uint8_t>(h->PID),
                        static_cast<uint8_t>((h->transport_scrambling_control & 3) << 6 |
                                             (h->adaptation_field_control & 3) << 4 | (h->continuity_counter & 0x0F))};
  return CUMEUtility::CheckAndCopyData(c, 4, b, CUMEUtility::kReplace) != 0 ? kPartsNoMemory : kPartsOk;
}

// The length byte rules the result: optional parts follow in the order of their flags, and 0xFF
// stuffing fills what remains. A length of 0 gives that single byte without flags.
int32_t CSectionCreator::GetAdaptationField(const _adaptationFIELDPROP* f, _dataCONTAINTER* c) {
  if (!f || !c) return kSectionMissing;
  SectionWriter w;
  w.byte(f->adaptation_field_length);
  if (f->adaptation_field_length) {
    w.bits(1, f->discontinuity_indicator);
    w.bits(1, f->random_access_indicator);
    w.bits(1, f->elementary_stream_priority_indicator);
    w.bits(1, f->PCR_flag);
    w.bits(1, f->OPCR_flag);
    w.bits(1, f->splicing_point_flag);
    w.bits(1, f->transport_private_data_flag);
    w.bits(1, f->adaptation_field_extension_flag);
    // Writes 6 bytes: the 33-bit base as 1 + 32 bits, 6 reserved bits and the 9-bit extension.
    auto clock = [&](uint64_t base, uint16_t ext) {
      w.bits(1, static_cast<uint32_t>(base >> 32) & 1);
      w.bits(32, static_cast<uint32_t>(base));
      w.bits(6, 0x3F);
      w.bits(9, ext);
    };
    if (f->PCR_flag) clock(f->program_clock_reference_base, f->program_clock_reference_extension);
    if (f->OPCR_flag) clock(f->original_program_clock_reference_base, f->original_program_clock_reference_extension);
    if (f->splicing_point_flag) w.byte(f->splice_countdown);
    if (f->transport_private_data_flag) {
      w.byte(f->transport_private_data_length);
      // Private data is represented by zero bytes of the right count, not by its content.
      for (uint32_t i = 0; i < f->transport_private_data_length; ++i) w.byte(0);
    }
    if (f->adaptation_field_extension_flag) {
      // Extension without ltw, piecewise rate or seamless splice parts.
      w.byte(f->adaptation_field_extension_length);
      if (f->adaptation_field_extension_length) {
        w.bits(3, 0);
        w.bits(5, 0x1F);
        for (uint32_t i = 1; i < f->adaptation_field_extension_length; ++i) w.byte(0xFF);
      }
    }
    while (w.cursor.bit_count / 8 < 1 + f->adaptation_field_length) w.byte(0xFF);
  }
  const std::vector<uint8_t> bytes = w.done();
  // Parts that need more room than the length states are cut, so at most 1 +
  // adaptation_field_length bytes come out. With length 7 and only a PCR, the flags and clock fill
  // it exactly.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), 1u + f->adaptation_field_length);
  return CUMEUtility::CheckAndCopyData(c, n, bytes.data(), CUMEUtility::kReplace) != 0 ? kPartsNoMemory : kPartsOk;
}

}  // namespace PARTS
