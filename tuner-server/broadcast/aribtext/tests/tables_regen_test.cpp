// The committed character tables are what the generator writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/testing/testing.h"

namespace {

// Runs the Python table generator into a scratch file and compares its output byte for byte with
// the source in the tree, so a change to only one of the two fails.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(CharacterTables, RegeneratingGivesTheCommittedSource) {
  const std::string root = quarn::testing::source_dir();
  const std::string out = quarn::testing::home() + "/aribtext_tables.cpp";
  const std::string cmd = std::string(ARIBTEXT_PYTHON3) + " " + root +
                          "/tools/aribtext-tables/gen.py " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string committed = slurp(root + "/platform/broadcast/aribtext_tables.cpp");
  // slurp returns an empty string for a file it cannot open; without this check two unreadable
  // files would compare equal.
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(slurp(out) == committed) << "run: python3 tools/aribtext-tables/gen.py "
                                          "platform/broadcast/aribtext_tables.cpp";
}

}  // namespace
