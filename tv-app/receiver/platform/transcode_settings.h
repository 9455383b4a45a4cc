// The transcode settings record that the platform-layer adapter holds and hands to the
// platform layer: the dual-mono output and the raw video quality values.
#pragma once

#include <stdint.h>

typedef int32_t AudioDualMono_t;
typedef int32_t TranscodeResolution;

class TranscodeSettings {
 public:
  // Receiver result for values that break the order, or an empty out-pointer.
  static constexpr uint32_t kInvalid = 0x80000001u;

  uint32_t setAudioDualMono(AudioDualMono_t mode);
  uint32_t getAudioDualMono(AudioDualMono_t* mode) const;
  // Accepted only when c < d < b and a <= b; otherwise nothing changes.
  uint32_t setVideoQualInRaw(uint32_t a, uint32_t b, uint32_t c, uint32_t d, TranscodeResolution r);
  // The resolution pointer may be null.
  uint32_t getVideoQualInRaw(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, TranscodeResolution* r) const;

 private:
  AudioDualMono_t dual_mono_ = 1;
  uint32_t qual_a_ = 6000, qual_b_ = 6000, qual_c_ = 5000, qual_d_ = 5500;
  TranscodeResolution resolution_ = 0;
};
