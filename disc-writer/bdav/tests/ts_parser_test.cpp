// The transport-packet parser and the decoder buffer models of the source packetizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/bdav/buffer_models.h"
#include "disc-writer/bdav/packetizer_trace.h"
#include "disc-writer/bdav/source_packetizer.h"
#include "disc-writer/bdav/testing/recording.h"
#include "disc-writer/bdav/tests/ts_builders.h"
#include "disc-writer/bdav/ts_packet_parser.h"

namespace {

using namespace bdav_test;
using BDAV_SP::CAudioBufferManager;
using BDAV_SP::CEasyTSPacketParser;
using BDAV_SP::CVideoBufferManager;

// One full turn of the 33-bit PCR base in 27 MHz ticks, 2,576,980,377,600. It is worked out here
// apart from kPcrWrapTicks, so a change to that constant makes the wrap cases fail.
constexpr int64_t kWrap = (int64_t{1} << 33) * 300;

// Parses a packet kept alone in a heap block of exactly 188 bytes, so that a read past its
// end shows under AddressSanitizer.
const CEasyTSPacketParser::Info& parse(CEasyTSPacketParser& parser, const Packet& p,
                                       int32_t mode = CEasyTSPacketParser::kStampingMode) {
  std::unique_ptr<uint8_t[]> alone(new uint8_t[188]);
  std::memcpy(alone.get(), p.data(), 188);
  // The result refers to the parser's own record, not to the block, which is freed on return. The
  // next parse with the same parser overwrites it, so a test that needs two results must compare
  // the first before asking for the second.
  return parser.GetTSInfo(alone.get(), 188, mode, 0)->info();
}

// An ADTS header of an AAC frame: ID 1, layer 0, protection_absent 0, 48 kHz, channels.
std::vector<uint8_t> adts(uint8_t channels) {
  // Seven bytes, with rate index 3 in the third. The channel count is split over two bytes:
  // adts(2) gives 0x4C and 0x80, where the top two bits of 0x80 hold the 2; a count of 4 or more
  // would also set the lowest bit of the third byte.
  return {0xFF, 0xF8, uint8_t(0x40 | 3 << 2 | channels >> 2), uint8_t((channels & 3) << 6), 0x00, 0x1F, 0xFC};
}

// An MPEG-2 sequence header and sequence extension of a profile and level.
std::vector<uint8_t> mpeg2_sequence(uint8_t profile, uint8_t level) {
  // The extension's start code lies at offset 12 of these 20 bytes. Its first data byte must have
  // 1 in the high nibble, or GetVideoFrameInfo passes over it; mpeg2_sequence(4, 6) gives 0x14 and
  // 0x68, profile 4 and level 6.
  return {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x00,
          0x00, 0x00, 0x01, 0xB5, uint8_t(0x10 | profile), uint8_t(level << 4 | 0x08), 0x00, 0x01};
}

// An access unit delimiter and the start of a sequence parameter set.
std::vector<uint8_t> avc_start(uint8_t profile_idc, uint8_t level_idc) {
  // Both start codes have a leading zero, so the parser finds the delimiter with StartCode at
  // offset 1. The 0x10 after 0x09 is below 0x20, as it must be for the parser to read on, and the
  // level comes two bytes after the profile.
  return {0x00, 0x00, 0x00, 0x01, 0x09, 0x10, 0x00, 0x00, 0x00, 0x01, 0x67, profile_idc, 0x00, level_idc, 0xAC};
}

// One row of the parser table. The check gets the parser and not just its Info, because some rows
// look at the PMT and PCR PIDs, which the parser keeps between packets.
struct ParserCase {
  const char* name;
  std::vector<Packet> packets;  // parsed in turn; the last one is checked
  int32_t mode;
  uint32_t pmt_pid_before;  // a PAT of this PMT PID goes first (0: none)
  std::function<void(const CEasyTSPacketParser&)> check;
};

TEST(TsPacketParser, ReadsEveryFieldFromTheBytesOfItsPacketOnly) {
  std::vector<uint8_t> frame = adts(2);
  const std::vector<ParserCase> cases = {
      {"a PCR below the last one wraps in stamping mode",
       {pcr_packet(kPcrPid, kWrap - 2700), pcr_packet(kPcrPid, 300)},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         // The first packet leaves kWrap - 2700 as the last PCR. The 300 after it is lower, so the
         // parser counts one turn and adds kWrap.
         EXPECT_EQ(p.info().pcr, kWrap + 300);
         EXPECT_EQ(p.GetPCR_PID(), kPcrPid);
       }},
      {"an adaptation field shorter than 7 bytes has no PCR",
       {pcr_packet(kPcrPid, 5400, 6)},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         // The flag bit in the packet is set; it is the length byte of 6 that makes the parser
         // pass over it.
         EXPECT_EQ(p.info().pcrFlag, 0);
         EXPECT_EQ(p.info().pcr, 0);
       }},
      {"adaptation_field_control 2 has no payload to parse",
       {[] {
         Packet p = pes_start(kAudioPid, 0xC0, 90000, adts(2));
         p[3] = 0x20;  // adaptation field only: its bytes are stuffing, whatever they hold
         p[4] = 183;
         return p;
       }()},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         EXPECT_EQ(p.info().adaptationFieldControl, 2);
         EXPECT_EQ(p.info().payloadLength, 0u);
         EXPECT_EQ(p.info().audioStart, 0);
       }},
      {"an audio PES start gives its PTS, frame duration and channels",
       {pes_start(kAudioPid, 0xC0, 123456, [&] {
         std::vector<uint8_t> d = frame;
         d.resize(120, 0x55);
         return d;
       }())},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         EXPECT_EQ(p.info().audioStart, 1);
         EXPECT_EQ(p.info().pts, 123456);
         EXPECT_EQ(p.info().aacInfo, 1);
         // Rate index 3 is 48 kHz: 1,024 samples last 1,920 ticks at 90 kHz, or 576,000 at 27 MHz.
         EXPECT_EQ(p.info().aacFrameDuration, 1920u * 300);
         EXPECT_EQ(p.info().channelConfiguration, 2);
         EXPECT_EQ(p.info().pesHeaderLength, 0u);
       }},
      {"a PAT behind a 170-byte adaptation field leaves the PMT PID",
       {pat_packet(0x01F3, 171)},
       CEasyTSPacketParser::kStampingMode, kPmtPid,
       [](const CEasyTSPacketParser& p) { EXPECT_EQ(p.GetPMT_PID(), kPmtPid); }},
      {"an audio PES start behind a 170-byte adaptation field",
       {pes_start(kAudioPid, 0xC0, 90000, frame, 171)},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         // The length byte of 170 puts the payload at offset 175 and leaves 13 bytes, one short of
         // the 14 that PayloadParser asks for.
         EXPECT_EQ(p.info().payloadLength, 13u);
         EXPECT_EQ(p.info().audioStart, 0);  // too short for a PES header
       }},
      {"an AAC header at the packet's end is read where it lies",
       {pes_start(kAudioPid, 0xC0, 90000, frame, 188 - 4 - 14 - 7)},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         EXPECT_EQ(p.info().audioStart, 1);
         EXPECT_EQ(p.info().aacInfo, 1);
       }},
      {"an AAC header that the packet cuts is not read on",
       {pes_start(kAudioPid, 0xC0, 90000, {0x00, 0x00, 0x00, 0xFF, 0xF8, 0x4C, 0x80}, 188 - 4 - 14 - 5)},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         EXPECT_EQ(p.info().audioStart, 1);
         // Five data bytes fit, and the sync lies in the last two. The rate and channel bytes
         // would be at offsets 188 and 189, so the reader gives up; the PES start itself still
         // counts.
         EXPECT_EQ(p.info().aacInfo, 0);
       }},
      {"a video PES start behind a long adaptation field",
       {pes_start(kVideoPid, 0xE0, 0, mpeg2_sequence(4, 6), 188 - 4 - 9 - 20)},
       CEasyTSPacketParser::kStampingMode, 0,
       [](const CEasyTSPacketParser& p) {
         EXPECT_EQ(p.info().videoStart, 1);
         EXPECT_EQ(p.info().pesHeaderLength, 9u);
         EXPECT_EQ(p.info().profile, 4);
         EXPECT_EQ(p.info().level, 6);
       }},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.name);
    CEasyTSPacketParser parser;
    if (c.pmt_pid_before) parse(parser, pat_packet(uint16_t(c.pmt_pid_before)));
    // Shows that the earlier PAT was taken in; without this, a row that expects the PMT PID to
    // stay could not tell keeping it from never having read it.
    ASSERT_EQ(parser.GetPMT_PID(), c.pmt_pid_before);
    for (const Packet& p : c.packets) parse(parser, p, c.mode);
    c.check(parser);
  }
}

