// esgen h264-fields: H.264 streams made of field pictures (CAVLC), which libx264 does not write.
//
//   esgen h264-fields OUT.264 [--frames N] [--size WxH] [--slices N] [--seed S] [--deblock IDC]
//                             [--plane 0|1] [--mixed 0|1|2] [--bottom-first 0|1]
//
// Every frame is a pair of field pictures, top field first. The first frame is an IDR top field
// of I_PCM and intra 16x16 macroblocks with a P bottom field predicted from it; then reference
// frames of two P fields (referencing the fields of the previous frames and the same frame's
// first field) alternate, in decoding order, with non-reference B frames shown between them,
// whose fields use spatial and temporal direct prediction by turns. Macroblock kinds, reference
// indices, motion vector differences, skip runs and direct blocks are drawn from a seeded
// generator. Residuals stay empty (coded_block_pattern 0, intra 16x16 with an empty DC block):
// the picture content comes from the I_PCM samples and the prediction alone, so every decoder
// reconstructs the same pictures. WIDTH is a multiple of 16, HEIGHT of 32. --plane 0 leaves out
// the plane intra modes, the only ones here that read the top-left neighbour sample.
//
// --mixed 1 codes some frames as frame pictures (without MBAFF) among the field pairs: every
// other P frame, and B frames so that over four B frames every pairing of a field or frame B
// picture with a field or frame co-located picture, in both direct modes, occurs once.
// --mixed 2 makes those frame pictures MBAFF frames (mb_adaptive_frame_field_flag 1) of frame
// and field macroblock pairs drawn at random, whose intra macroblocks are I_PCM only.
// --bottom-first 1 shows the bottom field of the P field pairs first (the lower POC) although
// it is coded second: a frame over such a pair takes it, nearer, as its co-located field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/esgen/esgen.h"

namespace {

class Rbsp {
 public:
  void bit(uint32_t b) { put(b & 1, 1); }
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
  void ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    put(uint32_t(x), len + 1);
  }
  void se(int v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  // te(v) with the range 0..cMax (cMax > 0).
  void te(uint32_t v, uint32_t cMax) {
    if (cMax == 1)
      bit(!v);
    else
      ue(v);
  }
  bool aligned() const { return n_ == 0; }
  void align_zero() {
    while (n_) put(0, 1);
  }
  void trailing() {
    bit(1);
    align_zero();
  }
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

// Start code, header byte, the payload with emulation prevention.
void append_nal(std::vector<uint8_t>& es, int refIdc, int type, const std::vector<uint8_t>& rbsp) {
  es.insert(es.end(), {0, 0, 0, 1, uint8_t(refIdc << 5 | type)});
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros == 2 && b <= 3) {
      es.push_back(3);
      zeros = 0;
    }
    es.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  int below(int n) { return int(next() % uint32_t(n)); }
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }
};

struct Options {
  int frames = 5, width = 176, height = 128, slices = 1, deblock = 0, plane = 1, mixed = 0, bottomFirst = 0;
  uint64_t seed = 1;
};

constexpr int kLog2MaxFrameNum = 4, kLog2MaxPocLsb = 8, kMaxRefFrames = 2;

