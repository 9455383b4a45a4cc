#include "disc-writer/audio-codecs/qv_mpega/encode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "disc-writer/audio-codecs/qv_mpega/fft4g.h"

namespace {

// ---------------------------------------------------------------------------------------
// Tables

struct AnalysisTables {
  float win[512];        // C[i] * 2^-15, natural order
  float winRev[512];     // win[511 - q]: the window over the samples oldest first
  float matrix[32][32];  // [n][k]: cos((2k + 1) n pi / 64), the matrixing folded to 32 inputs
};

const AnalysisTables& analysis_tables() {
  static const AnalysisTables t = [] {
    AnalysisTables r{};
    for (int i = 0; i < 512; ++i) r.win[i] = static_cast<float>(mie_window_d(i) / 32.0 / 32768.0);
    for (int q = 0; q < 512; ++q) r.winRev[q] = r.win[511 - q];
    for (int n = 0; n < 32; ++n)
      for (int k = 0; k < 32; ++k) r.matrix[n][k] = static_cast<float>(std::cos((2 * k + 1) * n * M_PI / 64.0));
    return r;
  }();
  return t;
}

// Reciprocals of the scale factors, in single precision as the quantiser multiplies.
const float* reciprocal_scale() {
  static const auto t = [] {
    struct R { float v[64]; } r{};
    for (int i = 0; i < 63; ++i) r.v[i] = static_cast<float>(1.0 / kMieScale[i]);
    return r;
  }();
  return t.v;
}

// SNR of table 3-C.5 by quantisation class + 1 (0: no allocation), and A of table 3-C.6.
constexpr float kSnr[18] = {0.00f,  7.00f,  11.00f, 16.00f, 20.84f, 25.28f, 31.59f, 37.75f, 43.84f,
                            49.89f, 55.93f, 61.96f, 67.98f, 74.01f, 80.03f, 86.05f, 92.01f, 98.01f};
constexpr float kA[17] = {0.75f,         0.625f,        0.875f,           0.5625f,           0.9375f,
                          0.96875f,      0.984375f,     0.9921875f,       0.99609375f,       0.998046875f,
                          0.9990234375f, 0.99951171875f, 0.999755859375f, 0.9998779296875f, 0.99993896484375f,
                          0.999969482421875f, 0.9999847412109375f};

// ---------------------------------------------------------------------------------------
// Psychoacoustic model 2 (ISO/IEC 11172-3 annex D)

constexpr int kLines = 513;
constexpr int kMaxPart = 63;
constexpr float kTiny = 1.1754944e-38f;

struct AthSegment {
  double db;
  int lines;
};
constexpr AthSegment kAth32[] = {
    {58.23, 1}, {33.44, 1}, {24.17, 1}, {19.20, 1}, {16.05, 1}, {13.87, 1}, {12.26, 1}, {11.01, 1},
    {10.01, 1}, {9.20, 1}, {8.52, 1}, {7.94, 1}, {7.44, 1}, {7.00, 1}, {6.62, 1}, {6.28, 1},
    {5.97, 1}, {5.70, 1}, {5.44, 1}, {5.21, 1}, {5.00, 1}, {4.80, 1}, {4.62, 1}, {4.45, 1},
    {4.29, 1}, {4.14, 1}, {4.00, 1}, {3.86, 1}, {3.73, 1}, {3.61, 1}, {3.49, 1}, {3.37, 1},
    {3.26, 1}, {3.15, 1}, {3.04, 1}, {2.93, 1}, {2.83, 1}, {2.73, 1}, {2.63, 1}, {2.53, 1},
    {2.42, 1}, {2.32, 1}, {2.22, 1}, {2.12, 1}, {2.02, 1}, {1.92, 1}, {1.81, 1}, {1.71, 1},
    {1.49, 2}, {1.27, 2}, {1.04, 2}, {0.80, 2}, {0.55, 2}, {0.29, 2}, {0.02, 2}, {-0.25, 2},
    {-0.54, 2}, {-0.83, 2}, {-1.12, 2}, {-1.43, 2}, {-1.73, 2}, {-2.04, 2}, {-2.34, 2}, {-2.64, 2},
    {-2.93, 2}, {-3.22, 2}, {-3.49, 2}, {-3.74, 2}, {-3.98, 2}, {-4.20, 2}, {-4.40, 2}, {-4.57, 2},
    {-4.82, 4}, {-4.96, 4}, {-4.97, 4}, {-4.86, 4}, {-4.63, 4}, {-4.29, 4}, {-3.87, 4}, {-3.39, 4},
    {-2.86, 4}, {-2.31, 4}, {-1.77, 4}, {-1.24, 4}, {-0.74, 4}, {-0.29, 4}, {0.12, 4}, {0.48, 4},
    {0.79, 4}, {1.06, 4}, {1.29, 4}, {1.49, 4}, {1.66, 4}, {1.81, 4}, {1.95, 4}, {2.08, 4},
    {2.33, 8}, {2.59, 8}, {2.86, 8}, {3.17, 8}, {3.51, 8}, {3.89, 8}, {4.31, 8}, {4.79, 8},
    {5.31, 8}, {5.88, 8}, {6.50, 8}, {7.19, 8}, {7.93, 8}, {8.75, 8}, {9.63, 8}, {10.58, 8},
    {11.60, 8}, {12.71, 8}, {13.90, 8}, {15.18, 8}, {16.54, 8}, {18.01, 8}, {19.57, 8}, {21.23, 8},
    {23.01, 8}, {24.90, 8}, {26.90, 8}, {29.03, 8}, {31.28, 8}, {33.67, 8}, {36.19, 8}, {38.86, 8},
    {41.67, 8}, {44.63, 8}, {47.76, 8}, {51.03, 8},
};
constexpr AthSegment kAth44[] = {
    {45.05, 1}, {25.87, 1}, {18.70, 1}, {14.85, 1}, {12.41, 1}, {10.72, 1}, {9.47, 1}, {8.50, 1},
    {7.73, 1}, {7.10, 1}, {6.56, 1}, {6.11, 1}, {5.72, 1}, {5.37, 1}, {5.07, 1}, {4.79, 1},
    {4.55, 1}, {4.32, 1}, {4.11, 1}, {3.92, 1}, {3.74, 1}, {3.57, 1}, {3.40, 1}, {3.25, 1},
    {3.10, 1}, {2.95, 1}, {2.81, 1}, {2.67, 1}, {2.53, 1}, {2.39, 1}, {2.25, 1}, {2.11, 1},
    {1.97, 1}, {1.83, 1}, {1.68, 1}, {1.53, 1}, {1.38, 1}, {1.23, 1}, {1.07, 1}, {0.90, 1},
    {0.74, 1}, {0.56, 1}, {0.39, 1}, {0.21, 1}, {0.02, 1}, {-0.17, 1}, {-0.36, 1}, {-0.56, 1},
    {-0.96, 2}, {-1.37, 2}, {-1.79, 2}, {-2.21, 2}, {-2.63, 2}, {-3.03, 2}, {-3.41, 2}, {-3.77, 2},
    {-4.09, 2}, {-4.37, 2}, {-4.60, 2}, {-4.78, 2}, {-4.91, 2}, {-4.97, 2}, {-4.98, 2}, {-4.92, 2},
    {-4.81, 2}, {-4.65, 2}, {-4.43, 2}, {-4.17, 2}, {-3.87, 2}, {-3.54, 2}, {-3.19, 2}, {-2.82, 2},
    {-2.06, 4}, {-1.33, 4}, {-0.64, 4}, {-0.04, 4}, {0.47, 4}, {0.89, 4}, {1.23, 4}, {1.51, 4},
    {1.74, 4}, {1.93, 4}, {2.11, 4}, {2.28, 4}, {2.45, 4}, {2.63, 4}, {2.82, 4}, {3.03, 4},
    {3.25, 4}, {3.49, 4}, {3.74, 4}, {4.02, 4}, {4.32, 4}, {4.64, 4}, {4.98, 4}, {5.35, 4},
    {6.15, 8}, {7.07, 8}, {8.10, 8}, {9.25, 8}, {10.54, 8}, {11.97, 8}, {13.56, 8}, {15.30, 8},
    {17.23, 8}, {19.33, 8}, {21.64, 8}, {24.15, 8}, {26.88, 8}, {29.84, 8}, {33.04, 8}, {36.51, 8},
    {40.24, 8}, {44.26, 8}, {48.58, 8}, {53.21, 8}, {58.17, 8}, {63.48, 8}, {69.13, 96},
};
constexpr AthSegment kAth48[] = {
    {42.10, 1}, {24.17, 1}, {17.47, 1}, {13.87, 1}, {11.60, 1}, {10.01, 1}, {8.84, 1}, {7.94, 1},
    {7.22, 1}, {6.62, 1}, {6.12, 1}, {5.70, 1}, {5.33, 1}, {5.00, 1}, {4.71, 1}, {4.45, 1},
    {4.21, 1}, {4.00, 1}, {3.79, 1}, {3.61, 1}, {3.43, 1}, {3.26, 1}, {3.09, 1}, {2.93, 1},
    {2.78, 1}, {2.63, 1}, {2.47, 1}, {2.32, 1}, {2.17, 1}, {2.02, 1}, {1.86, 1}, {1.71, 1},
    {1.55, 1}, {1.38, 1}, {1.21, 1}, {1.04, 1}, {0.86, 1}, {0.67, 1}, {0.49, 1}, {0.29, 1},
    {0.09, 1}, {-0.11, 1}, {-0.32, 1}, {-0.54, 1}, {-0.75, 1}, {-0.97, 1}, {-1.20, 1}, {-1.43, 1},
    {-1.88, 2}, {-2.34, 2}, {-2.79, 2}, {-3.22, 2}, {-3.62, 2}, {-3.98, 2}, {-4.30, 2}, {-4.57, 2},
    {-4.77, 2}, {-4.91, 2}, {-4.98, 2}, {-4.97, 2}, {-4.90, 2}, {-4.76, 2}, {-4.55, 2}, {-4.29, 2},
    {-3.99, 2}, {-3.64, 2}, {-3.26, 2}, {-2.86, 2}, {-2.45, 2}, {-2.04, 2}, {-1.63, 2}, {-1.24, 2},
    {-0.51, 4}, {0.12, 4}, {0.64, 4}, {1.06, 4}, {1.39, 4}, {1.66, 4}, {1.88, 4}, {2.08, 4},
    {2.27, 4}, {2.46, 4}, {2.65, 4}, {2.86, 4}, {3.09, 4}, {3.33, 4}, {3.60, 4}, {3.89, 4},
    {4.20, 4}, {4.54, 4}, {4.91, 4}, {5.31, 4}, {5.73, 4}, {6.18, 4}, {6.67, 4}, {7.19, 4},
    {8.33, 8}, {9.63, 8}, {11.08, 8}, {12.71, 8}, {14.53, 8}, {16.54, 8}, {18.77, 8}, {21.23, 8},
    {23.94, 8}, {26.90, 8}, {30.14, 8}, {33.67, 8}, {37.51, 8}, {41.67, 8}, {46.17, 8}, {51.04, 8},
    {56.29, 8}, {61.94, 4}, {68.00, 96},
};

// The threshold in quiet in dB per line (ISO/IEC 11172-3 annex D, per sampling frequency),
// lifted onto the scale of the 1024-point transform of windowed 16-bit samples; from the end
// of the table upward 96 dB, which no 16-bit signal reaches.
constexpr double kAthOffsetDb = 41.837375;

template <size_t N>
void fill_ath(float* out, const AthSegment (&segs)[N]) {
  int line = 0;
  for (const AthSegment& s : segs)
    for (int k = 0; k < s.lines; ++k) out[line++] = static_cast<float>(std::pow(10.0, (s.db + kAthOffsetDb) / 10.0));
  while (line < kLines) out[line++] = static_cast<float>(std::pow(10.0, (96.0 + kAthOffsetDb) / 10.0));
}

constexpr double kCritBand[27] = {0,    100,  200,  300,  400,  510,  630,   770,   920,   1080,  1270,  1480,  1720, 2000,
                                  2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};
constexpr float kBmax[27] = {20, 20, 20, 20, 20, 17, 15, 10, 7, 4.4f, 4.5f, 4.5f, 4.5f, 4.5f,
                             4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 3.5f, 3.5f, 3.5f};

}  // namespace

