// Start codes and headers of MPEG-1 system streams, MPEG-2 program streams and MPEG-1/2 video:
// free functions that never allocate and keep no state. Results: 0 parsed; 0x7FFF more data
// needed (the buffer ends inside the structure); -1 not this structure or invalid; -50 a null
// argument where said. Every read stays inside the length given.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/mux_types.h"

// Start codes as 32-bit values.
enum : uint32_t {
  kPictureStartCode = 0x00000100,
  kUserDataStartCode = 0x000001B2,
  kSequenceHeaderCode = 0x000001B3,
  kExtensionStartCode = 0x000001B5,
  kSequenceEndCode = 0x000001B7,
  kGroupStartCode = 0x000001B8,
  kProgramEndCode = 0x000001B9,
  kPackStartCode = 0x000001BA,
  kSystemHeaderStartCode = 0x000001BB,
  kPrivateStream1Code = 0x000001BD,
  kPaddingStreamCode = 0x000001BE,
  kPrivateStream2Code = 0x000001BF,
  kNoStartCode = 0xFFFFFFFF,
};

struct MPEG_PACK_DATA {
  uint32_t header_length;  // 12 (MPEG-1), 14 + stuffing (MPEG-2); 0 when more data is needed
  int64_t scr;             // system_clock_reference_base, 90 kHz
  uint32_t scr_extension;  // MPEG-2 only
  uint32_t mux_rate;       // program_mux_rate, units of 50 bytes/s
  ETM_SYSSTRMTYP kind;     // 1 MPEG-1 system stream, 2 MPEG-2 program stream
};

struct SYSTEM_HEADER_DATA {
  uint32_t header_length;  // 0 when more data is needed or invalid
};

struct MPEG_PACKET_DATA {
  uint32_t header_length;          // start code to the first payload byte
  uint32_t packet_length;          // 6 + PES_packet_length; 0 when more data is needed
  uint32_t private_header_length;  // private stream 1 sub-stream header, else 0
  uint8_t private_header[7];
  uint8_t pes_extension;
  uint8_t has_pts;
  uint8_t has_dts;
  int64_t pts;
  int64_t dts;
  uint32_t stream_code;        // 0x000001xx
  uint8_t first_payload_byte;  // the sub-stream id for private stream 1
};

// Which prefix GetClock requires of a time stamp's first byte.
enum eTimeStampType : int32_t { kTimeStampPTS = 0, kTimeStampDTS = 1, kTimeStampAny = 2 };

// The next 00 00 01 at or after *cursor whose fourth byte lies inside *remaining: its 0x000001xx,
// the cursor on the prefix, remaining lowered by the distance. None: 0xFFFFFFFF with the cursor
// on the last three bytes; fewer than 4 bytes: 0xFFFFFFFF, nothing moved.
uint32_t NextStartCode(const uint8_t** cursor, uint32_t* remaining);
// The same scan over count bytes, many bytes at a time; the result is a byte scan's.
uint32_t NextStartCodeCore(const uint8_t** cursor, uint32_t count);

// Decodes a 33-bit time stamp from five bytes: 0, or -1 for a wrong prefix or marker bit.
int32_t GetClock(const uint8_t* five, int64_t* value, eTimeStampType type);

// True when data may be a pack header (header length 0: more data needed), false when not.
bool IsValidPackHeader(const uint8_t* data, uint32_t length, MPEG_PACK_DATA* out);
bool IsValidSystemHeader(const uint8_t* data, uint32_t length, SYSTEM_HEADER_DATA* out);

int32_t ParseMPEG1Packet(const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);
// A header longer than its packet or time stamps outside 9 + PES_header_data_length: -1.
int32_t ParseMPEG2Packet(const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);
// The PTS (DTS) of an MPEG-2 PES header when its flag is set and its bytes are there, else 0x7FFF.
int32_t MPEG2PacketPTS(const uint8_t* data, uint32_t length, int64_t* out);
int32_t MPEG2PacketDTS(const uint8_t* data, uint32_t length, int64_t* out);
// 1: a packet (packet length 0 when more data is needed); 0: not a packet (or a null
// argument); -1: a packet header its parser refused, packet length 0.
int32_t IsValidPacketHeader(const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);
// The sub-stream header of private stream 1 at out->header_length: 4 bytes for AC-3 (0x80 to
// 0x87), 7 for linear PCM (0xA0 to 0xA7), 1 for subpicture (0x20 to 0x3F). 0; 0 for another
// stream; -1 when the sub-stream id or its header lies past the packet.
int32_t ParsePrivateStream1(const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);
// kind 2 a program-stream packet, kind 1 a system-stream packet, else 0xFFFF.
int32_t ParseMpegPacketHeader(ETM_SYSSTRMTYP kind, const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);
int32_t ParseMpegSystemPacketHeader(const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);
int32_t ParseMpegProgramPacketHeader(const uint8_t* data, uint32_t length, MPEG_PACKET_DATA* out);

