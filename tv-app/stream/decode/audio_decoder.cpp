/*
 * Cuts ADTS frames out of incoming media samples, decodes them to PCM and hands the PCM to a
 * callback. AudioDecoder holds the byte buffer, the frame search and the time stamps;
 * AudioDecoderTavrel adds the codec and two threads. Decode copies each complete frame into a
 * fixed pool, decodeLoop turns it into a PCM block, and outputLoop applies the play rate and
 * delivers it. mutex_ serialises Init, Terminate, Decode and RestartDecode, codec_mutex_ guards
 * the codec handle and its settings, decode_mutex_ and output_mutex_ guard the ADTS and PCM pools,
 * and scale_mutex_ guards the scaler. Init has to succeed before Decode accepts samples.
 */
#include "tv-app/stream/decode/audio_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "tv-app/decoders/aac/time_scale.h"

namespace {

constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr StreamResult kNotImplemented = MakeStreamError(kModuleAvPlayer, kCodeNotImplemented);
constexpr StreamResult kNotAvailable = MakeStreamError(kModuleAvPlayer, kCodeNotAvailable);
constexpr StreamResult kBadArgument = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
constexpr StreamResult kDecodeError = MakeStreamError(kModuleAvPlayer, kCodeInvalidData);
constexpr StreamResult kWrongState = MakeStreamError(kModuleAvPlayer, kCodeWrongState);
constexpr StreamResult kOutOfMemory = MakeStreamError(kModuleAvPlayer, kCodeOutOfMemory);
constexpr StreamResult kCancelled = MakeStreamError(kModuleAvPlayer, kCodeCancelled);
constexpr StreamResult kUnexpected = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);
// Same value as kOk; the name marks calls that the base class accepts without acting on them.
constexpr StreamResult kIgnored = MakeStreamSuccess(kModuleAvPlayer, 0);

// Indexed by the 4-bit field of the ADTS header, so all 16 entries must exist. Only 0 to 12 are
// real rates; getAdts rejects frames with 13 and above.
constexpr int32_t kFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     -1};

bool isSync(const uint8_t* p) { return p[0] == 0xFF && p[1] >= 0xF0; }
// The 13-bit frame length, header included, spread over bytes 3 to 5, so six bytes must be
// readable. With 0x80, 0x2E, 0x7F there it is 0 + 368 + 3 = 371.
int32_t frameLength(const uint8_t* p) { return ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5); }

}  // namespace

// ---- AudioDecoder ----

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() { std::free(storage_); }

// Puts the parser back to its start: buffered bytes are forgotten, though the allocation stays,
// and input is dropped until a sample with a time arrives.
StreamResult AudioDecoder::Init(AudioDecoderInitInfo* info) {
  if (!info) return kBadArgument;
  update_info_callback_ = info->update_info_callback;
  update_info_context_ = info->update_info_context;
  length_ = 0;
  offset_ = 0;
  waiting_for_time_ = true;
  discontinuity_pending_ = true;
  current_time_ = 0;
  next_time_ = -1;
  next_pending_ = false;
  return kOk;
}

StreamResult AudioDecoder::SetStereoMode(AudioStereoMode) { return kIgnored; }
StreamResult AudioDecoder::SetDualMonoMode(DualMonoMode) { return kNotImplemented; }
StreamResult AudioDecoder::GetDualMonoMode(DualMonoMode*) { return kNotImplemented; }
StreamResult AudioDecoder::SetPlayRate(unsigned int) { return kNotImplemented; }
StreamResult AudioDecoder::ChangeAudioSource(AudioSourceType) { return kIgnored; }
StreamResult AudioDecoder::SetMute(bool) { return kIgnored; }
StreamResult AudioDecoder::Notify(void*) { return kIgnored; }
StreamResult AudioDecoder::SetPlayerOrder(bool) { return kIgnored; }

