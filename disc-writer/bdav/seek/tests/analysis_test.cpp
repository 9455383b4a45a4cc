// The analysis through the BDAVS_ interface on synthetic clips: the calling order and its
// errors, STC sequences and their splits, entry points and I-picture ends, and the properties
// of video and audio streams.
#include <gtest/gtest.h>

#include "disc-writer/bdav/seek/bdavs.h"
#include "disc-writer/bdav/seek/tests/ts_build.h"

namespace {

using namespace seektest;

// The whole of one analysis, as text: equal analyses give equal text.
std::string summary(const _BDAVS_ATC_STREAM_INFO& info) {
  // Only the fields printed here take part in the comparisons made with this text; DTS and bit
  // rate, for instance, are checked by tests of their own.
  std::string s = "packets " + std::to_string(info.packet_count) + "\n";
  for (const _BDAVS_STC_STREAM_INFO& q : info.stc) {
    s += "seq " + std::to_string(q.start_position) + "-" + std::to_string(q.end_position) + " pts " +
         std::to_string(q.presentation_start) + "-" + std::to_string(q.presentation_end) + " rate " +
         std::to_string(q.recording_rate) + " main " + std::to_string(q.main_video_PID) + " maps " +
         std::to_string(q.program_maps.size()) + "\n";
    for (const _BDAVS_VIDEO_STREAM_INFO& v : q.video) {
      s += " video " + std::to_string(v.PID) + " " + std::to_string(v.horizontal_size) + "x" +
           std::to_string(v.vertical_size) + " f" + std::to_string(v.video_format) + " r" + std::to_string(v.frame_rate) +
           " breaks " + std::to_string(v.pts_breaks.size()) + "\n";
      for (const _BDAVS_ELEMENTARY_STREAM_NODE& e : v.entries)
        s += "  ep " + std::to_string(e.PTS) + " " + std::to_string(e.SPN) + " " + std::to_string(e.closed) + " " +
             std::to_string(e.I_end_video) + " " + std::to_string(e.I_end_all) + "\n";
    }
    for (const _BDAVS_AUDIO_STREAM_INFO& a : q.audio)
      s += " audio " + std::to_string(a.PID) + " " + std::to_string(a.sampling_frequency) + " " +
           std::to_string(a.channels) + "\n";
  }
  return s;
}

TEST(SeekInterface, CallingOrderAndItsErrors) {
  EXPECT_EQ(BDAVS_getLibraryVersion(), 0x4000000);
  // A null handle: -20001 everywhere but the version and the creation.
  _BDAVS_CONFIGURE config{};
  // Starts as null so that the check after the early getProperty can tell that no result was
  // handed out.
  _BDAVS_ATC_STREAM_INFO* info = nullptr;
  const uint8_t byte = 0x47;
  EXPECT_EQ(BDAVS_setConfigure(nullptr, 1, &config, 0), -20001);
  EXPECT_EQ(BDAVS_detectConfigure(nullptr), -20001);
  EXPECT_EQ(BDAVS_seekStream(nullptr, &byte, 1, 0), -20001);
  EXPECT_EQ(BDAVS_getProperty(nullptr, &info), -20001);
  EXPECT_EQ(BDAVS_deleteHandle(nullptr), -20001);

  ClipBuilder clip;
  clip.run(10, 90000);
  const Bytes ts = clip.mux.ts192();
  BDAVS_HANDLE h = nullptr;
  ASSERT_EQ(BDAVS_createSeekHdl(&h), 0);
  EXPECT_EQ(BDAVS_setConfigure(h, 7, nullptr, 0), 0);  // other items are ignored
  EXPECT_EQ(BDAVS_setConfigure(h, 1, &config, 0), 0);
  EXPECT_EQ(BDAVS_detectConfigure(h), 0);
  EXPECT_EQ(BDAVS_seekStream(h, nullptr, 0, 0), 0);  // nothing happens
  EXPECT_EQ(BDAVS_seekStream(h, ts.data(), static_cast<uint32_t>(ts.size()), 0), 0);
  // All the data is in by now, but the analysis counts as finished only after the closing call
  // with length 0 and last set.
  EXPECT_EQ(BDAVS_getProperty(h, &info), -20003);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(BDAVS_seekStream(h, nullptr, 0, 1), 0);
  ASSERT_EQ(BDAVS_getProperty(h, &info), 0);
  ASSERT_NE(info, nullptr);
  // Kept as text and not as a pointer, because later calls on the same handle may hand out the
  // same record again.
  const std::string first = summary(*info);
  EXPECT_EQ(info->stc.size(), 1u);
  EXPECT_EQ(BDAVS_seekStream(h, nullptr, 0, 1), 0);  // a second closing call changes nothing
  ASSERT_EQ(BDAVS_getProperty(h, &info), 0);
  EXPECT_EQ(summary(*info), first);

  // Reused for another clip after detectConfigure: the same as a fresh handle.
  ClipBuilder other;
  other.video_type = 0x1B;
  other.run(12, 180000, 4);
  const Bytes ts2 = other.mux.ts192();
  // setConfigure is not repeated: detectConfigure alone releases the first clip's results and
  // prepares the next analysis.
  ASSERT_EQ(BDAVS_detectConfigure(h), 0);
  ASSERT_EQ(BDAVS_seekStream(h, ts2.data(), static_cast<uint32_t>(ts2.size()), 0), 0);
  ASSERT_EQ(BDAVS_seekStream(h, nullptr, 0, 1), 0);
  ASSERT_EQ(BDAVS_getProperty(h, &info), 0);
  EXPECT_EQ(summary(*info), summary(analyse(ts2).info));
  // Guards the check above: the reused handle must not still be showing the first clip's result.
  EXPECT_NE(summary(*info), first);
  EXPECT_EQ(BDAVS_deleteHandle(h), 0);
}

TEST(SeekInterface, StreamMode98AcceptsEverythingAndGivesNoResult) {
  // 5000 bytes without a single 0x47, so no transport packet could be found in them.
  Bytes garbage(5000, 0x11);
  const Analysis a = analyse(garbage, 98);
  EXPECT_EQ(a.code, 0);
  EXPECT_TRUE(a.info.stc.empty());
  BDAVS_HANDLE h = nullptr;
  BDAVS_createSeekHdl(&h);
  // The first field is the collection mode and the second the stream mode, here 98.
  _BDAVS_CONFIGURE config{0, 98, 0};
  BDAVS_setConfigure(h, 1, &config, 0);
  BDAVS_detectConfigure(h);
  // A non-null starting value proves that getProperty itself writes the null; the pointer is never
  // dereferenced.
  _BDAVS_ATC_STREAM_INFO* info = reinterpret_cast<_BDAVS_ATC_STREAM_INFO*>(1);
  // No chunk was fed and no closing call made, a state in which the other stream modes answer
  // -20003.
  EXPECT_EQ(BDAVS_getProperty(h, &info), 0);  // in any state
  EXPECT_EQ(info, nullptr);
  BDAVS_deleteHandle(h);
}

TEST(SeekInterface, RefusedClips) {
  ClipBuilder clip;
  clip.run(10, 90000);
  // Two bytes ahead of plain packets put the first sync byte at offset 2, which fits neither
  // 188-byte packets (offset 0) nor 192-byte ones (offset 4). The second clip is well formed and
  // is refused only because stream mode 3 wants the registration in its PMT.
  struct Case {
    const char* name;
    Bytes clip;
    uint32_t mode;
    int32_t code;
  } cases[] = {
      {"sync byte at offset 2", cat({{0x00, 0x00}, clip.mux.ts()}), 0, -20200},
      {"stream mode 3 without the HDMV registration", clip.mux.ts192(), 3, -20200},
      {"no video: an empty list", [] {
         // The PMT names one audio stream and a PCR PID, and only PCR packets follow. With no
         // video there is no entry point, so no sequence is closed, yet the analysis succeeds.
         Mux m;
         m.section(0, pat(1, {{0x400, 0x1F0}}));
         m.section(0x1F0, pmt(0x400, 0x1FF, {{0x0F, 0x110, {}}}));
         for (int i = 0; i < 20; ++i) m.pcr(0x1FF, 1000 + i * 3000);
         return m.ts192();
       }(), 0, 0},
  };
  for (const Case& c : cases) {
    const Analysis a = analyse(c.clip, c.mode);
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_TRUE(a.info.stc.empty()) << c.name;
    if (c.code == 0) {
      // The empty list comes from a clip that was read, not from one in which no packet was found.
      EXPECT_GT(a.info.packet_count, 0u) << c.name;
    }
  }
}

TEST(SeekStream, ChunkSizesGiveEqualResults) {
  ClipBuilder clip;
  clip.run(15, 90000);
  // The jump puts a sequence split into the clip, so the split too has to come out the same for
  // every chunk size.
  clip.jump(900000);
  clip.run(15, 909000);
  const Bytes ts = clip.mux.ts192();
  const std::string whole = summary(analyse(ts, 0, 0, ts.size()).info);
  // Without this check, equal summaries of clips with no sequence at all would pass the loop
  // below.
  EXPECT_NE(whole.find("seq"), std::string::npos);
  // One byte at a time cuts every packet at every place. Chunks of 191 end one byte earlier in
  // each following packet: at byte 191 of the first, at byte 190 of the second. The last three
  // sizes are whole multiples of 192 (1, 4700 and 1024 packets) and cut none.
  for (size_t chunk : {size_t{1}, size_t{191}, size_t{192}, size_t{902400}, size_t{196608}})
    EXPECT_EQ(summary(analyse(ts, 0, 0, chunk).info), whole) << "chunks of " << chunk;
  // The same clip of plain transport packets, with positions of 188-byte packets.
  const Analysis plain = analyse(clip.mux.ts(), 0, 0, 1000);
  ASSERT_EQ(plain.info.stc.size(), 2u);
  // SPN counts packets, so it is equal for both packet lengths, while byte positions such as
  // start_position differ.
  EXPECT_EQ(plain.info.stc[0].video[0].entries[1].SPN, analyse(ts).info.stc[0].video[0].entries[1].SPN);
}

// A stamp beginning with 0x47 repeats every 192 bytes just as the real sync byte at offset 4 does.
// The spacing alone therefore cannot tell them apart, and the analyser has to settle on the right
// offset within the packet.
TEST(SeekStream, ASyncByteInsideTheArrivalTimeHeaderIsNotTakenForASync) {
  ClipBuilder clip;
  clip.run(12, 90000);
  const Bytes clean = clip.mux.ts192();
  const std::string expected = summary(analyse(clean).info);
  // Arrival time stamps whose bytes are 0x47: at offset 0 of the first packet too.
  for (uint32_t stamp : {0x47474747u, 0x00470047u, 0x47000000u}) {
    // The 4 bytes in front of each packet are overwritten and the packets themselves stay as they
    // were, so every difference in the result would come from the stamps.
    Bytes ts = clean;
    for (size_t at = 0; at < ts.size(); at += 192) {
      const Bytes h = be32(stamp);
      std::copy(h.begin(), h.end(), ts.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The packet count and the sequences' shape do not depend on the time stamps.
    const Analysis a = analyse(ts, 0, 0, 777);
    ASSERT_EQ(a.code, 0) << std::hex << stamp;
    std::string got = summary(a.info), want = expected;
    // Cuts the digits behind " rate " (6 characters) up to the next space. The recording rate is
    // derived from arrival times, and these are now equal in all packets, so it is the one value
    // allowed to differ.
    auto strip_rate = [](std::string s) {
      for (size_t at = s.find(" rate "); at != std::string::npos; at = s.find(" rate ", at + 1))
        s.erase(at + 6, s.find(' ', at + 6) - (at + 6));
      return s;
    };
    EXPECT_EQ(strip_rate(got), strip_rate(want)) << std::hex << stamp;
  }
}

TEST(SeekStream, APcrDiscontinuitySplitsAtTheFirstPcrWithoutTheIndicator) {
  ClipBuilder clip;
  clip.run(15, 90000);
  // Taken before jump adds its packets: count() is the index of the packet with the indicator, and
  // one more is the PCR packet behind it.
  const size_t jump_at = clip.mux.count() + 1;  // the PCR packet behind the one with the indicator
  clip.jump(5000000);
  clip.run(15, 5009000);
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 2u);
  const _BDAVS_STC_STREAM_INFO& s0 = a.info.stc[0];
  const _BDAVS_STC_STREAM_INFO& s1 = a.info.stc[1];
  EXPECT_EQ(s0.start_position, 0);
  // The packet with the indicator still belongs to the first sequence, which ends where the next
  // PCR packet begins.
  EXPECT_EQ(s0.end_position, static_cast<int64_t>(jump_at * 192));
  // The next sequence begins at that packet; its start then moves up to its first entry point
  // (behind the PAT, the PMT and a PCR packet).
  EXPECT_EQ(s1.video[0].entries[0].SPN, static_cast<int64_t>(jump_at + 4));
  EXPECT_EQ(s1.start_position, static_cast<int64_t>((jump_at + 4) * 192));
  EXPECT_EQ(s1.end_position, static_cast<int64_t>(clip.mux.count() * 192));
  EXPECT_EQ(s0.presentation_start, 90000);
  // Fifteen frames 3003 ticks apart: 90000 + 42042 = 132042, the PTS of the last frame itself.
  EXPECT_EQ(s0.presentation_end, 90000 + 14 * 3003);
  EXPECT_EQ(s1.presentation_start, 5009000);
  EXPECT_EQ(s1.presentation_end, 5009000 + 14 * 3003);
  // One key frame in five gives entries at frames 0, 5 and 10 of each run.
  EXPECT_EQ(s0.video[0].entries.size(), 3u);
  EXPECT_EQ(s1.video[0].entries.size(), 3u);
  EXPECT_EQ(s0.main_video_PID, 0x100);
  EXPECT_EQ(s1.PCR_PID, 0x1FF);
  EXPECT_EQ(s1.PMT_PID, 0x1F0);
  EXPECT_EQ(s1.transport_stream_id, 0x7FE1);
  EXPECT_EQ(s1.program_number, 0x400);
}

TEST(SeekStream, APcrInAPayloadPacketEndsAPendingDiscontinuityToo) {
  // The new time base's first PCR rides on a video packet: the packets behind the indicator
  // still open the next sequence.
  ClipBuilder clip;
  // With PCR and video on one PID, a PCR can arrive in a packet that also carries picture data.
  clip.pcr_pid = clip.video_pid;
  clip.run(10, 90000);
  clip.mux.pcr(clip.pcr_pid, 5000000, true);
  clip.tables();
  // Counted after the tables, so the indicator packet, the PAT and the PMT all lie in the first
  // sequence. The second has no tables of its own and must still know its streams.
  const size_t split_at = clip.mux.count();
  clip.mux.pes(clip.video_pid, 0xE0, 5009000, -1, clip.frame_es(true), 5000300);
  for (int i = 1; i < 10; ++i)
    clip.mux.pes(clip.video_pid, 0xE0, 5009000 + i * 3003, -1, clip.frame_es(i % 5 == 0), 5000300 + i * 3003);
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 2u);
  EXPECT_EQ(a.info.stc[0].end_position, static_cast<int64_t>(split_at * 192));
  EXPECT_EQ(a.info.stc[1].presentation_start, 5009000);
  // Key frames are the one written before the loop and the one at i = 5; the loop starts at 1, so
  // frame 0 is not written twice.
  EXPECT_EQ(a.info.stc[1].video[0].entries.size(), 2u);
}

TEST(SeekStream, EverySequenceBehindDiscontinuitiesKeepsItsStreams) {
  // With AC-3 audio, a sequence after a discontinuity sets its stream map up at its first
  // video packet: the third of three runs is analysed like the first two.
  ClipBuilder clip;
  // The top three bits of 0x08 are the sample rate code 0, which stands for the 48000 Hz expected
  // in every sequence below.
  clip.extra = {{0x81, 0x110, descriptor(0x81, {0x08, 0x38, 0x04})}};
  for (int run = 0; run < 3; ++run) {
    if (run) clip.jump(1000000 * run);
    // Each run lies 1000000 ticks behind the one before, with first PTS values 99000, 1099000 and
    // 2099000, 99000 ticks past the jump's own PCR value in the first step's numbering and in line
    // with it afterwards.
    clip.run(10, 90000 + run * 1000000 + 9000);
  }
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 3u);
  for (const _BDAVS_STC_STREAM_INFO& s : a.info.stc) {
    EXPECT_EQ(s.video.size(), 1u);
    ASSERT_EQ(s.audio.size(), 1u);
    EXPECT_EQ(s.audio[0].sampling_frequency, 48000u);
  }
}

