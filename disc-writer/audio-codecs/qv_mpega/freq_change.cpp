#include "disc-writer/audio-codecs/qv_mpega/freq_change.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

namespace {

// The values of one call: the caller's block and the four values before it.
struct BlockView {
  const int16_t* block;
  const int16_t* history;
  int64_t first;  // stream index of the block's first 16-bit value
};

int16_t Get1Sample(int64_t index, const BlockView& view) {
  if (index >= view.first) return view.block[index - view.first];
  const int64_t tmp = index - view.first + 4;
  MIE_ASSERT(0 <= tmp && tmp < 4, "0 <= tmp && tmp < 4");
  return view.history[tmp];
}

inline int16_t interpolate(int16_t a, int16_t b, double f) {
  const double y = a * (1.0 - f) + b * f;
  // Half away from zero, without a branch (-0.0 gives -0.5, which truncates to 0 as well).
  return static_cast<int16_t>(static_cast<int32_t>(y + std::copysign(0.5, y)));
}

// The outputs from n on whose two neighbours both lie inside the block (first frame R,
// frames before `end`), without the per-value history test; returns the next n.
template <int CH>
uint64_t inside_block(const int16_t* in, uint64_t R, uint64_t end, double ratio, uint64_t n, int16_t*& out) {
  for (;; ++n) {
    const double t = static_cast<double>(n) * ratio;
    const int64_t i = static_cast<int64_t>(t);
    if (static_cast<uint64_t>(i) + 1 >= end) return n;
    const double f = t - static_cast<double>(i);
    const int16_t* x = in + (static_cast<uint64_t>(i) - R) * CH;
    for (int c = 0; c < CH; ++c) out[c] = interpolate(x[c], x[CH + c], f);
    out += CH;
  }
}

}  // namespace

int MIE_freqChangeInit(MieFreqChange** out, uint32_t inRate, uint32_t outRate, uint32_t channels, uint32_t total,
                       void*) {
  *out = nullptr;
  auto* fc = static_cast<MieFreqChange*>(std::calloc(1, sizeof(MieFreqChange)));
  if (fc == nullptr) return 1;
  fc->inRate = inRate;
  fc->outRate = outRate;
  fc->channels = channels;
  fc->lastIndex = total - 1;
  fc->marker = -1;
  fc->ratio = static_cast<double>(inRate) / outRate;
  *out = fc;
  return 0;
}

int MIE_freqChange(MieFreqChange* fc, const int16_t* in, uint32_t frames, int16_t* out, uint32_t* produced, void*) {
  const uint32_t ch = fc->channels;
  if (fc->marker != static_cast<int32_t>(fc->received)) {
    fc->marker = static_cast<int32_t>(fc->received);
    fc->start = fc->received;
    fc->produced = 0;
    // Only what the block holds: a first block of fewer than four values must not be read
    // past its end (these history values are never read in the first call).
    const uint32_t have = frames * ch < 4 ? frames * ch : 4;
    std::memset(fc->history, 0, sizeof fc->history);
    if (have != 0) std::memcpy(fc->history, in, have * sizeof(int16_t));
  }
  const uint64_t R = fc->received;
  const uint64_t end = R + frames;  // frames that have arrived
  const BlockView view{in, fc->history, static_cast<int64_t>(R * ch)};
  uint64_t n = fc->produced;
  uint32_t count = 0;
  const bool known = fc->lastIndex != 0xFFFFFFFFu;
  for (;;) {
    const double t = static_cast<double>(n) * fc->ratio;
    const uint64_t i = static_cast<uint64_t>(t);
    const double f = t - static_cast<double>(i);
    if (known && i >= fc->lastIndex) {
      // The last input frame, copied once, when it has arrived.
      if (!fc->lastCopied && fc->lastIndex < end) {
        for (uint32_t c = 0; c < ch; ++c)
          out[count * ch + c] = Get1Sample(static_cast<int64_t>(fc->lastIndex) * ch + c, view);
        ++count;
        ++n;
        fc->lastCopied = 1;
      }
      break;
    }
    if (i + 1 >= end) break;
    int16_t* o = out + static_cast<size_t>(count) * ch;
    if (i >= R && !known && ch <= 2) {
      int16_t* p = o;
      const uint64_t next = ch == 1 ? inside_block<1>(in, R, end, fc->ratio, n, p) : inside_block<2>(in, R, end, fc->ratio, n, p);
      count += static_cast<uint32_t>(next - n);
      n = next;
      break;
    }
    if (i >= R) {
      // Both neighbours inside the block: no history test per value.
      const int16_t* x = in + (i - R) * ch;
      for (uint32_t c = 0; c < ch; ++c) o[c] = interpolate(x[c], x[ch + c], f);
    } else {
      for (uint32_t c = 0; c < ch; ++c) {
        const int64_t v = static_cast<int64_t>(i) * ch + c;
        o[c] = interpolate(Get1Sample(v, view), Get1Sample(v + ch, view), f);
      }
    }
    ++count;
    ++n;
  }
  // The last four values of the input so far, from the old history and the block together.
  const uint32_t values = frames * ch;
  if (values >= 4) {
    std::memcpy(fc->history, in + values - 4, sizeof fc->history);
  } else if (values != 0) {
    int16_t merged[8];
    std::memcpy(merged, fc->history, sizeof fc->history);
    std::memcpy(merged + 4, in, values * sizeof(int16_t));
    std::memcpy(fc->history, merged + values, sizeof fc->history);
  }
  fc->received += frames;
  fc->marker += static_cast<int32_t>(frames);
  fc->produced += count;
  *produced = count;
  return 0;
}

int MIE_freqChangeTerm(MieFreqChange* fc) {
  std::free(fc);
  return 0;
}
