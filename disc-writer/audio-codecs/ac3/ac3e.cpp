// AC3E_: one or two channels of 16-bit PCM to AC-3 frames through the kit, with the byte
// buffering of whole frames (StreamManager) and the 44.1 kHz padding accumulators.
#include "disc-writer/audio-codecs/ac3/ac3e.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "logging/scrivel.h"
#include "platform/ac3/ac3_kit.h"

namespace {

using namespace platform_ac3;

// Bytes of PCM: a block is lent for one call; whole frames are handed out, the rest kept.
class StreamManager {
 public:
  bool initialize(size_t capacity) {
    if (capacity == 0) return false;
    store_.assign(capacity, 0);
    return true;
  }
  // Stores only the pointer, so the block must stay valid until unlock. Bytes kept from earlier
  // calls come before it in the stream.
  void lock(const uint8_t* block, size_t n) { lent_ = block, lent_size_ = n, lent_used_ = 0; }
  // n bytes, or null when fewer are held and lent.
  const uint8_t* get(size_t n) {
    if (kept_ + (lent_size_ - lent_used_) < n) return nullptr;
    if (kept_ == 0) {
      const uint8_t* p = lent_ + lent_used_;
      lent_used_ += n;
      return p;
    }
    // A frame split over two calls is joined in the store: with 4,000 bytes kept and n = 6,144,
    // the first 2,144 lent bytes go in at offset 4,000. The result is good only until unlock
    // writes the store again.
    if (kept_ < n) {
      if (store_.size() < n) store_.resize(n);
      const size_t more = n - kept_;
      std::memcpy(store_.data() + kept_, lent_ + lent_used_, more);
      lent_used_ += more;
      kept_ = 0;
      return store_.data();
    }
    kept_ -= n;  // never more than a frame is kept
    return store_.data();
  }
  // Copies what get left of the block behind the kept bytes, so nothing depends on the caller's
  // memory after the call. A block too small to finish a frame is appended whole: 4,000 kept and
  // 100 lent become 4,100 kept.
  void unlock() {
    const size_t rest = lent_size_ - lent_used_;
    if (store_.size() < kept_ + rest) store_.resize(kept_ + rest);
    if (rest) std::memcpy(store_.data() + kept_, lent_ + lent_used_, rest);
    kept_ += rest;
    lent_ = nullptr, lent_size_ = lent_used_ = 0;
  }
  size_t length() const { return kept_ + lent_size_ - lent_used_; }
  const uint8_t* kept() const { return store_.data(); }
  void clear() { kept_ = 0, lent_ = nullptr, lent_size_ = lent_used_ = 0; }

 private:
  std::vector<uint8_t> store_;
  size_t kept_ = 0;
  const uint8_t* lent_ = nullptr;
  size_t lent_size_ = 0, lent_used_ = 0;
};

constexpr uint32_t kVersion = 0x2000001;
constexpr size_t kLargestFrame = 3840;

}  // namespace

// The kit reaches this struct through raw addresses: call points at params, params at the
// pointers, strides and zeros arrays, and pointers into frame. A configured handle must therefore
// not be copied or moved.
struct EncoderHandle {
  KitInstance* kit = nullptr;
  int32_t mode = 2, rate_code = 14, sample_rate_code = 0, flag4 = 0, flag5 = 0;
  int32_t routing[6] = {0, 0, 1, 0, 0, 0};  // kit channels L, C, R, l, r, s
  uint32_t max_in = 0, max_out = 0;
  StreamManager buffering;
  KitCall call = {};
  KitParams params = {};
  const double* pointers[6] = {};
  int32_t strides[6] = {}, zeros[6] = {};
  double frame[3072] = {};
  int64_t emitted = 0, nominal = 0;  // 44.1 kHz: words emitted x 44,100 and nominal
  uint32_t frames = 0;
  int32_t state = 0;  // 0 not configured, 1 configured, 2 encoding has begun
  // Left alone by defaults(), so the message is logged once per handle and not once per
  // configuration.
  bool told_dual_mono = false;
  uint16_t words[1920] = {};

