// The motion-estimation drivers: the band driver (every search and decision at coding time,
// bands of macroblock rows on the encoder's workers) and the pre-estimation driver (integer
// vectors searched on the source pictures of a sub-group ahead of coding, refined and decided
// at coding time on one thread). Both decide, per macroblock, intra or forward, backward or
// interpolated frame prediction with the error figure the rate control reads.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/motion_search.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"

namespace {

// Used for loading the kernel pointers in mve_dist: it gives a whole pointer but puts no order on
// other memory.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The pictures and ranges of one motion_estimation call, shared by its bands.
struct MeCall {
  stMpegVideoEncoder* h;
  // The integer search runs on the org pictures; the half-sample refinement and the error figures
  // are measured on the ref pictures. A null old pair makes the macroblocks intra, a null new pair
  // leaves forward prediction.
  TpictureData_tag *oldorg, *neworg, *oldref, *newref, *cur, *curref;
  // Search ranges in full samples to each side, f for forward and b for backward.
  int32_t sxf, syf, sxb, syb;
  mbinfo* mbi;
  const MveCodeRows* code;  // what each band codes after its searches, or null
};

// The 16-line window of a macroblock for ranges (sx, sy).
TsearchArea_tag window16(const stMpegVideoEncoder* h, int32_t i, int32_t j, int32_t sx, int32_t sy) {
  // The limits are absolute top-left positions and inclusive, cut so that the 16x16 block stays
  // inside the picture. At width 720 and range 16, i = 0 gives 0 to 16 and i = 704 gives 688 to
  // 704.
  return {i,
          j,
          sx,
          sy,
          std::max(0, i - sx),
          std::min(h->fix.width - 16, i + sx),
          std::max(0, j - sy),
          std::min(h->fix.height - 16, j + sy)};
}

MveSearchBlock block16(const stMpegVideoEncoder* h, const TpictureData_tag* org, const uint8_t* cur, int32_t i,
                       int32_t j, int32_t sx, int32_t sy) {
  // The reference is passed as the picture's start but cur as a pointer to the macroblock itself,
  // so i and j apply to the reference alone.
  return {org->Y, cur, h->fix.width, 16, h->fix.width, h->fix.height, i, j, sx, sy};
}

// A refined prediction: absolute half-sample position and its squared error.
struct Refined {
  // The stored vector is the difference from the macroblock's own position, hx - 2 * i and hy - 2
  // * j.
  int32_t hx, hy;
  // Decides between intra, zero motion and prediction, while sad serves the frame-or-field choice
  // of the interlaced rules. The two are different measures and must not be compared with each
  // other.
  int32_t vmc;
  int32_t sad;  // the refinement's SAD
};

int32_t dist2_at(const stMpegVideoEncoder* h, const TpictureData_tag* ref, const uint8_t* cur, int32_t hx, int32_t hy) {
  const int32_t W = h->fix.width;
  // The upper bits pick the full sample and the lowest bit asks for half-sample interpolation: hx
  // = 33 reads from sample 16 with the half flag set.
  return mve_dist.dist2.load(kRelaxed)(ref->Y + (hx >> 1) + ptrdiff_t(hy >> 1) * W, cur, W, hx & 1, hy & 1, 16);
}

Refined refine(const stMpegVideoEncoder* h, const TpictureData_tag* ref, const uint8_t* cur, const TsearchArea_tag& a,
               Tmv_tag v) {
  // An unset vector, left where no search gave a result, would send the refinement far outside the
  // picture, so it starts from zero motion.
  if (v.x == kMvUnset || v.y == kMvUnset) v.x = v.y = 0;
  Refined r;
  r.sad = DoHalfPelSearch(ref->Y, cur, h->fix.width, v.x, v.y, 16, a, &r.hx, &r.hy);
  // Measured after the refinement because it needs the refined position. The refinement itself
  // reports only a SAD.
  r.vmc = dist2_at(h, ref, cur, r.hx, r.hy);
  return r;
}

int32_t chroma_error(const stMpegVideoEncoder* h, const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t i,
                     int32_t j, const Refined& r) {
  return mve_dist.dist2CC.load(kRelaxed)(ref, cur, i, j, h->fix.chrom_width2, r.hx, r.hy);
}

// Run before every verdict is stored, so no vector or field selector from an earlier picture
// survives in the record. It leaves motion_type at 2, frame motion; the field branches then change
// it to 1.
void clear_vectors(mbinfo& m) {
  memset(m.MV, 0, sizeof m.MV);
  memset(m.mv_field_sel, 0, sizeof m.mv_field_sel);
  m.dmvector[0] = m.dmvector[1] = 0;
  m.motion_type = 2;
}

// The error of an intra macroblock is its own variance, the figure that predictions are compared
// with.
void set_intra(mbinfo& m, int32_t var) {
  clear_vectors(m);
  m.mb_type = kMbIntra;
  m.error = var;
}

// The P decision of a frame-predicted macroblock: intra, forward with the refined vector, or
// no motion compensation with the zero vector.
void decide_p(const stMpegVideoEncoder* h, mbinfo& m, const TpictureData_tag* ref, const TpictureData_tag* cur,
              const uint8_t* cb, int32_t i, int32_t j, int32_t var, const Refined& f, bool chroma_check) {
  // Without the check the chroma error counts as 0, so the test against 11000 cannot fire.
  const int32_t chroma = chroma_check ? chroma_error(h, ref, cur, i, j, f) : 0;
  // A prediction worse than the variance is still kept while its error is under 2304: with var
  // 2000, an error of 2200 stays predicted and 2400 turns intra. A chroma error above 11000 forces
  // intra whatever the luma says.
  if ((f.vmc > var && f.vmc >= 2304) || chroma > 11000) {
    set_intra(m, var);
    return;
  }
  clear_vectors(m);
  const int32_t vz = dist2_at(h, ref, cb, 2 * i, 2 * j);
  // The refined vector must bring the error below four fifths of the zero-vector error, otherwise
  // zero motion is kept. With vz 3000, an error of 2400 still gives zero motion (12000 is not
  // above 12000) and 2399 gives forward. Below 2304 zero motion wins without this comparison.
  if (vz >= 2304 && int64_t(4) * vz > int64_t(5) * f.vmc) {
    m.mb_type = kMbMotionForward;
    m.MV[0][0][0] = f.hx - 2 * i;
    m.MV[0][0][1] = f.hy - 2 * j;
    m.error = f.vmc;
  } else {
    // Type 0 means predicted with the zero vector. The error stored is that of the zero vector,
    // since it is the prediction that will be used.
    m.mb_type = 0;
    m.error = vz;
  }
}

// The B decision: interpolated, backward or forward by the squared errors, then intra.
void decide_b(const stMpegVideoEncoder* h, mbinfo& m, const TpictureData_tag* oldref, const TpictureData_tag* newref,
              const TpictureData_tag* cur, const uint8_t* cb, int32_t i, int32_t j, int32_t var, const Refined& f,
              const Refined& b, bool chroma_check) {
  const int32_t W = h->fix.width;
  const int32_t vmci = mve_dist.bdist2.load(kRelaxed)(oldref->Y + (f.hx >> 1) + ptrdiff_t(f.hy >> 1) * W,
                                                      newref->Y + (b.hx >> 1) + ptrdiff_t(b.hy >> 1) * W, cb, W,
                                                      f.hx & 1, f.hy & 1, b.hx & 1, b.hy & 1, 16);
  int32_t type = kMbMotionForward, vmc = f.vmc;
  // Forward wins ties against both others, and backward wins a tie with interpolated. With forward
  // 3000 and the other two at 2800 the result is backward.
  if (b.vmc < f.vmc || vmci < f.vmc) {
    if (vmci < b.vmc) {
      type = kMbMotionForward | kMbMotionBackward;
      vmc = vmci;
    } else {
      type = kMbMotionBackward;
      vmc = b.vmc;
    }
  }
  // Taking the smaller of the two means chroma forces intra only when both directions exceed the
  // limit, whichever type was chosen.
  const int32_t chroma =
      chroma_check ? std::min(chroma_error(h, oldref, cur, i, j, f), chroma_error(h, newref, cur, i, j, b)) : 0;
  if ((vmc > var && vmc >= 2304) || chroma > 11000) {
    set_intra(m, var);
    return;
  }
  clear_vectors(m);
  m.mb_type = type;
  m.error = vmc;
  // Both vectors are stored even for a one-way type; mb_type tells which of them apply.
  m.MV[0][0][0] = f.hx - 2 * i;
  m.MV[0][0][1] = f.hy - 2 * j;
  m.MV[0][1][0] = b.hx - 2 * i;
  m.MV[0][1][1] = b.hy - 2 * j;
}

// The candidate pre-screen of the seeded search: the candidate (clamped into the window per
// component) with the strictly lowest SAD becomes the centre.
Tmv_tag screen_candidates(const stMpegVideoEncoder* h, const TpictureData_tag* org, const uint8_t* cb,
                          const TsearchArea_tag& a, const stMBInfo* src, int32_t dir) {
  // The cost stays kCostNone when there is no source record or no candidate, which tells the
  // caller's search that the zero centre was not measured.
  Tmv_tag centre = {0, 0, kCostNone};
  if (!src) return centre;
  const uint32_t n = std::min<uint32_t>(dir ? src->backward_count : src->forward_count, kMaxCandidates);
  const int32_t(*list)[2] = dir ? src->backward_first : src->forward_first;
  const int32_t W = h->fix.width;
  const auto sad = mve_dist.dist1_00.load(kRelaxed);
  for (uint32_t k = 0; k < n; ++k) {
    // Candidates are in half samples, and those of field motion count field lines. Doubling gives
    // frame lines before the halving: a field value of 5 becomes 10, then 5 full frame lines.
    const int32_t y2 = src->motion_type == kMotionField ? 2 * list[k][1] : list[k][1];
    int32_t x = list[k][0] >> 1, y = y2 >> 1;
    // The limits are absolute positions, so the displacement is moved to the picture, clamped, and
    // moved back. This keeps the SAD below from reading outside the picture.
    x = std::min(std::max(a.x + x, a.lowest_x), a.highest_x) - a.x;
    y = std::min(std::max(a.y + y, a.lowest_y), a.highest_y) - a.y;
    const int32_t s = sad(org->Y + a.x + x + ptrdiff_t(a.y + y) * W, cb, W, 16, 512);
    // A strict comparison, so the earliest of equally good candidates stays the centre.
    if (s < centre.cost) centre = {x, y, s};
  }
  return centre;
}

// The integer search of one direction for the band driver's frame-only branches.
Tmv_tag integer_search(const MeCall& c, MveBandScratch* scratch, int32_t i, int32_t j, int32_t dir,
                       int32_t band_height) {
  stMpegVideoEncoder* h = c.h;
  // The search matches source against source; refine then moves on to the reference picture with
  // the vector found here.
  const TpictureData_tag* org = dir ? c.neworg : c.oldorg;
  const int32_t sx = dir ? c.sxb : c.sxf, sy = dir ? c.syb : c.syf, flag = dir ? kMbMotionBackward : kMbMotionForward;
  const int32_t W = h->fix.width;
  const uint8_t* cb = c.cur->Y + i + ptrdiff_t(j) * W;
  const TsearchArea_tag a = window16(h, i, j, sx, sy);
  const MveSearchBlock b = block16(h, org, cb, i, j, sx, sy);
  const int32_t k = (j / 16) * h->fix.mb_width + i / 16;
  const stMBInfo* src = h->source_mbinfo ? &h->source_mbinfo[k] : nullptr;
  Tmv_tag r = {0, 0, kCostNone};
  int32_t method = h->me_mode;
  // The reduced-image searches need the reference's images; without them the diamond runs.
  if ((method == 2 && (!org->rez_quarter || !org->rez_half)) || (method == 3 && !org->rez_quarter)) method = 1;
  switch (method) {
    case 0: DoFullSearch(org->Y, cb, a, W, 16, &r); break;
    case 2:
    case 3: {
      TmbImage_tag* mb = &scratch->image;
      // The current picture's reduced images are reused only in P pictures that have them: method
      // 2 needs both sizes, method 3 only the quarter one. Otherwise the macroblock is reduced
      // here from its full-size samples.
      const bool copy = h->dyn.picture_coding_type == 2 && c.cur->rez_quarter && (method == 3 || c.cur->rez_half);
      if (copy) {
        if (method == 2) CopyToRezImageMB(mb, c.cur, i, j);
        CopyToRez16ImageMB(mb, c.cur, i, j);
      } else {
        if (method == 2) ConvertToRezImageMB(h, mb, c.cur, i, j);
        ConvertToRez16ImageMB(h, mb, c.cur, i, j);
      }
      if (method == 2)
        DoStepRezMixedSearch(h, mb, org, a, cb, &r);
      else
        DoStepRez16Search(h, mb, org, i, j, sx, sy, cb, &r);
      break;
    }
    case 4: {
      // Every candidate refined by the ring search, then the diamond; the lowest cost wins.
      r = {0, 0, kCostNone};
      const uint32_t n = src ? std::min<uint32_t>(dir ? src->backward_count : src->forward_count, kMaxCandidates) : 0;
      const int32_t(*list)[2] = src ? (dir ? src->backward_first : src->forward_first) : nullptr;
      for (uint32_t q = 0; q < n; ++q) {
        const int32_t y2 = src->motion_type == kMotionField ? 2 * list[q][1] : list[q][1];
        Tmv_tag v = {list[q][0] >> 1, y2 >> 1, 0};
        // The ring search starts from this point, so it has to lie inside the window already.
        v.x = std::min(std::max(i + v.x, a.lowest_x), a.highest_x) - i;
        v.y = std::min(std::max(j + v.y, a.lowest_y), a.highest_y) - j;
        const int32_t cost = adaptivesearch_eachsearch(b, &v);
        if (cost < r.cost) r = v;
      }
      Tmv_tag d;
      diamondsearchOld(b, 0, dir, flag, c.mbi, &d, band_height);
      // The diamond must be strictly cheaper to replace the best refined candidate. With no
      // candidates r still has kCostNone, and the diamond's result stands.
      if (d.cost < r.cost) r = d;
      break;
    }
    case 6:
      r = {0, 0, 0};
      adaptivesearch_eachsearch(b, &r);
      break;
    case 7: {
      const Tmv_tag centre = screen_candidates(h, org, cb, a, src, dir);
      diamondsearchOldWithSearchCenter(b, 0, dir, flag, c.mbi, centre, &r, band_height);
      break;
    }
    // Method 1, the fallbacks set above and any number without its own case end here.
    default: diamondsearchOld(b, 0, dir, flag, c.mbi, &r, band_height); break;
  }
  return r;
}

// ---- Interlaced frame tools: same-parity field vectors of a frame-picture macroblock ----

// Top and bottom field vectors (absolute half samples in field coordinates) and the sum of
// their refinement SADs, 2147483647 when no field prediction exists.
struct FieldPair {
  // Index 0 is the top field and 1 the bottom one. Vertical positions count half field lines, so
  // they are not comparable with Refined::hy.
  int32_t hx[2], hy[2];
  int32_t dmc;
};

FieldPair field_vectors(const MeCall& c, int32_t i, int32_t j, int32_t dir, int32_t band_height) {
  stMpegVideoEncoder* h = c.h;
  const TpictureData_tag* org = dir ? c.neworg : c.oldorg;
  const TpictureData_tag* ref = dir ? c.newref : c.oldref;
  const int32_t sx = dir ? c.sxb : c.sxf, sy = dir ? c.syb : c.syf, flag = dir ? kMbMotionBackward : kMbMotionForward;
  const int32_t W = h->fix.width, H = h->fix.height, method = h->me_mode;
  const int32_t k = (j / 16) * h->fix.mb_width + i / 16;
  const stMBInfo* src = h->source_mbinfo ? &h->source_mbinfo[k] : nullptr;
  // This is zero motion: frame line j is field line j / 2, which is j in half samples. A pair
  // returned early therefore stores as zero vectors, and its kCostNone keeps it from being chosen.
  FieldPair f = {{2 * i, 2 * i}, {j, j}, kCostNone};
  // The seeded search makes field vectors only where the source used field motion.
  if (method == 7 && (!src || src->motion_type != kMotionField)) return f;
  // The window of an 8-line field block, in field lines. At height 480 the last macroblock row has
  // j / 2 = 232, and H / 2 - 8 is 232 as well, so it can move up but not down.
  const TsearchArea_tag a = {i,
                             j / 2,
                             sx,
                             sy / 2,
                             std::max(0, i - sx),
                             std::min(W - 16, i + sx),
                             std::max(0, j / 2 - sy / 2),
                             std::min(H / 2 - 8, j / 2 + sy / 2)};
  const auto sad = mve_dist.dist1_00.load(kRelaxed);
  int32_t total = 0;
  for (int32_t p = 0; p < 2; ++p) {
    // Starting at line p and stepping 2 * W keeps both blocks in the field of parity p. The
    // opposite parity is not searched.
    const uint8_t* org_p = org->Y + ptrdiff_t(p) * W;
    const uint8_t* cb = c.cur->Y + i + ptrdiff_t(j + p) * W;
    Tmv_tag r = {0, 0, kCostNone};
    if (method == 0) {
      // The full search works in the field-line window, so its vector is ready for the refinement.
      // The searches in the other branch get the frame position and ranges and return frame lines,
      // hence the halving at their end.
      DoFullSearch(org_p, cb, a, 2 * W, 8, &r);
    } else {
      const MveSearchBlock b = {org_p, cb, 2 * W, 8, W, H, i, j, sx, sy};
      if (method == 7) {
        Tmv_tag centre = {0, 0, kCostNone};
        // The first list serves the top field and the second the bottom one. src cannot be null
        // here, because method 7 without a source record has returned above.
        const int32_t(*list)[2] = p ? (dir ? src->backward_second : src->forward_second)
                                    : (dir ? src->backward_first : src->forward_first);
        const uint32_t n = std::min<uint32_t>(dir ? src->backward_count : src->forward_count, kMaxCandidates);
        for (uint32_t q = 0; q < n; ++q) {
          const int32_t x = std::min(std::max(i + (list[q][0] >> 1), a.lowest_x), a.highest_x) - i;
          const int32_t y = std::min(std::max(j + (list[q][1] >> 1), 2 * a.lowest_y), 2 * a.highest_y) - j;
          const int32_t v = sad(org_p + i + x + ptrdiff_t(j + y) * W, cb, 2 * W, 8, 256);
          if (v < centre.cost) centre = {x, y, v};
        }
        diamondsearchOldWithSearchCenter(b, p, dir, flag, c.mbi, centre, &r, band_height);
      } else {
        diamondsearchOld(b, p, dir, flag, c.mbi, &r, band_height);
      }
      r.y /= 2;  // frame lines to field lines, toward zero
    }
    // Two 8-line SADs cover the same 256 samples as one 16-line SAD, which is what makes dmc
    // comparable with Refined::sad.
    total += DoHalfPelSearch(ref->Y + ptrdiff_t(p) * W, cb, 2 * W, r.x, r.y, 8, a, &f.hx[p], &f.hy[p]);
  }
  f.dmc = total;
  return f;
}

// The squared error (or with `sad` the SAD) of one or two predictions of a field pair.
int32_t field_error(const stMpegVideoEncoder* h, const TpictureData_tag* fr, const FieldPair& f,
                    const TpictureData_tag* br, const FieldPair* b, const uint8_t* cb, bool squared) {
  const int32_t W = h->fix.width;
  int32_t e = 0;
  for (int32_t p = 0; p < 2; ++p) {
    const uint8_t* fp = fr->Y + ptrdiff_t(p) * W + (f.hx[p] >> 1) + ptrdiff_t(f.hy[p] >> 1) * 2 * W;
    const uint8_t* c = cb + ptrdiff_t(p) * W;
    if (b) {
      const uint8_t* bp = br->Y + ptrdiff_t(p) * W + (b->hx[p] >> 1) + ptrdiff_t(b->hy[p] >> 1) * 2 * W;
      e += (squared ? mve_dist.bdist2 : mve_dist.bdist1)
               .load(kRelaxed)(fp, bp, c, 2 * W, f.hx[p] & 1, f.hy[p] & 1, b->hx[p] & 1, b->hy[p] & 1, 8);
    } else {
      // With a single prediction the result is squared whatever the flag says, so a caller without
      // b must not expect a SAD.
      e += mve_dist.dist2.load(kRelaxed)(fp, c, 2 * W, f.hx[p] & 1, f.hy[p] & 1, 8);
    }
  }
  return e;
}

void store_field(mbinfo& m, int32_t dir, const FieldPair& f, int32_t i, int32_t j) {
  for (int32_t p = 0; p < 2; ++p) {
    m.MV[p][dir][0] = f.hx[p] - 2 * i;
    // This is the field displacement hy - j doubled into frame units: j = 32 and hy = 35 are
    // stored as 6. Readers of MV must halve the vertical part of a field vector.
    m.MV[p][dir][1] = 2 * f.hy[p] - 2 * j;
    m.mv_field_sel[p][dir] = p;
  }
}

// A P macroblock with interlaced tools: frame or field motion (ties to frame), then the P rules.
void decide_p_interlaced(const MeCall& c, mbinfo& m, const uint8_t* cb, int32_t i, int32_t j, int32_t var,
                         const Refined& f, const FieldPair& fp) {
  const stMpegVideoEncoder* h = c.h;
  // Frame against field is settled on SAD, and the squared error of the winner is worked out
  // afterwards for the intra and zero tests. A missing field pair has the highest cost and cannot
  // win.
  const bool field = fp.dmc < f.sad;
  const int32_t vmc = field ? field_error(h, c.oldref, fp, nullptr, nullptr, cb, true) : f.vmc;
  // The chroma error is taken with the frame vector even when field motion was chosen.
  const int32_t chroma = chroma_error(h, c.oldref, c.cur, i, j, f);
  if ((vmc > var && vmc >= 2304) || chroma > 11000) {
    set_intra(m, var);
    return;
  }
  clear_vectors(m);
  const int32_t vz = dist2_at(h, c.oldref, cb, 2 * i, 2 * j);
  // The same four-fifths rule as in decide_p, turned round so that zero motion leaves early. The
  // zero vector is tried as frame prediction only.
  if (!(vz >= 2304 && int64_t(4) * vz > int64_t(5) * vmc)) {
    m.mb_type = 0;
    m.error = vz;
    return;
  }
  m.mb_type = kMbMotionForward;
  m.error = vmc;
  if (field) {
    m.motion_type = 1;
    store_field(m, 0, fp, i, j);
  } else {
    m.MV[0][0][0] = f.hx - 2 * i;
    m.MV[0][0][1] = f.hy - 2 * j;
  }
}

// A B macroblock with interlaced tools: the six predictions compared strictly in order.
void decide_b_interlaced(const MeCall& c, mbinfo& m, const uint8_t* cb, int32_t i, int32_t j, int32_t var,
                         const Refined& f, const Refined& b, const FieldPair& ff, const FieldPair& fb) {
  const stMpegVideoEncoder* h = c.h;
  const int32_t W = h->fix.width;
  const int32_t k = (j / 16) * h->fix.mb_width + i / 16;
  const stMBInfo* src = h->source_mbinfo ? &h->source_mbinfo[k] : nullptr;
  const uint8_t* fpos = c.oldref->Y + (f.hx >> 1) + ptrdiff_t(f.hy >> 1) * W;
  const uint8_t* bpos = c.newref->Y + (b.hx >> 1) + ptrdiff_t(b.hy >> 1) * W;
  const int32_t dmci =
      mve_dist.bdist1.load(kRelaxed)(fpos, bpos, cb, W, f.hx & 1, f.hy & 1, b.hx & 1, b.hy & 1, 16);
  const bool fields = ff.dmc != kCostNone && fb.dmc != kCostNone;
  // Interpolated field prediction is measured only when both pairs exist and the source used field
  // motion here. Otherwise its cost stays at the maximum, which loses every strict comparison.
  const int32_t dmcfieldi = fields && src && src->motion_type == kMotionField
                                ? field_error(h, c.oldref, ff, c.newref, &fb, cb, false)
                                : kCostNone;
  const int32_t dmcf = f.sad, dmcr = b.sad, dmcfieldf = ff.dmc, dmcfieldr = fb.dmc;
  int32_t type, vmc;
  bool field;
  // Each type must be strictly below all those after it, so a tie falls to the later one. If
  // interpolated frame and forward frame both cost 1000 and the rest more, forward frame is taken.
  // Changing the order or a comparison changes which type wins ties.
  if (dmci < dmcfieldi && dmci < dmcf && dmci < dmcfieldf && dmci < dmcr && dmci < dmcfieldr) {
    type = kMbMotionForward | kMbMotionBackward;
    field = false;
    vmc = mve_dist.bdist2.load(kRelaxed)(fpos, bpos, cb, W, f.hx & 1, f.hy & 1, b.hx & 1, b.hy & 1, 16);
  } else if (dmcfieldi < dmcf && dmcfieldi < dmcfieldf && dmcfieldi < dmcr && dmcfieldi < dmcfieldr) {
    type = kMbMotionForward | kMbMotionBackward;
    field = true;
    vmc = field_error(h, c.oldref, ff, c.newref, &fb, cb, true);
  } else if (dmcf < dmcfieldf && dmcf < dmcr && dmcf < dmcfieldr) {
    type = kMbMotionForward;
    field = false;
    vmc = f.vmc;
  } else if (dmcfieldf < dmcr && dmcfieldf < dmcfieldr) {
    type = kMbMotionForward;
    field = true;
    vmc = field_error(h, c.oldref, ff, nullptr, nullptr, cb, true);
  } else {
    type = kMbMotionBackward;
    // A tie here goes to field prediction, unlike in decide_p_interlaced, where it goes to frame.
    field = !(dmcr < dmcfieldr);
    vmc = field ? field_error(h, c.newref, fb, nullptr, nullptr, cb, true) : b.vmc;
  }
  const int32_t chroma =
      std::min(chroma_error(h, c.oldref, c.cur, i, j, f), chroma_error(h, c.newref, c.cur, i, j, b));
  if ((vmc > var && vmc >= 2304) || chroma > 11000) {
    set_intra(m, var);
    return;
  }
  clear_vectors(m);
  m.mb_type = type;
  m.error = vmc;
  if (field) {
    m.motion_type = 1;
    // As in decide_b, both directions are stored and mb_type says which count.
    store_field(m, 0, ff, i, j);
    store_field(m, 1, fb, i, j);
  } else {
    m.MV[0][0][0] = f.hx - 2 * i;
    m.MV[0][0][1] = f.hy - 2 * j;
    m.MV[0][1][0] = b.hx - 2 * i;
    m.MV[0][1][1] = b.hy - 2 * j;
  }
}

// Handles the one macroblock row that starts at line j: variance, integer search, refinement and
// decision, macroblock by macroblock from left to right. The records are written straight into the
// shared array, where each band has rows of its own.
void motion_estimation_core_frame(const MeCall& c, MveBandScratch* scratch, int32_t j, int32_t band_height) {
  stMpegVideoEncoder* h = c.h;
  const int32_t W = h->fix.width, type = h->dyn.picture_coding_type;
  const auto variance = mve_dist.variance.load(kRelaxed);
  mbinfo* row = c.mbi + (j / 16) * h->fix.mb_width;
  for (int32_t i = 0; i + 16 <= W; i += 16) {
    mbinfo& m = row[i / 16];
    const uint8_t* cb = c.cur->Y + i + ptrdiff_t(j) * W;
    const int32_t var = variance(cb, W);
    // Coding type 1 has no prediction, and without the older pictures there is nothing to predict
    // from.
    if (type == 1 || !c.oldorg || !c.oldref) {
      set_intra(m, var);
      continue;
    }
    // Interlaced tools add same-parity field prediction (methods 0, 1 and 7, which the
    // configuration allows with them; the others keep frame prediction).
    const int32_t method = h->me_mode;
    const bool interlaced = !h->dyn.frame_pred_frame_dct && (method == 0 || method == 1 || method == 7);
    const Tmv_tag vf = integer_search(c, scratch, i, j, 0, band_height);
    const Refined f = refine(h, c.oldref, cb, window16(h, i, j, c.sxf, c.syf), vf);
    // A picture of another type that lacks its newer pictures falls back to the P rules, but on
    // the frame-only path its chroma check is then off.
    if (type == 2 || !c.neworg || !c.newref) {
      if (interlaced)
        decide_p_interlaced(c, m, cb, i, j, var, f, field_vectors(c, i, j, 0, band_height));
      else
        decide_p(h, m, c.oldref, c.cur, cb, i, j, var, f, type == 2);
      continue;
    }
    const Tmv_tag vb = integer_search(c, scratch, i, j, 1, band_height);
    const Refined b = refine(h, c.newref, cb, window16(h, i, j, c.sxb, c.syb), vb);
    if (interlaced)
      decide_b_interlaced(c, m, cb, i, j, var, f, b, field_vectors(c, i, j, 0, band_height),
                          field_vectors(c, i, j, 1, band_height));
    else
      decide_b(h, m, c.oldref, c.newref, c.cur, cb, i, j, var, f, b, method != 4);
  }
}

void run_band(const MeCall& c, MveBandScratch* scratch, int32_t first, int32_t last, int32_t band_height) {
  // first and last are luma lines, last excluded. first must be a multiple of 16 so that
  // macroblock rows are not split between bands.
  for (int32_t y = first; y < last; y += 16) motion_estimation_core_frame(c, scratch, y, band_height);
}

}  // namespace

