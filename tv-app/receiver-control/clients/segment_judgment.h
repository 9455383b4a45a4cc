// The full-segment / one-segment judgement of a terrestrial receiver pair as plain routines:
// the last three C/N readings are averaged and a four-level state moves one step at a time
// with hysteresis, never within 10 s of the judgement's (re)start.
//
// Levels: 1 full-segment reception (best signal) to 4 one-segment reception (worst); 14 fixed
// one-segment and 15 fixed full-segment mean that no judgement runs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVSC_SegmentChangeState {
  int32_t index;           // slot of the last sample, 0-2
  uint64_t cn[3];
  uint64_t errorRate[3];
  uint64_t mbErrors[3];
  int32_t firstFrame[3];
} QVSC_SegmentChangeState;

enum {
  QVSC_LEVEL_FULLSEG = 1,
  QVSC_LEVEL_ONESEG = 4,
  QVSC_LEVEL_FIXED_ONESEG = 14,
  QVSC_LEVEL_FIXED_FULLSEG = 15,
  QVSC_JUDGMENT_PERIOD_MS = 1000,
  QVSC_JUDGMENT_HOLD_MS = 10000,
};

// Sets *period to 1000 (ms) when period is not null; a new zeroed state, null when memory ran out.
QVSC_SegmentChangeState* QVSC_initSegmentChangeJudgment(uint64_t* period);
// Stores the sample in the next slot (when there is a state) and answers the new level.
int32_t QVSC_segmentChangeJudgment(QVSC_SegmentChangeState* state, uint64_t cn, uint64_t errorRate,
                                   uint64_t mbErrors, int32_t firstFrame, uint32_t elapsedMs, int32_t level);
// The same, dropping the one-segment first-frame flag.
int32_t QVSC_segmentChangeJudgmentEx(QVSC_SegmentChangeState* state, uint64_t cn, uint64_t errorRate,
                                     uint64_t mbErrors, int32_t firstFrame, int32_t firstFrameOneseg,
                                     uint32_t elapsedMs, int32_t level);
void QVSC_finSegmentChangeJudgment(QVSC_SegmentChangeState* state);
// Ten readings taken cyclically from slot 0 (slot 0 four times, slots 1 and 2 three times),
// divided by 10; 0 for a null state.
uint64_t getCnAve(const QVSC_SegmentChangeState* state);

#ifdef __cplusplus
}
static_assert(sizeof(QVSC_SegmentChangeState) == 96, "judgement state layout");
#endif
