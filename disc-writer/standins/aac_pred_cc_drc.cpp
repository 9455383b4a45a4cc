// stands in for: disc-writer/audio-codecs/aac/pred_cc_drc.cpp
// AAC prediction, coupling and dynamic range control: a channel with predictor data fails
// (-11), a coupling channel element fails (-3), and dynamic range information is passed over.
#include "disc-writer/audio-codecs/aac/aacd_block.h"

namespace tolva::aacd {

int32_t predict(QvaacdDecoder*, ChannelSlot* ch) { return ch->ics.predictor_data_present ? -11 : 0; }
int32_t getcc(QvaacdDecoder*) { return -3; }
int32_t dynamic_range_info(QvaacdDecoder* h, int32_t count) {
  return SA_SeekBits(h->sa, uint64_t(count) * 8 - 4) ? count : -1;
}

}  // namespace tolva::aacd
