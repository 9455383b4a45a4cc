// The CABAC arithmetic decoding engine of the high-profile decoder (clause 9.3.1.2 and 9.3.3.2):
// the range is kept unnormalised in a 16-bit window and renormalised a byte at a time, each
// context is one byte holding its preCtxState (1..126: valMPS = byte >> 6, pStateIdx 63 - byte
// below 64 and byte - 64 from 64 on). A byte needed past the slice's RBSP stores -3 through
// errorCode and leaves through the error exit.
#pragma once

#include <stdint.h>

// Contexts of 4:2:0 and monochrome streams: ctxIdx 0..459.
enum { kCabacContexts = 460 };

// The standard's initialisation values (m, n) by ctxIdx.
extern const int8_t kCabacInitI[kCabacContexts][2];
extern const int8_t kCabacInitPB[3][kCabacContexts][2];

struct ArithmeticDecoder {
  uint32_t range;   // codIRange << s, s = 0..7 bits not yet renormalised; 256..65535 between decodes
  uint32_t offset;  // codIOffset << s with those s stream bits below it
  const uint8_t* nextByte;
  const uint8_t* endByte;
  const uint8_t* start;  // first RBSP byte of the slice
  int32_t* errorCode;
  int32_t lastDQuantNonZero;  // the previous macroblock of the slice coded a non-zero mb_qp_delta
  uint8_t contexts[kCabacContexts];
};

// Starts the engine at byte `bytePos` of the RBSP data[0..length): two bytes must remain.
void arideco_start_decoding(ArithmeticDecoder* a, const uint8_t* data, int32_t length, int32_t bytePos,
                            int32_t* errorCode);
// Initialises every context for a slice: I slices (intraSlice) from the I table, others from
// the table of cabac_init_idc (0..2), with SliceQPY clipped to 0..51.
void init_contexts(ArithmeticDecoder* a, bool intraSlice, uint32_t cabacInitIdc, int32_t sliceQp);
// One context's byte from its (m, n) pair at qp.
uint8_t biari_init_context(int32_t m, int32_t n, int32_t qp);

int biari_decode_symbol(ArithmeticDecoder* a, uint8_t* context);
int biari_decode_symbol_eq_prob(ArithmeticDecoder* a);
int biari_decode_final(ArithmeticDecoder* a);
// Exp-Golomb code of order k in bypass bins; a prefix of more than 16 one-bins is a stream error.
int32_t exp_golomb_decode_eq_prob(ArithmeticDecoder* a, int k);
// The engine's byte position as an I_PCM macroblock's samples start after its mb_type: the first
// byte after the bits the standard's decoder has read.
const uint8_t* cabac_pcm_start(const ArithmeticDecoder* a);
