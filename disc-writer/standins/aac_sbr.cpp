// stands in for: disc-writer/audio-codecs/aac/sbr.cpp
// HE-AAC SBR decoding: instances are small zeroed blocks, payloads stay stored and reported,
// and every frame stays at the core rate.
#include <cstdlib>

#include "disc-writer/audio-codecs/aac/aacd_block.h"

namespace tolva::aacd {

struct SbrInstance {
  int32_t unused;
};

SbrInstance* openSBR() { return static_cast<SbrInstance*>(std::calloc(1, sizeof(SbrInstance))); }
void closeSBR(SbrInstance* instance) { std::free(instance); }
int32_t sbr_stage(QvaacdDecoder*) { return 0; }

}  // namespace tolva::aacd
