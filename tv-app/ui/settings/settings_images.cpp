/*
 * Builds the path of a picture under the installed resources directory and tests that the file can
 * be read; an empty name never exists.
 */
#include "tv-app/ui/settings/settings_images.h"

#include <unistd.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"

namespace mirsk {

std::string settingsImagePath(const std::string& name) {
  return quarn::paths::join(quarn::paths::join(quarn::install::resources_dir(), "images"), name + ".png");
}

bool settingsImageExists(const std::string& name) {
  return !name.empty() && ::access(settingsImagePath(name).c_str(), R_OK) == 0;
}

}  // namespace mirsk
