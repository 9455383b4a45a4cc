// Direct prediction of B macroblocks. Spatial direct in pictures without macroblock-adaptive
// frame/field coding: the reference indices from the neighbours A, B, C of the whole
// macroblock (the smallest non-negative index per list), one 16x16 predictor per list, and
// per 4x4 block the zero vector where the co-located block of list 1's first picture barely
// moves (colZeroFlag). B_Skip, B_Direct_16x16 and direct 8x8 sub-macroblocks share the rules.
// Temporal direct, and both modes in MBAFF frames, follow below.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/h264/hp/hp_types.h"
#include "tv-app/decoders/h264/hp/macroblock.h"
#include "tv-app/decoders/h264/hp/motion_vectors.h"

// What the neighbours give a direct macroblock, shared by all its direct blocks.
struct SpatialDirectMotion {
  int8_t refIdx[2];    // per list; -1 where the list is not used
  int16_t mvp[2][2];   // per list, the 16x16 predictor for refIdx
  bool zeroPrediction; // neither list found an index: both use index 0 with zero vectors
};

// The smallest of a, b, c that is not negative; -1 when all are negative.
int8_t DirectMinPositive(int a, int b, int c);

// Indices and predictors from the neighbours of list 0 and list 1 (a, b, c per list, c already
// replaced by d where unavailable).
SpatialDirectMotion DeriveSpatialDirectFrom(const MvNeighbour (&n)[2][3]);

// The same, with the neighbours read from the picture's arrays around macroblock mbAddr.
SpatialDirectMotion DeriveSpatialDirect(const StorablePicture* picture, const Macroblock* mbs, int32_t widthInMbs,
                                        int32_t mbAddr);

// colZeroFlag of one co-located block: list 1's first picture is a short-term reference and
// the block's own motion (list 0, or list 1 where list 0 is unused) has index 0 and both
// vector components within -1..1. Intra blocks (no list used) never count.
bool DirectColZero(bool list1FirstIsShortTerm, int colRefIdxL0, const int16_t colMvL0[2], int colRefIdxL1,
                   const int16_t colMvL1[2]);

// The 4x4 block (raster index 0..15 in the co-located macroblock) whose motion block (x4, y4)
// takes: itself, or with direct_8x8_inference the outer corner block of its 8x8 quadrant.
int DirectColocatedBlock(int x4, int y4, bool direct8x8Inference);

// Where the co-located motion of 4x4 block (x4, y4) of macroblock mbAddr lies, outside MBAFF
// coding: the picture holding the arrays, its macroblock and 4x4 block, and how vertical
// components convert (0 as they are, 1 frame to field: halved, 2 field to frame: doubled).
// Pictures coded alike take the same address; a field over a field of a frame-coded picture
// takes the frame's macroblock covering the block's rows (in an MBAFF frame, that of its pair:
// of a field pair the macroblock of the current parity), a frame over a field pair the field
// nearer in POC. False when col is missing or has no motion arrays.
struct DirectColBlock {
  const StorablePicture* pic;
  int32_t mb;
  int blk, mode;
};
bool DirectColocatedNonAff(const StorablePicture* picture, const StorablePicture* col, int32_t mbAddr, int x4, int y4,
                           bool direct8x8Inference, DirectColBlock* out);

// Final vectors of one direct 4x4 block (entries of unused lists are set to zero).
void SpatialDirectBlockVectors(const SpatialDirectMotion& d, bool colZero, int16_t mvL0[2], int16_t mvL1[2]);

// Writes the direct motion of quadrant q (0..3) of macroblock mbAddr into the picture's arrays:
// indices, vectors and reference pointers (from refList0/refList1, a missing entry leaving a
// null pointer and setting badReference). col is list 1's first picture (its arrays give the
// co-located motion, same macroblock address) and colShortTerm its short-term mark as the
// slice saw it; a null col or one without arrays counts as moving. Returns the prediction direction of the quadrant (PRED_L0, PRED_L1 or PRED_BI).
int ApplySpatialDirectQuadrant(StorablePicture* picture, int32_t mbAddr, int q, const SpatialDirectMotion& d,
                               const StorablePicture* col, bool colShortTerm, bool direct8x8Inference,
                               StorablePicture* const* refList0, int32_t listSize0,
                               StorablePicture* const* refList1, int32_t listSize1);

