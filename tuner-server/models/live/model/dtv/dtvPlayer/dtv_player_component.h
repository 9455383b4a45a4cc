// Audio, video and hierarchy selection of the live player: the three requests the player
// serves in its IDLE state (M_DTVPLAYER_REQUEST_SELECT_AUDIO, _SELECT_VIDEO and
// DTVPLAYER_REQUEST_CHANGE_HIERARCHY). Each moves the chosen entry of the current-event record,
// tells the other models which component is now current and restarts decoding with the new
// PIDs (real PIDs only while the service is allowed, so that a restricted one stays muted).
//
// The programme guide is not consulted on this host: its answer is always "no event", which
// leaves the dual-mono decision to the demux's channel count.
//
// Runs on the player's task only.
#pragma once

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kPrefDualMonoModel = 2050;  // one byte: 0, 1 or 2
inline constexpr uint32_t kDtvPlayerToggleNotPossible = 0x80020001u;

namespace dtv_player {

void ServeSelectAudio(const _event_t& e);
void ServeSelectVideo(const _event_t& e);
void ServeChangeHierarchy(const _event_t& e);

}  // namespace dtv_player