// The bands of one motion job: the workers and the calling thread claim them one by one, so a
// worker that wakes late finds them done instead of holding the picture up. Band n is always
// searched with record n's working storage, whoever runs it. Lives in the handle: a worker
// that wakes after the bands are done still reads it.
struct MveMotionShare {
  MeCall call;
  MveJobArg* bands = nullptr;
  int32_t count = 0;
  // next hands out band numbers and may run past count; done counts finished bands. They are
  // separate because a claimed band may still be running.
  std::atomic<int32_t> next{0}, done{0};
  bool dispatched = false;  // tasks handed to the workers and not yet waited for
};

namespace {

void run_one_band(const MeCall& c, MveJobArg& a) {
  // The record's kind field carries the band height here, as set by run_motion_job.
  run_band(c, reinterpret_cast<MveBandScratch*>(a.scratch), a.first_line, a.last_line, a.kind);
  // The band's searches are over: its working storage holds the transform's coefficients.
  a.activity = c.code ? code_rows(c.h, *c.code, a.first_line, a.last_line, reinterpret_cast<int16_t*>(a.scratch)) : 0;
}

void claim_bands(MveMotionShare& s) {
  for (;;) {
    // The atomic increment gives each band to exactly one thread. A thread that finds a number at
    // or past count leaves without touching the bands.
    const int32_t n = s.next.fetch_add(1, std::memory_order_acq_rel);
    if (n >= s.count) return;
    run_one_band(s.call, s.bands[n]);
    // The increment comes after the band's activity is written, so the calling thread, which reads
    // done with acquire, sees that value. Only the last band to finish wakes the waiter.
    if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == s.count) s.done.notify_all();
  }
}

