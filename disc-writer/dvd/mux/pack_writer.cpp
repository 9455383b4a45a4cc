#include "disc-writer/dvd/mux/pack_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "disc-writer/dvd/mux/audio_util.h"

namespace {

// DVD-VR: 2048-byte packs at 10.08 Mbit/s; 2048 bytes take 43,885.71 periods of 27 MHz, and
// the slot is rounded up. P-STD buffers: video 232 x 1024, MPEG audio 32 x 128, private 58 x 1024.
constexpr PS_PACK_FORMAT kDvdVr = {2048, 25200, 43886, 0x20E8, 0x0020, 0x203A};

constexpr uint32_t kPesRoom = 2025;  // 2048 - pack header - start code, length and two flag bytes
constexpr uint32_t kMaxStuffing = 7;

bool is_video_id(uint32_t id) { return id >= 0xE0 && id <= 0xEF; }
bool is_mpeg_audio_id(uint32_t id) { return id >= 0xC0 && id <= 0xDF; }

}  // namespace

const PS_PACK_FORMAT* PackFormatOf(ETM_ENCTYP kind) { return kind == ETM_ENCTYP_DVDVR ? &kDvdVr : nullptr; }

int32_t CPSPackWriter::InitPackWriter(ETM_ENCTYP kind, CFileWriter* writer) {
  format_ = PackFormatOf(kind);
  if (!format_) return kMuxParamErr;
  if (!writer) return kMuxNullArgument;
  writer_ = writer;
  scr_ = 0;
  slots_ = packs_ = 0;
  pack_bytes_ = 0;
  sequence_header_written_ = false;
  extension_written_.clear();
  return kMuxOk;
}

void CPSPackWriter::SCRFields(double scr, uint64_t* base, uint32_t* extension) {
  // 0.1 keeps a product just below an integer from rounding down.
  const double value = scr * 300 + 0.1;
  const double ext = std::floor(std::fmod(value, 300.0));
  *extension = static_cast<uint32_t>(ext);
  *base = static_cast<uint64_t>((value - ext) / 300);
}

int32_t CPSPackWriter::Emit(const void* data, uint32_t length) {
  if (!writer_) return kMuxNullArgument;
  const int32_t r = writer_->Write(data, length);
  if (r == kMuxOk) pack_bytes_ += length;
  return r;
}

int32_t CPSPackWriter::Emit(CWriteBitStream& bits) {
  bits.Finalize();
  return Emit(bits.Data(), bits.ByteIndex());
}

int32_t CPSPackWriter::MakePack() {
  if (!format_) return kMuxParamErr;
  uint64_t base = 0;
  uint32_t ext = 0;
  SCRFields(scr_, &base, &ext);
  CWriteBitStream bits;
  const _BITSTREAM_DATA fields[] = {
      {0x000001BA, 32},
      {1, 2},
      {static_cast<uint32_t>(base >> 30) & 7, 3},
      {1, 1},
      {static_cast<uint32_t>(base >> 15) & 0x7FFF, 15},
      {1, 1},
      {static_cast<uint32_t>(base) & 0x7FFF, 15},
      {1, 1},
      {ext, 9},
      {1, 1},
      {format_->program_mux_rate, 22},
      {3, 2},
      {0x1F, 5},
      {0, 3},  // pack_stuffing_length
  };
  int32_t r = bits.WriteMulti(fields, sizeof fields / sizeof fields[0]);
  if (r != kMuxOk) return r;
  pack_bytes_ = 0;
  r = Emit(bits);
  if (r != kMuxOk) return r;
  ++packs_;
  return kMuxOk;
}

int32_t CPSPackWriter::MakeSystem(uint32_t video_bound, uint32_t audio_bound) {
  if (!format_) return kMuxParamErr;
  CWriteBitStream bits;
  const _BITSTREAM_DATA fields[] = {
      {0x000001BB, 32}, {18, 16},                    // header_length
      {1, 1}, {format_->program_mux_rate, 22}, {1, 1},  // rate_bound
      {audio_bound & 0x3F, 6}, {0, 1}, {0, 1},       // audio_bound, fixed_flag, CSPS_flag
      {1, 1}, {1, 1}, {1, 1}, {video_bound & 0x1F, 5},
      {0, 1}, {0x7F, 7},                             // packet_rate_restriction_flag, reserved
      {0xB9, 8}, {3, 2}, {format_->video_pstd, 14},   // all video
      {0xB8, 8}, {3, 2}, {format_->mpeg_audio_pstd, 14},  // all audio
      {0xBD, 8}, {3, 2}, {format_->private_pstd, 14},
      {0xBF, 8}, {3, 2}, {0x2002, 14},
  };
  const int32_t r = bits.WriteMulti(fields, sizeof fields / sizeof fields[0]);
  return r != kMuxOk ? r : Emit(bits);
}

