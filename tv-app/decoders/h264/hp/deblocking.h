// In-loop deblocking (H.264 8.7) of frames, fields and MBAFF frames, in two stages: the boundary strengths of each macroblock in the motion step, once its motion
// (and that of its left and upper neighbours) is final, and the filtering of the whole picture
// in the reconstruct step, through the kernel stand-in's four edge filters. Strengths live in
// the picture's work record between the two.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/h264/hp/hp_types.h"
#include "tv-app/decoders/h264/hp/macroblock.h"

// The strength of one edge segment between two inter 4x4 blocks without coefficients, from
// their motion: both bi-predicted, or both single-list, from the same pictures (paired by
// picture, both pairings tried when one block's two pictures are the same) with every
// horizontal vector difference below 4 and every vertical one below mvLimit give 0, else 1.
// refs[k] holds a block's pictures (0 where a list is unused), mv[k] its vectors per list.
struct DeblockBlockMotion {
  uint64_t ref[2];
  int16_t mv[2][2];
};
// The strengths below find the same values for a whole macroblock at once with the kernel
// stand-in's ippiEdgeMotionDiffers_H264; this function is their model.
uint8_t DeblockMotionStrength(const DeblockBlockMotion& p, const DeblockBlockMotion& q, int mvLimit);

// Strengths (bsVertical, bsHorizontal) and the two direction flags (edgeWords) of macroblock
// mbAddr. Macroblocks of no slice or with disable_deblocking_filter_idc 1 get none.
// `column` is the macroblock's column (its pair's in an MBAFF frame) when the caller walks the
// picture in order, or -1 to work it out (a division, which a per-macroblock loop avoids).
void GetBSNonAff(const StorablePicture* picture, DecodeParam* param, int32_t mbAddr, int32_t column = -1);
// The same in an MBAFF frame: neighbours by pair (the left pair's macroblock at the same place,
// above as the frame or field macroblocks see it); edges between pairs of different field-ness
// get their strengths when filtered.
void GetBSAff(const StorablePicture* picture, DecodeParam* param, int32_t mbAddr, int32_t column = -1);
// Filters the picture's image in macroblock order with the strengths of the motion step (in
// MBAFF frames field macroblocks in their field's lines, mixed edges against both macroblocks
// of the other pair).
void DeblockAllMB(StorablePicture* picture, DecodeParam* param);
// The same for the macroblocks from address from up to (not including) to, in that order; a
// macroblock's edges change samples of its left and upper neighbours (up to 6 luma lines of the
// pair row above in an MBAFF frame), never of later macroblocks.
void DeblockMacroblocks(StorablePicture* picture, DecodeParam* param, int32_t from, int32_t to);