bool AudioDecoder::AnalyzeHeader(const uint8_t* data, int length, AdtsHeaderInfo* info) {
  // Byte 6 is read below, so at least seven bytes are needed.
  if (!data || !info || length <= 6 || !isSync(data)) return false;
  info->protection_absent = data[1] & 1;
  info->profile = data[2] >> 6;
  info->sampling_frequency_index = (data[2] >> 2) & 0xF;
  info->sampling_frequency = kFrequencies[info->sampling_frequency_index];
  info->channel_configuration = ((data[2] & 1) << 2) | (data[3] >> 6);
  info->number_of_raw_data_blocks_in_frame = data[6] & 3;
  return true;
}

bool AudioDecoder::CompareAdtsHeaderInfo(const AdtsHeaderInfo& a, const AdtsHeaderInfo& b) {
  // Compares bytes, so a member added to the struct takes part without a change here, and padding,
  // if there is any, counts too.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Returns 0 with a payload, 1 when the packet is well formed but has nothing to decode, and -1
// when it is malformed. The payload points into `pes` and is not copied. With pes[8] = 5 and 200
// bytes in all, it starts at 14 and is 186 bytes long.
int AudioDecoder::GetPayload(const uint8_t* pes, int length, const uint8_t** payload, int* payloadLength) {
  if (!pes || !payload || !payloadLength || length <= 5) return -1;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return -1;
  if ((pes[3] & 0xE0) != 0xC0) return 1;  // not an audio stream
  // Byte 8 gives the length of the optional header fields after the nine fixed bytes, so it must
  // be readable before it is used and must not lead past the end.
  if (length <= 8 || 9 + pes[8] > length) return -1;
  const int start = 9 + pes[8];
  *payloadLength = length - start;
  *payload = *payloadLength > 0 ? pes + start : nullptr;
  return *payloadLength > 0 ? 0 : 1;
}

// Appends bytes behind those not yet consumed. False means only that memory ran out; bytes dropped
// while waiting for a time still give true.
bool AudioDecoder::setBuffer(const uint8_t* data, int length, bool discontinuity, bool timeValid, int64_t time) {
  if (discontinuity) {
    length_ = 0;
    offset_ = 0;
    waiting_for_time_ = true;
  }
  if (waiting_for_time_) {
    // Without a time the frames could not be stamped, so these bytes are dropped.
    if (!timeValid) return true;
    waiting_for_time_ = false;
    discontinuity_pending_ = true;
  }
  if (timeValid) {
    if (length_ == 0) {
      // Nothing is buffered, so the next frame must start in these bytes and can take the time
      // directly.
      current_time_ = time;
    } else {
      // It belongs to the first frame that starts in these bytes.
      next_time_ = time;
      next_pending_ = true;
    }
  }
  if (offset_ + length_ + length > capacity_) {
    if (offset_ > 0) {
      // Reclaims the consumed front before growing; memmove because the two ranges can overlap.
      std::memmove(storage_, storage_ + offset_, static_cast<size_t>(length_));
      offset_ = 0;
    }
    if (length_ + length > capacity_) {
      // Twice the need, so that small appends do not each reallocate: 300 bytes held plus 700 new
      // give 2000. If realloc fails, storage_ and its contents are still valid.
      const int32_t grown = 2 * (length_ + length);
      auto* p = static_cast<uint8_t*>(std::realloc(storage_, static_cast<size_t>(grown)));
      if (!p) return false;
      storage_ = p;
      capacity_ = grown;
    }
  }
  std::memcpy(storage_ + offset_ + length_, data, static_cast<size_t>(length));
  length_ += length;
  return true;
}

// Returns the length of the next complete frame, or 0 when more bytes are needed. `frame` points
// into storage_, so it has to be used before the next setBuffer, which can move or reallocate the
// buffer. Each frame gets the time held in current_time_, which then advances for the one after
// it.
int AudioDecoder::getAdts(const uint8_t** frame, bool* discontinuity, int64_t* time, AdtsHeaderInfo* header) {
  next_frame_complete_ = false;
  while (length_ >= 2) {
    const uint8_t* p = storage_ + offset_;
    // A sync needs 0xF0 or more in its second byte and 0xFF in its first. p[1] can be neither
    // here, so both bytes can be skipped at once.
    if (p[1] < 0xF0) {
      offset_ += 2;
      length_ -= 2;
      continue;
    }
    if (length_ < 7) break;
    int32_t fl = frameLength(p);
    // Resumes one byte further on, since a real sync may begin inside what looked like a header. A
    // length of 7 or less would leave no audio after the header.
    if (p[0] != 0xFF || ((p[2] >> 2) & 0xF) >= 13 || fl <= 7) {
      ++offset_;
      --length_;
      continue;
    }
    // With all length bits set the field is not used as a size; the distance to the next sync
    // takes its place. The search starts at 7 to stay clear of this frame's own header.
    if (fl == 0x1FFF && length_ >= 9) {
      for (int32_t i = 7; i + 1 < length_; ++i) {
        if (isSync(p + i)) {
          fl = i;
          break;
        }
      }
    }
    // The frame is not complete yet; its bytes stay buffered for the next setBuffer.
    if (length_ < fl) break;
    const int32_t after = length_ - fl;
    // 0xFFF can also occur inside audio data, so the bytes after the frame must look like another
    // sync. With one byte left only its 0xFF can be checked, and with none the frame is accepted
    // as it is.
    const bool accepted = after >= 2 ? isSync(p + fl) : (after == 0 || p[fl] == 0xFF);
    if (!accepted) {
      ++offset_;
      --length_;
      continue;
    }
    if (length_ >= fl + 6 && !isSync(p + fl) && frameLength(p + fl) + fl < length_) next_frame_complete_ = true;
    *frame = p;
    *discontinuity = discontinuity_pending_;
    discontinuity_pending_ = false;
    *time = current_time_;
    AnalyzeHeader(p, fl, header);
    // A stamp that came with later bytes replaces the computed time from the next frame on.
    if (next_pending_) {
      current_time_ = next_time_;
      next_pending_ = false;
    } else if (header->sampling_frequency > 0) {
      // 92160000 is 1024 samples times 90000 ticks a second, so this adds one frame's duration:
      // 1920 at 48000 Hz, 2089 at 44100 Hz with the fraction dropped.
      current_time_ += 92160000 / header->sampling_frequency;
    }
    offset_ += fl;
    length_ -= fl;
    return fl;
  }
  if (offset_ > 0) {
    // Moves the incomplete rest to the front, so the next append finds the most room.
    std::memmove(storage_, storage_ + offset_, static_cast<size_t>(length_));
    offset_ = 0;
  }
  return 0;
}

// Called for each decoded block, but the callback runs only when one of the three values differs
// from the last report.
void AudioDecoder::updateInfo(int channels, int frequency, int mode) {
  if (channels == last_channels_ && frequency == last_frequency_ && mode == last_mode_) return;
  if (update_info_callback_) update_info_callback_(update_info_context_, AudioDecoderUpdateInfo{channels, frequency, mode});
  last_channels_ = channels;
  last_frequency_ = frequency;
  last_mode_ = mode;
}

// ---- AudioDecoderTavrel ----

AudioDecoderTavrel::AudioDecoderTavrel() = default;

// Once Terminate has joined the threads no block is in use, so freeing both lists of each pool
// frees every block once.
AudioDecoderTavrel::~AudioDecoderTavrel() {
  Terminate();
  for (auto* pool : {&adts_free_, &adts_filled_}) {
    for (AdtsInfo& a : *pool) std::free(a.data);
    pool->clear();
  }
  for (auto* pool : {&pcm_free_, &pcm_filled_}) {
    for (PcmInfo& p : *pool) std::free(p.data);
    pool->clear();
  }
  // A scaler made by SetPlayRate without an Init is still here, because Terminate returns early in
  // that case.
  CTimeScaleManager::DestroyInstance(scaler_);
}

// Applies all settings held in members to the codec again. The decode thread calls it with
// codec_mutex_ already held, which works because that mutex is recursive.
StreamResult AudioDecoderTavrel::init() {
  std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
  if (!decoder_) return kWrongState;
  QVAACD_releaseConfigure(decoder_);
  const uint32_t dual = dual_mono_ == kDualMonoBoth ? 2 : dual_mono_ == kDualMonoSub ? 1 : 0;
  const bool ok = QVAACD_setConfigure(decoder_, QVAACD_ITEM_MAX_INPUT, 0x3000, nullptr) == 0 &&
                  QVAACD_setConfigure(decoder_, QVAACD_ITEM_DOWNMIX, 1, nullptr) == 0 &&
                  QVAACD_setConfigure(decoder_, QVAACD_ITEM_SBR, 1, nullptr) == 0 &&
                  QVAACD_setConfigure(decoder_, QVAACD_ITEM_DUAL_MONO, dual, nullptr) == 0 &&
                  QVAACD_setConfigure(decoder_, QVAACD_ITEM_SBR_BYPASS, player_order_ ? 0 : 1, nullptr) == 0 &&
                  QVAACD_detectConfigure(decoder_) == 0;
  if (!ok) return kUnexpected;
  // Set to true nowhere else, so other methods can clear it to ask the decode thread for a new
  // configuration.
  configured_ = true;
  return kOk;
}

StreamResult AudioDecoderTavrel::startThreads() {
  try {
    if (decode_state_ == kStopped) {
      // A thread that has returned still counts as joinable, and assigning a new std::thread over
      // it would end the process.
      if (decode_thread_.joinable()) decode_thread_.join();
      {
        std::scoped_lock lock(decode_mutex_, output_mutex_);
        // Set before the thread exists, because the loop returns as soon as it sees kStopped.
        decode_state_ = kRunning;
      }
      decode_thread_ = std::thread([this] { decodeLoop(); });
    }
    if (output_state_ == kStopped) {
      if (output_thread_.joinable()) output_thread_.join();
      {
        std::scoped_lock lock(decode_mutex_, output_mutex_);
        output_state_ = kRunning;
      }
      output_thread_ = std::thread([this] { outputLoop(); });
    }
  } catch (const std::system_error&) {
    // The first thread may already be running when the second cannot be created, so both are
    // stopped.
    stopThreads();
    return kUnexpected;
  }
  return kOk;
}

void AudioDecoderTavrel::stopThreads() {
  {
    // Both mutexes: each thread's waits read both states.
    std::scoped_lock lock(decode_mutex_, output_mutex_);
    decode_state_ = kStopped;
    output_state_ = kStopped;
    decode_cond_.notify_all();
    output_cond_.notify_all();
  }
  // A callback runs on one of these threads and may end up here; a thread cannot join itself, so
  // it is left to return at its next state check.
  if (decode_thread_.joinable() && decode_thread_.get_id() != std::this_thread::get_id()) decode_thread_.join();
  if (output_thread_.joinable() && output_thread_.get_id() != std::this_thread::get_id()) output_thread_.join();
}

StreamResult AudioDecoderTavrel::Init(AudioDecoderInitInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialised_) return kOk;
  if (!info || !info->pcm_callback) return kBadArgument;
  {
    std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
    if (QVAACD_createHandle(&decoder_) != 0) {
      decoder_ = nullptr;
      return kUnexpected;
    }
  }
  StreamResult r = init();
  if (StreamFailed(r)) {
    std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
    QVAACD_deleteHandle(decoder_);
    decoder_ = nullptr;
    return r;
  }
  {
    std::scoped_lock pools(decode_mutex_, output_mutex_);
    // Counts the blocks that already exist, so an Init after Terminate reuses the pool and
    // allocates only what is missing.
    for (int i = static_cast<int>(adts_free_.size() + adts_filled_.size()); i < kPoolSize; ++i) {
      auto* d = static_cast<uint8_t*>(std::malloc(kAdtsBlock));
      if (!d) return kOutOfMemory;
      adts_free_.push_back(AdtsInfo{d, false, 0, kAdtsBlock, 0});
    }
    for (int i = static_cast<int>(pcm_free_.size() + pcm_filled_.size()); i < kPoolSize; ++i) {
      auto* d = static_cast<uint8_t*>(std::malloc(kPcmBlock));
      if (!d) return kOutOfMemory;
      pcm_free_.push_back(PcmInfo{d, false, 0, 0, 0, kPcmBlock, 0});
    }
    terminating_ = false;
  }
  pcm_callback_ = info->pcm_callback;
  pcm_context_ = info->pcm_context;
  error_callback_ = info->error_callback;
  error_context_ = info->error_context;
  last_header_ = AdtsHeaderInfo{};
  AudioDecoder::Init(info);
  // Comes after the callbacks are stored, because the new threads read them without a lock.
  r = startThreads();
  if (StreamFailed(r)) return r;
  initialised_ = true;
  return kOk;
}