int32_t CPSPackWriter::MakeRDIPacket() {
  if (!format_) return kMuxParamErr;
  // 00 00 01 BF, PES_packet_length 2004, sub_stream_id 0x50, then a zero body: later stages on
  // the way to the disc fill it.
  uint8_t packet[2010] = {0x00, 0x00, 0x01, 0xBF, 0x07, 0xD4, 0x50};
  extension_written_.clear();
  return Emit(packet, sizeof packet);
}

int32_t CPSPackWriter::ProceedSCR(uint32_t bytes) {
  if (!format_ || bytes != format_->pack_size) return kMuxParamErr;
  scr_ = static_cast<double>((slots_ + 1) * format_->slot_ticks) / 300;
  ++slots_;
  pack_bytes_ = 0;
  return kMuxOk;
}

bool CPSPackWriter::NeedsPSTDExtension(const CFileUtil* stream) const {
  return std::find(extension_written_.begin(), extension_written_.end(), stream) == extension_written_.end();
}

int32_t CPSPackWriter::MarkExtensionWritten(const CFileUtil* stream) {
  if (!NeedsPSTDExtension(stream)) return kMuxOk;
  try {
    extension_written_.push_back(stream);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

uint32_t CPSPackWriter::PayloadRoom(const CFileUtil* stream, bool pts, bool dts, bool pstd_extension) const {
  uint32_t room = kPesRoom - (pts ? (dts ? 10 : 5) : 0) - (pstd_extension ? 3 : 0);
  if (!stream) return room;
  room -= stream->PrivateDataAreaLen();
  if (stream->IsLinearPcm() && stream->Align()) room -= room % stream->Align();  // whole sample-frame pairs
  return room;
}

// The private-stream-1 sub-stream header of the packet: 0xFFFF for a sub-stream id outside its
// kind's range or a stream of another kind.
int32_t CPSPackWriter::PrivateHeader(const PS_PACKET_DESC& d, uint8_t* out, uint32_t* length) const {
  *length = 0;
  if (d.stream_id != 0xBD) return kMuxOk;
  if (!d.stream) return kMuxInvalid;
  const uint32_t frames = d.frame_headers;
  const uint32_t pointer = frames ? d.first_access_unit : 0;
  if (d.stream->IsDolbyAC3()) {
    if (d.sub_stream_id < 0x80 || d.sub_stream_id > 0x87) return kMuxInvalid;
    const uint8_t h[4] = {d.sub_stream_id, static_cast<uint8_t>(frames), static_cast<uint8_t>(pointer >> 8),
                          static_cast<uint8_t>(pointer)};
    std::memcpy(out, h, 4);
    *length = 4;
    return kMuxOk;
  }
  if (d.stream->IsSubPictur()) {
    // A subpicture packet's header is its sub-stream id alone.
    if (d.sub_stream_id < 0x20 || d.sub_stream_id > 0x3F) return kMuxInvalid;
    out[0] = d.sub_stream_id;
    *length = 1;
    return kMuxOk;
  }
  if (d.stream->IsLinearPcm()) {
    if (d.sub_stream_id < 0xA0 || d.sub_stream_id > 0xA7) return kMuxInvalid;
    const auto* audio = dynamic_cast<const CAudioUtil*>(d.stream);
    if (!audio) return kMuxInvalid;
    const stAudioParams& p = audio->Params();
    const uint32_t bits = p.sample_size.bits();
    const uint32_t quantization = bits == 16 ? 0 : bits == 20 ? 1 : bits == 24 ? 2 : 3;
    const uint32_t rate = p.fs == 48000 ? 0 : p.fs == 96000 ? 1 : 3;
    const uint32_t channels = p.channel.channel.code == 9 ? 9 : (p.channel.channel.num() - 1) & 0xF;
    const uint32_t frame_number = frames ? d.audio_frame_number & 0x1F : 31;
    const uint8_t h[7] = {d.sub_stream_id,
                          static_cast<uint8_t>(frames),
                          static_cast<uint8_t>(pointer >> 8),
                          static_cast<uint8_t>(pointer),
                          static_cast<uint8_t>(frame_number),  // emphasis, mute and reserved bits 0
                          static_cast<uint8_t>(quantization << 6 | rate << 4 | channels),
                          0x80};  // dynamic_range_control
    std::memcpy(out, h, 7);
    *length = 7;
    return kMuxOk;
  }
  return kMuxInvalid;
}

int32_t CPSPackWriter::MakePacket(const PS_PACKET_DESC& d) {
  if (!format_) return kMuxParamErr;
  if (d.stream_id == 0xBF) {
    const int32_t r = MakeRDIPacket();
    return r != kMuxOk ? r : ProceedSCR(pack_bytes_);
  }
  uint8_t private_header[7];
  uint32_t private_length = 0;
  int32_t r = PrivateHeader(d, private_header, &private_length);
  if (r != kMuxOk) return r;
  const bool dts = d.has_pts && d.has_dts;
  const bool extension = d.stream && NeedsPSTDExtension(d.stream);
  const uint32_t stamps = d.has_pts ? (dts ? 10 : 5) : 0;
  const uint32_t room = PayloadRoom(d.stream, d.has_pts, dts, extension);
  // The pack must come to its size: a payload above the room, or a packet without its pack
  // header, would not.
  if (d.payload_length > room || pack_bytes_ != kPackHeaderSize) return kMuxParamErr;
  // What the payload leaves (linear PCM's rounding of the room included) is stuffed or padded.
  const uint32_t leftover = kPesRoom - stamps - (extension ? 3 : 0) - private_length - d.payload_length;
  const uint32_t stuffing = leftover <= kMaxStuffing ? leftover : 0;
  const uint32_t padding = leftover > kMaxStuffing ? leftover : 0;

  // The payload first, so a short read leaves no half packet behind.
  if (d.payload_length) {
    if (!d.stream) return kMuxParamErr;
    if (payload_.Length() < d.payload_length) {
      r = payload_.Expand(d.payload_length - payload_.Length());
      if (r != kMuxOk) return r;
    }
    uint32_t got = 0;
    r = d.stream->ReadFile(payload_.Data(), d.payload_length, &got);
    if (r != kMuxOk) return r;
    if (got != d.payload_length) return kMuxFailed;
  }

  CWriteBitStream bits;
  uint32_t pstd = 0;
  if (is_video_id(d.stream_id)) pstd = format_->video_pstd;
  else if (is_mpeg_audio_id(d.stream_id)) pstd = format_->mpeg_audio_pstd;
  else pstd = format_->private_pstd;
  const _BITSTREAM_DATA head[] = {
      {0x00000100u | d.stream_id, 32},
      {2028 - padding, 16},  // PES_packet_length
      {0x81, 8},             // '10', not scrambled, no priority or alignment, not copyrighted, original
      {(d.has_pts ? (dts ? 3u : 2u) : 0u) << 6 | (extension ? 1u : 0u), 8},
      {stamps + (extension ? 3 : 0) + stuffing, 8},  // PES_header_data_length
  };
  r = bits.WriteMulti(head, sizeof head / sizeof head[0]);
  const auto stamp = [&](uint32_t prefix, int64_t value) {
    const uint64_t v = static_cast<uint64_t>(value) & 0x1FFFFFFFFull;
    const _BITSTREAM_DATA f[] = {{prefix, 4}, {static_cast<uint32_t>(v >> 30) & 7, 3}, {1, 1},
                                 {static_cast<uint32_t>(v >> 15) & 0x7FFF, 15}, {1, 1},
                                 {static_cast<uint32_t>(v) & 0x7FFF, 15}, {1, 1}};
    return bits.WriteMulti(f, sizeof f / sizeof f[0]);
  };
  if (r == kMuxOk && d.has_pts) r = stamp(dts ? 3 : 2, d.pts);
  if (r == kMuxOk && dts) r = stamp(1, d.dts);
  if (r == kMuxOk && extension) {
    // No private data, pack header field or sequence counter; the P-STD buffer; reserved 111.
    const _BITSTREAM_DATA f[] = {{0x1E, 8}, {1, 2}, {pstd, 14}};
    r = bits.WriteMulti(f, 3);
  }
  for (uint32_t i = 0; r == kMuxOk && i < stuffing; ++i) r = bits.Write(0xFF, 8);
  if (r != kMuxOk) return r;
  r = Emit(bits);
  if (r == kMuxOk && private_length) r = Emit(private_header, private_length);
  if (r == kMuxOk && d.payload_length) r = Emit(payload_.Data(), d.payload_length);
  if (r == kMuxOk && padding) {
    uint8_t pad[2048];
    std::memset(pad, 0xFF, padding);
    pad[0] = 0x00;
    pad[1] = 0x00;
    pad[2] = 0x01;
    pad[3] = 0xBE;
    pad[4] = static_cast<uint8_t>((padding - 6) >> 8);
    pad[5] = static_cast<uint8_t>(padding - 6);
    r = Emit(pad, padding);
  }
  if (r != kMuxOk) return r;
  if (d.stream && (r = MarkExtensionWritten(d.stream)) != kMuxOk) return r;
  if (is_video_id(d.stream_id) && d.payload_length >= 4 && payload_.Data()[0] == 0 && payload_.Data()[1] == 0 &&
      payload_.Data()[2] == 1 && payload_.Data()[3] == 0xB3)
    sequence_header_written_ = true;
  OnPacketWritten(d, d.payload_length + private_length);
  return ProceedSCR(pack_bytes_);
}
