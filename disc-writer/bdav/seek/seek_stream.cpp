// The transport-stream side of CSeekStream: packets, tables, sequences and their closing.
#include "disc-writer/bdav/seek/seek_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace _BDAV_SEEK_LIB {

namespace {

// SetStcStreamInfo takes a largest PTS at or above this, so at most 10,000 ticks (about 0.11 s)
// below the 33-bit limit, as a hint that the clock has wrapped.
constexpr int64_t kPtsWrapNear = 8589924592;  // 2^33 - 10,000
// One tick short of 90,000, so the "<=" tests against it mean strictly less than a second.
constexpr int64_t kOneSecond = 89999;         // "within a second" in 90 kHz ticks
constexpr uint32_t kRateCap = 3525000;        // stream mode 0's recording rate cap (bytes/s)

// 90 kHz ticks of one frame by frame-rate code (30 Hz has none).
int64_t frame_duration(uint8_t code) {
  // Values are 90,000 divided by the frame rate, rounded up: 29.97 Hz gives 3003, 59.94 Hz gives
  // 1502 from 1501.5. A code without a duration yields 0, so the end time worked out from it gets
  // nothing added.
  static const int64_t table[8] = {0, 3754, 3750, 3600, 3003, 0, 1800, 1502};
  return code < 8 ? table[code] : 0;
}

// Filter that AddESMap applies in stream modes other than 0. Passing it is not enough to be
// recorded: type 0x20 passes here, but SetESMap stores it only in mode 3.
bool kept_in_modes_1_to_3(uint8_t t) {
  switch (t) {
    case 0x02: case 0x03: case 0x04: case 0x0F: case 0x1B: case 0x20: case 0x80: case 0x81: case 0x90:
    case 0x91: case 0x92:
      return true;
    default:
      return false;
  }
}

}  // namespace

}  // namespace _BDAV_SEEK_LIB

namespace {

// Order does not matter. Both directions are searched because equal sizes and one direction would
// let {A, A} match {A, B}; the second loop finds B missing.
bool same_tags(const std::vector<_BDAVS_idTAG>& a, const std::vector<_BDAVS_idTAG>& b) {
  if (a.size() != b.size()) return false;
  for (const _BDAVS_idTAG& t : a)
    if (std::find(b.begin(), b.end(), t) == b.end()) return false;
  for (const _BDAVS_idTAG& t : b)
    if (std::find(a.begin(), a.end(), t) == a.end()) return false;
  return true;
}

}  // namespace

// The position is left out of the comparison, so the same streams listed again at a later packet
// count as equal.
bool _BDAVS_STC_PMT_INFO::operator==(const _BDAVS_STC_PMT_INFO& o) const {
  return same_tags(audio, o.audio) && same_tags(other, o.other);
}