struct MiePsychoState {
  float window[1024];
  int16_t buffer[2][1056];
  float work[1024];
  int ip[512];
  float w[1024];
  float r[2][2][kLines];     // magnitudes of the last two spectra: [channel][age]
  float re[2][2][kLines];    // their complex values
  float im[2][2][kLines];
  int partition[kLines];
  int partitions;
  int lineCount[kMaxPart];
  float bval[kMaxPart];
  float rnorm[kMaxPart];
  float tmn55[kMaxPart];     // tmn - 5.5
  float minval[kMaxPart];
  float spread[kMaxPart][kMaxPart];  // [from][to]
  int spreadFirst[kMaxPart];          // the partitions that spread into j: first .. last
  int spreadLast[kMaxPart];
  float absthr[kLines];
};

MiePsychoState* mie_psycho_analInit(const MieEncoder* enc) {
  auto* s = static_cast<MiePsychoState*>(std::calloc(1, sizeof(MiePsychoState)));
  if (s == nullptr) return nullptr;
  for (int i = 0; i < 1024; ++i) s->window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * (i - 0.5) / 1024.0)));
  const double rate = enc->fr.freq_hz;
  double lineBval[kLines];
  for (int k = 0; k < kLines; ++k) {
    const double f = k * rate / 1024.0;
    int c = 0;
    while (c < 25 && f > kCritBand[c + 1]) ++c;
    lineBval[k] = c + (f - kCritBand[c]) / (kCritBand[c + 1] - kCritBand[c]);
  }
  int part = 0;
  double first = lineBval[0];
  double sum = 0;
  for (int k = 0; k < kLines; ++k) {
    if (k > 0 && lineBval[k] - first > 0.33 && part + 1 < kMaxPart) {
      s->bval[part] = static_cast<float>(sum / s->lineCount[part]);
      ++part;
      first = lineBval[k];
      sum = 0;
    }
    s->partition[k] = part;
    ++s->lineCount[part];
    sum += lineBval[k];
  }
  s->bval[part] = static_cast<float>(sum / s->lineCount[part]);
  s->partitions = part + 1;
  const int np = s->partitions;
  for (int i = 0; i < np; ++i) {
    for (int j = 0; j < np; ++j) {
      const double t = 1.05 * (static_cast<double>(s->bval[j]) - s->bval[i]);
      const double x = (t >= 0.5 && t <= 2.5) ? 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5)) : 0.0;
      const double tp = t + 0.474;
      const double y = 15.811389 + 7.5 * tp - 17.5 * std::sqrt(1.0 + tp * tp);
      s->spread[i][j] = y <= -100.0 ? 0.0f : static_cast<float>(std::pow(10.0, (x + y) / 10.0));
    }
  }
  for (int j = 0; j < np; ++j) {
    s->spreadFirst[j] = np;
    s->spreadLast[j] = -1;
    for (int i = 0; i < np; ++i)
      if (s->spread[i][j] != 0.0f) {
        s->spreadFirst[j] = std::min(s->spreadFirst[j], i);
        s->spreadLast[j] = i;
      }
    const double tmn = std::max(15.5 + s->bval[j], 24.5);
    s->tmn55[j] = static_cast<float>(tmn - 5.5);
    double spreadSum = 0;
    for (int i = 0; i < np; ++i) spreadSum += s->spread[i][j];
    const double prod = s->lineCount[j] * spreadSum;
    s->rnorm[j] = prod == 0 ? 0.0f : static_cast<float>(1.0 / prod);
    int idx = static_cast<int>(s->bval[j] + 0.5);
    if (idx > 26) idx = 26;
    s->minval[j] = kBmax[idx];
  }
  switch (enc->fr.sampling_frequency) {
    case 0: fill_ath(s->absthr, kAth44); break;
    case 2: fill_ath(s->absthr, kAth32); break;
    default: fill_ath(s->absthr, kAth48); break;
  }
  return s;
}

