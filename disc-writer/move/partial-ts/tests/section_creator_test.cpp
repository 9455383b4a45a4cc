// The section creator: the rebuilt PAT, the PMT over two packets, SIT repetition with continued
// counters, version wrap, the SIT without a service, the event version of the partial TS time
// descriptor, the registration rewrite and the DIT packets.
#include <gtest/gtest.h>

#include <cstring>

#include "disc-writer/move/partial-ts/tests/ts_packets.h"
#include "platform/broadcast/crc.h"

namespace parts_test {
namespace {

using PARTS::_dataCONTAINTER;
using PARTS::CSectionCreator;

// Makes a copy, which later calls on the creator cannot alter.
Bytes bytes_of(const _dataCONTAINTER* c) { return Bytes(c->data, c->data + c->length); }

// The section of a packet buffer: the payloads after the pointer_field, cut at section_length.
Bytes section_of(const Bytes& packets) {
  Bytes all;
  for (size_t at = 0; at + 188 <= packets.size(); at += 188) all.insert(all.end(), packets.begin() + static_cast<long>(at + 4), packets.begin() + static_cast<long>(at + 188));
  // The first byte is the pointer_field, taken to be 0, so the section starts at 1. Its length
  // field does not count the first 3 bytes. Adaptation fields are not handled.
  const size_t length = ((all[2] & 0x0F) << 8 | all[3]) + 3u;
  return Bytes(all.begin() + 1, all.begin() + 1 + static_cast<long>(length));
}
uint16_t section_length(const Bytes& s) { return static_cast<uint16_t>((s[1] & 0x0F) << 8 | s[2]); }
// The CRC over the section with its own CRC at the end is 0 when the section is intact.
bool crc_good(const Bytes& s) { return quarn::broadcast::crc32_mpeg2(s.data(), s.size()) == 0; }
uint8_t cc_of(const Bytes& packets, size_t k) { return packets[k * 188 + 3] & 0x0F; }

PARTS::_pasFIELDPROP pat_record(std::vector<PARTS::_pasFIELD_PID_PROP> programs) {
  PARTS::_pasFIELDPROP p;
  p.transport_stream_id = 0x7FE1;
  p.programs = std::move(programs);
  return p;
}

TEST(SectionCreator, PatKeepsTheNetworkEntryOnPid1FAndTheKeptProgram) {
  CSectionCreator sc;
  auto pat = pat_record({{0, 0x0010}, {0x0400, 0x01F0}, {0x0401, 0x01F1}, {0x0402, 0x01F2}, {0x0408, 0x01F8},
                         {0x0409, 0x01F9}});
  const _dataCONTAINTER* out = nullptr;
  // The program to keep is chosen by its PMT PID 0x01F1, not by its program number.
  ASSERT_EQ(sc.CreatePAT(&pat, 0x01F1, 1, &out), 0);
  const Bytes packets = bytes_of(out);
  ASSERT_EQ(packets.size(), 188u);
  EXPECT_EQ(packets[1], 0x40);
  EXPECT_EQ(packets[2], 0x00);
  const Bytes s = section_of(packets);
  // 5 bytes of header after the length field, two entries of 4 bytes and 4 bytes of CRC.
  EXPECT_EQ(section_length(s), 17);
  EXPECT_TRUE(crc_good(s));
  EXPECT_EQ(Bytes(s.begin() + 8, s.end() - 4), (Bytes{0x00, 0x00, 0xE0, 0x1F, 0x04, 0x01, 0xE1, 0xF1}));
  EXPECT_EQ(s[3], 0x7F);  // transport_stream_id kept
  // The record itself now lists program 0 on 0x001F and the kept program only.
  ASSERT_EQ(pat.programs.size(), 2u);
  EXPECT_EQ(pat.programs[0].PID, 0x001F);
  EXPECT_EQ(pat.programs[1].program_number, 0x0401);
}

TEST(SectionCreator, VersionsWrapAfter31AndRepeatsContinueTheCounters) {
  CSectionCreator sc;
  const _dataCONTAINTER* out = nullptr;
  uint8_t version = 0;
  for (int i = 0; i < 33; ++i) {
    // A fresh record for each call, because CreatePAT changes its argument.
    auto pat = pat_record({{0x0400, 0x01F0}});
    ASSERT_EQ(sc.CreatePAT(&pat, 0x01F0, 1, &out), 0);
    version = static_cast<uint8_t>((section_of(bytes_of(out))[5] >> 1) & 0x1F);
    // The first build has version 0, so the 32nd has 31, the largest value of the 5-bit field.
    if (i == 31) EXPECT_EQ(version, 31);
  }
  EXPECT_EQ(version, 0);  // the 33rd
  // Three repeats of an unchanged SIT: the same bytes but the counters, which run on.
  PARTS::_createSITParam param;
  param.peak_rate = 100000;
  ASSERT_EQ(sc.CreateSIT(&param, 1, &out), 0);
  Bytes first = bytes_of(out);
  for (int i = 1; i <= 3; ++i) {
    // The 0 asks for a repeat of the stored SIT, whereas 1 builds a new one with the next version.
    ASSERT_EQ(sc.CreateSIT(&param, 0, &out), 0);
    Bytes again = bytes_of(out);
    EXPECT_EQ(cc_of(again, 0), (cc_of(first, 0) + i) & 0x0F);
    // The counter is the one byte allowed to differ, so it is set back before the whole packets
    // are compared.
    again[3] = first[3];
    EXPECT_EQ(again, first);
  }
}

TEST(SectionCreator, SitWithAndWithoutServiceAndTheEventVersion) {
  CSectionCreator sc;
  const _dataCONTAINTER* out = nullptr;
  PARTS::_createSITParam p;
  p.peak_rate = 0x123456;
  p.network_id = 0x7FE1;
  p.broadcast_kind = 1;
  ASSERT_EQ(sc.CreateSIT(&p, 1, &out), 0);
  Bytes s = section_of(bytes_of(out));
  EXPECT_EQ(bytes_of(out)[2], 0x1F);
  EXPECT_EQ(s[0], 0x7F);
  // 5 bytes of header, 2 of loop length, 19 of descriptors (0x13: 10 + 9) and 4 of CRC.
  EXPECT_EQ(section_length(s), 30);
  EXPECT_TRUE(crc_good(s));
  // The peak rate 0x123456 lies below two reserved ones, which turns 0x12 into 0xD2. The fields
  // after it are filled with ones, and broadcast_kind 1 gives the bytes 0x43 0x53.
  EXPECT_EQ(Bytes(s.begin() + 8, s.begin() + 29),
            (Bytes{0xF0, 0x13, 0x63, 0x08, 0xD2, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x07, 0x4A, 0x50, 0x4E,
                   0x43, 0x53, 0x7F, 0xE1}));
  // A service with one descriptor and an event descriptor: the time descriptor follows.
  p.service_found = 1;
  p.service.service_id = 0x0400;
  p.service.running_status = 4;
  // Descriptors are held as pairs of tag and length, with their bodies joined in bytes. The
  // lengths must add up to the size of bytes.
  p.service.descriptors = {{0x48, 2}};
  p.service.bytes = {0x01, 0x00};
  p.event_descriptors = {{0x4D, 1}};
  p.event_bytes = {0x41};
  p.start_time = {0xEA60, {1, 0, 0, 0, 0, 0}};
  p.duration = 0x010000;
  ASSERT_EQ(sc.CreateSIT(&p, 1, &out), 0);
  s = section_of(bytes_of(out));
  EXPECT_TRUE(crc_good(s));
  // Added to the 30 are the service header of 4, descriptor 0x48 with 4, the event descriptor 0x4D
  // with 3 and the time descriptor with 2 + 13.
  EXPECT_EQ(section_length(s), 30 + 4 + 4 + 3 + 15);
  const size_t service_at = 29;
  EXPECT_EQ(s[service_at], 0x04);
  EXPECT_EQ(s[service_at + 2] >> 4, 0x8 | 4);  // '1', running_status 4
  const size_t time_at = service_at + 4 + 4 + 3;
  ASSERT_EQ(s[time_at], 0xC3);
  EXPECT_EQ(s[time_at + 1], 13);
  EXPECT_EQ(s[time_at + 2], 0);  // the first time descriptor
  // The day number 0xEA60 is followed by the six time digits packed in pairs, 0x10 0x00 0x00, and
  // the duration 0x01 0x00 0x00.
  EXPECT_EQ(Bytes(s.begin() + static_cast<long>(time_at + 3), s.begin() + static_cast<long>(time_at + 11)),
            (Bytes{0xEA, 0x60, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(s[time_at + 14], 0xF8);
  // Unchanged: the same number; a new start time: the next, and after 255 comes 0.
  ASSERT_EQ(sc.CreateSIT(&p, 1, &out), 0);
  EXPECT_EQ(section_of(bytes_of(out))[time_at + 2], 0);
  for (int i = 1; i <= 256; ++i) {
    // Alternating between 1 and 2 makes each start time differ from the one before, so the event
    // version advances in every round: 255 at i = 255 and 0 at i = 256.
    p.start_time.bcd[5] = static_cast<uint8_t>(i % 2 ? 1 : 2);
    ASSERT_EQ(sc.CreateSIT(&p, 1, &out), 0);
    EXPECT_EQ(sc.previous_time().event_version_number, i % 256);
  }
  EXPECT_EQ(section_of(bytes_of(out))[time_at + 2], 0);
}

// A PMT of program 0x0400 with an AVC stream carrying `descriptors` and a long descriptor on
// an audio stream.
PARTS::_pmsFIELDPROP pmt_record(const Bytes& video_body, size_t audio_bytes) {
  PARTS::_pmsFIELDPROP p;
  p.program_number = 0x0400;
  p.PCR_PID = 0x0111;
  PARTS::_pmsFIELDESPROP v;
  v.stream_type = 0x1B;
  v.elementary_PID = 0x0111;
  if (!video_body.empty()) {
    // The length is a single byte, so a body must not exceed 255 bytes; the same holds for
    // audio_bytes below.
    v.descriptors = {{0x05, static_cast<uint8_t>(video_body.size())}};
    v.bytes = video_body;
  }
  p.streams.push_back(v);
  PARTS::_pmsFIELDESPROP a;
  a.stream_type = 0x0F;
  a.elementary_PID = 0x0112;
  if (audio_bytes) {
    a.descriptors = {{0xC4, static_cast<uint8_t>(audio_bytes)}};
    a.bytes = Bytes(audio_bytes, 0x33);
  }
  p.streams.push_back(a);
  return p;
}

TEST(SectionCreator, PmtOverTwoPacketsAndTheRegistrationRewrite) {
  const PARTS::_PARTS_TMRD_INFO none;
  {
    CSectionCreator sc;
    // The section has 12 + 5 + 5 + 202 + 4 = 228 bytes, so it needs a second packet.
    auto p = pmt_record({}, 200);
    const _dataCONTAINTER* out = nullptr;
    ASSERT_EQ(sc.CreatePMT(&p, 0x01F0, &none, nullptr, false, 1, &out), 0);
    const Bytes packets = bytes_of(out);
    ASSERT_EQ(packets.size(), 2 * 188u);
    EXPECT_EQ(packets[1] & 0x40, 0x40);
    // Just the first packet has the unit start flag, as the second one continues the section and
    // has no pointer_field.
    EXPECT_EQ(packets[188 + 1] & 0x40, 0x00);
    EXPECT_EQ(cc_of(packets, 1), 1);
    const Bytes s = section_of(packets);
    EXPECT_GT(section_length(s), 180);
    EXPECT_TRUE(crc_good(s));
    // The pointer_field takes one byte of the 184 in the first packet, so 1 + 228 - 184 = 45 bytes
    // are left over. What follows them must be stuffing.
    const size_t used = 1 + s.size() - 184;  // bytes of the section in the second packet
    for (size_t i = 4 + used; i < 188; ++i) ASSERT_EQ(packets[188 + i], 0xFF) << i;
  }
  const Bytes hdmv_1080i = {'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x47, 0x3F};  // format 4, rate 7, 16:9
  struct Case {
    const char* name;
    uint8_t video_format;
    bool rewrite;
    Bytes expected_body;  // the descriptors of the video stream after the header
  } cases[] = {
      {"same format: kept byte for byte", 4, true, {0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x47, 0x3F}},
      {"another format: rewritten", 1, true, {0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x17, 0x3F}},
      {"no rewrite: AVC descriptors appended", 1, false,
       {0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x47, 0x3F, 0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x17, 0x3F,
        0x05, 0x08, 'P', 'M', 'S', 'F', 0x01, 0x1B, 0x13, 0x13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSectionCreator sc;
    auto p = pmt_record(hdmv_1080i, 0);
    PARTS::_avcTraconDescList list;
    list.count = 1;
    // The entry names PID, stream type, format, rate and aspect. Format 1 with rate 7 gives 0x17,
    // and with aspect 3 it gives the 0x13 of the PMSF descriptor.
    list.list[0] = {0x0111, 0x1B, c.video_format, 7, 3};
    const _dataCONTAINTER* out = nullptr;
    ASSERT_EQ(sc.CreatePMT(&p, 0x01F0, &none, &list, c.rewrite, 1, &out), 0);
    const Bytes s = section_of(bytes_of(out));
    EXPECT_TRUE(crc_good(s));
    const size_t es_at = 12;
    ASSERT_EQ(s[es_at], 0x1B);
    // The 12-bit descriptor length, so the comparison also fails if an extra descriptor is added.
    const size_t length = (s[es_at + 3] & 0x0F) << 8 | s[es_at + 4];
    EXPECT_EQ(Bytes(s.begin() + es_at + 5, s.begin() + static_cast<long>(es_at + 5 + length)), c.expected_body);
  }
}

TEST(SectionCreator, TranscodeModeRegistrationFollowsTheStreamsOwn) {
  PARTS::_PARTS_TMRD_RECORD records[2];
  records[0].PID = 0x0111;
  records[0].coding = 1;
  records[0].video_format = 3;  // index 3: code 4
  records[0].aspect_ratio = 1;  // index 1: code 3
  records[0].second_video_format = 9;  // out of range: 0; the second aspect index 0 gives 2
  records[1].PID = 0x0112;
  // Coding 7 comes out as 0x00, whereas coding 1 above gives 0x02. The audio descriptor also ends
  // there: its body is 6 bytes, without the two format bytes of the video one.
  records[1].coding = 7;
  // The info holds a pointer to the records, so the array must live until CreatePMT returns.
  PARTS::_PARTS_TMRD_INFO info{2, records};
  CSectionCreator sc;
  auto p = pmt_record({}, 0);
  const _dataCONTAINTER* out = nullptr;
  ASSERT_EQ(sc.CreatePMT(&p, 0x01F0, &info, nullptr, false, 1, &out), 0);
  const Bytes s = section_of(bytes_of(out));
  EXPECT_TRUE(crc_good(s));
  // 0x43 is format code 4 and aspect code 3; 0x02 is the second pair, format 0 and aspect 2. The
  // video descriptors start at 17, and the audio entry at 27 puts its own at 32.
  EXPECT_EQ(Bytes(s.begin() + 17, s.begin() + 27), (Bytes{0x05, 0x08, 'P', 'M', 'S', 'F', 0x01, 0x02, 0x43, 0x02}));
  EXPECT_EQ(Bytes(s.begin() + 32, s.begin() + 40), (Bytes{0x05, 0x06, 'P', 'M', 'S', 'F', 0x01, 0x00}));
}

TEST(SectionCreator, DitPacketsAndRecordHeaders) {
  CSectionCreator sc;
  const _dataCONTAINTER* out = nullptr;
  ASSERT_EQ(sc.CreateDIT(1, &out), 0);
  Bytes expected(376, 0xFF);
  // An adaptation field alone fills this packet: 4 + 1 + 183 = 188. Its flag byte 0x80 announces a
  // discontinuity.
  const Bytes first = {0x47, 0x00, 0x1E, 0x20, 183, 0x80};
  // The pointer_field 0 is followed by a section of 4 bytes, whose length of 1 leaves no room for
  // a CRC.
  const Bytes second = {0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x70, 0x01, 0x7F};
  std::copy(first.begin(), first.end(), expected.begin());
  std::copy(second.begin(), second.end(), expected.begin() + 188);
  EXPECT_EQ(bytes_of(out), expected);
  ASSERT_EQ(sc.CreateDIT(1, &out), 0);
  EXPECT_EQ(bytes_of(out), expected);  // counters stay 0
  // A missing record is reported by the return value.
  EXPECT_EQ(sc.CreatePAT(nullptr, 0, 1, &out), -1);
  // Header and adaptation field writers.
  _dataCONTAINTER c;
  PARTS::_tsPACKETHEADERPROP h;
  h.payload_unit_start_indicator = 1;
  h.PID = 0x01FF;
  h.adaptation_field_control = 3;
  h.continuity_counter = 9;
  ASSERT_EQ(sc.GetTSHeader(&h, &c), 0);
  // The start flag 0x40 and the high PID bit make 0x41; adaptation control 3 and counter 9 make
  // 0x39.
  EXPECT_EQ(Bytes(c.data, c.data + c.length), (Bytes{0x47, 0x41, 0xFF, 0x39}));
  PARTS::_adaptationFIELDPROP a;
  a.adaptation_field_length = 10;
  a.PCR_flag = 1;
  a.program_clock_reference_base = 0x1FFFFFFFFull;
  a.program_clock_reference_extension = 0x12;
  ASSERT_EQ(sc.GetAdaptationField(&a, &c), 0);
  // The length byte does not count itself, so 10 gives 11 bytes: flags, six bytes of PCR and three
  // of stuffing. In 0xFE are the last bit of the 33-bit base, six reserved ones and the top bit of
  // the extension. The container held the header before, and its contents are replaced, not
  // extended.
  EXPECT_EQ(Bytes(c.data, c.data + c.length), (Bytes{10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x12, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace parts_test
