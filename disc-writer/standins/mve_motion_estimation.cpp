// stands in for: disc-writer/video-transcoder/encoder/motion_estimation.cpp
// The MPEG-2 encoder's motion-estimation driver and searches, with the zero vector only: P
// macroblocks forward frame prediction, B macroblocks interpolated, intra when the zero
// vector's squared error exceeds the variance and reaches 2304; the pre-search records get
// the zero vector's costs and the variances. Set-up functions and reduced-image builders do
// nothing.
#include <string.h>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"

// The three set-up functions take a 32-bit argument, ignore it and keep no state, so they may be
// called in any order or not at all.
void setup_rezSearch(uint32_t) {}
void setup_rez16Search(uint32_t) {}
void setup_rez4Search(uint32_t) {}
void* motion_estimation_proc(void*) { return nullptr; }
void ConvertToRezImage(stMpegVideoEncoder*, TpictureData_tag*) {}
void ConvertToRez16Image(stMpegVideoEncoder*, TpictureData_tag*) {}

namespace {

// Walks the picture in raster order and fills one record per macroblock, so `mbi` must hold at
// least `mb_count` entries. With a zero vector the reference block lies at the same offset as the
// current one, hence one `o` serves the pictures read here. A type 3 picture without `newref`
// falls back to forward prediction.
void zero_vector_decision(stMpegVideoEncoder* h, TpictureData_tag* oldref, TpictureData_tag* newref,
                          TpictureData_tag* cur, mbinfo* mbi) {
  const int32_t w = h->fix.width, type = h->dyn.picture_coding_type;
  // The kernels are atomic function pointers; loading them once before the loop keeps one choice
  // for the whole picture.
  const auto var = mve_dist.variance.load(std::memory_order_relaxed);
  const auto d2 = mve_dist.dist2.load(std::memory_order_relaxed);
  const auto bd2 = mve_dist.bdist2.load(std::memory_order_relaxed);
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    // Offset of the macroblock's top left sample. With a width of 720 and 45 macroblocks per row,
    // k = 47 is row 1, column 2: 1 * 16 * 720 + 2 * 16 = 11552.
    const ptrdiff_t o = ptrdiff_t(k / h->fix.mb_width) * 16 * w + (k % h->fix.mb_width) * 16;
    const uint8_t* c = cur->Y + o;
    const int32_t v = var(c, w);
    const int32_t vmc = type == 3 && newref ? bd2(oldref->Y + o, newref->Y + o, c, w, 0, 0, 0, 0, 16)
                                            : d2(oldref->Y + o, c, w, 0, 0, 16);
    mbinfo& m = mbi[k];
    memset(m.MV, 0, sizeof m.MV);
    memset(m.mv_field_sel, 0, sizeof m.mv_field_sel);
    m.dmvector[0] = m.dmvector[1] = 0;
    m.motion_type = 2;
    // Both tests must hold for intra. An error of 3000 against a variance of 2500 gives intra;
    // 2000 against 1000 stays predicted, being below 2304, and so does an error equal to the
    // variance.
    if (vmc > v && vmc >= 2304) {
      m.mb_type = kMbIntra;
      m.error = v;
    } else {
      m.mb_type = type == 3 && newref ? (kMbMotionForward | kMbMotionBackward) : kMbMotionForward;
      m.error = vmc;
    }
  }
}

}  // namespace

int32_t motion_estimation(stMpegVideoEncoder* h, TpictureData_tag*, TpictureData_tag*, TpictureData_tag* oldref,
                          TpictureData_tag* newref, TpictureData_tag* cur, TpictureData_tag*, int32_t, int32_t,
                          int32_t, int32_t, mbinfo* mbi, int32_t, int32_t) {
  zero_vector_decision(h, oldref, newref, cur, mbi);
  return 0;
}

void DoMotionEstimation(stMpegVideoEncoder* h, TpictureData_tag*, TpictureData_tag*, TpictureData_tag* oldref,
                        TpictureData_tag* newref, TpictureData_tag* cur, TpictureData_tag*, mbinfo* mbi, int32_t,
                        int32_t) {
  zero_vector_decision(h, oldref, newref, cur, mbi);
}

// Does nothing when the picture has no `premb` records.
void StoreFrameVariance(stMpegVideoEncoder* h, TpictureData_tag* p) {
  const int32_t w = h->fix.width;
  const auto var = mve_dist.variance.load(std::memory_order_relaxed);
  for (int32_t k = 0; p->premb && k < h->fix.mb_count; ++k) {
    const ptrdiff_t o = ptrdiff_t(k / h->fix.mb_width) * 16 * w + (k % h->fix.mb_width) * 16;
    TpreMBInfo_tag& r = p->premb[k];
    r.variance[0] = var(p->Y + o, w);
    // The doubled stride steps over every other line: entry 1 starts on the macroblock's first
    // line and entry 2 on its second, so they measure the two fields apart.
    r.variance[1] = var(p->Y + o, 2 * w);
    r.variance[2] = var(p->Y + o + w, 2 * w);
  }
}

void DoPreMotionEstimation(stMpegVideoEncoder* h, TpictureData_tag* forward, TpictureData_tag* backward,
                           TpictureData_tag* cur, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  StoreFrameVariance(h, cur);
  const int32_t w = h->fix.width;
  const auto sad = mve_dist.dist1_00.load(std::memory_order_relaxed);
  for (int32_t k = 0; cur->premb && k < h->fix.mb_count; ++k) {
    const ptrdiff_t o = ptrdiff_t(k / h->fix.mb_width) * 16 * w + (k % h->fix.mb_width) * 16;
    TpreMBInfo_tag& r = cur->premb[k];
    // This fill marks the vectors as unset with the largest values and must come before the two
    // assignments below, which it would otherwise overwrite.
    for (auto& kind : r.mv)
      for (Tmv_tag& v : kind) v = {32767, 32767, 2147483647};
    // A missing forward picture gets the largest cost, but a missing backward picture gets cost 0.
    r.mv[0][0] = {0, 0, forward ? sad(forward->Y + o, cur->Y + o, w, 16, 65536) : 2147483647};
    r.mv[0][1] = {0, 0, backward ? sad(backward->Y + o, cur->Y + o, w, 16, 65536) : 0};
    r.type_hint = backward ? 12 : 8;
  }
}
