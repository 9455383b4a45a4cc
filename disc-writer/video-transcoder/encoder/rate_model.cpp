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

void age(TmodelParam& m, double factor, double floorN) {
  m.n = std::max(floorN, m.n * factor);
  for (double* v : {&m.sum_bits, &m.sum_x, &m.sum_x_bits, &m.sum_x2}) {
    *v *= factor;
    if (*v < 1) *v = 0;
  }
}

// The harder ageing when the bits run far from the budget.
void age_hard(Trc_mb_quant& q) {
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
  q->start_bits = bitcount(h);
  q->used = 0;
  q->cumulative = 0;
  q->warn = 0;
  if (q->model[0].n > N / 2) age(q->model[0], 0.75, 2);
  if (q->model[1].n > N / 8) age(q->model[1], 0.75, 2);
}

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
  if (m.b >= double(t)) return 62;
  const int32_t v = int32_t(sqrt(m.a * c / (double(t) - m.b)) + 1) + 1;
  return v & ~1;
}

int32_t rcMBQuant_AdjustMquant_WithWarnLevel(const Trc_mb_quant* q, int32_t m) {
  return (m + q->warn * 15 / 4 + 1) & ~1;
}

void rcMBQuant_UpdateModelParam(const mbinfo* mb, TmodelParam* model, double bits) {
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
  rcMBQuant_UpdateModelParam(&mb, &q->model[(mb.mb_type & kMbIntra) ? 0 : 1], double(used - q->used));
  q->used = used;
  q->cumulative += mb.target_bits;
  q->remaining -= 1;
  if (!(i & 1) || q->sum_targets <= 0) return;
  const int64_t hsum = q->cumulative, S = q->sum_targets;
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
    const int32_t p = q->N ? done * 8 / q->N : 0;
    q->warn = (used < hi * 9 / 8 ? 6 : used < hi * 5 / 4 ? 7 : 8) + (p >= 3 ? p : 0) + (prev > 4 ? 1 : 0);
  }
}

// ---- Element queue ----

TelemQueue_tag* EQNewElemQueue(int32_t capacity) {
  if (capacity < 0) return nullptr;
  const size_t bytes = offsetof(TelemQueue_tag, slots) + sizeof(void*) * (size_t(capacity) + 1);
  TelemQueue_tag* q = static_cast<TelemQueue_tag*>(mie_malloc(bytes));
  if (!q) return nullptr;
  memset(q, 0, bytes);
  q->capacity = capacity;
  return q;
}

void EQReleaseElemQueue(TelemQueue_tag* q) { mie_free(q); }
int32_t EQGetNumElem(const TelemQueue_tag* q) { return q ? q->count : 0; }

bool EQAddElem(TelemQueue_tag* q, void* element) {
  if (!q) return false;
  const int32_t next = (q->write + 1) % (q->capacity + 1);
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
