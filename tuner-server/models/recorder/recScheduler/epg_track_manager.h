// EPG tracking of reservations: keeps reservations that follow the programme guide in line with
// it (moved, renamed or extended programmes, found again by their series name near their
// time), and tells the scheduler whether the programme being recorded was extended. No lock of
// its own: it runs under the scheduler's list lock and reaches the guide only through the
// scheduler's host interface.
#pragma once

#include <cstdint>

#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/reservation_list.h"

// How far from a reservation's start its programme is looked for.
inline constexpr int32_t kEpgTrackSearchSeconds = 14400;

struct EpgTrackManager {
  // Present and following programme of the recorded service, taken just before a recording
  // stops and cleared after it stopped.
  RecSchedEpgEvent cache[2];
  bool cacheValid;
  const RecSchedulerHostInterface* host;
  bool (*isModifiable)(const ReservationInfo* r);
};

void EpgTrackManager_Initialize(EpgTrackManager* m, const RecSchedulerHostInterface* host,
                                bool (*is_modifiable)(const ReservationInfo*));
// One pass over the reservations of source that track the guide. 0, or 0x8000000A when the
// guide search cannot start.
uint32_t EpgTrackManager_UpdateReservations(EpgTrackManager* m, ReservationList* list,
                                            uint8_t source, bool* changed);
// Takes a programme's times, event id, name, description, genre and components over into a
// record; true when anything changed.
bool EpgTrackManager_UpdateReservationInfo(ReservationInfo* copy, const RecSchedEpgEvent* ev);
// Whether the programme of a reservation being recorded runs longer; updated receives the
// reservation with the end now in force (modified end 0xFFFFFFFF: detect the end).
bool EpgTrackManager_IsEventExtended(EpgTrackManager* m, const ReservationInfo* r,
                                     ReservationInfo* updated);
// The same for a one-touch recording: extension receives the seconds to add from now, or
// 0xFFFFFFFF when the programme's end is open.
bool EpgTrackManager_IsOtrEventExtended(EpgTrackManager* m, uint16_t service_id, int32_t end_in_force,
                                        uint32_t* extension);
void EpgTrackManager_NotifyJustBeforeStopRecording(EpgTrackManager* m, uint16_t service_id);
void EpgTrackManager_NotifyAfterStopRecording(EpgTrackManager* m);
// Whether the programme after a reservation (from the cache) is the next episode of its series.
bool EpgTrackManager_IsNextEpisodeAdjacent(EpgTrackManager* m, const ReservationInfo* r,
                                           RecSchedEpgEvent* next);

// Debug listing: prints every programme of the reservation's series on its service from now
// to the end of the guide (start and end with weekday, event id, name in Shift-JIS). 0, or
// 0x80000001 for an unknown id or a reservation without a programme, 0x8000000A when the
// guide search cannot start.
uint32_t EpgTrackManager_SearchEpgSeries(EpgTrackManager* m, ReservationList* list, uint32_t id);

// The series name of an 8-unit programme name: the Shift-JIS title normalised for search, whole
// when shorter than 6 characters, else its first 5. Returns its length in bytes.
uint32_t EpgTrackManager_SeriesName(const uint8_t* name, uint32_t length, char out[130]);