TEST(SeekStream, ADitSplitsTheSequence) {
  ClipBuilder clip;
  clip.run(10, 90000);
  // The index of the DIT packet itself. The first sequence ends where that packet begins, unlike a
  // PCR discontinuity, where the marked packet stays in the old sequence.
  const size_t dit_at = clip.mux.count();
  clip.mux.dit();
  // The PTS goes on at 120030 without a gap, so the DIT is the only cause for a split.
  clip.run(10, 90000 + 10 * 3003);
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 2u);
  EXPECT_EQ(a.info.stc[0].end_position, static_cast<int64_t>(dit_at * 192));
  EXPECT_EQ(a.info.stc[1].video[0].entries.size(), 2u);
}

TEST(SeekStream, StreamsWithASingleEntryAreLeftOut) {
  // A sequence whose only video has one key frame closes nothing.
  ClipBuilder one;
  // Four frames are too few for a second key frame, which comes only at frame 5.
  one.run(4, 90000);
  EXPECT_TRUE(analyse(one.mux.ts192()).info.stc.empty());

  // Of two video streams, the one with a single entry is left out.
  ClipBuilder two;
  two.extra = {{0x02, 0x101, {}}};
  two.tables();
  for (int i = 0; i < 10; ++i) {
    two.frame(i % 5 == 0, 90000 + i * 3003, 80000 + i * 3003);
    // PID 0x101 gets a key frame only at i = 0, while PID 0x100 has them at 0 and 5 and so keeps
    // two entries.
    two.mux.pes(0x101, 0xE1, 90000 + i * 3003, -1, two.frame_es(i == 0));
  }
  const Analysis a = analyse(two.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 1u);
  ASSERT_EQ(a.info.stc[0].video.size(), 1u);
  EXPECT_EQ(a.info.stc[0].video[0].PID, 0x100);
}

