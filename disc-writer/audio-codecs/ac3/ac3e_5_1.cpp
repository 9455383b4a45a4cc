// AC3E_5_1_: three to six channels (and the one- and two-channel modes) of 16-bit PCM to AC-3
// frames through the kit's 5.1 build, with the sample buffering of whole frames
// (StreamManagerForAC3) into a six-slot work area.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/audio-codecs/ac3/ac3e.h"
#include "platform/ac3/ac3_kit.h"

namespace {

using namespace platform_ac3;

// Little-endian 16-bit samples: the caller's block is lent for one call; whole frames go to the
// work area as doubles straight from its bytes, the rest is kept.
class StreamManagerForAC3 {
 public:
  bool Initialize(size_t capacity) {
    store_.assign(capacity, 0);
    kept_ = 0;
    return capacity == 0 || !store_.empty();
  }
  // An empty block succeeds without locking, and GetSamples then returns false. A second Lock
  // before Unlock is refused, since it would drop the unread samples of the first block.
  bool Lock(const uint8_t* block, size_t n) {
    if (n == 0) return true;
    if (locked_ || !block || store_.empty()) return false;
    lent_ = block, lent_size_ = n, lent_used_ = 0, locked_ = true;
    return true;
  }
  // F frames of n samples, each followed by `step` slots left as they are.
  bool GetSamples(size_t frames, size_t n, size_t step, double* out) {
    if (!locked_ || kept_ + lent_size_ - lent_used_ < frames * n || store_.size() < frames * n) return false;
    // The kept samples come first.
    size_t k = 0;
    const int16_t* kept = store_.data();
    const uint8_t* lent = lent_ + 2 * lent_used_;
    for (size_t f = 0; f < frames; ++f, out += n + step) {
      size_t c = 0;
      for (; c < n && k < kept_; ++c, ++k) out[c] = kept[k] * (1.0 / 32768);
      // c is 0 here only once the kept samples have run out. With six channels and 960 frames
      // kept, frames 0 to 959 come from the store, and at f = 960 this run loads the other 576 x 6
      // = 3,456 samples. With a step it must not run, as it would write into the skipped slots.
      if (c == 0 && step == 0) {
        // Every later sample comes from the block and the slots are contiguous: one run.
        const size_t rest = (frames - f) * n;
        for (size_t i = 0; i < rest; ++i) out[i] = load(lent + 2 * i) * (1.0 / 32768);
        lent += 2 * rest;
        break;
      }
      // Also finishes a frame whose first samples came from the store, as c carries on from the
      // loop above.
      for (; c < n; ++c, lent += 2) out[c] = load(lent) * (1.0 / 32768);
    }
    lent_used_ = size_t(lent - lent_) / 2;
    kept_ = 0;
    return true;
  }
  // Builds the last block at release from kept samples, then zeros: 4,608 samples of six channels
  // give 768 whole frames and 768 silent ones. The zeros must be written because the work area
  // still holds the previous block. Samples short of a whole frame are dropped, and n must not be
  // 0.
  bool GetRemainSamples(size_t frames, size_t n, size_t step, double* out) {
    const size_t whole = kept_ / n;
    for (size_t f = 0; f < frames; ++f, out += step)
      for (size_t c = 0; c < n; ++c) *out++ = f < whole ? store_[f * n + c] / 32768.0 : 0.0;
    kept_ = 0;
    return true;
  }
  // Decodes what GetSamples left into the store, behind samples already kept, so no pointer into
  // the caller's block outlives the call.
  void Unlock() {
    if (!locked_) return;
    const size_t rest = lent_size_ - lent_used_;
    if (store_.size() < kept_ + rest) store_.resize(kept_ + rest);
    for (size_t i = 0; i < rest; ++i) store_[kept_ + i] = load(lent_ + 2 * (lent_used_ + i));
    kept_ += rest;
    lent_ = nullptr, lent_size_ = lent_used_ = 0, locked_ = false;
  }
  size_t GetSampleSize() const { return kept_ + lent_size_ - lent_used_; }
  void Clear() { kept_ = 0, lent_ = nullptr, lent_size_ = lent_used_ = 0, locked_ = false; }

 private:
  // Reads single bytes, so the block may start at an odd address and the host's byte order plays
  // no part.
  static int16_t load(const uint8_t* p) { return int16_t(p[0] | (p[1] << 8)); }
  std::vector<int16_t> store_;
  size_t kept_ = 0;
  const uint8_t* lent_ = nullptr;
  size_t lent_size_ = 0, lent_used_ = 0;  // in samples
  bool locked_ = false;
};

constexpr uint32_t kVersion = 0x2000000;
constexpr size_t kLargestFrame = 3840;

int32_t coded_channels(int32_t mode, int32_t lfe) { return mode == 1 ? 1 : mode == 7 ? 5 + lfe : 2; }

}  // namespace