int mie_psycho_partitions(const MiePsychoState* state) { return state->partitions; }
float mie_psycho_absthr(const MiePsychoState* state, int line) { return state->absthr[line]; }

void mie_psycho_anal(const int16_t* samples, int channel, float smr[32], MiePsychoState* s) {
  const int np = s->partitions;
  float ratio[2][32];
  for (int pass = 0; pass < 2; ++pass) {
    int16_t* buf = s->buffer[channel];
    std::memmove(buf, buf + 576, (1056 - 576) * sizeof(int16_t));
    std::memcpy(buf + 480, samples + 576 * pass, 576 * sizeof(int16_t));
    for (int i = 0; i < 1024; ++i) s->work[i] = buf[i] * s->window[i];
    mie_rdft(1024, 1, s->work, s->ip, s->w);
    float e[kLines], c[kLines];
    float* r1 = s->r[channel][0];
    float* r2 = s->r[channel][1];
    float* re1 = s->re[channel][0];
    float* im1 = s->im[channel][0];
    float* re2 = s->re[channel][1];
    float* im2 = s->im[channel][1];
    for (int k = 0; k < kLines; ++k) {
      float xr, xi;
      if (k == 0) { xr = s->work[0]; xi = 0; }
      else if (k == 512) { xr = s->work[1]; xi = 0; }
      else { xr = s->work[2 * k]; xi = s->work[2 * k + 1]; }
      const float en = xr * xr + xi * xi;
      const float r = std::sqrt(en);
      e[k] = en;
      const float rhat = 2.0f * r1[k] - r2[k];
      const float denom = r + std::fabs(rhat);
      if (denom == 0.0f) {
        c[k] = 0.0f;
      } else if (k == 0 || k == 512) {
        c[k] = std::fabs(r - rhat) / denom;
      } else {
        // The predicted value X^ = r^ exp(i (2 phi1 - phi2)) = r^ P / |P| with
        // P = X1^2 conj(X2); a zero earlier magnitude counts as phase 0 (a unit value).
        float p1r = re1[k], p1i = im1[k], p2r = re2[k], p2i = im2[k], m1 = r1[k], m2 = r2[k];
        if (m1 == 0) { p1r = 1; p1i = 0; m1 = 1; }
        if (m2 == 0) { p2r = 1; p2i = 0; m2 = 1; }
        const float sr = p1r * p1r - p1i * p1i, si = 2 * p1r * p1i;
        const float pr = sr * p2r + si * p2i, pi = si * p2r - sr * p2i;  // X1^2 conj(X2)
        const float dot = (xr * pr + xi * pi) / (m1 * m1 * m2);        // Re(X conj P) / |P|
        float d2 = r * r + rhat * rhat - 2.0f * rhat * dot;
        if (d2 < 0) d2 = 0;
        c[k] = std::sqrt(d2) / denom;
      }
      r2[k] = r1[k]; re2[k] = re1[k]; im2[k] = im1[k];
      r1[k] = r; re1[k] = xr; im1[k] = xi;
    }
    float eb[kMaxPart] = {}, cb[kMaxPart] = {};
    for (int k = 0; k < kLines; ++k) {
      eb[s->partition[k]] += e[k];
      cb[s->partition[k]] += e[k] * c[k];
    }
    float nb[kMaxPart];
    for (int j = 0; j < np; ++j) {
      float ecb = 0, ct = 0;
      for (int i = s->spreadFirst[j]; i <= s->spreadLast[j]; ++i) {
        ecb += eb[i] * s->spread[i][j];
        ct += cb[i] * s->spread[i][j];
      }
      float cbb = ecb == 0 ? 0.05f : ct / ecb;
      if (cbb < 0.05f) cbb = 0.05f;
      if (cbb > 0.5f) cbb = 0.5f;
      const float tbb = -0.434294482f * std::log(cbb) - 0.301029996f;
      const float snr = std::max(s->minval[j], tbb * s->tmn55[j] + 5.5f);
      nb[j] = ecb * std::pow(10.0f, -snr / 10.0f) * s->rnorm[j];
    }
    for (int n = 0; n < 32; ++n) {
      float esum = 0, thrSum = 0, thrMin = FLT_MAX;
      for (int k = 16 * n; k <= 16 * n + 16; ++k) {
        const float thr = std::max(nb[s->partition[k]], s->absthr[k]);
        esum += e[k];
        thrSum += thr;
        thrMin = std::min(thrMin, thr);
      }
      ratio[pass][n] = n < 13 ? esum / (17.0f * thrMin + kTiny) : esum / (kTiny + thrSum);
    }
  }
  for (int n = 0; n < 32; ++n)
    smr[n] = 4.342944819f * std::log(std::max(std::max(ratio[0][n], ratio[1][n]), kTiny));
}