TEST(SeekStream, APtsWrapAtTheEndOfASequence) {
  // PTS climbing to just below 2^33, then wrapping; the last PES packet shows an earlier
  // picture than the one before it.
  const int64_t top = (int64_t{1} << 33) - 3003;
  ClipBuilder clip;
  std::vector<int64_t> pts;
  for (int i = 9; i >= 0; --i) pts.push_back(top - i * 3003);
  for (int64_t p : {0, 3003, 9009, 6006}) pts.push_back(p);
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i % 5 == 0) clip.tables();
    // The last argument rises by 3003 through the wrap as well. Only the PTS falls back, which
    // must be noted as a break and not split the sequence.
    clip.frame(i % 5 == 0, pts[i], 1000 + static_cast<int64_t>(i) * 3003);
  }
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 1u);
  const _BDAVS_STC_STREAM_INFO& s = a.info.stc[0];
  EXPECT_EQ(s.presentation_start, pts[0]);
  EXPECT_EQ(s.presentation_end, 6006 + 3003);  // the latest PTS plus one frame
  // Fourteen frames with keys at 0, 5 and 10; the third entry is the first picture behind the
  // wrap, with PTS 0.
  ASSERT_EQ(s.video[0].entries.size(), 3u);
  ASSERT_EQ(s.video[0].pts_breaks.size(), 1u);
  // A break is stored as the index of the first entry behind it, here 2, together with the PTS of
  // the entry before it, pts[5] = top - 4 x 3003.
  EXPECT_EQ(s.video[0].pts_breaks[0].index, 2u);
  EXPECT_EQ(s.video[0].pts_breaks[0].PTS, pts[5]);
}