// The workers of the previous motion job idle again (each ran its task to the end).
int32_t wait_dispatched(stMpegVideoEncoder* h) {
  // Returns 0 when there is nothing to wait for, otherwise the result of the job manager. The flag
  // is touched only by the thread that issues the jobs, so it needs no atomic.
  MveMotionShare* s = h->motion_share;
  if (!s || !s->dispatched) return 0;
  s->dispatched = false;
  return h->jobs ? h->jobs->WaitForCompletion(uint32_t(kJobMotion)) : 0;
}

}  // namespace

void* motion_estimation_proc(void* p) {
  // Every task carries the same share in a[0], so it does not matter which band's record a worker
  // was given; the bands come from the counter.
  claim_bands(*static_cast<MveMotionShare*>(static_cast<MveJobArg*>(p)->a[0]));
  return nullptr;
}

void mve_motion_release(stMpegVideoEncoder* h) {
  // Must come before the delete, as a worker that wakes late still reads the share's counters. The
  // job manager has to exist at this point, or nothing is waited for.
  wait_dispatched(h);
  delete h->motion_share;
  h->motion_share = nullptr;
}

int32_t mve_motion_band_height(int32_t lines, uint32_t workers) {
  if (workers < 2) return (lines + 15) & ~15;
  // Lines per worker rounded up, then up again to whole macroblock rows. 480 lines and 4 workers
  // give 120, then 128: bands of 128, 128, 128 and 96. Rounding can lead to fewer bands than
  // workers (96 lines and 8 workers give 6) but not to more, so one record per worker is enough.
  return int32_t(((uint32_t(lines) + workers - 1) / workers + 15) & ~15u);
}