std::vector<uint8_t> sps(const Options& o) {
  Rbsp w;
  w.put(100, 8);  // High
  w.put(0, 8);    // constraint flags
  w.put(21, 8);   // level 2.1
  w.ue(0);        // seq_parameter_set_id
  w.ue(1);        // chroma_format_idc 4:2:0
  w.ue(0);        // bit_depth_luma_minus8
  w.ue(0);        // bit_depth_chroma_minus8
  w.bit(0);       // qpprime_y_zero_transform_bypass_flag
  w.bit(0);       // seq_scaling_matrix_present_flag
  w.ue(kLog2MaxFrameNum - 4);
  w.ue(0);  // pic_order_cnt_type
  w.ue(kLog2MaxPocLsb - 4);
  w.ue(kMaxRefFrames);
  w.bit(0);  // gaps_in_frame_num_value_allowed_flag
  w.ue(uint32_t(o.width / 16 - 1));
  w.ue(uint32_t(o.height / 32 - 1));  // map units are field macroblock rows
  w.bit(0);                           // frame_mbs_only_flag
  w.bit(o.mixed == 2);                // mb_adaptive_frame_field_flag
  w.bit(1);                           // direct_8x8_inference_flag
  w.bit(0);                           // frame_cropping_flag
  w.bit(1);                           // vui_parameters_present_flag
  w.bit(0);                           // aspect_ratio_info_present_flag
  w.bit(0);                           // overscan_info_present_flag
  w.bit(0);                           // video_signal_type_present_flag
  w.bit(0);                           // chroma_loc_info_present_flag
  w.bit(1);                           // timing_info_present_flag
  w.put(1001, 32);
  w.put(60000, 32);
  w.bit(1);   // fixed_frame_rate_flag
  w.bit(0);   // nal_hrd_parameters_present_flag
  w.bit(0);   // vcl_hrd_parameters_present_flag
  w.bit(0);   // pic_struct_present_flag
  w.bit(1);   // bitstream_restriction_flag
  w.bit(1);   // motion_vectors_over_pic_boundaries_flag
  w.ue(0);    // max_bytes_per_pic_denom
  w.ue(0);    // max_bits_per_mb_denom
  w.ue(16);   // log2_max_mv_length_horizontal
  w.ue(16);   // log2_max_mv_length_vertical
  w.ue(1);    // max_num_reorder_frames
  w.ue(3);    // max_dec_frame_buffering
  w.trailing();
  return w.bytes();
}

std::vector<uint8_t> pps(const Options& o) {
  Rbsp w;
  w.ue(0);   // pic_parameter_set_id
  w.ue(0);   // seq_parameter_set_id
  w.bit(0);  // entropy_coding_mode_flag: CAVLC
  w.bit(o.mixed != 0);  // bottom_field_pic_order_in_frame_present_flag
  w.ue(0);   // num_slice_groups_minus1
  w.ue(0);   // num_ref_idx_l0_default_active_minus1
  w.ue(0);   // num_ref_idx_l1_default_active_minus1
  w.bit(0);  // weighted_pred_flag
  w.put(0, 2);
  w.se(0);   // pic_init_qp_minus26
  w.se(0);   // pic_init_qs_minus26
  w.se(0);   // chroma_qp_index_offset
  w.bit(1);  // deblocking_filter_control_present_flag
  w.bit(0);  // constrained_intra_pred_flag
  w.bit(0);  // redundant_pic_cnt_present_flag
  w.trailing();
  return w.bytes();
}

enum SliceType { kP = 0, kB = 1, kI = 2 };

struct Field {
  SliceType type;
  bool frame, bottom, idr, reference, spatial;
  int frameNum, poc;
  int refsL0, refsL1;  // pictures in each list
};

class FieldWriter {
 public:
  FieldWriter(const Options& o, Rng& rng) : o_(o), rng_(rng), mbw_(o.width / 16), mbh_(o.height / 32) {}

  void write(std::vector<uint8_t>& es, const Field& f) {
    const int mbs = mbw_ * mbh_ * (f.frame ? 2 : 1);
    const bool mbaff = f.frame && o_.mixed == 2;
    const int units = mbaff ? mbs / 2 : mbs;  // slices start at macroblock pairs in MBAFF frames
    slice_.assign(size_t(mbs), -1);
    pcm_.assign(size_t(mbs), false);
    const int slices = o_.slices < 1 ? 1 : (o_.slices > units ? units : o_.slices);
    for (int s = 0; s < slices; ++s) {
      const int first = units * s / slices, end = units * (s + 1) / slices;
      Rbsp w;
      header(w, f, first);
      if (mbaff) {
        bodyMbaff(w, f, first, end);
        w.trailing();
        append_nal(es, f.reference ? 2 : 0, 1, w.bytes());
        continue;
      }
      for (int mb = first; mb < end; ++mb) slice_[size_t(mb)] = s;
      body(w, f, first, end);
      w.trailing();
      append_nal(es, f.reference ? 2 : 0, f.idr ? 5 : 1, w.bytes());
    }
  }

