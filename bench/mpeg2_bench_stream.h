// The interlaced HD MPEG-2 stream of the MPEG-2 benchmarks: testsrc2 scrolling with noise,
// 1440x1080 top field first, made by ffmpeg (MPEG2_BENCH_FFMPEG, the benchmark's own define)
// with the same command as bench_mpeg2's, so one build makes it once; a sequence end code
// follows its last picture. Empty when ffmpeg fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testing/testing.h"

namespace bench {

inline std::vector<uint8_t> hd_interlaced_mpeg2(int frames) {
  const std::string source = std::string("-f lavfi -i testsrc2=s=1440x1080:r=30000/1001 -frames:v ") +
                             std::to_string(frames) +
                             " -vf scroll=horizontal=0.0013:vertical=0.0021,noise=alls=12:allf=t";
  const std::string command =
      std::string(MPEG2_BENCH_FFMPEG) + " -nostdin -loglevel error -y " + source +
      ",setfield=tff -c:v mpeg2video -profile:v 4 -level:v 4 -flags +ildct+ilme -top 1 -g 15 -bf 2"
      " -intra_vlc 1 -non_linear_quant 1 -qmax 28 -b:v 18M -maxrate 18M -bufsize 9781248"
      " -f mpeg2video '@OUT@'";
  const std::string path = quarn::testing::fixture_path("bench-mpeg2", command, ".m2v");
  if (!quarn::testing::make_fixture(path, command)) return {};
  std::vector<uint8_t> bytes = quarn::testing::read_bytes(path);
  static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  bytes.insert(bytes.end(), kEnd, kEnd + 4);
  return bytes;
}

}  // namespace bench
