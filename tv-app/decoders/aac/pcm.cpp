// PCM output: channel order, selection of one channel of a pair or one programme of a dual-mono
// stream, and the down-mix to at most two channels.
#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/simd.h"

namespace qvx_aac_dec {
namespace {

constexpr float kMixCoef[4] = {0.70710677f, 0.5f, 0.35355338f, 0.0f};
constexpr float kC = 0.70710677f;
constexpr float kK = 0.5857864f;

}  // namespace

void ConvertPcm(DecoderHandle* h, uint8_t* output, uint32_t* bytes) {
  const MC_Info& mc = h->mc;
  // Without doubling (an upsampling factor of 1) the block holds 1024 samples at the core rate;
  // the second half of the time buffers holds nothing of this block.
  const int n = (h->sbr_present && h->items[11] && h->sbr_doubled) ? 2048 : 1024;
  int16_t* out = reinterpret_cast<int16_t*>(output);
  const int count = mc.nch;
  uint32_t sel = 0;
  if (count == 2) {
    if (mc.nfsce == 0) {
      sel = h->stereo_mode.load(std::memory_order_relaxed);
    } else if (mc.nfsce == 2) {
      sel = h->items[17];
    }
  }
  const float* t[8];
  for (int s = 0; s < kSlots; ++s) t[s] = h->slot[s].time;
  auto pair = [&](const float* l, const float* r) { simd::to_pcm16_pair(l, r, n, out); };
  auto stereo_selected = [&]() {
    if (sel == 1) {
      pair(t[1], t[1]);
    } else if (sel == 2) {
      pair(t[2], t[2]);
    } else {
      pair(t[1], t[2]);
    }
  };

  if (h->items[7] == 0) {  // multichannel
    if (count == 0) {
      *bytes = 0;
      return;
    }
    const int outch = count < 6 ? count : 6;
    static const int kOrder[7][6] = {{}, {0}, {1, 2}, {1, 2, 0}, {1, 2, 0, 3}, {1, 2, 0, 3, 4}, {1, 2, 0, 5, 3, 4}};
    if (count == 2) {
      stereo_selected();
    } else {
      const float* src[6];
      for (int c = 0; c < outch; ++c) src[c] = t[kOrder[outch][c]];
      simd::to_pcm16_channels(src, outch, n, out);
    }
    *bytes = static_cast<uint32_t>(outch * 2 * n);
    return;
  }

  const float e = h->prog_config.matrix_mix.present ? kMixCoef[h->prog_config.matrix_mix.ele_tag & 3] : kMixCoef[0];
  float* L = h->sbr_work;
  float* R = h->sbr_work + 2048;
  switch (count) {
    case 0:
      for (int i = 0; i < n; ++i) L[i] = (t[0][i] + t[1][i] + t[2][i] + e * (t[3][i] + t[4][i])) / (3.0f + 2.0f * e);
      simd::to_pcm16(L, n, out, 1);
      *bytes = static_cast<uint32_t>(2 * n);
      return;
    case 1:
      simd::to_pcm16(t[0], n, out, 1);
      *bytes = static_cast<uint32_t>(2 * n);
      return;
    case 2:
      stereo_selected();
      break;
    case 3:
      for (int i = 0; i < n; ++i) {
        L[i] = (t[1][i] + kC * t[0][i]) * kK;
        R[i] = (t[2][i] + kC * t[0][i]) * kK;
      }
      pair(L, R);
      break;
    case 4:
      for (int i = 0; i < n; ++i) {
        float g = kC * t[0][i] + e * t[3][i];
        L[i] = (t[1][i] + g) * kC;
        R[i] = (t[2][i] + g) * kC;
      }
      pair(L, R);
      break;
    default:
      for (int i = 0; i < n; ++i) {
        L[i] = (t[1][i] + kC * t[0][i] + e * t[3][i]) * kC;
        R[i] = (t[2][i] + kC * t[0][i] + e * t[4][i]) * kC;
      }
      pair(L, R);
      break;
  }
  *bytes = static_cast<uint32_t>(4 * n);
}

}  // namespace qvx_aac_dec
