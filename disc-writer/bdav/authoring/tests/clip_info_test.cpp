// Clip information files: what CClipInfoCreator derives from an analysis result, read from the
// bytes by the layout reader, and what CBDAVClipLoader makes of files written here and of files
// written elsewhere.
#include <gtest/gtest.h>

#include <cstring>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/clip_info_creator.h"
#include "disc-writer/bdav/authoring/clip_loader.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "disc-writer/bdav/authoring/tests/layout_reader.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

// The result is that of the first step that failed, and the file stays empty unless both steps
// returned 0. Starting at -1 keeps an untouched value from passing as success.
struct Made {
  int32_t result = -1;
  Bytes file;
};

// Runs CreateClpiInfo and then WriteClip with the clip's own stream type, going on only while the
// result is 0. The creator is the caller's, so that its record can still be compared with the
// bytes after the call.
Made make(CClipInfoCreator& c, const _BDAV_TITLE_INFO& title, uint32_t index = 0, uint32_t map = BDAV_RECORDMAP_EP) {
  Made m;
  m.result = c.CreateClpiInfo(&title, index, map);
  if (m.result == 0) m.result = c.WriteClip(&c.Clpi(), title.files[index].stream_type);
  if (m.result == 0) m.file = bytes_of(c.Output());
  return m;
}

// For callers that need the bytes alone: the creator ends with the call, which is possible because
// bytes_of has copied them out of its container.
Made make(const _BDAV_TITLE_INFO& title, uint32_t index = 0, uint32_t map = BDAV_RECORDMAP_EP) {
  CClipInfoCreator c;
  return make(c, title, index, map);
}

// Loads the bytes as clip 1 and gives the loaded record.
_BDAV_CLPI load(const Bytes& file, int32_t* result = nullptr) {
  CBDAVClipLoader loader;
  const int32_t r = loader.LoadClpi(file.data(), static_cast<uint32_t>(file.size()), 1);
  if (result) *result = r;
  // A refused file has no entry, and a default record is returned in its place. Callers that
  // compare the record therefore check the result as well.
  uint8_t loaded = 0;
  const _clpiINFO* entry = loader.IsLoaded(1, &loaded);
  return entry ? entry->clpi : _BDAV_CLPI{};
}

TEST(ClipInformation, AnMpeg2ClipOfOneSequence) {
  // Ten seconds from 900000 at two entry points a second give 20 entry points, 3000 / 20 = 150
  // packets apart.
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 3000, 900000, 10)});
  const _BDAV_TITLE_INFO t = title_of(1, {&a});
  const Made m = make(t);
  ASSERT_EQ(m.result, 0);
  const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
  EXPECT_EQ(c.type, "M2TS");
  EXPECT_EQ(c.version, "0100");
  ASSERT_EQ(c.atc.size(), 1u);
  EXPECT_EQ(c.atc[0].spn_start, 0u);
  ASSERT_EQ(c.atc[0].stc.size(), 1u);
  EXPECT_EQ(c.atc[0].stc[0].start, 450000u);  // 45 kHz
  // Start and end are halved from 90 kHz ticks: 900000 / 2 = 450000, and ten seconds add 10 *
  // 45000.
  EXPECT_EQ(c.atc[0].stc[0].end, 450000u + 450000u);
  ASSERT_EQ(c.programs.size(), 1u);
  EXPECT_EQ(c.programs[0].spn_start, 0u);
  EXPECT_EQ(c.programs[0].pmt_pid, 0x01F0u);
  ASSERT_EQ(c.ep.size(), 1u);
  EXPECT_EQ(c.ep[0].type, 1u);
  // Two bytes up to the CPI type, two of map header, 12 for the one stream-PID entry and 4 for the
  // address of its fine table, then 8 bytes a coarse and 4 a fine entry. The length field's own
  // four bytes are not counted.
  EXPECT_EQ(c.cpi_length, 2 + 2 + 12 + 4 + 8 * c.ep[0].coarse.size() + 4 * c.ep[0].fine.size());
  EXPECT_EQ(c.ep[0].fine.size(), 20u);
  EXPECT_EQ(c.packets, 3000u);
  // The file is the header and the five blocks without gaps.
  EXPECT_EQ(m.file.size(), 40 + 4 + 176 + 4 + (14 + 8) + 4 + 2 + 8 + 6 + 6 + 4 + c.cpi_length + 4u);
}

