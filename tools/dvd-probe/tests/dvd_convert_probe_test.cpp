// dvd-probe convert from outside: a broadcast-like transport stream converted by the DVD-VR
// translator as the move filter drives it, its trace of the chunks reaching the VOB divider and
// the multiplexer, a pause with the repeated VOBU, and the program stream read by ffprobe.
#include <gtest/gtest.h>

#include "disc-writer/move/dvd-graph/tests/graph_support.h"
#include "tools/dvd-probe/tests/probe_run.h"

namespace {

using dvd_probe_test::probe;

TEST(DvdConvert, TraceOrderPauseAndOutput) {
  dvdg::TempDir dir;
  const dvdg::Bytes ts = dvdg::tsgenBroadcast(3.0);
  ASSERT_FALSE(ts.empty());
  const std::string in = dir.path("in.ts"), out = dir.path("out.vob");
  dvdg::writeFile(in, ts);
  // The pause falls after the first VOBU (the transcoder's first holds about 130,000 bytes).
  const auto lines = probe("convert '" + in + "' --out '" + out + "' --trace --pause-bytes 200000 --chunk 65536");
  int64_t lastAudio = -1, gops = 0, vobus = 0, repeated = -1, pauses = 0;
  bool audioAfter = false;
  std::vector<quarn::Dictionary> vobuLines;
  std::vector<std::pair<int64_t, int64_t>> picturesAfterAudio;  // (picture time, audio time)
  for (const auto& l : lines) {
    if (l.count("at")) {
      const std::string at = *l.at("at").string();
      const int64_t pin = l.at("pin").to_integer(), time = l.at("time").to_integer();
      if (at == "divider" && pin == 1) lastAudio = time;
      if (at == "muxer" && pin == 0) {
        picturesAfterAudio.emplace_back(time, lastAudio);
        gops += l.at("mark").to_integer() == 0xB3;
      }
      if (at == "muxer" && pin == 1) audioAfter = true;
    } else if (l.count("vobu")) {
      vobuLines.push_back(l);
    } else if (l.count("pause")) {
      ++pauses;
      EXPECT_EQ(*l.at("pause").string(), "0x80080BBE");
      repeated = static_cast<int64_t>(vobuLines.size());
    }
  }
  EXPECT_TRUE(audioAfter);
  // Every picture the multiplexer receives while audio flows is older than the audio chunk
  // that released it (the end of data releases the rest).
  size_t released = 0;
  for (const auto& [picture, audio] : picturesAfterAudio)
    if (audio >= 0 && picture < audio) ++released;
  EXPECT_GE(released + 30, picturesAfterAudio.size());
  ASSERT_EQ(pauses, 1);
  ASSERT_GT(repeated, 0);
  ASSERT_LT(repeated, static_cast<int64_t>(vobuLines.size()));
  // The VOBU before the pause comes again after it, not opening a VOB.
  EXPECT_EQ(vobuLines[repeated].at("time").to_integer(), vobuLines[repeated - 1].at("time").to_integer());
  EXPECT_EQ(vobuLines[repeated].at("bytes").to_integer(), vobuLines[repeated - 1].at("bytes").to_integer());
  EXPECT_EQ(vobuLines[repeated].at("new_vob").to_integer(), 0);
  vobus = static_cast<int64_t>(vobuLines.size()) - 1;
  // One VOBU per GOP (a last GOP of one picture may join the VOBU before it at the end).
  EXPECT_LE(vobus, gops);
  EXPECT_GE(vobus, gops - 1);
  const auto& last = lines.back();
  EXPECT_EQ(last.at("result").to_integer(), 0);
  EXPECT_EQ(last.at("vobus").to_integer(), vobus + 1);

  int status = -1;
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of csv=p=0 '" + out + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(streams.find("mpeg2video,720,480"), std::string::npos) << streams;
  EXPECT_NE(streams.find("mp2,48000"), std::string::npos) << streams;

  // Giving up at the pause: the suspended PutStream's result 1.
  const auto given = probe("convert '" + in + "' --out '" + out + "' --pause-bytes 100000 --resume 0 --chunk 65536");
  EXPECT_EQ(given.back().at("result").to_integer(), 1);
}

}  // namespace

namespace {

TEST(DvdConvert, LayoutChangesOpenVobsAndANewVideoPidContinues) {
  dvdg::TempDir dir;
  // Stereo, then 5.1 with the video moved to a new PID, then mono; AC-3 keeps 5.1.
  const dvdg::Bytes ts = dvdg::broadcastTs({{2.0, 2, 0x111}, {2.0, 6, 0x121}, {2.0, 1, 0x121}});
  ASSERT_FALSE(ts.empty());
  const std::string in = dir.path("in.ts"), out = dir.path("out.vob");
  dvdg::writeFile(in, ts);
  const auto lines = probe("convert '" + in + "' --out '" + out + "' --audio ac3 --downmix 0 --trace");
  std::vector<int64_t> pictures, layouts;
  int64_t newVobs = 0, vobus = 0;
  for (const auto& l : lines) {
    if (l.count("at") && *l.at("at").string() == "muxer" && l.at("pin").to_integer() == 0)
      pictures.push_back(l.at("time").to_integer());
    if (l.count("at") && *l.at("at").string() == "divider" && l.at("pin").to_integer() == 1) {
      const int64_t layout = l.at("layout").to_integer();
      if (layouts.empty() || layouts.back() != layout) layouts.push_back(layout);
    }
    if (l.count("vobu")) {
      ++vobus;
      newVobs += l.at("new_vob").to_integer();
    }
  }
  EXPECT_EQ(layouts, (std::vector<int64_t>{2, 6, 1}));
  // A VOB opens at each change of layout class and nowhere else.
  EXPECT_EQ(newVobs, 2);
  EXPECT_EQ(lines.back().at("vobs").to_integer(), 3);
  // The pictures of the new PID continue the time line: one frame apart throughout.
  std::sort(pictures.begin(), pictures.end());
  ASSERT_GT(pictures.size(), 150u);
  // (The last PES of the stream, unbounded, is never handed on: only the last GOP may miss
  // its last picture.)
  size_t gaps = 0;
  for (size_t i = 1; i < pictures.size(); ++i)
    if (pictures[i] - pictures[i - 1] != 3003 && pictures[i] < pictures.back() - 15 * 3003) {
      ADD_FAILURE() << "gap " << pictures[i - 1] << " to " << pictures[i];
      ++gaps;
    }
  EXPECT_EQ(gaps, 0u);
  int status = -1;
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + out + "'", &status);
  EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
}

}  // namespace