TEST(SeekStream, RecordingRate) {
  // Rates are in bytes per second. A step of 1500 ticks at 27 MHz is 18000 packets a second, and
  // 18000 x 188 + 1 = 3384001. A step of 1000 gives 27000 x 188 + 1 = 5076001, which mode 0 limits
  // to 3525000. A SIT value of 100000 means 100000 x 400 / 8 = 5000000, above that limit in mode 0
  // but accepted in mode 1.
  struct Case {
    const char* name;
    uint32_t mode, ats_step, sit_peak_rate;  // peak rate in units of 400 bit/s
    uint32_t rate;
  } cases[] = {
      {"the real rate", 0, 1500, 0, 3384001},
      {"mode 0 caps it", 0, 1000, 0, 3525000},
      {"mode 1 does not", 1, 1000, 0, 5076001},
      {"a SIT above the cap gives way to the real rate", 0, 1500, 100000, 3384001},
      {"a SIT rate above the real one", 1, 1500, 100000, 5000000},
      {"equal arrival times give no rate sample", 0, 0, 20000, 1000000},
  };
  for (const Case& c : cases) {
    ClipBuilder clip;
    if (c.sit_peak_rate)
      clip.mux.section(0x1F, sit(partial_ts_descriptor(c.sit_peak_rate), {{0x400, {}}}));
    clip.run(10, 90000);
    if (c.sit_peak_rate)
      clip.mux.section(0x1F, sit(partial_ts_descriptor(c.sit_peak_rate), {{0x400, {}}}));
    // The first packet is stamped 1000 and each later one ats_step more. With a step of 0 no time
    // passes between packets, so only the SIT rate is left: 20000 x 400 / 8 = 1000000.
    const Analysis a = analyse(clip.mux.ts192(1000, c.ats_step), c.mode);
    ASSERT_EQ(a.info.stc.size(), 1u) << c.name;
    EXPECT_EQ(a.info.stc[0].recording_rate, c.rate) << c.name;
  }
}