TEST(ClipInformation, AnH264ClipOfTwoSequences) {
  // The second sequence follows in the next packet, but its time base jumps from the 900000 range
  // to 90000000. Four seconds give eight entry points in each of the two.
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 900000, 4, 0x1B), sequence(1000, 2500, 90000000, 4, 0x1B)});
  a.stc[0].recording_rate = a.stc[1].recording_rate = 2000000;
  const _BDAV_TITLE_INFO t = title_of(1, {&a});
  const Made m = make(t);
  ASSERT_EQ(m.result, 0);
  const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
  EXPECT_EQ(c.version, "0110");
  ASSERT_EQ(c.atc.size(), 2u);
  EXPECT_EQ(c.atc[0].spn_start, 0u);
  EXPECT_EQ(c.atc[1].spn_start, 992u);  // 1,000 rounded down to an aligned unit of 32 packets
  EXPECT_EQ(c.atc[1].offset, 1u);
  // The STC sequence keeps its exact packet, 8 packets into the ATC sequence that was rounded down
  // to 992.
  EXPECT_EQ(c.atc[1].stc[0].spn_start, 1000u);
  // The written rate is not the 2000000 that both sequences carry.
  EXPECT_EQ(c.rate, 3375000u);
  // The audio of both sequences is 0x0F, not 0x81, so here the flag comes from the H.264 video.
  EXPECT_EQ(c.avc_ac3_flag, 1u);
  // One stream-PID entry for the video of both sequences.
  ASSERT_EQ(c.ep.size(), 1u);
  EXPECT_EQ(c.ep[0].fine.size(), 16u);
}

TEST(ClipInformation, Version0111AndItsFormatIdentifier) {
  struct Case {
    std::vector<_BDAVS_VIDEO_STREAM_INFO> videos;
    bool ver0111;
  };
  auto v = [](uint16_t type, uint8_t format, uint8_t rate) {
    // The progressive flag is derived from the format so that the two agree: among these cases
    // only format 6 is progressive.
    _BDAVS_VIDEO_STREAM_INFO x = video(0x0111, type, 1080, format == 6, rate);
    x.video_format = format;
    x.entries = entries(4, 0, 45000);
    return x;
  };
  const Case cases[] = {
      {{v(0x1B, 6, 7)}, true},                // 1080p 59.94
      {{v(0x1B, 6, 6)}, true},                // 1080p 50
      {{v(0x1B, 6, 4)}, false},               // 1080p 29.97
      {{v(0x1B, 4, 7), v(0x1B, 6, 7)}, true},  // a later H.264 stream decides
      {{v(0x02, 4, 4), v(0x1B, 6, 7)}, false},  // an MPEG-2 stream first ends the test
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2, 0x1B)});
    // The replacement streams keep PID 0x0111, so the sequence's main_video_PID still names one of
    // them.
    a.stc[0].video = cases[i].videos;
    // The decision is checked on the analysis alone first. The fields read from the file below
    // must then all follow it.
    EXPECT_EQ(CClipInfoCreator::IsVer0111Contents(a), cases[i].ver0111) << i;
    const _BDAV_TITLE_INFO t = title_of(1, {&a}, BDAV_STREAM_HDMV);
    const Made m = make(t);
    ASSERT_EQ(m.result, 0) << i;
    const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
    // In the last case the first stream is MPEG-2, so title_of leaves mpeg4_avc unset, and the
    // HDMV clip still gets 0110. The MPEG-2 broadcast clip of the first test gets 0100.
    EXPECT_EQ(c.version, cases[i].ver0111 ? "0111" : "0110") << i;
    EXPECT_EQ(c.format, cases[i].ver0111 ? "HDPR" : "HDMV") << i;
    EXPECT_EQ(c.stream_format_name, cases[i].ver0111 ? std::string(16, '\0') : "HDMVcompatibleTS") << i;
    EXPECT_EQ(c.hdmv_flag, cases[i].ver0111 ? 0u : 1u) << i;
    // Unlike the fields above, the validity flags do not change with the version.
    EXPECT_EQ(c.validity, 0x80u);
  }
}

TEST(ClipInformation, ABroadcastClipNamesItsNetwork) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  const Made m = make(title_of(1, {&a}));
  ASSERT_EQ(m.result, 0);
  const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
  EXPECT_EQ(c.validity, 0x7Cu);
  EXPECT_EQ(c.format, std::string(4, '\0'));
  // Bytes 2 to 5 are the transport_stream_id 0x7FE0 and the program_number 0x0400 that sequence()
  // sets, high byte first. The length 9 must be given because the text begins with a zero byte,
  // where a plain C string would end.
  EXPECT_EQ(c.network, std::string("\x00\x04\x7F\xE0\x04\x00JPN", 9));
  EXPECT_EQ(c.clip_stream_type, 1u);
}

