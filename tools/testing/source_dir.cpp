// The source tree's top, the one object given the build's own folder: the compiler cache hashes
// a definition as it stands, so every other object stays the same in a build in another folder.
#include "tools/testing/testing.h"

namespace quarn::testing {

std::string source_dir() { return QUARN_TESTING_SOURCE_DIR; }

}  // namespace quarn::testing
