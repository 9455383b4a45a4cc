#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/qvx_h264_nalu_separator.h"

namespace hp_test {

namespace {

// Files are named by a hash of what made them, so the test processes share them (in the tool
// fixtures' folder); each is renamed into place whole, so processes side by side never read a
// partial one.
std::string cache_path(const std::string& what, const char* ext) {
  return quarn::testing::tool_fixture_path("h264hp-fixtures", what, ext);
}

bool produce(const std::string& path, const std::string& commandWithOut) {
  return quarn::testing::make_fixture(path, commandWithOut);
}

}  // namespace

std::string run(const std::string& command) { return quarn::testing::command_output(command); }

std::vector<uint8_t> make_stream(const std::string& source, int frames, const std::string& options) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + source + "\" -frames:v " +
                          std::to_string(frames) + " -c:v libx264 -pix_fmt yuv420p " + options + " -f h264 @OUT@";
  const std::string path = cache_path(cmd, ".264");
  if (!produce(path, cmd)) return {};
  return quarn::testing::read_bytes(path);
}

std::string stream_file(const std::vector<uint8_t>& stream) {
  const std::string bytes(stream.begin(), stream.end());
  const std::string path = cache_path(bytes, ".in.264");
  if (access(path.c_str(), R_OK) != 0) {
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    std::ofstream f(tmp, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    std::rename(tmp.c_str(), path.c_str());
  }
  return path;
}

std::vector<std::vector<uint8_t>> nal_units(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> out;
  QvxH264NALUSeparatorHandle h = nullptr;
  if (QvxH264NALUSeparator_CreateHandle(&h) != 0) return out;
  auto drain = [&] {
    uint8_t* data = nullptr;
    int len = 0, type = 0;
    while (QvxH264NALUSeparator_Lock(h, &data, &len, &type) == 0) {
      out.emplace_back(data, data + len);
      QvxH264NALUSeparator_Unlock(h);
    }
  };
  int count = 0;
  QvxH264NALUSeparator_Parse(h, stream.data(), static_cast<int>(stream.size()), &count);
  drain();
  QvxH264NALUSeparator_InterruptParse(h, &count);
  drain();
  QvxH264NALUSeparator_DestroyHandle(h);
  return out;
}

bool TraceUnit::get(const std::string& name, int64_t* value, size_t from, size_t* at) const {
  for (size_t i = from; i < fields.size(); ++i) {
    if (fields[i].first != name) continue;
    *value = fields[i].second;
    if (at) *at = i;
    return true;
  }
  return false;
}

std::vector<TraceUnit> trace_headers(const std::vector<uint8_t>& stream) {
  const std::string log = run("ffmpeg -nostdin -nostats -hide_banner -i " + stream_file(stream) +
                              " -c copy -bsf:v trace_headers -f null - 2>&1");
  static const std::regex prefix(R"(^\[trace_headers @ [0-9a-fx]+\] (.*)$)");
  static const std::regex field(R"(^\d+\s+(\S+)\s+[01]*\s*= (-?\d+)\s*$)");
  std::vector<TraceUnit> units;
  bool inPackets = false;
  std::istringstream lines(log);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, prefix)) continue;
    const std::string text = m[1];
    if (text.rfind("Packet:", 0) == 0) {
      inPackets = true;
      continue;
    }
    if (!inPackets) continue;
    std::smatch f;
    if (std::regex_match(text, f, field)) {
      if (!units.empty()) units.back().fields.emplace_back(f[1], std::stoll(f[2]));
    } else if (text == "Sequence Parameter Set" || text == "Picture Parameter Set" || text == "Slice Header" ||
               text == "Supplemental Enhancement Information" || text == "Subset Sequence Parameter Set" ||
               text == "Access Unit Delimiter" || text == "End of Sequence" || text == "End of Stream" ||
               text.find("Slice") != std::string::npos) {
      units.push_back(TraceUnit{text, {}});
    } else if (!units.empty()) {
      // A message name inside an SEI unit: kept as a marker field.
      units.back().fields.emplace_back("#" + text, 0);
    }
  }
  return units;
}

}  // namespace hp_test
