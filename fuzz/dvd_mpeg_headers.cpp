// Fuzz target: the DVD multiplexer's MPEG parsers over one input. At every start code the
// pack, system, packet, sequence and picture parsers read from there to the end; at every sync
// pattern the MPEG audio and AC-3 header parsers do.
#include <cstddef>
#include <cstdint>

#include "disc-writer/dvd/mux/audio_params.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  const uint8_t* cursor = data;
  uint32_t remaining = n;
  for (int guard = 0; guard < 100000; ++guard) {
    const uint32_t code = NextStartCode(&cursor, &remaining);
    if (code == kNoStartCode) break;
    const uint32_t left = remaining;
    MPEG_PACK_DATA pack;
    IsValidPackHeader(cursor, left, &pack);
    SYSTEM_HEADER_DATA system;
    IsValidSystemHeader(cursor, left, &system);
    MPEG_PACKET_DATA packet;
    IsValidPacketHeader(cursor, left, &packet);
    ParseMpegPacketHeader(ETM_SYSSTRM_MPEG1, cursor, left, &packet);
    ParseMpegPacketHeader(ETM_SYSSTRM_MPEG2, cursor, left, &packet);
    int64_t stamp = 0;
    MPEG2PacketPTS(cursor, left, &stamp);
    MPEG2PacketDTS(cursor, left, &stamp);
    SEQEXT_INFO sequence;
    MPGVIDTOOLS::ParseSequenceHeader(cursor, left, &sequence, sizeof sequence);
    MPGVIDTOOLS::GetSequenceHeaderLen(cursor, left);
    MPGVIDTOOLS::GetSequenceExtensionLen(cursor, left);
    PICEXT_INFO picture;
    for (uint32_t kind = 0; kind < 3; ++kind) MPGVIDTOOLS::ParsePictureHeader(kind, cursor, left, &picture);
    ++cursor;
    --remaining;
  }
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (data[i] == 0xFF && data[i + 1] >= 0xF0) {
      aud_info fields;
      NS_MPEGAUDIO::ParseMpegAudioHeader(data + i, n - i, &fields);
    } else if (data[i] == 0x0B && data[i + 1] == 0x77) {
      _MPB_ST_DOLBY_AC3_INFO ac3;
      ac3.SetFromStream(data + i, n - i);
    }
  }
  return 0;
}
