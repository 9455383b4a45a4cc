// The encoder's pixel-domain core: prediction of every macroblock into the prediction
// picture, the frame/field DCT decision, the forward transform with the content measures,
// and the reconstruction of reference pictures as a decoder rebuilds them; split into bands
// of macroblock rows over the handle's job manager. Also the vector writing, dual-prime
// vectors, the coefficient low-pass filter and the allocation wrappers.
#include <immintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/rate_control.h"
#include "disc-writer/video-transcoder/encoder/transform_kernels.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"
#include "platform/ipp/mpeg2_idct.h"

namespace {
// Relaxed order suffices because each kernel pointer is loaded and used on its own and publishes
// no other data. It gives no order between two pointers, so a setup call made while bands are
// running could be seen half applied.
constexpr auto kRelaxed = std::memory_order_relaxed;
}

// Bit 0x20 of word picks the SSE2 kernels. The align8 and align16 slots get the same function; the
// band code below loads only the align8 ones.
void setup_pred(uint32_t word) {
  const bool sse2 = word & 0x20;
  mve_kernels.sub_pred_align8.store(sse2 ? sub_pred_SSE2 : sub_pred_C, kRelaxed);
  mve_kernels.sub_pred_align16.store(sse2 ? sub_pred_SSE2 : sub_pred_C, kRelaxed);
  mve_kernels.idct_add_pred_align8.store(sse2 ? idct_add_pred_SSE2 : idct_add_pred_C, kRelaxed);
  mve_kernels.idct_add_pred_align16.store(sse2 ? idct_add_pred_SSE2 : idct_add_pred_C, kRelaxed);
  mve_kernels.dct_type_estimation_corr.store(sse2 ? dct_type_estimation_corr_SSE2 : dct_type_estimation_corr_C,
                                             kRelaxed);
}
void setup_pred_comp(uint32_t word) { mve_kernels.pfn_pred_comp.store(word & 0x20 ? pred_comp_SSE2 : pred_comp_C, kRelaxed); }
// AVX2 needs both the bit in word and the processor's support. Without it the two pair pointers
// are null, which transform_rows takes as the sign to transform one block at a time.
void setup_fdct(uint32_t word) {
  const bool avx2 = (word & 0x20) && fdct_avx2_usable();
  mve_kernels.fdct.store(word & 0x20 ? (avx2 ? fdct_AVX2 : fdct_SSE2) : fdct_C, kRelaxed);
  mve_kernels.fdct_pair.store(avx2 ? fdct_pair_AVX2 : nullptr, kRelaxed);
  mve_kernels.fdct_pair_intra.store(avx2 ? fdct_pair_intra_AVX2 : nullptr, kRelaxed);
}
void setup_quantize(uint32_t word) {
  const bool sse2 = word & 0x20;
  const bool avx2 = sse2 && fdct_avx2_usable();
  mve_kernels.quant_intra.store(sse2 ? (avx2 ? quant_intra_AVX2 : quant_intra_SSE2) : quant_intra_C, kRelaxed);
  mve_kernels.quant_non_intra.store(sse2 ? (avx2 ? quant_non_intra_AVX2 : quant_non_intra_SSE2) : quant_non_intra_C,
                                    kRelaxed);
  mve_kernels.iquant2_intra.store(sse2 ? iquant2_intra_SSE2 : iquant2_intra_C, kRelaxed);
  mve_kernels.iquant2_non_intra.store(sse2 ? iquant2_non_intra_SSE2 : iquant2_non_intra_C, kRelaxed);
  // The MPEG-1 inverse quantisers are the C forms whatever word says.
  mve_kernels.iquant1_intra.store(iquant1_intra_C, kRelaxed);
  mve_kernels.iquant1_non_intra.store(iquant1_non_intra_C, kRelaxed);
}
// Nothing to prepare: the DCT matrix and its multiply-add operands are compile-time constants.
void init_fdct() {}
// idct_C falls back to this same table while the pointer is null.
void init_idct() { iclp.store(platform_ipp::mpeg2_idct_clip_table(), kRelaxed); }

// Rounds the share up to whole macroblock rows, as a band must not split one. 480 lines for 4
// workers give 120, then 128, so the bands are 128, 128, 128 and 96 lines. Rounding can leave
// fewer bands than workers, never more: 64 lines for 5 workers make 4 bands of 16.
int32_t mve_lines_per_job(int32_t lines, int32_t workers) {
  if (workers < 1) workers = 1;
  return (((lines + workers - 1) / workers) + 15) & ~15;
}

