/*
 * Cuts a transport stream to a list of time ranges, one whole GOP at a time. Input bytes gather
 * until the packet size is known; then packets go one by one to the GOP collector, and a GOP it
 * delivers is compared with the current range and copied to the output buffer or left out. That
 * comparison also drives the kept and removed lists, the positions and the status, so it depends
 * on seeing GOPs in stream order. The C functions at the end wrap the controller: settings first,
 * then TLF_detectConfigure, then TLF_filter calls, the last with final set.
 */
#include "disc-writer/move/cutter/time_list_filter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "disc-writer/move/cutter/gop_collector.h"

namespace TLF_LIB {
namespace {

constexpr uint32_t kTs = 188;

// A list that grows one element at a time.
int32_t push(_TLF_TIME_LIST* list, const _TLF_TIME_LIST_UNIT& unit) {
  // A failed realloc leaves the old block valid, so the pointer is replaced only after the check
  // and the units recorded so far survive.
  auto* grown = static_cast<_TLF_TIME_LIST_UNIT*>(std::realloc(list->items, sizeof(unit) * (list->count + 1)));
  if (!grown) return TLF_ERR_NO_MEMORY;
  list->items = grown;
  list->items[list->count++] = unit;
  return 0;
}

// How a GOP lies to the current range. For the range 1200 to 4000 ms, a GOP at 1000 to 1500 is a
// start, one at 2000 to 2500 a middle and one at 3800 to 4300 an end. For a range 1200 to 1400 the
// first GOP is start and end at once.
struct Flags {
  bool start = false, middle = false, end = false, new_segment = false;
};

}  // namespace

// Owns the lists and buffers that callers receive pointers into, so those pointers die with the
// handle. range_index_ only moves forward, so the ranges have to be in time order: one that has
// been passed is not looked at again.
class CTimeListFilterCtrl {
 public:
  ~CTimeListFilterCtrl() {
    std::free(ranges_.items);
    std::free(kept_.items);
    std::free(removed_.items);
  }
  int32_t SetConfigure(uint32_t item, uint64_t value);
  int32_t DetectConfigure();
  int32_t Filter(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* output_length,
                 int64_t* input_position, int64_t* output_position, bool final);
  uint32_t status() const { return status_; }
  _TLF_TIME_LIST* list(uint32_t type) { return type == TLF_TIMELIST_KEPT ? &kept_ : &removed_; }
  int64_t first_skip_time() const { return gops_.GetFirstSkipTime(); }

 private:
  int32_t FilterCore(const uint8_t* packet, bool final);
  Flags CheckDataInList(int64_t first, int64_t start, int64_t end);
  int32_t Output(const Flags& f, const uint8_t* gop, uint32_t gop_length, const _stGOPPATPMTData& t);
  int32_t Out(const uint8_t* bytes, uint32_t n) { return output_.SetData(bytes, n, true); }
  void UpdateProgress(bool final);

