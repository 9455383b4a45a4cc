/*
 * Keeps reservations in step with the programme guide, which it reaches through the scheduler
 * host's function table. Programmes are matched by a series name, a shortened and normalised form
 * of the title, so that a moved programme is found again although its event id has changed. A
 * periodic pass over the reservation list rewrites times, ids and texts, while separate checks
 * tell whether a running recording must go on longer. For the next episode, the present and
 * following programmes are cached just before a recording stops and dropped after it; the
 * adjacency check gives an answer only between those two calls. Guide searches run between the
 * host's search start and finish calls.
 */
#include "tuner-server/models/recorder/recScheduler/epg_track_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/broadcast/sjis_string.h"
#include "tuner-server/models/recorder/recGlue/recorder_uty.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_util.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr int32_t kOpenDuration = -1;  // 0xFFFFFFFF: the programme's end is not known yet

int64_t now64() { return pmo_time_getsystem(); }

// True from 20 seconds before the start to 20 seconds after the determined end, both limits
// excluded: for 1000 to 2800 that is 981 to 2819. The sums are made in 64 bits so that the margin
// cannot overflow a 32-bit time.
bool inside_window(const ReservationInfo* r, int64_t now) {
  return static_cast<int64_t>(r->startTime) - 20 < now &&
         now < static_cast<int64_t>(ReservationInfo_GetDeterminedEndTime(r)) + 20;
}

bool nearest_of(ReservationList* list, ReservationInfo** nearest) {
  return ReservationList_GetNearest(list, nearest, nullptr) != 0;
}

// The programme of the reservation's series closest to its start, within the search window.
bool find_programme(const EpgTrackManager* m, const ReservationInfo* r, const char* series,
                    uint32_t series_length, RecSchedEpgEvent* found) {
  if (series_length == 0) return false;  // a name that gives no text matches nothing
  const RecSchedulerHostInterface& h = *m->host;
  const int64_t now = now64();
  const int64_t lower = static_cast<int64_t>(r->startTime) - kEpgTrackSearchSeconds;
  const int64_t upper = static_cast<int64_t>(r->startTime) + kEpgTrackSearchSeconds;
  // The search starts at the window's lower limit or now, whichever is later, as the window may
  // reach back into the past.
  void* it = h.EpgSearchBegin(r->source, r->serviceId, static_cast<int32_t>(std::max(lower, now)));
  // The host may leave out the end function; the walk then stops at a null iterator.
  void* const end = h.EpgSearchEnd ? h.EpgSearchEnd() : nullptr;
  bool have = false;
  int64_t best = 0;
  // The guard ends the walk after 100,000 steps even if the host's iterator never reaches its end.
  for (int guard = 0; it && it != end && guard < 100000; ++guard, it = h.EpgSearchNext(it)) {
    RecSchedEpgEvent ev{};
    if (h.EpgSearchDereference(it, &ev) != 0) continue;
    // Leaving the loop here relies on the host giving programmes in order of start time; an
    // unordered source would need a skip instead.
    if (ev.startTime > upper) break;
    if (ev.startTime < lower) continue;
    char name[130];
    const uint32_t n = EpgTrackManager_SeriesName(ev.name, ev.nameLength, name);
    if (n != series_length || std::memcmp(name, series, n) != 0) continue;
    const int64_t distance = std::llabs(static_cast<int64_t>(ev.startTime) - r->startTime);
    // Only a strictly smaller distance replaces the match, so the first of two equally near
    // programmes stays. For a start of 10000, a programme at 9940 is kept over one at 10060.
    if (!have || distance < best) {
      have = true;
      best = distance;
      *found = ev;
    }
  }
  return have;
}

// 0xFFFF stands for no component type. A programme that has a type replaces the stored one, and a
// programme without one resets it to 0xFFFF.
uint16_t component_rule(uint16_t stored, uint16_t programme) {
  const bool present = programme != 0xFFFF;
  if (stored != 0xFFFF) return present ? programme : 0xFFFF;
  return present ? programme : stored;
}

}  // namespace

