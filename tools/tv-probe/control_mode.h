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
  // Instead of a switch: a channel scan of these broadcast types (bits: 1 terrestrial, 2 BS, 4 CS)
  // through the channel scan controller, then the store's channels, one JSON line each.
  std::optional<int64_t> scanTypes;
};

// 0 when the engine accepted the selection (err 0) or the scan ended, 1 when the connection
// failed, the channel was not found, the selection was refused or the scan did not start or
// was cancelled, 3 when a wait ran out.
int run_control(const std::string& address, const ControlOptions& options);

}  // namespace tvprobe
