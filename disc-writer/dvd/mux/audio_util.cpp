/*
 * Cuts an audio input into frame records, each with a byte range and a 90 kHz time stamp, for the
 * multiplexer to consume. CreateAudioUtil picks the reader; its constructor sets the format,
 * analyses a file far enough to learn the parameters, and then rewinds. MakeSyncInfo afterwards
 * loads the input piece by piece into buffer_ and lets the reader's MakeFrameInfoProcess look for
 * frames, stopping when the records run a pack ahead of the multiplexer. The compressed formats
 * pass each frame through pending_frame_ and AddInfoIfExists, while PCM from a file is copied to
 * samples_, framed there by AddToRawPcmBuffer and read back from there.
 */
#include "disc-writer/dvd/mux/audio_util.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// This helper and the next three accept null because the constructors call them in their
// initialiser lists, before any status can be tested.
uint32_t pack_size_of(const stMultiPlexInputFile* d) { return d && EtmIsVideoCdKind(d->mux_kind) ? 2304 : 2048; }
CFileWrapper* stream_of(const stMultiPlexInputFile* d) { return d ? d->stream : nullptr; }
uint32_t number_of(const stMultiPlexInputFile* d) { return d ? d->stream_number : 0; }
bool is_file(const stMultiPlexInputFile* d) { return d && d->stream && d->stream->MemoryMode() == 0; }

// value x clock / fs, rounded up or down; 0 without a rate.
int64_t ticks(uint64_t samples, uint32_t clock, uint32_t fs, bool up) {
  if (fs == 0) return 0;
  const uint64_t n = samples * clock;
  // 1152 samples at 44,100 Hz are 2351.02 ticks of a 90 kHz clock: 2352 rounded up, 2351 rounded
  // down.
  return static_cast<int64_t>(up ? (n + fs - 1) / fs : n / fs);
}

}  // namespace

// ---- CAudioUtil ----

