// The sub-GOP engine's part of the rate control: the per-macroblock least-squares model of
// bits against complexity over squared quantiser, with a warn level that follows how far the
// picture's bits run ahead of or behind their budget; and the element queue the encode loop
// moves pictures through.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/rate_control.h"

namespace {

// Shrinks a model's weight so that newer macroblocks count for more. A sum that falls below 1
// becomes 0; once sum_x and sum_x2 are both 0, Sxx is 0 and rcMBQuant_ComputeMquant uses its
// default curve.
void age(TmodelParam& m, double factor, double floorN) {
  m.n = std::max(floorN, m.n * factor);
  for (double* v : {&m.sum_bits, &m.sum_x, &m.sum_x_bits, &m.sum_x2}) {
    *v *= factor;
    if (*v < 1) *v = 0;
  }
}

// The harder ageing when the bits run far from the budget.
void age_hard(Trc_mb_quant& q) {
  // Only models with more than 32 samples are cut, which spaces out repeated cuts: n = 40 drops to
  // 5 and needs 28 more macroblocks before the next one.
  for (TmodelParam& m : q.model)
    if (m.n > 32) {
      m.n = std::max(2.0, m.n / 8);
      for (double* v : {&m.sum_bits, &m.sum_x, &m.sum_x_bits, &m.sum_x2}) {
        *v *= 0.125;
        if (*v < 1) *v = 0;
      }
    }
}

}  // namespace

Trc_mb_quant* rc_Get_MBquant(stMpegVideoEncoder* h) {
  Trc_params* p = rc_params(h);
  return p ? &p->s.mbq : nullptr;
}

// Clears the two models as well, which rcMBQuant_InitPict keeps from picture to picture.
void rcMBQuant_Init(Trc_mb_quant* q) {
  if (q) memset(q, 0, sizeof *q);
}

void rcMBQuant_InitPict(stMpegVideoEncoder* h, Trc_mb_quant* q, int32_t N, int64_t sumTargets, int64_t base,
                        int64_t room) {
  q->N = q->remaining = N;
  q->upper = room;
  q->lower = rc_GetMinPictureBits(h, bitcount(h));
  q->target = std::max(base, q->lower);
  q->sum_targets = sumTargets;
  // Usage is measured from here, so bits written between this call and the first update are
  // charged to the first macroblock.
  q->start_bits = bitcount(h);
  q->used = 0;
  q->cumulative = 0;
  q->warn = 0;
  // The models carry over between pictures and are aged once they hold enough samples. With N =
  // 1350 the limits are 675 intra and 168 non-intra, so an intra n of 800 becomes 600.
  if (q->model[0].n > N / 2) age(q->model[0], 0.75, 2);
  if (q->model[1].n > N / 8) age(q->model[1], 0.75, 2);
}

// Solves bits = a * c / q^2 + b for q at the target t. The a and b it works out stay in the model
// but are computed anew in each call, from the sums or from the defaults.
int32_t rcMBQuant_ComputeMquant(Trc_mb_quant* q, const mbinfo* mb, int64_t t) {
  TmodelParam& m = q->model[(mb->mb_type & kMbIntra) ? 0 : 1];
  const double c = mb->complexity;
  bool fitted = false;
  if (m.n >= 2) {
    const double n2 = m.n * m.n;
    const double Sxx = m.sum_x2 - m.sum_x * m.sum_x / n2;
    if (Sxx != 0) {
      m.a = (m.sum_x_bits - m.sum_x * m.sum_bits / n2) / Sxx;
      m.b = ((m.sum_x2 * m.sum_bits - m.sum_x * m.sum_x_bits) / n2) / Sxx;
      fitted = true;
      // A negative slope has no usable solution, so q comes from complexity per target bit alone:
      // c = 9000 and t = 90 give sqrt(100) + 1 = 11. This path can return an odd value, which the
      // warn-level adjustment rounds to even.
      if (m.a < 0) {
        if (t <= 0) return 4;
        return int32_t(sqrt(double(int64_t(c) / t)) + 1);
      }
    }
  }
  if (!fitted) {
    m.a = 4.0;
    m.b = 1.0;
  }
  // Keeps the divisor below positive: an offset that already uses up the target gives 62.
  if (m.b >= double(t)) return 62;
  // Rounds up to an even value of at least 2. With a = 4, b = 1, c = 10000 and t = 101 the root is
  // 20, v is 22 and 22 is returned.
  const int32_t v = int32_t(sqrt(m.a * c / (double(t) - m.b)) + 1) + 1;
  return v & ~1;
}

