// stands in for: tv-app/decoders/aac/sbr_decoder.cpp
// The SBR decoder: instances exist (so handles can be created) but cannot apply SBR, so a
// block with SBR payloads fails while SBR decoding is on; with it off, HE-AAC streams decode
// their AAC core.
#include <cstdlib>

#include "tv-app/decoders/aac/sbr_decoder.h"

struct sbrDecoderInstance {
  int32_t core_rate;
};

extern "C" {

sbrDecoderInstance* openSBR(void) {
  return static_cast<sbrDecoderInstance*>(std::calloc(1, sizeof(sbrDecoderInstance)));
}

int32_t initSBR(sbrDecoderInstance* instance, int32_t core_sampling_rate) {
  if (instance) instance->core_rate = core_sampling_rate;
  return 0;
}

int32_t applySBR(sbrDecoderInstance*, const SbrPayloadList*, float*, int32_t, int32_t) {
  return 15;  // not available
}

float getSBRUpsamplingFactor(sbrDecoderInstance* instance) {
  return instance && instance->core_rate > 0 && instance->core_rate <= 24000 ? 2.0f : 1.0f;
}

void closeSBR(sbrDecoderInstance* instance) { std::free(instance); }

}  // extern "C"
