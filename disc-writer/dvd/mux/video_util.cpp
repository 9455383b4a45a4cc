/*
 * Cuts an MPEG video elementary stream into batches of headers and pictures, works out their time
 * stamps and queues them as sync infos. For file input, AnalyseFile reads into buffer_, Scan looks
 * for start codes, FinishBatch computes the times and AddBatch queues the units. The constructor
 * walks the whole file once to count pictures and find the sequence header; init then rewinds
 * everything, and MakeSyncInfo repeats the walk in small steps. Offsets from the parser are
 * relative to the buffer, and window_base_ turns them into stream positions, so both must move
 * together.
 */
#include "disc-writer/dvd/mux/video_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Where a DVD stream's I-picture may take a PTS from when its DTS falls between pictures.
constexpr int64_t kRepeatFieldReach = 1503;
// The largest forward shift, in 90 kHz ticks (about 2.2 ms), by which AddBatch aligns a PTS with
// the frame grid.
constexpr int64_t kSnapReach = 199;

int64_t rounded(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

// ---- _MPB_ST_MPEGVIDEOINFOS ----

double _MPB_ST_MPEGVIDEOINFOS::FrameRate() const {
  static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  const uint32_t code = sequence.frame_rate_code;
  // Codes outside 1 to 8 give 0, which callers treat as an unknown rate.
  return code >= 1 && code <= 8 ? kRates[code] : 0;
}

double _MPB_ST_MPEGVIDEOINFOS::TimePerFrame() const {
  const double rate = FrameRate();
  // 90 kHz ticks per frame: 3600 at 25 frames per second. An unknown rate is taken as 30000/1001,
  // which gives 3003.
  return rate > 0 ? 90000.0 / rate : 3003.0;
}

uint32_t _MPB_ST_MPEGVIDEOINFOS::ByteRate() const {
  // UINT32_MAX stands for a header without a bit rate; CVideoUtilArray::SumByteRate leaves it out
  // of its sum.
  return sequence.bit_rate ? sequence.bit_rate / 8 : UINT32_MAX;
}

// ---- CMpegVideoGopParser ----

void CMpegVideoGopParser::ResetGroup() {
  // Clears only what belongs to one batch. The sequence, the expected start, the previous batch's
  // PTS list and the repeat-field flag must survive, since the next batch builds on them. With
  // scan_ at 0, the caller has to remove the used bytes before it scans again.
  scan_ = 0;
  sequences_ = groups_ = 0;
  pictures_ = coded_ = 0;
  too_many_ = false;
  slice_runs_ = last_slice_ = 0;
  slice_sum_ = 0;
  std::memset(seen_, 0, sizeof seen_);
  coded_order_.clear();
  codes_.clear();
  open_field_ = false;
}

bool CMpegVideoGopParser::CheckGroup() const {
  // Before the first group header of the batch there is no group to check.
  if (groups_ == 0 && pictures_ == 0) return true;
  const uint32_t n = pictures_;
  if (n == 0 || too_many_ || n > kMaxPictures) return false;
  // Each of 0 ... n-1 exactly once.
  for (uint32_t t = 0; t < n; ++t)
    if (seen_[t] != 1) return false;
  // Every coded picture has the same k slices numbered from 1.
  if (coded_ == 0 || slice_runs_ % coded_ != 0) return false;
  // Slice numbers are summed from 0, so k slices add k(k-1)/2 per coded picture. Two pictures of
  // 15 slices have 30 runs and a sum of 210; a lost or repeated slice upsets one of the two
  // figures.
  const uint64_t k = slice_runs_ / coded_;
  return k > 0 && slice_sum_ == uint64_t{coded_} * k * (k - 1) / 2;
}

// Searches from where the last call stopped and returns one result at a time. kWait asks for more
// bytes behind the same data, kDropped names how many bytes to discard, and kBatchReady gives the
// length used in batch->end. After the last two the caller must cut those bytes off and call
// again.
CMpegVideoGopParser::Result CMpegVideoGopParser::Scan(const uint8_t* data, uint32_t length, const TimeAt& time_at,
                                                      Batch* batch, uint32_t* drop, int32_t* status) {
  *status = kMuxOk;
  *drop = 0;
  const double frame = sequence_.TimePerFrame();
  const auto dropped = [&](uint32_t at) {
    *drop = at;
    ResetGroup();
    return kDropped;
  };
  uint32_t i = scan_;
  for (;;) {
    const uint8_t* cursor = data + i;
    uint32_t rest = length - i;
    const uint32_t code = rest >= 4 ? NextStartCode(&cursor, &rest) : kNoStartCode;
    if (code == kNoStartCode) {
      // A start code has four bytes, so the last three may be the beginning of one and are
      // searched again: with 100 bytes the next search starts at 97.
      scan_ = length > 3 ? std::max(i, length - 3) : i;
      // A window this long without a whole group is given up.
      if (scan_ > kMaxBatchBytes) return dropped(scan_);
      return kWait;
    }
    const uint32_t at = static_cast<uint32_t>(cursor - data);
    if (code == kPictureStartCode) {
      PICEXT_INFO picture{};
      const int32_t r = MPGVIDTOOLS::ParsePictureHeader(sequence_.IsMpeg2() ? 2 : 1, data + at, length - at, &picture);
      if (r == kMuxMoreData) {
        // The search resumes at this start code, so the header is parsed afresh once more bytes
        // are in.
        scan_ = at;
        return kWait;
      }
      i = at + 4;
      // A picture header that cannot be parsed is passed over without being counted.
      if (r != 0) continue;
      last_slice_ = 0;  // the picture's slice runs start afresh
      // Counts each field picture, while pictures_ counts a pair of fields once. The slice check
      // needs the first number, the temporal references the second.
      ++coded_;
      // -1 means that the input gives no time here; FinishBatch fills the gap.
      const int64_t input_time = time_at ? time_at(at) : -1;
      const double duration = MPGVIDTOOLS::GetPictDuring(sequence_.sequence, picture) * frame;
      if (picture.repeat_first_field) rff_seen_ = true;
      const uint32_t t = picture.temporal_reference;
      // The second field of a pair completes the frame of the first: it is no picture of its own.
      if (open_field_ && picture.picture_structure != 3 && !coded_order_.empty() && coded_order_.back() == t) {
        open_field_ = false;
        // The frame lasts as long as its two fields together, so the second field only lengthens
        // the entry made by the first.
        if (t < kMaxPictures) duration_[t] += duration;
        continue;
      }
      open_field_ = picture.picture_structure != 3;
      ++pictures_;
      coded_order_.push_back(t);
      // Keeps the writes below inside the tables. The scan goes on, and CheckGroup rejects the
      // group at its end.
      if (t >= kMaxPictures || pictures_ > kMaxPictures) {
        too_many_ = true;
      } else {
        // Stops at 2, which is enough to tell a duplicate from a single picture and keeps the
        // counter from wrapping.
        if (seen_[t] < 2) ++seen_[t];
        pts_[t] = input_time >= 0 ? static_cast<double>(input_time) : -1;
        duration_[t] = duration;
      }
      Unit u;
      u.code = code;
      u.offset = at;
      u.picture = picture;
      codes_.push_back(u);
      continue;
    }
    if (code >= 0x101 && code <= 0x1AF) {
      // Several slices of one row carry the same code and count as a single run.
      if (code != last_slice_) {
        ++slice_runs_;
        slice_sum_ += code - 0x101;
        last_slice_ = code;
      }
      i = at + 4;
      continue;
    }
    // A batch begins at a group or sequence header (the first batch of a stream at a sequence
    // header): bytes before it are dropped.
    if ((code == kGroupStartCode || code == kSequenceHeaderCode) && codes_.empty()) {
      // After the drop the same header is found again at offset 0, and the batch starts there.
      if (at > 0) return dropped(at);
      // Here the start code itself is dropped as well; otherwise the next scan would stop at the
      // same group header again.
      if (code == kGroupStartCode && !took_batch_) return dropped(at + 4);
    }
    if (code == kGroupStartCode) {
      if (!CheckGroup()) return dropped(at);
      // The second group header closes the batch but is not part of it: the end lies before it, so
      // it opens the next batch.
      if (++groups_ == 2) return FinishBatch(at, batch, status) ? kBatchReady : dropped(at);
      Unit u;
      u.code = code;
      u.offset = at;
      codes_.push_back(u);
      i = at + 4;
      continue;
    }
    if (code == kSequenceHeaderCode) {
      const int32_t len = MPGVIDTOOLS::GetSequenceHeaderLen(data + at, length - at);
      if (len == 0) {
        scan_ = at;
        return kWait;
      }
      i = at + 4;
      // A malformed sequence header is skipped, and sequence_ keeps its old value.
      if (len < 0) continue;
      _MPB_ST_MPEGVIDEOINFOS info;
      MPGVIDTOOLS::ParseSequenceHeader(data + at, length - at, &info.sequence, sizeof info.sequence);
      if (info.sequence.header_length == 0) {
        scan_ = at;  // its extension is not in yet
        return kWait;
      }
      if (!CheckGroup()) return dropped(at);
      // A second sequence header ends the batch before sequence_ is replaced, so FinishBatch still
      // works with the frame rate of the pictures it finishes.
      if (++sequences_ == 2) return FinishBatch(at, batch, status) ? kBatchReady : dropped(at);
      info.valid = true;
      sequence_ = info;
      Unit u;
      u.code = code;
      u.offset = at;
      codes_.push_back(u);
      continue;
    }
    if (code == kSequenceEndCode && groups_ >= 1 && pictures_ >= 1) {
      if (!CheckGroup()) return dropped(at + 4);
      Unit u;
      u.code = code;
      u.offset = at;
      codes_.push_back(u);
      // The end lies behind the four bytes of the end code, so the code goes with this batch.
      return FinishBatch(at + 4, batch, status) ? kBatchReady : dropped(at + 4);
    }
    i = at + 4;
  }
}

// Turns the collected codes into units with byte ranges, PTS and DTS. CheckGroup must have passed
// before, since it proves that the temporal references are exactly 0 to n-1 and so valid indices
// into the tables used here.
bool CMpegVideoGopParser::FinishBatch(uint32_t end, Batch* batch, int32_t* status) {
  const uint32_t n = pictures_;
  const double frame = sequence_.TimePerFrame();
  // Missing times in display order: from the previous picture, the expected start, or back
  // from the first picture that has a time.
  if (n == 0) return false;
  if (pts_[0] < 0) {
    if (expected_start_ >= 0) {
      // Without an input time the batch starts where the previous one ended.
      pts_[0] = expected_start_;
    } else {
      double back = 0;
      uint32_t k = 0;
      while (k < n && pts_[k] < 0) back += duration_[k++];
      if (k == n) {
        *status = kMuxFailed;
        return false;
      }
      // Counts back from the first picture that has a time: if picture 2 is at 9009 and the two
      // before it last 3003 each, picture 0 is at 3003.
      pts_[0] = pts_[k] - back;
    }
  }
  for (uint32_t t = 1; t < n; ++t)
    if (pts_[t] < 0) pts_[t] = pts_[t - 1] + duration_[t - 1];
  // Kept unrounded, so that frame times with a fraction, such as 3753.75 ticks at 24000/1001, do
  // not drift from batch to batch.
  expected_start_ = pts_[n - 1] + duration_[n - 1];
  if (first_gop_start_ < 0) first_gop_start_ = rounded(pts_[0]);
  const int64_t gop_start = rounded(pts_[0]);
  // The difference of two rounded ends, not a rounded sum, so the durations of successive groups
  // join without gaps.
  const int64_t gop_duration = rounded(expected_start_) - gop_start;

  batch->units.clear();
  batch->end = end;
  std::vector<int64_t> this_pts(n);
  for (uint32_t t = 0; t < n; ++t) this_pts[t] = rounded(pts_[t]);
  uint32_t coded_index = 0;
  bool first_sequence = true;
  for (const Unit& c : codes_) {
    if (c.code == kSequenceEndCode) {
      if (!batch->units.empty()) {
        batch->units.back().end_code_follows = true;
        // The end code gets no unit of its own; it lengthens the unit before it by its four bytes.
        batch->units.back().end = c.offset + 4;
      }
      continue;
    }
    Unit u = c;
    if (c.code == kSequenceHeaderCode) {
      if (!first_sequence) break;
      first_sequence = false;
      u.sequence_after_end = end_code_before_;
    } else if (c.code == kGroupStartCode) {
      u.gop_start = gop_start;
      u.gop_duration = gop_duration;
    } else {
      const uint32_t t = c.picture.temporal_reference;
      u.pts = this_pts[t];
      const uint32_t type = c.picture.picture_coding_type;
      if (type == 1 || type == 2) {
        // A reference picture is decoded one frame before the picture coded after it is shown. At
        // 3600 ticks per frame with picture 0 at 36000, coded order I2 B0 B1 P5 B3 gives I2 a PTS
        // of 43200 and a DTS of 32400, and P5 a PTS of 54000 and a DTS of 43200. Without
        // reordering, the picture's own PTS is used.
        const uint32_t next = t == coded_index || coded_index + 1 >= coded_order_.size() ? t : coded_order_[coded_index + 1];
        int64_t dts = rounded(pts_[next] - frame);
        // Repeated fields make pictures last longer than a frame, so one frame back may hit no
        // picture. If the last picture is at 10000 and this batch starts at 14505, the DTS of
        // 11502 moves back by 1502 to 10000. The current batch is searched before the previous
        // one.
        if (type == 1 && rff_seen_) {
          const auto among = [&](const std::vector<int64_t>& list) {
            return std::find(list.begin(), list.end(), dts) != list.end();
          };
          if (!among(this_pts) && !among(previous_pts_)) {
            bool found = false;
            for (const std::vector<int64_t>* list : {&this_pts, &previous_pts_}) {
              for (int64_t p : *list)
                if (p < dts && dts - p <= kRepeatFieldReach) {
                  dts = p;
                  found = true;
                  break;
                }
              if (found) break;
            }
          }
        }
        u.dts = dts;
      }
      latest_pts_ = std::max(latest_pts_, u.pts);
      ++coded_index;
    }
    // A unit reaches to the start of the next one. An end other than 0 was set by an end code and
    // stays.
    if (!batch->units.empty() && batch->units.back().end == 0) batch->units.back().end = u.offset;
    batch->units.push_back(u);
  }
  if (!batch->units.empty() && batch->units.back().end == 0) batch->units.back().end = end;
  // A batch that ends with a sequence end code marks the next batch's sequence header.
  end_code_before_ = !codes_.empty() && codes_.back().code == kSequenceEndCode;
  // The list is needed until the loop above is done; from here on it serves the DTS search of the
  // next batch.
  previous_pts_ = std::move(this_pts);
  // From now on a batch may also begin with a group header.
  took_batch_ = true;
  ResetGroup();
  return true;
}

// ---- CVideoUtil ----

namespace {

// These helpers accept a null descriptor because the base class arguments are evaluated before the
// constructor body can check anything.
uint32_t video_number(const stMultiPlexInputFile* d) { return d ? d->stream_number : 0; }
uint32_t video_pack_size(const stMultiPlexInputFile* d) {
  return d && d->mux_kind >= 1 && d->mux_kind <= 5 ? 2324 : 2048;
}

}  // namespace

CVideoUtil::CVideoUtil(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : CFileUtil(d ? d->stream : nullptr, d ? d->mux_kind : 0, 0x1E0 + video_number(d), 0, video_pack_size(d),
                core_counter, consumed_index, status) {
  if (!status || *status != kMuxOk) return;
  const ETM_ENCTYP kind = mux_kind_;
  if (kind >= 1 && kind <= 3) {
    // Scale 1 counts the bound in units of 1024 bytes, so 46 means 47,104 bytes.
    pstd_scale_ = 1, pstd_bound_ = 46;
  } else if (kind == 4 || kind == 5) {
    pstd_scale_ = 1, pstd_bound_ = static_cast<uint32_t>((file_size_ + 1023) / 1024);
  }
  file_input_ = d->stream && !d->stream->IsMemory();
  int32_t r = kMuxOk;
  if (!file_input_) {
    // The first sequence header of the initial block.
    const uint8_t* block = d->initial_video_block;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(d->initial_video_length, UINT32_MAX));
    r = kMuxFailed;
    for (uint32_t i = 0; block && i + 4 <= length; ++i) {
      // Only the first sequence header counts: the loop ends after it, and if it cannot be parsed
      // the construction fails.
      if (block[i] != 0 || block[i + 1] != 0 || block[i + 2] != 1 || block[i + 3] != 0xB3) continue;
      _MPB_ST_MPEGVIDEOINFOS info;
      MPGVIDTOOLS::ParseSequenceHeader(block + i, length - i, &info.sequence, sizeof info.sequence);
      if (info.sequence.header_length) {
        info.valid = true;
        StoreSequenceHeaderInfo(info);
        r = kMuxOk;
      }
      break;
    }
  } else {
    // The file walk supplies no input times, so without a start time FinishBatch could not date
    // the first batch.
    parser_.SetExpectedStart(0);
    r = AnalyseFile(true);
    if (r == kMuxOk && !info_.valid) r = kMuxFailed;
  }
  if (r == kMuxOk) init();
  *status = r;
}

CVideoUtil::~CVideoUtil() = default;

void CVideoUtil::StoreSequenceHeaderInfo(const _MPB_ST_MPEGVIDEOINFOS& info) {
  info_ = info;
  parser_.SetSequence(info);
  if (EtmIsDvdKind(mux_kind_)) {
    pstd_scale_ = 1;
    // 232 units of 1024 bytes are 237,568 bytes.
    pstd_bound_ = info.IsMpeg2() ? 232 : 46;
  } else if (!(mux_kind_ >= 1 && mux_kind_ <= 5)) {
    // The sequence header's vbv size: in 128-byte units when they divide it, else 1024.
    const uint32_t vbv = info.sequence.vbv_buffer_size;
    // The bound has to stay below 8192, the range of the 13-bit field in the MPEG system stream.
    // 40,960 bytes become 320 units of 128; 2,000,000 bytes would need 15,625 and become 1954
    // units of 1024 instead.
    if (vbv % 128 == 0 && vbv / 128 < 8192) {
      pstd_scale_ = 0, pstd_bound_ = vbv / 128;
    } else {
      pstd_scale_ = 1, pstd_bound_ = (vbv + 1023) / 1024;
    }
  }
}

// Some kinds have a fixed rate whatever the stream says; 1225000 bytes are 9.8 Mbit per second.
// For the others the answer may be UINT32_MAX, for unknown.
uint32_t CVideoUtil::ByteRate() const {
  if (mux_kind_ >= 3 && mux_kind_ <= 5) return 143991;
  if (mux_kind_ == 7 || mux_kind_ == 9 || mux_kind_ == 11) return 1225000;
  return info_.ByteRate();
}

int64_t CVideoUtil::TimePerSyncInfo(uint32_t clock) {
  const double rate = info_.FrameRate() > 0 ? info_.FrameRate() : 30000.0 / 1001;
  // Rounds up to whole ticks. The small subtraction keeps a floating-point result a hair above
  // 3003 from becoming 3004.
  return static_cast<int64_t>(std::ceil(clock / rate - 1e-9));
}

// Prepares the second walk. Queue, buffer, file position and window_base_ go back together, since
// positions are computed from all of them.
void CVideoUtil::init() {
  sync_infos_.clear();
  buffer_.Reset();
  ResetFilePosInternal();
  window_base_ = 0;
  end_code_added_ = false;
  end_of_data_ = false;
  const _MPB_ST_MPEGVIDEOINFOS info = info_;
  parser_ = CMpegVideoGopParser();
  // Scan reads the frame duration on entry, so the new parser is given the sequence already known
  // and does not wait to meet its header again.
  parser_.SetSequence(info);
  if (file_input_) parser_.SetExpectedStart(0);
}

int32_t CVideoUtil::AddBatch(const CMpegVideoGopParser::Batch& batch, int64_t base, bool rff_seen) {
  // Evaluated anew at each use, because the grid correction below changes initial_time_stamp_ in
  // the middle of a batch. A negative value counts as 0.
  const auto initial = [this] { return initial_time_stamp_ < 0 ? int64_t{0} : initial_time_stamp_; };
  for (const CMpegVideoGopParser::Unit& u : batch.units) {
    auto* info = new (std::nothrow) _PICTURE_INFO();
    if (!info) return kMuxNoMemory;
    info->Clear();
    info->owner = this;
    info->kind = u.code;
    info->start = base + u.offset;
    info->end = base + u.end;
    info->sequence_after_end = u.sequence_after_end;
    info->sequence_end_follows = u.end_code_follows;
    if (u.code == kGroupStartCode) {
      info->gop_start_time = u.gop_start + initial();
      info->gop_duration = u.gop_duration;
    } else if (u.code == kPictureStartCode) {
      info->picture_coding_type = u.picture.picture_coding_type;
      info->temporal_reference = u.picture.temporal_reference;
      info->vbv_delay = u.picture.vbv_delay;
      info->repeat_first_field = u.picture.repeat_first_field;
      info->picture_structure = u.picture.picture_structure;
      info->top_field_first = u.picture.top_field_first;
      info->progressive_frame = u.picture.progressive_frame;
      int64_t pts = u.pts + initial();
      // The test comes before the offset is added: a DTS before the stream's own zero counts as
      // none.
      int64_t dts = u.dts >= 0 ? u.dts + initial() : -1;
      // A PTS just short of the frame grid of what has entered the buffer moves onto it.
      if (EtmIsDvdKind(mux_kind_) && !rff_seen && latest_entered_pts >= 0) {
        const double frame = info_.TimePerFrame();
        double d = std::fmod(static_cast<double>(pts - latest_entered_pts), frame);
        if (d < 0) d += frame;
        // With 3003 ticks per frame, a latest PTS of 30030 and a PTS of 32950, d is 2920 and the
        // shift 83, giving 33033. A PTS just behind the grid has a small d, so its shift is far
        // over the limit and it stays.
        const int64_t delta = rounded(frame - d);
        if (d > 0.5 && delta > 0 && delta <= kSnapReach) {
          pts += delta;
          if (dts >= 0) dts += delta;
          // Carries the shift over to the pictures that follow, so their spacing does not change.
          initial_time_stamp_ = initial() + delta;
        }
      }
      info->pts = pts;
      info->has_pts = 1;
      if (dts >= 0) {
        info->dts = dts;
        info->has_dts = 1;
      }
    }
    const int32_t r = AddSyncInfo(info);
    if (r != kMuxOk) {
      // Only an info that was not queued is deleted here; those queued before it stay.
      delete info;
      return r;
    }
  }
  return kMuxOk;
}

uint32_t CVideoUtil::NumStockedGop() const {
  uint32_t n = 0;
  for (const auto& s : sync_infos_) {
    // The cast relies on this queue holding nothing but _PICTURE_INFO, the type that AddBatch puts
    // in.
    const auto* p = static_cast<const _PICTURE_INFO*>(s.get());
    // Only groups at or behind the multiplexing position count as stock. StockedGopDuration uses
    // the same test, and the two must agree.
    if (p->kind == kGroupStartCode && p->start >= mux_position_ && p->gop_duration >= 0) ++n;
  }
  return n;
}

int64_t CVideoUtil::StockedGopDuration() const {
  int64_t sum = 0;
  for (const auto& s : sync_infos_) {
    const auto* p = static_cast<const _PICTURE_INFO*>(s.get());
    if (p->kind == kGroupStartCode && p->start >= mux_position_ && p->gop_duration >= 0) sum += p->gop_duration;
  }
  return sum;
}

int32_t CVideoUtil::AnalyseFile(bool whole) {
  // whole: the walk at construction, which only counts; else one pack and a group ahead.
  for (;;) {
    if (!whole && end_of_data_) return kMuxOk;
    // Enough is read ahead once a group is in stock and the last queued unit starts at least one
    // pack beyond the multiplexing position.
    if (!whole && NumStockedGop() >= 1 && GetSyncInfoTail() && GetSyncInfoTail()->start - mux_position_ >= pack_size_)
      return kMuxOk;
    bool at_end = analysis_position_ >= file_size_;
    if (!at_end) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(analysis_step_, file_size_ - analysis_position_));
      const uint32_t held = buffer_.Length();
      int32_t r = buffer_.Expand(n);
      if (r != kMuxOk) return r;
      uint32_t got = 0;
      r = ReadFileInternal(buffer_.Data() + held, n, &got);
      // Cuts off the part a short read left unfilled, so the parser never sees it.
      buffer_.Truncate(held + got);
      if (r != kMuxOk) return r;
      at_end = got < n || analysis_position_ >= file_size_;
    }
    if (at_end && !end_code_added_ && buffer_.Length() > 0) {
      // The last group ends with the file: a sequence end code (never multiplexed: it lies
      // behind the file's end) completes it.
      static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
      const int32_t r = buffer_.Add(kEnd, 4);
      if (r != kMuxOk) return r;
      end_code_added_ = true;
    }
    // Takes out every batch the buffer already holds before more is read.
    for (;;) {
      CMpegVideoGopParser::Batch batch;
      uint32_t drop = 0;
      int32_t status = kMuxOk;
      const auto result = parser_.Scan(buffer_.Data(), buffer_.Length(), nullptr, &batch, &drop, &status);
      if (result == CMpegVideoGopParser::kWait) break;
      if (result == CMpegVideoGopParser::kBatchReady) {
        if (whole) {
          // A pair of fields counts as one picture, because Scan makes a unit only for the first.
          for (const auto& u : batch.units) pictures_ += u.code == kPictureStartCode;
          if (!info_.valid) StoreSequenceHeaderInfo(parser_.Sequence());
        } else {
          // Must run before window_base_ moves on, since the offsets of the batch refer to the
          // buffer as it was scanned.
          const int32_t r = AddBatch(batch, window_base_, parser_.RepeatFirstFieldSeen());
          if (r != kMuxOk) return r;
        }
        drop = batch.end;
      }
      if (!info_.valid && parser_.Sequence().valid) StoreSequenceHeaderInfo(parser_.Sequence());
      buffer_.Advance(drop);
      // Keeps the rule that buffer offset plus window_base_ is the position in the stream, for
      // dropped bytes as well as for used ones.
      window_base_ += drop;
    }
    if (at_end) {
      end_of_data_ = true;
      buffer_.Reset();
      if (total_time_ < 0 && parser_.FirstGopStart() >= 0) total_time_ = 0;
      return kMuxOk;
    }
  }
}

int32_t CVideoUtil::MakeSyncInfo() {
  // Input from memory is not analysed here; the call succeeds without adding anything.
  if (!file_input_) return kMuxOk;
  return AnalyseFile(false);
}
