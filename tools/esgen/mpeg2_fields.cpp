// esgen mpeg2-fields and mpeg2-dual-prime: MPEG-2 video made of field pictures, and frame
// pictures with dual-prime prediction, which no encoder on this host writes.
//
//   esgen mpeg2-fields IN.yuv WIDTH HEIGHT OUT.m2v [QUANT] [--gop N --b M]
//   esgen mpeg2-dual-prime IN.yuv WIDTH HEIGHT OUT.m2v
//
// IN holds yuv420p frames (interlaced content, top field first). Each frame becomes a pair of
// field pictures: the first frame an I top field and a P bottom field predicted from it, later
// frames two P fields predicted from the fields before them (the previous frame's and the same
// frame's first field), with field motion vectors that vary by macroblock; from the second frame
// on, some macroblocks are skipped or use 16x8 or dual-prime prediction. With three frames or
// more, the last but one becomes a pair of B fields predicted from the frames around it. With
// --gop and --b the frames are laid out as a broadcast stream is (see encode_gops), with
// residuals in the B fields too and the coefficients in their run-level codes. The encoder is
// open-loop (predictions come from the source, not from a reconstruction): the stream is valid
// and every decoder reconstructs the same pictures from it, which is what the fixtures are for.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/esgen/esgen.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace {

class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      cur_ = uint8_t(cur_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) {
        out_.push_back(cur_);
        cur_ = 0;
        n_ = 0;
      }
    }
  }
  void align() {
    while (n_) put(0, 1);
  }
  void start_code(uint8_t code) {
    align();
    put(0x000001, 24);
    put(code, 8);
  }
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr uint8_t kIntraMatrix[64] = {  // default intra weights, raster order
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

void fdct(const double in[64], double out[64]) {
  double tmp[64];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += in[8 * x + y] * std::cos((2 * y + 1) * u * M_PI / 16);
      tmp[8 * x + u] = s * (u ? 0.5 : M_SQRT1_2 * 0.5);
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += tmp[8 * x + u] * std::cos((2 * x + 1) * v * M_PI / 16);
      out[8 * v + u] = s * (v ? 0.5 : M_SQRT1_2 * 0.5);
    }
}

// One plane of one field: rows of the frame plane starting at `parity`, every second row.
struct Field {
  const uint8_t* base;
  int stride;  // bytes between rows of the field (two frame rows)
  int width, height;
  int at(int x, int y) const {
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return base[y * stride + x];
  }
};

struct Frame {
  std::vector<uint8_t> y, cb, cr;
  int w, h;
  Field frame(int plane) const {
    const std::vector<uint8_t>& p = plane == 0 ? y : (plane == 1 ? cb : cr);
    int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    return Field{p.data(), pw, pw, ph};
  }
  Field field(int plane, int parity) const {
    const std::vector<uint8_t>& p = plane == 0 ? y : (plane == 1 ? cb : cr);
    int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    return Field{p.data() + parity * pw, 2 * pw, pw, ph / 2};
  }
};

class FieldEncoder {
 public:
  // display_h: the height the sequence header gives (0: h, the coded height); vlc: the
  // coefficients in the run-level codes of table B.14 instead of escapes throughout.
  FieldEncoder(int w, int h, int quant, int display_h = 0, bool vlc = false)
      : w_(w), h_(h), q_(quant), display_h_(display_h ? display_h : h), vlc_(vlc) {}

  void sequence() {
    bw_.start_code(0xB3);
    bw_.put(uint32_t(w_), 12);
    bw_.put(uint32_t(display_h_), 12);
    bw_.put(2, 4);       // 4:3
    bw_.put(4, 4);       // 29.97 Hz
    bw_.put(20000, 18);  // 8 Mbit/s
    bw_.put(1, 1);
    bw_.put(112, 10);
    bw_.put(0, 1);
    bw_.put(0, 2);  // default matrices
    bw_.start_code(0xB5);
    bw_.put(1, 4);
    bw_.put(0x48, 8);  // Main profile, Main level
    bw_.put(0, 1);     // interlaced sequence
    bw_.put(1, 2);     // 4:2:0
    bw_.put(0, 4);
    bw_.put(0, 12);
    bw_.put(1, 1);
    bw_.put(0, 8);
    bw_.put(0, 1);  // low_delay 0: the stream ends with a B frame
    bw_.put(0, 7);
    gop(true);
  }