StreamResult AudioDecoderTavrel::Terminate() {
  {
    // A Decode waiting for a free ADTS block holds the wrapper mutex: end its wait first.
    std::lock_guard<std::mutex> lock(decode_mutex_);
    terminating_ = true;
    decode_cond_.notify_all();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialised_) {
    std::lock_guard<std::mutex> d(decode_mutex_);
    terminating_ = false;
    return kOk;
  }
  // Must come before the handle is deleted, as decodeLoop uses it.
  stopThreads();
  {
    std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
    QVAACD_releaseConfigure(decoder_);
    configured_ = false;
    QVAACD_deleteHandle(decoder_);
    decoder_ = nullptr;
  }
  {
    std::scoped_lock pools(decode_mutex_, output_mutex_);
    // Frames and PCM not yet handled are discarded, but their memory goes back for the next Init.
    for (AdtsInfo& a : adts_filled_) {
      a.length = 0;
      adts_free_.push_back(a);
    }
    adts_filled_.clear();
    for (PcmInfo& p : pcm_filled_) {
      p.length = 0;
      pcm_free_.push_back(p);
    }
    pcm_filled_.clear();
    terminating_ = false;
  }
  last_header_ = AdtsHeaderInfo{};
  pcm_callback_ = nullptr;
  // Drops the scaler and returns to normal speed.
  SetPlayRate(10);
  update_info_callback_ = nullptr;
  initialised_ = false;
  return kOk;
}