// Derives every direct quadrant of macroblock mbAddr (B_Skip, B_Direct_16x16, direct 8x8
// sub-macroblocks) and sets their prediction directions; the other quadrants are left alone.
void MakeSpatialDirectMacroblock(StorablePicture* picture, Macroblock* mbs, int32_t widthInMbs, int32_t mbAddr,
                                 const StorablePicture* col, bool colShortTerm, bool direct8x8Inference,
                                 StorablePicture* const* refList0, int32_t listSize0,
                                 StorablePicture* const* refList1, int32_t listSize1);

// Temporal direct prediction of pictures without macroblock-adaptive frame/field coding (the
// co-located picture, list 1's first, coded as fields, as a frame, or under a field picture
// also as an MBAFF frame):
// list 0's index is the lowest one naming the picture the co-located block refers to (between
// a field and a frame, its field of the current parity or the frame holding it), list 1's is
// 0, and the co-located vector, vertically converted, is scaled by the POC distances.

// The scale factor of list-0 entry poc0 with list 1's first picture at poc1: 9999 when td is 0.
int32_t DirectDistScaleFactor(int32_t currPoc, int32_t poc0, int32_t poc1);

// Vectors of one temporal direct block from the co-located vector mvCol: copied into list 0
// (list 1 zero) when `copy` (a long-term list-0 picture or a factor of 9999), else scaled.
void TemporalDirectBlockVectors(int32_t distScaleFactor, bool copy, const int16_t mvCol[2], int16_t mvL0[2],
                                int16_t mvL1[2]);

// What a temporal direct macroblock is derived with: its slice's lists and tables.
struct TemporalDirectSlice {
  const StorablePicture* col;  // list 1's first picture
  bool direct8x8Inference;
  StorablePicture* const* refList0;
  int32_t listSize0, numRefIdxActive0;
  StorablePicture* const* refList1;
  int32_t listSize1;
  const uint8_t* list0IsLongTerm;
  const int32_t* distScaleFactor;  // by list-0 index, 32 entries
};

// Derives every direct quadrant of macroblock mbAddr. A missing, skipped or broken co-located
// picture, or a co-located MBAFF frame under a non-MBAFF frame, sets badReference and derives
// nothing; a co-located reference absent from list 0 is error -3.
void MakeTemporalDirectMacroblock(StorablePicture* picture, Macroblock* mbs, int32_t mbAddr,
                                  const TemporalDirectSlice& slice);

// Spatial direct prediction in MBAFF frames. The co-located picture of a slice: list 1's first
// picture when it was coded as a frame (its pairs' field-ness in its mbFieldFlags), else its
// two fields (frame macroblocks take the one nearer in POC, field macroblocks the one of their
// parity).
struct AffColocated {
  const StorablePicture* frame;   // coded as a frame, or null
  const StorablePicture* nearer;  // coded as fields: the field nearer the current picture
  const StorablePicture* top;
  const StorablePicture* bottom;
  bool topNearer;                 // the frame's top field is nearer (a tie takes the bottom)
};
AffColocated DirectColocatedAFF(const StorablePicture* picture, const StorablePicture* list1First);

// The co-located picture, macroblock and 4x4 block (raster) of block (x4, y4) of macroblock
// mbAddr (field or frame) of an MBAFF frame; false when there is no co-located picture with
// motion arrays.
bool DirectColocatedBlockAFF(const AffColocated& col, int32_t mbAddr, bool fieldMb, int x4, int y4,
                             bool direct8x8Inference, const StorablePicture** colPic, int32_t* colMb, int* colBlk);

// Derives every direct quadrant of macroblock mbAddr of an MBAFF frame from its slice's lists
// (lists 2 to 5 for field macroblocks).
void MakeSpatialDirectMacroblockAFF(StorablePicture* picture, DecodeParam* param, int32_t mbAddr, const Slice& slice,
                                    const AffColocated& col);

// Temporal direct prediction in MBAFF frames: the co-located reference found in the
// macroblock's list 0 (a frame macroblock over a field pair takes the frame of the field, a
// field macroblock over a frame pair the field of its own parity), the co-located vertical
// component doubled or halved to match, the scale factors of its list (frame, top-field and
// bottom-field tables). A missing, skipped or broken co-located picture sets badReference; a
// co-located reference absent from the list is error -3.
void MakeTemporalDirectMacroblockAFF(StorablePicture* picture, DecodeParam* param, int32_t mbAddr, const Slice& slice,
                                     const AffColocated& col, int32_t numRefIdxActive0,
                                     const int32_t* distScaleFactor, const int32_t (*distScaleFactorField)[64]);
