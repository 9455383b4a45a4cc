// stands in for: disc-writer/video-transcoder/encoder/rate_control.cpp
// The MPEG-2 encoder's rate control: every macroblock at quantiser 8 (linear scale), vbv_delay
// 0xFFFF, no stuffing and never an overflow; the content measures are 0.
#include "disc-writer/video-transcoder/encoder/mve_internal.h"

// A null encoder is refused with -1. Otherwise `ratectl` is left null: no state is allocated, so
// TerminateRateCtrl has nothing to release.
int32_t SetupRateCtrl(stMpegVideoEncoder* h) {
  if (!h) return -1;
  h->ratectl = nullptr;
  return 0;
}
void TerminateRateCtrl(stMpegVideoEncoder*) {}
void rc_init_seq(stMpegVideoEncoder*) {}
void rc_init_OnStart(stMpegVideoEncoder*, int64_t, int32_t, int32_t, int32_t, double) {}
void rc_init_GOP(stMpegVideoEncoder*, int32_t, int32_t) {}
void rc_init_for_skip(stMpegVideoEncoder*) {}
// Restarts the sums that rc_calc_mquant builds up, so it has to run before a picture's first
// macroblock; without it the counts of the previous picture would carry over.
void rc_init_pict(stMpegVideoEncoder* h, TpictureData_tag*) {
  h->dyn.mquant_sum = 0;
  h->dyn.coded_mbs = 0;
}
// Gives the same quantiser as rc_calc_mquant but leaves the sums alone.
int32_t rc_start_mb(stMpegVideoEncoder*) { return 8; }
// Each call counts one macroblock, so it belongs once to each coded one. After three calls the sum
// is 24 and the count 3, an average of 8.
int32_t rc_calc_mquant(stMpegVideoEncoder* h, int32_t) {
  h->dyn.mquant_sum += 8;
  ++h->dyn.coded_mbs;
  return 8;
}
void rcMBQuant_UpdateEncodeResult(stMpegVideoEncoder*, int32_t, int32_t) {}
void rc_ExamineEncodeResult(stMpegVideoEncoder*, int32_t, int32_t) {}
void rc_OverFlowPadding(stMpegVideoEncoder*) {}
void rc_update_pict(stMpegVideoEncoder*, TpictureData_tag*) {}
void vbv_end_of_picture(stMpegVideoEncoder* h) { h->dyn.overflow = 0; }
int32_t calc_vbv_delay(stMpegVideoEncoder*) { return 0xFFFF; }
void rc_UpdateOnNumPicInGOPChange(stMpegVideoEncoder*, int64_t, int32_t, int32_t, int32_t, double) {}
void setup_ratectl(uint32_t) {}
void setup_rcCompute(uint32_t) {}
double rc_ComputeLaplacian(const int16_t*) { return 0; }
int32_t ComputeIntraMBBits(stMpegVideoEncoder*, const int16_t*) { return 0; }
int32_t ComputeNonIntraMBBits(stMpegVideoEncoder*, const int16_t*) { return 0; }
double ComputeMBActj(stMpegVideoEncoder*, const uint8_t*, int32_t) { return 0; }
void* calc_actj_proc(void*) { return nullptr; }
