#include "disc-writer/audio-codecs/qv_mpega/decode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// C and D of table 3-B.4 by quantisation class.
constexpr double kC[17] = {1.33333333333, 1.60000000000, 1.14285714286, 1.77777777777, 1.06666666666, 1.03225806452,
                           1.01587301587, 1.00787401575, 1.00391389432, 1.00195694716, 1.00097751711, 1.00048851979,
                           1.00024420024, 1.00012208522, 1.00006103888, 1.00003051851, 1.00001525902};
constexpr double kD[17] = {0.50000000000, 0.50000000000, 0.25000000000, 0.50000000000, 0.12500000000, 0.06250000000,
                           0.03125000000, 0.01562500000, 0.00781250000, 0.00390625000, 0.00195312500, 0.00097656250,
                           0.00048828125, 0.00024414063, 0.00012207031, 0.00006103516, 0.00003051758};

struct SynthesisTables {
  float window[512];      // D[i] of table 3-B.3
  float matrix[32][64];   // [k][i]: cos((16 + i)(2k + 1) pi / 64)
};

const SynthesisTables& synthesis_tables() {
  static const SynthesisTables t = [] {
    SynthesisTables r{};
    for (int i = 0; i < 512; ++i) r.window[i] = static_cast<float>(mie_window_d(i));
    for (int i = 0; i < 64; ++i)
      for (int k = 0; k < 32; ++k) r.matrix[k][i] = static_cast<float>(std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0));
    return r;
  }();
  return t;
}

uint32_t getbits(MieDecoder* dec, int n) {
  if (n == 0) return 0;
  if (dec->bitPos + n > dec->length * 8u) {
    dec->overrun = 1;
    dec->bitPos = dec->length * 8u;
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t p = dec->bitPos++;
    v = (v << 1) | ((dec->data[p >> 3] >> (7 - (p & 7))) & 1u);
  }
  return v;
}

// One set of 32 sub-band samples of a channel through the synthesis filter into 32 values.
void synthesise(MieDecoder* dec, int ch, const float s[32], float pcm[32]) {
  const SynthesisTables& t = synthesis_tables();
  float* v = dec->ring[ch];
  int off = (dec->ringOffset[ch] - 64) & 1023;
  dec->ringOffset[ch] = off;
  // The offset is a multiple of 64, so each run of 32 or 64 ring values below is contiguous;
  // the loops run element-wise over fixed lengths.
  float* vo = v + off;
  float acc64[64] = {};
  for (int k = 0; k < 32; ++k) {
    if (s[k] == 0.0f) continue;  // sub-bands without allocation add nothing
    const float* m = t.matrix[k];
    for (int i = 0; i < 64; ++i) acc64[i] += m[i] * s[k];
  }
  std::memcpy(vo, acc64, sizeof acc64);
  float acc[32] = {};
  for (int i = 0; i < 8; ++i) {
    const float* a = v + ((off + 128 * i) & 1023);
    const float* b = v + ((off + 128 * i + 96) & 1023);
    const float* wa = t.window + 64 * i;
    const float* wb = t.window + 64 * i + 32;
    for (int j = 0; j < 32; ++j) acc[j] += wa[j] * a[j] + wb[j] * b[j];
  }
  std::memcpy(pcm, acc, sizeof acc);
}

void out_fifo(const float pcm[2][32], int groups, MieDecoder* dec, bool round) {
  const int nch = dec->fr.stereo;
  for (int g = 0; g < groups; ++g)
    for (int j = 0; j < 32; ++j)
      for (int ch = 0; ch < nch; ++ch) dec->out[dec->outCount++] = mie_pcm_from_synthesis(pcm[ch][j], round ? 2 : 1);
}

double fraction_of(uint32_t code, int nb) {
  const uint32_t half = 1u << (nb - 1);
  double f = static_cast<double>(code & (half - 1)) / half;
  if (!(code & half)) f -= 1.0;
  return f;
}

int steps_width(uint32_t L) {
  int nb = 0;
  while ((1u << nb) < L) ++nb;
  return nb;
}

