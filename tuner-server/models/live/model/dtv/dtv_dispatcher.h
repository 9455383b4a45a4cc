// The DTV dispatcher: the router of the digital-television models (module byte below 0x80).
// Every such model, and the model dispatcher for requests from outside, posts its events to
// gDtvQueue ("DtvDispatcher"); the demux posts section arrivals to gDtvSubQueue
// ("DtvDispatcherSub"). The dispatcher keeps the DTV activity state and decides, from a table
// indexed by module, state and command, whether an event is passed to its model, refused,
// answered, or changes the state; it also initialises, spawns, finalises and clears the DTV
// models in a fixed order.
//
// The DTV models register their entry points here before DRTPF_Model_DtvDispatcher_Initialize.
// A model that has not registered is answered for: its requests get their reply with p0 0 on
// gDtvQueue (as this host's browser adaptor, BML engine and modem always are), anything else
// is dropped.
//
// The two tasks run from Spawn until DRTPF_Model_DtvDispatcher_Stop, which must come before
// the runtime is reset. State and history are written by the main task only, under one mutex;
// DRTPF_Model_DtvDispatcher_GetState reads under it from any task.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kModelLogDtvDispatcher = 0x72;
inline constexpr int32_t kDtvQueueSlots = 200;
inline constexpr int32_t kDtvSubQueueSlots = 200;
inline constexpr uint32_t kDtvStates = 23;      // DTV_IDLE (0) .. DTV_CLOCK_ADJUST_STOPPING (22)
inline constexpr uint32_t kDtvStateColumns = 24;
inline constexpr uint32_t kDtvModuleRows = 22;  // module bytes 0x00 .. 0x15
inline constexpr uint32_t kDtvSectionRows = 70;  // section filter ids 2 .. 71
inline constexpr uint32_t kDtvKeepState = 0xFFFFFFFFu;

// DTV states.
enum dtv_state_t : uint32_t {
    DTV_IDLE = 0,
    DTV_SELECTING = 1,
    DTV_SELECTED = 2,
    DTV_VIEWING = 3,
    DTV_RECEPTION_ERROR = 4,
    DTV_SCAN_STARTING = 5,
    DTV_SCANNING = 6,
    DTV_SCAN_STOPPING = 7,
    DTV_EPG_STARTING = 8,
    DTV_EPG_UPDATING = 9,
    DTV_EPG_STOPPING = 10,
    DTV_DOWNLOAD_STARTING = 11,
    DTV_DOWNLOADING = 12,
    DTV_DOWNLOAD_STOPPING = 13,
    DTV_ANTENNA_STARTING = 14,
    DTV_ANTENNA_ADJUSTING = 15,
    DTV_ANTENNA_STOPPING = 16,
    DTV_BOARD_STARTING = 17,
    DTV_BOARD_COLLECTING = 18,
    DTV_BOARD_STOPPING = 19,
    DTV_CLOCK_ADJUST_STARTING = 20,
    DTV_CLOCK_ADJUSTING = 21,
    DTV_CLOCK_ADJUST_STOPPING = 22,
};

// The DTV models, in no particular order; the lifecycle orders are the dispatcher's own.
enum class dtv_model_id : uint32_t {
    Demux, Section, DtvPlayer, DtvScanner, Tuner, Epg, Caption, Download, DateTime,
    Communication, ParentalControl, CaAlternative, Reservation, Antenna, Board,
    Count
};

// One model's entry points; null entries are skipped (send: answered for, see above).
// get_status is read by the dispatcher for the live player (its status word) and the caption
// model (1 showing captions, 0 not); absent, it reads 0.
struct dtv_model_entry_t {
    uint32_t (*send)(const _event_t* event);
    uint32_t (*initialize)();
    uint32_t (*spawn)();
    uint32_t (*finalize)();
    uint32_t (*clear)();
    uint32_t (*get_status)();
    void (*stop)();  // ends the model's tasks (process stop, tests)
    // Gives back, unread, the record an event carries for the model (the demux's PES record
    // for the caption model, its section record for the section manager) when the dispatcher
    // drops the event instead of passing it on: the demux keeps a record's ring space until it
    // is back. Absent, such an event is dropped as it is.
    uint32_t (*give_back)(const _event_t* event) = nullptr;
};

void DtvDispatcher_RegisterModel(dtv_model_id id, const dtv_model_entry_t& entry);
// Forgets every registration.
void DtvDispatcher_ResetModels();

// Lifecycle. Initialize builds the tables, sets state and history to 0, creates the queues
// (ids in gDtvQueue and gDtvSubQueue) and calls the models' Initialize; 0, or 0x80000004 when
// the runtime refuses a queue. Spawn creates both tasks running and calls the models' Spawn.
uint32_t DRTPF_Model_DtvDispatcher_Initialize();
uint32_t DRTPF_Model_DtvDispatcher_Spawn();
uint32_t DRTPF_Model_DtvDispatcher_Finalize();
uint32_t DRTPF_Model_DtvDispatcher_Clear();
uint32_t DRTPF_Model_DtvDispatcher_GetSizeOfBuffer();
// Stops the registered models' tasks, then both dispatcher tasks, and waits for them.
void DRTPF_Model_DtvDispatcher_Stop();

// The current DTV state, read under the dispatcher's mutex; always 0.
uint32_t DRTPF_Model_DtvDispatcher_GetState(uint32_t* state);

// Copies an event into the model dispatcher's queue (gModelQueue); dropped while it has none.
uint32_t View_SendEvent(const _event_t* event);
// This host has no data-broadcast browser, BML engine or modem: a request is answered on
// gDtvQueue with its reply, p0 0 and the other parameters unchanged; anything else is ignored.
uint32_t BrowserAdaptor_SendEvent(const _event_t* event);
uint32_t Bml_SendEvent(const _event_t* event);
uint32_t Modem_SendEvent(const _event_t* event);

// ---- For tests and the task -----------------------------------------------------------

// Runs one event of the main queue as the main task does (pending logic, routes, table).
void dtv_dispatcher_handle_event(const _event_t& event);
// Puts the dispatcher into a state (history kept as the state before), pending store empty.
void dtv_dispatcher_set_state_for_test(uint32_t state, uint32_t history = 0);
uint32_t dtv_dispatcher_history();
// Whether the routing table holds a cell table for (module, state).
bool dtv_dispatcher_has_table(uint32_t module, uint32_t state);
// Pending select-channel store: busy flag and the type words of slots A and B (0 empty).
struct dtv_pending_view_t {
    bool busy;
    uint32_t slotA, slotB;
    uint64_t slotAParam0, slotBParam0;
};
dtv_pending_view_t dtv_dispatcher_pending();