TEST(ClipInformation, FormatIdentifiersOfTheOtherStreamTypes) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  // TSHV appears twice because the analysis flag, not the stream type alone, chooses between its
  // two identifiers.
  for (auto [type, tshv, format] : {std::tuple{BDAV_STREAM_SESF, 0, "SESF"}, std::tuple{BDAV_STREAM_TSHV, 1, "TSHV"},
                                    std::tuple{BDAV_STREAM_TSHV, 0, "MTRM"}, std::tuple{BDAV_STREAM_BRIDGE, 0, "\0\0\0\0"}}) {
    a.TSHV = static_cast<uint8_t>(tshv);
    const Made m = make(title_of(1, {&a}, type));
    ASSERT_EQ(m.result, 0) << format;
    const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
    // The length of 4 is explicit so that the bridge clip's four zero bytes are compared and not
    // taken as an empty string.
    EXPECT_EQ(c.format, std::string(format, 4));
    EXPECT_EQ(c.network, std::string(9, '\0'));
    if (type == BDAV_STREAM_BRIDGE) {
      EXPECT_EQ(c.clip_stream_type, 2u);
      // The analysis has 1000 packets, but a bridge clip is written with none.
      EXPECT_EQ(c.packets, 0u);
      // Offset 8 holds the start of SequenceInfo. A clip without the area has it at 40 + 4 + 176 =
      // 220; the area makes that 248, 28 bytes later.
      EXPECT_EQ(bdav_layout::u32(m.file, 8), 44u + 204u);  // the bridge-clip area, all zero
    }
  }
}

TEST(ClipInformation, TheAc3FlagFollowsTheTitlesLastAudio) {
  // Both files made here are for clip 0, whose own audio is 0x81 throughout. The flag still
  // changes, because it is decided by the last audio of the title, which is in clip 1.
  _BDAVS_ATC_STREAM_INFO first = analysis({sequence(0, 1000, 0, 2)});
  _BDAVS_ATC_STREAM_INFO second = analysis({sequence(0, 1000, 0, 2), sequence(1000, 2000, 9000000, 2)});
  first.stc[0].audio = {audio(0x0112, 0x81)};
  second.stc[0].audio = {audio(0x0112, 0x0F), audio(0x0113, 0x81)};
  second.stc[1].audio.clear();  // the last sequence without audio does not count
  EXPECT_EQ(bdav_layout::read_clpi(make(title_of(1, {&first, &second}), 0).file).avc_ac3_flag, 1u);
  // The same two coding types in the other order: the last one is now 0x0F, so the 0x81 streams
  // before it, and the one in clip 0, no longer count.
  second.stc[0].audio = {audio(0x0112, 0x81), audio(0x0113, 0x0F)};
  EXPECT_EQ(bdav_layout::read_clpi(make(title_of(1, {&first, &second}), 0).file).avc_ac3_flag, 0u);
}

TEST(ClipInformation, IEndPositionOffsetClasses) {
  // Pairs on both sides of a limit show that a limit belongs to the class above it: 131071 is
  // still class 1 and 131072 already class 2. Class 7 has no upper limit, so the largest 32-bit
  // distance stays in it.
  for (auto [distance, cls] : {std::pair{0u, 1}, std::pair{131071u, 1}, std::pair{131072u, 2}, std::pair{262143u, 2},
                               std::pair{262144u, 3}, std::pair{589824u, 5}, std::pair{1310719u, 6},
                               std::pair{1310720u, 7}, std::pair{0xFFFFFFFFu, 7}})
    EXPECT_EQ(CClipInfoCreator::DecideI_end_position_offset(distance), cls) << distance;
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  // The lowest distance of class 7, now taken through the creator into the fine entry.
  a.stc[0].video[0].entries = entries(2, 0, 45000, 0, 10, 1310720);
  EXPECT_EQ(bdav_layout::read_clpi(make(title_of(1, {&a})).file).ep[0].fine[0].i_end, 7u);
}

TEST(ClipInformation, VideoFormatsFromLinesAndScanning) {
  struct Case {
    uint16_t lines;
    uint8_t progressive, format;
  };
  // Heights with no format for their scanning, such as 720 interlaced or 1088, give 15 and do not
  // fail the clip.
  for (const Case& c : {Case{480, 0, 1}, Case{480, 1, 3}, Case{576, 0, 2}, Case{576, 1, 7}, Case{720, 1, 5},
                        Case{720, 0, 15}, Case{1080, 0, 4}, Case{1080, 1, 6}, Case{1088, 0, 15}}) {
    _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
    a.stc[0].video[0] = video(0x0111, 0x02, c.lines, c.progressive, 0);
    a.stc[0].video[0].aspect_ratio = 0;
    // video() leaves the entry points empty, so the replaced stream needs its own.
    a.stc[0].video[0].entries = entries(2, 0, 45000);
    CClipInfoCreator creator;
    ASSERT_EQ(make(creator, title_of(1, {&a})).result, 0);
    const _BDAV_STREAM_CODING_INFO& coding = creator.Clpi().program_info.programs[0].streams[0].coding;
    EXPECT_EQ(coding.video_format, c.format) << c.lines << (c.progressive ? "p" : "i");
    EXPECT_EQ(coding.frame_rate, 15);  // 0 is written as 15
    EXPECT_EQ(coding.aspect_ratio, 15);
  }
}

