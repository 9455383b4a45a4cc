// From outside: audio-codecs-probe ac3 turns six channels of PCM into an AC-3 stream that
// passes FFmpeg's CRC gate and that ffprobe reads as 5.1(side), 48 kHz, 384 kbit/s; the
// dual-mono mode reports the 2/0 coding of its 1+1 request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tools/testing/testing.h"

namespace {

// Makes test tones with FFmpeg, encodes them with the probe through the shell, and checks both the
// probe's printed lines and the stream it wrote. run yields just an exit status, or -1 if the
// shell did not exit normally; output_of yields just the text, so a failed probe shows up as
// missing lines.
int run(const std::string& cmd) {
  const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Captures stdout alone and returns an empty string if the pipe cannot be opened, which the
// searches below then report as a failure.
std::string output_of(const std::string& cmd) {
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

TEST(Ac3Probe, SixChannelsToAFiveOneStream) {
  const std::string dir = quarn::testing::home(), probe = quarn::testing::bin_dir() + "/audio-codecs-probe";
  ASSERT_EQ(run("ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|"
                "0.3*sin(2*PI*60*t)|0.2*sin(2*PI*880*t)|0.2*sin(2*PI*990*t):s=48000:d=1' -f s16le '" + dir + "/six.s16'"),
            0);
  const std::string lines = output_of(probe + " ac3 '" + dir + "/six.s16' '" + dir + "/six.ac3' --mode 7 --lfe 1 --channels 6");
  EXPECT_NE(lines.find("\"frame\":30,\"bytes\":1536,\"acmod_asked\":7,\"acmod\":7"), std::string::npos) << lines;
  // One second is 48000 samples, or 31.25 frames of 1536 samples, so a quarter frame is left for
  // the release to write as a full one. At 384 kbit/s, 32 ms take 1536 bytes.
  EXPECT_NE(lines.find("{\"release\":0,\"written\":1536}"), std::string::npos) << lines;
  // With explode and -xerror a CRC mismatch becomes a nonzero exit status.
  EXPECT_EQ(run("ffmpeg -nostdin -xerror -err_detect crccheck+explode -i '" + dir + "/six.ac3' -f null -"), 0);
  const std::string info = output_of("ffprobe -v error -show_entries stream=channel_layout,sample_rate,bit_rate -of csv=p=0 '" +
                                     dir + "/six.ac3'");
  EXPECT_NE(info.find("48000,5.1(side),384000"), std::string::npos) << info;
  // Dual mono: asked 0, coded 2.
  ASSERT_EQ(run("ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):s=48000:d=0.2' -f s16le '" +
                dir + "/two.s16'"),
            0);
  const std::string dual = output_of(probe + " ac3 '" + dir + "/two.s16' '" + dir + "/two.ac3' --mode 0");
  EXPECT_NE(dual.find("\"acmod_asked\":0,\"acmod\":2"), std::string::npos) << dual;
}

}  // namespace