  // A group-of-pictures header; an open one (not closed) has B pictures before its I picture
  // that refer to the group before.
  void gop(bool closed) {
    bw_.start_code(0xB8);
    bw_.put(0, 1 + 5 + 6);
    bw_.put(1, 1);
    bw_.put(0, 12);
    bw_.put(closed ? 1 : 0, 1);
    bw_.put(0, 1);
  }

  // One field picture of `cur` (parity), predicted from `ref` (parity ref_parity) when given.
  // `varied` (fields that have both reference fields) adds skipped macroblocks, 16x8 and
  // dual-prime prediction.
  void field(const Frame& cur, int parity, int temporal_reference, const Frame* ref, int ref_parity,
             bool varied = false) {
    const bool intra = ref == nullptr;
    bw_.start_code(0x00);
    bw_.put(uint32_t(temporal_reference), 10);
    bw_.put(intra ? 1 : 2, 3);
    bw_.put(0xFFFF, 16);
    if (!intra) bw_.put(7, 4);  // full_pel_forward_vector 0, forward_f_code 7
    bw_.put(0, 1);
    bw_.start_code(0xB5);
    bw_.put(8, 4);
    bw_.put(intra ? 15 : 2, 4);
    bw_.put(intra ? 15 : 2, 4);
    bw_.put(15, 4);
    bw_.put(15, 4);
    bw_.put(0, 2);                     // intra_dc_precision 8 bits
    bw_.put(uint32_t(parity + 1), 2);  // picture_structure: 1 top, 2 bottom
    bw_.put(0, 10);                    // flags (frame_pred_frame_dct 0, progressive_frame 0, ...)
    const int mbw = w_ / 16, mbh = h_ / 32;
    for (int my = 0; my < mbh; ++my) {
      bw_.start_code(uint8_t(my + 1));
      bw_.put(uint32_t(q_), 5);
      bw_.put(0, 1);
      int dc[3] = {128, 128, 128};
      int pmv[2][2] = {{0, 0}, {0, 0}};
      int increment = 1;
      for (int mx = 0; mx < mbw; ++mx) {
        const bool interior = mx > 0 && mx < mbw - 1 && my > 0 && my < mbh - 1;
        if (varied && mx % 7 == 3 && mx < mbw - 1) {
          // Skipped: predicted from the same-parity field with a zero vector; resets the predictors.
          ++increment;
          pmv[0][0] = pmv[0][1] = pmv[1][0] = pmv[1][1] = 0;
          continue;
        }
        for (; increment > 33; increment -= 33) bw_.put(0x008, 11);  // escape
        for (const auto& c : mpv_vlc::kMba)
          if (c.value == increment) {
            bw_.put(c.bits, c.len);
            break;
          }
        increment = 1;
        if (intra)
          intra_macroblock(cur, parity, mx, my, dc);
        else if (varied && interior && (mx + 2 * my) % 5 == 0)
          dual_prime_macroblock(pmv);
        else if (varied && interior && (mx + 2 * my) % 5 == 1)
          macroblock_16x8(pmv);
        else
          predicted_macroblock(cur, parity, *ref, ref_parity, mx, my, pmv[0]);
        if (!intra && !(varied && interior && (mx + 2 * my) % 5 <= 1)) {
          pmv[1][0] = pmv[0][0];
          pmv[1][1] = pmv[0][1];
        }
      }
    }
  }

  // The picture header and coding extension of a B field picture (f_codes 2).
  void b_picture_header(int parity, int temporal_reference) {
    bw_.start_code(0x00);
    bw_.put(uint32_t(temporal_reference), 10);
    bw_.put(3, 3);
    bw_.put(0xFFFF, 16);
    bw_.put(7, 4);  // forward: full_pel 0, f_code 7
    bw_.put(7, 4);  // backward
    bw_.put(0, 1);
    bw_.start_code(0xB5);
    bw_.put(8, 4);
    bw_.put(2, 4);
    bw_.put(2, 4);
    bw_.put(2, 4);
    bw_.put(2, 4);
    bw_.put(0, 2);
    bw_.put(uint32_t(parity + 1), 2);
    bw_.put(0, 10);
  }