namespace _BDAV_SEEK_LIB {

// The carry-over buffer is freed here and not in ReleaseMem, because InitSeek calls ReleaseMem and
// then uses the buffer again.
CSeekStream::~CSeekStream() {
  ReleaseMem();
  CUMEUtility::DestroyBufManager(&carry_);
}

// Other items and a null record are ignored and still return 0. The record must have the layout of
// config_ and at least its size, since it is copied byte for byte.
int32_t CSeekStream::SetConfigure(uint32_t item, const void* record) {
  if (item != 1) return 0;
  if (!record) return 0;
  std::memcpy(&config_, record, sizeof(config_));
  configured_ = true;
  return 0;
}

// The picture is memory from malloc made in GetProperty, so it must be freed before the assignment
// overwrites the pointer.
void CSeekStream::InitATCInfo(_BDAVS_ATC_STREAM_INFO* info) {
  std::free(info->first_picture);
  *info = _BDAVS_ATC_STREAM_INFO();
}

// Drops what was learned about the streams of one sequence. It runs at every split as well as on a
// full release; clearing stream_map_set_ lets the map be built anew for the next sequence.
void CSeekStream::ReleasePropMem() {
  video_.clear();
  audio_.clear();
  presentation_graphics_.clear();
  interactive_graphics_.clear();
  other_.clear();
  text_subtitle_pid_ = 0;
  counters_.clear();
  fragments_.clear();
  stream_map_.clear();
  stream_map_set_ = false;
  avc_.Clear();
}

void CSeekStream::ReleaseSTCInfoMem() { InitATCInfo(&result_); }

void CSeekStream::ReleaseMem() {
  ReleasePropMem();
  ReleaseSTCInfoMem();
  pid_seen_.reset();
  pmt_versions_.clear();
  CUMEUtility::DestroyBufManager(&thumb_);
}

// Resets the values that belong to a single sequence. Without clearing have_previous_ats_, the
// first packet of the new sequence would give a rate sample measured across the break.
void CSeekStream::ClearBDAVS_STCStreamInfo() {
  start_position_ = 0;
  start_pcr_ = latest_pcr_ = 0;
  sit_peak_rate_ = real_rate_ = 0;
  started_ = false;
  pmt_versions_.clear();
  pid_seen_.reset();
  sequence_ats_started_ = false;
  sequence_tu_ = _BDAVS_STC_TU_INFO();
  have_previous_ats_ = false;
}

// Brings the object back to the state before the first byte, but leaves config_ alone, so the
// configuration may be set beforehand. When the carry-over cannot be allocated it returns early
// with carry_.data null, which DetectConfigure reports as lack of memory.
void CSeekStream::InitSeek() {
  ReleaseMem();
  header_.InitParams();
  if (!carry_.data) {
    if (CUMEUtility::CheckAndCopyData(&carry_, 2048, nullptr, CUMEUtility::kAllocate) != 0) return;
  }
  carry_.used = 0;
  carry_position_ = 0;
  total_bytes_ = 0;
  // Zero makes AdjustInputData work out the packet length again from the start of the new stream.
  packet_length_ = 0;
  packet_count_ = 0;
  packet_index_ = 0;
  position_ = last_end_ = 0;
  pat_position_ = pmt_position_ = es_position_ = 0;
  first_pat_ = first_pmt_ = false;
  remembered_di_ = 0;
  audio_descriptors_ = kNoAudioDescriptors;
  ClearBDAVS_STCStreamInfo();
  pmt_pid_ = pcr_pid_ = program_number_ = transport_stream_id_ = 0;
  discontinuity_ = kNone;
  after_discontinuity_split_ = false;
  split_once_ = false;
  h264_noted_ = ac3_noted_ = false;
  pcr_refresh_ = map_check_ = false;
  sps_values_apply_ = false;
  resolution_pending_ = false;
  resolution_pid_ = 0;
  resolution_pts_set_ = false;
  resolution_pts_ = 0;
  first_ats_taken_ = false;
  optional_state_ = 0;
  optional_entry_ = _BDAVS_ELEMENTARY_STREAM_NODE();
  optional_packet_ = 0;
  optional_earliest_pts_ = 0;
  optional_inserted_ = false;
  optional_parser_.Clear();
  thumb_selected_ = thumb_done_ = false;
  thumb_pes_count_ = 0;
  finished_ = false;
  failed_ = 0;
}

// Has to run before SeekStream, which takes in nothing until prepared_ is set. Running it again
// discards the earlier result and allows another stream to be read.
int32_t CSeekStream::DetectConfigure() {
  InitSeek();
  if (!carry_.data) return kBdavsNoMemory;
  prepared_ = true;
  return 0;
}

// Feeds one chunk of any size. A failure is kept and returned by each later call, and after the
// last chunk further input is ignored. A call with length 0 has an effect only with last set, when
// it closes the analysis.
int32_t CSeekStream::SeekStream(const uint8_t* data, uint32_t length, bool last) {
  if (failed_) return failed_;
  if (finished_ || !prepared_) return 0;
  if (length == 0 && !last) return 0;
  if (config_.stream_mode == 98) return 0;
  if (length > 0 && data) {
    // Counted before parsing, so total_bytes_ - length is the stream position of the chunk's first
    // byte in the calls below.
    total_bytes_ += length;
    size_t next = 0;
    if (carry_.used == 0) {
      if (!AdjustInputData(data, length, total_bytes_ - length, 0, length, false, &next)) return failed_;
      if (next < length &&
          CUMEUtility::CheckAndCopyData(&carry_, static_cast<uint32_t>(length - next), data + next,
                                        CUMEUtility::kReplace) != 0)
        return failed_ = kBdavsNoMemory;
      // Stream position of the first carried byte. With 192-byte packets a first chunk of 1000
      // bytes holds five packets (960 bytes); the remaining 40 are carried and carry_position_
      // becomes 1000 - 40 = 960.
      if (next < length) carry_position_ = total_bytes_ - static_cast<int64_t>(length - next);
    } else {
      // The packets that begin in the carry-over are finished with the head of this chunk;
      // the rest of the chunk is read where it lies.
      const uint32_t before = carry_.used;
      // At most 781 bytes: enough to complete a carried packet and also to reach the 389 bytes
      // needed for finding the packet length.
      const uint32_t head = std::min<uint32_t>(length, 2 * 192 + 8 + 389);
      if (CUMEUtility::CheckAndCopyData(&carry_, head, data, CUMEUtility::kAppend) != 0)
        return failed_ = kBdavsNoMemory;
      // The limit is the old carry-over size, so the appended head completes packets but starts
      // none. With 40 bytes carried, one 192-byte packet is read, next is 192, and reading goes on
      // at offset 192 - 40 = 152 of the chunk.
      if (!AdjustInputData(carry_.data, carry_.used, carry_position_, 0, before, false, &next)) return failed_;
      if (next >= before) {
        // Carried packets done: go on in the chunk itself.
        const size_t into = next - before;
        carry_.used = 0;
        size_t rest = into;
        if (into < length) {
          if (!AdjustInputData(data, length, total_bytes_ - length, into, length, false, &rest)) return failed_;
        }
        if (rest < length) {
          if (CUMEUtility::CheckAndCopyData(&carry_, static_cast<uint32_t>(length - rest), data + rest,
                                            CUMEUtility::kReplace) != 0)
            return failed_ = kBdavsNoMemory;
          carry_position_ = total_bytes_ - static_cast<int64_t>(length - rest);
        }
      } else {
        // Still short of a packet: keep the carry-over with the whole chunk behind it.
        carry_.used = before;
        // The used count was just set back to drop the head appended above; otherwise those bytes
        // would be in the buffer twice.
        if (CUMEUtility::CheckAndCopyData(&carry_, length, data, CUMEUtility::kAppend) != 0)
          return failed_ = kBdavsNoMemory;
        if (!AdjustInputData(carry_.data, carry_.used, carry_position_, next, carry_.used, false, &next))
          return failed_;
        // The unread rest moves to the front, and carry_position_ advances by the same amount so
        // that offsets in the buffer still convert to stream positions.
        if (next > 0) {
          std::memmove(carry_.data, carry_.data + next, carry_.used - next);
          carry_.used -= static_cast<uint32_t>(next);
          carry_position_ += static_cast<int64_t>(next);
        }
      }
    }
  }
  if (last) {
    // With final set, the packet length can be decided from fewer than 389 bytes. An incomplete
    // packet at the very end is not analysed.
    if (carry_.used > 0) {
      size_t next = 0;
      if (!AdjustInputData(carry_.data, carry_.used, carry_position_, 0, carry_.used, true, &next)) return failed_;
      carry_.used = 0;
    }
    CloseAnalysis();
  }
  return 0;
}

// Finds the packet at or after p and returns true only when all its 188 bytes from the sync byte
// on are in the buffer. On false, *packet is where the caller should resume once more data has
// come. packet_length_ must be known already.
bool CSeekStream::TS_SyncByte(const uint8_t* b, size_t n, size_t p, size_t* packet, size_t* sync, bool) {
  // Bytes in front of the sync byte: 0 for 188-byte packets, 4 for 192-byte ones.
  const size_t head = packet_length_ - 188;
  size_t q = p + head;
  if (q >= n) return false;
  if (b[q] != 0x47) {
    // Resynchronise on the next sync byte; behind a 4-byte header a 0x47 of the header
    // itself is never taken (the search starts at the header's end).
    const void* at = std::memchr(b + q, 0x47, n - q);
    // Without a sync byte the data is skipped, apart from the last 4 bytes in the 192-byte case:
    // they may be the header of a packet whose sync byte opens the next chunk.
    if (!at) {
      *packet = n > head ? std::max(p, n - head) : p;
      return false;
    }
    q = static_cast<size_t>(static_cast<const uint8_t*>(at) - b);
  }
  *packet = q - head;
  *sync = q;
  return q + 188 <= n;
}

// Analyses the packets that begin in [start, limit); n may reach past limit so that the last of
// them can be completed. base is the stream position of b[0], and *next receives the first unread
// offset. It returns false only with failed_ set.
bool CSeekStream::AdjustInputData(const uint8_t* b, size_t n, int64_t base, size_t start, size_t limit, bool final,
                                  size_t* next) {
  size_t p = start;
  if (packet_length_ == 0) {
    // The first packet decides the packet length: a sync byte at offset 0 (188 bytes), or at
    // offset 4 behind an arrival time stamp (192). A 0x47 at offset 0 that is the first byte
    // of a time stamp is told apart by the sync bytes one and two packets on.
    if (base != 0 || p != 0) return (failed_ = kBdavsBadStream), false;
    // 389 bytes reach offset 388, the sync byte of the third 192-byte packet. With less, nothing
    // is consumed and the caller carries the bytes until more arrive.
    if (n < 389 && !final) {
      *next = p;
      return true;
    }
    // Each candidate must find its sync bytes one and two packets on as well.
    auto sync_at = [&](size_t at) { return at >= n || b[at] == 0x47; };
    // An offset past the data counts as a match, so a final stream of a single packet can still be
    // judged.
    const bool ok188 = b[0] == 0x47 && sync_at(188) && sync_at(376);
    const bool ok192 = n > 4 && b[4] == 0x47 && sync_at(196) && sync_at(388);
    // If both lengths fit, 188 wins. If neither fits fully, one sync byte at offset 0 or else at
    // offset 4 decides, and the stream is rejected only when both are absent.
    if (ok192 && !ok188) packet_length_ = 192;
    else if (b[0] == 0x47) packet_length_ = 188;
    else if (n > 4 && b[4] == 0x47) packet_length_ = 192;
    else return (failed_ = kBdavsBadStream), false;
  }
  while (p < limit) {
    size_t packet = p, sync = 0;
    if (!TS_SyncByte(b, n, p, &packet, &sync, final)) {
      p = packet;
      break;
    }
    // Resynchronising led past the limit. That packet is left to the caller, which finds it
    // through *next and reads it from the chunk itself.
    if (packet >= limit && packet != p) {
      p = packet;
      break;
    }
    // Packets of 188 bytes have no arrival time stamp; the null pointer makes AnalysePacket leave
    // out ArrivalTime.
    const uint8_t* header = packet_length_ == 192 ? b + sync - 4 : nullptr;
    AnalysePacket(b + sync, header, base + static_cast<int64_t>(packet));
    if (failed_) return false;
    p = sync + 188;
  }
  *next = std::min(p, n);
  return true;
}

// Takes one packet through its header, clock reference, payload, counters and arrival time, in
// that order. A split caused by the clock reference comes before the payload is read, so the
// payload and the arrival time of this packet already count for the new sequence.
void CSeekStream::AnalysePacket(const uint8_t* ts, const uint8_t* header, int64_t position) {
  position_ = position;
  // End of the newest packet, which CloseAnalysis uses as the end of the last sequence.
  last_end_ = position + packet_length_;
  ++packet_count_;
  _QV_BIT_STREAM_STRUC c;
  CBitOperator::InitBitSearch(&c, ts + 1, 187);
  header_.TSPacket(bits_, &c, 1);
  const _TS_PACKET_HEADER& th = header_.ts();
  const uint16_t pid = th.PID;
  if (!pid_seen_) {
    // One byte for each 13-bit PID. The table is dropped at the end of a sequence and made again
    // here, so it marks PIDs seen in the current sequence. If the allocation fails, AddESMap
    // treats the PIDs as not seen.
    pid_seen_.reset(new (std::nothrow) uint8_t[8192]);
    if (pid_seen_) std::memset(pid_seen_.get(), 0, 8192);
  }
  if (pid_seen_ && pid < 8192) pid_seen_[pid] = 1;
  // Cleared for each packet, so SeekTSPkt cannot act on a discontinuity flag that came with an
  // earlier one.
  remembered_di_ = 0;
  const uint8_t control = th.adaptation_field_control;
  bool payload = control == 1;
  if (control & 0x2) {
    header_.TS_AdaptationField(bits_, &c, 1);
    if (header_.af().adaptation_field_length != 0) remembered_di_ = header_.af().discontinuity_indicator;
    // Value 2 means an adaptation field alone and 3 a field followed by payload; after an invalid
    // field the place of the payload is not known, so it is not read.
    payload = control == 3 && header_.af().valid && CBitOperator::BytesLeft(&c) > 0;
  }
  const _TS_ADAPTATION_FIELD& af = header_.af();
  if (control == 2) {
    // PID 0x001E is the one DVB assigns to the discontinuity information table. Its flag splits at
    // once, without waiting for a PCR.
    if (pid == 0x001E && af.discontinuity_indicator) Split(kSplitDiscontinuity, position_);
    if (af.PCR_flag && header_.IsPCR_PID(pid)) {
      if (af.discontinuity_indicator) {
        // The split waits for the next PCR without the flag. Until then SeekTSPkt discards
        // elementary stream data; the state then goes to kAfter, so later PCRs do not split again.
        discontinuity_ = kPending;
      } else if (discontinuity_ == kPending) {
        Split(kSplitDiscontinuity, position_);
        discontinuity_ = kAfter;
      }
      TakePCR();
    }
  } else if (payload) {
    if (af.PCR_flag && header_.IsPCR_PID(pid)) {
      // A PCR of the new time base ends the pending discontinuity here too: the packets
      // behind it belong to the next sequence.
      if (!af.discontinuity_indicator && discontinuity_ == kPending) {
        Split(kSplitDiscontinuity, position_);
        discontinuity_ = kAfter;
      }
      // Must follow the split, which clears started_; this PCR then becomes the start PCR of the
      // new sequence.
      TakePCR();
    }
    // The reader began one byte behind the sync byte, hence the + 1. Without an adaptation field
    // the payload starts at 4 and has 184 bytes.
    const int32_t at = CBitOperator::NextByte(&c) + 1;
    SeekTSPkt(ts + at, static_cast<size_t>(188 - at), pid);
  }
  // Comes after the payload, so a counter switched on while that payload is parsed includes this
  // packet.
  DoCountVideo(pid);
  if (header) ArrivalTime(static_cast<uint32_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3]);
  ++packet_index_;
}

