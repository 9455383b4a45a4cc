/*
 * Tests a path step by step and stores only its resolved form.
 */
#include "disc-writer/app/ui/move_defaults.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/defaults/user_defaults.h"

namespace tolva {

bool storeMoveTempVolumePath(quarn::UserDefaults& defaults, const std::string& path) {
  // c_str() ends at an embedded NUL, so the calls below would check a shorter path than the string
  // holds.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return false;
  struct stat st {};
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  defaults.set(kMoveTempVolumePathKey, std::string(resolved));
  return true;
}

}  // namespace tolva
