// The simulated USB tuner: one device that plays the transport-stream files of a channel map,
// and the control calls tests use to steer it.
//
// Map: Settings::map_path, else $QUARN_TUNER_MAP, else the default broadcast, made on first
// use by running `tsgen --preset default --out <data_dir>/tuner-sim/default` (tsgen is taken
// from $QUARN_TSGEN, else from beside the running executable).
// Environment: QUARN_TUNER_FAST=1 (fast mode), QUARN_TUNER_LOCK_DELAY_MS (lock delay).
// Scripted loss of reception from outside the process that runs the tuner (the driver proxy):
// while the flag file <data_dir>/tuner-sim/signal-lost exists, the tuner behaves as with
// Settings::signal_lost; it is looked for at every signal-level read and stream opening.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/tuner-device/tuner_backend.h"
#include "platform/records/driver_records.h"

namespace quarn::tuner_sim {

struct Settings {
  std::string map_path;  // "" = $QUARN_TUNER_MAP or the default broadcast
  bool fast = false;     // streams as fast as they are read, no PCR pacing
  uint32_t lock_delay_ms = 200;
  SignalLevel_t locked_level{1, 60, 0, 28, 0, 0.0f, 0.0f, 0.0f};
  // Read where nothing can be received, and while signal_lost holds.
  SignalLevel_t unlocked_level{0, 0, 0, 0, 0, 0.0f, 1.0f, 0.0f};
  // Read during the lock delay of a carrier that will lock: lock state 2, still searching.
  SignalLevel_t searching_level{2, 0, 0, 0, 0, 0.0f, 1.0f, 0.0f};
  // Scripted loss of reception: every tuned carrier reads unlocked_level until cleared (and no
  // new stream opens). The flag file below has the same effect.
  bool signal_lost = false;
  std::string serial = "QRNSIM0001";
  uint16_t vendor_id = 0x1209;
  uint16_t product_id = 0x7301;
  bool plugged = true;  // a tuner created now arrives at start
  bool supports_lna = true;
  // At most this many bytes per playback read, cut anywhere (QUARN_TUNER_PLAY_READ_BYTES);
  // 0 hands out whole packets up to the request.
  uint32_t play_read_bytes = 0;
  // A title read from the simulated disc at the pace it was recorded, as a slow disc would give
  // it (QUARN_TUNER_PLAY_PACED=1); by default it plays as fast as it is taken.
  bool play_paced = false;
};

// The settings simulated tuners use: the defaults with the environment applied, or what
// set_settings gave. Running tuners pick up changes at their next call (except plugged).
Settings settings();
void set_settings(const Settings& s);
// Back to the defaults and the environment.
void reset();

// Plugs the simulated tuner in or pulls it out on every running manager; the delegate hears
// of it from the library's own thread. False when no simulated tuner runs or nothing changed.
bool plug();
bool unplug();

// The flag file that scripts a loss of reception: <data_dir>/tuner-sim/signal-lost.
std::string signal_lost_flag_path();
// Creates (lost) or removes (not lost) the flag file, for the tuners of every process of this
// data folder. False when that could not be done.
bool set_signal_lost_flag(bool lost);

// Resolves the map path as described above, generating the default broadcast when needed.
// Returns "" with *error when no map can be had.
std::string channel_map_path(std::string* error = nullptr);

std::unique_ptr<tuner_device::TunerBackend> make_backend();

}  // namespace quarn::tuner_sim
