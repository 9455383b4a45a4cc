// The pack writer of the program-stream multiplexer: the bytes of a DVD-VR program stream
// (ISO/IEC 13818-1) cut into packs of exactly 2048 bytes, each an RDI pack that opens a video
// object unit (VOBU), a video pack or an audio pack. One pack per SCR slot; which pack comes
// next, and with which payload, is the scheduler's choice (the multiplexer derives from this
// class). The writer and the streams are not owned and must outlive the pack writer.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/dvd/mux/bit_stream.h"
#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/file_util.h"
#include "disc-writer/dvd/mux/mux_types.h"

// The packet description record: one PES packet of one stream, or (stream id 0xBF) the kind's
// navigation packet.
struct PS_PACKET_DESC {
  uint32_t stream_id = 0;  // 0xE0 + n, 0xC0 + n, 0xBD, 0xBF
  uint8_t sub_stream_id = 0;
  bool has_pts = false;
  int64_t pts = 0;  // 33-bit, 90 kHz
  bool has_dts = false;
  int64_t dts = 0;
  uint32_t payload_length = 0;
  CFileUtil* stream = nullptr;  // the payload is read from it
  bool gop_in_payload = false;
  uint32_t frame_headers = 0;       // audio frames that start in the payload
  uint32_t first_access_unit = 0;   // first_access_unit_pointer of the private header
  uint32_t audio_frame_number = 0;  // linear PCM
  bool opens_vobu = false;
  int64_t vobu_start_time = 0;
  int64_t gop_duration = -1;  // of the GOP whose start time is vobu_start_time; -1 when unknown
  bool sequence_after_end = false;
};

// The constants of a multiplex kind's packs.
struct PS_PACK_FORMAT {
  uint32_t pack_size;
  uint32_t program_mux_rate;  // units of 50 bytes/s
  uint32_t slot_ticks;        // 27 MHz periods per SCR slot
  uint32_t video_pstd;        // P-STD_buffer_size fields (scale in bit 13)
  uint32_t mpeg_audio_pstd;
  uint32_t private_pstd;
};
// The format of kind 8 (DVD-VR); null for a kind without one.
const PS_PACK_FORMAT* PackFormatOf(ETM_ENCTYP kind);

class CPSPackWriter {
 public:
  static constexpr uint32_t kPackHeaderSize = 14;
  static constexpr uint32_t kSystemHeaderSize = 24;

  CPSPackWriter() = default;
  virtual ~CPSPackWriter() = default;
  CPSPackWriter(const CPSPackWriter&) = delete;
  CPSPackWriter& operator=(const CPSPackWriter&) = delete;

  // The kind's pack format and the core's writer: 0, or -50 for a kind without a format.
  int32_t InitPackWriter(ETM_ENCTYP kind, CFileWriter* writer);

  // The pack header for the current SCR; the pack holds 14 bytes and one more pack is counted.
  int32_t MakePack();
  // The system header (RDI packs only).
  int32_t MakeSystem(uint32_t video_bound, uint32_t audio_bound);
  // The RDI packet (its body zero); a new VOBU begins, and the pack is complete.
  int32_t MakeRDIPacket();
  // The PES packet of one stream (or for 0xBF the RDI packet), then the next SCR slot. -50 when
  // the pack would not come to the pack size (a payload above the room, no pack header),
  // 0xFFFF for a sub-stream id out of its kind's range, -1 for a short read of the stream.
  int32_t MakePacket(const PS_PACKET_DESC& desc);
  // bytes must be the pack size (else -50): the SCR moves to the next slot.
  int32_t ProceedSCR(uint32_t bytes);

  // Payload bytes a pack of the stream can take with these header parts.
  uint32_t PayloadRoom(const CFileUtil* stream, bool pts, bool dts, bool pstd_extension) const;
  // Whether the stream's next pack is its first in the current VOBU (it carries the P-STD
  // extension then).
  bool NeedsPSTDExtension(const CFileUtil* stream) const;

  // The SCR in 90 kHz periods, and its base and extension fields.
  double SCR() const { return scr_; }
  static void SCRFields(double scr, uint64_t* base, uint32_t* extension);
  uint64_t SlotCount() const { return slots_; }
  uint64_t PackCount() const { return packs_; }
  uint32_t PackBytes() const { return pack_bytes_; }
  bool SequenceHeaderWritten() const { return sequence_header_written_; }
  // The scheduler clears the mark when a group's start waits at the video's read position.
  void ClearSequenceHeaderWritten() { sequence_header_written_ = false; }

 protected:
  // After a PES packet: bytes (payload and private header) entered the stream's buffer; the
  // multiplexer keeps its buffer model and may finish the stream here.
  virtual void OnPacketWritten(const PS_PACKET_DESC&, uint32_t) {}

 private:
  int32_t Emit(const void* data, uint32_t length);
  int32_t Emit(CWriteBitStream& bits);
  int32_t PrivateHeader(const PS_PACKET_DESC& desc, uint8_t* out, uint32_t* length) const;
  int32_t MarkExtensionWritten(const CFileUtil* stream);

  const PS_PACK_FORMAT* format_ = nullptr;
  CFileWriter* writer_ = nullptr;
  double scr_ = 0;
  uint64_t slots_ = 0;
  uint64_t packs_ = 0;
  uint32_t pack_bytes_ = 0;
  bool sequence_header_written_ = false;
  CBufferUtil payload_;
  // The streams whose P-STD extension went out in the current VOBU.
  std::vector<const CFileUtil*> extension_written_;
};
