// cp-probe's commands through the network tuner's service provider, bound to the first accepted
// device by the search manager as the tuner link binds it.
#pragma once

#include <string>
#include <vector>

#include "tv-app/remote/search_manager.h"

// channels, scan, events, contents, program, logo.
bool is_provider_mode(const std::string& mode);
// wave: 1 tb, 2 bs, 3 cs, 0 none given. Exit status as cp-probe's.
// The provider is the transport's, already registered by the manager's start-up; the manager
// binds the device and completes the pairing.
int run_provider(const std::string& mode, mirsk::BZSearchManager& manager,
                 ServiceEventObserver& provider, const mirsk::TunerDevice& device,
                 const std::vector<std::string>& rest, int wave, int seconds);
