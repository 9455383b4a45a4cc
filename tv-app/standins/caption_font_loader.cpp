// stands in for: tv-app/ui/player/af_loader.cpp
// The caption font loader: no caption font is registered yet, so no title holds characters
// of it to filter.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void AFLoaderLoad() {}
void AFLoaderUnload() {}
std::string filterAribGaiji(const std::string& text) { return text; }

}  // namespace mirsk