StreamResult AudioDecoderTavrel::Decode(IMediaSample* sample, bool) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialised_) return kWrongState;
  if (!sample) return kBadArgument;
  int64_t t = 0;
  const bool timeValid = StreamSucceeded(sample->GetSampleTime(&t));
  // Sample times run at 27 MHz and the parser counts at 90 kHz; outputLoop multiplies by 300
  // again.
  t /= 300;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  uint32_t hasPes = 0;
  sample->GetUint32(kHasPesHeader, &hasPes);

  CComPtr<IMediaBuffer> buffer;
  if (StreamFailed(sample->GetBuffer(&buffer)) || !buffer) return kBadArgument;
  uint8_t* data = nullptr;
  size_t maxLength = 0, length = 0;
  if (StreamFailed(buffer->Lock(&data, &maxLength, &length))) return kBadArgument;
  const uint8_t* payload = data;
  int payloadLength = static_cast<int>(length);
  // A packet without usable audio is skipped and still reported as success.
  if (hasPes && GetPayload(data, static_cast<int>(length), &payload, &payloadLength) != 0) {
    buffer->Unlock();
    return kOk;
  }
  // Copies the payload, which points into the locked buffer, so Unlock has to wait until after
  // this.
  const bool stored = setBuffer(payload, payloadLength, discontinuity, timeValid, t);
  buffer->Unlock();
  if (!stored) return kOutOfMemory;

  const uint8_t* frame = nullptr;
  bool frameDiscontinuity = false;
  int64_t frameTime = 0;
  AdtsHeaderInfo header{};
  int fl = 0;
  while ((fl = getAdts(&frame, &frameDiscontinuity, &frameTime, &header)) > 0) {
    std::unique_lock<std::mutex> d(decode_mutex_);
    // Blocks while ten frames wait for decoding; a cancel or terminate ends the wait, since
    // nobody frees a block once the decode thread stopped.
    decode_cond_.wait(d, [&] { return !adts_free_.empty() || decode_state_ == kStopped || terminating_; });
    if (adts_free_.empty()) return kCancelled;
    // A copy of the entry that shares its memory. The entry leaves the list only after realloc has
    // succeeded, so on failure the pool still holds a valid pointer.
    AdtsInfo block = adts_free_.front();
    if (block.capacity < fl) {
      auto* grown = static_cast<uint8_t*>(std::realloc(block.data, static_cast<size_t>(2 * fl)));
      if (!grown) return kOutOfMemory;
      block.data = grown;
      block.capacity = 2 * fl;
    }
    adts_free_.pop_front();
    std::memcpy(block.data, frame, static_cast<size_t>(fl));
    block.length = fl;
    block.discontinuity = frameDiscontinuity;
    block.time = frameTime;
    adts_filled_.push_back(block);
    // notify_all because decode_cond_ serves both a Decode waiting for a free block and the decode
    // thread waiting for a filled one.
    decode_cond_.notify_all();
  }
  return kOk;
}