TEST(SeekStream, H264ResolutionChangeSplitsWhereTheRegistrationAgrees) {
  for (bool registration : {true, false}) {
    ClipBuilder clip;
    clip.video_type = 0x1B;
    // For interlaced video the coded height is (33 + 1) x 16 x 2 = 1088 lines, the 1080-line
    // format.
    clip.sps.height_map_units_minus1 = 33;
    if (registration) clip.video_descriptors = hdmv_video_registration(0x1B, 4, 4, 3);
    clip.run(10, 90000);
    // 480i from here, and the PMT says so.
    clip.sps.height_map_units_minus1 = 14;
    clip.sps.width_mbs_minus1 = 44;
    // A new version number marks the PMT as changed, so that its new registration counts.
    clip.pmt_version = 1;
    if (registration) clip.video_descriptors = hdmv_video_registration(0x1B, 1, 4, 2);
    const size_t pmt_at = clip.mux.count() + 1;  // behind the PAT
    clip.run(10, 90000 + 10 * 3003);
    const Analysis a = analyse(clip.mux.ts192());
    // Without the registration the SPS changes just the same, but the clip stays one sequence: the
    // new coded size alone does not split.
    ASSERT_EQ(a.info.stc.size(), registration ? 2u : 1u) << registration;
    if (!registration) continue;
    // Closed at the first PES packet of the new size (behind the PMT and a PCR packet); the
    // next sequence starts at its first entry point there.
    EXPECT_EQ(a.info.stc[0].end_position, static_cast<int64_t>((pmt_at + 2) * 192));
    // Equal to the end of the first sequence, because the PES packet that shows the new size is an
    // entry point itself and the start need not move up.
    EXPECT_EQ(a.info.stc[1].start_position, static_cast<int64_t>((pmt_at + 2) * 192));
    EXPECT_EQ(a.info.stc[0].video[0].video_format, 4);
    EXPECT_EQ(a.info.stc[1].video[0].video_format, 1);
    EXPECT_EQ(a.info.stc[1].video[0].horizontal_size, 720);
    EXPECT_EQ(a.info.stc[1].video[0].entries.size(), 2u);
  }
}

TEST(SeekStream, SplitsStopAfter255ClosedSequences) {
  ClipBuilder clip;
  // 301 runs in all. The first 255 are closed by splits, and the other 46 stay together in the
  // last sequence, making 256.
  for (int run = 0; run <= 300; ++run) {
    if (run > 0) clip.jump(1000000 + run * 100000);
    // Each run starts its PTS again: a jump backwards, a PTS break once splits stop.
    clip.run(6, 90000, 3);
  }
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 256u);
  // Index 254 is the last sequence closed by a split, and it still holds one run of its own.
  EXPECT_EQ(a.info.stc[254].video[0].entries.size(), 2u);
  EXPECT_EQ(a.info.stc.back().end_position, static_cast<int64_t>(clip.mux.count() * 192));
  // 46 runs with two entries each give 92, and the 45 steps from one run to the next each throw
  // the PTS back to 90000.
  EXPECT_EQ(a.info.stc.back().video[0].entries.size(), 2u * 46);
  EXPECT_EQ(a.info.stc.back().video[0].pts_breaks.size(), 45u);
}

TEST(Elementary, AnMpeg2PictureHeaderCutByThePacketEnd) {
  // The I picture's header begins so late in its PES packet's first TS packet that only k of
  // its bytes fit; the entry comes from the next packet, with the first one's PTS and position.
  for (size_t k = 1; k <= 8; ++k) {
    ClipBuilder clip;
    clip.tables();
    clip.mux.pcr(clip.pcr_pid, 80000);
    // The index of the packet that begins the PES packet, which the entry must name although the
    // picture header is completed one packet later.
    const size_t first_packet = clip.mux.count();
    // 170 ES bytes fit behind the PES header of the first packet.
    Bytes es = cat({mpeg2_sequence_header(1440, 1080, 3, 4, 37500), mpeg2_gop()});
    // Padding of 0x55 holds no start code and places the picture header k bytes before the end of
    // the 170. For k = 8 it begins at byte 162.
    es.resize(170 - k, 0x55);
    es = cat({es, mpeg2_picture(1, 0), Bytes(300, 0x55)});
    clip.mux.pes(clip.video_pid, 0xE0, 90000, -1, es);
    for (int i = 1; i < 10; ++i) clip.frame(i % 5 == 0, 90000 + i * 3003, 80000 + i * 3003);
    const Analysis a = analyse(clip.mux.ts192());
    ASSERT_EQ(a.info.stc.size(), 1u) << k;
    const auto& entries = a.info.stc[0].video[0].entries;
    // The cut picture and the key frame at i = 5. A header taken twice, or lost, would change the
    // number.
    ASSERT_EQ(entries.size(), 2u) << k;
    EXPECT_EQ(entries[0].PTS, 90000) << k;
    EXPECT_EQ(entries[0].SPN, static_cast<int64_t>(first_packet)) << k;
    EXPECT_EQ(a.info.stc[0].video[0].horizontal_size, 1440) << k;
  }
}

