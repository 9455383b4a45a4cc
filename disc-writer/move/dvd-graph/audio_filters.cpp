/*
 * Turns AAC into 48 kHz PCM frames of a fixed length and encodes PCM as MPEG audio or AC-3. Each
 * filter hands its result to m_next from within receive, as a pointer into a buffer it reuses, so
 * the receiver must copy what it wants to keep. Times are in 90 kHz ticks. When the channel layout
 * changes, the converter and the encoders rebuild their library handles through init and replace
 * waiting samples with silence of the same length, so that the output clock stays continuous.
 * Library failures leave as exceptions, except a failed AAC decode, which costs only that frame.
 */
#include "disc-writer/move/dvd-graph/audio_filters.h"

#include <algorithm>
#include <new>

namespace TCD {

using namespace tolva::aacd;

// ---- AAC decoder ----

namespace {
void checkAac(int32_t result) {
  if (result == 0) return;
  if (result == 1) throw std::bad_alloc();
  throw FilterErr(result, kResultUnexpected);
}
// Separate from checkAac because this library reports lack of memory as 2, not 1.
void checkMaf(int32_t result) {
  if (result == 0) return;
  if (result == 2) throw std::bad_alloc();
  throw FilterErr(result, kResultUnexpected);
}
}  // namespace

// Gives the layout the decoder's PCM will have for a coding mode, and the mixdown flag the decoder
// must be created with to get it. The two belong together: a decoder running with another flag
// would deliver a channel count that does not match the layout.
FilterAACDec::Mixdown FilterAACDec::mixdownParam(bool downmix, uint32_t mode) {
  switch (mode) {
    case 1: return {AudioStreamData::CH_1_0, downmix};
    case 2: return {AudioStreamData::CH_2_0, downmix};
    case 16: return {AudioStreamData::CH_DUAL_MONO, downmix};
    case 5: return downmix ? Mixdown{AudioStreamData::CH_2_0, true} : Mixdown{AudioStreamData::CH_3_2, false};
    case 6: return downmix ? Mixdown{AudioStreamData::CH_2_0, true} : Mixdown{AudioStreamData::CH_3_2_LFE, false};
    case 3:
    case 4:
    case 17:
    // These modes are folded to stereo even when no downmix was asked for.
    case 18: return {AudioStreamData::CH_2_0, true};
    default: throw FilterErr(static_cast<int32_t>(mode), kResultUnexpected);
  }
}

FilterAACDec::FilterAACDec(IFilter* next, AudioDualMonoSelection selection, bool downmix)
    : m_next(next), m_selection(selection), m_downmix(downmix) {
  // The coding mode is known only after a frame has been decoded, so the caller's wish serves as
  // the flag until then.
  init(downmix);
}

FilterAACDec::~FilterAACDec() {
  if (m_decoder) QVAACD_deleteHandle(m_decoder);
}

// Builds and configures a new decoder completely before the old one is deleted, so a failure
// throws and leaves the old one in use. The output size is asked for after detectConfigure, and
// m_pcm is sized from it before any decoding.
void FilterAACDec::init(bool mixdown) {
  QVAACD_HANDLE handle = nullptr;
  checkAac(QVAACD_createHandle(&handle));
  try {
    const uint32_t maxIn = 0x3000, flag = mixdown ? 1 : 0;
    checkAac(QVAACD_setConfigure(handle, QVAACD_MAX_INPUT_SIZE, &maxIn, nullptr));
    checkAac(QVAACD_setConfigure(handle, QVAACD_MIXDOWN_PCM, &flag, nullptr));
    checkAac(QVAACD_detectConfigure(handle));
    uint32_t maxOut = 0;
    checkAac(QVAACD_getConfigure(handle, QVAACD_MAX_OUTPUT_SIZE, &maxOut, nullptr));
    m_pcm.resize(maxOut);
  } catch (...) {
    QVAACD_deleteHandle(handle);
    throw;
  }
  if (m_decoder) QVAACD_deleteHandle(m_decoder);
  m_decoder = handle;
}

bool FilterAACDec::receive(const StreamData& frame) {
  size_t produced = 0;
  if (QVAACD_decode(m_decoder, frame.data, frame.length, m_pcm.data(), &produced) != 0) {
    init(mixdownParam(m_downmix, m_mode).flag);  // a damaged frame: start over
    return false;
  }
  if (produced == 0) return false;
  uint32_t rate = 0, mode = 0;
  QVAACD_getConfigure(m_decoder, QVAACD_FREQ_HZ, &rate, nullptr);
  QVAACD_getConfigure(m_decoder, QVAACD_AUDIO_CODING_MODE, &mode, nullptr);
  // The mixdown flag is fixed when a decoder is created, so a new rate or mode needs a new
  // decoder, and the same frame is decoded again over the first result. With mode 4 and no downmix
  // wanted, for example, the first decoder ran with flag 0 and the second runs with 1.
  if (rate != m_rate || mode != m_mode) {
    m_rate = rate;
    m_mode = mode;
    init(mixdownParam(m_downmix, mode).flag);
    produced = 0;
    checkAac(QVAACD_decode(m_decoder, frame.data, frame.length, m_pcm.data(), &produced));
    if (produced == 0) return false;
  }
  Mixdown md = mixdownParam(m_downmix, m_mode);
  ChannelAssign layout = md.layout;
  if (layout == AudioStreamData::CH_DUAL_MONO && m_selection != DUALMONO_BOTH) {
    int16_t* s = reinterpret_cast<int16_t*>(m_pcm.data());
    // A pair is two 16-bit samples, one of each programme: 4096 bytes hold 1024 pairs.
    const size_t pairs = produced / 4;
    switch (m_selection) {
      case DUALMONO_MAIN:
      case DUALMONO_SUB: {
        const size_t pick = m_selection == DUALMONO_MAIN ? 0 : 1;
        // Compacting in place works because the write index i never passes the read index 2 * i +
        // pick. The length then halves, from 4096 to 2048 bytes in the case above.
        for (size_t i = 0; i < pairs; ++i) s[i] = s[2 * i + pick];
        produced = pairs * 2;
        layout = AudioStreamData::CH_1_0;
        break;
      }
      case DUALMONO_MAIN_STEREO:
        // Copies the chosen programme over the other one; the byte count stays the same and only
        // the layout changes.
        for (size_t i = 0; i < pairs; ++i) s[2 * i + 1] = s[2 * i];
        layout = AudioStreamData::CH_2_0;
        break;
      case DUALMONO_SUB_STEREO:
        for (size_t i = 0; i < pairs; ++i) s[2 * i] = s[2 * i + 1];
        layout = AudioStreamData::CH_2_0;
        break;
      default: break;
    }
  }
  m_next->receive(AudioStreamData(frame.time, m_pcm.data(), produced, layout, m_rate));
  return true;
}

void FilterAACDec::flush(FlushType type) {
  switch (type) {
    case FLUSH_DISCONTINUITY:
    case FLUSH_RESTART: m_next->flush(type); break;
    case FLUSH_END:
      // The end goes downstream first; the new decoder then starts the next stream without
      // anything left from this one.
      m_next->flush(type);
      init(mixdownParam(m_downmix, m_mode).flag);
      break;
    // Handled here alone and not passed on.
    case FLUSH_AUDIO_RESET: init(mixdownParam(m_downmix, m_mode).flag); break;
    default: break;
  }
}

// ---- Frequency converter ----

FilterFreqConv::FilterFreqConv(IFilter* next, uint32_t frameSamples) : m_frameSamples(frameSamples), m_next(next) {
  init(48000, AudioStreamData::CH_2_0);
  m_scratch.resize(10240);
}

FilterFreqConv::~FilterFreqConv() { dropResamplers(); }

void FilterFreqConv::dropResamplers() {
  for (MafHandle* h : m_resamplers) MAF_deleteHandle(h);
  // Clearing the list keeps a later call, such as the destructor's, from deleting the handles
  // twice.
  m_resamplers.clear();
}

// Drops the waiting output and creates one single-channel resampler for each channel, all with 48
// kHz output. m_expected of 0 marks that no frame has come yet, so the next receive takes its
// start time from the data.
void FilterFreqConv::init(uint32_t rate, ChannelAssign layout) {
  m_rate = rate;
  m_layout = layout;
  m_expected = 0;
  m_outputTime = 0;
  m_output.clear();
  dropResamplers();
  for (uint32_t c = 0; c < channelCount(layout); ++c) {
    MafHandle* h = nullptr;
    checkMaf(MAF_createHandle(&h));
    // Stored before it is configured, so that dropResamplers still frees it if a later step
    // throws.
    m_resamplers.push_back(h);
    checkMaf(MAF_setConfigure(h, MAF_INPUT_FREQ_HZ, rate, nullptr));
    checkMaf(MAF_setConfigure(h, MAF_OUTPUT_FREQ_HZ, 48000, nullptr));
    checkMaf(MAF_setConfigure(h, MAF_INPUT_FORMAT, 0, nullptr));
    checkMaf(MAF_setConfigure(h, MAF_OUTPUT_FORMAT, 0, nullptr));
    checkMaf(MAF_setConfigure(h, MAF_INPUT_CHANNEL, 1, nullptr));
    checkMaf(MAF_setConfigure(h, MAF_INPUT_DATA_SIZE, 2048, nullptr));
    checkMaf(MAF_detectConfigure(h));
  }
}

// Brings the input to 48 kHz, appends it to the waiting output and sends on every complete frame.
// Gaps and changes of format are settled before the new samples are appended, since both alter the
// buffer those samples must follow.
bool FilterFreqConv::receive(const StreamData& data) {
  const auto* a = dynamic_cast<const AudioStreamData*>(&data);
  if (!a) return false;
  const int64_t t = a->time;
  const uint32_t rate = a->rate;
  const ChannelAssign layout = a->assign;
  const uint32_t n = channelCount(layout);
  if (n == 0 || rate == 0) return false;  // not PCM of a known layout
  std::vector<uint8_t>& out = m_output.kept;

  if (m_expected == 0) {
    m_outputTime = t;
  } else {
    const int64_t g = t - m_expected;
    // m_expected is rounded down (1024 samples at 44.1 kHz count as 2089 ticks, not 2089.8), so
    // differences of up to 3 ticks are taken as rounding.
    if (g < -3 || g > 3) {
      // A gap shorter than 10 seconds is filled with silence: 9000 ticks give 4800 samples, or
      // 19200 bytes in stereo. It is counted at 48 kHz and in the old layout, because that is what
      // the buffer holds. A longer gap or a step backwards discards the waiting samples and
      // restarts the clock at this frame's time.
      if (g >= 4 && g <= 899999)
        out.resize(out.size() + size_t(channelCount(m_layout)) * size_t(g * 48000 / 90000) * 2, 0);
      else {
        init(rate, layout);
        m_outputTime = t;
      }
    }
  }
  if (layout != m_layout || rate != m_rate) {
    // Time and sample count must be read before init, which clears both. 500 waiting stereo
    // samples, for example, become 500 silent 5.1 samples, 6000 bytes, and the output time stays
    // valid for them.
    const int64_t time = m_outputTime;
    const size_t waitingSamples = out.size() / (2 * channelCount(m_layout));
    init(rate, layout);
    // Silence of the same duration in the new layout.
    out.assign(waitingSamples * 2 * n, 0);
    m_outputTime = time;
  }
  const uint64_t samples = a->length / (2 * n);
  // Counted at the input rate, so it predicts the time of the next input frame whatever has been
  // sent on so far.
  m_expected = t + static_cast<int64_t>(samples * 90000 / rate);

  size_t produced = 0;
  if (rate == 48000) {
    out.insert(out.end(), a->data, a->data + samples * 2 * n);
    produced = samples * 2 * n;
  } else if (samples) {
    // Each channel converts to at most samples * 48000 / rate + 1 samples: the scratch grows
    // to hold all of them (a 5.1 frame at 44.1 kHz needs 13,380 bytes).
    const size_t perChannel = (samples * 48000 / rate + 1) * 2;
    if (m_scratch.size() < perChannel * n) m_scratch.resize(perChannel * n);
    m_deinterleaved.resize(samples * 2);
    const int16_t* in = reinterpret_cast<const int16_t*>(a->data);
    std::vector<size_t> made(n);
    size_t filled = 0;
    // Each channel passes through its own resampler and writes to its own slot of perChannel bytes
    // in the scratch, where the interleaving below finds it at c * perChannel.
    for (uint32_t c = 0; c < n; ++c) {
      int16_t* block = reinterpret_cast<int16_t*>(m_deinterleaved.data());
      for (uint64_t i = 0; i < samples; ++i) block[i] = in[i * n + c];
      unsigned long bytes = 0;
      checkMaf(MAF_convert(m_resamplers[c], m_deinterleaved.data(), samples * 2, m_scratch.data() + filled, &bytes));
      made[c] = bytes / 2;
      filled += perChannel;
    }
    // The channels may yield different counts; only the samples that all of them have can be
    // interleaved, and the surplus of a longer one is not carried over.
    const size_t count = *std::min_element(made.begin(), made.end());
    m_interleaved.resize(count * 2 * n);
    int16_t* dst = reinterpret_cast<int16_t*>(m_interleaved.data());
    for (uint32_t c = 0; c < n; ++c) {
      const int16_t* src = reinterpret_cast<const int16_t*>(m_scratch.data() + c * perChannel);
      for (size_t i = 0; i < count; ++i) dst[i * n + c] = src[i];
    }
    out.insert(out.end(), m_interleaved.begin(), m_interleaved.end());
    produced = m_interleaved.size();
  }
  // Silence added above stays in the buffer until a later frame yields samples.
  if (produced == 0) return false;
  const size_t frameBytes = size_t(n) * m_frameSamples * 2;
  size_t at = 0;
  while (out.size() - at >= frameBytes) {
    m_next->receive(AudioStreamData(m_outputTime, out.data() + at, frameBytes, m_layout, 48000));
    // Advances by the exact length of a frame: 1152 samples are 2160 ticks, 1536 samples 2880.
    m_outputTime += int64_t(m_frameSamples) * 90000 / 48000;
    at += frameBytes;
  }
  // Done once after the loop, since the frames just sent on pointed into this buffer. What is left
  // is the start of the next frame.
  out.erase(out.begin(), out.begin() + at);
  return true;
}

void FilterFreqConv::flush(FlushType type) {
  if (type == FLUSH_DISCONTINUITY || type == FLUSH_RESTART) {
    // The waiting samples are kept; a jump in time shows up in the next receive, which compares it
    // with m_expected.
    m_next->flush(type);
  } else if (type == FLUSH_END) {
    m_next->flush(type);
    init(48000, AudioStreamData::CH_2_0);  // samples short of a frame are dropped
  }
}

// ---- Encoders ----

void AudioEncoderFilter::checkLayout(uint32_t layout) {
  if (channelCount(layout) == 0) throw FilterErr(-1, kResultUnexpected);
}

// Collects PCM until a whole encoder frame is there and encodes frame by frame. Only the first
// frame's time is used; afterwards the clock runs on the encoded output, so gaps have to be filled
// before the data arrives here.
bool AudioEncoderFilter::receive(const StreamData& data) {
  const auto* a = dynamic_cast<const AudioStreamData*>(&data);
  if (!a) return true;
  checkLayout(a->assign);
  if (m_outputTime == 0) m_outputTime = a->time;
  const int64_t time = m_outputTime;
  std::vector<uint8_t>& waiting = m_waiting.kept;
  if (a->assign != m_layout) {
    // The old size and channel count are read before init clears the buffer. 2000 waiting bytes of
    // stereo become 6 * 2000 / 2 = 6000 bytes for 5.1.
    const uint64_t b = waiting.size();
    const uint32_t N = channelCount(a->assign), M = channelCount(m_layout);
    init(a->assign);
    if (M && N * b >= M) waiting.assign(N * b / M, 0);  // silence of the same duration
    m_outputTime = time;
    // Set only after init has succeeded: if it throws for a layout the encoder refuses, the next
    // frame of that layout tries again.
    m_layout = a->assign;
  }
  // For stereo this is 4608 bytes with 1152 samples and 6144 with 1536.
  const uint32_t F = channelCount(a->assign) * m_frameSamples * 2;
  waiting.insert(waiting.end(), a->data, a->data + a->length);
  size_t at = 0;
  while (waiting.size() - at >= F) {
    const uint32_t produced = encodeFrame(waiting.data() + at, F);
    at += F;
    // When the encoder takes a frame without giving output, the clock stands still, and the next
    // output gets the time this one would have had.
    if (produced) {
      m_next->receive(AudioStreamData(m_outputTime, m_encoded.data(), produced, a->assign, a->rate));
      m_outputTime += int64_t(m_frameSamples) * 90000 / a->rate;
    }
  }
  waiting.erase(waiting.begin(), waiting.begin() + at);
  return true;
}

void AudioEncoderFilter::flush(FlushType type) {
  if (type == FLUSH_DISCONTINUITY || type == FLUSH_RESTART) {
    m_next->flush(type);
  } else if (type == FLUSH_END) {
    m_next->flush(type);
    // Starts a new encoder for the same layout; waiting samples short of a frame are dropped, not
    // encoded.
    init(m_layout);
  }
}

FilterMPEG1AEnc::FilterMPEG1AEnc(IFilter* next) : AudioEncoderFilter(next, 1152) {
  // Called from this constructor because the base constructor cannot reach a derived class's init.
  init(AudioStreamData::CH_2_0);
  m_encoded.resize(11520);
}

FilterMPEG1AEnc::~FilterMPEG1AEnc() {
  if (m_encoder) MAF_deleteHandle(m_encoder);
}

// Also clears the clock and the waiting samples, so receive has to save and restore what must
// survive a change of layout.
void FilterMPEG1AEnc::init(ChannelAssign layout) {
  m_outputTime = 0;
  m_waiting.clear();
  MafHandle* h = nullptr;
  checkMaf(MAF_createHandle(&h));
  if (m_encoder) MAF_deleteHandle(m_encoder);
  // Taken over before it is configured: if a setting is refused the exception leaves this handle
  // in m_encoder, where the next init or the destructor deletes it.
  m_encoder = h;
  unsigned long channels = channelCount(layout), mode = 0;
  if (layout == AudioStreamData::CH_1_0) {
    channels = 1;
    mode = 3;  // single channel
  } else if (layout == AudioStreamData::CH_2_0) {
    channels = 2;
  } else if (layout == AudioStreamData::CH_DUAL_MONO) {
    channels = 2;
    mode = 2;  // dual channel
  }
  checkMaf(MAF_setConfigure(h, MAF_INPUT_FREQ_HZ, 48000, nullptr));
  checkMaf(MAF_setConfigure(h, MAF_INPUT_FORMAT, 0, nullptr));
  checkMaf(MAF_setConfigure(h, MAF_INPUT_CHANNEL, channels, nullptr));  // refuses multichannel
  checkMaf(MAF_setConfigure(h, MAF_MODE, mode, nullptr));
  checkMaf(MAF_setConfigure(h, MAF_INPUT_DATA_SIZE, 2048, nullptr));
  checkMaf(MAF_setConfigure(h, MAF_OUTPUT_FREQ_HZ, 48000, nullptr));
  checkMaf(MAF_setConfigure(h, MAF_OUTPUT_FORMAT, 2, nullptr));
  // At this rate a frame of 1152 samples at 48 kHz takes 576 bytes, far less than m_encoded holds.
  checkMaf(MAF_setConfigure(h, MAF_OUTPUT_RATE_KBPS, 192, nullptr));
  checkMaf(MAF_setConfigure(h, MAF_ERROR_PROTECTION, 1, nullptr));
  checkMaf(MAF_detectConfigure(h));
}

uint32_t FilterMPEG1AEnc::encodeFrame(const uint8_t* pcm, uint32_t length) {
  unsigned long produced = 0;
  checkMaf(MAF_convert(m_encoder, pcm, length, m_encoded.data(), &produced));
  return static_cast<uint32_t>(produced);
}

namespace {

void checkAc3(int32_t result) {
  if (result == 0) return;
  if (result == AC3E_ERR_NO_MEMORY) throw std::bad_alloc();
  throw FilterErr(result, kResultUnexpected);
}

// The kit's items take a pointer to their value: a 32-bit number, or for the 5.1 routing
// items the letter of the speaker the input channel feeds.
template <typename Set, typename H>
void setItem(Set set, H* h, int32_t item, int32_t value) {
  checkAc3(set(h, item, &value));
}

// Owns one encoder of the kit for one or two channels; codingMode uses the kit's numbers, 0 for
// dual mono, 1 for mono and 2 for stereo.
class AC3E2chHandle : public FilterAC3Enc::Handle {
 public:
  explicit AC3E2chHandle(int32_t codingMode) {
    checkAc3(AC3E_CreateHandle(&m_h));
    try {
      setItem(AC3E_SetConfigure, m_h, AC3E_AUDIO_CODING_MODE, codingMode);
      setItem(AC3E_SetConfigure, m_h, AC3E_MAX_IN_SIZE, 4096);
      setItem(AC3E_SetConfigure, m_h, AC3E_SAMPLE_RATE_CODE, 0);
      setItem(AC3E_SetConfigure, m_h, AC3E_BITRATE_CODE, 10);
      checkAc3(AC3E_DetectConfigure(m_h));
      uint32_t value = 0;
      checkAc3(AC3E_GetConfigure(m_h, AC3E_MAX_OUT_SIZE, &value));
      maxOut = value;
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the handle is
      // deleted here.
      AC3E_DeleteHandle(m_h);
      throw;
    }
  }
  ~AC3E2chHandle() override {
    size_t length = 0;
    // With no output buffer given, whatever the encoder still holds is dropped.
    AC3E_ReleaseConfigure(m_h, nullptr, &length);
    AC3E_DeleteHandle(m_h);
  }
  int32_t encode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength) override {
    size_t written = 0;
    const int32_t result = AC3E_Encode(m_h, in, length, out, &written);
    *outLength = static_cast<uint32_t>(written);
    return result;
  }

