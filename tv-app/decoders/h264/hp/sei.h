// SEI messages (NAL unit type 6) on the caller's thread. Buffering period, picture timing,
// recovery point, pan-scan rectangle and frame packing leave their data in the context for the
// next picture; the other messages are read for their syntax or skipped.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/h264/hp/bitstream.h"
#include "tv-app/decoders/h264/hp/hp_types.h"

// 1 every message read up to the trailing bits; -1 a buffering-period or picture-timing message
// cannot be used (its SPS is missing); -2 the message framing ran past the end. Syntax errors
// inside a payload leave through the error exit (-3); earlier messages keep their effect.
int InterpretSEIMessage(H264HPDecHandler* handle, const uint8_t* payload, int32_t length, DecoderContext* context);

int interpret_buffering_period_info(H264HPDecHandler* handle, const uint8_t* payload, int32_t size,
                                    DecoderContext* context);
int interpret_picture_timing_info(const uint8_t* payload, int32_t size, DecoderContext* context);
void interpret_recovery_point_info(const uint8_t* payload, int32_t size, DecoderContext* context);
void interpret_pan_scan_rect_info(const uint8_t* payload, int32_t size, DecoderContext* context);
void interpret_frame_packing_arrangement_info(const uint8_t* payload, int32_t size, DecoderContext* context);
// NumClockTS of Table D-1 for pic_struct 0..8.
uint32_t NumClockTsOf(uint32_t pic_struct);
