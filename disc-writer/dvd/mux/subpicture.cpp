/*
 * Presents a subpicture unit to the multiplexer as one access unit and, independently of that,
 * edits the delay of a unit's last control sequence. CSubPictWrap keeps its times in 90 kHz ticks,
 * and ReuseThis rewinds it and calls MakeSyncInfo for the next showing. The checker holds no
 * state: AdjustSP_DCSQT walks the unit with AnalyzeSP_DCSQ and writes into the caller's buffer.
 */
#include "disc-writer/dvd/mux/subpicture.h"

#include <algorithm>
#include <new>

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t sub_number(const stMultiPlexInputFile* d) { return d ? d->stream_number : 0; }

}  // namespace

CSubPictWrap::CSubPictWrap(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : CFileUtil(d ? d->stream : nullptr, d ? d->mux_kind : 0, 0x1BD, static_cast<uint8_t>(0x20 + sub_number(d)), 2048,
                core_counter, consumed_index, status) {
  if (!status || *status != kMuxOk) return;
  pstd_scale_ = 1;
  pstd_bound_ = 58;
  // Multiplying before dividing keeps fractions of a second: a start of 1500 at scale 1000 gives
  // 135000. A scale of 0 leaves start 0 and no duration.
  if (d->time_scale) {
    start_ = d->presentation_start * 90000 / d->time_scale;
    if (d->end_time >= 0) duration_ = (d->end_time - d->presentation_start) * 90000 / d->time_scale;
  }
  left_ = duration_;
}

CSubPictWrap::~CSubPictWrap() = default;

void CSubPictWrap::SetInitialTimeStamp(int64_t time) {
  CFileUtil::SetInitialTimeStamp(time);
  start_ = time;
}

int32_t CSubPictWrap::MakeSyncInfo() {
  if (made_) return kMuxOk;
  auto* unit = new (std::nothrow) _MPB_ST_SYNCINFO();
  if (!unit) return kMuxNoMemory;
  unit->Clear();
  unit->owner = this;
  unit->start = mux_position_;
  unit->end = file_size_;
  unit->pts = start_;
  unit->has_pts = 1;
  const int32_t r = AddSyncInfo(unit);
  if (r != kMuxOk) {
    delete unit;
    return r;
  }
  // Set only once the unit is in the list, so a failed call can be repeated.
  made_ = true;
  end_of_data_ = true;
  return kMuxOk;
}

int64_t CSubPictWrap::TimePerSyncInfo(uint32_t clock) { return duration_ < 0 ? 0 : duration_ * clock / 90000; }

int32_t CSubPictWrap::ReuseThis(int64_t elapsed, uint32_t scale) {
  if (scale == 0) return kMuxParamErr;
  const int32_t r = ResetFilePos();
  if (r != kMuxOk) return r;
  sync_infos_.clear();
  const int64_t moved = elapsed * 90000 / scale;
  SetInitialTimeStamp(start_ + moved);
  if (left_ >= 0) left_ = std::max<int64_t>(0, left_ - moved);
  SetProcessFinished(MPB_PROC_RUNNING);
  // Otherwise MakeSyncInfo would return at once and the list cleared above would stay empty.
  made_ = false;
  return MakeSyncInfo();
}

uint32_t CSubPictureChecker::AnalyzeSP_DCSQ(const uint8_t* data, uint32_t length, SP_DCSQ* sequence, bool* stop_seen) {
  if (stop_seen) *stop_seen = false;
  if (!data || length < 4) return 0;
  if (sequence) {
    sequence->delay = be16(data);
    sequence->next = be16(data + 2);
  }
  uint32_t i = 4;
  while (i < length) {
    const uint8_t command = data[i];
    uint32_t size = 0;
    switch (command) {
      case 0x00: case 0x01: size = 1; break;
      case 0x02:
        size = 1;
        if (stop_seen) *stop_seen = true;
        break;
      case 0x03: case 0x04: size = 3; break;
      case 0x05: size = 7; break;
      case 0x06: size = 5; break;
      case 0xFF: return i + 1;
      default: return 0;
    }
    // The sizes include the command byte: after the 4-byte head, commands 01 FF give a result of
    // 6.
    i += size;
  }
  return 0;  // the data ends before the end command
}

int32_t CSubPictureChecker::AdjustSP_DCSQT(uint8_t* data, uint32_t length, uint32_t tv_system, int64_t end_time) {
  if (!data || length < 4) return 0;
  const uint32_t size = be16(data);
  if (size > length || size < 4) return 0;
  uint32_t at = be16(data + 2);
  SP_DCSQ last;
  bool stops = false;
  for (;;) {
    if (at + 4 > size) return 0;
    SP_DCSQ sequence;
    bool stop = false;
    if (AnalyzeSP_DCSQ(data + at, size - at, &sequence, &stop) == 0) return 0;
    sequence.offset = at;
    if (sequence.next == at) {
      last = sequence;
      stops = stop;
      break;
    }
    // Only forwards inside the unit: a chain that loops or leaves the unit is not adjusted.
    if (sequence.next < at || sequence.next + 4 > size) return 0;
    at = sequence.next;
  }
  // PAL is 2 here, whereas CSeqDispExtChecker uses 1 for it.
  const bool pal = tv_system == 2;
  const int64_t t = end_time - (pal ? 3600 : 3003);
  const int64_t m = int64_t{last.delay} * 1024;
  // A last delay beyond t is always pulled back. One that stops the display is also moved when it
  // comes five frames or more too early. For PAL with end_time 900000, t is 896400; a delay of 800
  // gives m 819200, which is 77200 short, so the delay becomes 875.
  bool rewrite = t < m;
  if (!rewrite && stops) {
    if (end_time <= 27000000) rewrite = t - m >= (pal ? 18000 : 15015);
    else if (t > 27000000) rewrite = m < (pal ? 26982000 : 26984985);
  }
  if (!rewrite || t < 0) return 0;
  // Rounding down keeps the new delay from passing t, and the cap fits it into the two bytes.
  const uint32_t delay = static_cast<uint32_t>(std::min<int64_t>(t / 1024, 0xFFFF));
  data[last.offset] = static_cast<uint8_t>(delay >> 8);
  data[last.offset + 1] = static_cast<uint8_t>(delay);
  return 1;
}