  _TLF_TIME_LIST ranges_{0, nullptr};
  uint16_t skip_a_ = 0, skip_b_ = 0;
  bool drop_end_gop_ = false, align_ = false, repeat_sit_ = false;
  bool progress_enabled_ = false, detected_ = false;
  CGOPDataContainer gops_;
  CBufferManager input_, output_, dit_, null_;
  bool size_known_ = false, size192_ = false;
  // Bytes returned by finished calls; a call's own output is added when the next call begins.
  uint64_t handed_out_ = 0;
  uint32_t status_ = TLF_STATUS_NONE;
  int64_t last_range_end_ = 0, input_position_ = 0, output_position_ = 0, completed_time_ = 0;
  uint32_t range_index_ = 0, dit_counter_ = 0;
  // 0: no kept unit yet, 1: kept_unit_ is open, 2: it has been closed and recorded.
  uint8_t kept_state_ = 0;
  _TLF_TIME_LIST_UNIT kept_unit_{0, 0};
  _TLF_TIME_LIST kept_{0, nullptr};
  // Pending means that the next GOP outside the ranges opens a removed unit; open means that the
  // unit has its start and waits for its end.
  bool removed_pending_ = false, removed_open_ = false;
  int64_t last_gop_end_ = 0;
  _TLF_TIME_LIST_UNIT removed_unit_{0, 0};
  _TLF_TIME_LIST removed_{0, nullptr};
  bool segment_before_ = false;
  uint64_t dropped_packets_ = 0;  // refused by the collector (no sync byte), consumed and dropped
};

// Once DetectConfigure has succeeded, settings are ignored but still answered with 0, as are
// unknown items and switch values above 1.
int32_t CTimeListFilterCtrl::SetConfigure(uint32_t item, uint64_t value) {
  if (detected_) return 0;
  switch (item) {
    case TLF_SET_DROP_END_GOP:
    case TLF_SET_ALIGN_32_PACKETS:
    case TLF_SET_REPEAT_SIT:
      if (value > 1) return 0;
      (item == 1 ? drop_end_gop_ : item == 2 ? align_ : repeat_sit_) = value == 1;
      return 0;
    case TLF_SET_TIME_LIST: {
      // The list is copied, so the caller may free its own afterwards. The old ranges are released
      // only once the copy exists, so running out of memory leaves them in force. An empty list
      // clears the ranges, and DetectConfigure then answers not ready.
      const auto* list = reinterpret_cast<const _TLF_TIME_LIST*>(static_cast<uintptr_t>(value));
      if (!list) return TLF_ERR_PARAM;
      _TLF_TIME_LIST copy{0, nullptr};
      if (list->count && list->items) {
        copy.items = static_cast<_TLF_TIME_LIST_UNIT*>(std::malloc(sizeof(_TLF_TIME_LIST_UNIT) * list->count));
        if (!copy.items) return TLF_ERR_NO_MEMORY;
        std::memcpy(copy.items, list->items, sizeof(_TLF_TIME_LIST_UNIT) * list->count);
        copy.count = list->count;
      }
      std::free(ranges_.items);
      ranges_ = copy;
      return 0;
    }
    case TLF_SET_SKIP_PIDS: {
      // The value points to an array of two PIDs, and both are read. They reach the collector in
      // DetectConfigure.
      const auto* pids = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(value));
      if (!pids) return TLF_ERR_PARAM;
      skip_a_ = pids[0];
      skip_b_ = pids[1];
      return 0;
    }
    default:
      return 0;
  }
}

int32_t CTimeListFilterCtrl::DetectConfigure() {
  if (ranges_.count == 0 || !ranges_.items) return TLF_ERR_NOT_READY;
  uint8_t null_packet[kTs];
  std::memset(null_packet, 0xFF, sizeof null_packet);
  // A null packet: PID 0x1FFF, payload only, filled with 0xFF. Output uses it as padding.
  null_packet[0] = 0x47;
  null_packet[1] = 0x1F;
  null_packet[2] = 0xFF;
  null_packet[3] = 0x10;
  if (null_.SetData(null_packet, kTs, false) != 0) return TLF_ERR_NO_MEMORY;
  detected_ = true;
  last_range_end_ = ranges_.items[ranges_.count - 1].end;
  progress_enabled_ = true;
  removed_pending_ = true;
  removed_open_ = true;  // the span from the stream's start
  gops_.SetSkipPIDs(skip_a_, skip_b_);
  return 0;
}

