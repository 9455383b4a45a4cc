// tv-probe control: starts Control on the local road, waits for DeviceConnected, switches to a
// channel and prints every notification posted meanwhile, one JSON object a line
// ({"name", "thread": "main" or "other", "userInfo"}), then {"url"} with the URL the transport
// was handed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvprobe {

struct ControlOptions {
  // The channel to switch to; none: Control's first channel.
  std::optional<uint16_t> serviceId;
  // The longest wait for the connection and for the engine's answer.
  int seconds = 30;
  // Printing goes on this long after the answer (or until SIGTERM or SIGINT).
  int holdSeconds = 0;
};

// 0 when the engine accepted the selection (err 0), 1 when the connection failed, the channel
// was not found or the selection was refused, 3 when a wait ran out.
int run_control(const std::string& address, const ControlOptions& options);

}  // namespace tvprobe
