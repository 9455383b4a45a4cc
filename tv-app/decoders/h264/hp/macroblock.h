// The macroblock layer of CAVLC and CABAC slices: the Macroblock record with its neighbours, the
// intra prediction modes, coded_block_pattern, mb_qp_delta with its wrap, the residual blocks
// with their nC prediction into the picture's coefficient store, I_PCM; and the reconstruction
// of the parsed macroblocks (intra prediction and residual through the kernel stand-in). The
// parse runs in the decode task, the reconstruction in the reconstruct task of the same picture.
// Errors leave through the decode task's error exit (-3).
#pragma once

#include <stdint.h>

#include "tv-app/decoders/h264/hp/bitstream.h"
#include "tv-app/decoders/h264/hp/hp_types.h"

// sliceId of a macroblock no slice delivered, and of one concealed in its place.
enum { kNoSlice = -1, kConcealedSlice = -2 };

// Internal macroblock types.
enum { MB_NONE = 0, MB_INTER = 1, MB_SKIP = 2, MB_I16x16 = 48, MB_IPCM = 49, MB_I4x4 = 80, MB_I8x8 = 81 };

struct Macroblock {
  int32_t sliceId;  // index of the slice in its picture, kNoSlice or kConcealedSlice
  uint8_t mbType;
  uint8_t cbp;
  uint8_t transformSize8x8Flag;
  uint8_t intra16x16PredMode, intraChromaPredMode;
  uint8_t intraEdgeFlags;  // 0x01 left, 0x04 upper, 0x10 upper-left, 0x20 upper-right unusable
  uint8_t availA, availB, availC, availD;
  uint8_t fieldFlag;  // mb_field_decoding_flag (MBAFF frames)
  int8_t qp, qpCb, qpCr;
  int8_t intraPredModes[16];  // raster order of the 4x4 blocks; an 8x8 mode in its four entries
  uint32_t storedBlocks;
  int32_t lumaCoeffs, chromaCoeffs;  // offsets into the coefficient store
  // Inter partitions: the shape (MB_PART_*), per 8x8 quadrant the partition code (SUB_*) and
  // the prediction direction (PRED_L0, PRED_L1, PRED_BI).
  uint8_t partitionShape;
  uint8_t subMbType[4];
  uint8_t predDir[4];
  // The deblocking settings of the macroblock's slice (idc 1 also for concealed macroblocks).
  uint8_t deblockIdc;
  int8_t filterOffsetA, filterOffsetB;
  // CABAC context facts: a B_Skip or B_Direct_16x16 macroblock, and the coded_block_flag of
  // each block (bit 0 Intra16x16 DC, 1 + 4y + x luma 4x4, 17/18 Cb/Cr DC, 19 + 4c + 2y + x
  // chroma AC; all set for I_PCM).
  uint8_t direct16x16;
  uint32_t codedBlockFlags;
};

// Partition shapes of inter macroblocks: 16x16, 16x8, 8x16, four 8x8 quadrants none smaller,
// some partition smaller than 8x8 (or a direct one without 8x8 inference).
enum { MB_PART_16x16 = 0, MB_PART_16x8 = 1, MB_PART_8x16 = 2, MB_PART_8x8 = 3, MB_PART_SMALL = 4 };
// Partition codes of a quadrant: direct, the three macroblock shapes, the four sub-partitions.
enum { SUB_DIRECT = 0, SUB_16x16 = 1, SUB_16x8 = 2, SUB_8x16 = 3, SUB_8x8 = 4, SUB_8x4 = 5, SUB_4x8 = 6, SUB_4x4 = 7 };
enum { PRED_L0 = 0, PRED_L1 = 1, PRED_BI = 2 };

// Parses the macroblocks of one CAVLC slice from the reader's position after the header:
// skip runs, intra macroblocks, and of inter macroblocks their reference indices and motion
// vector differences (left in the picture's arrays) and residual. `sliceIndex` numbers the
// slice in its picture. Returns the last macroblock address.
int32_t DecodeSliceMacroblocksCAVLC(DecodeParam* param, const Slice* slice, int32_t sliceIndex, Bitstream* s);
// The same for a CABAC slice: the engine starts at the byte after the header's alignment bits
// and the contexts are initialised from the slice's QP and cabac_init_idc.
int32_t DecodeSliceMacroblocksCABAC(DecodeParam* param, const Slice* slice, int32_t sliceIndex, Bitstream* s);
// Conceals the macroblocks from..to-1 that no slice delivered: Intra_16x16 DC prediction
// without neighbours, no residual, QP 12, no deblocking. They belong to no slice, so that the
// slice after them is parsed with the neighbours it was coded with (`sliceIndex` is that of the
// slice being decoded).
void CompleteSkippedMB(DecodeParam* param, int32_t from, int32_t to, int32_t sliceIndex);
// The macroblock holding the luma or chroma location (xN, yN) relative to the upper-left sample
// of macroblock addr (6.4.12, Table 6-4 in MBAFF frames), in a block of maxW x maxH (each 8 or
// 16): its address, or -1 when it is outside the picture or the slice sliceId, and the location in it.
struct NeighbourLocation {
  int32_t addr;
  int xW, yW;
};
NeighbourLocation LocateNeighbour(const DecodeParam* param, int32_t addr, int32_t sliceId, int xN, int yN, int maxW,
                                  int maxH);
// LocateNeighbour's answers for luma (-1, 0) and (0, -1) of macroblock addr (its field flag set),
// worked out at once.
void LocateNeighboursAB(const DecodeParam* param, int32_t addr, int32_t sliceId, NeighbourLocation* a,
                        NeighbourLocation* b);
// Prepares the per-macroblock records of a picture (all undelivered).
void InitMacroblocks(DecodeParam* param);
// Reconstructs every parsed intra macroblock of the picture in address order.
void ReconstructPicture(StorablePicture* picture, DecodeParam* param);
// The same for the macroblocks from address from up to (not including) to: a macroblock's intra
// prediction reads its left and upper neighbours, which come earlier in address order.
void ReconstructMacroblocks(StorablePicture* picture, DecodeParam* param, int32_t from, int32_t to);