// Judges one GOP against the current range and moves the range, status, positions and kept list
// along. It is not a pure query: calling it again for the same GOP after an end judges the next
// range.
Flags CTimeListFilterCtrl::CheckDataInList(int64_t first, int64_t start, int64_t end) {
  Flags f;
  if (!detected_) return f;
  // 90 kHz ticks become whole milliseconds from the first GOP: 15 frames of 3003 ticks are 45045,
  // which gives 500.
  const int64_t e = (end - first) / 90, l = (start - first) / 90;
  input_position_ = e;
  if (range_index_ >= ranges_.count) return f;
  int64_t g = ranges_.items[range_index_].start, h = ranges_.items[range_index_].end;
  // The stream has already passed this range without a GOP that held its end. One range is skipped
  // per call.
  if (h < l) {
    ++range_index_;
    if (range_index_ >= ranges_.count) return f;
    g = ranges_.items[range_index_].start;
    h = ranges_.items[range_index_].end;
  }
  auto out_of_range = [&] {
    if (status_ != TLF_STATUS_FINISHED) status_ = TLF_STATUS_OUT_OF_RANGE;
  };
  if (g > e) {
    out_of_range();
    return f;
  }
  bool applied = false;
  if (g >= l) {
    f.start = f.new_segment = true;
    if (kept_state_ == 1) push(&kept_, kept_unit_);
    kept_unit_ = {l, 0};
    kept_state_ = 1;
    applied = true;
  }
  if (l <= h && h <= e) {
    f.end = true;
    ++range_index_;
    // Positions count the requested range, not the GOPs' extent. In the range 1200 to 4000, a
    // middle GOP ending at 2500 reports 1300, and the end adds 2800 to the completed time.
    completed_time_ += h - g;
    output_position_ = completed_time_;
    kept_state_ = 2;
    if (!drop_end_gop_) kept_unit_.end = e;
    push(&kept_, kept_unit_);
    applied = true;
  }
  if (g < l && h > e) {
    f.middle = true;
    output_position_ = completed_time_ + e - g;
    kept_unit_.end = e;
    applied = true;
  }
  if (applied) {
    if (status_ != TLF_STATUS_FINISHED) status_ = TLF_STATUS_IN_RANGE;
    removed_pending_ = false;
  } else {
    out_of_range();
  }
  return f;
}

// Writes a GOP with what must precede it. Only a segment start gets tables, and the DIT block and
// null packets are left out before the first segment; a middle GOP goes out bare.
int32_t CTimeListFilterCtrl::Output(const Flags& f, const uint8_t* gop, uint32_t gop_length,
                                    const _stGOPPATPMTData& t) {
  int32_t r = 0;
  if (f.new_segment && segment_before_) {
    if (align_) {
      const uint64_t k = (handed_out_ / kTs) % 32;
      if (k != 0)
        for (uint64_t i = 0; i < 32 - k; ++i)
          if ((r = Out(null_.data(), kTs)) != 0) return r;
    }
    uint8_t block[2 * kTs];
    std::memset(block, 0xFF, sizeof block);
    // PID 0x001E twice: an adaptation field with the discontinuity indicator set, then the DIT
    // section itself. A packet without payload does not advance the continuity counter, so
    // dit_counter_ grows by one per block: the first block carries 0 and 1, the second 1 and 2.
    const uint8_t first[6] = {0x47, 0x00, 0x1E, static_cast<uint8_t>(0x20 | (dit_counter_ & 0x0F)), 0xB7, 0x80};
    const uint8_t second[9] = {0x47, 0x40, 0x1E, static_cast<uint8_t>(0x10 | ((dit_counter_ + 1) & 0x0F)),
                               0x00, 0x7E, 0x70, 0x01, 0xFF};
    std::memcpy(block, first, sizeof first);
    std::memcpy(block + kTs, second, sizeof second);
    ++dit_counter_;
    if ((r = Out(block, sizeof block)) != 0) return r;
  }
  if (f.start) {
    segment_before_ = true;
    // When the PCR shares the video PID, the GOP's own packets carry it and no separate PCR packet
    // is put in front.
    if (t.pcr_length && !gops_.IsSamePID_PCRAndVideoES() && (r = Out(t.pcr, t.pcr_length)) != 0) return r;
    if (t.pat_length && (r = Out(t.pat, t.pat_length)) != 0) return r;
    if (t.pmt_length && (r = Out(t.pmt, t.pmt_length)) != 0) return r;
    if (repeat_sit_ && t.sit_length && (r = Out(t.sit, t.sit_length)) != 0) return r;
  }
  return Out(gop, gop_length);
}