  // One B field picture (parity) from the fields of the reference frames around it (the
  // opposite-parity field of the forward one, the same-parity field of the backward one):
  // forward, backward or both by macroblock, with skipped macroblocks repeating the one before.
  // Prediction only without `cur`; with it (and both references) the residuals of `cur` too.
  void b_field(int parity, int temporal_reference, const Frame* cur = nullptr, const Frame* fwd = nullptr,
               const Frame* bwd = nullptr) {
    b_picture_header(parity, temporal_reference);
    const int mbw = w_ / 16, mbh = h_ / 32;
    static const int kVec[3][2] = {{2, 0}, {1, -1}, {-2, 0}};
    for (int my = 0; my < mbh; ++my) {
      bw_.start_code(uint8_t(my + 1));
      bw_.put(uint32_t(q_), 5);
      bw_.put(0, 1);
      int pmv[2][2] = {{0, 0}, {0, 0}};  // [direction][component]
      int increment = 1;
      for (int mx = 0; mx < mbw; ++mx) {
        const bool interior = mx > 0 && mx < mbw - 1 && my > 0 && my < mbh - 1;
        if (interior && mx % 5 == 2) {
          ++increment;  // skipped: the previous macroblock's prediction again
          continue;
        }
        for (const auto& c : mpv_vlc::kMba)
          if (c.value == increment) {
            bw_.put(c.bits, c.len);
            break;
          }
        increment = 1;
        const int kind = (mx + my) % 3;  // 0 both directions, 1 forward, 2 backward
        int vec[2][2] = {{0, 0}, {0, 0}};
        for (int d = 0; d < 2; ++d)
          if (interior) {
            vec[d][0] = kVec[(mx + d) % 3][0];
            vec[d][1] = kVec[(mx + d) % 3][1];
          }
        const bool uses[2] = {kind != 2, kind != 1};
        const Frame* refs[2] = {fwd, bwd};
        const int ref_parity[2] = {1 - parity, parity};
        int levels[6][64];
        int cbp = 0;
        for (int b = 0; cur && b < 6; ++b) {
          const int plane = b < 4 ? 0 : b - 3;
          const Field f = cur->field(plane, parity);
          const int x0 = plane ? mx * 8 : mx * 16 + 8 * (b & 1), y0 = plane ? my * 8 : my * 16 + 8 * (b >> 1);
          double px[64], F[64];
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              int sum = 0, n = 0;
              for (int d = 0; d < 2; ++d) {
                if (!uses[d]) continue;
                const Field r = refs[d]->field(plane, ref_parity[d]);
                sum += pred(r, x0 + x, y0 + y, plane ? vec[d][0] / 2 : vec[d][0], plane ? vec[d][1] / 2 : vec[d][1]);
                ++n;
              }
              px[8 * y + x] = f.at(x0 + x, y0 + y) - (n == 2 ? (sum + 1) >> 1 : sum);
            }
          fdct(px, F);
          bool any = false;
          for (int i = 0; i < 64; ++i) {
            const double m = std::fabs(F[i]) / (2.0 * q_);
            const int l = m < 0.75 ? 0 : clamp_level(m - 0.25);
            levels[b][i] = F[i] < 0 ? -l : l;
            any |= l != 0;
          }
          if (any) cbp |= 1 << (5 - b);
        }
        // macroblock_type (table B.4): interpolated "10" / "11" coded, backward "010" / "011",
        // forward "0010" / "0011".
        const int coded = cbp ? 1 : 0;
        if (kind == 0)
          bw_.put(uint32_t(2 | coded), 2);
        else if (kind == 1)
          bw_.put(uint32_t(2 | coded), 4);
        else
          bw_.put(uint32_t(2 | coded), 3);
        bw_.put(1, 2);  // field-based
        for (int d = 0; d < 2; ++d) {
          if (!uses[d]) continue;
          bw_.put(uint32_t(ref_parity[d]), 1);  // field select
          motion_component(vec[d][0] - pmv[d][0]);
          motion_component(vec[d][1] - pmv[d][1]);
          pmv[d][0] = vec[d][0];
          pmv[d][1] = vec[d][1];
        }
        if (!cbp) continue;
        for (const auto& c : mpv_vlc::kCbp)
          if (c.value == cbp) {
            bw_.put(c.bits, c.len);
            break;
          }
        for (int b = 0; b < 6; ++b)
          if (cbp & (1 << (5 - b))) coefficients(levels[b], 0, false);
      }
    }
  }

  // Frame pictures (top field first, field DCT allowed): an I frame, or a P frame whose inner
  // macroblocks use dual-prime prediction and the others frame prediction with a zero vector,
  // all without residual.
  void frame_picture(const Frame& cur, int temporal_reference, bool intra) {
    bw_.start_code(0x00);
    bw_.put(uint32_t(temporal_reference), 10);
    bw_.put(intra ? 1 : 2, 3);
    bw_.put(0xFFFF, 16);
    if (!intra) bw_.put(7, 4);
    bw_.put(0, 1);
    bw_.start_code(0xB5);
    bw_.put(8, 4);
    bw_.put(intra ? 15 : 2, 4);
    bw_.put(intra ? 15 : 2, 4);
    bw_.put(15, 4);
    bw_.put(15, 4);
    bw_.put(0, 2);
    bw_.put(3, 2);  // frame picture
    bw_.put(1, 1);  // top_field_first
    bw_.put(0, 9);
    const int mbw = w_ / 16, mbh = h_ / 16;
    for (int my = 0; my < mbh; ++my) {
      bw_.start_code(uint8_t(my + 1));
      bw_.put(uint32_t(q_), 5);
      bw_.put(0, 1);
      int dc[3] = {128, 128, 128};
      int pmv[2] = {0, 0};  // horizontal, vertical in frame units
      for (int mx = 0; mx < mbw; ++mx) {
        bw_.put(1, 1);
        if (intra) {
          intra_macroblock(cur, -1, mx, my, dc);
          continue;
        }
        const bool inner = mx > 0 && mx < mbw - 1 && my > 0 && my < mbh - 1;
        bw_.put(1, 3);  // forward motion, not coded
        if (!inner || (mx + my) % 3 == 2) {
          bw_.put(2, 2);  // frame-based, zero vector
          motion_component(-pmv[0]);
          motion_component(-pmv[1]);
          pmv[0] = pmv[1] = 0;
          continue;
        }
        // Dual prime: vector (0, 2) or (1, 2) in field units; with the odd horizontal part the
        // derived vectors need diagonal half-sample interpolation as well.
        const int dx = mx % 2;
        bw_.put(3, 2);
        motion_component(dx - pmv[0]);
        dmvector(0);
        motion_component(2 - (pmv[1] >> 1));
        dmvector((mx + my) % 3 ? 1 : -1);
        pmv[0] = dx;
        pmv[1] = 4;
      }
    }
  }

  const std::vector<uint8_t>& finish() {
    bw_.start_code(0xB7);
    return bw_.bytes();
  }

 private:
  void dc_code(int diff, bool luma) {
    int a = diff < 0 ? -diff : diff, size = 0;
    while (a >> size) ++size;
    const auto& c = (luma ? mpv_vlc::kDcLuma : mpv_vlc::kDcChroma)[size];
    bw_.put(c.bits, c.len);
    if (size) bw_.put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
  }

  // Escape-coded run/level pairs from scan position `first`, then end of block.
  void coefficients(const int levels[64], int first, bool intra) {
    int run = 0;
    bool leading = true;  // the block's first coefficient
    for (int i = first; i < 64; ++i) {
      int l = levels[kZigzag[i]];
      if (!l) {
        ++run;
        continue;
      }
      const int a = l < 0 ? -l : l;
      if (vlc_ && run < 32 && a <= mpv_vlc::kMaxLevel[run]) {
        int index = a - 1;
        for (int r = 0; r < run; ++r) index += mpv_vlc::kMaxLevel[r];
        if (!intra && leading && run == 0 && a == 1)
          bw_.put(1, 1);  // the first coefficient of a non-intra block: "1s"
        else
          bw_.put(mpv_vlc::kTableZero[index].bits, mpv_vlc::kTableZero[index].len);
        bw_.put(l < 0 ? 1 : 0, 1);
      } else {
        bw_.put(0x1, 6);
        bw_.put(uint32_t(run), 6);
        bw_.put(uint32_t(l) & 0xFFF, 12);
      }
      run = 0;
      leading = false;
    }
    bw_.put(0x2, 2);
  }

  static int clamp_level(double v) {
    long l = std::lround(v);
    return int(l > 2047 ? 2047 : (l < -2047 ? -2047 : l));
  }

  void block_pixels(const Field& f, int x0, int y0, double out[64]) const {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) out[8 * y + x] = f.at(x0 + x, y0 + y);
  }

  // Parity -1: a macroblock of a frame picture (frame DCT).
  void intra_macroblock(const Frame& cur, int parity, int mx, int my, int dc[3]) {
    bw_.put(1, 1);  // macroblock_type: intra
    if (parity < 0) bw_.put(0, 1);  // dct_type: frame
    for (int b = 0; b < 6; ++b) {
      int plane = b < 4 ? 0 : b - 3;
      Field f = parity < 0 ? cur.frame(plane) : cur.field(plane, parity);
      int x0 = plane ? mx * 8 : mx * 16 + 8 * (b & 1), y0 = plane ? my * 8 : my * 16 + 8 * (b >> 1);
      double px[64], F[64];
      block_pixels(f, x0, y0, px);
      fdct(px, F);
      int levels[64];
      int dcq = int(std::lround(F[0] / 8.0));
      dcq = dcq < 0 ? 0 : (dcq > 255 ? 255 : dcq);
      int cc = plane;
      dc_code(dcq - dc[cc], cc == 0);
      dc[cc] = dcq;
      for (int i = 1; i < 64; ++i) levels[i] = clamp_level(F[i] * 16.0 / (kIntraMatrix[i] * 2.0 * q_));
      levels[0] = 0;
      coefficients(levels, 1, true);
    }
  }

  // Prediction of one sample from the reference field, the vector in half samples.
  static int pred(const Field& ref, int x, int y, int mvx2, int mvy2) {
    int ix = x + (mvx2 >> 1), iy = y + (mvy2 >> 1);
    int a = ref.at(ix, iy);
    if ((mvx2 & 1) && (mvy2 & 1))
      return (a + ref.at(ix + 1, iy) + ref.at(ix, iy + 1) + ref.at(ix + 1, iy + 1) + 2) >> 2;
    if (mvx2 & 1) return (a + ref.at(ix + 1, iy) + 1) >> 1;
    if (mvy2 & 1) return (a + ref.at(ix, iy + 1) + 1) >> 1;
    return a;
  }

  void motion_component(int delta) {
    const int r_size = 1, f = 2;  // f_code 2
    if (delta == 0) {
      bw_.put(1, 1);
      return;
    }
    int a = delta < 0 ? -delta : delta;
    int code = ((a - 1) >> r_size) + 1, residual = (a - 1) & (f - 1);
    const auto& c = mpv_vlc::kMotion[code];
    bw_.put(c.bits, c.len);
    bw_.put(delta < 0 ? 1 : 0, 1);
    bw_.put(uint32_t(residual), r_size);
  }

  void dmvector(int d) {
    if (d == 0)
      bw_.put(0, 1);
    else
      bw_.put(d > 0 ? 2 : 3, 2);
  }

  // Prediction only (no residual): the average of the same-parity field with vector (1, 2) and
  // the opposite-parity field with the derived vector.
  void dual_prime_macroblock(int pmv[2][2]) {
    bw_.put(1, 3);  // forward motion, not coded
    bw_.put(3, 2);  // dual prime
    const int mvx = 1, mvy = 2;
    motion_component(mvx - pmv[0][0]);
    dmvector(0);
    motion_component(mvy - pmv[0][1]);
    dmvector((pmv[0][0] + pmv[0][1]) % 2 ? 1 : -1);
    pmv[0][0] = pmv[1][0] = mvx;
    pmv[0][1] = pmv[1][1] = mvy;
  }

  // Prediction only: upper half from the top field, lower half from the bottom field.
  void macroblock_16x8(int pmv[2][2]) {
    bw_.put(1, 3);
    bw_.put(2, 2);  // 16x8
    const int v[2][2] = {{2, 0}, {1, 3}};
    for (int r = 0; r < 2; ++r) {
      bw_.put(uint32_t(r), 1);  // motion_vertical_field_select
      motion_component(v[r][0] - pmv[r][0]);
      motion_component(v[r][1] - pmv[r][1]);
      pmv[r][0] = v[r][0];
      pmv[r][1] = v[r][1];
    }
  }

  void predicted_macroblock(const Frame& cur, int parity, const Frame& ref, int ref_parity, int mx, int my,
                            int pmv[2]) {
    // A vector per macroblock, kept inside the reference field (decoders differ outside it).
    static const int kVectors[4][2] = {{4, 2}, {-3, 1}, {0, -2}, {3, -3}};
    int mvx = kVectors[(mx + my) % 4][0], mvy = kVectors[(mx + my) % 4][1];
    const int bx = mx * 16, by = my * 16;
    if (2 * bx + mvx < 0 || 2 * bx + mvx > 2 * w_ - 32 || 2 * by + mvy < 0 || 2 * by + mvy > h_ - 32) mvx = mvy = 0;
    int levels[6][64];
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
      int plane = b < 4 ? 0 : b - 3;
      Field f = cur.field(plane, parity), r = ref.field(plane, ref_parity);
      int x0 = plane ? mx * 8 : bx + 8 * (b & 1), y0 = plane ? my * 8 : by + 8 * (b >> 1);
      int cmx = plane ? mvx / 2 : mvx, cmy = plane ? mvy / 2 : mvy;
      double px[64], F[64];
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) px[8 * y + x] = f.at(x0 + x, y0 + y) - pred(r, x0 + x, y0 + y, cmx, cmy);
      fdct(px, F);
      bool any = false;
      for (int i = 0; i < 64; ++i) {
        // Non-intra reconstruction is (2|l| + 1) * 16 * scale / 32 with flat weights 16.
        double m = std::fabs(F[i]) / (2.0 * q_);
        int l = m < 0.75 ? 0 : clamp_level(m - 0.25);
        levels[b][i] = F[i] < 0 ? -l : l;
        any |= l != 0;
      }
      if (any) cbp |= 1 << (5 - b);
    }
    if (cbp) {
      bw_.put(1, 1);  // macroblock_type: forward motion, coded
    } else {
      bw_.put(1, 3);  // forward motion, not coded
    }
    bw_.put(1, 2);  // field_motion_type: field-based
    bw_.put(uint32_t(ref_parity), 1);
    motion_component(mvx - pmv[0]);
    motion_component(mvy - pmv[1]);
    pmv[0] = mvx;
    pmv[1] = mvy;
    if (!cbp) return;
    for (const auto& c : mpv_vlc::kCbp)
      if (c.value == cbp) {
        bw_.put(c.bits, c.len);
        break;
      }
    for (int b = 0; b < 6; ++b)
      if (cbp & (1 << (5 - b))) coefficients(levels[b], 0, false);
  }

  int w_, h_, q_, display_h_;
  bool vlc_;
  BitWriter bw_;
};