TEST(TsPacketParser, ScanModeReadsAWrapWithoutKeepingIt) {
  CEasyTSPacketParser parser;
  parse(parser, pcr_packet(kPcrPid, kWrap - 2700));
  const Packet after = pcr_packet(kPcrPid, 300);
  EXPECT_EQ(parse(parser, after, CEasyTSPacketParser::kScanMode).pcr, kWrap + 300);
  // A scan that had moved the last PCR to 300 would see no step back here and return plain 300;
  // one that had kept the wrap would count it twice.
  EXPECT_EQ(parse(parser, after, CEasyTSPacketParser::kScanMode).pcr, kWrap + 300) << "the scan changed the state";
  EXPECT_EQ(parse(parser, after).pcr, kWrap + 300);
  EXPECT_EQ(parse(parser, pcr_packet(kPcrPid, 600)).pcr, kWrap + 600);
}

// Keeps a line for each video configuration the model reports, so that a test can check the
// numbers and that there was one report. Overflows are dropped.
struct Configured : BDAV_SP::IPacketizerTrace {
  struct Line {
    uint32_t pid;
    uint8_t profile, level, avc;
    uint32_t mb_size, mb_leak, rx;
  };
  std::vector<Line> lines;
  void VideoConfigured(uint32_t pid, uint8_t profile, uint8_t level, uint8_t avc, uint32_t mb_size, uint32_t mb_leak,
                       uint32_t rx) override {
    lines.push_back({pid, profile, level, avc, mb_size, mb_leak, rx});
  }
  void Overflow(uint64_t, uint32_t, BDAV_SP::BufferModel, int64_t) override {}
};