// Feeds one packet, or only the end of the stream when packet is null and final is set. Most
// packets complete no GOP and return early; the rest runs once per delivered GOP.
int32_t CTimeListFilterCtrl::FilterCore(const uint8_t* packet, bool final) {
  if (!packet && !final) return 0;
  int32_t r = gops_.InputData(packet, packet ? kTs : 0, final);
  if (r != 0) return r;
  const uint8_t* gop = nullptr;
  uint32_t gop_length = 0;
  int64_t start = 0, end = 0;
  _stGOPPATPMTData tables;
  gops_.GetGOPData(&gop, &gop_length, &start, &end, &tables);
  if (!gop_length) return 0;
  const int64_t first = gops_.GetFirstGOPStartPTS();
  Flags f = CheckDataInList(first, start, end);
  if (f.end) {
    // A GOP in which a range both begins and ends goes out once, after its segment start; one
    // in which a range only ends goes out now (unless the end GOP is dropped). When the next
    // range begins in it too, it follows once more as that range's segment start.
    if (f.start) {
      if ((r = Output(f, gop, gop_length, tables)) != 0) return r;
    } else if (!drop_end_gop_ && (r = Out(gop, gop_length)) != 0) {
      return r;
    }
    // The end moved range_index_ on, so this judges the next range. With ranges 1200 to 1300 and
    // 1400 to 3000, a GOP at 1000 to 1500 goes out twice, the second time behind a DIT block and
    // the tables.
    const Flags again = CheckDataInList(first, start, end);
    if (again.start || again.middle) {
      f = again;
      if ((r = Output(f, gop, gop_length, tables)) != 0) return r;
    }
  } else if (f.start || f.middle) {
    if ((r = Output(f, gop, gop_length, tables)) != 0) return r;
  }
  const int64_t l = (start - first) / 90, e = (end - first) / 90;
  // CheckDataInList clears the pending mark when a GOP belongs to a range, so adjoining kept GOPs
  // leave no removed unit between them.
  if (removed_pending_) {
    removed_unit_.start = l;
    removed_pending_ = false;
    removed_open_ = true;
  }
  // A removed unit is recorded once, when the range after it starts; two ranges that share a
  // GOP have none between them.
  if (f.start && !f.end && removed_open_) {
    // The span ends where the GOP before this one ended, as this GOP is kept whole.
    removed_unit_.end = last_gop_end_;
    removed_open_ = false;
    if ((r = push(&removed_, removed_unit_)) != 0) return r;
  }
  if (f.end && !f.start) removed_pending_ = true;
  last_gop_end_ = e;
  // The stream ended inside a range: the unit closes at the last GOP's end instead of the range's.
  if (final && kept_state_ == 1) {
    kept_unit_.end = e;
    kept_state_ = 2;
    if ((r = push(&kept_, kept_unit_)) != 0) return r;
  }
  return 0;
}

// Finished is set after the call's packets are done, and CheckDataInList does not overwrite it.
void CTimeListFilterCtrl::UpdateProgress(bool final) {
  if (final) return;
  if (range_index_ >= ranges_.count) status_ = TLF_STATUS_FINISHED;
}

int32_t CTimeListFilterCtrl::Filter(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* output_length,
                                    int64_t* input_position, int64_t* output_position, bool final) {
  if (!detected_) return TLF_ERR_NOT_READY;
  if (input && length && input_.SetData(input, length, true) != 0) return TLF_ERR_NO_MEMORY;
  if (!size_known_) {
    // Too few bytes to tell the packet size: they stay in input_ and the call succeeds with no
    // output. The farthest byte tested is at 4 + 4 x 192 = 772, well inside 1024.
    if (input_.size() < 1024 && !final) {
      *output = nullptr;
      *output_length = 0;
      *input_position = *output_position = 0;
      return 0;
    }
    const uint8_t* d = input_.data();
    auto all = [&](uint32_t from, uint32_t step) {
      for (uint32_t k = 0; k < 5; ++k)
        if (from + k * step >= input_.size() || d[from + k * step] != 0x47) return false;
      return true;
    };
    // 192-byte packets carry four bytes before the sync byte. They are assumed only if five sync
    // bytes fit that layout and do not fit 188; a short final input therefore counts as 188. The
    // choice holds for the whole stream.
    size192_ = !all(0, 188) && all(4, 192);
    size_known_ = true;
  }
  // Clearing the buffer here means that the output pointer of one call is good only until the
  // next.
  handed_out_ += output_.size();
  output_.Refresh();
  const uint32_t size = size192_ ? 192 : kTs;
  const uint32_t whole = input_.size() / size;
  uint32_t consumed = 0;
  int32_t r = 0;
  for (uint32_t k = 0; k < whole; ++k) {
    // The offset is 0 or 4, so the collector sees plain 188-byte packets. Only the last whole
    // packet carries final.
    r = FilterCore(input_.data() + k * size + (size - kTs), final && k + 1 == whole);
    if (r == TLF_ERR_BAD_PACKET) {
      // A packet without sync byte is consumed and dropped; the ones after it go on.
      ++dropped_packets_;
      r = 0;
      // The dropped packet was to carry the end of the stream, so the end is sent alone or the
      // last GOP would stay in the collector.
      if (final && k + 1 == whole) r = FilterCore(nullptr, true);
    }
    if (r != 0) break;
    ++consumed;
  }
  if (r == 0 && final && whole == 0) r = FilterCore(nullptr, true);
  // A packet that failed is not counted as consumed and stays for the next call, like an
  // incomplete packet at the end.
  input_.SetUsedDataSize(consumed * size);
  if (r != 0) {
    *output = nullptr;
    *output_length = 0;
    *input_position = input_position_;
    *output_position = output_position_;
    return r;
  }
  UpdateProgress(final);
  *input_position = input_position_;
  *output_position = output_position_;
  *output = output_.empty() ? nullptr : output_.data();
  *output_length = output_.size();
  return 0;
}

}  // namespace TLF_LIB