namespace {

// One prediction: `stride` is the line stride of the predicted structure (twice the width for
// a field of a frame), field 1 starts one frame line further; (x, y) in lines of that
// structure, (dx, dy) the vector in half samples.
void pred(const TpictureData_tag* src, int32_t srcField, TpictureData_tag* dst, int32_t dstField, int32_t stride,
          int32_t lines, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
  PredCompFn k = mve_kernels.pfn_pred_comp.load(kRelaxed);
  const int32_t half = stride / 2;
  {
    // The kernel number is a set of flags: 8 for a horizontal half sample, 4 for a vertical one, 2
    // to average with what dst holds, 1 for a width of 16. The shifts below round down, so the
    // half-sample step always goes forward: dx = -3 starts at x - 2 and adds a half, which is
    // -1.5.
    const int32_t n = ((dx & 1) ? 8 : 0) + ((dy & 1) ? 4 : 0) + (average ? 2 : 0) + 1;
    const uint8_t* s = src->Y + (srcField ? half : 0) + ptrdiff_t(y + (dy >> 1)) * stride + x + (dx >> 1);
    uint8_t* d = dst->Y + (dstField ? half : 0) + ptrdiff_t(y) * stride + x;
    k(n, s, d, stride, lines);
  }
  // Chrominance has half the size both ways, so the vector is halved too, here truncating toward
  // zero: dx = -3 gives cx = -1, which starts one sample to the left and adds a half (-0.5). The
  // stride is halved as well, so a field's chrominance still skips every other line.
  const int32_t cx = dx / 2, cy = dy / 2, cs = stride / 2, chalf = cs / 2;
  const int32_t n = ((cx & 1) ? 8 : 0) + ((cy & 1) ? 4 : 0) + (average ? 2 : 0);
  const ptrdiff_t so = (srcField ? chalf : 0) + ptrdiff_t(y / 2 + (cy >> 1)) * cs + x / 2 + (cx >> 1);
  const ptrdiff_t dof = (dstField ? chalf : 0) + ptrdiff_t(y / 2) * cs + x / 2;
  k(n, src->Cb + so, dst->Cb + dof, cs, lines / 2);
  k(n, src->Cr + so, dst->Cr + dof, cs, lines / 2);
}

// The later steps read this 128: the DCT type decision subtracts it, and reconstruction adds it
// back to intra blocks as it adds any other prediction.
void fill_intra(stMpegVideoEncoder* h, TpictureData_tag* p, int32_t x, int32_t y) {
  const int32_t w = h->fix.width, cw = h->fix.chrom_width;
  for (int r = 0; r < 16; ++r) memset(p->Y + ptrdiff_t(y + r) * w + x, 128, 16);
  for (int r = 0; r < 8; ++r) {
    memset(p->Cb + ptrdiff_t(y / 2 + r) * cw + x / 2, 128, 8);
    memset(p->Cr + ptrdiff_t(y / 2 + r) * cw + x / 2, 128, 8);
  }
}

// Lives on the caller's stack while workers read it through their job records, which holds because
// run_bands waits for the job before it returns.
struct PredictArgs {
  TpictureData_tag* past;
  TpictureData_tag* future;
  TpictureData_tag* prediction;
  mbinfo* mbi;
};

// Frame pictures (the encoder codes no field pictures): frame, field and dual-prime prediction
// of ISO/IEC 13818-2 7.6.
void predict_rows(stMpegVideoEncoder* h, const PredictArgs& a, int32_t first, int32_t last) {
  const int32_t w = h->fix.width;
  const bool pPicture = h->dyn.picture_coding_type == 2;
  for (int32_t y = first; y < last; y += 16)
    for (int32_t x = 0; x < w; x += 16) {
      mbinfo& m = a.mbi[(y / 16) * h->fix.mb_width + x / 16];
      if (m.mb_type & kMbIntra) {
        fill_intra(h, a.prediction, x, y);
        continue;
      }
      bool formed = false;
      for (int s = 0; s < 2; ++s) {
        // A macroblock of a P picture without the forward flag is still predicted from the past
        // picture, with the motion type and vectors its record holds, so these must be valid there
        // too.
        const bool use = s == 0 ? ((m.mb_type & kMbMotionForward) || pPicture) : (m.mb_type & kMbMotionBackward);
        if (!use) continue;
        const TpictureData_tag* ref = s == 0 ? a.past : a.future;
        // The second direction is averaged into the first. A macroblock with backward motion only
        // finds formed still false and overwrites the old contents.
        const int32_t avg = formed ? 1 : 0;
        if (m.motion_type == 2) {
          pred(ref, 0, a.prediction, 0, w, 16, x, y, m.MV[0][s][0], m.MV[0][s][1], avg);
        } else if (m.motion_type == 1) {
          pred(ref, m.mv_field_sel[0][s], a.prediction, 0, 2 * w, 8, x, y / 2, m.MV[0][s][0], m.MV[0][s][1] >> 1, avg);
          pred(ref, m.mv_field_sel[1][s], a.prediction, 1, 2 * w, 8, x, y / 2, m.MV[1][s][0], m.MV[1][s][1] >> 1, avg);
        } else if (m.motion_type == 3 && s == 0) {
          int32_t DMV[2][2];
          // Dual prime: each field is first predicted from the field of the same parity with the
          // coded vector, then averaged with the opposite parity using the derived one. The two
          // plain predictions must come first, because the averaging kernels read what they wrote.
          calc_DMV(h, DMV, m.dmvector, m.MV[0][0][0], m.MV[0][0][1] >> 1);
          pred(ref, 0, a.prediction, 0, 2 * w, 8, x, y / 2, m.MV[0][0][0], m.MV[0][0][1] >> 1, 0);
          pred(ref, 1, a.prediction, 1, 2 * w, 8, x, y / 2, m.MV[0][0][0], m.MV[0][0][1] >> 1, 0);
          pred(ref, 1, a.prediction, 0, 2 * w, 8, x, y / 2, DMV[0][0], DMV[0][1], 1);
          pred(ref, 0, a.prediction, 1, 2 * w, 8, x, y / 2, DMV[1][0], DMV[1][1], 1);
        }
        formed = true;
      }
    }
}

struct TransformArgs {
  TpictureData_tag* prediction;
  TpictureData_tag* source;  // transform: the source; reconstruction: the picture rebuilt
  mbinfo* mbi;
  int16_t* blocks;
};

// The luma block n of a macroblock: its offset and stride by the DCT type.
inline void luma_block(const stMpegVideoEncoder* h, int32_t n, int32_t dctType, int32_t x, int32_t y,
                       ptrdiff_t* offset, int32_t* stride) {
  const int32_t w = h->fix.width;
  // With field DCT blocks 0 and 1 take the even lines and 2 and 3 the odd ones: block 2 covers
  // lines y + 1, y + 3 up to y + 15. With frame DCT block 2 starts at y + 8 and takes successive
  // lines.
  if (dctType) {
    *offset = ptrdiff_t(y + (n >> 1)) * w + x + 8 * (n & 1);
    *stride = 2 * w;
  } else {
    *offset = ptrdiff_t(y + 8 * (n >> 1)) * w + x + 8 * (n & 1);
    *stride = w;
  }
}

// Needs dct_type already set for the band, and the prediction picture filled for the macroblocks
// that are subtracted. Leaves unquantised coefficients in blocks, six blocks of 64 per macroblock,
// fills the measures in each mbinfo and returns the band's sum of act.
double transform_rows(stMpegVideoEncoder* h, const TransformArgs& a, int32_t first, int32_t last, int16_t* scratch) {
  const SubPredFn sub = mve_kernels.sub_pred_align8.load(kRelaxed);
  const FdctFn fdct = mve_kernels.fdct.load(kRelaxed);
  const FdctPairFn fdctPair = mve_kernels.fdct_pair.load(kRelaxed);
  const FdctPairIntraFn fdctPairIntra = mve_kernels.fdct_pair_intra.load(kRelaxed);
  const int32_t w = h->fix.width, cw = h->fix.chrom_width;
  const bool intraPicture = h->dyn.picture_coding_type == 1;
  double activity = 0;
  for (int32_t y = first; y < last; y += 16)
    for (int32_t x = 0; x < w; x += 16) {
      const int32_t k = (y / 16) * h->fix.mb_width + x / 16;
      mbinfo& m = a.mbi[k];
      int16_t* blk = a.blocks + size_t(k) * 6 * 64;
      double complexity = 0;
      // The macroblocks after this one, a cache line ahead in each of their rows (more rows
      // at once than a hardware prefetcher follows).
      if ((x & 63) == 0 && x + 64 < w) {
        for (int32_t r = 0; r < 16; ++r)
          _mm_prefetch(reinterpret_cast<const char*>(a.source->Y + ptrdiff_t(y + r) * w + x + 64), _MM_HINT_T0);
        // A 64-byte line of chrominance lasts for 128 luminance samples, so it is fetched half as
        // often.
        if ((x & 127) == 0 && x + 128 < w)
          for (int32_t r = 0; r < 8; ++r) {
            const ptrdiff_t o = ptrdiff_t(y / 2 + r) * cw + x / 2 + 64;
            _mm_prefetch(reinterpret_cast<const char*>(a.source->Cb + o), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(a.source->Cr + o), _MM_HINT_T0);
          }
      }
      bool laplacianDone = false;
      if (intraPicture && fdctPairIntra && (m.mb_type & kMbIntra)) {
        // The prediction of an intra macroblock is 128 throughout: the blocks are transformed
        // from the source's samples, two at a time (luminance side by side, then Cb with Cr),
        // which gives their Laplacian complexity too where they are frame blocks.
        int64_t c = 0;
        for (int32_t n = 0; n < 4; n += 2) {
          ptrdiff_t o;
          int32_t s;
          luma_block(h, n, m.dct_type, x, y, &o, &s);
          c += fdctPairIntra(a.source->Y + o, a.source->Y + o + 8, s, blk + 64 * n);
        }
        const ptrdiff_t o = ptrdiff_t(y / 2) * cw + x / 2;
        c += fdctPairIntra(a.source->Cb + o, a.source->Cr + o, cw, blk + 256);
        // With field DCT the pair kernel has measured field blocks, so its sum is dropped and the
        // complexity is taken from the source further down.
        if (!m.dct_type) {
          m.complexity = double(c);
          laplacianDone = true;
        }
      } else {
        for (int32_t n = 0; n < 6; ++n) {
          int16_t* b = blk + 64 * n;
          if (n < 4) {
            ptrdiff_t o;
            int32_t s;
            luma_block(h, n, m.dct_type, x, y, &o, &s);
            sub(a.prediction->Y + o, a.source->Y + o, s, b);
          } else {
            // Chrominance keeps its frame stride for either DCT type, as dct_type rearranges
            // luminance only.
            const ptrdiff_t o = ptrdiff_t(y / 2) * cw + x / 2;
            const uint8_t* p = n == 4 ? a.prediction->Cb : a.prediction->Cr;
            const uint8_t* c = n == 4 ? a.source->Cb : a.source->Cr;
            sub(p + o, c + o, cw, b);
          }
          // Must come before the transform, which overwrites the differences in b. With a pair
          // kernel all six blocks are differenced first and then transformed as 0-1, 2-3 and 4-5.
          if (!intraPicture) complexity += rc_ComputeLaplacian(b);
          if (!fdctPair) fdct(b, scratch);
        }
        if (fdctPair)
          for (int32_t n = 0; n < 6; n += 2) fdctPair(blk + 64 * n);
      }
      // Reads the coefficients just made, so it has to follow the transform.
      m.bits_q4 = (m.mb_type & kMbIntra) ? ComputeIntraMBBits(h, blk, 4) : ComputeNonIntraMBBits(h, blk, 4);
      m.act = rc_mb_activity(h, a.source->Y + ptrdiff_t(y) * w + x, w, &m.lum_sum);
      // Reached for intra pictures with field DCT or without the pair kernel. The measure then
      // comes from the source samples, not from the differences.
      if (intraPicture && !laplacianDone) {
        const ptrdiff_t o = ptrdiff_t(y / 2) * cw + x / 2;
        m.complexity = double(rc_intra_mb_laplacian(a.source->Y + ptrdiff_t(y) * w + x, w, a.source->Cb + o,
                                                    a.source->Cr + o, cw));
      } else if (!intraPicture) {
        m.complexity = complexity;
      }
      activity += m.act;
    }
  return activity;
}

// Expects quantised levels in blocks, no longer the coefficients transform left there, and the
// mquant they were made with. The levels are only read: the inverse quantiser writes to scratch,
// so they stay intact for other uses. a.source is the output here.
void reconstruct_rows(stMpegVideoEncoder* h, const TransformArgs& a, int32_t first, int32_t last, int16_t* scratch) {
  const IdctAddPredFn add = mve_kernels.idct_add_pred_align8.load(kRelaxed);
  const int32_t w = h->fix.width, cw = h->fix.chrom_width;
  int16_t* coef = scratch;
  // Scratch must therefore hold 128 values, the size of the local array in run_bands.
  int16_t* second = scratch + 64;
  for (int32_t y = first; y < last; y += 16)
    for (int32_t x = 0; x < w; x += 16) {
      const int32_t k = (y / 16) * h->fix.mb_width + x / 16;
      const mbinfo& m = a.mbi[k];
      const int16_t* blk = a.blocks + size_t(k) * 6 * 64;
      for (int32_t n = 0; n < 6; ++n) {
        if (m.mb_type & kMbIntra)
          iquant_intra(h, blk + 64 * n, coef, h->dyn.intra_dc_precision, h->fix.intra_q, m.mquant);
        else
          iquant_non_intra(h, blk + 64 * n, coef, h->fix.inter_q, m.mquant);
        if (n < 4) {
          ptrdiff_t o;
          int32_t s;
          luma_block(h, n, m.dct_type, x, y, &o, &s);
          add(a.prediction->Y + o, a.source->Y + o, s, coef, second);
        } else {
          const ptrdiff_t o = ptrdiff_t(y / 2) * cw + x / 2;
          add((n == 4 ? a.prediction->Cb : a.prediction->Cr) + o, (n == 4 ? a.source->Cb : a.source->Cr) + o, cw, coef,
              second);
        }
      }
    }
}

// Runs `rows` over bands of the picture: on the calling thread with fewer than two workers,
// else one task per band of job `job`, waiting for all of them.
template <typename Rows>
double run_bands(stMpegVideoEncoder* h, int job, void* args, Rows rows) {
  const int32_t L = h->fix.height;
  alignas(16) int16_t local[128];
  if (h->workers < 2 || !h->jobs || !h->job_args[job]) return rows(0, L, local);
  const int32_t per = mve_lines_per_job(L, int32_t(h->workers));
  const int32_t count = (L + per - 1) / per;
  MveJobArg* a = h->job_args[job];
  for (int32_t j = 0; j < count; ++j) {
    a[j].first_line = j * per;
    a[j].last_line = (j + 1) * per < L ? (j + 1) * per : L;
    a[j].a[0] = args;
    // Cleared because only transform_proc writes a result; the other procedures leave the zero.
    a[j].activity = 0;
    if (j + 1 < count) h->jobs->AddTask(uint32_t(job), &a[j]);
  }
  // The calling thread makes the last band (the shortest) with its record's area instead of
  // waiting idle for a worker.
  MveJobArg& own = a[count - 1];
  own.activity = rows(own.first_line, own.last_line, own.scratch ? reinterpret_cast<int16_t*>(own.scratch) : local);
  // Nothing may be read from the records, nor args leave scope, before this returns.
  h->jobs->WaitForCompletion(uint32_t(job));
  double total = 0;
  // Added in band order, so the total does not depend on which worker finishes first.
  for (int32_t j = 0; j < count; ++j) total += a[j].activity;
  return total;
}

}  // namespace