TEST(ClipInformation, CoarseEntriesAtPtsStepsWrapsAndRepeatedPackets) {
  // Fine PTS and SPN rise without a wrap: only the step decides a new coarse entry.
  for (auto [step, coarse] : {std::pair{522001, 3u}, std::pair{522000, 1u}}) {
    _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
    // From 1 << 20 the last PTS is 1048576 + 2 * 522001 = 2092578, still below 1 << 21 where the
    // fine PTS would start again. One tick a step less gives a single coarse entry, even though
    // the coarse bits of the last PTS differ from those of the first.
    a.stc[0].video[0].entries = entries(3, 1 << 20, step, 0, 10);
    const bdav_layout::Clpi c = bdav_layout::read_clpi(make(title_of(1, {&a})).file);
    ASSERT_EQ(c.ep.size(), 1u);
    EXPECT_EQ(c.ep[0].coarse.size(), coarse) << step;
  }
  // A wrap of the fine SPN starts a coarse entry; two entry points in one packet never give two
  // coarse entries of that packet.
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 300000, 0, 2)});
  auto& e = a.stc[0].video[0].entries;
  e = entries(5, 900000, 3003, 0, 1);
  // 131072 is 1 << 17, the range of the fine SPN: it goes from 131071 to 0 at entry 2. Entry 3
  // lies in the same packet as entry 2, so it must not open a further coarse entry.
  e[1].SPN = 131071, e[2].SPN = 131072, e[3].SPN = 131072, e[4].SPN = 131080;
  e[3].PTS = e[2].PTS + 600000;  // would start a coarse entry by its step
  const bdav_layout::Clpi c = bdav_layout::read_clpi(make(title_of(1, {&a})).file);
  ASSERT_EQ(c.ep[0].coarse.size(), 2u);
  // The reference is the index of the first fine entry that belongs to the coarse entry.
  EXPECT_EQ(c.ep[0].coarse[1].ref, 2u);
  EXPECT_EQ(c.ep[0].coarse[1].spn, 131072u);
  EXPECT_EQ(c.ep[0].coarse[1].pts, static_cast<uint32_t>((e[2].PTS >> 19) & 0x3FFF));
  EXPECT_EQ(c.ep[0].fine[2].spn, 0u);
  // The fine SPN is the remainder above the coarse one: 131080 - 131072 = 8.
  EXPECT_EQ(c.ep[0].fine[4].spn, 8u);
}

TEST(ClipInformation, StreamsWithoutEntryPointsAndSecondSequencesShareEntries) {
  // Both sequences carry video on PID 0x0111, with four entry points each. One stream-PID entry
  // must collect them.
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2), sequence(1000, 2000, 9000000, 2)});
  _BDAVS_VIDEO_STREAM_INFO idle = video(0x0121, 0x02, 480, 0);
  a.stc[0].video.push_back(idle);  // no entry points: no stream-PID entry
  _BDAVS_VIDEO_STREAM_INFO later = video(0x0131, 0x02, 480, 0);
  later.entries = entries(2, 9000000, 45000, 1000);
  a.stc[1].video.push_back(later);
  const bdav_layout::Clpi c = bdav_layout::read_clpi(make(title_of(1, {&a})).file);
  ASSERT_EQ(c.ep.size(), 2u);
  EXPECT_EQ(c.ep[0].pid, 0x0111u);
  EXPECT_EQ(c.ep[0].fine.size(), 8u);  // both sequences' entry points
  // The second sequence's coarse entry starts behind the first sequence's four fine entries.
  EXPECT_EQ(c.ep[0].coarse[1].ref, 4u);
  EXPECT_EQ(c.ep[1].pid, 0x0131u);
  // The idle stream is still a stream of its program.
  EXPECT_EQ(c.programs[0].streams.size(), 3u);
}

