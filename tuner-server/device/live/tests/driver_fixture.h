// The USB driver proxy with the simulated tuner in fast mode, run in this test process on a
// loop thread of its own, and the platform layer's link to it.
#pragma once

#include <cstdint>
#include <string>

namespace live_test {

struct MapChannel {
    int32_t source = 1;  // 1 terrestrial, 2 BS
    uint32_t mhz = 0;
    uint16_t tsid = 0;
    uint16_t service_id = 0;
    std::string file;  // the transport stream's file, full path
};

// Starts the proxy and the link and waits until the tuner is selected. false with *error.
bool start_driver(std::string* error);
// The same over another broadcast (the channels.json of a tsgen output directory).
bool start_driver_with_map(const std::string& map_path, std::string* error);
// Waits (up to 20 s) until the link has the tuner selected again, after a plug for instance.
bool wait_tuner(std::string* error);
void stop_driver();
// The first terrestrial transport stream of the simulated tuner's channel map.
bool first_terrestrial(MapChannel* out, std::string* error);

}  // namespace live_test