int32_t rcMBQuant_AdjustMquant_WithWarnLevel(const Trc_mb_quant* q, int32_t m) {
  // Each warn step is worth 3.75, cut towards zero, and the sum is made even: m = 20 becomes 28 at
  // warn 2 and 10 at warn -3. No range is applied here.
  return (m + q->warn * 15 / 4 + 1) & ~1;
}

void rcMBQuant_UpdateModelParam(const mbinfo* mb, TmodelParam* model, double bits) {
  // Needs the quantiser the macroblock was coded with; zero counts as 1 to avoid dividing by zero.
  const double quant = mb->mquant ? double(mb->mquant) : 1.0;
  const double x = mb->complexity / (quant * quant);
  model->n += 1;
  model->sum_bits += bits;
  model->sum_x += x;
  model->sum_x_bits += x * bits;
  model->sum_x2 += x * x;
}

// After every macroblock of a sub-GOP picture: the macroblock's bits update its model and the
// macroblock model of the picture level; after odd macroblocks the warn level follows the bits.
void rcMBQuant_UpdateEncodeResult(stMpegVideoEncoder* h, int32_t i, int32_t bits) {
  Trc_mb_quant* q = rc_Get_MBquant(h);
  if (!q) return;
  rc_ExamineEncodeResult(h, i, bits);
  const mbinfo& mb = h->mbi[i];
  const int64_t used = bitcount(h) - q->start_bits;
  // The model learns from the growth of the bit count since the last update, not from the bits
  // argument.
  rcMBQuant_UpdateModelParam(&mb, &q->model[(mb.mb_type & kMbIntra) ? 0 : 1], double(used - q->used));
  q->used = used;
  q->cumulative += mb.target_bits;
  q->remaining -= 1;
  if (!(i & 1) || q->sum_targets <= 0) return;
  const int64_t hsum = q->cumulative, S = q->sum_targets;
  // Scales the picture's limits to the share of targets coded so far. With sum_targets = 100000,
  // hsum = 25000 and upper = 80000, hi is 20000.
  const int64_t lo = hsum * q->lower / S, hi = hsum * q->upper / S, tg = hsum * q->target / S;
  const int32_t prev = q->warn;
  if (used < lo) {
    age_hard(*q);
    q->warn = used > lo * 3 / 4 ? -2 : used > lo * 5 / 8 ? -3 : -4;
  } else if (used < hi * 7 / 8) {
    q->warn = used < tg * 3 / 4   ? -1
              : used < tg * 9 / 8 ? 0
              : used < tg * 5 / 4 ? 1
              : used < tg * 6 / 4 ? 2
              : used < tg * 7 / 4 ? 3
              : used < 2 * tg     ? 4
                                  : 5;
  } else {
    age_hard(*q);
    const int32_t done = q->N - q->remaining;
    // Progress in eighths of the picture. An overrun weighs more from three eighths on, and a
    // previous level above 4 adds one more. Halfway through, just under hi * 9 / 8, the level is 6
    // + 4 = 10, or 11 after such a level.
    const int32_t p = q->N ? done * 8 / q->N : 0;
    q->warn = (used < hi * 9 / 8 ? 6 : used < hi * 5 / 4 ? 7 : 8) + (p >= 3 ? p : 0) + (prev > 4 ? 1 : 0);
  }
}

// ---- Element queue ----

TelemQueue_tag* EQNewElemQueue(int32_t capacity) {
  if (capacity < 0) return nullptr;
  // One slot stays spare so that a full ring differs from an empty one, where read equals write.
  const size_t bytes = offsetof(TelemQueue_tag, slots) + sizeof(void*) * (size_t(capacity) + 1);
  TelemQueue_tag* q = static_cast<TelemQueue_tag*>(mie_malloc(bytes));
  if (!q) return nullptr;
  memset(q, 0, bytes);
  q->capacity = capacity;
  return q;
}

// Frees the ring alone; the elements it points to are left untouched.
void EQReleaseElemQueue(TelemQueue_tag* q) { mie_free(q); }
int32_t EQGetNumElem(const TelemQueue_tag* q) { return q ? q->count : 0; }

bool EQAddElem(TelemQueue_tag* q, void* element) {
  if (!q) return false;
  const int32_t next = (q->write + 1) % (q->capacity + 1);
  // With capacity 3 there are four slots: after three adds from empty, write is 3, next is 0 and
  // equals read, so a fourth add is refused.
  if (next == q->read) return false;
  q->slots[q->write] = element;
  q->write = next;
  ++q->count;
  return true;
}

void* EQGetElem(TelemQueue_tag* q) {
  if (!q || q->count == 0) return nullptr;
  void* e = q->slots[q->read];
  q->read = (q->read + 1) % (q->capacity + 1);
  --q->count;
  return e;
}