// ---------------------------------------------------------------------------------------
// Frame coding

double mie_analysis_window(int i) { return analysis_tables().win[i]; }

void putbits(MieEncoder* enc, uint32_t value, int bits) {
  if (bits == 0) return;
  // ORs into the byte at the write position (zeroed at the start of a frame) and overwrites
  // the next three: the output area holds the frame plus 3 bytes.
  const uint32_t off = enc->bitCount & 7;
  uint8_t* p = enc->out + (enc->bitCount >> 3);
  const uint32_t v = (value & ((bits == 32 ? 0u : (1u << bits)) - 1u)) << (32 - bits - off);
  p[0] = static_cast<uint8_t>(p[0] | (v >> 24));
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  enc->bitCount += bits;
}

uint32_t mie_II_quantize(float x, int scaleIndex, const MieAllocEntry& entry) {
  const float d = x * reciprocal_scale()[scaleIndex];
  const float P = (d + 1.0f) * kA[entry.quant];
  const uint32_t L = entry.steps;
  const uint32_t m = 1u << (31 - __builtin_clz(L));
  uint32_t code = P >= 1.0f ? m + static_cast<uint32_t>((P - 1.0f) * m) : static_cast<uint32_t>(P * m);
  // A sample at its scale factor gives d = 1.0 (also one just below it, d being rounded to
  // single precision), hence code L: that overflows a grouped field and is the forbidden
  // all-ones code otherwise.
  if (code > L - 1) code = L - 1;
  return code;
}