// One structure of a system or program stream's system layer, as NextSystemLayerItem finds it.
struct SYSTEM_LAYER_ITEM {
  uint32_t code;    // kPackStartCode, kSystemHeaderStartCode, or a packet's 0x000001xx
  uint32_t offset;  // where it starts in the data
  uint32_t length;  // its bytes
  MPEG_PACK_DATA pack;
  SYSTEM_HEADER_DATA system;
  MPEG_PACKET_DATA packet;
};
// The next valid pack header, system header or (once *packed, parsed as the last pack's *kind)
// packet at or after *offset; bytes that begin none of these are skipped one at a time. 0 with
// the item, *offset past it (a pack sets *kind and *packed); kMuxMoreData when a structure runs
// past the data or no start code is left, *offset where the walk resumes once more data is in.
int32_t NextSystemLayerItem(const uint8_t* data, uint32_t length, uint32_t* offset, ETM_SYSSTRMTYP* kind, bool* packed,
                            SYSTEM_LAYER_ITEM* item);

// The sequence header record; the sequence extension's fields follow in SEQEXT_INFO, which
// ParseSequenceHeader fills when told a record size of at least kSeqExtRecordSize.
struct SEQHDR_INFO {
  uint32_t version;  // 1 MPEG-1, 2 MPEG-2 (a sequence extension was found)
  uint32_t horizontal_size;
  uint32_t vertical_size;
  uint32_t vbv_buffer_size;  // bytes
  uint32_t display_width;
  uint32_t display_height;
  uint32_t aspect_ratio_code;
  uint32_t frame_rate_code;
  int64_t frame_period;  // 100 ns
  float frame_rate;
  uint32_t picture_period;  // 90 kHz
  uint32_t bit_rate;        // bit/s; 0 for a variable rate
  uint32_t pixel_density[2];
  uint32_t constrained_parameters_flag;
  uint32_t header_length;  // 12, 76 or 140; 0 when more data is needed
  uint32_t copied_length;
  uint8_t header_copy[1024];
};

struct SEQEXT_INFO : SEQHDR_INFO {
  uint32_t profile_and_level_indication;
  uint32_t progressive_sequence;
  uint32_t chroma_format;
  uint32_t horizontal_size_extension;
  uint32_t vertical_size_extension;
  uint32_t bit_rate_extension;
  uint32_t marker_bit;
  uint32_t vbv_buffer_size_extension;
  uint32_t low_delay;
  uint32_t frame_rate_extension_n;
  uint32_t frame_rate_extension_d;
  uint8_t reserved[1152 - sizeof(SEQHDR_INFO) - 11 * 4];
};
inline constexpr uint32_t kSeqExtRecordSize = 1152;
static_assert(sizeof(SEQEXT_INFO) == kSeqExtRecordSize, "the full record is the size its callers pass");
static_assert(sizeof(SEQHDR_INFO) < kSeqExtRecordSize);

struct PICEXT_INFO {
  uint32_t picture_coding_type;
  uint32_t temporal_reference;
  uint32_t vbv_delay;
  uint32_t repeat_first_field;
  uint32_t picture_structure;
  uint32_t top_field_first;
  uint32_t progressive_frame;
};

namespace MPGVIDTOOLS {

// 0 when more data is needed, -1 when not a sequence header with its marker bit, else 12, 76
// or 140.
int32_t GetSequenceHeaderLen(const uint8_t* data, uint32_t length);
// 0 with fewer than 10 bytes, 10 for a sequence extension with its marker bit, else -1.
int32_t GetSequenceExtensionLen(const uint8_t* data, uint32_t length);
// 1 when parsed or when more data is needed (header length 0 then), 0 when invalid. record_size
// is the size of *out: at least kSeqExtRecordSize makes it a SEQEXT_INFO.
int32_t ParseSequenceHeader(const uint8_t* data, uint32_t length, SEQHDR_INFO* out, uint32_t record_size);
// kind 1 MPEG-1, 2 MPEG-2 (the picture coding extension is read too), others the picture
// header alone. 0, 0x7FFF or -1.
int32_t ParsePictureHeader(uint32_t kind, const uint8_t* data, uint32_t length, PICEXT_INFO* out);
// A picture's display duration in frame periods.
double GetPictDuring(const SEQEXT_INFO& sequence, const PICEXT_INFO& picture);
// False for the stream ids without a PES header (program stream map, padding, private stream 2,
// ECM, EMM, DSM-CC, H.222.1 type E, program stream directory).
bool HasPESHeaderData(uint32_t code);
// True for 0x1BC to 0x1FF.
bool ValidPacket(uint32_t code);

}  // namespace MPGVIDTOOLS
