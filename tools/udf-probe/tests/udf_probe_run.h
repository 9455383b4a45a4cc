// What the udf-probe tests share: udf-probe run as a command (its JSON lines and exit status,
// its stderr kept in the test's home), udfinfo's key=value lines, numbers of a JSON line and the
// byte patterns the tests write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace udf_probe_test {

typedef std::vector<uint8_t> Bytes;

// n bytes of a generator that differs with the seed.
inline Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = quarn::testing::home(); }
  std::string image(const std::string& name) const { return home_ + "/" + name; }
  std::vector<quarn::Dictionary> probe(const std::string& args, int* status) {
    return quarn::testing::json_lines(quarn::testing::command_output(
        "'" + quarn::testing::bin_dir() + "/udf-probe' " + args + " 2>>'" + home_ + "/probe.err'", status));
  }
  // udfinfo's key=value lines.
  std::map<std::string, std::string> udfinfo(const std::string& path) {
    int status = -1;
    const std::string out = quarn::testing::command_output("udfinfo '" + path + "' 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << "udfinfo (package udftools) on " << path;
    std::map<std::string, std::string> keys;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }
  static std::string key(const std::map<std::string, std::string>& keys, const char* name) {
    const auto it = keys.find(name);
    return it == keys.end() ? std::string() : it->second;
  }
  static int64_t num(const quarn::Dictionary& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? -1 : it->second.to_integer();
  }
  std::string home_;
};

}  // namespace udf_probe_test