  // Puts back the values of a new handle for the next stream, so max_in must be set again before
  // the next detection. params keeps its contents, which AC3E_CodedMode still reads after a
  // release.
  void defaults() {
    mode = 2, rate_code = 14, sample_rate_code = 0, flag4 = flag5 = 0;
    const int32_t r[6] = {0, 0, 1, 0, 0, 0};
    std::memcpy(routing, r, sizeof(routing));
    max_in = max_out = 0;
    frames = 0;
    emitted = nominal = 0;
    state = 0;
  }
  size_t frame_bytes() const { return mode == 1 ? 3072 : 6144; }

  // One frame of 16-bit PCM (frame_bytes) at out; 0, or the kit's status.
  int32_t encode1(const uint8_t* pcm, uint8_t* out, size_t* written) {
    // At 44.1 kHz the frame is padded while fewer words went out than the bit rate gives.
    static constexpr int64_t kWords441[19] = {3072000,  3840000,  4608000,  5376000,  6144000,  7680000,  9216000,
                                              10752000, 12288000, 15360000, 18432000, 21504000, 24576000, 30720000,
                                              36864000, 43008000, 49152000, 55296000, 61440000};
    // At rate code 10 a frame is worth 18,432,000 / 44,100, about 417.96 words. Both sums start at
    // 0, so the first frame goes unpadded with 417 words; 417 x 44,100 = 18,389,700 is below
    // nominal, so the second is padded to 418.
    const int padding = sample_rate_code == 1 && emitted < nominal ? 1 : 0;
    // Twice the rate code plus the padding bit, from bit 8 up: rate code 10 gives 5,120 unpadded
    // and 5,376 padded.
    params.frame_size = sample_rate_code == 1 ? (rate_code * 2 + padding) * 256 : rate_code * 512;
    std::memset(frame, 0, sizeof(frame));
    const size_t n = frame_bytes() / 2;
    for (size_t i = 0; i < n; ++i) {
      const int16_t s = int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8));
      // Mono fills only the even slots, 0 to 3,070, so the stride of 2 set at detection suits
      // every mode. The odd slots keep the zeros written above.
      frame[mode == 1 ? 2 * i : i] = s / 32768.0;
    }
    params.output = words;
    const KitResult r = CallKit(call);
    if (r.status != 0) return r.status;
    if (sample_rate_code == 1) {
      nominal += kWords441[rate_code];
      emitted += int64_t(r.words) * 44100;
      // Only the difference of the sums decides padding, so taking the same amount from both keeps
      // them small and changes no later frame.
      if (nominal >= 1000000000 && emitted >= 1000000000) nominal -= 1000000000, emitted -= 1000000000;
    }
    for (int i = 0; i < r.words; ++i) {
      out[2 * i] = uint8_t(words[i] >> 8);
      out[2 * i + 1] = uint8_t(words[i]);
    }
    *written = size_t(r.words) * 2;
    ++frames;
    return 0;
  }
};