// run_bands sets the lines, the argument and activity but not the handle, which must already be in
// the record. The same goes for the two procedures below.
void* predict_picture_proc(void* p) {
  MveJobArg* a = static_cast<MveJobArg*>(p);
  predict_rows(a->handle, *static_cast<const PredictArgs*>(a->a[0]), a->first_line, a->last_line);
  return nullptr;
}

// The scratch area is passed on as it is, without the fallback to a local array that the calling
// thread's band has.
void* transform_proc(void* p) {
  MveJobArg* a = static_cast<MveJobArg*>(p);
  a->activity = transform_rows(a->handle, *static_cast<const TransformArgs*>(a->a[0]), a->first_line, a->last_line,
                               reinterpret_cast<int16_t*>(a->scratch));
  return nullptr;
}

void* iquant_transform_proc(void* p) {
  MveJobArg* a = static_cast<MveJobArg*>(p);
  reconstruct_rows(a->handle, *static_cast<const TransformArgs*>(a->a[0]), a->first_line, a->last_line,
                   reinterpret_cast<int16_t*>(a->scratch));
  return nullptr;
}

void predict_picture(stMpegVideoEncoder* h, TpictureData_tag* pastRef, TpictureData_tag* futureRef,
                     TpictureData_tag* prediction, int32_t, mbinfo* mbi) {
  // Every macroblock of an I picture is predicted by 128: a picture that the last I picture
  // filled so already stays as it is.
  bool allIntra = h->dyn.picture_coding_type == 1;
  // One macroblock that is not intra ends the scan, and the whole picture is then predicted.
  for (int32_t k = 0; allIntra && k < h->fix.mb_count; ++k) allIntra = mbi[k].mb_type & kMbIntra;
  // The test compares only the picture's address, so it relies on nothing else having written to
  // that picture since it was filled.
  if (allIntra && h->flat_filled_prediction == prediction) return;
  PredictArgs args{pastRef, futureRef, prediction, mbi};
  run_bands(h, kJobPredict, &args, [&](int32_t first, int32_t last, int16_t*) {
    predict_rows(h, args, first, last);
    return 0.0;
  });
  // Any other prediction clears the mark, so the next all-intra picture is filled again.
  h->flat_filled_prediction = allIntra ? prediction : nullptr;
}

