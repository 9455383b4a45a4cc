// stands in for: tv-app/ui/player/arib_string.cpp
// The external-character filter of the caption font's text extension: until it exists, no
// title is filtered.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

std::string filterAribGaiji(const std::string& text) { return text; }

}  // namespace mirsk