 private:
  void header(Rbsp& w, const Field& f, int first) {
    w.ue(uint32_t(first));
    w.ue(uint32_t(f.type) + 5);
    w.ue(0);
    w.put(uint32_t(f.frameNum), kLog2MaxFrameNum);
    w.bit(!f.frame);  // field_pic_flag
    if (!f.frame) w.bit(f.bottom);
    if (f.idr) w.ue(0);
    w.put(uint32_t(f.poc) & ((1u << kLog2MaxPocLsb) - 1), kLog2MaxPocLsb);
    if (o_.mixed && f.frame) w.se(2);  // delta_pic_order_cnt_bottom: the fields' POC distance
    if (f.type == kB) w.bit(f.spatial);
    if (f.type != kI) {
      w.bit(1);  // num_ref_idx_active_override_flag
      w.ue(uint32_t(f.refsL0 - 1));
      if (f.type == kB) w.ue(uint32_t(f.refsL1 - 1));
      w.bit(0);  // ref_pic_list_modification_flag_l0
      if (f.type == kB) w.bit(0);
    }
    if (f.reference) {
      if (f.idr) {
        w.bit(0);  // no_output_of_prior_pics_flag
        w.bit(0);  // long_term_reference_flag
      } else {
        w.bit(0);  // adaptive_ref_pic_marking_mode_flag
      }
    }
    w.se(rng_.range(-4, 8));  // slice_qp_delta: QP 22..34
    w.ue(uint32_t(o_.deblock));
    if (o_.deblock != 1) {
      w.se(rng_.range(-2, 2));
      w.se(rng_.range(-2, 2));
    }
  }

  bool available(int mb, int nb) const { return nb >= 0 && slice_[size_t(nb)] == slice_[size_t(mb)]; }
  int left(int mb) const { return mb % mbw_ ? mb - 1 : -1; }
  int top(int mb) const { return mb >= mbw_ ? mb - mbw_ : -1; }
  int topLeft(int mb) const { return (mb % mbw_ && mb >= mbw_) ? mb - mbw_ - 1 : -1; }

  void body(Rbsp& w, const Field& f, int first, int end) {
    int run = 0;
    for (int mb = first; mb < end; ++mb) {
      const int kind = rng_.below(20);
      if (f.type != kI && kind < 5) {
        ++run;  // P_Skip / B_Skip
        continue;
      }
      if (f.type != kI) {
        w.ue(uint32_t(run));
        run = 0;
      }
      const int intraBase = f.type == kI ? 0 : f.type == kP ? 5 : 23;
      if (f.type == kI || kind >= 18) {
        if (f.type == kI ? kind < 12 : kind == 19)
          pcm(w, f, mb, intraBase);
        else
          intra16(w, mb, intraBase);
        continue;
      }
      if (f.type == kP)
        pMacroblock(w, f);
      else
        bMacroblock(w, f);
    }
    if (run) w.ue(uint32_t(run));
  }

  // Macroblock pairs of an MBAFF frame: each pair frame or field coded, its flag sent with its
  // first macroblock that is not skipped; field macroblocks index twice as many references.
  void bodyMbaff(Rbsp& w, const Field& f, int first, int end) {
    int run = 0;
    for (int pair = first; pair < end; ++pair) {
      const bool fieldPair = rng_.below(2) == 1;
      bool flagSent = false;
      for (int half = 0; half < 2; ++half) {
        const int kind = rng_.below(20);
        if (kind < 5) {
          ++run;
          continue;
        }
        w.ue(uint32_t(run));
        run = 0;
        if (!flagSent) w.bit(fieldPair);
        flagSent = true;
        if (kind >= 18) {
          pcm(w, f, 2 * pair + half, f.type == kP ? 5 : 23);
          continue;
        }
        Field g = f;
        if (fieldPair) g.refsL0 *= 2, g.refsL1 *= 2;
        if (f.type == kP)
          pMacroblock(w, g);
        else
          bMacroblock(w, g);
      }
    }
    if (run) w.ue(uint32_t(run));
  }

