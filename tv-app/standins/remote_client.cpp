// stands in for: tv-app/remote/qvjf_client.cpp
// The remote-viewing client: its library needs no set-up yet.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void QvjfClientInitialize() {}

}  // namespace mirsk