TEST(VideoBufferModel, TheProfileAndLevelPickTheBufferSizeAndRates) {
  struct Case {
    const char* name;
    std::vector<uint8_t> start;
    uint32_t mb_size, mb_leak, rx;
  } const cases[] = {
      {"MPEG-2 MP@HL", mpeg2_sequence(4, 4), 53333, 10000000, 12000000},
      {"MPEG-2 MP@H-14", mpeg2_sequence(4, 6), 40000, 7500000, 9000000},
      {"MPEG-2 MP@ML", mpeg2_sequence(4, 8), 10000, 1875000, 2250000},
      {"MPEG-2 HP@HL", mpeg2_sequence(1, 4), 66666, 12500000, 15000000},
      {"AVC level 3.0", avc_start(100, 30), 40000, 1800000, 1800000},
      {"AVC level 3.1", avc_start(100, 31), 40000, 2100000, 2520000},
      {"AVC level 4.0", avc_start(100, 40), 40000, 3000000, 3600000},
      {"AVC level 4.1", avc_start(100, 41), 40000, 5000000, 6000000},
      {"AVC level 4.2", avc_start(100, 42), 40000, 5000000, 6000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEasyTSPacketParser parser;
    CVideoBufferManager model;
    Configured trace;
    model.SetTrace(&trace);
    const CEasyTSPacketParser::Info& i = parse(parser, pes_start(kVideoPid, 0xE0, 0, c.start));
    model.SetData(i.pid, i.payloadLength - i.pesHeaderLength, i.profile, i.level, i.avc, 0, i.videoStart);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0].mb_size, c.mb_size);
    EXPECT_EQ(trace.lines[0].mb_leak, c.mb_leak);
    EXPECT_EQ(trace.lines[0].rx, c.rx);
    ASSERT_EQ(model.containers().size(), 1u);
    // The transport buffer counts the whole packet of 188 bytes, although SetData was given 175:
    // 184 of payload less the 9 of the PES header.
    EXPECT_EQ(model.containers()[0].tbFill, 188u);
  }
}

TEST(VideoBufferModel, AZeroRateFromTheTablesNeverOverflows) {
  // Simple profile at High level has no table entry: no rates, and no overflow however full.
  CVideoBufferManager model;
  for (int k = 0; k < 10; ++k) model.SetData(kVideoPid, 184, 5, 4, 0, 0, 1);
  ASSERT_EQ(model.containers().size(), 1u);
  EXPECT_EQ(model.containers()[0].rx, 0u);
  CVideoBufferManager::Overflow times;
  EXPECT_FALSE(model.IsOverFlow(kVideoPid, 0, 0, &times));
  model.Refresh(27000000);
  EXPECT_FALSE(model.IsOverFlow(kVideoPid, 0, 27000000, &times));
}