void AudioDecoderTavrel::decodeLoop() {
  bool mark = true;  // the first block after every start of the thread is a discontinuity
  for (;;) {
    AdtsInfo frame{};
    {
      std::unique_lock<std::mutex> d(decode_mutex_);
      decode_cond_.wait(d, [&] { return !adts_filled_.empty() || decode_state_ == kStopped; });
      if (decode_state_ == kStopped) return;
      // The frame stays at the head of the queue while it is decoded, so a stop before decoding
      // loses nothing. Only this thread removes entries while it runs, so the head is still this
      // frame when it is popped below.
      frame = adts_filled_.front();
    }
    AdtsHeaderInfo header{};
    if (AnalyzeHeader(frame.data, frame.length, &header)) {
      // The zero check keeps the first frame after Init from counting as a change of format.
      if (last_header_.sampling_frequency != 0 && !CompareAdtsHeaderInfo(header, last_header_)) {
        std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
        configured_ = false;
      }
      last_header_ = header;
    }
    PcmInfo pcm{};
    {
      std::unique_lock<std::mutex> o(output_mutex_);
      output_cond_.wait(o, [&] { return !pcm_free_.empty() || decode_state_ == kStopped; });
      if (decode_state_ == kStopped) return;  // the frame stays queued
      // Also left in its list until it is filled. outputLoop only appends to pcm_free_, so the
      // head does not change, and the paths that produce no PCM have nothing to give back.
      pcm = pcm_free_.front();
    }
    int32_t rc = 0;
    uint64_t bytes = 0;
    uint32_t frequency = 0, channelItem = 0, modeItem = 0;
    {
      std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
      if (frame.discontinuity || !configured_) {
        QVAACD_flush(decoder_);
        init();
        mark = true;
      }
      // Runs without decode_mutex_, so Decode can go on queueing frames in the meantime.
      rc = QVAACD_decode(decoder_, frame.data, static_cast<uint64_t>(frame.length), pcm.data, &bytes);
      if (rc == 0 && bytes > 0) {
        QVAACD_getConfigure(decoder_, QVAACD_ITEM_SAMPLING_RATE, &frequency, nullptr);
        QVAACD_getConfigure(decoder_, QVAACD_ITEM_CHANNEL_CONFIGURATION, &channelItem, nullptr);
        QVAACD_getConfigure(decoder_, QVAACD_ITEM_CHANNEL_MODE, &modeItem, nullptr);
      }
    }
    {
      std::lock_guard<std::mutex> d(decode_mutex_);
      // Done before the result is looked at, so a frame that fails is consumed as well and not
      // decoded again.
      AdtsInfo done = adts_filled_.front();
      adts_filled_.pop_front();
      done.length = 0;
      adts_free_.push_back(done);
      decode_cond_.notify_all();
    }
    if (rc != 0) {
      std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
      QVAACD_flush(decoder_);
      if (error_callback_) error_callback_(error_context_, kDecodeError);
      init();
      mark = true;
      continue;
    }
    // `mark` is left as it is, so a pending discontinuity passes to the next block that does go
    // out.
    if (bytes == 0 || bytes > static_cast<uint64_t>(pcm.capacity)) continue;
    int32_t channels = static_cast<int32_t>(channelItem);
    int32_t mode = channels;
    // With no channel configuration the channel mode decides: 2, 3 and 4 become modes 16, 17 and
    // 18 with two channels. Otherwise both numbers come from the configuration: 6 gives mode 6
    // and, after the limit below, two channels.
    if (channelItem == 0) {
      switch (modeItem) {
        case 2: mode = 16; channels = 2; break;
        case 3: mode = 17; channels = 2; break;
        case 4: mode = 18; channels = 2; break;
        default: mode = kAudioCodingModeUnknown; channels = static_cast<int32_t>(modeItem); break;
      }
    }
    if (channels > 2) channels = 2;
    pcm.discontinuity = mark;
    pcm.time = frame.time;
    pcm.frequency = static_cast<int32_t>(frequency);
    pcm.channels = channels;
    pcm.length = static_cast<int32_t>(bytes);
    {
      std::lock_guard<std::mutex> o(output_mutex_);
      pcm_free_.pop_front();
      pcm_filled_.push_back(pcm);
      output_cond_.notify_all();
    }
    updateInfo(channels, static_cast<int>(frequency), mode);
    mark = false;
  }
}

