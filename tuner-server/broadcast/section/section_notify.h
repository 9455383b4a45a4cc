// The two notifications on a section's road, with their parameters as the demux manager and
// the section manager fill them, for the section manager and the models that read them.
//
// "NOTIFY_DEMUX_RECEIVE_SECTION" (demux manager -> DTV dispatcher's sub queue): a section is
// held for its reader, who reads it with Demux_GetData and must give it back with
// Demux_ReleaseData. "NOTIFY_SECTION_UPDATE_SECTION" (to the DTV dispatcher's main queue): a
// table was stored or rejected, or its filter timed out.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"

struct _demux_data_t;

inline constexpr uint32_t kNotifyDemuxReceiveSection = NOTIFY_DEMUX_RECEIVE_SECTION;
inline constexpr uint32_t kNotifyDemuxUpdatePes = NOTIFY_DEMUX_UPDATE_PES;
inline constexpr uint32_t kNotifySectionUpdateSection = NOTIFY_SECTION_UPDATE_SECTION;

// params of "NOTIFY_DEMUX_RECEIVE_SECTION".
struct demux_receive_section_t {
    _demux_data_t* data;        // params[0]
    uint16_t pid;               // params[1]
    uint8_t filterId;           // params[2]
    uint32_t backFromTimeout;   // params[3]: 1 on the first section after a time-out restart
    uint32_t userData;          // params[4]: user data of the start request
};

inline demux_receive_section_t section_notify_receive(const _event_t& e) {
    return {reinterpret_cast<_demux_data_t*>(static_cast<uintptr_t>(e.params[0])),
            static_cast<uint16_t>(e.params[1]), static_cast<uint8_t>(e.params[2]),
            static_cast<uint32_t>(e.params[3]), static_cast<uint32_t>(e.params[4])};
}

// params of "NOTIFY_DEMUX_UPDATE_PES": data record, PID, filter id, user data, 0.
struct demux_update_pes_t {
    _demux_data_t* data;
    uint16_t pid;
    uint8_t filterId;
    uint32_t userData;
};

inline demux_update_pes_t section_notify_pes(const _event_t& e) {
    return {reinterpret_cast<_demux_data_t*>(static_cast<uintptr_t>(e.params[0])),
            static_cast<uint16_t>(e.params[1]), static_cast<uint8_t>(e.params[2]),
            static_cast<uint32_t>(e.params[3])};
}

// Status word of "NOTIFY_SECTION_UPDATE_SECTION".
inline constexpr uint32_t kSectionUpdateStored = 0;     // stored, or unchanged
inline constexpr uint32_t kSectionUpdateRejected = 1;
inline constexpr uint32_t kSectionUpdateTimeout = 2;    // the filter timed out
inline constexpr uint32_t kSectionUpdateAfterTimeout = 0x80000000u;  // first section after one

// params of "NOTIFY_SECTION_UPDATE_SECTION".
struct section_update_t {
    uint32_t status;    // params[0]
    uint8_t filterId;   // params[1]
    uint16_t pid;       // params[2]: the service_id for EIT
    uint32_t userData;  // params[3]
    uint32_t key;       // params[4]: a key of the table kind (0 on a time-out)
};

inline section_update_t section_notify_update(const _event_t& e) {
    return {static_cast<uint32_t>(e.params[0]), static_cast<uint8_t>(e.params[1]),
            static_cast<uint16_t>(e.params[2]), static_cast<uint32_t>(e.params[3]),
            static_cast<uint32_t>(e.params[4])};
}
