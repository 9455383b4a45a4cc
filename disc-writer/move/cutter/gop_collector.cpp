/*
 * Splits a packet stream at the GOP starts of the video PID and lends out the finished GOPs with
 * their time spans. InputDataCore updates the tables, asks ParseVideoTSPacket whether a GOP
 * begins, and appends what IsSkipTSPacket lets through. A GOP counts as complete when the next
 * one's first packet arrives; that packet waits in pending_ and the following InputData replays
 * it. The caller must therefore use GetGOPData and its pointers before the next InputData empties
 * gop_.
 */
#include "disc-writer/move/cutter/gop_collector.h"

namespace TLF_LIB {
namespace {

// A 33-bit time stamp wraps after about 26.5 hours, so two stamps more than 24 hours apart are
// taken to lie on either side of the wrap.
constexpr int64_t kDay = 7776000000;  // 24 hours of 90 kHz ticks
constexpr int64_t kWrapLimit = 8589034591;  // 2^33 - 900,001
constexpr int64_t kTop = 0x1FFFFFFFF;

}  // namespace

void CGOPDataContainer::ClearMem() {
  ready_ = false;
  first_gop_start_ = first_skip_time_ = -1;
  gop_start_ = gop_end_ = previous_gop_end_ = -1;
  gop_count_ = 0;
  for (CBufferManager* b : {&gop_, &pat_acc_, &pat_snap_, &pmt_acc_, &pmt_snap_, &pcr_, &pcr_snap_, &sit_acc_,
                            &sit_snap_, &pending_})
    b->ClearMem();
  tables_.Reset();
  frame_duration_ = 3003;
  offsets_.clear();
  skip_a_ = skip_b_ = 0;
  skip_enabled_ = skip_mode_ = false;
}

int32_t CGOPDataContainer::InputData(const uint8_t* packet, uint32_t length, bool final) {
  // The parked packet opens the new GOP, so the old one is dropped first. The replay passes final
  // as false because the flag belongs to the packet handed in now.
  if (!pending_.empty()) {
    gop_.Refresh();
    uint8_t copy[188];
    for (uint32_t i = 0; i < 188; ++i) copy[i] = pending_.data()[i];
    pending_.Refresh();
    if (int32_t r = InputDataCore(copy, 188, false); r != 0) return r;
  }
  return InputDataCore(packet, length, final);
}

// Skipping starts when a PMT lacks either skip PID, and that PMT is dropped too. A later PMT
// listing both does not end it: the other elementary streams stay dropped until a packet with PID
// skip_a_ arrives.
bool CGOPDataContainer::IsSkipTSPacket(uint16_t pid) {
  if (!skip_enabled_) return false;
  if (tables_.IsPMTPID(pid)) {
    const _BD_PMT_FIELD& p = tables_.current_pmt();
    bool a = false, b = false;
    for (uint32_t i = 0; i < p.entry_count && i < _BD_PMT_FIELD::kMax; ++i) {
      a = a || p.elementary_PID[i] == skip_a_;
      b = b || p.elementary_PID[i] == skip_b_;
    }
    if (a && b) return false;
    skip_mode_ = true;
    return true;
  }
  if (!skip_mode_) return false;
  if (pid == skip_a_) {
    skip_mode_ = false;
    return false;
  }
  if (pid == skip_b_) return false;
  uint8_t type = 0;
  return tables_.IsElementaryPID(pid, &type);
}

CGOPDataContainer::VideoStart CGOPDataContainer::ParseVideoTSPacket(const _BD_TS_PACKET_INFO& h,
                                                                    const uint8_t* packet) {
  VideoStart v;
  if (!h.payload_unit_start_indicator) return v;
  uint32_t at = 4;
  if (h.adaptation_field_control == 3) {
    // Keeps n from underflowing: a length of 182 leaves 1 byte, which the size test below rejects,
    // while 184 would put at on 189.
    if (h.adaptation_field_length > 182) return v;
    at = 5u + h.adaptation_field_length;
  } else if (h.adaptation_field_control != 1) {
    return v;
  }
  const uint8_t* p = packet + at;
  const uint32_t n = 188 - at;
  if (n < 20 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[3] >> 4) != 0xE) return v;
  v.pes_start = true;
  if (p[7] & 0x80)
    v.pts = (int64_t{p[9] & 0x0E} << 29) | (int64_t{p[10]} << 22) | (int64_t{p[11] & 0xFE} << 14) |
            (int64_t{p[12]} << 7) | (p[13] >> 1);
  const uint32_t header_length = p[8];
  if (header_length + 13 >= n) return v;
  const uint8_t* es = p + 9 + header_length;
  const uint32_t es_n = n - 9 - header_length;
  if (!tables_.IsH264Stream()) {
    if (es_n >= 4 && es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB3) {
      v.gop_start = true;
      if (sequence_.Parse(es, es_n) == 0 && sequence_.sequence_header_found &&
          sequence_.sequence_header.frame_rate_code == 7)
        frame_duration_ = 1502;
    }
    return v;
  }
  uint32_t zeros = 0;
  while (zeros < es_n && zeros < 4 && es[zeros] == 0) ++zeros;
  if (zeros < 2 || zeros + 2 >= es_n || es[zeros] != 1) return v;
  if ((es[zeros + 1] & 0x1F) != 9 || es[zeros + 2] >= 0x20) return v;
  v.gop_start = true;
  for (const auto& u : nal_.Parse(es, es_n)) {
    if (u.nal_unit_type != 7) continue;
    const auto& vui = u.sps.vui;
    if (u.sps.vui_parameters_present_flag && vui.timing_info_present_flag && vui.num_units_in_tick != 0) {
      // time_scale counts fields, hence the half: 120000 / 1001 gives 59.94 and sets 1502, while
      // 60000 / 1001 gives 29.97 and leaves the duration as it is.
      const float x = static_cast<float>(vui.time_scale) * 0.5f / static_cast<float>(vui.num_units_in_tick);
      if (x > 59.93f && x < 59.95f) frame_duration_ = 1502;
    }
    break;
  }
  return v;
}

