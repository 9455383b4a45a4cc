// The JSON lines of a parts-probe or psi-check run, for the tests.
#pragma once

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

}  // namespace parts_probe_test
