/*
 * Stores each reception sample in a ring of three and answers the next level from the averaged
 * C/N, the elapsed time and the level passed in. The state holds samples only: the caller keeps
 * the level and hands it back with the next sample.
 */
#include "tv-app/receiver-control/clients/segment_judgment.h"

#include <stdlib.h>

QVSC_SegmentChangeState* QVSC_initSegmentChangeJudgment(uint64_t* period) {
  if (period) *period = QVSC_JUDGMENT_PERIOD_MS;
  return static_cast<QVSC_SegmentChangeState*>(calloc(1, sizeof(QVSC_SegmentChangeState)));
}

void QVSC_finSegmentChangeJudgment(QVSC_SegmentChangeState* state) { free(state); }

uint64_t getCnAve(const QVSC_SegmentChangeState* state) {
  if (!state) return 0;
  uint64_t sum = 0;
  for (int i = 0; i < 10; ++i) sum += state->cn[i % 3];
  return sum / 10;
}

int32_t QVSC_segmentChangeJudgment(QVSC_SegmentChangeState* state, uint64_t cn, uint64_t errorRate,
                                   uint64_t mbErrors, int32_t firstFrame, uint32_t elapsedMs, int32_t level) {
  if (state) {
    // A new state is all zero, so the first sample lands in slot 1 and unfilled slots count as 0:
    // a lone first reading of 30 averages 90 / 10 = 9.
    state->index = (state->index + 1) % 3;
    state->cn[state->index] = cn;
    state->errorRate[state->index] = errorRate;
    state->mbErrors[state->index] = mbErrors;
    state->firstFrame[state->index] = firstFrame;
  }
  const bool hold_over = elapsedMs >= QVSC_JUDGMENT_HOLD_MS;
  const uint64_t a = getCnAve(state);
  // The limits differ by direction to prevent flapping: level 1 is left below 21 but regained only
  // above 24, so an average of 22 keeps either level 1 or level 2.
  switch (level) {
    case 1: return hold_over && a < 21 ? 2 : 1;
    case 2:
      if (hold_over && a < 21) return 3;
      if (hold_over && a > 24) return 1;
      return 2;
    case 3:
      if (hold_over && a < 17) return 4;
      if (hold_over && a > 21) return 2;
      return 3;
    case 4: return hold_over && a > 21 ? 3 : 4;
    default: return 1;
  }
}

int32_t QVSC_segmentChangeJudgmentEx(QVSC_SegmentChangeState* state, uint64_t cn, uint64_t errorRate,
                                     uint64_t mbErrors, int32_t firstFrame, int32_t /*firstFrameOneseg*/,
                                     uint32_t elapsedMs, int32_t level) {
  return QVSC_segmentChangeJudgment(state, cn, errorRate, mbErrors, firstFrame, elapsedMs, level);
}