  // Texture of the I_PCM samples: gradients, stripes and noise that change by place and field.
  uint8_t sample(int plane, int x, int y, int parity) {
    const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(plane * 2 + parity) * 83492791u;
    const int base = plane == 0 ? 40 + ((x * 3 + y * 5) & 127) + ((x / 8 + y / 4) & 1) * 40 : 80 + ((x * 7 - y * 3 + plane * 50) & 63);
    return uint8_t(base + int(h % 23u));
  }

  void pcm(Rbsp& w, const Field& f, int mb, int intraBase) {
    w.ue(uint32_t(intraBase + 25));
    w.align_zero();
    const int x0 = mb % mbw_ * 16, y0 = mb / mbw_ * 16, parity = f.bottom;
    // Frame rows of the macroblock's rows.
    auto row = [&](int y) { return f.frame ? y : 2 * y + parity; };
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) w.put(sample(0, x0 + x, row(y0 + y), 0), 8);
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) w.put(sample(plane, x0 / 2 + x, row(y0 / 2 + y), 0), 8);
    pcm_[size_t(mb)] = true;
  }

  // Intra 16x16 with coded_block_pattern 0: only the DC block's coeff_token (no coefficients),
  // coded with the table its neighbours' coefficient counts select (I_PCM blocks count 16).
  void intra16(Rbsp& w, int mb, int intraBase) {
    const bool a = available(mb, left(mb)), b = available(mb, top(mb)), d = available(mb, topLeft(mb));
    std::vector<int> modes{2};
    if (b) modes.push_back(0);
    if (a) modes.push_back(1);
    if (a && b && d && o_.plane) modes.push_back(3);
    const int mode = modes[size_t(rng_.below(int(modes.size())))];
    std::vector<int> chroma{0};
    if (a) chroma.push_back(1);
    if (b) chroma.push_back(2);
    if (a && b && d && o_.plane) chroma.push_back(3);
    w.ue(uint32_t(intraBase + 1 + mode));
    w.ue(uint32_t(chroma[size_t(rng_.below(int(chroma.size())))]));
    w.se(0);  // mb_qp_delta
    const int nA = a ? (pcm_[size_t(left(mb))] ? 16 : 0) : 0, nB = b ? (pcm_[size_t(top(mb))] ? 16 : 0) : 0;
    const int nC = a && b ? (nA + nB + 1) >> 1 : a ? nA : nB;
    if (nC < 2)
      w.put(1, 1);
    else if (nC < 4)
      w.put(3, 2);
    else if (nC < 8)
      w.put(15, 4);
    else
      w.put(3, 6);
  }

  int mvd() {
    const int r = rng_.below(16);
    if (r == 0) return rng_.range(-160, 160);  // far, sometimes outside the picture
    if (r < 4) return 0;
    return rng_.range(-14, 14);
  }
  void refIdx(Rbsp& w, int refs) {
    if (refs > 1) w.te(uint32_t(rng_.below(refs)), uint32_t(refs - 1));
  }

  void pMacroblock(Rbsp& w, const Field& f) {
    const int type = rng_.below(5);  // 16x16, 16x8, 8x16, 8x8, 8x8 with reference 0
    w.ue(uint32_t(type));
    if (type < 3) {
      const int parts = type == 0 ? 1 : 2;
      for (int i = 0; i < parts; ++i) refIdx(w, f.refsL0);
      for (int i = 0; i < 2 * parts; ++i) w.se(mvd());
    } else {
      int sub[4];
      for (int& s : sub) {
        s = rng_.below(4);
        w.ue(uint32_t(s));
      }
      if (type == 3)
        for (int i = 0; i < 4; ++i) refIdx(w, f.refsL0);
      for (int s : sub) {
        const int parts = s == 0 ? 1 : s == 3 ? 4 : 2;
        for (int i = 0; i < 2 * parts; ++i) w.se(mvd());
      }
    }
    w.ue(0);  // coded_block_pattern 0
  }

  // Prediction lists of the two partitions of B mb_types 4..21 (1 list 0, 2 list 1, 3 both).
  static constexpr int kBParts[18][2] = {{1, 1}, {1, 1}, {2, 2}, {2, 2}, {1, 2}, {1, 2}, {2, 1}, {2, 1}, {1, 3},
                                         {1, 3}, {2, 3}, {2, 3}, {3, 1}, {3, 1}, {3, 2}, {3, 2}, {3, 3}, {3, 3}};
  // Sub-macroblock types 1..12: prediction lists and partition count.
  static constexpr int kBSub[13][2] = {{0, 4}, {1, 1}, {2, 1}, {3, 1}, {1, 2}, {1, 2}, {2, 2},
                                       {2, 2}, {3, 2}, {3, 2}, {1, 4}, {2, 4}, {3, 4}};

  void bMacroblock(Rbsp& w, const Field& f) {
    const int r = rng_.below(10);
    if (r < 2) {
      w.ue(0);  // B_Direct_16x16
    } else if (r < 4) {
      const int pred = 1 + rng_.below(3);
      w.ue(uint32_t(pred));
      if (pred & 1) refIdx(w, f.refsL0);
      if (pred & 2) refIdx(w, f.refsL1);
      if (pred & 1)
        for (int i = 0; i < 2; ++i) w.se(mvd());
      if (pred & 2)
        for (int i = 0; i < 2; ++i) w.se(mvd());
    } else if (r < 7) {
      const int type = 4 + rng_.below(18);
      const int* pred = kBParts[type - 4];
      w.ue(uint32_t(type));
      for (int i = 0; i < 2; ++i)
        if (pred[i] & 1) refIdx(w, f.refsL0);
      for (int i = 0; i < 2; ++i)
        if (pred[i] & 2) refIdx(w, f.refsL1);
      for (int i = 0; i < 2; ++i)
        if (pred[i] & 1)
          for (int k = 0; k < 2; ++k) w.se(mvd());
      for (int i = 0; i < 2; ++i)
        if (pred[i] & 2)
          for (int k = 0; k < 2; ++k) w.se(mvd());
    } else {
      w.ue(22);  // B_8x8
      int sub[4];
      for (int& s : sub) {
        s = rng_.below(3) == 0 ? 0 : rng_.below(13);  // direct 8x8 often
        w.ue(uint32_t(s));
      }
      for (int l = 1; l <= 2; ++l)
        for (int s : sub)
          if (s && (kBSub[s][0] & l)) refIdx(w, l == 1 ? f.refsL0 : f.refsL1);
      for (int l = 1; l <= 2; ++l)
        for (int s : sub)
          if (s && (kBSub[s][0] & l))
            for (int i = 0; i < 2 * kBSub[s][1]; ++i) w.se(mvd());
    }
    w.ue(0);  // coded_block_pattern 0
  }

  const Options& o_;
  Rng& rng_;
  int mbw_, mbh_;
  std::vector<int> slice_;
  std::vector<bool> pcm_;
};