namespace {

void crc_update(uint32_t& crc, uint32_t value, int bits) {
  for (int b = bits - 1; b >= 0; --b) {
    const uint32_t in = (value >> b) & 1u;
    const uint32_t top = (crc >> 15) & 1u;
    crc = (crc << 1) & 0xFFFFu;
    if (top ^ in) crc ^= 0x8005u;
  }
}

uint32_t header_crc_bits(const MieFrameParams* fr) {
  return (static_cast<uint32_t>(fr->bitrate_index) << 12) | (static_cast<uint32_t>(fr->sampling_frequency) << 10) |
         (static_cast<uint32_t>(fr->padding) << 9) | (static_cast<uint32_t>(fr->private_bit) << 8) |
         (static_cast<uint32_t>(fr->mode) << 6) | (static_cast<uint32_t>(fr->mode_ext) << 4) |
         (static_cast<uint32_t>(fr->copyright) << 3) | (static_cast<uint32_t>(fr->original) << 2) |
         static_cast<uint32_t>(fr->emphasis);
}

}  // namespace

uint16_t mie_II_CRC_calc(const MieFrameParams* fr, const uint32_t alloc[2][32], const uint32_t scfsi[2][32]) {
  uint32_t crc = 0xFFFF;
  crc_update(crc, header_crc_bits(fr), 16);
  const auto& table = *fr->alloc;
  for (int sb = 0; sb < fr->sblimit; ++sb)
    for (int ch = 0; ch < (sb < fr->jsbound ? fr->stereo : 1); ++ch) crc_update(crc, alloc[ch][sb], table[sb][0].bits);
  for (int sb = 0; sb < fr->sblimit; ++sb)
    for (int ch = 0; ch < fr->stereo; ++ch)
      if (alloc[ch][sb] != 0) crc_update(crc, scfsi[ch][sb], 2);
  return static_cast<uint16_t>(crc);
}