// Converts the broadcast title to Shift JIS, reduces it to its search form and keeps only its
// beginning, so that episode numbers or subtitles further on do not matter. Returns the length in
// bytes; an empty title or a failed conversion gives 0 and an empty string. Names are comparable
// only if both went through here.
uint32_t EpgTrackManager_SeriesName(const uint8_t* name, uint32_t length, char out[130]) {
  out[0] = '\0';
  uint8_t sjis[130] = {};
  // One less than the buffer, so that its zeroed last byte stays as a terminator.
  uint32_t size = 129;
  if (length == 0 ||
      RecorderUty_EightUnit2Sjis(name, std::min<uint32_t>(length, kEventNameMax), sjis, &size, true) != 0)
    return 0;
  size = std::min<uint32_t>(size, 129);
  RecorderUty_GetEventTitleForSearch(sjis, &size);
  size = std::min<uint32_t>(size, SJIS_MAX_BYTES);
  char text[SJIS_MAX_BYTES + 1];
  std::memcpy(text, sjis, size);
  SjisString s;
  Sjis_Initialize(&s, text, static_cast<int>(size));
  // A short text is returned whole; a longer one is cut to its first five units by the Sjis_Substr
  // call below.
  if (Sjis_Size(&s) < 6) {
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n + 1);
    return static_cast<uint32_t>(n);
  }
  return static_cast<uint32_t>(Sjis_Substr(&s, 0, 5, nullptr, out, 130));
}

// Keeps the host pointer and does not copy the table, so the table must outlive the manager.
void EpgTrackManager_Initialize(EpgTrackManager* m, const RecSchedulerHostInterface* host,
                                bool (*is_modifiable)(const ReservationInfo*)) {
  std::memset(m->cache, 0, sizeof m->cache);
  m->cacheValid = false;
  m->host = host;
  m->isModifiable = is_modifiable;
}

// Brings the reservation's times, event id, texts, genres and component types to the programme's
// and returns whether anything differed. It checks no permission to change; the update pass
// therefore calls it on a copy.
bool EpgTrackManager_UpdateReservationInfo(ReservationInfo* r, const RecSchedEpgEvent* ev) {
  bool changed = false;
  // A programme whose end is still open keeps the reservation's length: its end must not
  // come before its start.
  const int32_t length = ev->duration == kOpenDuration ? r->endTime - r->startTime : ev->duration;
  // A reservation from 1000 to 2800 whose programme now starts at 1600 with an open end becomes
  // 1600 to 3400. Using the duration of -1 as it is would give an end of 1599.
  const int32_t end = ev->startTime + length;
  if (r->startTime != ev->startTime || r->endTime != end) {
    char a[32], b[32], c[32], d[32];
    REC_INFO("[id=0x%x] update: startTime(%s->%s), endTime(%s->%s)", r->reservationId,
             RecUtil_pmo_time_toStr(r->startTime, a), RecUtil_pmo_time_toStr(ev->startTime, b),
             RecUtil_pmo_time_toStr(r->endTime, c), RecUtil_pmo_time_toStr(end, d));
    r->startTime = ev->startTime;
    r->endTime = end;
    changed = true;
  }
  if (r->eventId != ev->eventId) {
    REC_INFO("[id=0x%x] update: eventId(0x%04x->0x%04x)", r->reservationId, r->eventId, ev->eventId);
    r->eventId = ev->eventId;
    changed = true;
  }
  ReservationEpgInfo& e = r->epgInfo;
  // The length is limited before the comparison as well as the copy; otherwise a longer title,
  // stored cut, would count as changed on each pass.
  const uint8_t name_length = std::min(ev->nameLength, kEventNameMax);
  if (e.eventNameLength != name_length || std::memcmp(e.eventName, ev->name, name_length) != 0) {
    REC_INFO("[id=0x%x] update: eventName", r->reservationId);
    // Cleared first so that no tail of a longer old title stays behind the new one.
    std::memset(e.eventName, 0, sizeof e.eventName);
    std::memcpy(e.eventName, ev->name, name_length);
    e.eventNameLength = name_length;
    changed = true;
  }
  const uint8_t description_length = std::min(ev->descriptionLength, kEventDescriptionMax);
  if (e.eventDescriptionLength != description_length ||
      std::memcmp(e.eventDescription, ev->description, description_length) != 0) {
    REC_INFO("[id=0x%x] update: eventDescription", r->reservationId);
    std::memset(e.eventDescription, 0, sizeof e.eventDescription);
    std::memcpy(e.eventDescription, ev->description, description_length);
    e.eventDescriptionLength = description_length;
    changed = true;
  }
  for (int i = 0; i < 3; ++i) {
    if (e.contentNibble[i] != ev->content[i]) {
      e.contentNibble[i] = ev->content[i];
      changed = true;
    }
  }
  const uint16_t video = component_rule(e.videoComponentType, ev->videoComponentType);
  const uint16_t audio = component_rule(e.audioComponentType, ev->audioComponentType);
  if (video != e.videoComponentType || audio != e.audioComponentType) {
    e.videoComponentType = video;
    e.audioComponentType = audio;
    changed = true;
  }
  return changed;
}