CAudioUtil::CAudioUtil(stMultiPlexInputFile* d, uint32_t stream_id, uint8_t sub_stream_id, uint32_t pstd_scale,
                       uint32_t pstd_bound, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : CFileUtil(stream_of(d), d ? d->mux_kind : 0, stream_id, sub_stream_id, pack_size_of(d), core_counter,
                consumed_index, status) {
  params_.stream_id = stream_id;
  params_.sub_stream_id = sub_stream_id;
  // This comes before the status test, so the pending record has its owner even when the base
  // class reports a failure.
  ClearPendingFrame();
  if (status && *status != kMuxOk) return;
  pstd_scale_ = pstd_scale;
  pstd_bound_ = pstd_bound;
  remaining_ = file_size_;
  initial_time_stamp_ = -1;
}

void CAudioUtil::ClearPendingFrame() {
  pending_frame_.Clear();
  pending_frame_.owner = this;
  // pending_ alone says that a frame was found; a nonzero frame_size does not, since the PCM
  // readers fill that in beforehand.
  pending_ = false;
}

// Returns the reader to the start of its input. params_ is left alone on purpose: what the first
// analysis learned has to outlive the restart.
void CAudioUtil::init() {
  sync_infos_.clear();
  buffer_.Reset();
  ResetFilePosInternal();
  analysed_ = 0;
  frame_count_ = 0;
  remaining_ = file_size_;
  ClearPendingFrame();
  initial_time_stamp_ = -1;
  end_of_data_ = false;
}

// Has to be called from the constructor of the concrete reader: during a base class constructor,
// the virtual call to MakeFrameInfoProcess would not reach the derived class yet. An input that is
// not a file skips the analysis and is only reset.
void CAudioUtil::AnalyseFile(const stMultiPlexInputFile* d, int32_t* status) {
  // A file is analysed once (its parameters come from its frames), then the analysis restarts.
  if (is_file(d) && status && *status == kMuxOk) {
    params_.coded = {};
    // One call is enough, as it returns once the records are a pack ahead or the input has ended.
    const int32_t r = MakeSyncInfo();
    if (r != kMuxOk) {
      *status = r;
      return;
    }
  }
  init();
}

// analysed_ is the file offset of the first byte in buffer_. Moving both together keeps analysed_
// + i a valid file position in the frame searches, so the buffer must not be advanced without it.
void CAudioUtil::AdvanceWindow(uint32_t n) {
  buffer_.Advance(n);
  analysed_ += n;
}

uint32_t CAudioUtil::PSTDBufferLimit() const { return EtmIsDvdKind(mux_kind_) ? 4096 : CFileUtil::PSTDBufferLimit(); }

// Tells how far the analysis leads the multiplexer, measured to the start of the newest record.
// With 576-byte frames, a pack size of 2048 and the multiplexer at 0, the fifth record, starting
// at 2304, is the first to satisfy MakeSyncInfo.
int64_t CAudioUtil::GetBytesProceeded() {
  if (sync_infos_.empty() || sync_infos_.back()->IsOpen()) return 0;
  return sync_infos_.back()->start - mux_position_;
}

int64_t CAudioUtil::GetTotalTime() {
  // Only a positive time is cached; zero or an unknown size is worked out again on the next call.
  if (total_time_ >= 1) return total_time_;
  int64_t size = 0;
  // A stream whose end is not known yet has no total time (its size is a placeholder).
  if (!stream_ || stream_->FileSize(&size) != kMuxOk || size == kMuxUnknownSize) {
    total_time_ = 0;
    return -1;
  }
  const uint32_t rate = ByteRate();
  // The product is formed in 128 bits so that a large size cannot overflow it. At 24,000 bytes per
  // second, 2,400,000 bytes give 9,000,000 ticks, 100 seconds.
  total_time_ = rate == 0 ? 0 : static_cast<int64_t>(static_cast<__int128>(size) * 90000 / rate);
  return total_time_;
}

// Can be called repeatedly: each call continues where the last one stopped, and after the end of
// the data it does nothing.
int32_t CAudioUtil::MakeSyncInfo() {
  if (end_of_data_) return kMuxOk;
  while (remaining_ > 0) {
    if (GetBytesProceeded() >= pack_size_) return kMuxOk;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(analysis_step_, remaining_));
    // Bytes still held are an unfinished frame from the previous round; the new data goes right
    // behind them so that the frame becomes contiguous.
    const uint32_t held = buffer_.Length();
    int32_t r = buffer_.Expand(n);
    if (r != kMuxOk) return r;
    uint32_t got = 0;
    r = ReadFileInternal(buffer_.Data() + held, n, &got);
    if (got == n) {
      remaining_ -= n;
    } else {
      // A short read counts as the end of the input. The buffer is cut to the bytes that arrived
      // before r is tested, so no unfilled space is left to be parsed.
      remaining_ = 0;
      buffer_.Truncate(held + got);
    }
    if (r != kMuxOk) return r;
    r = MakeFrameInfoProcess();
    if (r != kMuxOk) return r;
  }
  // Must be set before FinishAnalysis, because AddInfoIfExists and the PCM ShortenFileFromEnd
  // behave differently once the end is known.
  end_of_data_ = true;
  const int32_t r = FinishAnalysis();
  buffer_.Reset();
  return r;
}

int32_t CAudioUtil::FinishAnalysis() { return AddInfoIfExists(file_size_); }

// Turns the pending frame into a queued record if it stops exactly at end. MPEG passes the
// computed frame end, AC-3 the start of the next frame, and FinishAnalysis the file size. Before
// the end of the data any mismatch is kMuxInvalid; at the end the file is trimmed instead. For a
// 768-byte frame at 7680, a file of 8000 bytes loses the last 320 and the frame, whereas one of
// 8500 loses 52 and the frame ends at 8448.
int32_t CAudioUtil::AddInfoIfExists(int64_t end) {
  const int64_t size = pending_frame_.frame_size;
  const int64_t start = pending_frame_.start;
  if (size == 0) return kMuxOk;
  int32_t r = kMuxOk;
  if (pending_ && end - start < size) {
    if (!end_of_data_) return kMuxInvalid;
    // The input ends inside its last frame: the frame and its bytes go.
    pending_ = false;
    r = ShortenFileFromEnd(end - start);
    if (r != kMuxOk) return r;
  } else if (end_of_data_) {
    if (pending_ && end - start > size) {
      r = ShortenFileFromEnd(end - start - size);
      if (r != kMuxOk) return r;
      // Without a pending frame, as with MPEG, whose frames are queued at once, the bytes behind
      // the last record are cut.
      end = start + size;
    } else if (!pending_ && !sync_infos_.empty() && sync_infos_.back()->end < file_size_) {
      r = ShortenFileFromEnd(file_size_ - sync_infos_.back()->end);
      if (r != kMuxOk) return r;
    }
  }
  if (!pending_) return kMuxOk;
  if (end - start != size) return kMuxInvalid;
  if (initial_time_stamp_ == -1) initial_time_stamp_ = 30000;  // one third of a second at 90 kHz
  auto* frame = static_cast<_FRAME_INFO*>(pending_frame_.CreateInstance());
  if (!frame) return kMuxNoMemory;
  frame->owner = this;
  frame->end = end;
  // The pending stamp counts from zero; the common start offset is added only here.
  frame->pts = pending_frame_.pts + initial_time_stamp_;
  frame->has_pts = 1;
  r = AddSyncInfo(frame);
  if (r != kMuxOk) {
    // The record belongs to this function until AddSyncInfo succeeds, so a failure must free it.
    delete frame;
    return r;
  }
  pending_ = false;
  return kMuxOk;
}