uint16_t mie_I_CRC_calc(const MieFrameParams* fr, const uint32_t alloc[2][32]) {
  uint32_t crc = 0xFFFF;
  crc_update(crc, header_crc_bits(fr), 16);
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < (sb < fr->jsbound ? fr->stereo : 1); ++ch) crc_update(crc, alloc[ch][sb], 4);
  return static_cast<uint16_t>(crc);
}

int qv_mpeg_Encode1FrameInit(MieEncoder** out, int32_t rateHz, int32_t kbps, int32_t channels, int32_t mode,
                             const MieHeaderOptions* options) {
  *out = nullptr;
  if (rateHz != 32000 && rateHz != 44100 && rateHz != 48000) return 1;
  int index = -1;
  for (int i = 0; i < 15; ++i)
    if (kMieBitrate[1][1][i] == kbps) index = i;
  if (index <= 0) return 2;
  auto* enc = static_cast<MieEncoder*>(std::calloc(1, sizeof(MieEncoder)));
  if (enc == nullptr) return 8;
  MieFrameParams& fr = enc->fr;
  fr.version = 1;
  fr.layer = 2;
  fr.mode = (mode >= 0 && mode < 4) ? mode : (channels == 1 ? 3 : 0);
  fr.sampling_frequency = rateHz == 44100 ? 0 : rateHz == 32000 ? 2 : 1;
  fr.bitrate_index = index;
  if (options != nullptr) {
    fr.emphasis = options->emphasis;
    fr.copyright = options->copyright;
    fr.original = options->original;
    fr.error_protection = options->error_protection;
    enc->byteSwap = options->byte_swap;
  } else {
    fr.error_protection = 1;
  }
  fr.freq_hz = rateHz;
  fr.kbps = kbps;
  mie_hdr_to_frps(&fr);
  fr.stereo = channels;
  fr.jsbound = fr.sblimit;  // no intensity coding: every sub-band of both channels apart
  const double f = (kbps / 8) * 1152000.0 / rateHz;
  enc->whole = static_cast<int32_t>(f);
  enc->fraction = f - enc->whole;
  enc->slotLag = -enc->fraction;
  enc->psycho = mie_psycho_analInit(enc);
  if (enc->psycho == nullptr) {
    std::free(enc);
    return 8;
  }
  *out = enc;
  return 0;
}

int qv_mpeg_Encode1FrameTerm(MieEncoder* enc) {
  if (enc != nullptr) {
    std::free(enc->psycho);
    std::free(enc);
  }
  return 0;
}

namespace {

void read_frame(MieEncoder* enc, const int16_t* pcm, uint32_t inFrame) {
  const int ch = enc->fr.stereo;
  for (uint32_t i = 0; i < inFrame; ++i) {
    if (ch == 2) {
      int16_t l = pcm[2 * i], r = pcm[2 * i + 1];
      if (enc->byteSwap) {
        l = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(l)));
        r = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(r)));
      }
      enc->input[0][i] = l;
      enc->input[1][i] = r;
    } else {
      enc->input[0][i] = pcm[i];
      enc->input[1][i] = 0;
    }
  }
  for (uint32_t i = inFrame; i < ENC_FRAME; ++i) enc->input[0][i] = enc->input[1][i] = 0;
}