// call, params and the pointer array refer to each other and to work by raw address, so a
// configured handle must not be copied or moved.
struct AC3E_5_1_EncHdl {
  KitInstance* kit = nullptr;
  int32_t sample_rate_code = 0, flag4 = 0, flag5 = 0, lfe = 1, mode = 7, rate_code = 15, flag12 = 1;
  int32_t routing[6] = {0, 1, 2, 3, 4, 5};  // kit channels L, C, R, l, r, s
  uint32_t max_in = 0, max_out = 0, channels = 0;
  StreamManagerForAC3 buffering;
  KitCall call = {};
  KitParams params = {};
  const double* pointers[6] = {};
  int32_t strides[6] = {}, zeros[6] = {};
  double* work = nullptr;  // 1536 frames x 6 slots, 16-byte aligned
  uint32_t frames = 0;
  bool configured = false;
  uint16_t words[1920] = {};

  void defaults() {
    sample_rate_code = flag4 = flag5 = 0;
    lfe = 1, mode = 7, rate_code = 15, flag12 = 1;
    for (int i = 0; i < 6; ++i) routing[i] = i;
    max_in = max_out = channels = 0;
    frames = 0;
    configured = false;
  }

  // Codes whatever lies in work, so GetSamples or GetRemainSamples must have filled it first. On
  // failure neither the frame count nor written changes.
  int32_t encode1(uint8_t* out, size_t* written) {
    if (!out) return AC3E_ERR_NULL;
    params.output = words;
    const KitResult r = CallKit(call);
    if (r.status != 0) return AC3E_ERR_ENCODE;
    ++frames;
    const auto* first = reinterpret_cast<const uint8_t*>(words);
    // The sync word 0x0B77 shows how the kit stored its words: a first byte of 77 means low byte
    // first, so each word is swapped, while 0B means the bytes are already in stream order.
    const bool swap = first[0] != 0x0B;
    for (int i = 0; i < r.words; ++i) {
      const uint16_t w = swap ? uint16_t((words[i] >> 8) | (words[i] << 8)) : words[i];
      std::memcpy(out + 2 * i, &w, 2);
    }
    *written = size_t(r.words) * 2;
    return AC3E_ERR_NONE;
  }
};

