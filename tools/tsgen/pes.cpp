/*
 * Builds caption and superimposed-text PES packets from the inside out: coded text goes into a
 * data unit, the unit into statement data, that into a data group with a CRC, and the group behind
 * three private-data bytes into a PES packet. Management data takes the same path without a text
 * unit. No state is kept between calls, so the caller picks the version numbers, the PTS and the
 * order of sending.
 */
#include "tools/tsgen/pes.h"

#include "platform/broadcast/crc.h"
#include "tools/tsgen/aribtext.h"

namespace quarn::tsgen {
namespace {

// Splits the 33-bit clock value into 3 + 15 + 15 bits, each part followed by a marker bit of 1, in
// five bytes. With prefix 2 and t = 90000 (one second) the parts are 0, 2 and 24464, giving 21 00
// 05 BF 21.
void put_timestamp(ByteWriter& w, unsigned prefix, uint64_t t) {
  t &= (uint64_t{1} << 33) - 1;
  w.u8(static_cast<unsigned>(prefix << 4 | ((t >> 30) & 7) << 1 | 1));
  w.u16(static_cast<unsigned>(((t >> 15) & 0x7FFF) << 1 | 1));
  w.u16(static_cast<unsigned>((t & 0x7FFF) << 1 | 1));
}

Bytes private_data_pes(uint8_t data_identifier, std::span<const uint8_t> data_group) {
  ByteWriter w;
  w.u8(data_identifier).u8(0xFF).u8(0xF0);  // private_stream_id, no PES data packet header
  w.bytes(data_group);
  return w.take();
}

}  // namespace

Bytes pes_packet(uint8_t stream_id, std::optional<uint64_t> pts, std::optional<uint64_t> dts,
                 std::span<const uint8_t> payload) {
  ByteWriter w;
  w.u8(0).u8(0).u8(1).u8(stream_id);
  // A DTS equal to the PTS is left out, and one given without a PTS is ignored.
  const bool with_dts = pts && dts && *dts != *pts;
  const size_t header = pts ? (with_dts ? 10 : 5) : 0;
  const bool has_optional_header = stream_id != 0xBF && stream_id != 0xBE;
  // Counts what follows the length field. A 100-byte payload with a PTS alone gives 3 + 5 + 100 =
  // 108.
  const size_t length = (has_optional_header ? 3 + header : 0) + payload.size();
  w.u16(length > 0xFFFF ? 0 : static_cast<unsigned>(length));
  if (has_optional_header) {
    w.u8(0x84);  // '10', data_alignment_indicator
    w.u8(pts ? (with_dts ? 0xC0 : 0x80) : 0x00);
    w.u8(static_cast<unsigned>(header));
    if (pts) put_timestamp(w, with_dts ? 3 : 2, *pts);
    if (with_dts) put_timestamp(w, 1, *dts);
  }
  w.bytes(payload);
  return w.take();
}

Bytes caption_data_unit(uint8_t parameter, std::span<const uint8_t> data) {
  ByteWriter w;
  w.u8(0x1F).u8(parameter).u24(static_cast<uint32_t>(data.size())).bytes(data);
  return w.take();
}

Bytes caption_data_group(uint8_t id, uint8_t version, std::span<const uint8_t> data) {
  ByteWriter w;
  w.u8(static_cast<unsigned>((id & 0x3F) << 2 | (version & 3))).u8(0).u8(0);
  w.u16(static_cast<unsigned>(data.size())).bytes(data);
  Bytes g = w.take();
  // The CRC covers the five header bytes as well as the data, so it can be taken only once the
  // size is in place.
  uint16_t crc = broadcast::crc16_xmodem(g.data(), g.size());
  g.push_back(static_cast<uint8_t>(crc >> 8));
  g.push_back(static_cast<uint8_t>(crc));
  return g;
}

Bytes caption_management_data(std::span<const uint8_t> units) {
  ByteWriter w;
  w.u8(0x3F);  // TMD free, reserved
  w.u8(1);     // one language
  w.u8(0x00 | 0x10 | 0x00);  // language_tag 0, reserved, DMF 0000 (automatic display)
  w.ascii("jpn");
  w.u8(0x70);  // format: horizontal, 960x540; TCS 00 (8-unit code); no roll-up
  w.u24(static_cast<uint32_t>(units.size())).bytes(units);
  return w.take();
}

Bytes caption_management_data(std::span<const uint8_t> units, int languages, uint8_t format) {
  static const char* const codes[] = {"jpn", "eng", "fra", "deu", "kor", "zho", "spa", "ita"};
  ByteWriter w;
  w.u8(0x3F);
  w.u8(static_cast<unsigned>(languages));
  for (int n = 0; n < languages; ++n) {
    // Tags have three bits, so tag and code both repeat from the ninth language on. The second
    // entry (n = 1) gets 0x30 and "eng".
    w.u8(static_cast<unsigned>((n & 7) << 5 | 0x10));  // language_tag, reserved, DMF 0000
    w.ascii(codes[n & 7]);
    w.u8(static_cast<unsigned>((format & 0x0F) << 4));  // TCS 00, no roll-up
  }
  w.u24(static_cast<uint32_t>(units.size())).bytes(units);
  return w.take();
}

Bytes caption_statement_data(std::span<const uint8_t> units) {
  ByteWriter w;
  w.u8(0x3F);
  w.u24(static_cast<uint32_t>(units.size())).bytes(units);
  return w.take();
}

Bytes caption_pes(uint64_t pts, std::span<const uint8_t> group) {
  return pes_packet(0xBD, pts, std::nullopt, private_data_pes(0x80, group));
}

Bytes superimpose_pes(std::span<const uint8_t> group) {
  return pes_packet(0xBF, std::nullopt, std::nullopt, private_data_pes(0x81, group));
}

namespace {
Bytes statement_group(std::string_view utf8, uint8_t version, bool set_b = false) {
  ByteWriter text;
  text.u8(0x0C);  // CS: clear the screen before the new statement
  text.bytes(encode_arib_text(utf8, TextStart::kCaption).bytes);
  // Set B is the same statement under an id 0x20 higher.
  return caption_data_group(set_b ? 0x21 : 0x01, version, caption_statement_data(caption_data_unit(0x20, text.data())));
}
}  // namespace

Bytes caption_text_pes(uint64_t pts, std::string_view utf8, uint8_t version, bool set_b) {
  return caption_pes(pts, statement_group(utf8, version, set_b));
}

Bytes caption_management_pes(uint64_t pts, uint8_t version, bool set_b) {
  return caption_pes(pts, caption_data_group(set_b ? 0x20 : 0x00, version, caption_management_data()));
}

Bytes superimpose_management_pes(uint8_t version) {
  return superimpose_pes(caption_data_group(0x00, version, caption_management_data()));
}

Bytes superimpose_text_pes(std::string_view utf8, uint8_t version) {
  return superimpose_pes(statement_group(utf8, version));
}

}  // namespace quarn::tsgen