// A broadcast-like layout (--gop N --b M): anchors every M + 1 frames, an I frame (an I top
// field and a P bottom field from it) every N frames and P frames between (a top field from the
// anchor before, a bottom field from its own top field), each followed in coded order by the M
// frames before it as coded B field pairs from the anchors around them; groups after the first
// are open (their first B frames refer to the group before). The last frame is an anchor.
// Frames whose height is not a multiple of 32 are coded with their last row repeated down to
// the next one (as 1080-line pictures are coded in 1088 lines); the sequence header gives the
// height of the input.
void encode_gops(FieldEncoder& enc, const std::vector<Frame>& frames, int gop, int bframes) {
  const int n = int(frames.size()), step = bframes + 1;
  std::vector<int> anchors;
  for (int i = 0; i < n; i += step) anchors.push_back(i);
  if (anchors.back() != n - 1) anchors.push_back(n - 1);
  int group_start = 0;  // display index of the current group's first picture
  for (size_t a = 0; a < anchors.size(); ++a) {
    const int i = anchors[a];
    const bool intra = i % gop == 0;
    if (intra && i > 0) {
      // The B frames coded after this I frame are shown before it and belong to its group.
      group_start = anchors[a - 1] + 1;
      enc.gop(false);
    }
    const int tr = i - group_start;
    if (intra) {
      enc.field(frames[size_t(i)], 0, tr, nullptr, 0);
      enc.field(frames[size_t(i)], 1, tr, &frames[size_t(i)], 0);
    } else {
      enc.field(frames[size_t(i)], 0, tr, &frames[size_t(anchors[a - 1])], 1);
      enc.field(frames[size_t(i)], 1, tr, &frames[size_t(i)], 0);
    }
    if (a == 0) continue;
    const Frame& fwd = frames[size_t(anchors[a - 1])];
    for (int b = anchors[a - 1] + 1; b < i; ++b) {
      enc.b_field(0, b - group_start, &frames[size_t(b)], &fwd, &frames[size_t(i)]);
      enc.b_field(1, b - group_start, &frames[size_t(b)], &fwd, &frames[size_t(i)]);
    }
  }
}