namespace {

// The DCT type of macroblocks [firstMb, lastMb).
void dct_type_rows(stMpegVideoEncoder* h, const TpictureData_tag* prediction, const TpictureData_tag* source,
                   mbinfo* mbi, int32_t firstMb, int32_t lastMb) {
  const DctCorrFn corr = mve_kernels.dct_type_estimation_corr.load(kRelaxed);
  const int32_t w = h->fix.width;
  for (int32_t k = firstMb; k < lastMb; ++k) {
    mbinfo& m = mbi[k];
    // Field DCT is a choice only in frame pictures that do not restrict themselves to frame DCT.
    if (h->dyn.frame_pred_frame_dct || h->dyn.picture_structure != 3) {
      m.dct_type = 0;
      continue;
    }
    const ptrdiff_t o = ptrdiff_t(k / h->fix.mb_width) * 16 * w + (k % h->fix.mb_width) * 16;
    int32_t s0, s1, q0, q1, c;
    corr(source->Y + o, prediction->Y + o, w, &s0, &s1, &q0, &q1, &c);
    // The product of the two fields' variances, each scaled by its 128 samples. The next line
    // forms the correlation of the top and bottom field differences: with zero sums, q0 = q1 =
    // 1000 and c = 600 it is 0.6, so frame DCT; c = 400 gives 0.4 and field DCT. If either field
    // is flat d is 0, the division is skipped and field DCT is chosen.
    const double d = (q0 - double(s0) * s0 / 128.0) * (q1 - double(s1) * s1 / 128.0);
    m.dct_type = (d > 0 && (c - double(s0) * s1 / 128.0) / sqrt(d) > 0.5) ? 0 : 1;
  }
}

}  // namespace