// ---- CMpegAudioUtil ----

CMpegAudioUtil::CMpegAudioUtil(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index,
                               int32_t* status)
    : CAudioUtil(d, 0x1C0 + number_of(d), 0, 0, 32, core_counter, consumed_index, status) {
  // Comes before the analysis because every frame found there takes a copy of params_.
  params_.format.value = ETM_AUDFMT_MPEG1;
  AnalyseFile(d, status);
}

uint32_t CMpegAudioUtil::SizeOfCurrFrame() const {
  const int32_t n = NS_MPEGAUDIO::GetMpegAudioFrameLength(params_.coded.mpeg);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int64_t CMpegAudioUtil::TimePerSyncInfo(uint32_t clock) {
  // The mask keeps the index inside the four-entry table, and layer code 0 gives a duration of 0.
  const uint32_t layer = static_cast<uint32_t>(params_.coded.mpeg.layer) & 3;
  return ticks(NS_MPEGAUDIO::dwSamplesPerFrame[layer], clock, params_.fs, true);
}

// The header gives the exact length, so a frame is queued as soon as all its bytes are in the
// window, without waiting for the next one.
int32_t CMpegAudioUtil::MakeFrameInfoProcess() {
  const uint8_t* p = buffer_.Data();
  const uint32_t n = buffer_.Length();
  uint32_t i = 0;
  int32_t r = kMuxOk;
  while (i + 1 < n) {
    if (p[i] != 0xFF || p[i + 1] < 0xF0) {
      ++i;
      continue;
    }
    aud_info fields{};
    const int32_t parsed = NS_MPEGAUDIO::ParseMpegAudioHeader(p + i, n - i, &fields);
    // Leaves i on the header, so the partial frame stays at the front of the buffer for the next
    // load.
    if (parsed == kMuxMoreData) break;
    // A sync pattern with a refused header ends the analysis with an error, unlike in the AC-3
    // reader, which searches on.
    if (parsed != 0) {
      r = kMuxInvalid;
      break;
    }
    const uint32_t length = static_cast<uint32_t>(NS_MPEGAUDIO::GetMpegAudioFrameLength(fields));
    params_.coded.mpeg = fields;
    params_.fs = NS_MPEGAUDIO::SamplingFrequency(fields);
    params_.bit_rate = NS_MPEGAUDIO::BitRate(fields);
    params_.bit_rate_code = AudioBitRateCode(params_.bit_rate);
    params_.layer = 4 - static_cast<uint32_t>(fields.layer);
    params_.channel.channel.code = fields.mode == 3 ? 0 : fields.mode == 2 ? 9 : 1;
    const uint64_t samples = NS_MPEGAUDIO::dwSamplesPerFrame[fields.layer];
    pending_frame_.start = analysed_ + i;
    pending_frame_.end = -1;
    pending_frame_.frame_size = length;
    pending_frame_.frame_index = frame_count_ + 1;
    // The stamp is computed from the frame count rather than by adding durations, so rounding does
    // not build up: at 44,100 Hz, 49 frames of 1152 samples give exactly 115,200, where 49 times
    // 2351 would give 115,199.
    pending_frame_.pts = static_cast<int64_t>(samples * static_cast<uint64_t>(frame_count_) * 90000 / params_.fs);
    pending_frame_.params = params_;
    pending_ = true;
    r = AddInfoIfExists(pending_frame_.start + length);
    if (r != kMuxOk) break;
    ++frame_count_;
    i += length;
  }
  AdvanceWindow(std::min(i, n));
  return r;
}

// ---- CDolbyAc3Util ----

CDolbyAc3Util::CDolbyAc3Util(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index,
                             int32_t* status)
    : CAudioUtil(d, 0x1BD, static_cast<uint8_t>(0x80 + number_of(d)), 1, 58, core_counter, consumed_index, status) {
  params_.format.value = ETM_AUDFMT_AC3;
  AnalyseFile(d, status);
}

// Rounds down, unlike the other readers: 2880 ticks of 90 kHz at 48,000 Hz, 3134 at 44,100.
int64_t CDolbyAc3Util::TimePerSyncInfo(uint32_t clock) { return ticks(1536, clock, params_.fs, false); }

// Each frame stays pending until the following one is found, whose start then serves as its end;
// the last one is settled by FinishAnalysis.
int32_t CDolbyAc3Util::MakeFrameInfoProcess() {
  const uint8_t* p = buffer_.Data();
  const uint32_t n = buffer_.Length();
  uint32_t i = 0;
  int32_t r = kMuxOk;
  while (i + 2 <= n) {
    if (p[i] != 0x0B || p[i + 1] != 0x77) {
      ++i;
      continue;
    }
    _MPB_ST_DOLBY_AC3_INFO info{};
    const int32_t parsed = info.SetFromStream(p + i, n - i);
    if (parsed == kMuxMoreData) break;
    if (parsed != 0) {
      // The two sync bytes can occur by chance inside other data, so a refused header moves the
      // search on by one byte.
      ++i;
      continue;
    }
    const uint32_t size = info.FrameSize();
    // The frame is not complete yet; it stays in the buffer until more data is loaded.
    if (n - i < size) break;
    // A frame counts when the next one follows right behind it (or the window ends there).
    if (n - i - size >= 2 && (p[i + size] != 0x0B || p[i + size + 1] != 0x77)) {
      ++i;
      continue;
    }
    params_.coded.ac3 = info;
    params_.fs = info.SamplingFrequency();
    params_.channel.channel.code = info.ChannelCode();
    params_.channel.lfe = info.lfeon;
    params_.bit_rate = info.BitRate();
    params_.bit_rate_code = AudioBitRateCode(params_.bit_rate);
    // Queues the previous frame, so it has to run before pending_frame_ is overwritten below. For
    // the first frame pending_ is false and the call changes nothing.
    r = AddInfoIfExists(analysed_ + i);
    if (r != kMuxOk) break;
    pending_frame_.start = analysed_ + i;
    pending_frame_.end = -1;
    pending_frame_.frame_size = size;
    pending_frame_.frame_index = frame_count_ + 1;
    pending_frame_.pts = frame_count_ * 138240000 / params_.fs;  // 1,536 samples at 90 kHz
    pending_frame_.params = params_;
    pending_ = true;
    ++frame_count_;
    i += size;
  }
  AdvanceWindow(std::min(i, n));
  return r;
}

// ---- CRawPcmUtil, CWaveUtil, CAiffUtil ----

CRawPcmUtil::CRawPcmUtil(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : CAudioUtil(d, 0x1BD, static_cast<uint8_t>(0xA0 + number_of(d)), 1, 58, core_counter, consumed_index, status) {}

// Called by the CWaveUtil and CAiffUtil constructors once they have set their format.
void CRawPcmUtil::Construct(stMultiPlexInputFile* d, int32_t* status) {
  if (!status || *status != kMuxOk) return;
  params_.coded.pcm = {};
  // Headerless samples are taken as 16-bit at 48,000 Hz; only the channel code comes from the
  // caller. Code 1, two channels, gives blocks of 4 bytes and 192,000 bytes per second. from_file_
  // is not set here, so reading goes through the base class.
  if (d->raw_pcm) {
    params_.channel.channel.code = d->pcm_channel_code;
    params_.sample_size = 16;
    params_.fs = 48000;
    params_.coded.pcm.format_tag = 1;
    params_.coded.pcm.bits = 16;
    params_.coded.pcm.block_align = static_cast<uint16_t>(params_.channel.channel.num() * 2);
    params_.coded.pcm.byte_rate = 48000u * params_.coded.pcm.block_align;
    raw_size_ = file_size_;
  } else if (is_file(d)) {
    from_file_ = true;
    const int32_t r = GetPcmInfoAndRawSize();
    if (r != kMuxOk) {
      *status = r;
      return;
    }
  }
  init();
  // Follows init because that clears the pending record.
  pending_frame_.frame_size = SizeOfCurrFrame();
}

void CRawPcmUtil::init() {
  CAudioUtil::init();
  samples_.Reset();
  // samples_base_ is the offset of the first byte in samples_, and next_frame_start_ that of the
  // next record. Both count from the start of the sample data, not of the file.
  samples_base_ = 0;
  hand_over_ = 0;
  skip_over_ = 0;
  next_frame_start_ = 0;
}

// For a file, bytes come from samples_, which holds sample data only, already swapped where
// needed. At most what has been analysed so far is delivered, so a count below length does not by
// itself mean the end.
int32_t CRawPcmUtil::ReadFile(void* destination, uint32_t length, uint32_t* read) {
  if (!from_file_) return CAudioUtil::ReadFile(destination, length, read);
  if (!read) return kMuxNullArgument;
  const int64_t left = std::min<int64_t>(samples_.Length(), raw_size_ - mux_position_);
  const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(length, left));
  if (n) std::memcpy(destination, samples_.Data(), n);
  samples_.Advance(n);
  samples_base_ += n;
  mux_position_ += n;
  *read = n;
  return kMuxOk;
}

int64_t CRawPcmUtil::FileSize() { return from_file_ ? raw_size_ : CAudioUtil::FileSize(); }

int64_t CRawPcmUtil::FileRemain() { return from_file_ ? raw_size_ - mux_position_ : CAudioUtil::FileRemain(); }

int64_t CRawPcmUtil::GetTotalTime() {
  if (!from_file_) return CAudioUtil::GetTotalTime();
  const uint32_t rate = ByteRate();
  return rate == 0 ? 0 : static_cast<int64_t>(static_cast<__int128>(raw_size_) * 90000 / rate);
}

// The frames of a file are whole by construction (the sample data was cut to whole frames).
int32_t CRawPcmUtil::FinishAnalysis() { return from_file_ ? kMuxOk : CAudioUtil::FinishAnalysis(); }

int32_t CRawPcmUtil::SetPcmParams(uint16_t format_tag, uint32_t channels, uint32_t fs, uint32_t bits,
                                  uint32_t block_align) {
  // A frame of no bytes would never let the framing move on.
  if (channels == 0 || channels > 8 || bits == 0 || block_align == 0 || block_align > 0xFFFF) return kMuxParamErr;
  params_.coded.pcm.format_tag = format_tag;
  params_.coded.pcm.block_align = static_cast<uint16_t>(block_align);
  params_.coded.pcm.bits = static_cast<uint16_t>(bits);
  // Formed in 64 bits and capped, so that extreme header values cannot wrap around to a small
  // rate.
  params_.coded.pcm.byte_rate = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{fs} * block_align, UINT32_MAX));
  // Codes are one below the count: six channels are code 5.
  params_.channel.channel.code = channels - 1;
  params_.sample_size = bits;
  params_.fs = fs;
  pending_frame_.frame_size = SizeOfCurrFrame();
  return kMuxOk;
}

