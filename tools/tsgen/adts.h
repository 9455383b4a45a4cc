// ADTS frames as broadcasts carry them, rewritten from ffmpeg's: where each element of a raw
// data block lies (the playback decoder's parse), and the frame protected by a CRC-16 computed
// here bit by bit, independently of the decoders' own. Used by tsgen --adts-crc and by esgen's
// AAC fixtures (crc, adif, dual-mono).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/tsgen/bytes.h"
#include "tv-app/decoders/aac/aac_decoder.h"

namespace quarn::tsgen {

struct AdtsFrame {
  Bytes bytes;        // the whole frame, header included
  size_t header = 7;  // 9 with a CRC
  std::vector<qvx_aac_dec::ElementTrace> elements;  // in bits of the payload, from each element id on
  uint32_t end_position = 0;                        // bit position of the END element's id
  const uint8_t* payload() const { return bytes.data() + header; }
};

// The stream's whole ADTS frames with their elements, in order; bytes between frames are
// passed over. Empty when there is none.
std::vector<AdtsFrame> trace_adts(const Bytes& stream);

// The frame with protection_absent 0 and the CRC-16 of ADTS error checking (x^16 + x^15 + x^2 +
// 1, initial 0xFFFF) over its header as it stands and the protected bits of each element; with
// spoil, a CRC wrong in two bits.
Bytes adts_with_crc(const AdtsFrame& frame, bool spoil = false);

// Writes aac_frame_length into a 7-byte ADTS header.
void set_adts_frame_length(uint8_t* header, size_t length);

// Sets the header fields of every frame in place as ARIB broadcasts carry them: ID 1 (MPEG-2)
// and a buffer fullness of a constant-rate stream (ffmpeg writes 0x7FF, the mark of a variable
// rate, which receivers do not take). False when a frame length is broken.
bool set_broadcast_headers(Bytes* stream);

// ffmpeg's ADTS stream as broadcasts carry it (set_broadcast_headers, then adts_with_crc), frame
// by frame; empty when a frame is broken or the AAC parse does not take it.
std::vector<Bytes> broadcast_adts(Bytes stream);

}  // namespace quarn::tsgen
