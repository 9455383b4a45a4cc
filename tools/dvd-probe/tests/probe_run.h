// Runs dvd-probe of the build with the arguments: its JSON lines. Without `status` a non-zero
// exit status is a test failure; with it, the status is handed back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace dvd_probe_test {

inline std::vector<quarn::Dictionary> probe(const std::string& args, int* status = nullptr) {
  int s = -1;
  const std::string out =
      quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/dvd-probe' " + args + " 2>&1", &s);
  if (status) *status = s;
  else EXPECT_EQ(s, 0) << args << "\n" << out.substr(0, 2000);
  return quarn::testing::json_lines(out);
}

}  // namespace dvd_probe_test