int32_t CGOPDataContainer::InputDataCore(const uint8_t* packet, uint32_t length, bool final) {
  // A null packet serves as the flush. gop_count_ first rises when a second GOP begins, so a
  // stream with a single GOP start yields no GOP.
  if (!packet || length != 188) {
    if (final && gop_count_ > 0) ready_ = true;
    return 0;
  }
  _BD_TS_PACKET_INFO h;
  if (!h.SetData(packet, length)) return kTlfBadPacket;
  if (tables_.SetData(h.PID, packet, length) != 0) return kTlfBadPacket;
  const uint16_t pid = h.PID;
  auto accumulate = [&](CBufferManager& acc) -> int32_t {
    if (h.payload_unit_start_indicator) return acc.SetData(packet, 188, false);
    if (!acc.empty()) return acc.SetData(packet, 188, true, 64 * 188);
    return 0;
  };
  int32_t r = 0;
  if (pid == 0) r = accumulate(pat_acc_);
  else if (tables_.IsPMTPID(pid)) r = accumulate(pmt_acc_);
  else if (pid == 0x001F) r = accumulate(sit_acc_);
  if (r != 0) return r;
  if (tables_.pmt_known() ? tables_.IsPCRPID(pid) : CTableManager::IsPCRPacket(packet, length))
    if ((r = pcr_.SetData(packet, 188, false)) != 0) return r;

  uint8_t type = 0;
  bool append = true;
  if (tables_.IsDefaultVideoPID(pid, &type)) {
    const VideoStart v = ParseVideoTSPacket(h, packet);
    if (v.gop_start && !gop_.empty()) {
      if ((r = pending_.SetData(packet, 188, false)) != 0) return r;
      ++gop_count_;
      ready_ = true;
      if (first_gop_start_ < 0) first_gop_start_ = gop_start_;
      append = false;
    } else if (v.gop_start) {
      for (auto [acc, snap] : {std::pair{&pat_acc_, &pat_snap_}, std::pair{&pmt_acc_, &pmt_snap_},
                               std::pair{&pcr_, &pcr_snap_}, std::pair{&sit_acc_, &sit_snap_}})
        if (!acc->empty() && (r = snap->SetData(acc->data(), acc->size(), false)) != 0) return r;
      if ((r = gop_.SetData(packet, 188, false)) != 0) return r;
      gop_start_ = v.pts;
      gop_end_ = v.pts + frame_duration_;
      append = false;
    } else if (v.pes_start) {
      const int64_t p = v.pts;
      // Reordered pictures can precede the first one in time and pull the start back. Past a wrap
      // they must not: with the start at 8589934000 and a picture at 500, the start stays and the
      // end becomes 3503.
      if (gop_start_ - p > 0 && gop_start_ - p < kDay) gop_start_ = p;
      // The end is the highest PTS + one frame: a picture at the end so far extends it too.
      if (gop_end_ - p > kDay || (p - gop_end_ >= 0 && p - gop_end_ < kDay)) gop_end_ = p + frame_duration_;
    }
  }
  if (append && !gop_.empty() && !IsSkipTSPacket(pid) && (r = Append(packet)) != 0) return r;
  if (final && gop_count_ > 0) ready_ = true;
  return 0;
}

