#include "tv-app/decoders/aac/sbr_envelope_decode.h"

#include <cmath>

namespace {

// Index in the high-resolution store where band `index` of the given resolution starts.
int32_t start_of_band(int32_t offset, int32_t index, int32_t freq_res) {
  if (freq_res) return index;
  if (offset >= 0) return index < offset ? index : 2 * index - offset;
  return index < -offset ? 3 * index : 2 * index - offset;
}

bool store_index_ok(int32_t i) { return i >= 0 && i < SBR_PREV_ENVELOPE_VALUES; }

}  // namespace

extern "C" {

void mapLowResEnergyVal(float value, float* prev, int32_t offset, int32_t index, int32_t freq_res) {
  auto put = [&](int32_t i) {
    if (store_index_ok(i)) prev[i] = value;
  };
  if (freq_res) {
    put(index);
  } else if (offset >= 0) {
    if (index < offset) {
      put(index);
    } else {
      put(2 * index - offset);
      put(2 * index + 1 - offset);
    }
  } else {
    const int32_t o = -offset;
    if (index < o) {
      put(3 * index);
      put(3 * index + 1);
      put(3 * index + 2);
    } else {
      put(2 * index + o);
      put(2 * index + 1 + o);
    }
  }
}

void decodeSbrData(SBR_FRAME_DATA* f, SBR_PREV_FRAME_DATA* prev) {
  const SBR_FRAME_INFO& fi = f->frame_info;
  int32_t pos = 0;
  for (int l = 0; l < fi.n_envelopes && l < SBR_MAX_ENVELOPES; ++l) {
    const int32_t res = fi.freq_res[l];
    const int32_t n = res ? f->n_high_res : f->n_low_res;
    if (n <= 0 || pos + n > SBR_MAX_ENVELOPES * SBR_MAX_FREQ_COEFFS) break;
    float* v = f->envelope + pos;
    for (int32_t k = 0; k < n; ++k) {
      if (f->domain_env[l] == 0) {
        if (k > 0) v[k] += v[k - 1];
      } else {
        const int32_t s = start_of_band(f->offset, k, res);
        v[k] += store_index_ok(s) ? prev->envelope[s] : 0.0f;
      }
      mapLowResEnergyVal(v[k], prev->envelope, f->offset, k, res);
    }
    pos += n;
  }
  const int32_t nq = f->n_noise_bands < SBR_PREV_NOISE_VALUES ? f->n_noise_bands : SBR_PREV_NOISE_VALUES;
  for (int l = 0; l < fi.n_noise_envelopes && l < 2; ++l) {
    if (nq <= 0 || (l + 1) * f->n_noise_bands > 2 * SBR_MAX_NOISE_BANDS) break;
    float* v = f->noise + l * f->n_noise_bands;
    for (int32_t k = 0; k < nq; ++k) {
      if (f->domain_noise[l] == 0) {
        if (k > 0) v[k] += v[k - 1];
      } else {
        v[k] += prev->noise[k];
      }
      prev->noise[k] = v[k];
    }
  }
  // Dequantisation: 1.5 dB or 3 dB steps of the envelope, 3 dB steps of the noise floor.
  const float step = f->amp_res ? 1.0f : 0.5f;
  for (int32_t i = 0; i < pos; ++i) f->envelope[i] = 64.0f * std::exp2(f->envelope[i] * step);
  if (f->coupling == 0) {
    const int32_t total = f->n_noise_bands * fi.n_noise_envelopes;
    for (int32_t i = 0; i < total && i < 2 * SBR_MAX_NOISE_BANDS; ++i) f->noise[i] = std::exp2(6.0f - f->noise[i]);
  }
}

void sbr_envelope_unmapping(SBR_FRAME_DATA* left, SBR_FRAME_DATA* right) {
  const int32_t n_env = left->n_envelope_values < SBR_MAX_ENVELOPES * SBR_MAX_FREQ_COEFFS
                            ? left->n_envelope_values
                            : SBR_MAX_ENVELOPES * SBR_MAX_FREQ_COEFFS;
  for (int32_t i = 0; i < n_env; ++i) {
    const float p = right->envelope[i] / 64.0f * std::exp2(-12.0f);
    const float r = 2.0f * left->envelope[i] / (1.0f + p);
    right->envelope[i] = r;
    left->envelope[i] = r * p;
  }
  const int32_t n_noise =
      left->n_noise_values < 2 * SBR_MAX_NOISE_BANDS ? left->n_noise_values : 2 * SBR_MAX_NOISE_BANDS;
  for (int32_t i = 0; i < n_noise; ++i) {
    const float a = 2.0f * std::exp2(6.0f - left->noise[i]);
    const float c = std::exp2(right->noise[i] - 12.0f);
    const float r = a / (1.0f + c);
    right->noise[i] = r;
    left->noise[i] = r * c;
  }
}

}  // extern "C"