 private:
  EncoderHandle* m_h = nullptr;
};

// The same ownership for five channels or 5.1, through the kit's separate 5.1 functions. The
// channel count passed in must agree with lfe: 6 with it, 5 without.
class AC3E5_1chHandle : public FilterAC3Enc::Handle {
 public:
  AC3E5_1chHandle(bool lfe, int32_t channels) {
    checkAc3(AC3E_5_1_CreateHandle(&m_h));
    try {
      setItem(AC3E_5_1_SetConfigure, m_h, AC3E_AUDIO_CODING_MODE, 7);
      setItem(AC3E_5_1_SetConfigure, m_h, AC3E_INPUT_CHANNEL_COUNT, channels);
      setItem(AC3E_5_1_SetConfigure, m_h, AC3E_5_1_LFE_CHANNEL_PRESENT, lfe ? 1 : 0);
      // The decoder's PCM order: L, R, C, LFE, Ls, Rs (or L, R, C, Ls, Rs); the kit's
      // speakers are L, C, R, l, r and s (the LFE).
      const char* routing = lfe ? "LRCslr" : "LRClr";
      // Input channel i is set by item -6 + i. With the LFE, channel 3 is item -3 and gets the
      // letter s; without it, the same item gets l.
      for (int32_t i = 0; routing[i]; ++i)
        checkAc3(AC3E_5_1_SetConfigure(m_h, AC3E_5_1_CHANNEL_ROUTING_INFO_0 + i, &routing[i]));
      // Exactly one 5.1 frame: 1536 samples of 6 channels at 2 bytes are 18432 bytes.
      setItem(AC3E_5_1_SetConfigure, m_h, AC3E_MAX_IN_SIZE, 0x4800);
      setItem(AC3E_5_1_SetConfigure, m_h, AC3E_SAMPLE_RATE_CODE, 0);
      setItem(AC3E_5_1_SetConfigure, m_h, AC3E_BITRATE_CODE, 14);
      checkAc3(AC3E_5_1_DetectConfigure(m_h));
      uint32_t value = 0;
      checkAc3(AC3E_5_1_GetConfigure(m_h, AC3E_MAX_OUT_SIZE, &value));
      maxOut = value;
    } catch (...) {
      AC3E_5_1_DeleteHandle(m_h);
      throw;
    }
  }
  ~AC3E5_1chHandle() override {
    size_t length = 0;
    AC3E_5_1_ReleaseConfigure(m_h, nullptr, &length);
    AC3E_5_1_DeleteHandle(m_h);
  }
  int32_t encode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength) override {
    size_t written = 0;
    const int32_t result = AC3E_5_1_Encode(m_h, in, length, out, &written);
    *outLength = static_cast<uint32_t>(written);
    return result;
  }

