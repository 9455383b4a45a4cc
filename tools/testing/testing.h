// Test support shared by every test executable.
#pragma once

#include <string>

namespace quarn::testing {

// Creates a fresh directory below $TMPDIR (or /tmp) and returns its path; aborts the test
// process when that fails, since no test can run without somewhere to write.
std::string make_temp_dir(const char* prefix = "quarn-test");

// Removes a directory tree; missing paths are ignored.
void remove_tree(const std::string& path);

// The QUARN_HOME of this test process (set by the test main before any test runs).
std::string home();

// Directory of the running test executable (where the built programs sit beside it).
std::string bin_dir();

}  // namespace quarn::testing