void CSeekStream::TakePCR() {
  latest_pcr_ = header_.af().program_clock_reference_base;
  SetSTCStartInfo();
}

void CSeekStream::SetSTCStartInfo() {
  if (started_) return;
  start_pcr_ = latest_pcr_;
  const bool first = !split_once_ && result_.stc.empty();
  if (first && (config_.stream_mode == 0 || config_.stream_mode == 1 || config_.stream_mode == 3)) {
    start_position_ = 0;
  } else if (!(split_once_ && (h264_noted_ || !avc_.empty()))) {
    start_position_ = position_;
  }
  started_ = true;
}

// Uses position_ of the current packet, and is reached only for 192-byte packets, so dividing by
// 192 gives the source packet number.
void CSeekStream::ArrivalTime(uint32_t header) {
  // The arrival time is the low 30 bits; the upper two bits of the header are not part of it.
  const uint32_t ats = header & 0x3FFFFFFF;
  const uint32_t spn = static_cast<uint32_t>(position_ / 192);
  if (config_.collection_mode == 1) {
    if (!sequence_ats_started_) {
      sequence_ats_started_ = true;
      sequence_tu_.first_ATS = ats;
      sequence_tu_.first_SPN = spn;
    }
    sequence_tu_.max_ATS = std::max(sequence_tu_.max_ATS, ats);
    sequence_tu_.last_SPN = spn;
    // 300 converts 90 kHz units to the 27 MHz ticks of the arrival clock: an interval of 90,000
    // becomes 27,000,000. The 64-bit product cannot overflow.
    const uint64_t step = static_cast<uint64_t>(config_.tu_interval) * 300;
    if (result_.tu_notes.empty() ||
        static_cast<uint64_t>(ats) >= static_cast<uint64_t>(result_.tu_notes.back().ATS) + step)
      result_.tu_notes.push_back({ats, spn});
  }
  if (config_.stream_mode == 0 || config_.stream_mode == 1 || config_.stream_mode == 3) {
    if (have_previous_ats_) {
      // The 30-bit clock wraps at 1,073,741,824. From 1,073,741,800 to 100, t is 1,073,741,924 and
      // the step is 124 ticks.
      const uint64_t t = ats >= previous_ats_ ? ats : static_cast<uint64_t>(ats) + (1u << 30);
      const uint64_t step = t - previous_ats_;
      // Packets stamped alike give no rate sample (the rate would be infinite).
      if (step > 0) {
        // 5.076e9 is 188 bytes times 27,000,000 ticks per second, so this is the byte rate implied
        // by the distance of two packets. A step of 1440 gives 3,525,001. The highest sample of
        // the sequence is kept, limited to 32 bits.
        const uint64_t rate = static_cast<uint64_t>(5.076e9 / static_cast<double>(step)) + 1;
        real_rate_ = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(real_rate_, rate), 0xFFFFFFFFu));
      }
    }
    have_previous_ats_ = true;
    previous_ats_ = ats;
  }
  if (!first_ats_taken_) {
    first_ats_taken_ = true;
    result_.first_ATS = ats;
  }
  result_.last_ATS = ats;
}

