// The pictures of the connection and setup panes: PNG files named after the bundle's image
// names under the resources directory's images/ folder (share/quarn/images), made at build
// time. A name without a file is missing (and skipped by the animations).
#pragma once

#include <string>

namespace mirsk {

std::string settingsImagePath(const std::string& name);
bool settingsImageExists(const std::string& name);

}  // namespace mirsk
