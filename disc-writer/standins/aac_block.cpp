// stands in for: disc-writer/audio-codecs/aac/block.cpp
// The AAC decoder's raw data block decoding, filter bank and PCM writers: until they exist,
// a block is passed over to its known end with the elements that its stream's channel
// configuration implies, and writes digital silence of the frame's PCM size.
#include <cstring>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"

namespace tolva::aacd {

int32_t Decode1Frame(QvaacdDecoder* h) {
  if (h->block_end == 0 || h->block_end > h->sa->end) return -1;
  const uint32_t cc = h->adts ? h->adts_header.channel_configuration : h->latm_state.asc.channel_configuration;
  // The elements of channel_configuration 1 to 6 (element id 0 SCE, 1 CPE, 3 LFE; tag).
  static constexpr int kElements[7][4][2] = {{},
                                             {{0, 0}},
                                             {{1, 0}},
                                             {{0, 0}, {1, 0}},
                                             {{0, 0}, {1, 0}, {0, 1}},
                                             {{0, 0}, {1, 0}, {1, 1}},
                                             {{0, 0}, {1, 0}, {1, 1}, {3, 0}}};
  static constexpr int kCount[7] = {0, 1, 1, 2, 3, 3, 4};
  if (cc > 6) return -1;
  for (int i = 0; i < kCount[cc]; ++i)
    if (chn_config(h, kElements[cc][i][0], kElements[cc][i][1], 1) < 0) return -1;
  h->sa->position = h->block_end;
  return 0;
}

void cleanDecoderHandle(QvaacdDecoder*) {}

void GetOutputData(QvaacdDecoder* h) {
  if (h->audio_coding_mode == QVAACD_ACMT_NONE) return;
  const int channels = h->mc.nch > 1 && h->mixdown ? 2 : h->mc.nch;
  const size_t bytes = size_t(1024) * channels * (h->pcm24 ? 3 : 2);
  std::memset(h->out + h->out_written, 0, bytes);
  h->out_written += bytes;
}

}  // namespace tolva::aacd