// Sends the payload to the parser for its PID. The fixed table PIDs are tested first, then those
// announced by the tables. A split for PID 0x001E happens here when the flag came in a packet that
// also has payload.
void CSeekStream::SeekTSPkt(const uint8_t* payload, size_t length, uint16_t pid) {
  const bool unit_start = header_.ts().payload_unit_start_indicator != 0;
  uint8_t type = 0, added = 0;
  if (pid == 0x0000) {
    pat_position_ = position_;
    if (header_.TS_PAT_Field(payload, length, unit_start)) {
      transport_stream_id_ = header_.pat().transport_stream_id;
      if (!first_pat_) {
        first_pat_ = true;
        header_.InitPayloadFlag();
      }
    }
  } else if (pid == 0x0001) {
    header_.TS_CAT_Field(payload, length, unit_start);
  } else if (header_.IsProgramMapPID(pid)) {
    pmt_position_ = position_;
    if (header_.TS_PMT_Field(payload, length, unit_start, pid)) OnCompletePMT(pid);
  } else if (header_.IsNetworkPID(pid)) {
    if (header_.TS_NIT_Field(payload, length, unit_start, pid) == kTableSIT) {
      const CBDMpgExtension& e = header_.sit().ext;
      // The peak rate of a partial transport stream descriptor counts in units of 400 bit/s, which
      // is 50 bytes/s: 60,000 becomes 3,000,000 bytes/s.
      if (e.partial_ts.tag) sit_peak_rate_ = std::max(sit_peak_rate_, e.partial_ts.peak_rate * 50);
      if (e.sit_content.tag && e.sit_content.length > 0 && e.sit_content.value == 0x20) result_.flag_3d = 1;
    }
  } else if (header_.IsElementaryPID(pid, &type, &added)) {
    es_position_ = position_;
    // Between the flagged PCR and the first PCR of the new time base, time stamps cannot be
    // assigned to either sequence, so the data is dropped.
    if (discontinuity_ == kPending) return;
    if (config_.stream_mode == 3 && pid == 0x1012 && type == 0x20) result_.flag_3d = 1;
    if (map_check_ && IsVideoStreamType(type)) {
      // The stream map of a sequence begun at a discontinuity is set up from the PMT in
      // force at its first video packet.
      map_check_ = false;
      const std::vector<_pmsFIELDPROP>& h = header_.pmt_history();
      auto h264_pids = [](const _pmsFIELDPROP& p) {
        std::vector<uint16_t> v;
        for (const _esFIELDPROP& e : p.streams)
          if (e.stream_type == 0x1B) v.push_back(e.PID);
        return v;
      };
      // If a map already exists, it is extended only when the H.264 PIDs of the last two program
      // maps differ.
      if (!stream_map_set_) InitESMap();
      else if (h.size() == 2 && h264_pids(h[0]) != h264_pids(h[1])) CheckESMap();
    }
    ParseBDAVElementary(payload, length, type, pid, unit_start);
    if (config_.collection_mode == 2) CopyVideoData(payload, length, unit_start);
  } else if (pid == 0x001E && remembered_di_) {
    Split(kSplitDiscontinuity, position_);
  }
  if (config_.stream_mode == 3 && config_.collection_mode != 1 && pid == 0x1011 && unit_start && optional_state_ < 2)
    JudgeOptionalEPMapUnit(payload, length);
}

