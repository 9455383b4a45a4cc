// GoogleTest main for every test executable: each test process gets its own QUARN_HOME, so
// tests running in parallel never share a file. Set QUARN_KEEP_HOME=1 to keep it for a look.
#include <cstdlib>
#include <cstdio>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string home = quarn::testing::make_temp_dir("quarn-home");
  setenv("QUARN_HOME", home.c_str(), 1);
  int rc = RUN_ALL_TESTS();
  const char* keep = std::getenv("QUARN_KEEP_HOME");
  if (keep && *keep == '1')
    std::fprintf(stderr, "QUARN_HOME kept at %s\n", home.c_str());
  else
    quarn::testing::remove_tree(home);
  return rc;
}