TEST(Elementary, ThePicturesBehindAnEntryEndItsIPicture) {
  ClipBuilder clip;
  clip.run(10, 90000);
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 1u);
  const _BDAVS_VIDEO_STREAM_INFO& v = a.info.stc[0].video[0];
  ASSERT_EQ(v.entries.size(), 2u);
  // The I frame takes 3 packets; then a PCR packet, and the P picture closes it.
  for (const _BDAVS_ELEMENTARY_STREAM_NODE& e : v.entries) {
    EXPECT_EQ(e.closed, 1);
    // Counts only packets of the video PID: 3 x 192 = 576 bytes.
    EXPECT_EQ(e.I_end_video, 3u * 192);
    EXPECT_EQ(e.I_end_all, 4u * 192 + 192);
  }
  EXPECT_EQ(v.horizontal_size, 1440);
  EXPECT_EQ(v.vertical_size, 1080);
  EXPECT_EQ(v.frame_rate, 4);
  EXPECT_EQ(v.aspect_ratio, 3);
  // The sequence header holds the rate in units of 400 bit/s: 37500 x 400 = 15000000.
  EXPECT_EQ(v.bit_rate, 37500u * 400);
  EXPECT_EQ(v.progressive, 0);
}

TEST(Elementary, AnH264DelimiterWithoutAnSpsBehindItMakesNoEntry) {
  ClipBuilder clip;
  clip.video_type = 0x1B;
  clip.tables();
  for (int i = 0; i < 12; ++i) {
    clip.mux.pcr(clip.pcr_pid, 80000 + i * 3003);
    // Every third frame an I access unit; only every sixth carries its SPS.
    Bytes es = i % 3 ? clip.frame_es(false)
                     : (i % 6 ? cat({aud(0), pps_nal(), slice_nal(true), Bytes(300, 0x55)}) : clip.frame_es(true));
    clip.mux.pes(clip.video_pid, 0xE0, 90000 + i * 3003, 87000 + i * 3003, es);
  }
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 1u);
  const auto& entries = a.info.stc[0].video[0].entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].PTS, 90000);
  // Frame 3 is skipped although its slice is intra coded, so the second entry is frame 6: PTS
  // 108018 and DTS 105018.
  EXPECT_EQ(entries[1].PTS, 90000 + 6 * 3003);
  EXPECT_EQ(entries[1].DTS, 87000 + 6 * 3003);
}

TEST(Elementary, H264PropertiesFromTheSequenceParameterSet) {
  struct Case {
    const char* name;
    SpsSpec sps;
    Bytes descriptors;
    uint8_t format, rate, aspect, progressive;
    uint16_t width;
  };
  // The frame rate follows from scale / (2 x num): 60000 / 2002 = 29.97 gives code 4, and 120 / 2
  // = 60 gives code 8. Widths are (w + 1) x 16, so 89 means 1440. Heights are (h + 1) x 16,
  // doubled for interlaced video: 17 means 576 lines when interlaced, 44 means 720 when
  // progressive.
  auto sps = [](uint32_t num, uint32_t scale, uint32_t h, bool progressive, uint8_t idc = 14, uint32_t w = 89) {
    SpsSpec s;
    s.num_units_in_tick = num, s.time_scale = scale, s.height_map_units_minus1 = h, s.frame_mbs_only = progressive;
    s.aspect_ratio_idc = idc, s.width_mbs_minus1 = w;
    // The value 255 announces an explicit sample aspect ratio, so its two numbers have to be
    // written too. The same 4:3 is expected to give aspect code 3 at width 1440 but 2 at width
    // 720.
    if (idc == 255) s.sar_width = 4, s.sar_height = 3;
    return s;
  };
  const Case cases[] = {
      {"29.97 interlaced 1440x1080", sps(1001, 60000, 33, false), {}, 4, 4, 3, 0, 1440},
      {"23.976 progressive 1920x1080", sps(1001, 48000, 67, true, 1, 119), {}, 6, 1, 3, 1, 1920},
      {"25 interlaced 720x576", sps(1, 50, 17, false, 2, 44), {}, 2, 3, 2, 0, 720},
      {"60 progressive 1280x720", sps(1, 120, 44, true, 1, 79), {}, 5, 8, 3, 1, 1280},
      {"extended SAR 4:3 at 1440", sps(1001, 60000, 33, false, 255), {}, 4, 4, 3, 0, 1440},
      {"extended SAR 4:3 at 720", sps(1001, 60000, 14, false, 255, 44), {}, 1, 4, 2, 0, 720},
      {"the registration decides", sps(1, 50, 33, false), hdmv_video_registration(0x1B, 6, 7, 2), 6, 7, 2, 1, 1440},
  };
  for (const Case& c : cases) {
    ClipBuilder clip;
    clip.video_type = 0x1B;
    clip.sps = c.sps;
    clip.video_descriptors = c.descriptors;
    clip.run(10, 90000);
    const Analysis a = analyse(clip.mux.ts192());
    ASSERT_EQ(a.info.stc.size(), 1u) << c.name;
    const _BDAVS_VIDEO_STREAM_INFO& v = a.info.stc[0].video[0];
    EXPECT_EQ(v.video_format, c.format) << c.name;
    EXPECT_EQ(v.frame_rate, c.rate) << c.name;
    EXPECT_EQ(v.aspect_ratio, c.aspect) << c.name;
    // In the registration case the SPS says interlaced, yet 1 is expected: the flag follows the
    // registered format, while the width stays the 1440 of the SPS.
    EXPECT_EQ(v.progressive, c.progressive) << c.name;
    EXPECT_EQ(v.horizontal_size, c.width) << c.name;
    EXPECT_EQ(v.profile_idc, 100) << c.name;
    EXPECT_EQ(v.level_idc, 40) << c.name;
    // The expected rate does not come from the SPS: it depends on whether the PMT carries the
    // video registration.
    EXPECT_EQ(v.bit_rate, c.descriptors.empty() ? 15000000u : 24000000u) << c.name;
  }
}