// Runs for each completed program map. The first one of the clip also fixes the PMT PID and
// settles the audio descriptor kind; later ones extend the stream map and record changed versions.
void CSeekStream::OnCompletePMT(uint16_t pid) {
  const _pmsFIELDPROP& pmt = header_.pmt();
  program_number_ = pmt.program_number;
  // Mode 0 checks every program map, not just new versions: AddESMap refuses a stream whose
  // packets have not been seen yet, and a repeated map gives it another chance.
  if (config_.stream_mode == 0 && stream_map_set_) CheckESMap();
  if (pmt_versions_.empty() || header_.new_pmt_version()) {
    _BDAVS_STC_PMT_INFO info;
    info.position = static_cast<uint64_t>(position_);
    for (const _esFIELDPROP& e : pmt.streams) {
      if (IsAudioStreamType(e.stream_type)) info.audio.push_back({e.stream_type, e.PID});
      else if (IsOtherStreamType(e.stream_type)) info.other.push_back({e.stream_type, e.PID});
    }
    // A new version number alone is not recorded; the audio or other streams must differ from the
    // last recorded version.
    if (pmt_versions_.empty() || IsDiffPMTInfoInSTC(info, pmt_versions_.back())) pmt_versions_.push_back(std::move(info));
  }
  // Split took the PCR PID from the program map then in force. The first map completed afterwards
  // replaces it, once per split.
  if (pcr_refresh_) {
    pcr_refresh_ = false;
    pcr_pid_ = pmt.PCR_PID;
  }
  if (header_.new_pmt_version() && stream_map_set_ && config_.stream_mode != 0) CheckESMap();
  if (!first_pmt_) {
    first_pmt_ = true;
    InitESMap();
    const uint32_t registration = pmt.ext.registration.format_identifier;
    // Mode 3 accepts only streams registered as HDMV or HDPR. Any other registration stops the
    // analysis for good, as failed_ stays set.
    if (config_.stream_mode == 3) {
      if (registration != kFormatHDMV && registration != kFormatHDPR) {
        failed_ = kBdavsBadStream;
        return;
      }
      audio_descriptors_ = kHdmvAudio;
    } else if (registration == kFormatSESF) {
      audio_descriptors_ = kSesfAudio;
    }
    pmt_pid_ = pid;
    pcr_pid_ = pmt.PCR_PID;
    program_number_ = pmt.program_number;
    if (config_.stream_mode == 2) result_.TSHV = registration == kFormatTSHV ? 1 : 0;
    if (config_.collection_mode == 2) InitThumMana();
  }
  FillAudioFromDescriptors();
}

// While counting is on, "all" counts packets of every PID and "own" those of the video stream
// itself. own_total runs regardless of counting.
void CSeekStream::DoCountVideo(uint16_t pid) {
  for (VideoCounter& v : counters_) {
    const bool own = v.PID == pid;
    if (own) ++v.own_total;
    if (!v.counting) continue;
    ++v.all;
    if (own) ++v.own;
  }
}

bool CSeekStream::IsOtherStreamType(uint8_t t) {
  return !((t >= 0x02 && t <= 0x04) || t == 0x0F || t == 0x1B || t == 0x80 || t == 0x81 || (t >= 0x90 && t <= 0x92));
}

bool CSeekStream::IsAudioStreamType(uint8_t t) {
  return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x80 || t == 0x81;
}

// Looks at the PID alone, across all lists that SetESMap fills. A PID is therefore entered once
// per sequence and keeps the type it was first listed with. A text subtitle PID of 0 means none.
bool CSeekStream::InStreamMap(uint16_t pid) const {
  for (const MapEntry& e : stream_map_)
    if (e.PID == pid) return true;
  for (const AudioProp& a : audio_)
    if (a.PID == pid) return true;
  for (const auto* list : {&presentation_graphics_, &interactive_graphics_, &other_})
    for (const _BDAVS_idTAG& t : *list)
      if (t.PID == pid) return true;
  return text_subtitle_pid_ != 0 && text_subtitle_pid_ == pid;
}

// The map counts as set only if the program map was complete. Calling this again is harmless for
// streams already entered, because AddESMap skips them.
void CSeekStream::InitESMap() {
  for (const _esFIELDPROP& e : header_.pmt().streams) AddESMap(e, false);
  stream_map_set_ = header_.pmt().state == kTableComplete;
}

void CSeekStream::CheckESMap() {
  for (const _esFIELDPROP& e : header_.pmt().streams) AddESMap(e, true);
}

void CSeekStream::AddESMap(const _esFIELDPROP& e, bool later) {
  if (InStreamMap(e.PID)) return;
  if (config_.stream_mode == 0) {
    if (later) {
      // A later program map may list streams that are never sent, so mode 0 wants a packet of the
      // PID in this sequence first. Type 0x0D is exempt once a sequence has been closed.
      const bool seen = pid_seen_ && e.PID < 8192 && pid_seen_[e.PID];
      if (!seen && !(e.stream_type == 0x0D && !result_.stc.empty())) return;
    }
  } else if (!kept_in_modes_1_to_3(e.stream_type)) {
    return;
  }
  SetESMap(e);
}

// A video stream gets a map entry, a property record and a counter with the same PID and type; the
// Pickup functions find them by these values. A type that fits no branch is dropped.
void CSeekStream::SetESMap(const _esFIELDPROP& e) {
  const uint8_t t = e.stream_type;
  if (t == 0x02 || t == 0x1B) {
    MapEntry m;
    m.stream_type = t;
    m.PID = e.PID;
    stream_map_.push_back(std::move(m));
    VideoProp v;
    v.stream_type = t;
    v.PID = e.PID;
    video_.push_back(std::move(v));
    VideoCounter c;
    c.stream_type = t;
    c.PID = e.PID;
    counters_.push_back(c);
  } else if (t == 0x90) {
    presentation_graphics_.push_back({t, e.PID});
  } else if (t == 0x91) {
    interactive_graphics_.push_back({t, e.PID});
  } else if (t == 0x92) {
    text_subtitle_pid_ = e.PID;
  } else if ((config_.stream_mode == 0 || config_.stream_mode == 3) && IsOtherStreamType(t)) {
    other_.push_back({t, e.PID});
  } else if (IsAudioStreamType(t)) {
    AudioProp a;
    a.stream_type = t;
    a.PID = e.PID;
    // The component tag of a stream identifier descriptor that leads the stream's descriptors.
    if (e.descriptors.size() >= 3 && e.descriptors[0] == 0x52 && e.descriptors[1] >= 1) a.component_tag = e.descriptors[2];
    // Descriptor bytes 52 01 10 give component tag 0x10, which SetStcStreamInfo uses to put this
    // audio first.
    audio_.push_back(std::move(a));
  }
}

// Returns null when there is no such stream. The pointer leads into the vector, so it must not be
// kept across SetESMap or ReleasePropMem, which may move or destroy the elements.
CSeekStream::VideoProp* CSeekStream::PickupVideoProp(uint16_t type, uint16_t pid) {
  for (VideoProp& v : video_)
    if (v.stream_type == type && v.PID == pid) return &v;
  return nullptr;
}

CSeekStream::AudioProp* CSeekStream::PickupAudioProp(uint16_t type, uint16_t pid) {
  for (AudioProp& a : audio_)
    if (a.stream_type == type && a.PID == pid) return &a;
  return nullptr;
}

CSeekStream::MapEntry* CSeekStream::PickupESMItem(uint16_t type, uint16_t pid) {
  for (MapEntry& m : stream_map_)
    if (m.stream_type == type && m.PID == pid) return &m;
  return nullptr;
}