int decode_layer2(MieDecoder* dec) {
  const MieFrameParams& fr = dec->fr;
  const int nch = fr.stereo;
  const auto& table = *fr.alloc;
  uint32_t crc = 0;
  if (fr.error_protection) crc = getbits(dec, 16);
  uint32_t alloc[2][32] = {};
  for (int sb = 0; sb < fr.sblimit; ++sb) {
    const int nbal = table[sb][0].bits;
    if (sb < fr.jsbound) {
      for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = getbits(dec, nbal);
    } else {
      alloc[0][sb] = getbits(dec, nbal);
      if (nch == 2) alloc[1][sb] = alloc[0][sb];
    }
  }
  uint32_t scfsi[2][32] = {};
  for (int sb = 0; sb < fr.sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc[ch][sb]) scfsi[ch][sb] = getbits(dec, 2);
  if (dec->overrun) return 5;
  uint32_t sf[2][3][32];
  for (int ch = 0; ch < 2; ++ch)
    for (int p = 0; p < 3; ++p)
      for (int sb = 0; sb < 32; ++sb) sf[ch][p][sb] = 63;
  for (int sb = 0; sb < fr.sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (!alloc[ch][sb]) continue;
      switch (scfsi[ch][sb]) {
        case 0:
          for (int p = 0; p < 3; ++p) sf[ch][p][sb] = getbits(dec, 6);
          break;
        case 1:
          sf[ch][0][sb] = sf[ch][1][sb] = getbits(dec, 6);
          sf[ch][2][sb] = getbits(dec, 6);
          break;
        case 2:
          sf[ch][0][sb] = sf[ch][1][sb] = sf[ch][2][sb] = getbits(dec, 6);
          break;
        default:
          sf[ch][0][sb] = getbits(dec, 6);
          sf[ch][1][sb] = sf[ch][2][sb] = getbits(dec, 6);
          break;
      }
    }
  if (dec->overrun) return 5;
  if (fr.error_protection) {
    if (mie_II_CRC_calc(&fr, alloc, scfsi) != crc) return 5;
  }
  for (int part = 0; part < 3; ++part)
    for (int triple = 0; triple < 4; ++triple) {
      float s[2][3][32] = {};
      for (int sb = 0; sb < fr.sblimit; ++sb)
        for (int ch = 0; ch < (sb < fr.jsbound ? nch : 1); ++ch) {
          const uint32_t a = alloc[ch][sb];
          if (!a) continue;
          const MieAllocEntry& e = table[sb][a];
          const int nb = steps_width(e.steps);
          uint32_t codes[3];
          if (e.grouped) {
            uint32_t v = getbits(dec, e.bits);
            for (int k = 0; k < 3; ++k) {
              codes[k] = v % e.steps;
              v /= e.steps;
            }
          } else {
            for (int k = 0; k < 3; ++k) codes[k] = getbits(dec, e.bits);
          }
          const int targets = (sb < fr.jsbound || nch == 1) ? 1 : 2;
          for (int t = 0; t < targets; ++t) {
            const int c = sb < fr.jsbound ? ch : t;
            for (int k = 0; k < 3; ++k)
              s[c][k][sb] = static_cast<float>(kC[e.quant] * (fraction_of(codes[k], nb) + kD[e.quant]) *
                                               kMieScale[sf[c][part][sb]]);
          }
        }
      if (dec->overrun) return 5;
      float pcm[2][32];
      for (int k = 0; k < 3; ++k) {
        for (int ch = 0; ch < nch; ++ch) synthesise(dec, ch, s[ch][k], pcm[ch]);
        out_fifo(pcm, 1, dec, true);
      }
    }
  return 0;
}

int decode_layer1(MieDecoder* dec) {
  const MieFrameParams& fr = dec->fr;
  const int nch = fr.stereo;
  uint32_t crc = 0;
  if (fr.error_protection) crc = getbits(dec, 16);
  uint32_t alloc[2][32] = {};
  for (int sb = 0; sb < 32; ++sb) {
    if (sb < fr.jsbound) {
      for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = getbits(dec, 4);
    } else {
      alloc[0][sb] = getbits(dec, 4);
      if (nch == 2) alloc[1][sb] = alloc[0][sb];
    }
  }
  if (dec->overrun) return 5;
  for (int ch = 0; ch < nch; ++ch)
    for (int sb = 0; sb < 32; ++sb)
      if (alloc[ch][sb] == 15) return 5;  // the forbidden allocation
  if (fr.error_protection && mie_I_CRC_calc(&fr, alloc) != crc) return 5;
  uint32_t sf[2][32];
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch) sf[ch][sb] = alloc[ch][sb] ? getbits(dec, 6) : 63;
  if (dec->overrun) return 5;
  for (int blk = 0; blk < 12; ++blk) {
    float s[2][32] = {};
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < fr.jsbound ? nch : 1); ++ch) {
        const uint32_t a = alloc[ch][sb];
        if (!a) continue;
        const int nb = static_cast<int>(a) + 1;
        const uint32_t code = getbits(dec, nb);
        const double v = std::ldexp(1.0, nb) / (std::ldexp(1.0, nb) - 1.0) * (fraction_of(code, nb) + std::ldexp(1.0, 1 - nb));
        if (sb < fr.jsbound || nch == 1) {
          s[ch][sb] = static_cast<float>(v * kMieScale[sf[ch][sb]]);
        } else {
          s[0][sb] = static_cast<float>(v * kMieScale[sf[0][sb]]);
          s[1][sb] = static_cast<float>(v * kMieScale[sf[1][sb]]);
        }
      }
    if (dec->overrun) return 5;
    float pcm[2][32];
    for (int ch = 0; ch < nch; ++ch) synthesise(dec, ch, s[ch], pcm[ch]);
    out_fifo(pcm, 1, dec, false);
  }
  return 0;
}

}  // namespace