void AudioDecoderTavrel::outputLoop() {
  for (;;) {
    PcmInfo pcm{};
    {
      std::unique_lock<std::mutex> o(output_mutex_);
      output_cond_.wait(o, [&] { return !pcm_filled_.empty() || output_state_ == kStopped; });
      if (output_state_ == kStopped) return;
      // Unlike decodeLoop, this thread takes the block out of its list, so each pass has to end by
      // putting it back.
      pcm = pcm_filled_.front();
      pcm_filled_.pop_front();
    }
    {
      // Held during the whole transform, so SetPlayRate cannot destroy the scaler while it is in
      // use.
      std::lock_guard<std::mutex> s(scale_mutex_);
      if (scaler_ && play_rate_ != 10 && pcm.channels > 0) {
        // Samples are 16 bits, so 4096 bytes of stereo are 1024 frames. They go through in runs of
        // at most kMaxFrames, and a run whose transform fails adds nothing to the output.
        const int frames = pcm.length / (pcm.channels * 2);
        auto* samples = reinterpret_cast<int16_t*>(pcm.data);
        int produced = 0;
        for (int at = 0; at < frames; at += CTimeScaleUnit::kMaxFrames) {
          const int run = std::min(CTimeScaleUnit::kMaxFrames, frames - at);
          int out = 0;
          // Written behind the output so far, in the same block: at rates of at least 1 it
          // never reaches input not yet read.
          if (scaler_->Transform(pcm.channels, pcm.frequency, samples + at * pcm.channels, run,
                                 samples + produced * pcm.channels, out) == 0)
            produced += out;
        }
        pcm.length = produced * pcm.channels * 2;
      }
    }
    IMediaBuffer* buffer = nullptr;
    IMediaSample* sample = nullptr;
    bool wrapped = StreamSucceeded(CreateMediaBuffer(&buffer, pcm.data, static_cast<size_t>(kPcmBlock), nullptr));
    if (wrapped) {
      buffer->SetCurrentLength(static_cast<size_t>(pcm.length));
      wrapped = StreamSucceeded(CreateMediaSample(&sample, buffer));
      buffer->Release();
    }
    if (wrapped) {
      sample->SetDiscontinuity(pcm.discontinuity);
      sample->SetSampleTime(pcm.time * 300);
      sample->SetSampleDuration(0);
      sample->SetUint32(kAudioChannel, static_cast<uint32_t>(pcm.channels));
      sample->SetUint32(kAudioFrequency, static_cast<uint32_t>(pcm.frequency));
      // None of this class's mutexes is held here, so the callback may call back into the decoder.
      // pcm.data returns to the pool right afterwards and the next decode can overwrite it, so the
      // receiver must be done with those bytes when it returns.
      if (pcm_callback_) pcm_callback_(pcm_context_, sample, true);
      sample->Release();
    } else {
      // No memory for the sample: the block is lost to the player but goes back to the pool,
      // or the decode thread would wait for it for ever.
      lost_blocks_.fetch_add(1);
    }
    std::lock_guard<std::mutex> o(output_mutex_);
    pcm.length = 0;
    pcm_free_.push_back(pcm);
    output_cond_.notify_all();
  }
}