CSeekStream::VideoCounter* CSeekStream::PickupVideoCount(uint16_t pid) {
  for (VideoCounter& c : counters_)
    if (c.PID == pid) return &c;
  return nullptr;
}

// Closes the running sequence at the current packet and opens the next at next_start. At the
// sequence limit it returns before anything is reset, so the open sequence keeps collecting until
// the clip ends.
void CSeekStream::Split(SplitReason reason, int64_t next_start) {
  // The clip information file counts sequences in 8 bits: the last one runs to the end.
  if (result_.stc.size() >= kMaxClosedSequences) return;
  // The order matters: the sequence is built from state that the reset clears, and start_position_
  // is set after the reset because that zeroes it.
  SetStcStreamInfo(reason, position_);
  ResetStcStream(reason);
  pcr_pid_ = header_.pmt().PCR_PID;
  start_position_ = next_start;
  split_once_ = true;
  after_discontinuity_split_ = reason == kSplitDiscontinuity;
}

// Clears the per-sequence state but remembers for the rest of the clip whether H.264 or, in mode
// 0, type 0x81 audio has occurred.
void CSeekStream::ResetStcStream(SplitReason reason) {
  // Must be read before ReleasePropMem, which empties avc_.
  if (!avc_.empty()) h264_noted_ = true;
  if (config_.stream_mode == 0 && !ac3_noted_) {
    for (const _BDAVS_STC_STREAM_INFO& s : result_.stc)
      for (const _BDAVS_AUDIO_STREAM_INFO& a : s.audio)
        if (a.stream_coding_type == 0x81) ac3_noted_ = true;
  }
  pcr_refresh_ = true;
  if (h264_noted_ || ac3_noted_) map_check_ = true;
  ClearBDAVS_STCStreamInfo();
  ReleasePropMem();
  resolution_pending_ = false;
  // After a discontinuity with such streams the map stays empty for now. map_check_ makes
  // SeekTSPkt build it at the first video packet, when a newer program map may be in force.
  if (!(reason == kSplitDiscontinuity && (h264_noted_ || ac3_noted_))) InitESMap();
}

// The last sequence ends behind the final packet, while a split ends one at the start of the
// packet that caused it. Without packets no sequence is made.
void CSeekStream::CloseAnalysis() {
  if (packet_count_ > 0) SetStcStreamInfo(kEndOfClip, last_end_);
  if (config_.collection_mode == 1) result_.tu_interval = config_.tu_interval;
  finished_ = true;
}