void analyse(MieEncoder* enc, int ch) {
  const AnalysisTables& t = analysis_tables();
  int16_t* h = enc->history[ch];
  std::memmove(h, h + ENC_FRAME, ENC_FRAME * sizeof(int16_t));
  std::memcpy(h + ENC_FRAME, enc->input[ch], ENC_FRAME * sizeof(int16_t));
  // Samples as floats once per frame; each set's window then runs over them oldest first
  // (yr[m] = Y[63 - m]), in element-wise loops over fixed lengths.
  float x[2 * ENC_FRAME];
  for (int n = 0; n < 2 * ENC_FRAME; ++n) x[n] = h[n];
  for (int set = 0; set < 36; ++set) {
    const float* oldest = x + ENC_FRAME + 32 * set + 31 - 511;
    float yr[64] = {};
    for (int J = 0; J < 8; ++J)
      for (int m = 0; m < 64; ++m) yr[m] += t.winRev[64 * J + m] * oldest[64 * J + m];
    // M[k][i] = cos((2k + 1)(i - 16) pi / 64) is even about i = 16 and odd about i = 48, so
    // the 64 windowed sums fold into 32 inputs of a cosine matrix (Y[48] meets a zero).
    const auto Y = [&](int i) { return yr[63 - i]; };
    float z[32];
    z[0] = Y(16);
    for (int n = 1; n <= 16; ++n) z[n] = Y(16 + n) + Y(16 - n);
    for (int n = 17; n < 32; ++n) z[n] = Y(16 + n) - Y(80 - n);
    float acc[32] = {};
    for (int n = 0; n < 32; ++n) {
      const float* m = t.matrix[n];
      for (int k = 0; k < 32; ++k) acc[k] += m[k] * z[n];
    }
    std::memcpy(&enc->sb[ch][set / 12][set % 12][0], acc, sizeof acc);
  }
}

int dclass(int d) { return d < -2 ? 0 : d < 0 ? 1 : d == 0 ? 2 : d <= 2 ? 3 : 4; }

constexpr uint16_t kPattern[5][5] = {{0x123, 0x122, 0x122, 0x133, 0x123},
                                     {0x113, 0x111, 0x111, 0x444, 0x113},
                                     {0x111, 0x111, 0x111, 0x333, 0x113},
                                     {0x222, 0x222, 0x222, 0x333, 0x123},
                                     {0x123, 0x122, 0x122, 0x133, 0x123}};

void transmission_pattern(uint32_t sf[3], uint32_t& scfsi) {
  const int d1 = static_cast<int>(sf[0]) - static_cast<int>(sf[1]);
  const int d2 = static_cast<int>(sf[1]) - static_cast<int>(sf[2]);
  switch (kPattern[dclass(d1)][dclass(d2)]) {
    case 0x123: scfsi = 0; break;
    case 0x122: scfsi = 3; sf[2] = sf[1]; break;
    case 0x133: scfsi = 3; sf[1] = sf[2]; break;
    case 0x113: scfsi = 1; sf[1] = sf[0]; break;
    case 0x111: scfsi = 2; sf[1] = sf[2] = sf[0]; break;
    case 0x222: scfsi = 2; sf[0] = sf[2] = sf[1]; break;
    case 0x333: scfsi = 2; sf[0] = sf[1] = sf[2]; break;
    default: {  // 0x444
      const uint32_t m = std::min(sf[0], sf[2]);
      scfsi = 2;
      sf[0] = sf[1] = sf[2] = m;
    }
  }
}

constexpr int kScfBits[4] = {20, 14, 8, 14};

}  // namespace

