// cp-probe's commands through the network-tuner transport, whose device finder and service
// provider the search manager binds to the first accepted device as the receiver model does.
#pragma once

#include <string>
#include <vector>

// tune, record-quality.
bool is_transport_mode(const std::string& mode);
// Runs the whole command from the search on; exit status as cp-probe's.
int run_transport(const std::string& address, const std::string& mode,
                  const std::vector<std::string>& rest, int wave, int seconds);