// Works through the whole picture on the calling thread. It belongs between predict_picture, whose
// result it reads, and transform, which needs dct_type.
void dct_type_estimation(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* source, mbinfo* mbi) {
  dct_type_rows(h, prediction, source, mbi, 0, h->fix.mb_count);
}

// Does the three steps for one band, so their order holds within the band without waiting for the
// whole picture. first must be a multiple of 16. Unlike transform it leaves activity_sum and
// measured_picture alone, so the caller has to combine the returned sums.
double code_rows(stMpegVideoEncoder* h, const MveCodeRows& code, int32_t first, int32_t last, int16_t* scratch) {
  const PredictArgs p{code.past, code.future, code.prediction, code.mbi};
  predict_rows(h, p, first, last);
  const int32_t mbw = h->fix.mb_width;
  dct_type_rows(h, code.prediction, code.source, code.mbi, (first / 16) * mbw,
                std::min((last + 15) / 16 * mbw, h->fix.mb_count));
  const TransformArgs t{code.prediction, code.source, code.mbi, code.blocks};
  return transform_rows(h, t, first, last, scratch);
}

double transform(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* source, mbinfo* mbi,
                 int16_t* blocks) {
  TransformArgs args{prediction, source, mbi, blocks};
  const double sum = run_bands(h, kJobTransform, &args, [&](int32_t first, int32_t last, int16_t* scratch) {
    return transform_rows(h, args, first, last, scratch);
  });
  h->dyn.activity_sum = sum;
  // Records which picture the activity sum and the measures in mbi were taken from.
  h->measured_picture = source;
  return sum;
}

