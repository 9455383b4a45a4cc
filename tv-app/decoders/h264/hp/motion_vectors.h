// Final motion of inter macroblocks of frames and fields, and of MBAFF frames (below): luma
// motion-vector prediction from the neighbours A, B, C (D in place of C), the 16x8 and
// 8x16 directional rules, P_Skip, and the addition of the parsed differences that the entropy
// stage left in the picture's vector arrays. Direct quadrants are derived before (direct_prediction.h)
// and skipped here.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/h264/hp/hp_types.h"
#include "tv-app/decoders/h264/hp/macroblock.h"

// One neighbouring 4x4 block as the prediction sees it: unavailable blocks (outside the
// picture or the slice) have refIdx -1 and a zero vector, as have intra ones, which still
// count as available.
struct MvNeighbour {
  bool available;
  int8_t refIdx;
  int16_t mv[2];
};

// The predictor of a partition at (x4, y4) with extent (w4, h4) in 4x4 blocks, for reference
// index refIdx, from its neighbours A, B and C (C already replaced by D where unavailable).
void PredictMotionVector(const MvNeighbour& a, const MvNeighbour& b, const MvNeighbour& c, int x4, int y4,
                         int w4, int h4, int32_t refIdx, int16_t out[2]);

// Neighbours A, B and C (or D) of a partition of macroblock mbAddr for list l, read from the
// picture's arrays; mbs gives each macroblock's availability flags. widthInMbs is the picture's.
void GetMotionNeighbours(const StorablePicture* picture, const Macroblock* mbs, int32_t widthInMbs,
                         int32_t mbAddr, int l, int x4, int y4, int w4, MvNeighbour* a, MvNeighbour* b,
                         MvNeighbour* c);

// Final vectors, reference indices and pointers of macroblock mbAddr (intra macroblocks are
// left alone). refList0 holds list 0 of the slice (listSize entries; P_Skip takes entry 0).
// The reference check follows: a missing, skipped or broken reference or a P_Skip without
// list entry 0 sets the picture's badReference. Direct quadrants keep the motion derived
// for them before, checked there.
void MakeMVOneMacroblockNonAFF(StorablePicture* picture, const Macroblock* mbs, int32_t widthInMbs,
                               int32_t mbAddr, StorablePicture* const* refList0, int32_t listSize0);

// The same in an MBAFF frame: the neighbours of Table 6-4 with their indices and vertical
// components brought to the macroblock's frame or field units, P_Skip from entry 0 of the
// macroblock's list (list 2 or 4 for a top or bottom field macroblock). Direct quadrants are
// derived before (spatial direct) and skipped here.
void MakeMVOneMacroblockAFF(StorablePicture* picture, const DecodeParam* param, int32_t mbAddr, const Slice& slice);

// Neighbours A, B and C (or D) of a partition of macroblock mbAddr of an MBAFF frame, brought to
// its frame or field units.
void GetMotionNeighboursAFF(const StorablePicture* picture, const DecodeParam* param, int32_t mbAddr, int l, int x4,
                            int y4, int w4, MvNeighbour* a, MvNeighbour* b, MvNeighbour* c);
