#include "tv-app/decoders/h264/baseline/tests/h264b_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "tools/decode/h264b-decode/access_units.h"
#include "tools/testing/testing.h"

namespace h264b_test {

std::string work_path(const std::string& name) { return quarn::testing::home() + "/" + name; }

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<uint8_t> make_stream(const std::string& source, int frames, const std::string& options) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  const std::string key = source + "|" + std::to_string(frames) + "|" + options;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const std::string path = work_path("fixture-" + std::to_string(cache.size()) + ".264");
  const bool profileGiven = options.find("-profile:v") != std::string::npos;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + source + "\" -frames:v " +
                          std::to_string(frames) + " -c:v libx264 -pix_fmt yuv420p " +
                          (profileGiven ? "" : "-profile:v baseline -level 3.0 ") + options +
                          " -f h264 " + path;
  if (std::system(cmd.c_str()) != 0) return {};
  auto bytes = quarn::testing::read_bytes(path);
  cache[key] = bytes;
  return bytes;
}

std::vector<std::vector<uint8_t>> reference_frames(const std::vector<uint8_t>& stream,
                                                   int frameBytes,
                                                   const std::string& decoderOptions) {
  static int counter = 0;
  const std::string in = work_path("ref-in-" + std::to_string(counter) + ".264");
  const std::string out = work_path("ref-out-" + std::to_string(counter++) + ".yuv");
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 " + decoderOptions + " -i " + in +
                          " -f rawvideo -pix_fmt yuv420p " + out;
  std::vector<std::vector<uint8_t>> frames;
  if (std::system(cmd.c_str()) != 0) return frames;
  auto bytes = quarn::testing::read_bytes(out);
  for (size_t pos = 0; pos + size_t(frameBytes) <= bytes.size(); pos += size_t(frameBytes))
    frames.emplace_back(bytes.begin() + long(pos), bytes.begin() + long(pos) + frameBytes);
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
  for (size_t i = 0; i + 2 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i), i += 2;
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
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
  const size_t bufferBytes = 720 * 576 * 4;
  void* buffer = std::aligned_alloc(16, bufferBytes);
  for (const auto& unit : units) {
    QvH264BDecPictureInfo info{};
    const int32_t r = QvH264BDec_Decode(h, unit.data(), int32_t(unit.size()), &info);
    d.results.push_back(r);
    if (r != 1 && r != 2) continue;
    d.infos.push_back(info);
    int32_t more = 1;
    while (more == 1) {
      int32_t number = -1;
      std::memset(buffer, 0xA5, bufferBytes);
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
