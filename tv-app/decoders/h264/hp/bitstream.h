// The bit reader of the high-profile decoder: fixed-length and Exp-Golomb codes over an RBSP
// (emulation-prevention bytes already removed), with the coded_block_pattern and intra
// prediction mode elements read through it. The general readers never return an error: a read
// past the data stores -3 through errorCode and leaves through the error exit (a DecodeFault).
// The bit-level primitives return -1 instead and leave nothing.
#pragma once

#include <stdint.h>

struct Bitstream {
  int32_t bitOffset;   // next bit to read, from the most significant bit of the first byte
  int32_t byteLength;  // number of RBSP bytes
  const uint8_t* rbspData;
  int32_t* errorCode;  // where -3 is stored before the error exit (may be null)
};

struct SyntaxElement {
  int32_t value;
  int32_t selector;
  uint32_t bitCount;  // input for fixed-length reads, code length found for Exp-Golomb reads
  uint32_t codeInfo;
};

void InitBitstream(Bitstream* s, const uint8_t* data, int32_t length, int32_t* errorCode);

// Bit-level primitives.
int GetVLCSymbol(const uint8_t* data, int32_t bitOffset, uint32_t* info, int32_t byteLength);
int GetVLCSymbol_IntraMode(const uint8_t* data, int32_t bitOffset, uint32_t* info, int32_t byteLength);
int GetBits(const uint8_t* data, int32_t bitOffset, uint32_t* bits, int32_t byteLength, int32_t n);
int more_rbsp_data(const uint8_t* data, int32_t bitOffset, int32_t byteLength);

// General readers.
uint32_t ue_v(Bitstream* s);
int32_t se_v(Bitstream* s);
uint32_t u_v(int n, Bitstream* s);
uint32_t u_1(Bitstream* s);
// more_rbsp_data at the reader's position: 1 or 0; past the data, the error exit.
int MoreRbspData(Bitstream* s);

void readSyntaxElement_VLC_UE(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_VLC_SE(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_FLC(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_VLC_Cbp_Intra_YUV420(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_VLC_Cbp_Intra_YUV400(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_VLC_Cbp_Inter_YUV420(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_VLC_Cbp_Inter_YUV400(SyntaxElement* e, Bitstream* s);
void readSyntaxElement_Intra4x4PredictionMode(SyntaxElement* e, Bitstream* s);

// Stand-alone mappings from a code's length and info bits: 1 on success, 0 (value 0) when the
// length is 64 or more or the codeNum is 48 or more.
int linfo_ue(uint32_t length, uint32_t info, int32_t* value);
int linfo_se(uint32_t length, uint32_t info, int32_t* value);
int linfo_cbp_intra_has_chroma(uint32_t length, uint32_t info, int32_t* value);
int linfo_cbp_intra_not_has_chroma(uint32_t length, uint32_t info, int32_t* value);
int linfo_cbp_inter_has_chroma(uint32_t length, uint32_t info, int32_t* value);
int linfo_cbp_inter_not_has_chroma(uint32_t length, uint32_t info, int32_t* value);

// coded_block_pattern by codeNum: rows intra and inter for monochrome, intra and inter for 4:2:0.
extern const uint8_t NCBPex[4][48];