TEST(ClipInformation, OtherStreamsAndAVideoListedAmongThem) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  a.stc[0].other = {{0x20, 0x0141}, {0x06, 0x0142}};
  // The last two audios both have 0 channels or an unusual count: with 44100 Hz known, 0 channels
  // is written as 2, while a stream with neither value known is written as 15 and 15.
  a.stc[0].audio = {audio(0x0112, 0x0F, 1, 48000), audio(0x0113, 0x0F, 0, 44100), audio(0x0114, 0x81, 5, 32000),
                    audio(0x0115, 0x0F, 0, 0)};
  CClipInfoCreator creator;
  const Made m = make(creator, title_of(1, {&a}));
  ASSERT_EQ(m.result, 0);
  const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
  // One video, four audio and two other streams, laid out in that order, so the others are at 5
  // and 6.
  ASSERT_EQ(c.programs[0].streams.size(), 7u);
  EXPECT_EQ(c.programs[0].streams[5].type, 0x20u);
  EXPECT_EQ(c.programs[0].streams[5].length, 3u);  // described as the sequence's first video
  // A stream that is neither video nor audio is described by its coding type byte alone.
  EXPECT_EQ(c.programs[0].streams[6].length, 1u);
  const auto& streams = creator.Clpi().program_info.programs[0].streams;
  const std::pair<uint8_t, uint8_t> want[] = {{1, 1}, {2, 2}, {6, 3}, {15, 15}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(streams[1 + i].coding.audio_presentation_type, want[i].first) << i;
    EXPECT_EQ(streams[1 + i].coding.sampling_frequency, want[i].second) << i;
  }
  EXPECT_EQ(streams[5].coding.video_format, 4);
  EXPECT_EQ(CBDAVInfoComm::CalClpiSize(&creator.Clpi()), m.file.size());
}

// One sequence whose PMT changed 40 times: one program sequence per version, each with the
// sequence's three H.264 streams.
_BDAVS_ATC_STREAM_INFO many_program_maps() {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 100000, 0, 20, 0x1B)});
  _BDAVS_STC_STREAM_INFO& s = a.stc[0];
  for (uint16_t pid : {0x0121, 0x0131}) {
    _BDAVS_VIDEO_STREAM_INFO v = video(pid, 0x1B, 1080, 0);
    v.transcode_info = pid == 0x0131;
    v.entries = entries(4, 0, 45000, 0, 500);
    s.video.push_back(v);
  }
  for (int k = 0; k < 40; ++k) {
    _BDAVS_STC_PMT_INFO m;
    // The position is in bytes of 192-byte packets, so map k starts at packet 2000 * k: map 3 at
    // 6000 and the last, map 39, at 78000, inside the sequence's 100000.
    m.position = static_cast<uint64_t>(k) * 192 * 2000;
    // The second PID differs in each map and is not among the sequence's own audio streams, so the
    // creator has no analysis of it to draw on.
    m.audio = {{0x0F, 0x0112}, {0x0F, static_cast<uint16_t>(0x0150 + k)}};
    m.other = {{0x06, 0x0160}};
    s.program_maps.push_back(m);
  }
  return a;
}

TEST(ClipInformation, ManyProgramSequencesAreSizedAndWrittenWhole) {
  const _BDAVS_ATC_STREAM_INFO a = many_program_maps();
  CClipInfoCreator creator;
  const Made m = make(creator, title_of(1, {&a}));
  ASSERT_EQ(m.result, 0);
  // The size the buffer is made of is the file's: every H.264 stream counted as laid out.
  EXPECT_EQ(CBDAVInfoComm::CalClpiSize(&creator.Clpi()), m.file.size());
  const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
  ASSERT_EQ(c.programs.size(), 40u);
  EXPECT_EQ(c.programs[3].spn_start, 6000u);
  // Three videos, two audios and one other stream. The videos come from the sequence, since the
  // maps list none.
  ASSERT_EQ(c.programs[39].streams.size(), 6u);
  EXPECT_EQ(c.programs[39].streams[2].length, 5u);  // transcode information
  EXPECT_EQ(c.programs[39].streams[4].pid, 0x0150u + 39);
  EXPECT_EQ(c.programs[39].streams[4].length, 3u);  // an audio the sequence does not know: stereo at 48 kHz
  // Entry points are grouped by video PID, so 40 program sequences still give three entries.
  EXPECT_EQ(c.ep.size(), 3u);
  int32_t r = -1;
  EXPECT_EQ(load(m.file, &r), creator.Clpi());
  EXPECT_EQ(r, 0);
}

