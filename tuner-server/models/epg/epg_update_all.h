// The programme guide's update-all scan: tunes every transport stream of a wave's channel list
// in turn (or of all three waves), collects its EIT until the eight-day schedule is complete
// or a time-out gives up, and reports progress with M_NOTIFY_EPG_UPDATE_PROGRESS {status,
// done, total, transport_stream_id, 0} in units of 26 per transport stream. Runs on the EPG
// task through the model's states 2 to 5; live viewing is stopped first and not restarted.
//
// The channel and service lists are read through the model peers (the channel scanner's
// lists); the tuner is driven with TUNER_REQUEST_START/STOP_TRANSFER on the watch unit.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"
#include "tuner-server/models/epg/epg_store.h"

namespace epg {

// Kinds of M_EPG_REQUEST_START_UPDATE_ALL (param 0).
inline constexpr uint32_t kEpgUpdateAll1Wave = 0;    // every TS of the current input wave
inline constexpr uint32_t kEpgUpdateAll3Wave = 1;    // all three waves, the current first
inline constexpr uint32_t kEpgUpdateSelect1Wave = 2; // the wave given in param 1

// Progress statuses.
inline constexpr uint32_t kEpgUpdateStatusUpdating = 1;
inline constexpr uint32_t kEpgUpdateStatusGiveUp = 2;
inline constexpr uint32_t kEpgUpdateStatusFinished = 3;

inline constexpr uint32_t kEpgUpdateUnits = 26;       // progress units per transport stream
inline constexpr uint32_t kEpgUpdateMaxTs = 113;
inline constexpr int32_t kEpgUpdateTsStopwatchMs = 792000;
inline constexpr uint32_t kEpgUpdateNoticeSeconds = 30;
inline constexpr uint32_t kEpgUpdateMaxResends = 3;
// Preference offset of the last three-wave update's time (4 bytes).
inline constexpr uint32_t kPrefLastEpgUpdateAll = 3586;

// Handlers of the state table.
void epga_start(const _event_t& request);        // START_UPDATE_ALL in states 0 and 1
void epga_stop(const _event_t& request);         // STOP_UPDATE_ALL in states 2 to 5
void epga_input_reply(const _event_t& reply);    // input-source reply in state 2
void epga_change_wave(const _event_t& reply);    // input-source reply in state 3
void epga_req_freq(const _event_t& reply);       // select-channel reply (2), stop transfer (5)
void epga_req_eit(const _event_t& reply);        // start-transfer reply in state 3

// A section notice arrived (any state): the receive time-out count restarts.
void epga_section_notice();
// State 4, after the intake handled a section notice; table_id of the EIT it stored, or -1.
void epga_section_stored(int table_id);
// State 4, the EPG task's receive timed out (10 s without any event).
void epga_receive_timeout();

// 1 when every TV service of the transport stream holds a complete, current schedule in the
// store (see the .cpp), 0 otherwise. Takes the EPG read lock.
int epga_is_complete(epgSubData_t* store, uint16_t transport_stream_id);

// Module state back to its start (model initialisation).
void epga_reset();

// For tests: the transport-stream table built for the current wave.
uint32_t epga_ts_count();
int32_t epga_ts_index();
uint16_t epga_ts_id(uint32_t index);
uint16_t epga_ts_frequency(uint32_t index);

}  // namespace epg
