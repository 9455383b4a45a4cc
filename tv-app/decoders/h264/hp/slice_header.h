// The slice header as the caller's thread reads it (picture boundaries, picture order count,
// reference marking and the list modification commands), into the context's SliceHeaderState.
// Stream errors leave through the error exit with -3, out-of-memory with -1.
#pragma once

#include "tv-app/decoders/h264/hp/bitstream.h"
#include "tv-app/decoders/h264/hp/hp_types.h"

// The most memory management control operations one slice may carry (operation 0 included):
// enough to unmark every short- and long-term field of a full buffer and to set the long-term
// limits; a longer list is refused as a stream error.
constexpr int32_t kMaxMarkingOperations = 72;

int FirstPartOfSliceHeader(DecoderContext* context, Bitstream* s);
int RestOfSliceHeader(DecoderContext* context, Bitstream* s);
void dec_ref_pic_marking(Bitstream* s, DecoderContext* context);
void FreeDecRefPicMarking(DecRefPicMarking** list);

int is_new_picture(const DecoderContext* context, uint32_t pic_order_cnt_type, int32_t nal_unit_type);
void exit_slice(DecoderContext* context, uint32_t pic_order_cnt_type, int32_t nal_unit_type);
void init_old_slice(OldSlice* old);

// Picture order count of the current slice's picture: topPoc, bottomPoc, framePoc, thisPoc.
void decode_poc(DecoderContext* context);

int CeilLog2(uint32_t n);
