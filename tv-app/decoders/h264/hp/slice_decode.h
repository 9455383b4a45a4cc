// The worker side of a slice: the slice header read again from the slice's own NAL unit with
// the parameter-set copies of its picture, with the weighted-prediction tables the macroblock
// loop indexes (explicit tables, implicit weights from the reference POCs, and the field tables
// of macroblock-adaptive frames), and the per-picture preparation of a work record. Errors leave
// through the error exit of the decode task (-3).
#pragma once

#include "tv-app/decoders/h264/hp/bitstream.h"
#include "tv-app/decoders/h264/hp/hp_types.h"

enum { MAX_WP_REFS = 32, MAX_WP_FIELD_REFS = 64 };

struct SliceWork {
  int32_t first_mb_in_slice, slice_type;
  int32_t startMbNr, endMbNr;
  int32_t qp, slice_qp_delta;
  uint32_t direct_spatial_mv_pred_flag;
  int32_t numRefIdxActive[2];
  uint32_t cabac_init_idc;
  uint32_t disable_deblocking_filter_idc;
  int32_t FilterOffsetA, FilterOffsetB;
  // Weighted prediction.
  uint32_t applyWeights, wpImplicit;
  uint32_t luma_log2_weight_denom, chroma_log2_weight_denom;
  int32_t wpRoundLuma, wpRoundChroma;
  int32_t wpWeight[2][MAX_WP_REFS][3];
  int32_t wpOffset[2][MAX_WP_REFS][3];
  // w0 ([0]) and w1 ([1]) of each pair of list-0 and list-1 indices.
  int32_t wbpWeight[2][MAX_WP_REFS][MAX_WP_REFS][3];
  // Implicit weights of the field macroblocks of an MBAFF frame: [0] top-field macroblocks
  // (lists 2 and 3), [1] bottom-field macroblocks (lists 4 and 5); then w0 or w1, i, j.
  int32_t wbpFieldWeight[2][2][MAX_WP_FIELD_REFS][MAX_WP_FIELD_REFS];
};

// Implicit bi-prediction weights (w0, w1) for a current POC and the POCs of the two references.
void implicit_weights(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm, int32_t* w0, int32_t* w1);

// Binds the work record to the picture and copies what its slices are decoded with.
void InitDecPicture(StorablePicture* picture, DecodeParam* param);
// Reads the header of `slice` (its NAL unit) into param->work; `s` is set up on the payload.
void DecodeSliceHeader(StorablePicture* picture, DecodeParam* param, const Slice* slice, Bitstream* s);
// The decode task of a picture while the macroblock layer is not there: every slice header is
// read again on the worker.
void DecodePictureSlices(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture,
                         DecodeParam* param);
// The decode-complete task: final motion of the picture's inter macroblocks (direct quadrants
// first, from list 1's first picture, whose own motion is complete by then).
void MakePictureMotion(StorablePicture* picture, DecodeParam* param);
// The deblocking strengths of the macroblocks from address from up to (not including) to, from
// the final motion of the picture (each reads its own and its neighbours'); in the reconstruct
// task, so that the decode-complete step that later pictures wait for stays short.
void MakePictureStrengths(StorablePicture* picture, DecodeParam* param, int32_t from, int32_t to);

// Fills the 32 bytes left and right of every row of the picture's planes with the row's first
// and last sample (a plane of exactly 16 luma rows also gets its last row copied into the 5 rows
// below), for motion compensation reaching past the picture's sides.
void ExpandPictureHP(StorablePicture* picture);
// The sides of the luma rows from lumaFrom up to (not including) lumaTo and of the chroma rows
// they cover (to the planes' ends when last is set; the 16-row copy too), for a picture expanded
// band by band as its rows become final.
void ExpandPictureRowsHP(StorablePicture* picture, int32_t lumaFrom, int32_t lumaTo, bool last);