TEST(Elementary, TheRecordingTimeOfTheModifiedDvPack) {
  ClipBuilder clip;
  clip.video_type = 0x1B;
  clip.tables();
  // Each pack is a tag and four bytes in BCD. Tag 0x18 holds the time zone byte, two bytes of year
  // and the month; tag 0x19 holds day, hour, minute and second.
  const Bytes sei = sei_user_data(mdpm(3, {{0x18, 0xA5202612}, {0x19, 0x01102030}, {0x20, 0x0}}));
  for (int i = 0; i < 10; ++i) {
    clip.mux.pcr(clip.pcr_pid, 80000 + i * 3003);
    Bytes es = clip.frame_es(i % 5 == 0);
    // The SEI message goes between the PPS and the slice of key frames only; the other frames
    // carry no recording time.
    if (i % 5 == 0) es = cat({aud(0), sps_nal(clip.sps), pps_nal(), sei, slice_nal(true), Bytes(300, 0x55)});
    clip.mux.pes(clip.video_pid, 0xE0, 90000 + i * 3003, -1, es);
  }
  const Analysis a = analyse(clip.mux.ts192());
  ASSERT_EQ(a.info.stc.size(), 1u);
  const _BDAVS_DV_PACK_TIME& t = a.info.stc[0].video[0].recording_time;
  EXPECT_EQ(t.present, 1);
  // The fields are arrays of digit values, not text, so they are compared as vectors: 0x12 becomes
  // 1 and 2.
  auto digits = [](const uint8_t* d, size_t n) { return std::vector<uint8_t>(d, d + n); };
  EXPECT_EQ(digits(t.time_zone, 5), (std::vector<uint8_t>{1, 0, 1, 2, 1}));  // 0xA5 = 1 0 1 0010 1
  EXPECT_EQ(digits(t.year, 4), (std::vector<uint8_t>{2, 0, 2, 6}));
  EXPECT_EQ(digits(t.month, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(digits(t.day, 2), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(digits(t.hour, 2), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(digits(t.minute, 2), (std::vector<uint8_t>{2, 0}));
  EXPECT_EQ(digits(t.second, 2), (std::vector<uint8_t>{3, 0}));
}

// One ADTS frame header (ID 1, MPEG-2 AAC) and some payload.
Bytes adts(uint8_t frequency_index, uint8_t channel_configuration) {
  // The channel configuration is split over two bytes, its top bit in the third and its low two
  // bits at the top of the fourth. Index 6 with configuration 7 gives 0x40 | 0x18 | 0x01 = 0x59
  // and then 0xC0.
  return {0xFF, 0xF9, static_cast<uint8_t>(0x40 | frequency_index << 2 | channel_configuration >> 2),
          static_cast<uint8_t>((channel_configuration & 3) << 6), 0x1F, 0xFC, 0x21, 0x10, 0x04};
}

TEST(Elementary, AacSamplingFrequencyAndChannels) {
  struct Case {
    uint8_t index, configuration;
    uint32_t frequency;
    uint8_t channels;
  } cases[] = {{3, 0, 48000, 0}, {3, 2, 48000, 2}, {4, 1, 44100, 1}, {6, 7, 24000, 8}, {13, 2, 0, 2}};
  for (const Case& c : cases) {
    ClipBuilder clip;
    clip.extra = {{0x0F, 0x110, descriptor(0x52, {0x10})}};
    clip.tables();
    for (int i = 0; i < 10; ++i) {
      clip.frame(i % 5 == 0, 90000 + i * 3003, 80000 + i * 3003);
      clip.mux.pes(0x110, 0xC0, 90000 + i * 3003, -1, cat({adts(c.index, c.configuration), Bytes(50, 0x11)}));
    }
    const Analysis a = analyse(clip.mux.ts192());
    ASSERT_EQ(a.info.stc.size(), 1u);
    ASSERT_EQ(a.info.stc[0].audio.size(), 1u);
    const _BDAVS_AUDIO_STREAM_INFO& au = a.info.stc[0].audio[0];
    EXPECT_EQ(au.sampling_frequency, c.frequency) << int(c.configuration);
    EXPECT_EQ(au.channels, c.channels) << int(c.configuration);
    // Six bytes for each channel and sample, for example 2 x 48000 x 6 = 576000, and 0 when either
    // factor is 0.
    EXPECT_EQ(au.aac_buffer, c.channels * c.frequency * 6) << int(c.configuration);
    // Comes from the descriptor 0x52 in the PMT, not from the ADTS header.
    EXPECT_EQ(au.component_tag, 0x10);
  }
}

TEST(Elementary, AudioPropertiesFromDescriptors) {
  // The top three bits of 0x48 are the rate code 2. It is reported as 32000 Hz under HDMV or
  // without a registration, but as the bare code 2 under SESF.
  const Bytes ac3 = descriptor(0x81, {0x48, 0x38, 0x04});  // sample_rate_code 2, num_channels 2
  // The upper half of 0x31 is the channel type 3, and the top two bits of 0x40 are the frequency
  // code 1; both are expected as codes, not as Hz or a channel count.
  const Bytes lpcm = descriptor(0x05, cat({be32(0x48444D56), {0x80, 0x31, 0x40}}));  // type 3, frequency code 1
  auto mpeg1 = [](uint8_t presentation) {
    // mpeg1(3) ends in 0x32: presentation 3 and frequency code 2. HDMV passes the 3 through, while
    // SESF turns 3 into two channels and 1 into one.
    return descriptor(0x05, cat({be32(0x53455346), {0x00, 0x03, static_cast<uint8_t>(presentation << 4 | 0x2)}}));
  };
  struct Case {
    const char* name;
    uint32_t registration;  // of the programme; HDMV in stream mode 3
    uint8_t type;
    Bytes descriptors;
    uint32_t frequency;
    uint8_t channels;
  } cases[] = {
      {"AC-3, HDMV", 0x48444D56, 0x81, ac3, 32000, 2},
      {"AC-3, SESF", 0x53455346, 0x81, ac3, 2, 2},
      {"AC-3 alone, no registration", 0, 0x81, ac3, 32000, 2},
      {"LPCM, HDMV", 0x48444D56, 0x80, lpcm, 1, 3},
      {"LPCM, SESF", 0x53455346, 0x80, lpcm, 1, 3},
      {"MPEG-1, HDMV", 0x48444D56, 0x03, mpeg1(3), 2, 3},
      {"MPEG-1 mono, SESF", 0x53455346, 0x03, mpeg1(1), 2, 1},
      {"MPEG-1 stereo, SESF", 0x53455346, 0x03, mpeg1(3), 2, 2},
  };
  for (const Case& c : cases) {
    ClipBuilder clip;
    const bool hdmv = c.registration == 0x48444D56;
    if (hdmv) clip.video_pid = 0x1011;
    // Placed at programme level, where it selects how the audio descriptors are read; stream mode
    // 3 would refuse the clip without it.
    if (c.registration) clip.program_descriptors = descriptor(0x05, be32(c.registration));
    clip.extra = {{c.type, 0x1100, c.descriptors}};
    clip.run(10, 90000);
    const Analysis a = analyse(clip.mux.ts192(), hdmv ? 3 : 0);
    ASSERT_EQ(a.code, 0) << c.name;
    ASSERT_EQ(a.info.stc.size(), 1u) << c.name;
    ASSERT_EQ(a.info.stc[0].audio.size(), 1u) << c.name;
    EXPECT_EQ(a.info.stc[0].audio[0].sampling_frequency, c.frequency) << c.name;
    EXPECT_EQ(a.info.stc[0].audio[0].channels, c.channels) << c.name;
  }
}

TEST(Collection, ArrivalTimesAndTheFirstPicture) {
  ClipBuilder clip;
  clip.video_pid = 0x1011;
  clip.run(10, 90000);
  clip.jump(900000);
  clip.run(10, 909000);
  const Bytes ts = clip.mux.ts192(1000, 1500);
  // Collection mode 1: a note every 30 packets (interval 150 x 300 = 45,000 ticks), one
  // arrival-time record per sequence, and only the first entry of each stream, which is
  // enough for a sequence.
  const Analysis tu = analyse(ts, 0, 1, 5000, 150);
  ASSERT_EQ(tu.info.stc.size(), 2u);
  EXPECT_EQ(tu.info.stc[0].video[0].entries.size(), 1u);
  EXPECT_EQ(tu.info.stc[1].presentation_start, 909000);
  EXPECT_EQ(tu.info.tu_interval, 150u);
  ASSERT_GT(tu.info.tu_notes.size(), 2u);
  EXPECT_EQ(tu.info.tu_notes[0].ATS, 1000u);
  // The stamps rise by 1500 a packet, so 45,000 ticks have passed at packet 30, whose stamp is
  // 46000.
  EXPECT_EQ(tu.info.tu_notes[1].SPN, 30u);
  EXPECT_EQ(tu.info.stc_tu.size(), 2u);

  // Collection mode 2: the first PES packet of PID 0x1011 behind its header.
  BDAVS_HANDLE h = nullptr;
  BDAVS_createSeekHdl(&h);
  _BDAVS_CONFIGURE config{2, 0, 0};
  BDAVS_setConfigure(h, 1, &config, 0);
  BDAVS_detectConfigure(h);
  BDAVS_seekStream(h, ts.data(), static_cast<uint32_t>(ts.size()), 0);
  BDAVS_seekStream(h, nullptr, 0, 1);
  _BDAVS_ATC_STREAM_INFO* info = nullptr;
  ASSERT_EQ(BDAVS_getProperty(h, &info), 0);
  const Bytes expected = clip.frame_es(true);
  // The picture spans several transport packets, so equality with the bare elementary stream shows
  // that they were joined in order, without packet or PES headers.
  ASSERT_EQ(info->first_picture_length, expected.size());
  EXPECT_EQ(Bytes(info->first_picture, info->first_picture + expected.size()), expected);
  // Comes last because first_picture belongs to the handle's result and is read just above.
  BDAVS_deleteHandle(h);
}

}  // namespace