bool parse(const std::vector<std::string>& args, Options* o, std::string* out) {
  if (args.empty()) return false;
  *out = args[0];
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string &a = args[i], &v = args[i + 1];
    if (a == "--frames")
      o->frames = std::atoi(v.c_str());
    else if (a == "--size") {
      if (std::sscanf(v.c_str(), "%dx%d", &o->width, &o->height) != 2) return false;
    } else if (a == "--slices")
      o->slices = std::atoi(v.c_str());
    else if (a == "--seed")
      o->seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--deblock")
      o->deblock = std::atoi(v.c_str());
    else if (a == "--plane")
      o->plane = std::atoi(v.c_str());
    else if (a == "--mixed")
      o->mixed = std::atoi(v.c_str());
    else if (a == "--bottom-first")
      o->bottomFirst = std::atoi(v.c_str());
    else
      return false;
  }
  return o->frames >= 1 && o->frames <= 60 && o->width >= 16 && o->width % 16 == 0 && o->width <= 1920 &&
         o->height >= 32 && o->height % 32 == 0 && o->height <= 1088 && o->deblock >= 0 && o->deblock <= 2;
}

int run(const std::vector<std::string>& args) {
  Options o;
  std::string out;
  if (!parse(args, &o, &out)) {
    std::fprintf(stderr, "esgen h264-fields: bad arguments\n");
    return 2;
  }
  Rng rng{o.seed * 2654435761ull + 12345};
  std::vector<uint8_t> es;
  append_nal(es, 3, 7, sps(o));
  append_nal(es, 3, 8, pps(o));
  FieldWriter writer(o, rng);

  // Decoding order: display frame 0, then 2, 1, 4, 3, ...; the odd frames are B frames, a
  // trailing even count ends on a P frame.
  std::vector<int> order{0};
  for (int d = 2; d < o.frames; d += 2) {
    order.push_back(d);
    order.push_back(d - 1);
  }
  if (o.frames % 2 == 0) order.push_back(o.frames - 1);

  int prevRefFrameNum = 0, refFrames = 0, bFrames = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const int d = order[k];
    const bool isB = d % 2 == 1 && d + 1 < o.frames;
    const int frameNum = k == 0 ? 0 : (prevRefFrameNum + 1) % (1 << kLog2MaxFrameNum);
    const bool frame = o.mixed && k > 0 && (isB ? bFrames % 2 == 1 : refFrames % 2 == 1);
    for (int parity = 0; parity < (frame ? 1 : 2); ++parity) {
      Field f{};
      f.frame = frame;
      f.bottom = parity == 1;
      f.poc = 4 * d + 2 * (o.bottomFirst && !isB && k > 0 && !frame ? 1 - parity : parity);
      f.frameNum = frameNum;
      f.idr = k == 0 && parity == 0;
      f.reference = !isB;
      if (isB) {
        f.type = kB;
        f.spatial = o.mixed ? bFrames / 2 % 2 == 0 : bFrames % 2 == 0;
        const int fields = (frame ? 1 : 2) * (refFrames < kMaxRefFrames ? refFrames : kMaxRefFrames);
        f.refsL0 = f.spatial ? 1 + rng.below(fields) : fields;  // temporal: every field is in list 0
        f.refsL1 = 1 + rng.below(fields);
      } else if (f.idr) {
        f.type = kI;
      } else {
        f.type = kP;
        // The sliding window drops the oldest frame once a new first field is stored. A first
        // field references the previous frame's fields only: the B frame decoded next takes it
        // as its co-located picture, and temporal direct needs its references still stored.
        const int before = refFrames < kMaxRefFrames ? refFrames : kMaxRefFrames;
        const int fields = frame ? 1 : parity == 0 ? (before < 1 ? 0 : 2) : 2 * (before < 1 ? 0 : 1) + 1;
        f.refsL0 = 1 + rng.below(fields);
      }
      writer.write(es, f);
    }
    if (isB) {
      ++bFrames;
    } else {
      ++refFrames;
      prevRefFrameNum = frameNum;
    }
  }
  if (!esgen::write_file(out, es)) {
    std::fprintf(stderr, "esgen h264-fields: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

const esgen::Registration kFields("h264-fields",
                                  "OUT.264 [--frames N] [--size WxH] [--slices N] [--seed S] [--deblock IDC] [--plane 0|1] "
                                  "[--mixed 0|1|2] [--bottom-first 0|1]",
                                  run);

}  // namespace
