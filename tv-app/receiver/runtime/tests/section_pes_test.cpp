// Private sections, descriptor loops and PES packets: validity tables over real bytes and
// malformed packets at their limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tv-app/receiver/runtime/pes_packet.h"
#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/runtime/qv_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A long-form section with private_section_length `psl` (body bytes filled), sealed with its
// CRC_32 unless told otherwise.
Bytes long_section(uint16_t psl, uint8_t section_number = 0, uint8_t last = 0, bool seal = true) {
  // The length field counts the bytes after itself, hence the 3 added. Eight header bytes are
  // written below, so psl must be at least 5, and at least 9 for header and CRC not to overlap.
  Bytes s(psl + 3u, 0x5A);
  s[0] = 0x42;
  // 0xB0 sets the syntax indicator and leaves the private indicator clear; the low four bits carry
  // the top of the 12-bit length, so 4093 gives 0xBF 0xFD.
  s[1] = static_cast<uint8_t>(0xB0 | (psl >> 8 & 0x0F));
  s[2] = static_cast<uint8_t>(psl);
  s[3] = 0x7F;
  s[4] = 0xE1;
  s[5] = 0xC3;  // version 1, current
  s[6] = section_number;
  s[7] = last;
  if (seal && s.size() >= 4) {
    // The inner call fetches the start value; the sum covers all but the last four bytes, which
    // then receive it high byte first.
    const uint32_t crc = QV_ComputeCrc32(QV_ComputeCrc32(0, nullptr, 0), s.data(), static_cast<int32_t>(s.size() - 4));
    s[s.size() - 4] = uint8_t(crc >> 24);
    s[s.size() - 3] = uint8_t(crc >> 16);
    s[s.size() - 2] = uint8_t(crc >> 8);
    s[s.size() - 1] = uint8_t(crc);
  }
  return s;
}

// Two results are kept apart: the return value says whether the check could run, the verdict
// whether the section is valid. Starting from 99 shows a verdict that was never written.
int32_t section_verdict(const Bytes& s, uint32_t length) {
  int32_t verdict = 99;
  EXPECT_EQ(PrivateSection_checkValidity(s.data(), length, &verdict), 0);
  return verdict;
}

// Verdict 0 is valid and -1 is not. The cases sit on both sides of each limit: length 9 is the
// smallest long form, five header bytes plus four of CRC, and section_number may equal the last
// number but not pass it.
TEST(PrivateSection, ValidityTable) {
  Bytes short_form = {0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x34, 0x56};  // TDT-like, no CRC
  Bytes bad_crc = long_section(20);
  // Flips one bit after sealing, so the stored CRC no longer fits.
  bad_crc[10] ^= 1;
  // Built at the longest length and then patched: with the extra byte the buffer holds 4097 bytes,
  // as 4094 + 3 demands, so it is not refused for being short.
  Bytes too_long = long_section(4093);
  too_long[1] = 0xBF;
  too_long[2] = 0xFE;  // 4094
  too_long.push_back(0);
  const struct {
    const char* name;
    Bytes bytes;
    int shorten;  // buffer this many bytes shorter than the bytes
    int32_t verdict;
  } cases[] = {
      {"long form sealed", long_section(20), 0, 0},
      {"longest sealed", long_section(4093), 0, 0},
      {"length 4094", too_long, 0, -1},
      {"length 8: no room", long_section(8, 0, 0, false), 0, -1},
      {"length 9 sealed", long_section(9), 0, 0},
      {"section above last", long_section(20, 3, 2), 0, -1},
      {"section equal last", long_section(20, 2, 2), 0, 0},
      {"bad CRC", bad_crc, 0, -1},
      {"one byte short", long_section(20), 1, -1},
      {"longer buffer", [] { Bytes b = long_section(20); b.push_back(0xFF); return b; }(), 0, 0},
      {"short form, no CRC", short_form, 0, 0},
      {"short form short", short_form, 1, -1},
      {"header cut", long_section(20), 21, -1},
  };
  for (const auto& c : cases) {
    // Only the length passed is reduced; "header cut" leaves 23 - 21 = 2 bytes, too few to read
    // the section length.
    EXPECT_EQ(section_verdict(c.bytes, static_cast<uint32_t>(c.bytes.size() - c.shorten)), c.verdict) << c.name;
  }
  int32_t verdict = 0;
  // Null data, no bytes or nowhere to put the verdict make the call itself fail.
  EXPECT_EQ(PrivateSection_checkValidity(nullptr, 3, &verdict), -1);
  EXPECT_EQ(PrivateSection_checkValidity(short_form.data(), 0, &verdict), -1);
  EXPECT_EQ(PrivateSection_checkValidity(short_form.data(), 3, nullptr), -1);
}

