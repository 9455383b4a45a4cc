// Runs bdav-probe packetize for the tests and reads its lines back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"

namespace bdav_probe_test {

struct ProbeRun {
  int status = -1;
  std::string output;  // standard output and error
  std::string clip;    // the clip's path
  std::vector<picojson::value> all;
  picojson::value final_line;  // the line with "progress_time" (null when none came)

  // The lines that carry `key`.
  std::vector<picojson::value> lines(const std::string& key) const {
    std::vector<picojson::value> out;
    for (const picojson::value& v : all)
      if (v.is<picojson::object>() && v.contains(key)) out.push_back(v);
    return out;
  }
};

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// `bdav-probe packetize IN --out <home>/clip-N.m2ts ARGS`.
inline ProbeRun packetize(const std::string& in, const std::string& args) {
  static int runs = 0;
  ProbeRun r;
  r.clip = quarn::testing::home() + "/clip-" + std::to_string(runs++) + ".m2ts";
  r.output = quarn::testing::command_output(quarn::testing::bin_dir() + "/bdav-probe packetize '" + in + "' --out '" +
                                                r.clip + "' " + args + " 2>&1",
                                            &r.status);
  size_t at = 0;
  while (at < r.output.size()) {
    const size_t end = r.output.find('\n', at);
    const std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? r.output.size() : end + 1;
    picojson::value v;
    if (!line.empty() && line[0] == '{' && quarn::json_parse(line, &v)) {
      r.all.push_back(v);
      if (v.contains("progress_time")) r.final_line = v;
    }
  }
  return r;
}

// The arrival time stamps of the clip's source packets, unwrapped: from 0 at the first.
inline std::vector<int64_t> arrival_times(const std::vector<uint8_t>& clip) {
  std::vector<int64_t> out;
  int64_t time = 0;
  uint32_t last = 0;
  for (size_t i = 0; (i + 1) * 192 <= clip.size(); ++i) {
    const uint8_t* h = clip.data() + i * 192;
    const uint32_t stamp = uint32_t((h[0] & 0x3F) << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    if (i > 0) time += (stamp - last) & 0x3FFFFFFFu;
    last = stamp;
    out.push_back(time);
  }
  return out;
}
inline int64_t ats(const std::vector<uint8_t>& clip, size_t index) { return arrival_times(clip).at(index); }

}  // namespace bdav_probe_test