namespace {

int32_t run_motion_job(const MeCall& c) {
  stMpegVideoEncoder* h = c.h;
  const int32_t H2 = h->fix.height;
  const bool pooled = h->workers >= 2 && h->jobs && h->job_args[kJobMotion];
  // Made on first use and kept in the handle for later pictures. If the allocation fails, the
  // calling thread does the whole picture below.
  if (pooled && !h->motion_share) h->motion_share = new (std::nothrow) MveMotionShare;
  if (!pooled || !h->motion_share) {
    run_band(c, reinterpret_cast<MveBandScratch*>(h->scratch), 0, H2, mve_motion_band_height(H2, 1));
    if (c.code) {
      // On this path the transform starts after the whole picture has been searched and gets a
      // small buffer of its own, where a pooled band reuses its search storage.
      alignas(16) int16_t local[128];
      h->dyn.activity_sum = code_rows(h, *c.code, 0, H2, local);
    }
    return 0;
  }
  // The workers of the previous picture's job may still be finishing (with nothing left to
  // claim): the shared record changes only once they are idle.
  const int32_t r = wait_dispatched(h);
  MveMotionShare& s = *h->motion_share;
  const int32_t L = mve_motion_band_height(H2, h->workers);
  const int32_t jobs = (H2 + L - 1) / L;
  MveJobArg* a = h->job_args[kJobMotion];
  s.call = c;
  s.bands = a;
  s.count = jobs;
  // No worker is active after the wait above, so relaxed resets are enough. They have to precede
  // the first AddTask, since a worker may begin claiming at once.
  s.next.store(0, std::memory_order_relaxed);
  s.done.store(0, std::memory_order_relaxed);
  for (int32_t k = 0; k < jobs; ++k) {
    a[k].first_line = k * L;
    a[k].last_line = std::min(H2, (k + 1) * L);
    a[k].kind = L;
    a[k].a[0] = &s;
    a[k].activity = 0;
  }
  // A task per band but one; the calling thread claims bands too, then waits for the bands
  // (not for the workers, which are waited for before the next job).
  for (int32_t k = 0; k + 1 < jobs; ++k)
    if (h->jobs->AddTask(uint32_t(kJobMotion), &a[k]) == 0) s.dispatched = true;
  claim_bands(s);
  // The wait compares the value again before sleeping, so a final notification that arrives early
  // is not missed. A wake-up leads to a fresh load, and the loop ends only when every band is
  // done.
  for (int32_t d = s.done.load(std::memory_order_acquire); d < jobs; d = s.done.load(std::memory_order_acquire))
    s.done.wait(d, std::memory_order_acquire);
  if (c.code) {
    double sum = 0;
    // Added in band order after all bands are done, so the total does not depend on which thread
    // ran which band.
    for (int32_t k = 0; k < jobs; ++k) sum += a[k].activity;
    h->dyn.activity_sum = sum;
  }
  // This is the outcome of waiting for the previous job's tasks. The tasks of this job are waited
  // for by the next call or by mve_motion_release.
  return r;
}

}  // namespace