void iquant_transform(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* reconstructed) {
  iquant_transform_from(h, prediction, reconstructed, h->mbi, h->blocks);
}

void iquant_transform_from(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* reconstructed,
                           mbinfo* mbi, int16_t* blocks) {
  TransformArgs args{prediction, reconstructed, mbi, blocks};
  run_bands(h, kJobReconstruct, &args, [&](int32_t first, int32_t last, int16_t* scratch) {
    reconstruct_rows(h, args, first, last, scratch);
    return 0.0;
  });
}

// fix.mpeg1 selects the rule. The MPEG-1 kernels make even values odd coefficient by coefficient;
// the MPEG-2 ones instead adjust coefficient 63 by the parity of the block's sum. The DC is scaled
// by dcPrecision alone, without matrix or mquant.
int32_t iquant_intra(stMpegVideoEncoder* h, const int16_t* src, int16_t* dst, int32_t dcPrecision,
                     const uint8_t* matrix, int32_t mquant) {
  (h->fix.mpeg1 ? mve_kernels.iquant1_intra : mve_kernels.iquant2_intra)
      .load(kRelaxed)(src, dst, dcPrecision, matrix, mquant);
  return 0;
}

// Takes no DC precision, as coefficient 0 is scaled like the others here.
int32_t iquant_non_intra(stMpegVideoEncoder* h, const int16_t* src, int16_t* dst, const uint8_t* matrix,
                         int32_t mquant) {
  (h->fix.mpeg1 ? mve_kernels.iquant1_non_intra : mve_kernels.iquant2_non_intra)
      .load(kRelaxed)(src, dst, matrix, mquant);
  return 0;
}