// For each reservation that follows the guide, looks for its programme again and takes over what
// changed. A reservation without a match keeps its data and only loses its determinate flag. The
// changed flag is set when a reservation was replaced or its flag turned.
uint32_t EpgTrackManager_UpdateReservations(EpgTrackManager* m, ReservationList* list,
                                            uint8_t source, bool* changed) {
  const RecSchedulerHostInterface& h = *m->host;
  *changed = false;
  REC_INFO("epg search start (inputSource=%d)", source);
  // A search that did not start is not finished either. After this point each way out passes
  // EpgSearchFinish, which is why the loop below uses break and not return.
  if (h.EpgSearchStart() != 0) return 0x8000000A;
  for (ReservationListIterator it = ReservationList_Begin(list); it != ReservationList_End(list);
       it = ReservationListIterator_Next(it)) {
    ReservationInfo* r = ReservationListIterator_Dereference(it);
    // Skips other input sources, reservations that do not follow the guide and those made without
    // a programme.
    if (r->source != source || !r->tracksEpg || r->eventId == kReservationEventNone) continue;
    ReservationInfo* nearest = nullptr;
    // Near or within its time, a reservation that may not be modified is left alone if the nearest
    // reservation is for the same programme, as that one is being recorded.
    if (inside_window(r, now64()) && !m->isModifiable(r)) {
      if (!nearest_of(list, &nearest)) break;
      if (nearest->source == r->source && nearest->serviceId == r->serviceId &&
          nearest->eventId == r->eventId) {
        REC_INFO("[id=0x%x] Do not update, becase recording.", r->reservationId);
        continue;
      }
    }
    REC_INFO("[id=0x%x]  try to update ...", r->reservationId);
    char series[130];
    const uint32_t series_length =
        EpgTrackManager_SeriesName(r->epgInfo.eventName, r->epgInfo.eventNameLength, series);
    RecSchedEpgEvent found{};
    if (find_programme(m, r, series, series_length, &found)) {
      // The changes are tried on a copy, so the list entry stays as it was if they turn out not to
      // be allowed.
      ReservationInfo copy = *r;
      if (EpgTrackManager_UpdateReservationInfo(&copy, &found)) {
        if (!nearest_of(list, &nearest)) {
          REC_WARN("nearest reservation is NOT found !!! something odd ...");
          break;
        }
        // The change is accepted if the nearest reservation may still be modified, or if it is a
        // different one that stays prior to the changed copy. This keeps an update from moving a
        // reservation ahead of the one on recording.
        if (m->isModifiable(nearest) || (nearest != r && ReservationInfo_IsPrior(nearest, &copy))) {
          REC_INFO("[id=0x%x] update: determinate(%s->TRUE)", r->reservationId,
                   r->determinate ? "TRUE" : "FALSE");
          copy.determinate = 1;
          ReservationListIterator_Replace(it, &copy);
          *changed = true;
        } else {
          REC_INFO("[id=0x%x] can't update because it's equal to or prior to the nearest "
                   "reservation (on recording)", r->reservationId);
        }
      } else if (!r->determinate) {
        REC_INFO("[id=0x%x] update: determinate(FALSE->TRUE)", r->reservationId);
        r->determinate = 1;
        *changed = true;
      }
    } else if (r->determinate) {
      REC_INFO("[id=0x%x] update: determinate(TRUE->FALSE)", r->reservationId);
      r->determinate = 0;
      *changed = true;
    }
    REC_INFO("[id=0x%x]  update check finish ...", r->reservationId);
  }
  h.EpgSearchFinish();
  REC_INFO("epg search finish");
  return 0;
}