// Does not take mutex_, because a Decode waiting for a free block holds it; the stop is what ends
// that wait. Queued frames and PCM are kept, and RestartDecode carries on with them.
StreamResult AudioDecoderTavrel::CancelDecode() {
  stopThreads();
  return kOk;
}

StreamResult AudioDecoderTavrel::RestartDecode() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return startThreads();
}

StreamResult AudioDecoderTavrel::SetDualMonoMode(DualMonoMode mode) {
  std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
  if (mode != dual_mono_) {
    dual_mono_ = mode;
    // The codec is not touched here; the decode thread sees the flag before its next frame,
    // flushes and runs init with the new mode.
    configured_ = false;
  }
  return kOk;
}

StreamResult AudioDecoderTavrel::GetDualMonoMode(DualMonoMode* mode) {
  if (!mode) return kWrongState;
  std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
  *mode = dual_mono_;
  return kOk;
}

StreamResult AudioDecoderTavrel::SetStereoMode(AudioStereoMode mode) {
  std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
  // Goes straight to the codec, so it needs the handle that Init creates.
  if (!decoder_) return kWrongState;
  if (mode < 0 || mode > 2) return kBadArgument;
  return QVAACD_setConfigure(decoder_, QVAACD_ITEM_STEREO_MODE, static_cast<uint64_t>(mode), nullptr) == 0
             ? kOk
             : kUnexpected;
}

