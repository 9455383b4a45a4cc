// Motion-compensated prediction of inter macroblocks of frames, fields and MBAFF frames (field
// macroblocks in their field's lines), written straight into the picture: luma 6-tap and chroma bilinear
// interpolation from the reference pictures (their left and right borders extended, rows
// beyond the top and bottom taken as the edge rows), one list or the default average of two.
// Explicit weighting applies to blocks of one and two lists, implicit weighting to those of two.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/h264/hp/hp_types.h"
#include "tv-app/decoders/h264/hp/macroblock.h"

// Explicit weights of the blocks predicted from one list, kept per slice for the reconstruction
// (the slice work record holds only the slice being parsed), with the weights of two-list
// blocks and the slice's direct prediction tables.
enum { kWeightRefs = 32 };
struct SliceWeights {
  uint32_t apply;  // explicit single-list weighting in force
  uint32_t lumaDenom, chromaDenom;
  int32_t weight[2][kWeightRefs][3];  // by list, reference index, component (Y, Cb, Cr)
  int32_t offset[2][kWeightRefs][3];
  uint32_t directSpatial;   // the slice's direct quadrants carry spatially derived motion
  uint32_t directTemporal;  // a B slice with temporal direct prediction
  int32_t numRefIdxActive0;
  int32_t distScaleFactor[kWeightRefs];  // temporal direct, by list-0 index
  int32_t distScaleFactorField[2][2 * kWeightRefs];  // the same for lists 2 and 4 of MBAFF frames
  // Weighting of two-list blocks: 0 the default average, 1 explicit (the tables above, per
  // list), 2 implicit (w0 by list-0 and list-1 index, w1 = 64 - w0, denominator 5, no offsets).
  uint32_t biMode;
  int16_t implicitW0[kWeightRefs][kWeightRefs];
  // Implicit w0 of the field macroblocks of MBAFF frames: top (lists 2, 3) and bottom (lists 4,
  // 5), by their field indices.
  int16_t implicitFieldW0[2][2 * kWeightRefs][2 * kWeightRefs];
};

// Predicts macroblock mbAddr at luma position (lumaX, lumaY) of `picture`; weights may be null.
// Returns false, predicting nothing, when a reference picture or its image is missing or a
// kernel refuses its arguments.
bool PredictInterMacroblock(const StorablePicture* picture, const Macroblock* mb, int32_t mbAddr, int32_t lumaX,
                            int32_t lumaY, int32_t direct8x8Inference, const SliceWeights* weights);

// The same for macroblock mbAddr of an MBAFF frame whose pair's upper-left luma sample is at
// (lumaX, pairY): a frame macroblock as above, a field macroblock into the view of its field
// (from the field references its lists name, explicit weights by half its indices).
bool PredictInterMacroblockAFF(const StorablePicture* picture, const Macroblock* mb, int32_t mbAddr, int32_t lumaX,
                               int32_t pairY, int32_t direct8x8Inference, const SliceWeights* weights);