extern "C" {

int32_t AC3E_5_1_CreateHandle(AC3E_5_1_EncHdl** handle) {
  if (!handle) return AC3E_ERR_NULL;
  auto* h = new (std::nothrow) AC3E_5_1_EncHdl();
  if (!h) return AC3E_ERR_NO_MEMORY;
  h->kit = CreateKit();
  // aligned_alloc wants a size that is a multiple of the alignment: 9,216 x 8 = 73,728 is 4,608 x
  // 16. The memory must go back through std::free, not delete.
  h->work = static_cast<double*>(std::aligned_alloc(16, 9216 * sizeof(double)));
  if (!h->kit || !h->work || !h->buffering.Initialize(9216)) {
    AC3E_5_1_DeleteHandle(h);
    return AC3E_ERR_NO_MEMORY;
  }
  *handle = h;
  return AC3E_ERR_NONE;
}

int32_t AC3E_5_1_SetConfigure(AC3E_5_1_EncHdl* h, int32_t item, const void* value) {
  if (!h) return AC3E_ERR_NULL;
  if (h->configured) return AC3E_ERR_STATE;
  if (!value) return AC3E_ERR_PARAMETER;
  if (item >= -6 && item <= -1) {
    const char* letters = "LCRlrs";
    const char c = *static_cast<const char*>(value);
    // strchr also finds the terminating zero, here at index 6, which would write past routing;
    // hence the test for an empty text. Only the first letter counts.
    const char* at = c ? std::strchr(letters, c) : nullptr;
    if (!at) return AC3E_ERR_PARAMETER;
    h->routing[at - letters] = item + 6;
    return AC3E_ERR_NONE;
  }
  const int32_t v = *static_cast<const int32_t*>(value);
  switch (item) {
    case AC3E_AUDIO_CODING_MODE:
      if (v != 0 && v != 1 && v != 2 && v != 7) return AC3E_ERR_PARAMETER;
      h->mode = v;
      break;
    case AC3E_BITRATE_CODE:
      if (v != 4 && v != 6 && v != 8 && v != 10 && v != 12 && v != 14 && v != 15 && v != 18) return AC3E_ERR_PARAMETER;
      h->rate_code = v;
      break;
    case AC3E_SAMPLE_RATE_CODE:
      // Only code 0 is taken, so frame_size stays fixed for a stream and no padding sums are
      // needed here.
      if (v != 0) return AC3E_ERR_PARAMETER;
      h->sample_rate_code = v;
      break;
    case AC3E_FLAG_BIT11:
    case AC3E_FLAG_BIT10:
    case AC3E_5_1_FLAG_SECOND_BIT10:
    case AC3E_5_1_LFE_CHANNEL_PRESENT:
      if (v < 0 || v > 1) return AC3E_ERR_PARAMETER;
      (item == AC3E_FLAG_BIT11 ? h->flag4 : item == AC3E_FLAG_BIT10 ? h->flag5 : item == AC3E_5_1_FLAG_SECOND_BIT10 ? h->flag12 : h->lfe) = v;
      break;
    case AC3E_MAX_IN_SIZE:
      if (v < 1) return AC3E_ERR_PARAMETER;
      h->max_in = uint32_t(v);
      break;
    case AC3E_INPUT_CHANNEL_COUNT:
      if (v < 1 || v > 6) return AC3E_ERR_PARAMETER;
      h->channels = uint32_t(v);
      break;
    default:
      return AC3E_ERR_PARAMETER;
  }
  return AC3E_ERR_NONE;
}

int32_t AC3E_5_1_GetConfigure(AC3E_5_1_EncHdl* h, int32_t item, uint32_t* value) {
  if (!h || !value) return AC3E_ERR_NULL;
  if (item >= -6 && item <= -1) {
    // Several kit channels may share an input: the first in L, C, R, l, r, s order is reported, or
    // 0 when none reads it. With the default routing, item -5 is input 1 and gives the letter C.
    for (int x = 0; x < 6; ++x)
      if (h->routing[x] == item + 6) return *value = uint32_t("LCRlrs"[x]), AC3E_ERR_NONE;
    return *value = 0, AC3E_ERR_NONE;
  }
  switch (item) {
    case AC3E_AUDIO_CODING_MODE: *value = uint32_t(h->mode); break;
    case AC3E_BITRATE_CODE: *value = uint32_t(h->rate_code); break;
    case AC3E_SAMPLE_RATE_CODE: *value = uint32_t(h->sample_rate_code); break;
    case AC3E_FLAG_BIT11: *value = uint32_t(h->flag4); break;
    case AC3E_FLAG_BIT10: *value = uint32_t(h->flag5); break;
    case AC3E_FRAME_COUNT: *value = h->frames; break;
    case AC3E_MAX_OUT_SIZE:
      if (!h->configured) return AC3E_ERR_STATE;
      *value = h->max_out;
      break;
    case AC3E_VERSION: *value = kVersion; break;
    case AC3E_INPUT_CHANNEL_COUNT: *value = h->channels; break;
    case AC3E_5_1_LFE_CHANNEL_PRESENT: *value = uint32_t(h->lfe); break;
    case AC3E_5_1_FLAG_SECOND_BIT10: *value = uint32_t(h->flag12); break;
    default: return AC3E_ERR_PARAMETER;
  }
  return AC3E_ERR_NONE;
}

int32_t AC3E_5_1_DetectConfigure(AC3E_5_1_EncHdl* h) {
  if (!h) return AC3E_ERR_NULL;
  // A second detection succeeds and changes nothing, where AC3E_DetectConfigure returns a state
  // error.
  if (h->configured) return AC3E_ERR_NONE;
  if (h->max_in == 0) return AC3E_ERR_PARAMETER;
  const int32_t c = h->rate_code;
  uint32_t default_channels;
  switch (h->mode) {
    case 0:
    case 2:
      if (c != 8 && c != 10 && c != 12 && c != 14) return AC3E_ERR_PARAMETER;
      default_channels = 2;
      break;
    case 1:
      if (c != 4 && c != 6 && c != 8) return AC3E_ERR_PARAMETER;
      default_channels = 1;
      break;
    default:
      if (c != 14 && c != 15 && c != 18) return AC3E_ERR_PARAMETER;
      default_channels = h->lfe ? 6 : 5;
      break;
  }
  // 0 means the caller set no count. The default equals the coded channels, so the check below
  // fails only for a count the caller gave, such as 2 inputs for 5.1.
  if (h->channels == 0) h->channels = default_channels;
  // Item 8 counts frames of the coded channels: fewer input channels would make more frames.
  if (int32_t(h->channels) < coded_channels(h->mode, h->mode == 7 ? h->lfe : 0)) return AC3E_ERR_PARAMETER;
  // 18,432 bytes are 1,536 frames of six 16-bit channels. One more output frame is allowed for
  // samples kept from earlier calls, so 0x4800 gives 3,840 + 3,840 = 7,680.
  h->max_out = uint32_t((h->max_in / 18432u) * kLargestFrame + kLargestFrame);
  h->call = {kKitInitialise, nullptr, 0, h->kit};
  CallKit(h->call);
  // GetSamples skips the slots past the input channels, so this clearing is what makes them
  // silent: with five channels, slot 5 of each frame stays 0 for the whole stream.
  std::memset(h->work, 0, 9216 * sizeof(double));
  for (int x = 0; x < 6; ++x) {
    // Kit channel x reads slot routing[x] of each six-slot frame. The stride is 6 whatever the
    // channel count, which is why the sample calls pass a step of 6 - channels.
    h->pointers[x] = h->work + h->routing[x];
    h->strides[x] = 6;
    h->zeros[x] = 0;
  }
  h->params = {};
  h->params.count = 11;
  h->params.channels = h->pointers;
  h->params.strides = h->strides;
  h->params.zeros = h->zeros;
  // The LFE bit, worth 8, counts only in mode 7 and flag5 only in mode 0; set in another mode they
  // are ignored, not refused. The defaults give 7 + 8 = 15.
  h->params.config = h->mode + (h->mode == 7 ? h->lfe * 8 : 0) + (h->mode == 0 ? h->flag5 * 1024 : 0) +
                     h->sample_rate_code * 4096 + h->flag4 * 2048;
  h->params.frame_size = h->rate_code * 512;
  h->params.config2 = h->flag12 * 1024;
  h->call = {kKitEncodeFrame, &h->params, 0, h->kit};
  h->configured = true;
  return AC3E_ERR_NONE;
}

int32_t AC3E_5_1_Encode(AC3E_5_1_EncHdl* h, const uint8_t* pcm, size_t size, uint8_t* out, size_t* written) {
  if (!h || !pcm || !out || !written) return AC3E_ERR_NULL;
  *written = 0;
  if (!h->configured) return AC3E_ERR_STATE;
  if (size == 0) return AC3E_ERR_NONE;
  if (size > h->max_in) return AC3E_ERR_INPUT_SIZE;
  const size_t frame_bytes = 2 * size_t(h->channels);
  // Keeps the buffered samples a multiple of the channel count, so GetRemainSamples has no partial
  // frame to drop. Six channels take 12 bytes a frame: 18,002 bytes leave 2 over and are refused.
  if (size % frame_bytes) return AC3E_ERR_PARTIAL_FRAME;
  // As for AC3E_: never more frames than item 8 holds.
  if ((h->buffering.GetSampleSize() + size / 2) / (1536 * size_t(h->channels)) * kLargestFrame > h->max_out)
    return AC3E_ERR_INPUT_SIZE;
  if (!h->buffering.Lock(pcm, size / 2)) return AC3E_ERR_BUFFERING;
  int32_t result = AC3E_ERR_NONE;
  while (h->buffering.GetSamples(1536, h->channels, 6 - h->channels, h->work)) {
    size_t n = 0;
    if (h->encode1(out + *written, &n) != AC3E_ERR_NONE) {
      result = AC3E_ERR_ENCODE;
      break;
    }
    *written += n;
  }
  h->buffering.Unlock();
  return result;
}

int32_t AC3E_5_1_ReleaseConfigure(AC3E_5_1_EncHdl* h, uint8_t* out, size_t* written) {
  if (!h) return AC3E_ERR_NULL;
  if (!h->configured) return AC3E_ERR_NONE;
  int32_t result = AC3E_ERR_NONE;
  // Without out or written the buffered samples are discarded and release still succeeds.
  if (out && written) {
    *written = 0;
    if (h->buffering.GetSampleSize() > 0) {
      if (!h->buffering.GetRemainSamples(1536, h->channels, 6 - h->channels, h->work)) {
        result = AC3E_ERR_BUFFERING;
      } else {
        result = h->encode1(out, written);
      }
    }
  }
  h->buffering.Clear();
  // This also sets channels to 0, so a count chosen by the caller must be given again, along with
  // max_in, for the next stream.
  h->defaults();
  return result;
}

// Samples still buffered are lost here; AC3E_5_1_ReleaseConfigure is the call that codes them.
int32_t AC3E_5_1_DeleteHandle(AC3E_5_1_EncHdl* h) {
  if (!h) return AC3E_ERR_NONE;
  DestroyKit(h->kit);
  std::free(h->work);
  delete h;
  return AC3E_ERR_NONE;
}

int32_t AC3E_5_1_CodedMode(const AC3E_5_1_EncHdl* h) { return h ? CodedAcmod(h->params.config) : -1; }

}  // extern "C"
