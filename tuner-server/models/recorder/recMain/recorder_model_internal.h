// Between the recorder model's files: its mutex, its internal requests and the stream
// output's hooks that the recorder task runs.
#pragma once

#include <cstdint>

// Holds the recorder model's (recursive) mutex while it lives; holds nothing while the model
// is not initialised (held false).
struct RecorderModelLock {
  RecorderModelLock();
  ~RecorderModelLock();
  const bool held;
};
uint32_t recorder_model_post_internal(uint64_t kind);

// Model mutex held: closes the output once its delayed close is due.
void recorder_playout_close_if_due();
// Model mutex held: stops and closes the output when it holds that title.
void recorder_playout_release_title(uint32_t uid);
// Model mutex held: the title the output holds open, 0 when none or its close is pending.
uint32_t recorder_playout_open_title();
// Stops and closes the output and forgets its state (model finalize).
void recorder_playout_reset();

// Installs the recorder's entries of the media-server back end's peers (recorder_dms_peers.cpp).
void recorder_install_dms_peers();
// Whether the reservation scheduler is initialised (between the recorder's initialisation and
// finalisation).
bool recorder_scheduler_up();