int qv_mpeg_Encode1Frame(MieEncoder* enc, const int16_t* pcm, uint32_t inFrame, uint8_t* out, uint32_t* written) {
  out[0] = 0;
  enc->out = out;
  enc->bitCount = 0;
  *written = 0;
  if (inFrame == 0) return -1;
  MIE_ASSERT(inFrame <= ENC_FRAME, "inFrame <= ENC_FRAME");
  MieFrameParams& fr = enc->fr;
  const int nch = fr.stereo;
  const int limit = fr.sblimit;
  const auto& table = *fr.alloc;
  read_frame(enc, pcm, inFrame);

  if (enc->fraction != 0) {
    if (enc->slotLag > enc->fraction - 1.0) {
      enc->slotLag -= enc->fraction;
      fr.padding = 0;
    } else {
      fr.padding = 1;
      enc->slotLag += 1.0 - enc->fraction;
    }
  }
  const uint32_t frameBytes = static_cast<uint32_t>(enc->whole) + fr.padding;

  for (int ch = 0; ch < nch; ++ch) analyse(enc, ch);

  uint32_t sf[2][3][32] = {};
  uint32_t scfsi[2][32] = {};
  for (int ch = 0; ch < nch; ++ch)
    for (int part = 0; part < 3; ++part)
      for (int sb = 0; sb < limit; ++sb) {
        float m = 0;
        for (int j = 0; j < 12; ++j) m = std::max(m, std::fabs(enc->sb[ch][part][j][sb]));
        uint32_t index = 0;
        for (int i = 62; i >= 0; --i)
          if (m <= kMieScale[i]) {
            index = static_cast<uint32_t>(i);
            break;
          }
        sf[ch][part][sb] = index;
      }

  float smr[2][32];
  for (int ch = 0; ch < nch; ++ch) mie_psycho_anal(enc->input[ch], ch, smr[ch], enc->psycho);

  for (int ch = 0; ch < nch; ++ch)
    for (int sb = 0; sb < limit; ++sb) {
      uint32_t three[3] = {sf[ch][0][sb], sf[ch][1][sb], sf[ch][2][sb]};
      transmission_pattern(three, scfsi[ch][sb]);
      for (int p = 0; p < 3; ++p) sf[ch][p][sb] = three[p];
    }

  // Greedy allocation: the (channel, sub-band) of the largest mask-to-noise gap gets the next
  // step while the bits last.
  int nbalSum = 0;
  for (int sb = 0; sb < limit; ++sb) nbalSum += table[sb][0].bits;
  const int available = 8 * static_cast<int>(frameBytes) - 32 - (fr.error_protection ? 16 : 0) - nch * nbalSum;
  int used = 0;
  uint32_t alloc[2][32] = {};
  uint8_t state[2][32] = {};
  float mnr[2][32];
  for (int ch = 0; ch < nch; ++ch)
    for (int sb = 0; sb < limit; ++sb) mnr[ch][sb] = smr[ch][sb];
  for (;;) {
    int bestCh = -1, bestSb = -1;
    float best = 0;
    for (int sb = 0; sb < limit; ++sb)
      for (int ch = 0; ch < nch; ++ch) {
        if (state[ch][sb] == 2) continue;
        if (bestCh < 0 || mnr[ch][sb] > best) {
          best = mnr[ch][sb];
          bestCh = ch;
          bestSb = sb;
        }
      }
    if (bestCh < 0) break;
    const uint32_t a = alloc[bestCh][bestSb];
    const MieAllocEntry& next = table[bestSb][a + 1];
    const int nextBits = next.bits * (next.grouped ? 1 : 3);
    int cost;
    if (state[bestCh][bestSb] == 0) {
      cost = 12 * nextBits + kScfBits[scfsi[bestCh][bestSb]];
    } else {
      const MieAllocEntry& cur = table[bestSb][a];
      cost = 12 * (nextBits - cur.bits * (cur.grouped ? 1 : 3));
    }
    state[bestCh][bestSb] = 2;
    if (used + cost > available) continue;
    alloc[bestCh][bestSb] = a + 1;
    mnr[bestCh][bestSb] = smr[bestCh][bestSb] - kSnr[next.quant + 1];
    used += cost;
    if (a + 1 < (1u << table[bestSb][0].bits) - 1) state[bestCh][bestSb] = 1;
  }

  // Header, CRC and side information.
  putbits(enc, 0xFFF, 12);
  putbits(enc, 1, 1);
  putbits(enc, 4 - fr.layer, 2);
  putbits(enc, fr.error_protection ? 0 : 1, 1);
  putbits(enc, fr.bitrate_index, 4);
  putbits(enc, fr.sampling_frequency, 2);
  putbits(enc, fr.padding, 1);
  putbits(enc, fr.private_bit, 1);
  putbits(enc, fr.mode, 2);
  putbits(enc, fr.mode_ext, 2);
  putbits(enc, fr.copyright, 1);
  putbits(enc, fr.original, 1);
  putbits(enc, fr.emphasis, 2);
  if (fr.error_protection) {
    MieFrameParams crcParams = fr;
    putbits(enc, mie_II_CRC_calc(&crcParams, alloc, scfsi), 16);
  }
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < nch; ++ch) putbits(enc, alloc[ch][sb], table[sb][0].bits);
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc[ch][sb]) putbits(enc, scfsi[ch][sb], 2);
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (!alloc[ch][sb]) continue;
      switch (scfsi[ch][sb]) {
        case 0: for (int p = 0; p < 3; ++p) putbits(enc, sf[ch][p][sb], 6); break;
        case 1:
        case 3: putbits(enc, sf[ch][0][sb], 6); putbits(enc, sf[ch][2][sb], 6); break;
        default: putbits(enc, sf[ch][0][sb], 6); break;
      }
    }
  for (int part = 0; part < 3; ++part)
    for (int triple = 0; triple < 4; ++triple)
      for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
          if (!alloc[ch][sb]) continue;
          const MieAllocEntry& e = table[sb][alloc[ch][sb]];
          const int s = static_cast<int>(sf[ch][part][sb]);
          uint32_t code[3];
          for (int k = 0; k < 3; ++k) code[k] = mie_II_quantize(enc->sb[ch][part][3 * triple + k][sb], s, e);
          if (e.grouped) {
            const uint32_t L = e.steps;
            putbits(enc, code[0] + L * code[1] + L * L * code[2], e.bits);
          } else {
            for (int k = 0; k < 3; ++k) putbits(enc, code[k], e.bits);
          }
        }
  // Zero bits to the end of the frame.
  int rest = static_cast<int>(frameBytes) * 8 - static_cast<int>(enc->bitCount);
  while (rest > 0) {
    const int n = rest > 16 ? 16 : rest;
    putbits(enc, 0, n);
    rest -= n;
  }
  *written = enc->bitCount / 8;
  return 0;
}