int32_t CGOPDataContainer::GetGOPData(const uint8_t** bytes, uint32_t* length, int64_t* start, int64_t* end,
                                      _stGOPPATPMTData* tables) {
  if (!bytes || !length || !start || !end || !tables) return 0;
  if (!ready_) {
    *bytes = nullptr;
    *length = 0;
    *start = *end = 0;
    *tables = {};
    return 0;
  }
  *bytes = gop_.data();
  *length = gop_.size();
  // The limit is 300 frames, 900900 ticks at 3003; smaller steps back add no offset. A start that
  // far above the end is a break inside this GOP, one that far below the previous end a break
  // between two.
  const int64_t f = frame_duration_, limit = f * 300;
  bool inside = false;
  if (gop_start_ - gop_end_ > limit) {
    offsets_.push_back(gop_start_ >= kWrapLimit ? kTop : gop_start_ + f);
    inside = true;
  } else if (previous_gop_end_ >= 0 && previous_gop_end_ - gop_start_ > limit) {
    offsets_.push_back(previous_gop_end_ >= kWrapLimit ? kTop : previous_gop_end_);
  }
  previous_gop_end_ = gop_end_;
  // After a break inside the GOP the start still lies on the old time base, so the newest offset
  // goes to the end alone. After a break between GOPs both get it: previous end 5000000 and start
  // 90000 give 5090000 if there was no earlier offset.
  int64_t sum = 0;
  for (int64_t o : offsets_) sum += o;
  *start = gop_start_ + sum - (inside ? offsets_.back() : 0);
  *end = gop_end_ + sum;
  tables->pat = pat_snap_.empty() ? nullptr : pat_snap_.data();
  tables->pat_length = pat_snap_.size();
  if (!skip_mode_) {
    tables->pmt = pmt_snap_.empty() ? nullptr : pmt_snap_.data();
    tables->pmt_length = pmt_snap_.size();
  } else {
    tables->pmt = nullptr;
    tables->pmt_length = 0;
  }
  tables->pcr = pcr_snap_.empty() ? nullptr : pcr_snap_.data();
  tables->pcr_length = pcr_snap_.size();
  tables->sit = sit_snap_.empty() ? nullptr : sit_snap_.data();
  tables->sit_length = sit_snap_.size();
  // Set once, by the first GOP fetched outside skip mode: its distance from the first GOP's start
  // in 90 kHz ticks.
  if (skip_enabled_ && !skip_mode_ && first_skip_time_ < 0 && first_gop_start_ >= 0)
    first_skip_time_ = *start - first_gop_start_;
  ready_ = false;
  return 0;
}

}  // namespace TLF_LIB