// Moves bytes of buffer_ that were announced earlier: hand_over_ counts sample bytes to keep,
// skip_over_ bytes to drop, and the second is looked at only when the first is 0. True tells the
// caller to stop for now, because of an error in *status or because part of the count is still to
// come.
bool CRawPcmUtil::HandOverPending(bool swap, int32_t* status) {
  *status = kMuxOk;
  if (hand_over_ > 0) {
    const uint32_t align = params_.coded.pcm.block_align;
    uint32_t n = std::min(buffer_.Length(), hand_over_);
    // Only whole blocks are passed on: with 402 bytes loaded, 1000 due and blocks of 4, 400 go
    // over, 600 remain due and 2 bytes wait in the buffer.
    if (align) n -= n % align;
    if (n == 0) return true;  // more data first
    *status = AddToRawPcmBuffer(buffer_.Data(), n, swap);
    AdvanceWindow(n);
    hand_over_ -= n;
    return *status != kMuxOk || hand_over_ > 0;
  }
  if (skip_over_ > 0) {
    const uint32_t n = std::min(buffer_.Length(), skip_over_);
    AdvanceWindow(n);
    skip_over_ -= n;
    return skip_over_ > 0;
  }
  return false;
}

uint32_t CRawPcmUtil::SizeOfCurrFrame() const {
  // Stereo 16-bit at 48,000 Hz gives 80 x 4 = 320 bytes; a rate that is not framed gives 0.
  return params_.coded.pcm.block_align * NAMESPACE_LINEARPCM::SamplesPerFrame(params_.fs);
}