// Builds the record of the sequence that is ending: prunes streams, picks the main video, works
// out start, end and rate, then copies the stream properties. If no video stream with enough entry
// points remains, nothing is stored and the caller carries on as usual.
void CSeekStream::SetStcStreamInfo(SplitReason reason, int64_t end_position) {
  const int64_t L = packet_length_ ? packet_length_ : 192;
  const bool first_sequence = result_.stc.empty();
  // Runs on both ways out, so the arrival-time unit is stored even for a sequence that is left
  // out.
  auto finish = [&]() {
    pid_seen_.reset();
    if (config_.collection_mode == 1 && sequence_ats_started_) result_.stc_tu.push_back(sequence_tu_);
  };
  // Streams with fewer than two entry points are left out. Arrival-time collection records
  // only the first entry of a stream, which must then be enough, or no sequence would ever
  // be closed in that mode.
  const size_t fewest = config_.collection_mode == 1 ? 1 : 2;
  if (stream_map_.size() == 1) {
    if (stream_map_[0].entries.size() < fewest) {
      const uint16_t pid = stream_map_[0].PID, type = stream_map_[0].stream_type;
      video_.erase(std::remove_if(video_.begin(), video_.end(),
                                  [&](const VideoProp& v) { return v.PID == pid && v.stream_type == type && !v.saw_pts; }),
                   video_.end());
      stream_map_.clear();
    }
  } else {
    // Runs backwards, so erasing an entry does not shift those still to be visited.
    for (size_t i = stream_map_.size(); i-- > 0;) {
      if (stream_map_[i].entries.size() >= fewest) continue;
      const uint16_t pid = stream_map_[i].PID, type = stream_map_[i].stream_type;
      video_.erase(std::remove_if(video_.begin(), video_.end(),
                                  [&](const VideoProp& v) { return v.PID == pid && v.stream_type == type; }),
                   video_.end());
      stream_map_.erase(stream_map_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (video_.empty() || stream_map_.empty()) {
    finish();
    return;
  }
  _BDAVS_STC_STREAM_INFO s;
  s.stream_mode = config_.stream_mode;
  s.start_position = start_position_;
  s.end_position = end_position;

  // The main video stream: the earliest first entry point, unless another stream's entries
  // span more than twice as many packets.
  auto first_entry = [&](const MapEntry& m) -> const _BDAVS_ELEMENTARY_STREAM_NODE& {
    // An entry point ahead of the sequence start is passed over if another follows: SPN 90 lies at
    // 17,280, so with a start of 19,200 the second entry is used. entries[0] exists because
    // streams without entries were pruned above.
    if (m.entries.size() > 1 && m.entries[0].SPN * L < start_position_) return m.entries[1];
    return m.entries[0];
  };
  size_t chosen = 0;
  for (size_t i = 1; i < stream_map_.size(); ++i)
    if (first_entry(stream_map_[i]).PTS < first_entry(stream_map_[chosen]).PTS) chosen = i;
  if (stream_map_.size() >= 2) {
    auto span = [&](const MapEntry& m) { return m.entries.back().SPN - first_entry(m).SPN; };
    const int64_t base = span(stream_map_[chosen]);
    size_t wider = chosen;
    // All streams are compared with the span of the earliest one. If that is 1000 packets, another
    // needs at least 2001 to take over; if several qualify, the last in the list wins.
    for (size_t i = 0; i < stream_map_.size(); ++i)
      if (i != chosen && span(stream_map_[i]) > 2 * base) wider = i;
    chosen = wider;
  }
  const MapEntry& main_entry = stream_map_[chosen];
  int64_t start = first_entry(main_entry).PTS;
  s.main_video_PID = main_entry.PID;
  const VideoProp* mainp = PickupVideoProp(main_entry.stream_type, main_entry.PID);
  VideoProp none;
  if (!mainp) mainp = &none;
  // In these modes the start moves back to the smallest positive PTS of the main video if that
  // precedes its first entry point. Other modes keep the entry point and report the difference as
  // leading_gap.
  if (config_.stream_mode == 2 || config_.stream_mode == 3) {
    if (mainp->smallest_positive_pts > 0 && mainp->smallest_positive_pts < start) start = mainp->smallest_positive_pts;
    if (config_.stream_mode == 3 && optional_earliest_pts_ > 0 && optional_earliest_pts_ < start)
      start = optional_earliest_pts_;
  }

  // Presentation end.
  const int64_t frame = frame_duration(mainp->frame_rate);
  const int64_t largest = mainp->largest_pts, before = mainp->largest_before;
  int64_t end = largest;
  if (config_.stream_mode == 3) {
    end = largest + frame;
  } else {
    // A largest PTS more than one frame above the one before it is not trusted as the end. With
    // 900,000 and 909,009 at 3003 ticks per frame, the end is 903,003.
    if (before >= 0 && largest - before > frame) end = before + frame;
    // At a resolution change, a largest PTS found in the last 32 packets gives way to the one
    // before it, if they are less than a second apart.
    if (reason == kSplitResolution && mainp->largest_pts_position >= end_position - 32 * L && before >= 0 &&
        largest - before <= kOneSecond)
      end = before;
    // After a wrap the largest PTS is no longer the last one shown. With a largest of
    // 8,589,930,000, then 3003 and 6006 as the latest two, the end is 3003 + 3003 = 6006. The same
    // rule applies at a discontinuity, and it overrides the ends chosen above.
    const bool wrapped = largest >= kPtsWrapNear && mainp->latest_pts >= 0 && mainp->latest_pts + 150151 <= largest;
    if ((wrapped || reason == kSplitDiscontinuity) && mainp->latest_pts >= 0) {
      const int64_t lower = mainp->previous_pts >= 0 ? std::min(mainp->latest_pts, mainp->previous_pts) : mainp->latest_pts;
      end = lower + frame;
    }
  }

  // Recording rate.
  uint32_t rate = std::max(sit_peak_rate_, real_rate_);
  // Above the cap, the measured rate is preferred to an announced one: 4,000,000 announced and
  // 3,000,000 measured give 3,000,000. If the measured rate is also too high, or absent, the cap
  // itself is used.
  if (config_.stream_mode == 0 && rate > kRateCap) rate = real_rate_ >= 1 && real_rate_ < kRateCap ? real_rate_ : kRateCap;
  s.recording_rate = rate;

  // Audio: a main audio (component tag 0x10) that is not first goes to the front.
  for (const AudioProp& a : audio_) {
    _BDAVS_AUDIO_STREAM_INFO r;
    r.stream_coding_type = a.stream_type;
    r.PID = a.PID;
    r.component_tag = a.component_tag;
    r.lpcm_channel_assignment = a.lpcm_channel_assignment;
    r.sampling_frequency = a.sampling_frequency;
    r.aac_buffer = a.aac_buffer;
    r.channels = a.channels;
    if (a.component_tag == 0x10 && !s.audio.empty()) s.audio.insert(s.audio.begin(), std::move(r));
    else s.audio.push_back(std::move(r));
  }
  for (const auto* list : {&presentation_graphics_, &interactive_graphics_, &other_})
    for (const _BDAVS_idTAG& t : *list) s.other.push_back({t.stream_type, t.PID});

  // Video streams with their entry points and PTS breaks.
  const bool h264_parsers = !avc_.empty();
  for (VideoProp& v : video_) {
    MapEntry* m = PickupESMItem(v.stream_type, v.PID);
    // Video streams pruned from the map above have no entry points and are passed over.
    if (!m) continue;
    _BDAVS_VIDEO_STREAM_INFO r;
    r.PID_low = static_cast<uint8_t>(v.PID & 0xFF);
    r.video_format = v.video_format;
    r.stream_coding_type = v.stream_type;
    r.horizontal_size = v.horizontal_size;
    r.vertical_size = v.vertical_size;
    r.frame_rate = v.frame_rate;
    r.aspect_ratio = v.aspect_ratio;
    r.user_data = v.user_data;
    r.transcode_info = v.transcode_info;
    r.transcode_values[0] = v.transcode_values[0];
    r.transcode_values[1] = v.transcode_values[1];
    r.stream_type = v.stream_type;
    r.PID = v.PID;
    r.bit_rate = v.bit_rate;
    r.progressive = v.progressive;
    r.profile_idc = v.profile_idc;
    r.constraint_set0_flag = v.constraint_set[0];
    r.constraint_set1_flag = v.constraint_set[1];
    r.constraint_set2_flag = v.constraint_set[2];
    r.constraint_set3_flag = v.constraint_set[3];
    r.level_idc = v.level_idc;
    r.coded_width = v.coded_width;
    r.sps_video_format = v.sps_video_format;
    r.sps_aspect_ratio = v.sps_aspect_ratio;
    r.sps_progressive = v.sps_progressive;
    r.recording_time = v.recording_time;
    bool skip = false;
    // Notes each entry whose PTS falls below its predecessor's, with that predecessor's PTS. The
    // comparison right after a break is skipped: PTS 100, 200, 50, 40, 60 give the single break
    // {2, 200}.
    for (size_t i = 1; i < m->entries.size(); ++i) {
      if (skip) {
        skip = false;
        continue;
      }
      if (m->entries[i].PTS < m->entries[i - 1].PTS) {
        r.pts_breaks.push_back({static_cast<uint64_t>(i), m->entries[i - 1].PTS});
        skip = true;
      }
    }
    if (v.stream_type == 0x1B && !first_sequence) {
      const bool valid = v.sps_video_format >= 1 && v.sps_video_format <= 6 && v.sps_video_format != 3 &&
                         (v.sps_aspect_ratio == 2 || v.sps_aspect_ratio == 3);
      const bool differs = v.sps_video_format != r.video_format || v.sps_aspect_ratio != r.aspect_ratio ||
                           v.sps_progressive != r.progressive;
      // Turns on when the PID is absent from the last stored sequence, and then stays on for the
      // rest of the clip. back() is valid because this is not the first sequence.
      if (!sps_values_apply_) {
        bool in_last = false;
        for (const _BDAVS_VIDEO_STREAM_INFO& lv : result_.stc.back().video)
          if (lv.PID == v.PID) in_last = true;
        if (!in_last) sps_values_apply_ = true;
      }
      if (valid && differs && sps_values_apply_) {
        r.video_format = v.sps_video_format;
        r.aspect_ratio = v.sps_aspect_ratio;
        r.progressive = v.sps_progressive;
      }
    }
    // An H.264 stream whose first entry points lie far apart from each other starts later.
    if (h264_parsers && m->entries.size() > 10) {
      // 90,090 ticks are 30 frames at 29.97 Hz, about a second; at lower bit rates twice that is
      // allowed. Only the first five entries are looked at, and the start moves to the entry
      // behind the last such gap, never backwards.
      const int64_t gap = v.bit_rate > 15000000 ? 90090 : 180180;
      int64_t candidate = -1;
      for (size_t i = 1; i <= 4; ++i)
        if (m->entries[i - 1].PTS > 0 && m->entries[i].PTS - m->entries[i - 1].PTS > gap)
          candidate = std::max(candidate, m->entries[i].PTS);
      if (candidate > start) start = candidate;
    }
    r.entries = m->entries;
    s.video.push_back(std::move(r));
  }

  // In later sequences the start position moves forward to the lowest packet among the first
  // usable entry of each stream, looking at five entries at most. This needs the final value of
  // start from the video loop above.
  if (!first_sequence) {
    int64_t smallest = -1;
    for (const _BDAVS_VIDEO_STREAM_INFO& r : s.video)
      for (size_t i = 0; i < r.entries.size() && i < 5; ++i)
        if (r.entries[i].PTS >= start) {
          if (smallest < 0 || r.entries[i].SPN < smallest) smallest = r.entries[i].SPN;
          break;
        }
    if (smallest >= 0 && smallest * L > s.start_position) s.start_position = smallest * L;
    if (header_.pmt_version_count() >= 2 && header_.pmt_history().size() == 2) {
      const _pmsFIELDPROP& next_to_last = header_.pmt_history()[0];
      for (_BDAVS_VIDEO_STREAM_INFO& r : s.video) {
        // Concerns streams that the next-to-last program map does not list: up to four leading
        // entries before the presentation start are removed. Streams with five entries or fewer
        // are left whole.
        if (next_to_last.stream(r.PID) || r.entries.size() <= 5) continue;
        size_t drop = 0;
        while (drop < 4 && drop < r.entries.size() && r.entries[drop].PTS < start) ++drop;
        r.entries.erase(r.entries.begin(), r.entries.begin() + static_cast<std::ptrdiff_t>(drop));
      }
    }
  }
  if (first_sequence && s.video.size() >= 2 && stream_map_.size() >= 2) {
    std::vector<int64_t> firsts;
    size_t earliest = 0;
    for (size_t i = 0; i < stream_map_.size(); ++i) {
      firsts.push_back(first_entry(stream_map_[i]).PTS);
      if (firsts[i] < firsts[earliest]) earliest = i;
    }
    // The main stream's own first entry is never below sorted[1], so this acts only if start was
    // pulled back above. With first entries 150,000 and 180,000, the second being the main one, a
    // start of 171,000 becomes 180,000.
    if (earliest != chosen) {
      std::vector<int64_t> sorted = firsts;
      std::sort(sorted.begin(), sorted.end());
      if (sorted[1] > start && sorted[1] - start <= kOneSecond) start = sorted[1];
    }
  }
  // The PTS of a resolution change cuts the end only if it lies less than 60 seconds (5,400,000
  // ticks) before it.
  if (resolution_pts_set_ && resolution_pts_ < end && end - resolution_pts_ <= 5399999) end = resolution_pts_;

  s.presentation_start = start;
  s.presentation_end = end;
  if (mainp->smallest_positive_pts > 0 && mainp->smallest_positive_pts < start &&
      start - mainp->smallest_positive_pts <= kOneSecond)
    s.leading_gap = start - mainp->smallest_positive_pts;
  // The part of the last frame's display time beyond the chosen end. For a largest PTS of 909,009,
  // a frame of 3003 and an end of 903,003 this is 9009.
  if (largest >= 0 && largest + frame > end && largest + frame - end <= kOneSecond) s.trailing_gap = largest + frame - end;
  s.PCR_PID = pcr_pid_;
  s.PMT_PID = pmt_pid_;
  s.transport_stream_id = transport_stream_id_;
  s.program_number = program_number_;

  // Program maps; a sequence begun at a discontinuity lists the other streams of its first
  // PMT version.
  if (!first_sequence && after_discontinuity_split_ && !pmt_versions_.empty()) {
    const std::vector<_BDAVS_idTAG>& listed = pmt_versions_.front().other;
    // Only type 0x0D streams missing from that version are removed; other types stay, and the loop
    // below adds listed streams not yet present.
    s.other.erase(std::remove_if(s.other.begin(), s.other.end(),
                                 [&](const _BDAVS_OTHER_STREAM_INFO& o) {
                                   return o.stream_coding_type == 0x0D &&
                                          std::find(listed.begin(), listed.end(),
                                                    _BDAVS_idTAG{o.stream_coding_type, o.PID}) == listed.end();
                                 }),
                  s.other.end());
    for (const _BDAVS_idTAG& t : listed) {
      bool present = false;
      for (const _BDAVS_OTHER_STREAM_INFO& o : s.other) present |= o.stream_coding_type == t.stream_type && o.PID == t.PID;
      if (!present) s.other.push_back({t.stream_type, t.PID});
    }
  }
  s.program_maps = pmt_versions_;
  result_.stc.push_back(std::move(s));
  // This change has been used up; left set, it could cut the end of the next sequence.
  resolution_pts_set_ = false;
  finish();
}

// Hands out a pointer to the object's own result, which the caller must not free and which is
// emptied by the next DetectConfigure or by destruction. Mode 98 succeeds with a null result.
// After a failed analysis finished_ was never set, so the answer is kBdavsNotFinished.
int32_t CSeekStream::GetProperty(_BDAVS_ATC_STREAM_INFO** out) {
  if (!out) return kBdavsNotFinished;
  *out = nullptr;
  if (config_.stream_mode == 98) return 0;
  if (!finished_) return kBdavsNotFinished;
  result_.reserved = 0;
  result_.packet_count = packet_count_;
  if (config_.collection_mode == 2) {
    // Freeing the earlier copy first lets the function be called repeatedly without leaking the
    // picture.
    std::free(result_.first_picture);
    result_.first_picture = nullptr;
    result_.first_picture_length = 0;
    if (thumb_.used > 0) {
      result_.first_picture = static_cast<uint8_t*>(std::malloc(thumb_.used));
      if (!result_.first_picture) return kBdavsNoMemory;
      std::memcpy(result_.first_picture, thumb_.data, thumb_.used);
      result_.first_picture_length = thumb_.used;
    }
  }
  // Arrival times are reported only in mode 3 and the TSHV flag only in mode 2; for other modes
  // the collected values are overwritten in the result itself.
  if (config_.stream_mode != 3) result_.first_ATS = result_.last_ATS = 0;
  if (config_.stream_mode != 2) result_.TSHV = 0;
  *out = &result_;
  return 0;
}

}  // namespace _BDAV_SEEK_LIB
