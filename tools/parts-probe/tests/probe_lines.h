// The JSON lines of a parts-probe or psi-check run, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"

namespace parts_probe_test {

using Lines = std::vector<picojson::value>;

// Runs the command; its lines that are JSON objects.
inline Lines run(const std::string& command, int* status) {
  const std::string out = quarn::testing::command_output(command, status);
  Lines lines;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    picojson::value v;
    if (!line.empty() && line[0] == '{' && quarn::json_parse(line, &v)) lines.push_back(v);
  }
  return lines;
}

// A tsgen broadcast at the HD size, 1440x1080 interlaced, with `options` (fixed time); made
// once per machine. Its folder.
inline std::string hd_broadcast(const std::string& options, int seconds = 4) {
  const std::string dir = quarn::testing::tool_fixture_path(
      "parts-create", "tsgen hd " + std::to_string(seconds) + " " + options, "");
  EXPECT_TRUE(quarn::testing::make_fixture(
      dir, quarn::testing::bin_dir() + "/tsgen --preset default --seconds " + std::to_string(seconds) +
               " --time 2026-12-01T10:00:00+09:00 --video-size 1440x1080 --interlaced " + options +
               " --out @OUT@ >/dev/null 2>&1"));
  return dir;
}

}  // namespace parts_probe_test
