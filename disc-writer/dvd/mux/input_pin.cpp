/*
 * Turns arriving chunks into timed access units in a memory stream. ReceiveCore notes the chunk's
 * time, buffers its bytes and calls the pin's AnalyzeStream, which cuts off units and passes their
 * bytes through Consume. Consume keeps input_ and times_ in step, so time positions stay relative
 * to the first buffered byte, while appended_ counts only bytes that reached the memory stream. An
 * incomplete unit waits in input_ for the next chunk. EndOfStream lets FinishProcess complete what
 * is left and then announces tail_ as the stream's length.
 */
#include "disc-writer/dvd/mux/input_pin.h"

#include <algorithm>
#include <new>

#include "disc-writer/dvd/mux/mpeg_headers.h"
#include "disc-writer/dvd/mux/multiplexer.h"

// ---- CTimePosRelative ----

int32_t CTimePosRelative::Add(int64_t time, uint32_t position) {
  // Positions must not decrease from call to call, because Take and Advance look only at the front
  // entry to find the oldest.
  try {
    entries_.push_back({time, position});
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

bool CTimePosRelative::Take(uint32_t position, int64_t* time) {
  if (entries_.empty() || entries_.front().position > position) return false;
  *time = entries_.front().time;
  entries_.pop_front();
  return true;
}

void CTimePosRelative::Advance(uint32_t n) {
  while (!entries_.empty() && entries_.front().position < n) entries_.pop_front();
  // An entry exactly at n belongs to the next unit and becomes position 0. The loop above removed
  // those before n, so the subtraction cannot wrap.
  for (Entry& e : entries_) e.position -= n;
}

// ---- CPSMuxInputPin ----

CPSMuxInputPin::CPSMuxInputPin(uint32_t stream_number, int32_t* status)
    : stream_(&output_buffer_), stream_number_(stream_number) {
  int32_t r = output_buffer_.Expand(1u << 20);
  output_buffer_.Truncate(0);
  // The stream has to be active, or each Write from Consume would return kMuxFailed.
  if (r == kMuxOk) r = stream_.Active();
  if (status) *status = r;
}

CPSMuxInputPin::~CPSMuxInputPin() = default;

int64_t CPSMuxInputPin::GetTimeStampFromBufferPos(uint32_t position) {
  int64_t t = 0;
  if (!times_.Take(position, &t)) return -1;
  // 100 ns to 90 kHz, halves away from zero.
  const __int128 n = static_cast<__int128>(t) * 90000;
  // Adding half the divisor rounds: t = 333667 gives 3003 ticks. The product needs 128 bits, as 64
  // would overflow after about 118 days.
  const int64_t ticks = static_cast<int64_t>((n + (n < 0 ? -5000000 : 5000000)) / 10000000);
  return ticks + time_offset_;
}

int32_t CPSMuxInputPin::Consume(uint32_t n, bool append) {
  // Clamped to what is buffered, so a caller that needs a whole unit must check the length itself.
  n = std::min(n, input_.Length());
  if (n == 0) return kMuxOk;
  if (append) {
    uint32_t written = 0;
    const int32_t r = stream_.Write(input_.Data(), n, &written, -1);
    if (r != kMuxOk) return r;
    if (written != n) return kMuxInvalid;
    appended_ += n;
  }
  // Reached only after a successful append, so a failed write leaves the bytes and their times in
  // the input.
  input_.Advance(n);
  times_.Advance(n);
  return kMuxOk;
}

int32_t CPSMuxInputPin::ReceiveCore(CMultiPlexerCore* core, const uint8_t* data, uint32_t length, int64_t time_stamp) {
  core_ = core;
  // A time belongs to the chunk's first byte: an empty chunk (an end mark) has none.
  if (time_stamp >= 0 && data && length) {
    // Must come before the bytes are added: the length is still the position of the chunk's first
    // byte.
    const int32_t r = times_.Add(time_stamp, input_.Length());
    if (r != kMuxOk) return r;
  }
  if (data && length) {
    const int32_t r = input_.Add(data, length);
    if (r != kMuxOk) return r;
  }
  const int32_t r = AnalyzeStream();
  if (r != kMuxOk) return r;
  const CFileUtil* u = FileUtil();
  // An entry that is still open has no end yet, so tail_ keeps its earlier value.
  if (u && u->GetSyncInfoTail() && !u->GetSyncInfoTail()->IsOpen()) tail_ = u->GetSyncInfoTail()->end;
  return kMuxOk;
}

int32_t CPSMuxInputPin::EndOfStream() {
  const int32_t r = FinishProcess();
  // Runs after FinishProcess, which may move tail_, and even when that failed, so that the reader
  // learns the end.
  stream_.NotifyEndOfStream(static_cast<uint64_t>(std::max<int64_t>(0, tail_)));
  return r;
}

// ---- CPSMuxVideoInputPin ----

CFileUtil* CPSMuxVideoInputPin::FileUtil() const { return VideoUtil(); }

CVideoUtil* CPSMuxVideoInputPin::VideoUtil() const { return core_ ? core_->CurrentVideo() : nullptr; }

int32_t CPSMuxVideoInputPin::AnalyzeStream() {
  CVideoUtil* v = VideoUtil();
  if (!v) return kMuxInvalid;
  if (!sequence_set_) {
    parser_.SetSequence(v->SequenceInfo());
    sequence_set_ = true;
  }
  const auto time_at = [this](uint32_t offset) { return GetTimeStampFromBufferPos(offset); };
  for (;;) {
    CMpegVideoGopParser::Batch batch;
    uint32_t drop = 0;
    int32_t status = kMuxOk;
    const auto result = parser_.Scan(input_.Data(), input_.Length(), time_at, &batch, &drop, &status);
    if (result == CMpegVideoGopParser::kWait) return kMuxOk;
    if (result == CMpegVideoGopParser::kDropped) {
      // A group that failed its check (or a group without any time) never reaches the output.
      dropped_ += drop;
      // Consumed before status is returned, so the refused group is not scanned again on the next
      // call.
      int32_t r = Consume(drop, false);
      if (r != kMuxOk) return r;
      if (status != kMuxOk) return status;
      continue;
    }
    // AddBatch needs the stream offset of the batch's first byte, and Consume moves Appended() on,
    // so the order matters.
    int32_t r = v->AddBatch(batch, Appended(), parser_.RepeatFirstFieldSeen());
    if (r == kMuxOk) r = Consume(batch.end, true);
    if (r != kMuxOk) return r;
  }
}

int32_t CPSMuxVideoInputPin::FinishProcess() {
  if (input_.Length() == 0) return kMuxOk;
  // A sequence end code completes the last group; it lies behind the stream's end, so it is
  // never multiplexed.
  static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  int32_t r = input_.Add(kEnd, 4);
  if (r != kMuxOk) return r;
  const int64_t before = Appended();
  r = AnalyzeStream();
  // A dropped group also empties the input, hence the check that something was appended. A last
  // group of 996 bytes after 4000 makes Appended() 5000 with the code, and tail_ 4996.
  if (Appended() > before && input_.Length() == 0) tail_ = Appended() - 4;
  if (input_.Length()) dropped_ += input_.Length();
  return r;
}

// ---- CPSMuxAudioInputPin ----

CFileUtil* CPSMuxAudioInputPin::FileUtil() const { return AudioUtil(); }

CAudioUtil* CPSMuxAudioInputPin::AudioUtil() const { return core_ ? core_->CurrentAudio(stream_number_) : nullptr; }

int32_t CPSMuxAudioInputPin::AnalyzeStream() {
  CAudioUtil* u = AudioUtil();
  if (!u) return kMuxInvalid;
  switch (framing_) {
    case kMpegAudio: return AnalyzeMpa(u);
    case kAc3: return AnalyzeAC3(u);
    case kLinearPcm: return AnalyzeLPCM(u);
  }
  return kMuxInvalid;
}

int32_t CPSMuxAudioInputPin::TakeFrame(CAudioUtil* u, uint32_t skip, uint32_t size, int64_t pts) {
  // Bytes before the frame go first, so that Appended() and the input's front both stand at the
  // frame's start. The caller must already have taken the time, since this drops entries lying in
  // the skipped bytes.
  int32_t r = Consume(skip, false);
  if (r != kMuxOk) return r;
  _FRAME_INFO& f = u->PendingFrame();
  f.owner = u;
  f.start = Appended();
  f.end = -1;
  f.frame_size = size;
  f.frame_index = u->FrameCount() + 1;
  f.pts = pts;
  f.params = u->Params();
  u->SetPending(true);
  r = Consume(size, true);
  if (r != kMuxOk) return r;
  // Called once the bytes are in the memory stream, with the offset just behind the frame.
  return u->AddInfoIfExists(f.start + size);
}

int32_t CPSMuxAudioInputPin::AnalyzeMpa(CAudioUtil* u) {
  for (;;) {
    const uint8_t* p = input_.Data();
    const uint32_t n = input_.Length();
    uint32_t i = 0;
    while (i + 1 < n && (p[i] != 0xFF || p[i + 1] < 0xF0)) ++i;
    // The search stops at the last byte at the latest and keeps it, as it may be the first half of
    // a sync word.
    if (n < 4 || i + 4 > n) return Consume(i, false);
    aud_info fields{};
    const int32_t parsed = NS_MPEGAUDIO::ParseMpegAudioHeader(p + i, n - i, &fields);
    if (parsed == kMuxMoreData) return Consume(i, false);
    if (parsed != 0) {
      const int32_t r = Consume(i + 1, false);  // not a frame: one byte on
      if (r != kMuxOk) return r;
      continue;
    }
    const uint32_t size = static_cast<uint32_t>(NS_MPEGAUDIO::GetMpegAudioFrameLength(fields));
    const uint32_t fs = NS_MPEGAUDIO::SamplingFrequency(fields);
    stAudioParams& a = u->Params();
    a.coded.mpeg = fields;
    a.fs = fs;
    a.bit_rate = NS_MPEGAUDIO::BitRate(fields);
    a.bit_rate_code = AudioBitRateCode(a.bit_rate);
    // The header codes layers backwards: 3 is layer I, 2 layer II, 1 layer III.
    a.layer = 4 - static_cast<uint32_t>(fields.layer);
    // Mode 3 (mono) becomes code 0, mode 2 (dual channel) 9, and both stereo modes 1, meaning two
    // channels.
    a.channel.channel.code = fields.mode == 3 ? 0 : fields.mode == 2 ? 9 : 1;
    int64_t pts = GetTimeStampFromBufferPos(i);
    if (pts >= 0) {
      last_time_ = pts, since_ = 0;
    } else if (last_time_ >= 0 && fs) {
      // Counted from the last given time, not from the previous frame, so rounding does not add
      // up. With 1152 samples at 48000 Hz a frame lasts 2160 ticks, and the third one after the
      // stamp gets 6480 more.
      pts = last_time_ + since_ * NS_MPEGAUDIO::dwSamplesPerFrame[fields.layer & 3] * 90000 / fs;
    } else {
      pts = 0;
    }
    const int32_t r = TakeFrame(u, i, size, pts);
    if (r != kMuxOk) return r;
    ++since_;
  }
}

int32_t CPSMuxAudioInputPin::AnalyzeAC3(CAudioUtil* u) {
  for (;;) {
    const uint8_t* p = input_.Data();
    const uint32_t n = input_.Length();
    uint32_t i = 0;
    while (i + 1 < n && (p[i] != 0x0B || p[i + 1] != 0x77)) ++i;
    if (n - i < 128) return Consume(i, false);
    _MPB_ST_DOLBY_AC3_INFO info{};
    if (info.SetFromStream(p + i, n - i) != 0) {
      const int32_t r = Consume(i + 1, false);
      if (r != kMuxOk) return r;
      continue;
    }
    // A change of anything but the coding mode stops the taking; the bytes stay buffered.
    if (have_header_ && (info.fscod != ac3_.fscod || info.frmsizecod != ac3_.frmsizecod || info.bsid != ac3_.bsid ||
                         info.bsmod != ac3_.bsmod || info.lfeon != ac3_.lfeon))
      return Consume(i, false);
    const uint32_t size = info.FrameSize();
    // A frame of size 0 would consume nothing and keep the loop on the same bytes for ever.
    if (size == 0) {
      const int32_t r = Consume(i + 1, false);
      if (r != kMuxOk) return r;
      continue;
    }
    // The whole frame must be buffered, since Consume would otherwise append only the part held.
    if (n - i < size) return Consume(i, false);
    ac3_ = info;
    have_header_ = true;
    stAudioParams& a = u->Params();
    a.coded.ac3 = info;
    a.fs = info.SamplingFrequency();
    a.channel.channel.code = info.ChannelCode();
    a.channel.lfe = info.lfeon;
    a.bit_rate = info.BitRate();
    a.bit_rate_code = AudioBitRateCode(a.bit_rate);
    int64_t pts = GetTimeStampFromBufferPos(i);
    if (pts >= 0) {
      last_time_ = pts, since_ = 0;
    } else if (last_time_ >= 0 && a.fs) {
      // 1536 samples per frame: 2880 ticks each at 48000 Hz.
      pts = last_time_ + since_ * 1536 * 90000 / a.fs;
    } else {
      pts = 0;
    }
    const int32_t r = TakeFrame(u, i, size, pts);
    if (r != kMuxOk) return r;
    ++since_;
  }
}

int32_t CPSMuxAudioInputPin::AnalyzeLPCM(CAudioUtil* u) {
  const stAudioParams& a = u->Params();
  const uint32_t per_frame = NAMESPACE_LINEARPCM::SamplesPerFrame(a.fs);
  const uint32_t align = a.coded.pcm.block_align;
  if (per_frame == 0 || align == 0) return kMuxOk;  // not framed: the data waits
  const uint32_t size = per_frame * align;
  // There is no sync word to look for: frames are cut by size alone from the input's front.
  while (input_.Length() >= size) {
    const int64_t found = GetTimeStampFromBufferPos(0);
    int64_t pts = found;
    // A stamp less than 151 ticks after the previous frame's time is ignored in favour of the
    // computed one: after 9000, 9150 is passed over and 9151 becomes the new base.
    if (found < 0 || (last_pcm_pts_ >= 0 && found < last_pcm_pts_ + 151)) {
      // since_ counts bytes here, divided by bytes per second: at 48000 Hz and 4 bytes per sample
      // block, 1920 bytes give 900 ticks.
      pts = last_time_ >= 0 ? last_time_ + since_ * 90000 / (int64_t{a.fs} * align) : 0;
    } else {
      last_time_ = found, since_ = 0;
    }
    last_pcm_pts_ = pts;
    const int32_t r = TakeFrame(u, 0, size, pts);
    if (r != kMuxOk) return r;
    since_ += size;
  }
  return kMuxOk;
}