extern "C" {

int32_t AC3E_CreateHandle(EncoderHandle** handle) {
  if (!handle) return AC3E_ERR_PARAMETER;
  auto* h = new (std::nothrow) EncoderHandle();
  if (!h) return AC3E_ERR_NO_MEMORY;
  h->kit = CreateKit();
  if (!h->kit || !h->buffering.initialize(6144)) {
    AC3E_DeleteHandle(h);
    return AC3E_ERR_NO_MEMORY;
  }
  *handle = h;
  return AC3E_ERR_NONE;
}

// Settings can change only in state 0, before detection copies them into the kit's parameters.
// Each item's range is checked here; combinations, such as mode with bit rate, wait for
// AC3E_DetectConfigure.
int32_t AC3E_SetConfigure(EncoderHandle* h, int32_t item, const void* value) {
  if (!h || !value) return AC3E_ERR_PARAMETER;
  if (h->state != 0) return AC3E_ERR_STATE;
  if (item >= -6 && item <= -1) {
    // Only input channels 0 and 1 exist in the two-sample frames this API reads.
    const int32_t input = item + 6;
    if (input > 1) return AC3E_ERR_PARAMETER;
    // One input may feed several kit channels: "LC" for item -6 points both at input 0. Unknown
    // letters are skipped, and a later call naming the same letter replaces its input.
    for (const char* c = static_cast<const char*>(value); *c; ++c) {
      const char* letters = "LCRlrs";
      const char* at = std::strchr(letters, *c);
      if (at) h->routing[at - letters] = input;
    }
    return AC3E_ERR_NONE;
  }
  const int32_t v = *static_cast<const int32_t*>(value);
  switch (item) {
    case AC3E_AUDIO_CODING_MODE:
      if (v < 0 || v > 2) return AC3E_ERR_PARAMETER;
      h->mode = v;
      break;
    case AC3E_BITRATE_CODE:
      if (v < 4 || v > 15) return AC3E_ERR_PARAMETER;
      h->rate_code = v;
      break;
    case AC3E_SAMPLE_RATE_CODE:
      if (v < 0 || v > 2) return AC3E_ERR_PARAMETER;
      h->sample_rate_code = v;
      break;
    case AC3E_FLAG_BIT11:
    case AC3E_FLAG_BIT10:
      if (v < 0 || v > 1) return AC3E_ERR_PARAMETER;
      (item == AC3E_FLAG_BIT11 ? h->flag4 : h->flag5) = v;
      break;
    case AC3E_MAX_IN_SIZE:
      if (v < 1) return AC3E_ERR_PARAMETER;
      h->max_in = uint32_t(v);
      break;
    default:
      return AC3E_ERR_PARAMETER;
  }
  return AC3E_ERR_NONE;
}

int32_t AC3E_GetConfigure(EncoderHandle* h, int32_t item, uint32_t* value) {
  if (!h || !value) return AC3E_ERR_PARAMETER;
  switch (item) {
    case AC3E_AUDIO_CODING_MODE: *value = uint32_t(h->mode); break;
    case AC3E_BITRATE_CODE: *value = uint32_t(h->rate_code); break;
    case AC3E_SAMPLE_RATE_CODE: *value = uint32_t(h->sample_rate_code); break;
    case AC3E_FLAG_BIT11: *value = uint32_t(h->flag4); break;
    case AC3E_FLAG_BIT10: *value = uint32_t(h->flag5); break;
    // Release sets the count back to 0, so it has to be read before that.
    case AC3E_FRAME_COUNT: *value = h->frames; break;
    case AC3E_MAX_OUT_SIZE:
      if (h->state == 0) return AC3E_ERR_STATE;
      *value = h->max_out;
      break;
    case AC3E_VERSION: *value = kVersion; break;
    default: return AC3E_ERR_PARAMETER;
  }
  return AC3E_ERR_NONE;
}

int32_t AC3E_DetectConfigure(EncoderHandle* h) {
  if (!h) return AC3E_ERR_PARAMETER;
  if (h->state != 0) return AC3E_ERR_STATE;
  const bool rate_ok = h->mode == 1 ? (h->rate_code >= 4 && h->rate_code <= 12) : (h->rate_code >= 8 && h->rate_code <= 15);
  if (!rate_ok || (h->flag5 && h->mode != 0)) return AC3E_ERR_PARAMETER;
  h->call = {kKitInitialise, nullptr, 0, h->kit};
  CallKit(h->call);
  for (int x = 0; x < 6; ++x) {
    // Sample i of kit channel x is read from frame[routing[x] + 2 * i]; channels with equal
    // routing share one input.
    h->pointers[x] = h->frame + h->routing[x];
    h->strides[x] = 2;
    h->zeros[x] = 0;
  }
  h->params = {};
  h->params.count = 10;
  h->params.channels = h->pointers;
  h->params.strides = h->strides;
  h->params.zeros = h->zeros;
  // The mode is in the low bits, flag5 at bit 10, flag4 at bit 11 and the sample rate code from
  // bit 12: stereo with sample rate code 1 gives 4,096 + 2 = 4,098.
  h->params.config = h->sample_rate_code * 4096 + h->flag4 * 2048 + h->flag5 * 1024 + h->mode;
  h->params.frame_size = h->rate_code * 512;
  // Serves the whole stream: encode1 updates params in place and sends this same call for each
  // frame.
  h->call = {kKitEncodeFrame, &h->params, 0, h->kit};
  if (h->max_in == 0) return AC3E_ERR_PARAMETER;
  // One frame per whole 6,144 bytes of max_in, plus one: 4,096 gives 3,840 and 6,144 gives 7,680.
  h->max_out = uint32_t((h->max_in / 6144) * kLargestFrame + kLargestFrame);
  if (h->mode == 0 && !h->told_dual_mono) {
    // The encoder has no 1+1 mode: the pair is coded as 2/0, first channel left.
    SMLogChar("AC3E: dual mono coded as 2/0 (main left, sub right)");
    h->told_dual_mono = true;
  }
  h->state = 1;
  return AC3E_ERR_NONE;
}

int32_t AC3E_Encode(EncoderHandle* h, const uint8_t* pcm, size_t size, uint8_t* out, size_t* written) {
  if (!h || !pcm || !out || !written) return AC3E_ERR_PARAMETER;
  if (size == 0) {
    *written = 0;
    return AC3E_ERR_NONE;
  }
  if (h->state == 0) return AC3E_ERR_STATE;
  // The caller's area holds item 8: a block after which more whole frames would be ready than
  // that holds is refused, and nothing of it taken.
  const size_t ready = (h->buffering.length() + size) / h->frame_bytes();
  // Each ready frame is counted at the largest size, whatever the bit rate: 24,576 stereo bytes
  // are four frames, or 15,360 bytes, too many for a max_out of 3,840. The block is not lent yet,
  // so the caller can send it again in smaller pieces.
  if (ready * kLargestFrame > h->max_out) return AC3E_ERR_INPUT_SIZE;
  *written = 0;
  h->buffering.lock(pcm, size);
  int32_t result = AC3E_ERR_NONE;
  while (const uint8_t* frame = h->buffering.get(h->frame_bytes())) {
    size_t n = 0;
    if (h->encode1(frame, out + *written, &n) != 0) {
      result = AC3E_ERR_ENCODE;
      break;
    }
    *written += n;
  }
  h->buffering.unlock();
  // Set even when no frame came out, because release flushes kept bytes only in state 2.
  h->state = 2;
  return result;
}

int32_t AC3E_ReleaseConfigure(EncoderHandle* h, uint8_t* out, size_t* written) {
  if (!h) return AC3E_ERR_PARAMETER;
  if (h->state == 0) return AC3E_ERR_STATE;
  int32_t result = AC3E_ERR_NONE;
  if (out && h->state == 2) {
    if (!written) return AC3E_ERR_PARAMETER;
    *written = 0;
    const size_t kept = h->buffering.length();
    if (kept > 0) {
      // The unfinished frame is filled up with zeros, so the last samples are coded with silence
      // after them.
      std::vector<uint8_t> last(h->frame_bytes(), 0);
      std::memcpy(last.data(), h->buffering.kept(), kept);
      if (h->encode1(last.data(), out, written) != 0) result = AC3E_ERR_ENCODE;
    }
  }
  h->buffering.clear();
  h->defaults();
  return result;
}

int32_t AC3E_DeleteHandle(EncoderHandle* h) {
  if (!h) return AC3E_ERR_NONE;
  DestroyKit(h->kit);
  delete h;
  return AC3E_ERR_NONE;
}

int32_t AC3E_CodedMode(const EncoderHandle* h) { return h ? CodedAcmod(h->params.config) : -1; }

}  // extern "C"
