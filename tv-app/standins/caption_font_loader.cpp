// stands in for: tv-app/ui/player/af_loader.cpp
// The caption font loader: no caption font is registered yet.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void AFLoaderLoad() {}
void AFLoaderUnload() {}

}  // namespace mirsk