TEST(ClipInformation, AWriterThatWouldPassItsBufferFails) {
  const _BDAVS_ATC_STREAM_INFO a = many_program_maps();
  const _BDAV_TITLE_INFO t = title_of(1, {&a});
  CClipInfoCreator creator;
  ASSERT_EQ(creator.CreateClpiInfo(&t, 0, BDAV_RECORDMAP_EP), 0);
  // A margin of 0 leaves the buffer at the computed size, so the writer succeeds only if that size
  // is not short by a byte.
  creator.SetOutputMarginForTest(0);
  ASSERT_EQ(creator.WriteClip(&creator.Clpi(), 0), 0);  // exactly the size needed
  const uint32_t size = creator.Output().length;
  CClipInfoCreator short_one;
  ASSERT_EQ(short_one.CreateClpiInfo(&t, 0, BDAV_RECORDMAP_EP), 0);
  short_one.SetOutputMarginForTest(-1);
  EXPECT_EQ(short_one.WriteClip(&short_one.Clpi(), 0), kBdavNoMemory);
  // No part of a file is left behind as output when the writer runs out of room.
  EXPECT_EQ(short_one.Output().length, 0u);
  EXPECT_GT(size, 0u);
}

TEST(ClipInformation, ClipsThatGetNoFile) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  const _BDAVS_ATC_STREAM_INFO none = analysis({});
  CClipInfoCreator c;
  _BDAV_TITLE_INFO t = title_of(1, {&a, &none});
  EXPECT_EQ(c.CreateClpiInfo(nullptr, 0, 0), kBdavNothing);
  // The title has two clips, so index 2 is the first one outside it.
  EXPECT_EQ(c.CreateClpiInfo(&t, 2, 0), kBdavNothing);
  EXPECT_EQ(c.CreateClpiInfo(&t, 1, 0), kBdavNothing);
  t.files[0].stream_info = nullptr;
  EXPECT_EQ(c.CreateClpiInfo(&t, 0, 0), kBdavNothing);
  // A DV clip gets none, and no bytes.
  t.files[0].stream_type = BDAV_STREAM_DV;
  // The analysis pointer is still null from the step before, and the result is now 0: the DV type
  // is decided before the analysis is needed.
  EXPECT_EQ(c.CreateClpiInfo(&t, 0, 0), 0);
  EXPECT_EQ(c.WriteClip(&c.Clpi(), BDAV_STREAM_DV), 0);
  EXPECT_EQ(c.Output().length, 0u);
}

TEST(ClipInformation, ATimeUnitMapCarriesItsEntries) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2, 0x1B), sequence(1000, 2000, 9000000, 2, 0x1B)});
  a.tu_interval = 90000;
  // The second value of a note is its packet, which is what the file carries.
  a.tu_notes = {{0, 0}, {100, 400}, {200, 990}, {300, 1500}};
  const Made m = make(title_of(1, {&a}), 0, BDAV_RECORDMAP_TU);
  ASSERT_EQ(m.result, 0);
  const bdav_layout::Clpi c = bdav_layout::read_clpi(m.file);
  EXPECT_EQ(c.cpi_type, 2u);
  // The address at offset 16 leads to the CPI block, where four bytes of length and two up to the
  // type precede the map.
  const size_t map = bdav_layout::u32(m.file, 16) + 6;
  // The interval is halved to 45 kHz like the presentation times: 90000 becomes 45000.
  EXPECT_EQ(bdav_layout::u32(m.file, map), 45000u);
  // ATC sequence 1 starts at packet 992: the note at 990 is the first sequence's.
  EXPECT_EQ(bdav_layout::u32(m.file, map + 4), 0u);
  // After the interval, each ATC sequence has eight bytes, its count in the last four. The counts
  // 3 and 1 are therefore at 8 and 16, and the packets of all notes follow from 20.
  EXPECT_EQ(bdav_layout::u32(m.file, map + 8), 3u);
  EXPECT_EQ(bdav_layout::u32(m.file, map + 16), 1u);
  EXPECT_EQ(bdav_layout::u32(m.file, map + 20 + 8), 990u);
  EXPECT_EQ(bdav_layout::u32(m.file, map + 20 + 12), 1500u);
  // Type 2, interval 4, two ATC sequences of 8 bytes and four packets of 4 bytes.
  EXPECT_EQ(c.cpi_length, 2 + 4 + 16 + 16u);
  int32_t r = -1;
  load(m.file, &r);
  EXPECT_EQ(r, 0);
}

// ---- the reader ----