void EQClearQueue(TelemQueue_tag* q) {
  if (q) q->read = q->write = q->count = 0;
}

// ---- Look-ahead ----

namespace {

// Two straight pieces that meet at about 930 for x = 2520; lookahead_G's pieces meet at 1030 for y
// = 50000.
double lookahead_F(double x) { return x < 2520 ? 0.3570236903570237 * x + 30 : 0.20136730888750776 * x + 422.2815; }
double lookahead_G(double y) { return y <= 50000 ? 0.02 * y + 30 : (y - 50000) * 0.0017142857142857142 + 1030; }

// The picture's size estimate from its pre-search records.
double picture_estimate(const stMpegVideoEncoder* h, const TpictureData_tag* p) {
  // Without pre-search records the estimate stays 0.
  double sum = 0;
  const int32_t type = p->picture_coding_type;
  for (int32_t k = 0; p->premb && k < h->fix.mb_count; ++k) {
    const TpreMBInfo_tag& r = p->premb[k];
    const double fwd = r.mv[0][0].cost, bwd = r.mv[0][1].cost, intra = r.variance[h->fix.fieldpic ? 1 : 0];
    if (type == 1) {
      sum += lookahead_G(intra);
    } else if (type == 2) {
      sum += fwd <= 7680 ? lookahead_F(fwd) : lookahead_G(intra);
    } else {
      // Two close costs earn a 20% discount: lo = 1000 and hi = 1400 pass, as 800 < 1000, while hi
      // = 1500 does not.
      const double lo = std::min(fwd, bwd), hi = fwd < bwd ? bwd : fwd;
      if (lo <= 7680)
        sum += lookahead_F(lo) * (2 * (hi - lo) < lo ? 0.8 : 1.0);
      else
        sum += lookahead_G(intra);
    }
  }
  return type == 1 ? sum : type == 2 ? sum * 0.86 : sum * 0.365;
}

// Moves the front element to the back, so as many calls as there are elements restore the order.
// The queue must not be empty, or a null would be added.
TpictureData_tag* rotate_one(TelemQueue_tag* q) {
  void* e = EQGetElem(q);
  EQAddElem(q, e);
  return static_cast<TpictureData_tag*>(e);
}

}  // namespace

// Completes a walk that stopped after element i: with i = 2 and count = 5, two more rotations
// bring the first picture back to the front.
void RoundToStart(TelemQueue_tag* q, int32_t i, int32_t count) {
  for (int32_t k = i + 1; k < count; ++k) rotate_one(q);
}

// Walks the pictures in coding order, modelling when their bits arrive against their decoding
// times, and moves bits from pictures that arrive late to later ones. Returns the passes used, 1
// to 5; 5 does not tell whether the last pass still found a violation.
int32_t AdjustEstimatePicSizeToVBVBuffer(stMpegVideoEncoder* h, TelemQueue_tag* q) {
  const int32_t* blk = GetRateControlInfo(h);
  const double br = h->bit_rate, fr = h->frame_rate;
  const double tick = 90000 / br;
  const int32_t n = EQGetNumElem(q);
  int64_t give = 0, take = 0;
  double est_before = 0;
  int32_t violating = -1;
  int32_t passes = 0;
  for (int pass = 0; pass < 5; ++pass) {
    ++passes;
    int64_t t = rc_GetBitcnt_EOP(h);
    double time = rc_GetDecodingTime(h);
    // With no decoding time yet, starts from a buffer filled to 7/8, in 90 kHz ticks. A
    // vbv_buffer_size of 112 at 8 Mbit/s gives about 18063 ticks, or 0.2 s.
    if (time == 0) time = 7.0 / 8 * double(h->vbv_buffer_size) * 16384 * tick;
    bool violation = false;
    for (int32_t i = 0; i < n; ++i) {
      TpictureData_tag* p = rotate_one(q);
      // The largest size that still arrives by this picture's decoding time; it must be taken
      // before time advances below.
      const int64_t capacity = int64_t(br / fr + (time - double(t) * tick) * br / 90000);
      if (give > 0 && i > violating) {
        int64_t share = give / (n - i);
        // Stays 1000 bits under capacity. The share can turn negative here, which trims the
        // picture and returns the bits to give.
        if (p->lookahead_target + share >= capacity) share = capacity - 1000 - p->lookahead_target;
        p->lookahead_target += share;
        give -= share;
      }
      if (take > 0) {
        if (i < violating) {
          // Both take and est_before shrink along the way, so the proportions hold: estimates 300
          // and 100 with take = 800 lose 600, then 200. What the floor blk[2] holds back falls on
          // the violating picture.
          int64_t g = est_before > 0 ? int64_t(double(p->size_estimate) / est_before * double(take)) : 0;
          g = std::min(g, std::max<int64_t>(0, p->lookahead_target - blk[2]));
          p->lookahead_target -= g;
          take -= g;
          est_before -= p->size_estimate;
        } else if (i == violating) {
          p->lookahead_target -= take;
          take = 0;
        }
      }
      time += 90000 / fr;
      if (double(t + p->lookahead_target) * tick <= time) {
        t += p->lookahead_target;
        continue;
      }
      const int64_t excess = p->lookahead_target + 1000 - capacity;
      const int32_t type = p->picture_coding_type;
      const int64_t min = blk[type == 1 ? 3 : type == 2 ? 5 : 7];
      int64_t& target = p->lookahead_target;
      // The picture can absorb the excess itself, so the walk goes on without a new pass.
      if (target > min && target - excess >= min) {
        target -= excess;
        give = excess;
        violating = i;
        t += target;
        continue;
      }
      if (target > min) {
        // Target 50000, minimum 40000 and excess 15000 leave 5000 to take from earlier pictures.
        take = excess + min - target;
        target = min;
      } else {
        take = excess;
      }
      // A new pass takes `take` from the pictures up to this one and gives it to those after.
      violating = i;
      est_before = 0;
      {
        // The estimates of the pictures before the violating one: the queue's first i elements.
        RoundToStart(q, i, n);
        // A full turn, so the next pass again starts at the first picture.
        for (int32_t k = 0; k < n; ++k) {
          TpictureData_tag* e = rotate_one(q);
          if (k < i) est_before += e->size_estimate;
        }
      }
      give = take;
      violation = true;
      break;
    }
    if (!violation) break;
  }
  return passes;
}