int32_t motion_estimation(stMpegVideoEncoder* h, TpictureData_tag* oldorg, TpictureData_tag* neworg,
                          TpictureData_tag* oldref, TpictureData_tag* newref, TpictureData_tag* cur,
                          TpictureData_tag* curref, int32_t sxf, int32_t syf, int32_t sxb, int32_t syb, mbinfo* mbi,
                          int32_t, int32_t) {
  // With a null code pointer the bands only search, and the activity sum is left as it was.
  return run_motion_job({h, oldorg, neworg, oldref, newref, cur, curref, sxf, syf, sxb, syb, mbi, nullptr});
}

int32_t motion_estimation_and_transform(stMpegVideoEncoder* h, TpictureData_tag* oldorg, TpictureData_tag* neworg,
                                        TpictureData_tag* oldref, TpictureData_tag* newref, TpictureData_tag* cur,
                                        TpictureData_tag* curref, int32_t sxf, int32_t syf, int32_t sxb, int32_t syb,
                                        const MveCodeRows& code) {
  // The searches write into the same records that the transform rows get through code. The share
  // keeps the pointer to code after the return, but a worker arriving late claims no band and so
  // does not follow it.
  return run_motion_job({h, oldorg, neworg, oldref, newref, cur, curref, sxf, syf, sxb, syb, code.mbi, &code});
}