// mvy is in field lines, which is why predict_rows passes half the frame vector. In a field
// picture only DMV[0] is written.
void calc_DMV(stMpegVideoEncoder* h, int32_t DMV[2][2], const int32_t dmvector[2], int32_t mvx, int32_t mvy) {
  // Both round halves away from zero: 3 gives 2 and -3 gives -2, while three turns 3 into 5 and -3
  // into -5.
  auto half = [](int32_t v) { return (v + (v > 0)) >> 1; };
  auto three = [](int32_t v) { return (3 * v + (v > 0)) >> 1; };
  if (h->dyn.picture_structure == 3) {
    // The opposite-parity field lies one field period away for the field shown first and three for
    // the other, against two for the coded vector. With the top field first, mvy = 3 and a zero
    // dmvector, the vertical vectors are 2 - 1 = 1 and 5 + 1 = 6; the -1 and +1 allow for the line
    // offset between the fields.
    const bool tff = h->dyn.top_field_first;
    DMV[0][0] = (tff ? half(mvx) : three(mvx)) + dmvector[0];
    DMV[0][1] = (tff ? half(mvy) : three(mvy)) + dmvector[1] - 1;
    DMV[1][0] = (tff ? three(mvx) : half(mvx)) + dmvector[0];
    DMV[1][1] = (tff ? three(mvy) : half(mvy)) + dmvector[1] + 1;
  } else {
    DMV[0][0] = half(mvx) + dmvector[0];
    DMV[0][1] = half(mvy) + dmvector[1] + (h->dyn.picture_structure == 1 ? -1 : 1);
  }
}