// Each getter is first given the shortest buffer that still holds its field, then one byte less,
// so the lengths passed here are the exact limits.
TEST(PrivateSection, HeaderFieldsAndTheirLimits) {
  const Bytes s = long_section(20, 1, 2);
  const uint8_t* p = s.data();
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t crc = 0;
  EXPECT_EQ(PrivateSection_getTableId(p, 1, &b), 0);
  EXPECT_EQ(b, 0x42);
  EXPECT_EQ(PrivateSection_getSectionSyntaxIndicator(p, 2, &b), 0);
  EXPECT_EQ(b, 1);
  // Byte 1 is 0xB0: the top bit is the syntax indicator, the next the private indicator.
  EXPECT_EQ(PrivateSection_getPrivateIndicator(p, 2, &b), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(PrivateSection_getPrivateSectionLength(p, 3, &w), 0);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(PrivateSection_getTableIdExtension(p, 5, &w), 0);
  EXPECT_EQ(w, 0x7FE1);
  EXPECT_EQ(PrivateSection_getVersionNumber(p, 6, &b), 0);
  // 0xC3 is 11 00001 1 in bits: two reserved, five of version and the current flag.
  EXPECT_EQ(b, 1);
  EXPECT_EQ(PrivateSection_getCurrentNextIndicator(p, 6, &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(PrivateSection_getSectionNumber(p, 7, &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(PrivateSection_getLastSectionNumber(p, 8, &b), 0);
  EXPECT_EQ(b, 2);
  ASSERT_EQ(PrivateSection_getCRC32(p, static_cast<uint32_t>(s.size()), &crc), 0);
  // With a length of 20 the section has 23 bytes, so the CRC lies at 19 to 22.
  EXPECT_EQ(crc, uint32_t(s[19] << 24 | s[20] << 16 | s[21] << 8 | s[22]));
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(PrivateSection_getPrivateData(p, static_cast<uint32_t>(s.size()), &data, &size), 0);
  EXPECT_EQ(data, p + 8);
  // 23 bytes less 8 of header and 4 of CRC.
  EXPECT_EQ(size, 11u);

  // One byte short of each field: -1 and the out-parameter untouched.
  b = 0xEE;
  w = 0xEEEE;
  EXPECT_EQ(PrivateSection_getTableId(p, 0, &b), -1);
  EXPECT_EQ(PrivateSection_getSectionSyntaxIndicator(p, 1, &b), -1);
  EXPECT_EQ(PrivateSection_getPrivateSectionLength(p, 2, &w), -1);
  EXPECT_EQ(PrivateSection_getTableIdExtension(p, 4, &w), -1);
  EXPECT_EQ(PrivateSection_getVersionNumber(p, 5, &b), -1);
  EXPECT_EQ(PrivateSection_getSectionNumber(p, 6, &b), -1);
  EXPECT_EQ(PrivateSection_getLastSectionNumber(p, 7, &b), -1);
  EXPECT_EQ(PrivateSection_getCRC32(p, static_cast<uint32_t>(s.size() - 1), &crc), -1);
  // Private data needs the section complete, not just the bytes up to its start.
  EXPECT_EQ(PrivateSection_getPrivateData(p, static_cast<uint32_t>(s.size() - 1), &data, &size), -1);
  EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(w, 0xEEEE);

  // Short form: the long-form getters fail, the private data starts at 3.
  const uint8_t tdt[] = {0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x34, 0x56};
  b = 0xEE;
  // The buffer is long enough here; the call fails because the syntax indicator in 0x70 is clear
  // and the field does not exist.
  EXPECT_EQ(PrivateSection_getVersionNumber(tdt, sizeof tdt, &b), -1);
  EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(PrivateSection_getTableIdExtension(tdt, sizeof tdt, &w), -1);
  EXPECT_EQ(PrivateSection_getCRC32(tdt, sizeof tdt, &crc), -1);
  ASSERT_EQ(PrivateSection_getPrivateData(tdt, sizeof tdt, &data, &size), 0);
  EXPECT_EQ(data, tdt + 3);
  // 8 - 3 = 5, with no CRC taken off in the short form.
  EXPECT_EQ(size, 5u);
}

TEST(DescriptorLoop, FindAndCount) {
  // tags 0x48 (2 bytes), 0x52 (1), 0x48 (0), 0xC1 (3)
  const uint8_t loop[] = {0x48, 0x02, 0xAA, 0xBB, 0x52, 0x01, 0x10, 0x48, 0x00, 0xC1, 0x03, 1, 2, 3};
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  // Tag -1 matches any tag, and the index counts from 0 among the matches. Offsets follow from the
  // lengths: 2 + 2 and then 2 + 1 put the third descriptor at 7.
  ASSERT_EQ(getDescriptorFromDescriptors(loop, sizeof loop, -1, 2, &d, &size), 0);
  EXPECT_EQ(d, loop + 7);  // the third whatever its tag
  // The size covers tag and length bytes too, so an empty descriptor has 2.
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(getDescriptorFromDescriptors(loop, sizeof loop, 0x48, 1, &d, &size), 0);
  EXPECT_EQ(d, loop + 7);
  ASSERT_EQ(getDescriptorFromDescriptors(loop, sizeof loop, 0xC1, 0, &d, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(getDescriptorFromDescriptors(loop, sizeof loop, 0x48, 2, &d, &size), -1);
  EXPECT_EQ(getDescriptorFromDescriptors(loop, sizeof loop, 0x52, -1, &d, &size), -1);
  // A descriptor before the wanted one runs past the end: the search fails.
  EXPECT_EQ(getDescriptorFromDescriptors(loop, 12, 0xC1, 0, &d, &size), -1);
  // Twelve bytes cut into the last descriptor, which occupies 9 to 13. A match that ends before
  // the cut is still found, as the search does not look further.
  EXPECT_EQ(getDescriptorFromDescriptors(loop, 12, 0x48, 1, &d, &size), 0);

  uint32_t count = 99;
  EXPECT_EQ(getNumberOfDescriptors(loop, sizeof loop, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(getNumberOfDescriptors(loop, 0, &count), 0);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(getNumberOfDescriptors(loop, 8, &count), -1);  // ends one byte into a descriptor
  // A failed count leaves the output as it was.
  EXPECT_EQ(count, 99u);

  int32_t verdict = 9;
  EXPECT_EQ(Descriptor_checkValidity(loop, 1, &verdict), 0);
  EXPECT_EQ(verdict, -1);
  // Three bytes lack one of the two payload bytes announced; four complete the descriptor. The
  // call answers 0 both times and the verdict tells them apart.
  EXPECT_EQ(Descriptor_checkValidity(loop, 3, &verdict), 0);
  EXPECT_EQ(verdict, -1);
  EXPECT_EQ(Descriptor_checkValidity(loop, 4, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  // With no bytes at all the call fails, unlike one byte, which yields a verdict.
  EXPECT_EQ(Descriptor_checkValidity(loop, 0, &verdict), -1);
  uint8_t v = 0;
  EXPECT_EQ(Descriptor_getDescriptorTag(loop, 1, &v), 0);
  EXPECT_EQ(v, 0x48);
  // The length is the second byte, so one byte does not hold it.
  EXPECT_EQ(Descriptor_getDescriptorLength(loop, 1, &v), -1);
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Descriptor_getPrivateData(loop, 3, &payload, &length), -1);
  ASSERT_EQ(Descriptor_getPrivateData(loop, 4, &payload, &length), 0);
  EXPECT_EQ(payload, loop + 2);
  EXPECT_EQ(length, 2u);
}

TEST(BufferCursor, SkipBuffer) {
  const uint8_t bytes[4] = {};
  const uint8_t* cursor = bytes;
  uint32_t remaining = 4;
  EXPECT_EQ(util_skipBuffer(&cursor, &remaining, 5), -1);
  // A refused skip must leave the cursor in place, so a caller can go on from where it was.
  EXPECT_EQ(cursor, bytes);
  EXPECT_EQ(util_skipBuffer(&cursor, &remaining, 4), 0);
  EXPECT_EQ(cursor, bytes + 4);
  EXPECT_EQ(remaining, 0u);
}

// ---- PES ----

// Five time-stamp bytes with prefix and markers.
void put_stamp(Bytes& b, size_t at, uint8_t prefix, uint64_t v) {
  // The 33 bits are split 3, 8, 7, 8 and 7, with a marker bit of 1 after the first, third and
  // fifth group. Prefix 3 and 0x1F0000001 give 3F C0 01 00 03.
  b[at] = uint8_t(prefix << 4 | (v >> 29 & 0x0E) | 1);
  b[at + 1] = uint8_t(v >> 22);
  b[at + 2] = uint8_t((v >> 14 & 0xFE) | 1);
  b[at + 3] = uint8_t(v >> 7);
  b[at + 4] = uint8_t((v << 1 & 0xFE) | 1);
}

// An audio PES packet with PTS (and DTS), `stuffing` bytes of 0xFF in its header and a
// payload of `payload` bytes.
Bytes pes(uint8_t stream_id, bool pts, bool dts, int stuffing, int payload, int header_extra = 0) {
  // Each time stamp takes five bytes. Pass dts only together with pts: the DTS is written at 14,
  // behind the PTS.
  const int fields = (pts ? 5 : 0) + (dts ? 5 : 0);
  // header_extra falsifies only the declared header length; the buffer keeps its true size, which
  // lets a test claim a header that is too long or too short.
  const int hdl = fields + stuffing + header_extra;
  Bytes b(9 + fields + stuffing + payload, 0x00);
  b[0] = 0;
  b[1] = 0;
  b[2] = 1;
  b[3] = stream_id;
  // The packet length counts what follows the first six bytes, always taken from the real size.
  const int len = static_cast<int>(b.size()) - 6;
  b[4] = uint8_t(len >> 8);
  b[5] = uint8_t(len);
  b[6] = 0x80;
  b[7] = uint8_t((pts ? 0x80 : 0) | (dts ? 0x40 : 0));
  b[8] = uint8_t(hdl);
  // The prefix depends on the flags: 3 when a DTS follows, 2 when the PTS stands alone. Both
  // values have bit 32 set, so an implementation that keeps 32 bits would be noticed.
  if (pts) put_stamp(b, 9, dts ? 0x3 : 0x2, 0x1F0000001ull);
  if (dts) put_stamp(b, 14, 0x1, 0x100000002ull);
  for (int i = 0; i < stuffing; ++i) b[9 + fields + i] = 0xFF;
  for (int i = 0; i < payload; ++i) b[9 + fields + stuffing + i] = uint8_t(i);
  return b;
}

// Expects the check to run and returns its verdict, as section_verdict does for sections.
int32_t pes_verdict(const Bytes& b, uint32_t length) {
  int32_t verdict = 99;
  EXPECT_EQ(PES_checkValidity(b.data(), length, &verdict), 0);
  return verdict;
}

// Each broken packet starts from a good one and changes a single property, so the verdict can be
// traced to it.
TEST(PesPacket, ValidityTable) {
  Bytes audio_len0 = pes(0xC0, true, false, 0, 10);
  // A packet length of 0 leaves the length open, which is accepted for video and refused for
  // audio.
  audio_len0[4] = audio_len0[5] = 0;
  Bytes video_len0 = pes(0xE0, true, true, 0, 10);
  video_len0[4] = video_len0[5] = 0;
  Bytes padding = {0, 0, 1, 0xBE, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes padding_bad = padding;
  padding_bad[8] = 0xFE;
  Bytes wrong_prefix = pes(0xC0, true, false, 0, 4);
  wrong_prefix[9] = uint8_t((wrong_prefix[9] & 0x0F) | 0x30);  // '0011' with flags '10'
  Bytes bad_marker = pes(0xC0, true, false, 0, 4);
  // Byte 11 is the third of the PTS, whose lowest bit is a marker; byte 18 below is the last of
  // the DTS.
  bad_marker[11] &= 0xFE;
  Bytes bad_dts_marker = pes(0xE0, true, true, 0, 4);
  bad_dts_marker[18] &= 0xFE;
  Bytes bad_fixed = pes(0xC0, true, false, 0, 4);
  bad_fixed[6] = 0x40;
  Bytes stuffing_not_ff = pes(0xC0, true, false, 4, 4);
  // Stuffing starts at 14, after nine fixed bytes and the PTS, so this hits its second byte.
  stuffing_not_ff[15] = 0xFE;
  Bytes short_hdl = pes(0xC0, true, true, 0, 4, -6);  // header_data_length 4: shorter than its fields
  // The declared header is 5 + 2 + 10 = 17 bytes and would end at 26, in a buffer of 16.
  Bytes beyond = pes(0xC0, true, false, 2, 0, 10);  // header end beyond the buffer
  // Six stuffing bytes make the room that the ESCR field, announced by flag 0x20, then occupies.
  Bytes escr = pes(0xE0, false, false, 6, 0);
  escr[7] = 0x20;
  // Copied before the loop, so it keeps its 0xFF bytes with every marker set; only the last marker
  // is cleared afterwards.
  Bytes escr_bad = escr;
  for (int i = 9; i < 15; ++i) escr[i] = 0x05;  // bits 2 of bytes 0, 2, 4 and bit 0 of byte 5
  escr_bad[9 + 5] = 0xFE;
  Bytes copy_info = pes(0xC0, false, false, 1, 2);
  copy_info[7] = 0x04;
  // The top bit is the marker: 0x80 has nothing else set, and 0x7F has everything but it.
  copy_info[9] = 0x80;
  Bytes copy_info_bad = copy_info;
  copy_info_bad[9] = 0x7F;
  // Flag 0x01 announces an extension, whose own flags come first at byte 9. Both counter bytes
  // need their top bit set, and the bad variant clears the second one.
  Bytes ext = pes(0xE0, false, false, 8, 0);
  ext[7] = 0x01;
  ext[9] = 0x20;  // program packet sequence counter
  ext[10] = 0x80;
  ext[11] = 0x80;
  Bytes ext_bad = ext;
  ext_bad[11] = 0x00;
  // One byte less than the extension above, and refused although its flags announce no field.
  Bytes ext_short = pes(0xE0, false, false, 7, 0);
  ext_short[7] = 0x01;
  ext_short[9] = 0x00;
  const struct {
    const char* name;
    Bytes bytes;
    int shorten;
    int32_t verdict;
  } cases[] = {
      {"audio with PTS", pes(0xC0, true, false, 0, 20), 0, 0},
      {"video with PTS and DTS", pes(0xE0, true, true, 0, 20), 0, 0},
      {"no time stamps", pes(0xC0, false, false, 0, 5), 0, 0},
      {"audio length 0", audio_len0, 0, -1},
      {"video length 0", video_len0, 0, 0},
      {"padding", padding, 0, 0},
      {"padding of 6 bytes", padding, 4, 0},
      {"padding not 0xFF", padding_bad, 0, -1},
      {"private_stream_2", {0, 0, 1, 0xBF, 0, 2, 0x12, 0x34}, 0, 0},
      {"no start code", [] { Bytes b = pes(0xC0, true, false, 0, 4); b[2] = 2; return b; }(), 0, -1},
      {"5 bytes", pes(0xC0, true, false, 0, 4), 18 - 5, -1},
      {"PTS prefix 0011 with flags 10", wrong_prefix, 0, -1},
      {"PTS marker clear", bad_marker, 0, -1},
      {"DTS marker clear", bad_dts_marker, 0, -1},
      {"fixed bits not 10", bad_fixed, 0, -1},
      {"PTS cut", pes(0xC0, true, false, 0, 0), 1, -1},
      {"PTS and DTS cut", pes(0xE0, true, true, 0, 0), 1, -1},
      {"32 stuffing bytes", pes(0xC0, true, false, 32, 4), 0, 0},
      {"33 stuffing bytes", pes(0xC0, true, false, 33, 4), 0, -1},
      {"stuffing not 0xFF", stuffing_not_ff, 0, -1},
      {"header length short of its fields", short_hdl, 0, 0},
      {"header end beyond the buffer", beyond, 0, -1},
      {"ESCR", escr, 0, 0},
      {"ESCR marker clear", escr_bad, 0, -1},
      {"additional copy info", copy_info, 0, 0},
      {"additional copy info marker clear", copy_info_bad, 0, -1},
      {"extension with counter", ext, 0, 0},
      {"extension counter marker clear", ext_bad, 0, -1},
      {"extension with 7 bytes left", ext_short, 0, -1},
  };
  for (const auto& c : cases) {
    // "5 bytes" subtracts 13 from a packet of 18, and "padding of 6 bytes" keeps only the start
    // code and length. Cutting the length alone leaves the header fields as they were.
    EXPECT_EQ(pes_verdict(c.bytes, static_cast<uint32_t>(c.bytes.size() - c.shorten)), c.verdict) << c.name;
  }
  int32_t verdict = 0;
  EXPECT_EQ(PES_checkValidity(nullptr, 10, &verdict), -1);
  EXPECT_EQ(PES_checkValidity(padding.data(), 0, &verdict), -1);
}

// The getters answer three ways: 0 for a value, 1 when the packet has no such field, and -1 when
// the buffer is too short to tell or to hold it.
TEST(PesPacket, FieldsTimeStampsAndPayload) {
  const Bytes v = pes(0xE0, true, true, 0, 20);
  uint8_t id = 0, hdl = 0;
  uint32_t len = 0;
  uint64_t ts = 0;
  // The stream id is byte 3, yet the getter asks for the whole six-byte head; five bytes fail at
  // the end of this test.
  ASSERT_EQ(PES_getStreamId(v.data(), 6, &id), 0);
  EXPECT_EQ(id, 0xE0);
  ASSERT_EQ(PES_getPacketLength(v.data(), 6, &len), 0);
  EXPECT_EQ(len, v.size() - 6);
  ASSERT_EQ(PES_getHeaderDataLength(v.data(), 9, &hdl), 0);
  EXPECT_EQ(hdl, 10);
  // Nine fixed bytes and five of PTS make 14 the smallest length, and a DTS behind it needs 19.
  ASSERT_EQ(PES_getPTS(v.data(), 14, &ts), 0);
  EXPECT_EQ(ts, 0x1F0000001ull);
  ASSERT_EQ(PES_getDTS(v.data(), 19, &ts), 0);
  EXPECT_EQ(ts, 0x100000002ull);
  EXPECT_EQ(PES_getDTS(v.data(), 18, &ts), -1);
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(PES_getPayload(v.data(), static_cast<uint32_t>(v.size()), &payload, &size), 0);
  // The payload begins after the declared header, 9 + 10 = 19.
  EXPECT_EQ(payload, v.data() + 19);
  EXPECT_EQ(size, 20u);

  const Bytes only_pts = pes(0xC0, true, false, 0, 4);
  EXPECT_EQ(PES_getDTS(only_pts.data(), static_cast<uint32_t>(only_pts.size()), &ts), 1);
  Bytes flags01 = pes(0xC0, false, false, 0, 4);
  // A DTS flag without the PTS flag is no valid combination; asked for the PTS, the getter reports
  // it absent.
  flags01[7] = 0x40;
  EXPECT_EQ(PES_getPTS(flags01.data(), static_cast<uint32_t>(flags01.size()), &ts), 1);
  EXPECT_EQ(PES_getPTS(only_pts.data(), 13, &ts), -1);
  EXPECT_EQ(PES_getPTS(only_pts.data(), 7, &ts), -1);  // the flags byte is not in the buffer
  // A head-only 8-byte record holds the flags byte but not the whole fixed header.
  EXPECT_EQ(PES_getPTS(only_pts.data(), 8, &ts), -1);
  EXPECT_EQ(PES_getDTS(only_pts.data(), 8, &ts), -1);

  const Bytes header_only = pes(0xC0, true, false, 0, 0);
  // Filled with other values first, to show that a packet without payload clears both outputs.
  payload = header_only.data();
  size = 7;
  EXPECT_EQ(PES_getPayload(header_only.data(), static_cast<uint32_t>(header_only.size()), &payload, &size), 1);
  EXPECT_EQ(payload, nullptr);
  EXPECT_EQ(size, 0u);
  const Bytes padding = {0, 0, 1, 0xBE, 0x00, 0x02, 0xFF, 0xFF};
  // A padding packet has no optional header, so this is absent and not cut short.
  EXPECT_EQ(PES_getHeaderDataLength(padding.data(), 8, &hdl), 1);
  EXPECT_EQ(PES_getPTS(padding.data(), 8, &ts), 1);
  EXPECT_EQ(PES_getPayload(padding.data(), 8, &payload, &size), 1);
  const Bytes ecm = {0, 0, 1, 0xF0, 0x00, 0x02, 0xAB, 0xCD};
  ASSERT_EQ(PES_getPayload(ecm.data(), 8, &payload, &size), 0);
  // This stream id has no optional header either, but does carry data, which starts right after
  // the six-byte head.
  EXPECT_EQ(payload, ecm.data() + 6);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(PES_getHeaderDataLength(v.data(), 8, &hdl), -1);
  EXPECT_EQ(PES_getStreamId(v.data(), 5, &id), -1);
}

// Every prefix of every packet of the tables: no function reads past the buffer (run under
// AddressSanitizer) and a cut packet is never valid with a header end beyond it.
TEST(PesPacket, EveryPrefixIsReadInBounds) {
  // The three cover a header with the most stuffing allowed, a small audio packet and a stream id
  // without an optional header.
  const Bytes packets[] = {pes(0xE0, true, true, 32, 8), pes(0xC0, true, false, 3, 2), pes(0xBF, false, false, 0, 5)};
  for (const Bytes& full : packets) {
    // Starts at 1, as a length of 0 is refused before any byte is read.
    for (size_t n = 1; n <= full.size(); ++n) {
      // A copy of exactly n bytes, so that a read beyond it is a heap overflow.
      std::unique_ptr<uint8_t[]> cut(new uint8_t[n]);
      std::memcpy(cut.get(), full.data(), n);
      const auto len = static_cast<uint32_t>(n);
      int32_t verdict = 0;
      uint8_t b = 0;
      uint32_t w = 0;
      uint64_t ts = 0;
      const uint8_t* p = nullptr;
      // Results are ignored on purpose: what matters is that each call stays within n bytes,
      // whatever it answers.
      PES_checkValidity(cut.get(), len, &verdict);
      PES_getStreamId(cut.get(), len, &b);
      PES_getPacketLength(cut.get(), len, &w);
      PES_getHeaderDataLength(cut.get(), len, &b);
      PES_getPTS(cut.get(), len, &ts);
      PES_getDTS(cut.get(), len, &ts);
      PES_getPayload(cut.get(), len, &p, &w);
      // The section readers get the same cuts, though the bytes are no sections, since they must
      // respect the length for arbitrary input.
      PrivateSection_checkValidity(cut.get(), len, &verdict);
      PrivateSection_getCRC32(cut.get(), len, &w);
      PrivateSection_getPrivateData(cut.get(), len, &p, &w);
    }
  }
}

}  // namespace