int run(const std::vector<std::string>& args) {
  const char* usage = "usage: esgen mpeg2-fields IN.yuv WIDTH HEIGHT OUT.m2v [QUANT] [--gop N --b M]\n";
  if (args.size() < 4) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const int w = std::atoi(args[1].c_str()), h = std::atoi(args[2].c_str());
  int quant = 4, gop = 0, bframes = -1;
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--gop" && i + 1 < args.size()) {
      gop = std::atoi(args[++i].c_str());
    } else if (args[i] == "--b" && i + 1 < args.size()) {
      bframes = std::atoi(args[++i].c_str());
    } else if (i == 4 && args[i][0] != '-') {
      quant = std::atoi(args[i].c_str());
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  const bool gops = gop > 0 || bframes >= 0;
  if (gops && (gop < 1 || bframes < 0 || bframes > 7 || gop % (bframes + 1) != 0)) {
    std::fprintf(stderr, "esgen mpeg2-fields: --gop N --b M go together, N a multiple of M + 1, M below 8\n");
    return 2;
  }
  const int coded_h = gops ? (h + 31) / 32 * 32 : h;
  if (w <= 0 || h <= 0 || w % 16 || h % (gops ? 2 : 32) || w > 4095 || coded_h > 4095 || quant < 1 || quant > 31) {
    std::fprintf(stderr, "esgen mpeg2-fields: the size must be multiples of 16 x 32 below 4096 (an even height "
                         "with --gop), QUANT 1..31\n");
    return 2;
  }
  FILE* in = std::fopen(args[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "esgen mpeg2-fields: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::vector<Frame> frames;
  for (;;) {
    Frame f{std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w / 2) * (h / 2)),
            std::vector<uint8_t>(size_t(w / 2) * (h / 2)), w, h};
    if (std::fread(f.y.data(), 1, f.y.size(), in) != f.y.size() ||
        std::fread(f.cb.data(), 1, f.cb.size(), in) != f.cb.size() ||
        std::fread(f.cr.data(), 1, f.cr.size(), in) != f.cr.size())
      break;
    if (coded_h != h) {
      // The last row of each field repeated down to the coded height.
      auto pad = [&](std::vector<uint8_t>& plane, int pw, int ph, int to) {
        plane.resize(size_t(pw) * size_t(to));
        for (int r = ph; r < to; ++r)
          std::copy_n(&plane[size_t(r - 2) * size_t(pw)], pw, &plane[size_t(r) * size_t(pw)]);
      };
      pad(f.y, w, h, coded_h);
      pad(f.cb, w / 2, h / 2, coded_h / 2);
      pad(f.cr, w / 2, h / 2, coded_h / 2);
      f.h = coded_h;
    }
    frames.push_back(std::move(f));
  }
  std::fclose(in);
  if (frames.empty()) {
    std::fprintf(stderr, "esgen mpeg2-fields: no whole frame in %s\n", args[0].c_str());
    return 1;
  }
  FieldEncoder enc(w, coded_h, quant, h, gops);
  enc.sequence();
  if (gops) {
    encode_gops(enc, frames, gop, bframes);
  } else {
    // Coded order: the reference frames up to the last but two, then the last frame (a P pair
    // from the frame two before it), then the frame between as a B pair from both.
    const size_t n = frames.size(), refs = n >= 3 ? n - 2 : n;
    for (size_t i = 0; i < refs; ++i) {
      if (i == 0) {
        enc.field(frames[0], 0, 0, nullptr, 0);
        enc.field(frames[0], 1, 0, &frames[0], 0);  // bottom from the top field of the same frame
      } else {
        enc.field(frames[i], 0, int(i), &frames[i - 1], 1, true);  // top from the previous bottom field
        enc.field(frames[i], 1, int(i), &frames[i], 0, true);      // bottom from this frame's top field
      }
    }
    if (n >= 3) {
      // Plain field prediction: dual prime is not allowed across the B frame in between.
      enc.field(frames[n - 1], 0, int(n - 1), &frames[n - 3], 1);
      enc.field(frames[n - 1], 1, int(n - 1), &frames[n - 1], 0);
      enc.b_field(0, int(n - 2));
      enc.b_field(1, int(n - 2));
    }
  }
  const std::vector<uint8_t>& es = enc.finish();
  FILE* out = std::fopen(args[3].c_str(), "wb");
  if (!out || std::fwrite(es.data(), 1, es.size(), out) != es.size()) {
    std::fprintf(stderr, "esgen mpeg2-fields: cannot write %s\n", args[3].c_str());
    if (out) std::fclose(out);
    return 1;
  }
  std::fclose(out);
  return 0;
}