TEST(AudioBufferModel, APesOfThreeFramesBecomesThreeEntries) {
  CAudioBufferManager model;
  const uint32_t duration = 1920 * 300;
  // The first PES (PTS p) holds three frames in 600 bytes; the next PES comes three frame
  // durations later.
  model.SetData(kAudioPid, 184, 0, 90000, 2, duration, 0, false, 0);
  // PTS 0 and channels 255 stand for a packet without a PES start; it just adds its bytes to the
  // buffer: 184 + 184 + 184 + 48 = 600.
  model.SetData(kAudioPid, 184, 0, 0, 255, 0, 0, false, 0);
  model.SetData(kAudioPid, 184, 0, 0, 255, 0, 0, false, 0);
  model.SetData(kAudioPid, 48, 0, 0, 255, 0, 0, false, 0);
  ASSERT_EQ(model.containers().size(), 1u);
  EXPECT_EQ(model.containers()[0].ebFill, 600u);
  // The PTS gap of 5,760 ticks divided by the 1,920 of one frame gives 3, which is how the first
  // PES is known to hold three frames.
  model.SetData(kAudioPid, 184, 0, 90000 + 3 * 1920, 2, duration, 0, false, 0);
  const auto& frames = model.containers()[0].frames;
  ASSERT_EQ(frames.size(), 4u);
  // A third is 200 bytes, less 30: 170, 170 and the first keeps 260.
  EXPECT_EQ(frames[0].size, 260u);
  EXPECT_EQ(frames[1].size, 170u);
  EXPECT_EQ(frames[2].size, 170u);
  EXPECT_EQ(frames[0].removal, int64_t{90000} * 300);
  EXPECT_EQ(frames[1].removal, int64_t{90000} * 300 + duration);
  EXPECT_EQ(frames[2].removal, int64_t{90000} * 300 + 2 * int64_t{duration});
  EXPECT_EQ(frames[3].removal, int64_t{90000 + 3 * 1920} * 300);
  // The split moves no bytes: 600 from before plus the 184 of the new PES.
  EXPECT_EQ(model.containers()[0].ebFill, 784u);
  // The elementary buffer empties as the frames are removed.
  model.Refresh(int64_t{90000} * 300 + duration);
  // The time given is the second frame's own removal time, and that frame goes too, so the limit
  // is inclusive; 354 bytes stay.
  EXPECT_EQ(model.containers()[0].frames.size(), 2u);
  EXPECT_EQ(model.containers()[0].ebFill, 784u - 260 - 170);
}

TEST(AudioBufferModel, OnlyPidsZeroOneAndThePmtFillTheSystemBuffer) {
  CAudioBufferManager model;
  model.SetPMT_PID(kPmtPid);
  model.SetData(0x0123, 184, 0, 0, 255, 0, 0, false, 0);  // no container, no PTS: untracked
  EXPECT_FALSE(model.IsAudioPID(0x0123));
  EXPECT_EQ(model.systemFill(), 0u);
  for (uint16_t pid : {uint16_t(0), uint16_t(1), kPmtPid}) model.SetData(pid, 184, 0, 0, 255, 0, 0, false, 0);
  EXPECT_EQ(model.systemFill(), 3u * 188);
  CAudioBufferManager::Overflow times;
  EXPECT_TRUE(model.IsOverFlow(kPmtPid, 184, 0, &times));
  // 564 bytes: 250 above 314 leak at 125,000 bytes a second in 54,000 ticks.
  EXPECT_EQ(times.systemTime, 54001);
  model.Refresh(54001);
  EXPECT_FALSE(model.IsOverFlow(kPmtPid, 184, 54001, &times));
}

TEST(VideoBufferModel, TheHdFixturesConfigureTheirVideoBuffers) {
  using quarn::tsgen::VideoCodec;
  struct Case {
    const char* name;
    VideoCodec codec;
    uint8_t profile, level, avc;
    uint32_t mb_size, mb_leak, rx;
  } const cases[] = {
      {"1440x1080i MPEG-2: MP@H-14", VideoCodec::kMpeg2, 4, 6, 0, 40000, 7500000, 9000000},
      {"1440x1080i H.264: High at level 4.0", VideoCodec::kH264, 100, 40, 1, 40000, 3000000, 3600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bdav_testing::RecordingSpec spec;
    spec.codec = c.codec;
    spec.width = 1440;
    spec.height = 1080;
    spec.interlaced = true;
    spec.seconds = 2;
    const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
    ASSERT_TRUE(r.error.empty()) << r.error;
    BDAV_SP::CBDAVSourcePacketizer packetizer;
    Configured trace;
    packetizer.SetTrace(&trace);
    uint8_t* out = nullptr;
    uint32_t length = 0;
    int64_t progress = 0;
    // The whole recording goes in with one call, and the last argument of 1 makes the same call
    // flush.
    ASSERT_EQ(packetizer.PacketizeData(r.packets.data(), uint32_t(r.packets.size()), &out, &length, &progress, 1),
              S_OK);
    // One report for two seconds of video: the later PES starts of the same stream must not
    // configure the buffer again.
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0].pid, r.video_pid);
    EXPECT_EQ(trace.lines[0].profile, c.profile);
    EXPECT_EQ(trace.lines[0].level, c.level);
    EXPECT_EQ(trace.lines[0].avc, c.avc);
    EXPECT_EQ(trace.lines[0].mb_size, c.mb_size);
    EXPECT_EQ(trace.lines[0].mb_leak, c.mb_leak);
    EXPECT_EQ(trace.lines[0].rx, c.rx);
  }
}

}  // namespace
