// MPEG system and video headers: start codes, time stamps, pack, system and packet headers
// (with foreign packets whose headers claim more than they hold), sequence and picture headers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "disc-writer/dvd/mux/bit_stream.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the fields one after another, high bits first in the byte string, and copies the result
// out before the writer goes away. The headers built below add up to whole bytes, so their sizes
// can be compared exactly.
Bytes bits(std::initializer_list<_BITSTREAM_DATA> fields) {
  CWriteBitStream w;
  for (const auto& f : fields) w.Write(f.value, f.bits);
  w.Finalize();
  return Bytes(w.Data(), w.Data() + w.ByteIndex());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 720 x 480, 29.97 Hz, 4:3 sequence header at 9.8 Mbit/s, VBV 112 x 2048 bytes.
Bytes sequence_header() {
  // The fields come to 96 bits, 12 bytes. The rate counts units of 400 bit/s: 24500 x 400 =
  // 9,800,000. The last two zeros say that no quantiser matrices follow; each would add 64 bytes.
  return bits({{0x1B3, 32}, {720, 12}, {480, 12}, {2, 4}, {4, 4}, {24500, 18}, {1, 1}, {112, 10}, {0, 1}, {0, 1}, {0, 1}});
}
// Main profile at main level, interlaced, 4:2:0.
Bytes sequence_extension() {
  // 80 bits, 10 bytes. The extension is what makes a parser take the sequence header before it as
  // MPEG-2.
  return bits({{0x1B5, 32}, {1, 4}, {0x48, 8}, {0, 1}, {1, 2}, {0, 2}, {0, 2}, {0, 12}, {1, 1}, {0, 8}, {0, 1}, {0, 2}, {0, 5}});
}
// Besides being a group header, these eight bytes give the sequence tests the next start code that
// ends the header data.
Bytes gop_header() { return bits({{0x1B8, 32}, {0, 25}, {1, 1}, {0, 6}}); }

// A PES packet: 00 00 01 id, length, then the rest.
Bytes pes(uint8_t id, const Bytes& rest) {
  // The length counts only what follows it, so ten bytes of rest give 00 0A and a packet of 16
  // bytes. It must fit 16 bits.
  const size_t n = rest.size();
  return cat({{0, 0, 1, id, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, rest});
}

// The plain reference for NextStartCode. A code counts only with its fourth byte present, hence i
// + 3 < n. When none is found, the position is that of the last three bytes, so a prefix cut off
// by the end of the data is seen again once more data follows.
uint32_t byte_scan(const uint8_t* p, uint32_t n, uint32_t* at) {
  for (uint32_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      *at = i;
      return 0x100u | p[i + 3];
    }
  *at = n >= 3 ? n - 3 : 0;
  return kNoStartCode;
}

TEST(StartCodes, FoundAsAByteScanFindsThem) {
  // 00 00 01 at the very end: no start code, the cursor on those three bytes.
  const uint8_t tail[] = {0x47, 0x00, 0x00, 0x00, 0x01};
  const uint8_t* cursor = tail;
  uint32_t remaining = sizeof tail;
  EXPECT_EQ(NextStartCode(&cursor, &remaining), kNoStartCode);
  // Five bytes, no complete code: the cursor stops at 5 - 3 = 2, on 00 00 01.
  EXPECT_EQ(cursor, tail + 2);
  EXPECT_EQ(remaining, 3u);
  const uint8_t three[] = {0, 0, 1};
  cursor = three;
  remaining = 3;
  EXPECT_EQ(NextStartCode(&cursor, &remaining), kNoStartCode);
  EXPECT_EQ(cursor, three);

  // Random bytes dense with zeros and ones, at every alignment: the fast scan answers what
  // a byte scan does.
  std::mt19937 rng(7);
  // The 16 spare bytes leave something to scan at the furthest start: offset 7 plus position 4095
  // is 4102 of 4112.
  Bytes data(4096 + 16);
  for (uint8_t& b : data) {
    const uint32_t r = rng() % 16;
    // Six in sixteen bytes are forced to 0 and two to 1, which makes a prefix turn up about once
    // in 55 bytes; evenly random bytes would hardly ever hold one.
    b = r < 6 ? 0 : r < 8 ? 1 : static_cast<uint8_t>(rng());
  }
  for (uint32_t offset = 0; offset < 8; ++offset)
    for (uint32_t from = 0; from < 4096; from += 1 + rng() % 37) {
      const uint8_t* p = data.data() + offset + from;
      const uint32_t n = std::min<uint32_t>(1 + rng() % 200, static_cast<uint32_t>(data.size()) - offset - from);
      uint32_t at = 0;
      const uint32_t want = byte_scan(p, n, &at);
      const uint8_t* c = p;
      uint32_t rem = n;
      const uint32_t got = NextStartCode(&c, &rem);
      ASSERT_EQ(got, want) << offset << " " << from << " " << n;
      // Below four bytes no code can be found, and only the return value is compared, not the
      // cursor.
      if (n >= 4) {
        ASSERT_EQ(c - p, at);
        ASSERT_EQ(rem, n - at);
      }
    }
  // A long run without a prefix, then one.
  Bytes run(1000, 0x5A);
  const Bytes code = {0, 0, 1, 0xB3};
  // The insertion moves the later bytes along, so the run grows to 1004 bytes and the prefix
  // starts at 777.
  run.insert(run.begin() + 777, code.begin(), code.end());
  cursor = run.data();
  remaining = static_cast<uint32_t>(run.size());
  EXPECT_EQ(NextStartCode(&cursor, &remaining), kSequenceHeaderCode);
  EXPECT_EQ(cursor - run.data(), 777);
}

TEST(TimeStamps, PrefixesAndMarkers) {
  struct Case {
    Bytes five;
    eTimeStampType type;
    int32_t result;
    int64_t value;
  };
  // Byte 0 holds a four-bit prefix, the top three bits of the value and a marker bit. 0x2F is thus
  // prefix 0010, bits 111 and marker 1. A PTS may open with 0010 or 0011, a DTS with 0001, and
  // kTimeStampAny takes 0101 as well.
  const Case cases[] = {
      {{0x21, 0x00, 0x01, 0x00, 0x01}, kTimeStampPTS, 0, 0},
      {{0x31, 0x00, 0x05, 0xBF, 0x21}, kTimeStampPTS, 0, 0x15F90},         // PTS with DTS
      {{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, kTimeStampPTS, 0, 0x1FFFFFFFFll},   // 33 bits
      {{0x11, 0x00, 0x01, 0x00, 0x01}, kTimeStampPTS, -1, 0},              // 0001 is no PTS
      {{0x11, 0x00, 0x01, 0x00, 0x01}, kTimeStampDTS, 0, 0},
      {{0x21, 0x00, 0x00, 0x00, 0x01}, kTimeStampPTS, -1, 0},              // marker of byte 2
      {{0x21, 0x00, 0x01, 0x00, 0x00}, kTimeStampPTS, -1, 0},              // marker of byte 4
      {{0x50, 0x00, 0x01, 0x00, 0x01}, kTimeStampAny, 0, 0},
  };
  for (const Case& c : cases) {
    // No time stamp can be -5, so a success that stores nothing is noticed.
    int64_t v = -5;
    EXPECT_EQ(GetClock(c.five.data(), &v, c.type), c.result);
    if (c.result == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(SystemHeaders, PackAndSystemHeaders) {
  // The DVD-VR pack header of slot 300: SCR 13,165,800 (base 43,886, extension 0), 25,200.
  const Bytes pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x0D, 0x5B, 0x74, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  MPEG_PACK_DATA pd;
  EXPECT_TRUE(IsValidPackHeader(pack.data(), 14, &pd));
  EXPECT_EQ(pd.header_length, 14u);
  // scr is the 90 kHz base alone, with the 27 MHz remainder apart: 43,886 x 300 + 0 = 13,165,800.
  EXPECT_EQ(pd.scr, 43886);
  EXPECT_EQ(pd.scr_extension, 0u);
  EXPECT_EQ(pd.mux_rate, 25200u);
  EXPECT_EQ(pd.kind, ETM_SYSSTRM_MPEG2);
  const Bytes slot1 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x04, 0x94, 0xAD, 0x01, 0x89, 0xC3, 0xF8};
  EXPECT_TRUE(IsValidPackHeader(slot1.data(), 14, &pd));
  // 146 x 300 + 86 = 43,886, the 27 MHz time of one 2048-byte pack at 25,200 x 50 bytes a second,
  // rounded up from 43,885.7.
  EXPECT_EQ(pd.scr, 146);
  EXPECT_EQ(pd.scr_extension, 86u);
  // True with a length of 0 means "good so far, but not all here". A caller has to look at
  // header_length before it steps over the header.
  EXPECT_TRUE(IsValidPackHeader(pack.data(), 13, &pd));
  EXPECT_EQ(pd.header_length, 0u);  // more data
  Bytes broken = pack;
  broken[12] = 0xC0;  // the two marker bits
  EXPECT_FALSE(IsValidPackHeader(broken.data(), 14, &pd));
  // MPEG-1: SCR 90,000, mux rate 1,000.
  const Bytes mpeg1 = bits({{0x1BA, 32}, {2, 4}, {0, 3}, {1, 1}, {2, 15}, {1, 1}, {0x5F90, 15}, {1, 1}, {1, 1}, {1000, 22}, {1, 1}});
  EXPECT_TRUE(IsValidPackHeader(mpeg1.data(), 12, &pd));
  EXPECT_EQ(pd.kind, ETM_SYSSTRM_MPEG1);
  // The value is spread over 3, 15 and 15 bits: 2 << 15 is 65,536, and 0x5F90 adds 24,464.
  EXPECT_EQ(pd.scr, 90000);
  EXPECT_EQ(pd.mux_rate, 1000u);
  // Four bytes are the start code alone, without the byte whose upper bits tell MPEG-1 from
  // MPEG-2. This is answered with false, not with a request for more data.
  EXPECT_FALSE(IsValidPackHeader(pack.data(), 4, &pd));

  const Bytes system = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0x7F,
                        0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  SYSTEM_HEADER_DATA sd;
  EXPECT_TRUE(IsValidSystemHeader(system.data(), 24, &sd));
  // The length field 0x12 counts 18 bytes after the first six: six of fixed fields and four stream
  // entries of three bytes.
  EXPECT_EQ(sd.header_length, 24u);
  EXPECT_TRUE(IsValidSystemHeader(system.data(), 20, &sd));
  EXPECT_EQ(sd.header_length, 0u);
  Bytes wrong = system;
  // Byte 12 is the id of the first stream entry, 0xB9 in the good header.
  wrong[12] = 0xB0;  // not a stream id
  EXPECT_FALSE(IsValidSystemHeader(wrong.data(), 24, &sd));
}

TEST(Packets, HeadersAndTheirTimeStamps) {
  const Bytes pts = {0x31, 0x00, 0x05, 0xBF, 0x21};
  const Bytes dts = {0x11, 0x00, 0x05, 0x8D, 0x21};
  const Bytes video = pes(0xE0, cat({{0x81, 0xC0, 10}, pts, dts, {0, 0, 1, 0xB3}}));
  MPEG_PACKET_DATA out;
  ASSERT_EQ(ParseMpegProgramPacketHeader(video.data(), static_cast<uint32_t>(video.size()), &out), 0);
  // Nine bytes up to and including the header length, then ten of PTS and DTS. The four payload
  // bytes bring the packet to 23.
  EXPECT_EQ(out.header_length, 19u);
  EXPECT_EQ(out.packet_length, video.size());
  EXPECT_TRUE(out.has_pts && out.has_dts);
  EXPECT_EQ(out.pts, 0x15F90);
  EXPECT_EQ(out.dts, 0x14690);
  EXPECT_EQ(out.stream_code, 0x1E0u);
  int64_t t = 0;
  EXPECT_EQ(MPEG2PacketDTS(video.data(), static_cast<uint32_t>(video.size()), &t), 0);
  EXPECT_EQ(t, 0x14690);
  // Ten bytes end inside the header of a sound packet, so the answer is to come back with more
  // data, not an error.
  EXPECT_EQ(ParseMpegProgramPacketHeader(video.data(), 10, &out), kMuxMoreData);

  // Padding: no PES header, no time stamps.
  const Bytes padding = pes(0xBE, Bytes(10, 0xFF));
  ASSERT_EQ(ParseMpegProgramPacketHeader(padding.data(), 16, &out), 0);
  EXPECT_EQ(out.header_length, 6u);
  EXPECT_FALSE(out.has_pts || out.has_dts);
  // Success is 1 here, while the parse functions return 0 for it.
  EXPECT_EQ(IsValidPacketHeader(padding.data(), 16, &out), 1);
  EXPECT_EQ(out.packet_length, 16u);

  // AC-3 in private stream 1: the 4-byte sub-stream header.
  const Bytes ac3 = pes(0xBD, cat({{0x81, 0x80, 5}, {0x21, 0x00, 0x01, 0x00, 0x01}, {0x80, 0x02, 0x00, 0x01, 0x0B, 0x77}}));
  ASSERT_EQ(ParseMpegProgramPacketHeader(ac3.data(), static_cast<uint32_t>(ac3.size()), &out), 0);
  // 80 02 00 01 is the sub-stream header; the AC-3 data begins with 0B 77 after it.
  // first_payload_byte is therefore the sub-stream id and not a byte of audio.
  EXPECT_EQ(out.private_header_length, 4u);
  EXPECT_EQ(out.first_payload_byte, 0x80);
  EXPECT_EQ(out.private_header[1], 0x02);

  // MPEG-1: stuffing, STD buffer, PTS.
  const Bytes mpeg1 = pes(0xC0, cat({{0xFF, 0xFF, 0x40, 0x20}, {0x21, 0x00, 0x01, 0x00, 0x03}, {0xFF, 0xF4}}));
  ASSERT_EQ(ParseMpegSystemPacketHeader(mpeg1.data(), static_cast<uint32_t>(mpeg1.size()), &out), 0);
  // 6 bytes of start code and length, 2 of stuffing, 2 of STD buffer and 5 of PTS. The stamp's
  // last byte 0x03 is the value 1 and a marker bit.
  EXPECT_EQ(out.header_length, 15u);
  EXPECT_EQ(out.pts, 1);
  EXPECT_EQ(ParseMpegPacketHeader(0, mpeg1.data(), 0, &out), kMuxInvalid);
}

// Foreign packets whose headers claim more than they hold are no packets: nothing past the
// packet is read, and no payload length wraps.
TEST(Packets, MalformedHeadersAreRefused) {
  struct Case {
    const char* what;
    Bytes packet;
  };
  // Each packet is complete by its own length field, so more data could not mend it and the result
  // must be -1, not kMuxMoreData. The first one is 11 bytes long but claims a header of 9 + 32 =
  // 41; the second sets flags for two stamps, ten bytes, over a header of five.
  const Case cases[] = {
      {"PES_header_data_length past the packet", pes(0xE0, {0x81, 0x00, 0x20, 0x00, 0x00})},
      {"PTS and DTS flags with five bytes of header", pes(0xE0, cat({{0x81, 0xC0, 5}, {0x31, 0x00, 0x01, 0x00, 0x01}, Bytes(5, 0)}))},
      {"PTS flag without room for it", pes(0xC0, {0x81, 0x80, 0x00, 0x21, 0x00, 0x01, 0x00, 0x01})},
      {"a packet shorter than its header", pes(0xE0, {0x81, 0x00})},
      {"a packet of its six header bytes alone", pes(0xE0, {})},
      {"private stream 1 ending after its PES header", pes(0xBD, {0x81, 0x00, 0x00})},
      {"an AC-3 sub-stream header cut short", pes(0xBD, {0x81, 0x00, 0x00, 0x80, 0x01})},
      {"a linear PCM sub-stream header cut short", pes(0xBD, {0x81, 0x00, 0x00, 0xA0, 0x01, 0x00, 0x04})},
  };
  for (const Case& c : cases) {
    // The packet alone in an exactly sized heap block, so a read past it would show under
    // AddressSanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.packet.size()]);
    std::memcpy(exact.get(), c.packet.data(), c.packet.size());
    const uint32_t n = static_cast<uint32_t>(c.packet.size());
    MPEG_PACKET_DATA out;
    EXPECT_EQ(ParseMpegProgramPacketHeader(exact.get(), n, &out), -1) << c.what;
    EXPECT_EQ(IsValidPacketHeader(exact.get(), n, &out), -1) << c.what;
    // A refused packet reports a length of 0, so there is no length to step on by.
    EXPECT_EQ(out.packet_length, 0u) << c.what;
  }
}

TEST(VideoHeaders, SequenceHeaderAndExtension) {
  const Bytes seq = sequence_header();
  ASSERT_EQ(seq.size(), 12u);
  EXPECT_EQ(MPGVIDTOOLS::GetSequenceHeaderLen(seq.data(), 12), 12);
  EXPECT_EQ(MPGVIDTOOLS::GetSequenceHeaderLen(seq.data(), 11), 0);
  const Bytes ext = sequence_extension();
  EXPECT_EQ(MPGVIDTOOLS::GetSequenceExtensionLen(ext.data(), 10), 10);
  EXPECT_EQ(MPGVIDTOOLS::GetSequenceExtensionLen(ext.data(), 9), 0);
  // Another start code gives -1, whereas the right one with too few bytes gives 0.
  EXPECT_EQ(MPGVIDTOOLS::GetSequenceExtensionLen(seq.data(), 10), -1);

  const Bytes stream = cat({seq, ext, gop_header()});
  SEQEXT_INFO info{};
  // The record's size tells the parser how much of it to fill; the short record below is passed
  // with its own size.
  ASSERT_EQ(MPGVIDTOOLS::ParseSequenceHeader(stream.data(), static_cast<uint32_t>(stream.size()), &info, sizeof info), 1);
  // header_length covers the sequence header alone, while copied_length further down includes the
  // ten bytes of the extension.
  EXPECT_EQ(info.header_length, 12u);
  EXPECT_EQ(info.version, 2u);
  EXPECT_EQ(info.horizontal_size, 720u);
  EXPECT_EQ(info.vertical_size, 480u);
  EXPECT_EQ(info.display_width, 4u);
  EXPECT_EQ(info.display_height, 3u);
  EXPECT_EQ(info.frame_rate_code, 4u);
  EXPECT_EQ(info.picture_period, 3003u);
  // In units of 100 ns: 1001 / 30000 s is 333,666.7, rounded to 333,667. picture_period is the
  // same time in 90 kHz ticks.
  EXPECT_EQ(info.frame_period, 333667);
  EXPECT_EQ(info.bit_rate, 9800000u);
  EXPECT_EQ(info.vbv_buffer_size, 112u * 2048);
  EXPECT_EQ(info.profile_and_level_indication, 0x48u);
  EXPECT_EQ(info.progressive_sequence, 0u);
  EXPECT_EQ(info.chroma_format, 1u);
  EXPECT_EQ(info.copied_length, 22u);  // the header and the extension
  EXPECT_EQ(std::memcmp(info.header_copy, stream.data(), 22), 0);

  // Without the record's extension fields, the same header still reads as MPEG-2.
  SEQHDR_INFO short_info{};
  ASSERT_EQ(MPGVIDTOOLS::ParseSequenceHeader(stream.data(), static_cast<uint32_t>(stream.size()), &short_info,
                                             sizeof short_info), 1);
  EXPECT_EQ(short_info.version, 2u);

  // Data that stops before the next picture, group or user data: more data (length 0).
  const Bytes cut = cat({seq, ext});
  info = {};
  // The last byte of the extension is missing as well, so 21 of 22 bytes are passed. The result is
  // still 1, and only header_length tells that the header is not finished.
  EXPECT_EQ(MPGVIDTOOLS::ParseSequenceHeader(cut.data(), static_cast<uint32_t>(cut.size()) - 1, &info, sizeof info), 1);
  EXPECT_EQ(info.header_length, 0u);
  const Bytes mpeg1 = cat({seq, gop_header()});
  EXPECT_EQ(MPGVIDTOOLS::ParseSequenceHeader(mpeg1.data(), static_cast<uint32_t>(mpeg1.size()), &info, sizeof info), 1);
  EXPECT_EQ(info.version, 1u);
  EXPECT_EQ(info.progressive_sequence, 1u);  // the MPEG-1 meaning
  // No marker bit, or aspect code 0: invalid.
  Bytes bad = mpeg1;
  // Byte 10 holds the last two bits of the bit rate and then the marker, 0x20.
  bad[10] &= ~0x20;
  EXPECT_EQ(MPGVIDTOOLS::ParseSequenceHeader(bad.data(), static_cast<uint32_t>(bad.size()), &info, sizeof info), 0);
  bad = mpeg1;
  // Byte 7 holds the aspect code in its upper half and the frame rate code in its lower, which
  // stays 4.
  bad[7] &= 0x0F;
  EXPECT_EQ(MPGVIDTOOLS::ParseSequenceHeader(bad.data(), static_cast<uint32_t>(bad.size()), &info, sizeof info), 0);
}

TEST(VideoHeaders, PicturesAndTheirDuration) {
  // An I picture, temporal reference 5, vbv_delay 0xFFFF, then its coding extension: a frame
  // picture, top field first, repeat_first_field, progressive frame.
  const Bytes picture = bits({{0x100, 32}, {5, 10}, {1, 3}, {0xFFFF, 16}, {0, 3}});
  const Bytes coding = bits({{0x1B5, 32}, {8, 4}, {0xFFFF, 16}, {0, 2}, {3, 2}, {1, 1}, {0, 5}, {1, 1}, {0, 1}, {1, 1}, {0, 7}});
  const Bytes both = cat({picture, coding});
  PICEXT_INFO p{};
  ASSERT_EQ(MPGVIDTOOLS::ParsePictureHeader(2, both.data(), static_cast<uint32_t>(both.size()), &p), 0);
  EXPECT_EQ(p.temporal_reference, 5u);
  EXPECT_EQ(p.picture_coding_type, 1u);
  EXPECT_EQ(p.vbv_delay, 0xFFFFu);
  EXPECT_EQ(p.picture_structure, 3u);
  EXPECT_EQ(p.top_field_first, 1u);
  EXPECT_EQ(p.repeat_first_field, 1u);
  EXPECT_EQ(p.progressive_frame, 1u);
  // As MPEG-2, a picture header without its coding extension is unfinished; as MPEG-1 the same
  // eight bytes are complete.
  EXPECT_EQ(MPGVIDTOOLS::ParsePictureHeader(2, picture.data(), static_cast<uint32_t>(picture.size()), &p), kMuxMoreData);
  EXPECT_EQ(MPGVIDTOOLS::ParsePictureHeader(1, picture.data(), static_cast<uint32_t>(picture.size()), &p), 0);
  EXPECT_EQ(p.progressive_frame, 1u);
  EXPECT_EQ(MPGVIDTOOLS::ParsePictureHeader(1, picture.data(), 7, &p), kMuxMoreData);

  struct Case {
    uint32_t progressive_sequence, structure, rff, tff, progressive_frame;
    double during;
  };
  // Durations count in frames. In a progressive sequence a repeat shows the frame three times with
  // top_field_first and twice without. In an interlaced one it adds a field, 1.5, but only to a
  // progressive frame. A single field is 0.5 whatever the other flags say.
  const Case cases[] = {
      {1, 3, 1, 1, 1, 3.0}, {1, 3, 1, 0, 1, 2.0}, {1, 3, 0, 0, 1, 1.0}, {0, 3, 1, 1, 1, 1.5},
      {0, 3, 1, 1, 0, 1.0}, {0, 1, 0, 0, 0, 0.5}, {1, 2, 1, 1, 1, 0.5},
  };
  for (const Case& c : cases) {
    SEQEXT_INFO s{};
    s.progressive_sequence = c.progressive_sequence;
    PICEXT_INFO pic{};
    pic.picture_structure = c.structure;
    pic.repeat_first_field = c.rff;
    pic.top_field_first = c.tff;
    pic.progressive_frame = c.progressive_frame;
    // Halves and whole numbers are exact in a double, so plain equality will do.
    EXPECT_EQ(MPGVIDTOOLS::GetPictDuring(s, pic), c.during);
  }
  // Private stream 2 is a packet without a PES header, unlike private stream 1. Packets begin at
  // 0x1BC; 0x1BB is the system header.
  EXPECT_FALSE(MPGVIDTOOLS::HasPESHeaderData(0x1BF));
  EXPECT_TRUE(MPGVIDTOOLS::HasPESHeaderData(0x1BD));
  EXPECT_TRUE(MPGVIDTOOLS::ValidPacket(0x1BC));
  EXPECT_FALSE(MPGVIDTOOLS::ValidPacket(0x1BB));
}

}  // namespace
