#include "tv-app/receiver/platform/transcode_settings.h"

uint32_t TranscodeSettings::setAudioDualMono(AudioDualMono_t mode) {
  dual_mono_ = mode;
  return 0;
}

uint32_t TranscodeSettings::getAudioDualMono(AudioDualMono_t* mode) const {
  // A null out-pointer is refused rather than written through.
  if (!mode) return kInvalid;
  *mode = dual_mono_;
  return 0;
}

uint32_t TranscodeSettings::setVideoQualInRaw(uint32_t a, uint32_t b, uint32_t c, uint32_t d, TranscodeResolution r) {
  if (!(c < d && d < b && a <= b)) return kInvalid;
  qual_a_ = a;
  qual_b_ = b;
  qual_c_ = c;
  qual_d_ = d;
  resolution_ = r;
  return 0;
}

uint32_t TranscodeSettings::getVideoQualInRaw(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                              TranscodeResolution* r) const {
  if (!a || !b || !c || !d) return kInvalid;
  *a = qual_a_;
  *b = qual_b_;
  *c = qual_c_;
  *d = qual_d_;
  if (r) *r = resolution_;
  return 0;
}
