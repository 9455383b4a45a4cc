/*
 * Turns ffmpeg command lines into cached files and byte vectors, and plays such bytes through the
 * decoder's C interface. A stream from make_stream can go to reference_frames for the expected
 * pictures and to decode for the actual ones, which a test then compares. Failures come back as
 * empty or shorter results, so callers need to check sizes before comparing contents.
 */
#include "tv-app/decoders/h264/baseline/tests/h264b_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/decode/h264b-decode/access_units.h"
#include "tools/testing/testing.h"

namespace h264b_test {

std::string work_path(const std::string& name) { return quarn::testing::home() + "/" + name; }

std::string run(const std::string& command) { return quarn::testing::command_output(command); }

namespace {

// Streams and reference decodes are kept in the tool fixtures' folder, named by a hash of what
// made them, so the test processes share them; each file is renamed into place whole, so
// processes running side by side never read a partial one.
std::string cache_path(const std::string& what, const char* ext) {
  return quarn::testing::tool_fixture_path("h264b-fixtures", what, ext);
}

bool produce(const std::string& path, const std::string& commandWithOut) {
  return quarn::testing::make_fixture(path, commandWithOut);
}

}  // namespace

std::vector<uint8_t> make_stream(const std::string& source, int frames, const std::string& options) {
  // A caller that names a profile also loses the default level, so it has to pass its own -level
  // if that matters.
  const bool profileGiven = options.find("-profile:v") != std::string::npos;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + source + "\" -frames:v " +
                          std::to_string(frames) + " -c:v libx264 -pix_fmt yuv420p " +
                          (profileGiven ? "" : "-profile:v baseline -level 3.0 ") + options +
                          " -f h264 @OUT@";
  // The whole command is the cache key, with @OUT@ still in it, so changing the source, frame
  // count or options gives another file.
  const std::string path = cache_path(cmd, ".264");
  if (!produce(path, cmd)) return {};
  return quarn::testing::read_bytes(path);
}

std::vector<std::vector<uint8_t>> reference_frames(const std::vector<uint8_t>& stream,
                                                   int frameBytes,
                                                   const std::string& decoderOptions) {
  const std::string bytes(stream.begin(), stream.end());
  // Keyed by the stream's contents: equal streams share one input file, whatever made them.
  const std::string in = cache_path(bytes, ".in.264");
  if (access(in.c_str(), R_OK) != 0) {
    // The process id keeps parallel writers off each other's temporary file; the rename then puts
    // a complete file in place.
    const std::string tmp = in + ".tmp" + std::to_string(getpid());
    std::ofstream f(tmp, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    std::rename(tmp.c_str(), in.c_str());
  }
  // Decoder options stand before -i because ffmpeg applies them to the input that follows.
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 " + decoderOptions + " -i " + in +
                          " -f rawvideo -pix_fmt yuv420p @OUT@";
  std::vector<std::vector<uint8_t>> frames;
  const std::string out = cache_path(cmd, ".yuv");
  if (!produce(out, cmd)) return frames;
  auto yuv = quarn::testing::read_bytes(out);
  // Cuts whole frames only and drops a short tail; frameBytes must be above zero or pos would not
  // advance. At 176x144 a frame is 38016 bytes, so 76032 bytes give two.
  for (size_t pos = 0; pos + size_t(frameBytes) <= yuv.size(); pos += size_t(frameBytes))
    frames.emplace_back(yuv.begin() + long(pos), yuv.begin() + long(pos) + frameBytes);
  return frames;
}

std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  for (const auto& s : h264b_tools::split_access_units(stream.data(), stream.size()))
    units.emplace_back(stream.begin() + long(s.offset), stream.begin() + long(s.offset + s.length));
  return units;
}

std::vector<std::vector<uint8_t>> nal_units(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  // Matches the three-byte start code, so with 00 00 00 01 the unit begins at the second zero.
  for (size_t i = 0; i + 2 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i), i += 2;
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Zeros before the next start code, including the first of a four-byte one, are trimmed; the
    // last unit keeps its trailing zeros.
    size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    while (end > starts[k] + 3 && k + 1 < starts.size() && b[end - 1] == 0) --end;
    units.emplace_back(b.begin() + long(starts[k]), b.begin() + long(end));
  }
  return units;
}

Decoded decode_units(const std::vector<std::vector<uint8_t>>& units, const Settings& settings) {
  Decoded d;
  QvxH264BDecHandler* h = nullptr;
  if (QvH264BDec_CreateHandle(&h) != 0) return d;
  QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, settings.maximumSize);
  QvH264BDec_SetConfiguration(h, QvH264BDecItemColorSpace, uint32_t(settings.colorSpace));
  QvH264BDec_SetConfiguration(h, QvH264BDecItemDeblockingMode, uint32_t(settings.deblockingMode));
  // Four bytes per pixel at 720x576, a multiple of 16 as aligned_alloc needs.
  const size_t bufferBytes = 720 * 576 * 4;
  void* buffer = std::aligned_alloc(16, bufferBytes);
  for (const auto& unit : units) {
    QvH264BDecPictureInfo info{};
    const int32_t r = QvH264BDec_Decode(h, unit.data(), int32_t(unit.size()), &info);
    d.results.push_back(r);
    // Other results are recorded, but no picture is fetched for them.
    if (r != 1 && r != 2) continue;
    d.infos.push_back(info);
    int32_t more = 1;
    while (more == 1) {
      int32_t number = -1;
      // The fill exposes bytes the decoder left unwritten, which could otherwise pass as the
      // previous picture's.
      std::memset(buffer, 0xA5, bufferBytes);
      // A return of 1 means another picture waits, so one call can add two frames and numbers but
      // a single info.
      more = QvH264BDec_GetOutputBuffer(h, buffer, &number);
      if (more < 0) break;
      d.pictureNumbers.push_back(number);
      const auto* p = static_cast<const uint8_t*>(buffer);
      d.frames.emplace_back(p, p + info.dataSize);
    }
  }
  std::free(buffer);
  QvH264BDec_DestroyHandle(h);
  return d;
}

Decoded decode(const std::vector<uint8_t>& stream, const Settings& settings) {
  return decode_units(access_units(stream), settings);
}

}  // namespace h264b_test