void EstimatePicInEncQueue(stMpegVideoEncoder* h, TelemQueue_tag* queue) {
  TelemQueue_tag* q = h->la_queue;
  if (!q || !queue) return;
  EQClearQueue(q);
  // The look-ahead's own queue holds the GOP's pictures in coding order.
  const int32_t n = EQGetNumElem(queue);
  // Each picture goes back to the caller's queue, whose order is unchanged after n steps. The
  // look-ahead queue needs room for n pictures, since later loops rotate it n times.
  for (int32_t k = 0; k < n; ++k) {
    void* e = EQGetElem(queue);
    EQAddElem(q, e);
    EQAddElem(queue, e);
  }
  SortPicDisplayOrderToEncodeOrder(q);
  const int32_t* blk = GetRateControlInfo(h);
  const int64_t a = blk[0], b = blk[1], c = blk[2];
  int64_t sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    TpictureData_tag* p = rotate_one(q);
    p->size_estimate = int32_t(picture_estimate(h, p));
    p->capped = 0;
    sum += p->size_estimate;
  }
  h->estimate_sum = sum;
  // Each picture gets c first and the rest is split by estimate. With a = 1000000, c = 20000 and n
  // = 10, g is 800000, so a quarter of the estimates earns 220000 before the cap b.
  const int64_t g = a - c * n;
  int64_t total = 0;
  for (int32_t k = 0; k < n; ++k) {
    TpictureData_tag* p = rotate_one(q);
    const int64_t v = sum > 0 ? int64_t(double(p->size_estimate) * double(g) / double(sum) + double(c)) : c;
    p->lookahead_target = std::min(v, b);
    p->capped = v > b;
    total += p->lookahead_target;
  }
  if (g != 0) {
    for (int32_t k = 0; k < n; ++k) {
      TpictureData_tag* p = rotate_one(q);
      if (p->capped) continue;
      const int64_t add = (a - total) / (n - k);
      p->lookahead_target += add;
      // Also marks the picture as settled: EstimatePicBits then returns 0 and leaves its target
      // alone.
      p->capped = 1;
      total += add;
    }
  }
  AdjustEstimatePicSizeToVBVBuffer(h, q);
  EQClearQueue(q);
}

int64_t EstimatePicBits(stMpegVideoEncoder* h, TpictureData_tag* p) {
  if (p->capped) return 0;
  if (h->estimate_sum > 0) {
    const Trc_params* rc = rc_params(h);
    // Rescales to the current GOP budget: an estimate of 50000 out of 500000 with a budget of
    // 4000000 gives 400000.
    p->lookahead_target = int64_t(double(p->size_estimate) * double(rc->s.gop_budget) / double(h->estimate_sum));
  }
  return p->lookahead_target;
}