int64_t CRawPcmUtil::TimePerSyncInfo(uint32_t clock) {
  return ticks(NAMESPACE_LINEARPCM::SamplesPerFrame(params_.fs), clock, params_.fs, true);
}

int32_t CRawPcmUtil::ShortenFileFromEnd(int64_t bytes) {
  // Until the end is reached, the tail of samples_ is not the tail of the input and must not be
  // cut.
  if (!end_of_data_) return kMuxFailed;
  const int32_t r = CAudioUtil::ShortenFileFromEnd(bytes);
  if (r != kMuxOk) return r;
  if (bytes >= 0 && samples_.Length() >= bytes) {
    samples_.Truncate(samples_.Length() - static_cast<uint32_t>(bytes));
    raw_size_ -= bytes;
  }
  return kMuxOk;
}

// Stores sample data and queues a record for each frame completed by it. At a rate that is not
// framed it stores nothing and still reports success.
int32_t CRawPcmUtil::AddToRawPcmBuffer(const uint8_t* data, uint32_t length, bool swap) {
  const uint32_t per_frame = NAMESPACE_LINEARPCM::SamplesPerFrame(params_.fs);
  const uint32_t align = params_.coded.pcm.block_align;
  if (per_frame == 0 || align == 0) return kMuxOk;
  // What remains of raw_size_ after the bytes already read out and those held; anything beyond it
  // is dropped.
  const int64_t room = std::max<int64_t>(0, raw_size_ - samples_base_ - samples_.Length());
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, room));
  const uint32_t held = samples_.Length();
  int32_t r = samples_.Add(data, n);
  if (r != kMuxOk) return r;
  if (swap && params_.sample_size.bits() == 16) {
    // Starts at the newly added bytes, as the earlier ones have been swapped already.
    uint8_t* s = samples_.Data() + held;
    for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(s[i], s[i + 1]);
  }
  const uint32_t size = align * per_frame;
  if (initial_time_stamp_ == -1) initial_time_stamp_ = 30000;
  // One call may complete several frames: 1000 bytes at a frame size of 320 make three records,
  // and the last 40 bytes wait for the next call.
  while (samples_base_ + samples_.Length() >= next_frame_start_ + size) {
    auto* frame = new (std::nothrow) _FRAME_INFO();
    if (!frame) return kMuxNoMemory;
    frame->owner = this;
    frame->start = next_frame_start_;
    frame->end = next_frame_start_ + size;
    // Derived from the byte offset, so it does not drift: 320-byte frames of 48,000 Hz stereo are
    // stamped 30000, 30150, 30300.
    frame->pts = initial_time_stamp_ + next_frame_start_ * 90000 / (int64_t{params_.fs} * align);
    frame->has_pts = 1;
    frame->frame_index = ++frame_count_;
    frame->frame_size = size;
    frame->params = params_;
    r = AddSyncInfo(frame);
    if (r != kMuxOk) {
      delete frame;
      return r;
    }
    next_frame_start_ += size;
  }
  return kMuxOk;
}