int16_t mie_pcm_from_synthesis(float x, int layer) {
  double y = static_cast<double>(x) * 32768.0;
  if (layer == 2) y = y > 0 ? y + 0.5 : y - 0.5;
  y = std::trunc(y);
  if (y > 32767) return 32767;
  if (y < -32768) return -32768;
  return static_cast<int16_t>(y);
}

int qv_mpeg_Decode1FrameInit(MieDecoder** out) {
  auto* dec = static_cast<MieDecoder*>(std::calloc(1, sizeof(MieDecoder)));
  *out = dec;
  if (dec == nullptr) return 4;
  dec->ringOffset[0] = dec->ringOffset[1] = 64;
  return 0;
}

int qv_mpeg_Decode1FrameWithoutHeader(MieDecoder* dec, const uint8_t* data, uint32_t length, uint8_t* out,
                                      uint32_t* written) {
  dec->data = data;
  dec->length = length;
  dec->bitPos = 0;
  dec->overrun = 0;
  dec->out = reinterpret_cast<int16_t*>(out);
  dec->outCount = 0;
  *written = 0;
  const int r = dec->fr.layer == 1 ? decode_layer1(dec) : decode_layer2(dec);
  if (r != 0) return r;
  *written = dec->outCount * 2;
  return 0;
}

int qv_mpeg_Decode1Frame(MieDecoder* dec, const uint8_t* frame, uint32_t available, uint8_t* out, uint32_t* written,
                         uint32_t* frameLength) {
  *written = 0;
  *frameLength = 0;
  if (available < 4) return 11;
  const uint32_t len = MIE_mpeg_get1FrameSize(frame, dec, nullptr);
  if (len == 0xFFFFFFFFu) return 5;
  if (len > available) return 11;
  *frameLength = len;
  return qv_mpeg_Decode1FrameWithoutHeader(dec, frame + 4, len - 4, out, written);
}

int qv_mpeg_Decode1FrameTerm(MieDecoder* dec) {
  std::free(dec);
  return 0;
}

uint32_t MIE_mpeg_get1FrameSize(const uint8_t h[4], MieDecoder* dec, void*) {
  if (h[0] != 0xFF || h[1] < 0xF0 || !(h[1] & 0x04)) return 0xFFFFFFFFu;
  const int bri = h[2] >> 4;
  const int sfi = (h[2] >> 2) & 3;
  if (bri == 0 || bri == 15 || sfi == 3) return 0xFFFFFFFFu;
  MieFrameParams& fr = dec->fr;
  fr.version = (h[1] >> 3) & 1;
  fr.error_protection = 1 - (h[1] & 1);
  fr.layer = 4 - ((h[1] >> 1) & 3);
  fr.bitrate_index = bri;
  fr.sampling_frequency = sfi;
  fr.padding = (h[2] >> 1) & 1;
  fr.private_bit = h[2] & 1;
  fr.mode = h[3] >> 6;
  fr.mode_ext = (h[3] >> 4) & 3;
  fr.copyright = (h[3] >> 3) & 1;
  fr.original = (h[3] >> 2) & 1;
  fr.emphasis = h[3] & 3;
  fr.freq_hz = kMieFreq[fr.version][sfi];
  fr.kbps = kMieBitrate[fr.version][fr.layer - 1][bri];
  mie_hdr_to_frps(&fr);
  const double hz = fr.freq_hz * 0.001;
  if (fr.layer == 1) return (static_cast<uint32_t>(12.0 * fr.kbps / hz) + fr.padding) * 4;
  return static_cast<uint32_t>(144.0 * fr.kbps / hz) + fr.padding;
}

int32_t MIE_mpeg_getFreqHz(const MieDecoder* dec) { return dec->fr.freq_hz; }
int32_t MIE_mpeg_getChannel(const MieDecoder* dec) { return dec->fr.stereo; }
int32_t MIE_mpeg_getKbps(const MieDecoder* dec) { return dec->fr.kbps; }