StreamResult AudioDecoderTavrel::SetPlayRate(unsigned int rate) {
  // The rate is in tenths: 10 is normal speed, 15 is 1.5 and 20 is double. Nothing below 10 is
  // accepted, which the in-place scaling in outputLoop relies on.
  if (rate < 10 || rate > 20) return kNotAvailable;
  std::lock_guard<std::mutex> s(scale_mutex_);
  if (rate == 10) {
    CTimeScaleManager::DestroyInstance(scaler_);
    scaler_ = nullptr;
  } else {
    if (!scaler_) {
      scaler_ = CTimeScaleManager::CreateInstance();
      if (!scaler_) return kNotAvailable;
      // Makes the comparison below differ for any rate that gets here, so the new scaler is given
      // its rate.
      play_rate_ = 10;  // a new scaler has no rate yet
    }
    if (rate != play_rate_) {
      if (!scaler_->SetRate(rate / 10.0)) return kBadArgument;
      scaler_->InitializeBuffer();
    }
  }
  play_rate_ = rate;
  return kOk;
}

StreamResult AudioDecoderTavrel::SetPlayerOrder(bool mainPlayer) {
  std::lock_guard<std::recursive_mutex> codec(codec_mutex_);
  // Kept in a member so that each later init applies it again; a codec that already exists gets it
  // at once.
  player_order_ = mainPlayer;
  if (decoder_) QVAACD_setConfigure(decoder_, QVAACD_ITEM_SBR_BYPASS, mainPlayer ? 0 : 1, nullptr);
  return kOk;
}