// esgen mpeg2-dual-prime IN.yuv WIDTH HEIGHT OUT.m2v: an I frame picture and P frame pictures
// with dual-prime macroblocks (from the first frames of IN).
int run_dual_prime(const std::vector<std::string>& args) {
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: esgen mpeg2-dual-prime IN.yuv WIDTH HEIGHT OUT.m2v\n");
    return 2;
  }
  const int w = std::atoi(args[1].c_str()), h = std::atoi(args[2].c_str());
  if (w <= 0 || h <= 0 || w % 16 || h % 32 || w > 4095 || h > 4095) {
    std::fprintf(stderr, "esgen mpeg2-dual-prime: the size must be multiples of 16 x 32 below 4096\n");
    return 2;
  }
  FILE* in = std::fopen(args[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "esgen mpeg2-dual-prime: cannot read %s\n", args[0].c_str());
    return 1;
  }
  Frame f{std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w / 2) * (h / 2)),
          std::vector<uint8_t>(size_t(w / 2) * (h / 2)), w, h};
  bool ok = std::fread(f.y.data(), 1, f.y.size(), in) == f.y.size() &&
            std::fread(f.cb.data(), 1, f.cb.size(), in) == f.cb.size() &&
            std::fread(f.cr.data(), 1, f.cr.size(), in) == f.cr.size();
  std::fclose(in);
  if (!ok) {
    std::fprintf(stderr, "esgen mpeg2-dual-prime: no whole frame in %s\n", args[0].c_str());
    return 1;
  }
  FieldEncoder enc(w, h, 4);
  enc.sequence();
  enc.frame_picture(f, 0, true);
  enc.frame_picture(f, 1, false);
  enc.frame_picture(f, 2, false);
  const std::vector<uint8_t>& es = enc.finish();
  FILE* out = std::fopen(args[3].c_str(), "wb");
  if (!out || std::fwrite(es.data(), 1, es.size(), out) != es.size()) {
    std::fprintf(stderr, "esgen mpeg2-dual-prime: cannot write %s\n", args[3].c_str());
    if (out) std::fclose(out);
    return 1;
  }
  std::fclose(out);
  return 0;
}

const esgen::Registration kRegistration("mpeg2-fields", "IN.yuv WIDTH HEIGHT OUT.m2v [QUANT] [--gop N --b M]", run);
const esgen::Registration kDualPrime("mpeg2-dual-prime", "IN.yuv WIDTH HEIGHT OUT.m2v", run_dual_prime);

}  // namespace