// Tells whether a running recording's end has to be set anew and gives the new end in the copy.
// The copy starts with both modified times at 0, and it is filled in even when the answer is
// false.
bool EpgTrackManager_IsEventExtended(EpgTrackManager* m, const ReservationInfo* r,
                                     ReservationInfo* updated) {
  const RecSchedulerHostInterface& h = *m->host;
  *updated = *r;
  updated->modifiedStartTime = 0;
  updated->modifiedEndTime = 0;
  RecSchedEpgEvent now_on{};
  if (h.GetCurrentRecEpgEvent(r->serviceId, &now_on) != 0) return false;
  const int64_t determined_end = ReservationInfo_GetDeterminedEndTime(r);
  const int64_t programme_end = static_cast<int64_t>(now_on.startTime) + now_on.duration;
  // A reservation whose end is open always answers true. If the programme now has an end no more
  // than 30 seconds past the determined one, the modified end stays 0.
  if (ReservationInfo_HasUndeterminedEndTime(r)) {
    // Still open: the end stays to be detected.
    if (now_on.duration == kOpenDuration) {
      ReservationInfo_SetModifiedEndTime(updated, kReservationTimeUndetermined);
    } else if (programme_end > determined_end + 30) {
      ReservationInfo_SetModifiedEndTime(updated, static_cast<int32_t>(programme_end));
    }
    return true;
  }
  if (now_on.duration == kOpenDuration) {
    ReservationInfo_SetModifiedEndTime(updated, kReservationTimeUndetermined);
    return true;
  }
  // Up to 30 seconds of difference is not an extension. With a determined end of 2800, a programme
  // end of 2820 changes nothing, while 2900 becomes the modified end.
  if (programme_end > determined_end + 30) {
    ReservationInfo_SetModifiedEndTime(updated, static_cast<int32_t>(programme_end));
    return true;
  }
  // From here on the programme on air is not the reserved one. The reservation's id is cut to 16
  // bits to compare it with the guide's ids.
  if (now_on.eventId == (r->eventId & 0xFFFF)) return false;
  RecSchedEpgEvent present{}, following{};
  if (h.GetLatestRecEpgPfEvent(r->serviceId, &present, &following) != 0) return false;
  // A start time of 0 is taken as not known, so nothing can be concluded from it.
  if (following.eventId != (r->eventId & 0xFFFF) || following.startTime == 0) return false;
  const int64_t now = now64();
  // The reserved programme is about to begin late, so the recording is kept going a little longer.
  // At 5000 with a following start of 5008, the difference of 8 is within 10 and the end becomes
  // 5015; a later check can then see the programme on air.
  if (std::llabs(static_cast<int64_t>(following.startTime) - now) <= 10) {
    REC_INFO("target (eventId=0x%04x) is found as the following event and following event is near now",
             following.eventId);
    ReservationInfo_SetModifiedEndTime(updated, static_cast<int32_t>(now + 15));
    return true;
  }
  REC_INFO("target (eventId=0x%04x) is found as the following event, but following event is far from now",
           following.eventId);
  return false;
}

// The same question for a one-touch recording, which has no reservation record here. The answer is
// a number of seconds, or 0xFFFFFFFF while the programme's end is open; it is not written when the
// result is false.
bool EpgTrackManager_IsOtrEventExtended(EpgTrackManager* m, uint16_t service_id, int32_t end_in_force,
                                        uint32_t* extension) {
  RecSchedEpgEvent now_on{};
  if (m->host->GetCurrentRecEpgEvent(service_id, &now_on) != 0) return false;
  if (now_on.duration == kOpenDuration) {
    *extension = 0xFFFFFFFF;
    return true;
  }
  const int64_t e = static_cast<int64_t>(now_on.startTime) + now_on.duration;
  // With no end in force the seconds count from now, plus 2 and never below 0: a programme end of
  // 6000 at time 5400 gives 602.
  if (end_in_force == kReservationTimeUndetermined) {
    *extension = static_cast<uint32_t>(std::max<int64_t>(e - now64() + 2, 0));
    return true;
  }
  // Here the seconds count from the end in force and not from now: a programme end of 6000 against
  // 5900 gives 102. A difference of 30 or less is ignored.
  if (e > static_cast<int64_t>(end_in_force) + 30) {
    *extension = static_cast<uint32_t>(e - end_in_force + 2);
    return true;
  }
  return false;
}

// Has to run while the guide data of the recorded service can still be read. Entry 0 takes the
// present programme and entry 1 the following one; a failed read leaves the cache marked invalid.
void EpgTrackManager_NotifyJustBeforeStopRecording(EpgTrackManager* m, uint16_t service_id) {
  const uint32_t r = m->host->GetLatestRecEpgPfEvent(service_id, &m->cache[0], &m->cache[1]);
  m->cacheValid = r == 0;
  REC_INFO("ret=%lu", static_cast<unsigned long>(r));
}

void EpgTrackManager_NotifyAfterStopRecording(EpgTrackManager* m) {
  std::memset(m->cache, 0, sizeof m->cache);
  m->cacheValid = false;
}