TEST(ClipReader, FilesWrittenHereReadBackEqual) {
  _BDAVS_ATC_STREAM_INFO h264 = analysis({sequence(0, 1000, 0, 2, 0x1B), sequence(1000, 2000, 9000000, 2, 0x1B)});
  h264.stc[0].other = {{0x20, 0x0141}};
  const _BDAVS_ATC_STREAM_INFO mpeg2 = analysis({sequence(0, 3000, 900000, 10)});
  // The cast gives both pointers one type, without which the list could not be deduced.
  for (const _BDAVS_ATC_STREAM_INFO* a : {static_cast<const _BDAVS_ATC_STREAM_INFO*>(&h264), &mpeg2})
    for (uint32_t type : {BDAV_STREAM_BROADCAST, BDAV_STREAM_HDMV, BDAV_STREAM_BRIDGE}) {
      CClipInfoCreator creator;
      const Made m = make(creator, title_of(1, {a}, type));
      ASSERT_EQ(m.result, 0);
      int32_t r = -1;
      EXPECT_EQ(load(m.file, &r), creator.Clpi()) << type;
      EXPECT_EQ(r, 0);
    }
}

TEST(ClipReader, RefusedFilesAppendNothing) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  Bytes file = make(title_of(1, {&a})).file;
  CBDAVClipLoader loader;
  Bytes bdav = file;
  std::memcpy(bdav.data(), "BDAV", 4);
  EXPECT_EQ(loader.LoadClpi(bdav.data(), static_cast<uint32_t>(bdav.size()), 1), kBdavInvalid);
  Bytes inside = file;
  // The low byte of the big-endian address: 100 lies before the end of ClipInfo at 220, so
  // following it would mean reading backwards.
  inside[11] = 100;  // SequenceInfo_start_address inside ClipInfo
  EXPECT_EQ(loader.LoadClpi(inside.data(), static_cast<uint32_t>(inside.size()), 2), kBdavBadLayout);
  EXPECT_TRUE(loader.Clips().empty());
  // Set to 1 beforehand so that the 0 below must have been written by the call.
  uint8_t loaded = 1;
  EXPECT_EQ(loader.IsLoaded(1, &loaded), nullptr);
  EXPECT_EQ(loaded, 0);
  // A missing file is an empty entry.
  ASSERT_EQ(loader.LoadClpi(nullptr, 0, 7), 0);
  EXPECT_NE(loader.IsLoaded(7, &loaded), nullptr);
  EXPECT_EQ(loaded, 1);
}

TEST(ClipReader, AMakersBlockIsReadAndPassed) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  CClipInfoCreator creator;
  const _BDAV_TITLE_INFO t = title_of(1, {&a});
  ASSERT_EQ(creator.CreateClpiInfo(&t, 0, 0), 0);
  // A clip mark in the full form, then the block, two bytes behind it.
  _BDAV_CLPI& c = creator.Clpi();
  c.clip_mark.length = 2 + 2 + 22;
  c.clip_mark.number_of_Clip_marks = 1;
  c.clip_mark.marks = {{1, 3, 5, 0x01020304, 7, 8, 9, 10, 11}};
  // The block length does not count its own four bytes, hence the 4; the 2 is the gap that the
  // reader has to cross by the address.
  c.MakersPrivateData_start_address = c.ClipMark_start_address + 4 + c.clip_mark.length + 2;
  _BDAV_MAKERSPRIVATEDATA& mpd = c.makers_private_data;
  mpd.length = 8 + 12 + 5;
  // Counted from the start of the block: 4 bytes of length, 8 of fixed fields and 12 for the one
  // entry. The entry below names the same place with its five bytes.
  mpd.data_block_start_address = 24;
  mpd.number_of_maker_entries = 1;
  mpd.entries = {{0x1111, 0x2222, 24, 5}};
  mpd.data = {'m', 'a', 'k', 'e', 'r'};
  ASSERT_EQ(creator.WriteClip(&c, 0), 0);
  const Bytes file = bytes_of(creator.Output());
  int32_t r = -1;
  EXPECT_EQ(load(file, &r), c);
  EXPECT_EQ(r, 0);
}

