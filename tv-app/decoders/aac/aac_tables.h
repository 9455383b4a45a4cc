// Constant tables of the AAC decoder: Huffman codebooks, scalefactor band layouts per sampling
// rate, and the tool limits that depend on the sampling-frequency index.
#pragma once

#include <cstdint>

namespace qvx_aac_dec {

extern const uint32_t kHuffScalefactor[121];
extern const uint32_t kHuffSpectral1[81];
extern const uint32_t kHuffSpectral2[81];
extern const uint32_t kHuffSpectral3[81];
extern const uint32_t kHuffSpectral4[81];
extern const uint32_t kHuffSpectral5[81];
extern const uint32_t kHuffSpectral6[81];
extern const uint32_t kHuffSpectral7[64];
extern const uint32_t kHuffSpectral8[64];
extern const uint32_t kHuffSpectral9[169];
extern const uint32_t kHuffSpectral10[169];
extern const uint32_t kHuffSpectral11[289];

// One entry per sampling_frequency_index (0..11); entries 12..15 are empty (rate 0).
struct SR_Info {
  int32_t samp_rate;
  int32_t nsfb1024;
  const uint16_t* bands1024;  // nsfb1024 + 1 offsets, the last 1024
  int32_t nsfb128;
  const uint16_t* bands128;   // nsfb128 + 1 offsets, the last 128
};
extern const SR_Info kSampRateInfo[16];

extern const uint8_t kTnsMaxBandsLong[12];
extern const uint8_t kTnsMaxBandsShort[12];
extern const uint8_t kTnsMaxBandsLongSsr[12];
extern const uint8_t kTnsMaxBandsShortSsr[12];
extern const uint8_t kPredMaxBands[12];

}  // namespace qvx_aac_dec