// Writes vectors as differences from PMV and then updates PMV, so calls must follow the order of
// the macroblocks in the stream. The order of the fields written is bitstream syntax.
void putmvs(stMpegVideoEncoder* h, int32_t MV[2][2][2], int32_t PMV[2][2][2], int32_t field_select[2][2],
            const int32_t dmvector[2], int32_t s, int32_t motion_type, int32_t hf, int32_t vf) {
  if (h->dyn.picture_structure == 3) {
    if (motion_type == 2) {
      putmv(h, MV[0][s][0] - PMV[0][s][0], hf);
      putmv(h, MV[0][s][1] - PMV[0][s][1], vf);
      // A single vector becomes the predictor for both rows, so that a following macroblock with
      // two vectors starts from it.
      PMV[0][s][0] = PMV[1][s][0] = MV[0][s][0];
      PMV[0][s][1] = PMV[1][s][1] = MV[0][s][1];
    } else if (motion_type == 1) {
      for (int r = 0; r < 2; ++r) {
        putbits(h, uint32_t(field_select[r][s]), 1);
        putmv(h, MV[r][s][0] - PMV[r][s][0], hf);
        // Each side is halved before the subtraction, since a decoder halves its predictor too: 6
        // against 3 gives 3 - 1 = 2, where halving the difference would give 1. PMV keeps the
        // value in frame lines.
        putmv(h, (MV[r][s][1] >> 1) - (PMV[r][s][1] >> 1), vf);
        PMV[r][s][0] = MV[r][s][0];
        PMV[r][s][1] = MV[r][s][1];
      }
    } else {
      putmv(h, MV[0][s][0] - PMV[0][s][0], hf);
      putdmv(h, dmvector[0]);
      putmv(h, (MV[0][s][1] >> 1) - (PMV[0][s][1] >> 1), vf);
      putdmv(h, dmvector[1]);
      PMV[0][s][0] = PMV[1][s][0] = MV[0][s][0];
      PMV[0][s][1] = PMV[1][s][1] = MV[0][s][1];
    }
    return;
  }
  // In field pictures the vectors are already in field lines, so nothing is halved. Type 2 here is
  // the form with two vectors and type 1 the one with a single vector, each preceded by its field
  // selection bit.
  if (motion_type == 2) {
    for (int r = 0; r < 2; ++r) {
      putbits(h, uint32_t(field_select[r][s]), 1);
      putmv(h, MV[r][s][0] - PMV[r][s][0], hf);
      putmv(h, MV[r][s][1] - PMV[r][s][1], vf);
      PMV[r][s][0] = MV[r][s][0];
      PMV[r][s][1] = MV[r][s][1];
    }
  } else if (motion_type == 1) {
    putbits(h, uint32_t(field_select[0][s]), 1);
    putmv(h, MV[0][s][0] - PMV[0][s][0], hf);
    putmv(h, MV[0][s][1] - PMV[0][s][1], vf);
    PMV[0][s][0] = PMV[1][s][0] = MV[0][s][0];
    PMV[0][s][1] = PMV[1][s][1] = MV[0][s][1];
  } else {
    putmv(h, MV[0][s][0] - PMV[0][s][0], hf);
    putdmv(h, dmvector[0]);
    putmv(h, MV[0][s][1] - PMV[0][s][1], vf);
    putdmv(h, dmvector[1]);
    PMV[0][s][0] = PMV[1][s][0] = MV[0][s][0];
    PMV[0][s][1] = PMV[1][s][1] = MV[0][s][1];
  }
}

int32_t DoLowPassFilter(stMpegVideoEncoder* h, int16_t* block, int32_t count) {
  const uint8_t* scan = h->dyn.alternate_scan ? alternate_scan_order : zig_zag_scan;
  // Scan positions 0 to 64 - count are kept: a count of 10 clears positions 55 to 63, 0 or 1
  // clears nothing, and 64 leaves the DC alone.
  int32_t K = 64 - count;
  if (K > 63) K = 63;
  for (int32_t i = K + 1; i < 64; ++i) block[scan[i]] = 0;
  // The result tells whether any coefficient besides the DC is left; a block with only a DC
  // returns 0.
  for (int32_t i = 1; i <= K; ++i)
    if (block[scan[i]]) return 1;
  return 0;
}

void* mie_malloc(size_t size) { return malloc(size); }
// On failure the result is null and the old block stays allocated, so the caller must keep its old
// pointer until it has checked.
void* mie_realloc(void* p, size_t size) { return realloc(p, size); }
void* mie_calloc(size_t n, size_t size) {
  // Refuses a product that would wrap to a small allocation. A size of 0 is tested first, as it
  // would divide by zero.
  if (size && n > SIZE_MAX / size) return nullptr;
  void* p = malloc(n * size);
  if (p) memset(p, 0, n * size);
  return p;
}
void mie_free(void* p) { free(p); }
