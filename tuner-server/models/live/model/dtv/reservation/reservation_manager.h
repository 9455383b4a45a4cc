// The viewing-reservation model (module 0x12 of the DTV models): up to 100 reminders of
// programmes the viewer wants to watch. 15 seconds before a reminder's programme starts it
// notifies the view, at the start it notifies the change to the programme and drops the
// reminder. The list is sorted by start time, stored in file-store partition 91, follows the
// programme guide (a delayed programme moves its reminder or loses it, a cancelled one loses
// it) and drops reminders whose time has passed or whose service has gone.
//
// One task ("ReservationManagerMain") owns the model from Reservation_Spawn until
// Reservation_Stop, which must come before the runtime is reset. Any task reads the list
// between DRTPF_Model_Reservation_GetList and _ReleaseList (the list read lock); every change
// is made under the write lock; the guide's read lock is taken inside it, one event at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuner-server/events/model_event.h"
#include "tuner-server/models/epg/epg_store.h"

inline constexpr uint32_t kReservationMax = 100;
inline constexpr uint32_t kReservationNameMax = 98;
inline constexpr uint32_t kReservationDescriptionMax = 192;
inline constexpr int32_t kReservationQueueSlots = 100;
inline constexpr const char* kReservationQueueName = "ReservationManagerMain";
inline constexpr uint32_t kReservationPartition = 91;
inline constexpr uint32_t kReservationMarker = 0x5B9E6EBA;
inline constexpr uint32_t kReservationNoticeSeconds = 15;

// Results of a reservation request.
inline constexpr uint32_t kReservationErrFull = 0x80020001;
inline constexpr uint32_t kReservationErrOverlap = 0x80020002;
inline constexpr uint32_t kReservationErrStarted = 0x80020008;

// Step-mask bits of RESERVATION_REQUEST_RESERVATION (p0).
inline constexpr uint32_t kReservationStepCheck = 0x01;
inline constexpr uint32_t kReservationStepKeep = 0x02;
inline constexpr uint32_t kReservationStepNoFollow = 0x08;
inline constexpr uint32_t kReservationStepCancel = 0x10;
inline constexpr uint32_t kReservationStepSet = 0x20;
inline constexpr uint32_t kReservationStepCancelList = 0x80;

// Call ids of the watch-timer requests.
inline constexpr uint32_t kReservationCallRequest = 0;
inline constexpr uint32_t kReservationCallDate = 1;
inline constexpr uint32_t kReservationCallGuide = 2;
inline constexpr uint32_t kReservationCallStart = 4;
inline constexpr uint32_t kReservationCallTimeUp = 8;

// One reminder, in memory and unchanged in the stored file.
struct ViewReservation {
    uint32_t start;  // runtime seconds
    uint16_t service_id;
    uint16_t event_id;
    uint8_t source;  // 1 TR, 2 BS, 3 CS
    uint8_t event_name_length;
    uint8_t event_name[kReservationNameMax];
    uint32_t end;
    uint8_t description_length;
    uint8_t description[kReservationDescriptionMax];
    uint8_t genre[3];
    uint16_t video_component_type;  // 0xFFFF none
    uint16_t audio_component_type;
    uint8_t follow;
    uint8_t zero[3];
};
static_assert(sizeof(ViewReservation) == 316, "a stored reminder is 316 bytes");
static_assert(offsetof(ViewReservation, end) == 108);
static_assert(offsetof(ViewReservation, description) == 113);
static_assert(offsetof(ViewReservation, genre) == 305);
static_assert(offsetof(ViewReservation, video_component_type) == 308);
static_assert(offsetof(ViewReservation, follow) == 312);

struct ViewReservationList {
    uint32_t count;
    ViewReservation slot[kReservationMax];  // slots from count on are zero
};
static_assert(sizeof(ViewReservationList) == 31604);
inline constexpr uint32_t kReservationFileSize = 4 + sizeof(ViewReservationList);  // 31,608

// One entry of the cancel list.
struct ViewReservationCancel {
    uint16_t service_id;
    uint16_t event_id;
    uint8_t source;
    uint8_t zero;
};
static_assert(sizeof(ViewReservationCancel) == 6);

// The programme guide as the model reads it: get_event (type 1 by service and event id, 2 the
// event at a time) returns 0 with a record that stays valid until release_event, which the
// model calls once after every successful get. The default is the EPG model.
struct reservation_guide_t {
    uint32_t (*get_event)(uint32_t type, uint16_t service_id, uint16_t event_id, uint32_t time,
                          const epg::epgEventList_t** event);
    uint32_t (*release_event)();
};
// Installs a guide (tests); null goes back to the EPG model.
void Reservation_SetGuide(const reservation_guide_t* guide);

uint32_t Reservation_Initialize();
uint32_t Reservation_Spawn();
uint32_t Reservation_Finalize();
uint32_t Reservation_Clear();
// Empties the list (and stores the empty list when save is non-zero), the timer, the cancel
// list, the saved request and the reminder under construction.
void ReservationClear(uint32_t save);
// Copies the event into the model's queue; 0x80000001 without an event.
uint32_t Reservation_SendEvent(const _event_t* event);
// Ends the task and waits for it.
void Reservation_Stop();

uint32_t DRTPF_Model_Reservation_GetList(const ViewReservationList** list);
uint32_t DRTPF_Model_Reservation_ReleaseList();
uint32_t DRTPF_Model_Reservation_SetReservationInfosForCancel(const ViewReservationCancel* entries,
                                                             uint32_t n);
// Removes every reminder of the source whose service the channel lists no longer hold.
uint32_t Reservation_ClearNonExistingService(uint8_t source);
// Removes every reminder of the current input source.
uint32_t Reservation_ClearCurrentSource();

// Debug commands: "vrshowinfo" prints the list; "vrallevents <service id> <time> <days>"
// reminds of every guide event of the service from the time ("y/m/d_h:m" or "h:m" today)
// for up to that many further days (0..7).
void vrshowinfo();
uint32_t vrallevents(uint16_t service_id, const char* time, int32_t days);

// ---- For tests --------------------------------------------------------------------------
struct reservation_view_t {
    uint32_t timerId;
    uint8_t phase;  // 3 armed for the notice, 4 armed for the start, 0 none
};
reservation_view_t reservation_view();
