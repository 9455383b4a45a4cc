// The steps the BDAV seeker tests share: a clip's source packets fed through a seeker into its
// file in the translator's blocks, and a clip file read by ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc-writer/base/stream/stages.h"
#include "tools/testing/testing.h"

namespace bdav_test {

// Each 196,608-byte block analysed, then written; a failure is a test failure.
inline void feed(IQvStreamSeeker* seeker, IQvFileObject* file, const std::vector<uint8_t>& packets) {
  constexpr size_t kBlock = 196608;
  std::vector<uint8_t> block;
  for (size_t at = 0; at < packets.size(); at += kBlock) {
    block.assign(packets.begin() + at, packets.begin() + std::min(packets.size(), at + kBlock));
    ASSERT_EQ(seeker->SeekStream(block.data(), uint32_t(block.size()), nullptr), S_OK);
    uint32_t written = 0;
    ASSERT_EQ(file->Write(block.data(), uint32_t(block.size()), &written), S_OK);
    ASSERT_EQ(written, block.size());
  }
}

// ffprobe reads the clip as an MPEG transport stream of MPEG-2 video and AAC lasting about
// `seconds`.
inline void expect_clip(const std::string& path, double seconds) {
  int status = -1;
  const std::string out = quarn::testing::command_output(
      "ffprobe -v error -show_entries format=format_name,duration:stream=codec_name -of default=nw=1 '" + path + "'",
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("format_name=mpegts"), std::string::npos) << out;
  EXPECT_NE(out.find("codec_name=mpeg2video"), std::string::npos) << out;
  EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
  const size_t d = out.find("duration=");
  ASSERT_NE(d, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(d + 9)), seconds, 0.5) << out;
}

}  // namespace bdav_test
