// SSR gain control (placeholder until the inverse gain control and PQF land).
#include <cstdlib>
#include <new>

#include "tv-app/decoders/aac/aac_decoder.h"

namespace qvx_aac_dec {

struct SsrState {
  int32_t unused;
};

SsrState* ssr_create() { return new (std::nothrow) SsrState(); }
void ssr_destroy(SsrState* s) { delete s; }
void ssr_reset(SsrState*) {}

int32_t unpac_gaincontrol_data(DecoderHandle* h, Slot* ch, int32_t window_sequence) {
  static const int kWindows[4] = {1, 2, 8, 2};
  static const int kLocBits[4][2] = {{5, 0}, {4, 2}, {2, 2}, {4, 5}};
  if (window_sequence > 3) return 1;
  uint32_t v;
  if (!h->bs.get(2, &v)) return 1;
  GainControlData& gc = ch->gc;
  gc.max_band = static_cast<int32_t>(v) + 1;
  for (int w = 0; w < 8; ++w) gc.adjust_num[0][w] = 0;
  for (int b = 1; b < gc.max_band; ++b) {
    for (int w = 0; w < kWindows[window_sequence]; ++w) {
      if (!h->bs.get(3, &v)) return 1;
      gc.adjust_num[b][w] = static_cast<int32_t>(v);
      for (int a = 0; a < gc.adjust_num[b][w]; ++a) {
        uint32_t lev, loc;
        if (!h->bs.get(4, &lev) || !h->bs.get(kLocBits[window_sequence][w == 0 ? 0 : 1], &loc)) return 1;
        gc.alevcode[b][w][a] = static_cast<int32_t>(lev);
        gc.aloccode[b][w][a] = static_cast<int32_t>(loc);
      }
    }
  }
  return 0;
}

int32_t gain_control(DecoderHandle*, const float*, uint8_t, uint8_t, int32_t, int32_t, float*) { return 1; }

}  // namespace qvx_aac_dec