// Tells whether the programme after the reservation's end belongs to the same series, and hands it
// out if so. Both cached programmes must be of the reservation's service.
bool EpgTrackManager_IsNextEpisodeAdjacent(EpgTrackManager* m, const ReservationInfo* r,
                                           RecSchedEpgEvent* next) {
  if (!m->cacheValid || m->cache[0].serviceId != r->serviceId || m->cache[1].serviceId != r->serviceId) {
    REC_INFO("invalid EPG cache");
    return false;
  }
  const RecSchedEpgEvent* candidate = &m->cache[0];
  // Takes the first cached programme that does not start before the reservation's end. With an end
  // of 3600, a present programme from 1800 is passed over and a following one from 3600 is used.
  if (m->cache[0].startTime < r->endTime) {
    if (m->cache[1].startTime < r->endTime) return false;
    candidate = &m->cache[1];
  }
  char a[130], b[130];
  const uint32_t la = EpgTrackManager_SeriesName(candidate->name, candidate->nameLength, a);
  const uint32_t lb = EpgTrackManager_SeriesName(r->epgInfo.eventName, r->epgInfo.eventNameLength, b);
  if (la != lb || std::memcmp(a, b, la) != 0) return false;
  *next = *candidate;
  return true;
}

namespace {

// "YYYY/MM/DD hh:mm:ss (WEEKDAY)" of a runtime time.
void print_time_with_weekday(int64_t t, const char* after) {
  _pmo_datetime_t d{};
  pmo_time_to_datetime(t, &d);
  pmo_printf("%d/%02d/%02d %02d:%02d:%02d (%s)%s", d.year, d.month, d.day, d.hour, d.minute, d.second,
             RecUtil_week_toStr(d.weekday), after);
}

}  // namespace

// Prints the programmes of a reservation's series from now on, with their times, event ids and
// titles. It changes nothing in the list and, unlike the update pass, sets no upper time limit.
uint32_t EpgTrackManager_SearchEpgSeries(EpgTrackManager* m, ReservationList* list, uint32_t id) {
  ReservationInfo* r = nullptr;
  if (!ReservationList_Search(list, id, &r) || !r) {
    REC_WARN("[id=0x%x] no such reservation", id);
    return 0x80000001;
  }
  if (r->eventId == kReservationEventNone) {
    REC_WARN("[id=0x%x] reservation without a programme has no series", id);
    return 0x80000001;
  }
  char series[130];
  const uint32_t series_length =
      EpgTrackManager_SeriesName(r->epgInfo.eventName, r->epgInfo.eventNameLength, series);
  const RecSchedulerHostInterface& h = *m->host;
  if (h.EpgSearchStart() != 0) return 0x8000000A;
  void* it = h.EpgSearchBegin(r->source, r->serviceId, static_cast<int32_t>(now64()));
  void* const end = h.EpgSearchEnd ? h.EpgSearchEnd() : nullptr;
  // An empty series name is tested in the loop condition and not by an early return, so that the
  // search that was started is still finished below.
  for (int guard = 0; series_length != 0 && it && it != end && guard < 100000; ++guard, it = h.EpgSearchNext(it)) {
    RecSchedEpgEvent ev{};
    if (h.EpgSearchDereference(it, &ev) != 0) continue;
    char name[130];
    const uint32_t n = EpgTrackManager_SeriesName(ev.name, ev.nameLength, name);
    if (n != series_length || std::memcmp(name, series, n) != 0) continue;
    print_time_with_weekday(ev.startTime, " -- ");
    if (ev.duration == kOpenDuration) pmo_printf("undetermined\n");
    else print_time_with_weekday(static_cast<int64_t>(ev.startTime) + ev.duration, "\n");
    pmo_printf("    (eventId=0x%04x)\n", ev.eventId);
    uint8_t sjis[130] = {};
    uint32_t size = 129;
    if (RecorderUty_EightUnit2Sjis(ev.name, std::min<uint32_t>(ev.nameLength, kEventNameMax), sjis, &size,
                                   true) != 0)
      size = 0;
    // A failed conversion has set the size to 0 and prints an empty title. The limit of 129 keeps
    // the terminator inside the 130 bytes.
    sjis[std::min<uint32_t>(size, 129)] = '\0';
    pmo_printf("    %s\n", reinterpret_cast<const char*>(sjis));
  }
  h.EpgSearchFinish();
  return 0;
}