using TLF_LIB::CTimeListFilterCtrl;

extern "C" {

uint32_t TLF_getLibraryVersion() { return 0x01000022; }

int32_t TLF_createHandle(void** handle) {
  if (!handle) return TLF_LIB::TLF_ERR_PARAM;
  *handle = new (std::nothrow) CTimeListFilterCtrl();
  // Allocation does not throw, so lack of memory comes back as a code across the C interface.
  return *handle ? 0 : TLF_LIB::TLF_ERR_NO_MEMORY;
}

int32_t TLF_setConfigure(void* handle, uint32_t item, uint64_t value, uint64_t) {
  if (!handle) return TLF_LIB::TLF_ERR_PARAM;
  return static_cast<CTimeListFilterCtrl*>(handle)->SetConfigure(item, value);
}

int32_t TLF_detectConfigure(void* handle) {
  if (!handle) return TLF_LIB::TLF_ERR_PARAM;
  return static_cast<CTimeListFilterCtrl*>(handle)->DetectConfigure();
}

int32_t TLF_filter(void* handle, const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* output_length,
                   int64_t* input_position, int64_t* output_position, bool final) {
  if (!handle || !output || !output_length || !input_position || !output_position) return TLF_LIB::TLF_ERR_PARAM;
  return static_cast<CTimeListFilterCtrl*>(handle)->Filter(input, length, output, output_length, input_position,
                                                           output_position, final);
}

uint32_t TLF_getStatus(void* handle) { return handle ? static_cast<CTimeListFilterCtrl*>(handle)->status() : 0; }

// Hands out the controller's own list, not a copy: later filter calls may add units and move the
// items. An unknown type returns 0 and leaves *list untouched.
int32_t TLF_getTimeList(void* handle, uint32_t type, TLF_LIB::_TLF_TIME_LIST** list) {
  if (!handle || !list) return TLF_LIB::TLF_ERR_PARAM;
  if (type == TLF_LIB::TLF_TIMELIST_KEPT || type == TLF_LIB::TLF_TIMELIST_REMOVED)
    *list = static_cast<CTimeListFilterCtrl*>(handle)->list(type);
  return 0;
}

// Ticks become milliseconds, 45000 giving 500; zero and negative times both read as 0.
int32_t TLF_getFirstSkipOutputTime(void* handle, uint32_t* ms) {
  if (!handle || !ms) return TLF_LIB::TLF_ERR_PARAM;
  const int64_t t = static_cast<CTimeListFilterCtrl*>(handle)->first_skip_time();
  *ms = t > 0 ? static_cast<uint32_t>(t / 90) : 0;
  return 0;
}

// A null handle is accepted, since deleting a null pointer does nothing.
int32_t TLF_deleteHandle(void* handle) {
  delete static_cast<CTimeListFilterCtrl*>(handle);
  return 0;
}

}  // extern "C"