 private:
  AC3E_5_1_EncHdl* m_h = nullptr;
};

}  // namespace

FilterAC3Enc::FilterAC3Enc(IFilter* next) : AudioEncoderFilter(next, 1536) { init(AudioStreamData::CH_2_0); }

// Deleting the Handle object runs its own destructor, which releases the kit's encoder.
FilterAC3Enc::~FilterAC3Enc() = default;

void FilterAC3Enc::init(ChannelAssign layout) {
  std::unique_ptr<Handle> h;
  switch (layout) {
    case AudioStreamData::CH_1_0: h = std::make_unique<AC3E2chHandle>(1); break;
    case AudioStreamData::CH_DUAL_MONO: h = std::make_unique<AC3E2chHandle>(0); break;
    case AudioStreamData::CH_3_2: h = std::make_unique<AC3E5_1chHandle>(false, 5); break;
    case AudioStreamData::CH_3_2_LFE: h = std::make_unique<AC3E5_1chHandle>(true, 6); break;
    // Stereo, and also any layout not named above.
    default: h = std::make_unique<AC3E2chHandle>(2); break;
  }
  // The new encoder is complete at this point; had its constructor thrown, the old one and the
  // waiting samples would be untouched.
  m_encoder = std::move(h);
  // encodeFrame passes no buffer size to the kit, so the buffer must hold the largest output the
  // new encoder reported.
  m_encoded.resize(m_encoder->maxOut);
  m_outputTime = 0;
  m_waiting.clear();
}

uint32_t FilterAC3Enc::encodeFrame(const uint8_t* pcm, uint32_t length) {
  uint32_t produced = 0;
  checkAc3(m_encoder->encode(pcm, length, m_encoded.data(), &produced));
  return produced;
}

}  // namespace TCD