TEST(ClipReader, AStreamCodingInfoOfAnotherTypeIsReadWithinItsLength) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  CClipInfoCreator creator;
  const _BDAV_TITLE_INFO t = title_of(1, {&a});
  ASSERT_EQ(creator.CreateClpiInfo(&t, 0, 0), 0);
  _BDAV_CLPI& c = creator.Clpi();
  // A 0x90 stream of length 5 first, as another writer lays it.
  _BDAV_PROGRAM_SEQUENCE& p = c.program_info.programs[0];
  _BDAV_PROGRAM_STREAM odd;
  odd.stream_PID = 0x0190;
  odd.coding.length = 5;
  odd.coding.stream_coding_type = 0x90;
  // In front of the known streams, so that a reader that did not pass exactly five bytes would
  // misread the ones behind it.
  p.streams.insert(p.streams.begin(), odd);
  p.number_of_streams_in_ps = static_cast<uint8_t>(p.streams.size());
  c.program_info.length += 8;  // its PID, the length byte and five bytes
  // The CPI and the clip mark lie behind ProgramInfo and move by the same eight bytes; the
  // addresses up to ProgramInfo stay.
  c.CPI_start_address += 8;
  c.ClipMark_start_address += 8;
  ASSERT_EQ(creator.WriteClip(&c, 0), 0);
  Bytes file = bytes_of(creator.Output());
  // Six bytes of block length and program count, eight of the program sequence's header and two of
  // PID come before it.
  const size_t at = c.ProgramInfo_start_address + 6 + 8 + 2;  // its length byte
  ASSERT_EQ(file[at], 5);
  ASSERT_EQ(file[at + 1], 0x90);
  // The length of 5 includes the type byte, so four bytes are left to fill. The loaded program
  // information must equal the record without them.
  for (int i = 2; i <= 5; ++i) file[at + i] = 0xEE;  // its own fields
  int32_t r = -1;
  const _BDAV_CLPI loaded = load(file, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(loaded.program_info, c.program_info);
  EXPECT_EQ(loaded.cpi, c.cpi);
}

TEST(ClipReader, ATimeUnitCountPastTheFileIsRefusedAtOnce) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  a.tu_notes = {{0, 0}, {1, 100}};
  Bytes file = make(title_of(1, {&a}), 0, BDAV_RECORDMAP_TU).file;
  const size_t count = bdav_layout::u32(file, 16) + 6 + 4 + 4;
  ASSERT_EQ(bdav_layout::u32(file, count), 2u);
  // The count becomes 0x40000000. At four bytes an entry that is exactly 1 << 32, which a 32-bit
  // product would turn into 0 and so let past a comparison with the file size.
  file[count] = 0x40, file[count + 3] = 0;
  int32_t r = 0;
  load(file, &r);
  EXPECT_EQ(r, kBdavBadLayout);
}

TEST(ClipReader, CutFilesReadAsZerosOrAreRefused) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  const Bytes file = make(title_of(1, {&a})).file;
  for (size_t n = 4; n < file.size(); ++n) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    int32_t r = -1;
    const _BDAV_CLPI c = load(cut, &r);
    ASSERT_TRUE(r == 0 || r == kBdavBadLayout) << n << " " << r;
    if (r == 0) {
      // The count is in bytes 56 to 59. With 59 bytes its 0x03 would be there and the 0xE8 not,
      // yet the value is 0 and not 768: a field cut by the end reads as zero whole.
      EXPECT_EQ(c.clip_info.number_of_source_packets, n >= 60 ? 1000u : 0u) << n;
    }
  }
}

TEST(ClipReader, DvClipInformation) {
  // A 36-byte header, 12 bytes of clip information, six up to the entries of the sequence
  // information and two entries of 16 bytes.
  Bytes b(36 + 12 + 6 + 32, 0);
  std::memcpy(b.data(), "DVSD0100", 8);
  b[11] = 48;  // DVF_SequenceInfo_start_address
  b[15] = 0x77;
  b[39] = 8, b[42] = 1, b[43] = 0x05;
  // The length 34 covers the two bytes after it and the 32 bytes of entries; the second of those
  // bytes is the entry count.
  b[48 + 3] = 34, b[48 + 4] = 0xAB, b[48 + 5] = 2;
  b[48 + 6 + 3] = 1, b[48 + 6 + 31] = 8;
  CBDAVClipLoader loader;
  ASSERT_EQ(loader.LoadClpi(b.data(), static_cast<uint32_t>(b.size()), 9), 0);
  ASSERT_EQ(loader.DVClips().size(), 1u);
  const _BDAV_DV_CLPI& dv = loader.DVClips()[0].clpi;
  EXPECT_EQ(dv.fourth_address, 0x77u);
  EXPECT_EQ(dv.clip_info.Clip_stream_type, 1);
  EXPECT_EQ(dv.clip_info.value4, 5);
  ASSERT_EQ(dv.sequence_info.entries.size(), 2u);
  EXPECT_EQ(dv.sequence_info.entries[0][0], 1u);
  EXPECT_EQ(dv.sequence_info.entries[1][3], 8u);
  uint8_t loaded = 0;
  // A DV clip is kept in a list of its own, so there is no clip entry to point to. Only the flag
  // tells that the number is loaded.
  EXPECT_EQ(loader.IsLoaded(9, &loaded), nullptr);
  EXPECT_EQ(loaded, 1);
  // Three entries need 48 bytes where 32 are left.
  b[48 + 5] = 3;  // one entry more than the file holds
  EXPECT_EQ(loader.LoadClpi(b.data(), static_cast<uint32_t>(b.size()), 10), kBdavBadLayout);
}

}  // namespace
