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
// An internal request with two parameters.
uint32_t recorder_model_post_internal_params(uint64_t kind, uint64_t p1, uint64_t p2);
// 1 while the recording volume is mounted.
uint32_t recorder_model_mounted();

// What a one-touch start is checked against: the volume state, and while mounted the live
// video, the number of titles and the space check's answer (0 not enough, 1 enough, other
// values: not measurable); the watched service's record in the channel list and its type.
inline constexpr uint32_t kRecorderMaxTitles = 14999;
struct RecorderOtrCheck {
  uint32_t mounted = 0;
  uint32_t detecting = 0;
  uint32_t videoMute = 0;
  uint32_t titleCount = 0;
  uint32_t space = 1;
  bool serviceKnown = false;
  uint8_t serviceType = 0;
};
// The recording-error type of a one-touch start: 1 (none) when it may start, else the volume's
// (2 none, 4 full, 5 still detecting), 7 without live video, 6 at the title limit or 9 for a
// service that is unknown or not a recordable type.
uint32_t recorder_otr_error_kind(const RecorderOtrCheck& check);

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