CWaveUtil::CWaveUtil(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : CRawPcmUtil(d, core_counter, consumed_index, status) {
  params_.format.value = ETM_AUDFMT_WAV;
  Construct(d, status);
}

CAiffUtil::CAiffUtil(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : CRawPcmUtil(d, core_counter, consumed_index, status) {
  params_.format.value = ETM_AUDFMT_AIFF;
  Construct(d, status);
}

CWaveUtil::~CWaveUtil() = default;
CAiffUtil::~CAiffUtil() = default;

// The constructors report through *status, so a returned object may have failed to set itself up.
// Callers must test the status as well as the pointer, and delete the object in either case.
CAudioUtil* CreateAudioUtil(stMultiPlexInputFile* d, ETM_AUDFORMATTYP format, int32_t* core_counter,
                            uint32_t* consumed_index, int32_t* status) {
  int32_t local = kMuxOk;
  // The constructors then have a status to work with even if the caller passed none.
  if (!status) status = &local;
  *status = kMuxOk;
  CAudioUtil* util = nullptr;
  switch (format) {
    case ETM_AUDFMT_MPEG1: util = new (std::nothrow) CMpegAudioUtil(d, core_counter, consumed_index, status); break;
    case ETM_AUDFMT_AC3: util = new (std::nothrow) CDolbyAc3Util(d, core_counter, consumed_index, status); break;
    case ETM_AUDFMT_WAV: util = new (std::nothrow) CWaveUtil(d, core_counter, consumed_index, status); break;
    case ETM_AUDFMT_AIFF: util = new (std::nothrow) CAiffUtil(d, core_counter, consumed_index, status); break;
    // Formats without a reader here, such as LPCM, MPEG-2 extension and DTS, are refused.
    default:
      *status = kMuxParamErr;
      return nullptr;
  }
  if (!util) *status = kMuxNoMemory;
  return util;
}