// ---- Pre-estimation ----

void StoreFrameVariance(stMpegVideoEncoder* h, TpictureData_tag* p) {
  const int32_t W = h->fix.width;
  const auto var = mve_dist.variance.load(kRelaxed);
  for (int32_t k = 0; p->premb && k < h->fix.mb_count; ++k) {
    const ptrdiff_t o = ptrdiff_t(k / h->fix.mb_width) * 16 * W + (k % h->fix.mb_width) * 16;
    TpreMBInfo_tag& r = p->premb[k];
    r.variance[0] = var(p->Y + o, W);
    // The field variances cover 16 field lines, which the last macroblock row does not have.
    const bool full = (k / h->fix.mb_width) * 16 + 32 <= h->fix.height;
    r.variance[1] = full ? var(p->Y + o, 2 * W) : r.variance[0];
    r.variance[2] = full ? var(p->Y + o + W, 2 * W) : r.variance[0];
  }
}

// Leaves a window and an integer vector per direction in cur->premb, which DoMotionEstimation
// picks up when the picture is coded. It works in h->scratch, which the unpooled motion job uses
// too, so the two must not run at the same time.
void DoPreMotionEstimation(stMpegVideoEncoder* h, TpictureData_tag* forward, TpictureData_tag* backward,
                           TpictureData_tag* cur, int32_t sxf, int32_t syf, int32_t sxb, int32_t syb, int32_t,
                           int32_t) {
  if (!cur->premb) return;
  StoreFrameVariance(h, cur);
  // The type comes from the picture itself, not from h->dyn as in the coding-time functions,
  // because this runs ahead of coding.
  const int32_t W = h->fix.width, H = h->fix.height, type = cur->picture_coding_type;
  const int32_t band = (H + 15) & ~15;
  MveBandScratch* scratch = reinterpret_cast<MveBandScratch*>(h->scratch);
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    const int32_t i = (k % h->fix.mb_width) * 16, j = (k / h->fix.mb_width) * 16;
    TpreMBInfo_tag& r = cur->premb[k];
    for (auto& kind : r.mv) InitMV(kind, 2);
    r.type_hint = type == 3 ? 12 : 8;
    const uint8_t* cb = cur->Y + i + ptrdiff_t(j) * W;
    // Kept with the vectors so that the later refinement stays inside the range that was searched.
    r.area[0] = window16(h, i, j, sxf, syf);
    r.area[1] = window16(h, i, j, sxb, syb);
    TmbImage_tag* mb = &scratch->image;
    const int32_t method = h->me_mode;
    // Method numbers do not match integer_search throughout: here 4 and 5 search on the half-size
    // image, while there 4 refines source candidates and 5 ends in the diamond.
    const bool half = method == 2 || method == 4 || method == 5, quarter = method == 2 || method == 3;
    if (type == 2 && (!half || cur->rez_half) && (!quarter || cur->rez_quarter)) {
      if (half) CopyToRezImageMB(mb, cur, i, j);
      if (quarter) CopyToRez16ImageMB(mb, cur, i, j);
    } else {
      if (half) ConvertToRezImageMB(h, mb, cur, i, j);
      if (quarter) ConvertToRez16ImageMB(h, mb, cur, i, j);
    }
    for (int32_t dir = 0; dir < 2; ++dir) {
      const TpictureData_tag* org = dir ? backward : forward;
      // A direction without a picture keeps the vector InitMV gave it.
      if (!org) continue;
      const TsearchArea_tag& a = r.area[dir];
      const MveSearchBlock b = block16(h, org, cb, i, j, a.range_x, a.range_y);
      const int32_t flag = dir ? kMbMotionBackward : kMbMotionForward;
      Tmv_tag& out = r.mv[0][dir];
      int32_t m = method;
      // The diamond takes over when the reference lacks a reduced image the method needs, and for
      // methods above 5, which have no case below.
      if ((m == 2 && (!org->rez_quarter || !org->rez_half)) || (m == 3 && !org->rez_quarter) ||
          ((m == 4 || m == 5) && !org->rez_half) || m > 5)
        m = 1;
      switch (m) {
        case 0: DoFullSearch(org->Y, cb, a, W, 16, &out); break;
        case 2: DoStepRezMixedSearch(h, mb, org, a, cb, &out); break;
        case 3: DoStepRez16Search(h, mb, org, i, j, a.range_x, a.range_y, cb, &out); break;
        case 4: DoStepRezSearch(h, mb, org, i, j, a.range_x, a.range_y, cb, &out); break;
        case 5: DiamondSearchByStep(b, org, mb, 0, dir, flag, cur->premb, &out, band); break;
        default: diamondsearch(b, 0, dir, flag, cur->premb, &out, band); break;
      }
    }
    // A P picture's backward entry ends with cost 0, even if a backward picture was given and
    // searched.
    if (type == 2) r.mv[0][1].cost = 0;
  }
}

// Refines the stored vectors on the reference pictures and decides with the frame-prediction
// rules; field vectors are not tried. The source pictures of both directions are ignored, as the
// integer search is already done.
void DoMotionEstimation(stMpegVideoEncoder* h, TpictureData_tag*, TpictureData_tag*, TpictureData_tag* oldref,
                        TpictureData_tag* newref, TpictureData_tag* cur, TpictureData_tag*, mbinfo* mbi, int32_t,
                        int32_t) {
  const int32_t W = h->fix.width, type = h->dyn.picture_coding_type;
  const auto variance = mve_dist.variance.load(kRelaxed);
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    const int32_t i = (k % h->fix.mb_width) * 16, j = (k / h->fix.mb_width) * 16;
    mbinfo& m = mbi[k];
    const uint8_t* cb = cur->Y + i + ptrdiff_t(j) * W;
    const TpreMBInfo_tag* r = cur->premb ? &cur->premb[k] : nullptr;
    const int32_t var = r ? r->variance[0] : variance(cb, W);
    if (type == 1 || !oldref) {
      set_intra(m, var);
      continue;
    }
    // Without pre-estimation the window shrinks to the macroblock's own position and the vector is
    // zero, so the macroblock still gets a decision, based on little or no motion.
    const TsearchArea_tag af = r ? r->area[0] : window16(h, i, j, 0, 0);
    const Refined f = refine(h, oldref, cb, af, r ? r->mv[0][0] : Tmv_tag{0, 0, 0});
    if (type == 2 || !newref) {
      // Here the chroma check depends on frame-only coding being set, and for B macroblocks below
      // it is off.
      decide_p(h, m, oldref, cur, cb, i, j, var, f, h->dyn.frame_pred_frame_dct != 0);
      continue;
    }
    const TsearchArea_tag ab = r ? r->area[1] : window16(h, i, j, 0, 0);
    const Refined b = refine(h, newref, cb, ab, r ? r->mv[0][1] : Tmv_tag{0, 0, 0});
    decide_b(h, m, oldref, newref, cur, cb, i, j, var, f, b, false);
  }
}
