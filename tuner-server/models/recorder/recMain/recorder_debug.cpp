#include "tuner-server/models/recorder/recMain/recorder_debug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/recorder/hddRec/hdd_rec.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/hddPlay/hdd_play.h"
#include "tuner-server/models/recorder/recMain/recorder_hddplay.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/models/recorder/recMain/recorder_thumbnail.h"
#include "tuner-server/models/recorder/recScheduler/otr_info.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/rec_util.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/models/recorder/recScheduler/reservation_list.h"
#include "tuner-server/runtime/core/pmo_printf.h"

bool RecDebug_ParseTime(const char* text, pmo_time_t* out) {
  if (text == nullptr) return false;
  _pmo_datetime_t dt{};
  char tail = 0;
  if (std::sscanf(text, "%d/%d/%d_%d:%d%c", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                  &tail) == 5) {
  } else if (std::sscanf(text, "%d:%d%c", &dt.hour, &dt.minute, &tail) == 2) {
    _pmo_datetime_t today{};
    pmo_time_to_datetime(pmo_time_getsystem(), &today);
    dt.year = today.year;
    dt.month = today.month;
    dt.day = today.day;
  } else {
    return false;
  }
  dt.second = 0;
  return pmo_datetime_to_time(&dt, out) == 0;
}

namespace {

uint32_t u(const dbgsh_args_t& a, int i) { return uint32_t(a.n[i]); }

int64_t c_formatHdd(const dbgsh_args_t&) { return DRTPF_Model_Recorder_FormatHdd(); }
int64_t c_recstop(const dbgsh_args_t&) { return DRTPF_Model_Recorder_StopRec(); }
int64_t c_deltitle(const dbgsh_args_t& a) { return DRTPF_Model_Recorder_DeleteTitleByUid(u(a, 0)); }
int64_t c_thumb(const dbgsh_args_t& a) {
  return DRTPF_Model_Record_CreateThumbnail_SyncDebug(u(a, 0), int32_t(a.n[1]));
}

int64_t c_tsplaystart(const dbgsh_args_t& a) {
  uint32_t r = DRTPF_Model_Recorder_OpenPlayTsOut(u(a, 0), 0, nullptr);
  if (r != 0) return r;
  const uint32_t position = u(a, 1) * 45000u;
  r = DRTPF_Model_Recorder_SeekPlayTsOut(&position);
  if (r != 0) return r;
  return DRTPF_Model_Recorder_StartPlayTsOut();
}
int64_t c_tsplaystop(const dbgsh_args_t&) {
  DRTPF_Model_Recorder_StopPlayTsOut();
  return DRTPF_Model_Recorder_ClosePlayTsOut();
}
int64_t c_tsplaypause(const dbgsh_args_t& a) {
  return a.n[0] != 0 ? DRTPF_Model_Recorder_StopPlayTsOut() : DRTPF_Model_Recorder_StartPlayTsOut();
}

// The nearest reservation's start, end, name, service and id as a mail request: 1; 0 when
// there is no nearest; -1 with "Failed\n" printed when the list is not loaded.
int nearest_mail(RecErrMailRequest* m) {
  ReservationList* list = nullptr;
  if (RecScheduler_AcquireList(&list) != 0 || list == nullptr) {
    pmo_printf("Failed\n");
    return -1;
  }
  ReservationInfo* nearest = nullptr;
  ReservationInfo* second = nullptr;
  const bool found = ReservationList_GetNearest(list, &nearest, &second) && nearest != nullptr;
  if (found) {
    *m = RecErrMailRequest{};
    m->startTime = uint32_t(nearest->startTime);
    m->endTime = uint32_t(nearest->endTime);
    const size_t n = std::min<size_t>(nearest->epgInfo.eventNameLength, sizeof m->eventName);
    std::memcpy(m->eventName, nearest->epgInfo.eventName, n);
    m->eventNameLength = uint16_t(n);
    m->inputSource = nearest->source;
    m->serviceId = nearest->serviceId;
    m->reservationId = nearest->reservationId;
  }
  RecScheduler_ReleaseList();
  return found ? 1 : 0;
}

// A test mail: the types about the latest title are not supported here.
int64_t c_recmail(const dbgsh_args_t& a) {
  const uint32_t type = u(a, 0);
  if (type == 15 || type == 17 || type == 19) return 0x80000002;
  RecErrMailRequest m{};
  const int found = nearest_mail(&m);
  if (found < 0) return 0;
  if (found == 0) return 0x80000002;
  m.mailType = uint8_t(type);
  return DRTPF_Model_RecErrNotify_SendMail(&m);
}

// Runs one cell of the error notification's table with the nearest reservation.
int64_t c_re(const dbgsh_args_t& a) {
  if (a.n[0] < 0 || a.n[0] > 13 || a.n[1] < 0 || a.n[1] > 7) {
    pmo_printf("invalid args\n");
    return 0;
  }
  RecErrNotifyInfo info{};
  DRTPF_Model_RecErrNotify_InitRecErrNotifyInfo(&info);
  const int found = nearest_mail(&info.mail);
  if (found <= 0) {
    if (found == 0) pmo_printf("Failed\n");
    return 0;
  }
  DRTPF_Model_RecErrNotify_RunCell(u(a, 0), u(a, 1), info);
  return 0;
}

// The intervals without stream data of the title being output: the output keeps none.
int64_t c_nonetslist(const dbgsh_args_t&) {
  RecorderModelLock l;
  if (!l.held || recorder_playout_open_title() == 0) {
    pmo_printf("タイトルがありません\n");
    return 0;
  }
  pmo_printf("最後に録画した or 録画中 タイトルのTSデータ無し区間一覧\n");
  pmo_printf("No Start        [Start PTS    ] - End           Reason\n");
  pmo_printf("--+--------------------------------------------+--------\n");
  return 0;
}

// ---- Where a title's stream data lies on the volume ("tsdata") ----

// The title's stream data on the volume and the lines that copy it off the raw disk. The
// title is read from the contents index for the query and needs no closing.
int64_t c_tsdata(const dbgsh_args_t& a) {
  const uint32_t uid = u(a, 0);
  {
    RecorderModelLock l;
    if (l.held && recorder_playout_open_title() != 0) {
      pmo_printf("タイトル再生中です\n");
      return 0;
    }
  }
  auto title = std::make_unique<rec_event_t>();
  if (DRTPF_Model_RecContents_GetTitle(uid, title.get()) != 0) {
    pmo_printf("タイトルをOpen出来ません\n");
    return 0;
  }
  uint32_t first = 0, count = 0, last = 0;
  if (DRTPF_Model_RecContents_GetTtsDataSectorAddrOnHdd(uid, &first, &count, &last) != 0 ||
      !RecDebug_PrintTtsDataSectors(first, count, last))
    pmo_printf("TTSデータの書き込み位置を取得できません\n");
  return 0;
}

void h_tsdata() {
  pmo_printf("usage: DRTPF_Model_Recorder_Debug_PrintTtsDataSectorAddrOnHdd\n"
             "タイトルのTSデータが書き込まれているHDD上のセクター位置と 取り出す手順を表示する\n"
             "  arg1 : タイトルのユニークID\n");
}

// Recorded playback to the TV output.
int64_t c_playstart(const dbgsh_args_t& a) { return DRTPF_Model_Recorder_StartPlay(u(a, 0), u(a, 1)); }
int64_t c_playstop(const dbgsh_args_t&) { return DRTPF_Model_Recorder_StopPlay(); }
int64_t c_playspeed(const dbgsh_args_t& a) { return DRTPF_Model_Recorder_ChangePlaySpeed(u(a, 0), u(a, 1)); }
int64_t c_playskip(const dbgsh_args_t& a) { return DRTPF_Model_Recorder_SkipPlaySpeed(u(a, 0), u(a, 1)); }
int64_t c_isplaying(const dbgsh_args_t&) {
  DRTPF_Model_HddPlay_isPlaying_forDbgShell();
  return 0;
}

int64_t c_rscount(const dbgsh_args_t&) {
  uint32_t n = 0;
  if (RecScheduler_GetListCount(&n) != 0) {
    pmo_printf("failed\n");
    return 0;
  }
  pmo_printf("list count=%d\n", int32_t(n));
  return 0;
}

void show_info(bool raw) {
  ReservationList* list = nullptr;
  if (RecScheduler_AcquireList(&list) != 0 || list == nullptr) {
    pmo_printf("can't acquire list. Probably list NOT loaded\n");
    return;
  }
  pmo_printf("next reservationId=0x%x\n", ReservationList_GetNextReservationId(list));
  ReservationInfo* nearest = nullptr;
  ReservationInfo* second = nullptr;
  if (ReservationList_GetNearest(list, &nearest, &second) && nearest != nullptr) {
    pmo_printf("----- nearest rec reservation ---------------\n");
    ReservationInfo_ToText(nearest, raw);
    if (second != nullptr) {
      pmo_printf("------ 2nd nearest rec reservation ----------\n");
      ReservationInfo_ToText(second, raw);
    }
    pmo_printf("---------------------------------------------\n\n");
  }
  if (ReservationList_Count(list) == 0) {
    pmo_printf("no rec reservation\n");
  } else {
    for (auto it = ReservationList_ConstBegin(list); it != ReservationList_End(list);
         it = ReservationListConstIterator_Next(it))
      ReservationInfo_ToText(ReservationListConstIterator_Dereference(it), raw);
  }
  RecScheduler_ReleaseList();
}
int64_t c_rsshowinfo(const dbgsh_args_t&) { show_info(true); return 0; }
int64_t c_rsshowinfo2(const dbgsh_args_t&) { show_info(false); return 0; }

int64_t c_rsshowerr(const dbgsh_args_t&) {
  ReservationList* list = nullptr;
  if (RecScheduler_AcquireErrList(&list) != 0 || list == nullptr) {
    pmo_printf("can't acquire err list. Probably list NOT loaded\n");
    return 0;
  }
  if (ReservationList_Count(list) == 0) pmo_printf("no rec err\n");
  for (auto it = ReservationList_ConstBegin(list); it != ReservationList_End(list);
       it = ReservationListConstIterator_Next(it))
    ReservationInfo_ToText(ReservationListConstIterator_Dereference(it), true);
  RecScheduler_ReleaseErrList();
  return 0;
}

int64_t c_onrecproc(const dbgsh_args_t&) {
  pmo_printf("%s\n", RecScheduler_IsNowOnRecordingProcess(0) ? "TRUE" : "FALSE");
  return 0;
}

int64_t c_rstimer(const dbgsh_args_t& a) {
  pmo_time_t start = 0, end = 0;
  if (!RecDebug_ParseTime(a.s[2], &start) || !RecDebug_ParseTime(a.s[3], &end)) return 0;
  RecScheduler_AddTimerReservation(uint8_t(a.n[0]), uint16_t(a.n[1]), int32_t(start), int32_t(end),
                                   0, 1, nullptr, nullptr, 0);
  return 0;
}

// A one-minute recording from the next full minute, or the one after when less than 14 s of
// this minute are left.
int64_t c_rstimer2(const dbgsh_args_t& a) {
  const pmo_time_t now = pmo_time_getsystem();
  const int32_t sec = int32_t(now % 60);
  pmo_time_t start = now - sec + 60;
  if (sec < 46) {
    pmo_printf("%u秒後に1分間の録画を開始します\n", uint32_t(start - now));
  } else {
    start += 60;
    pmo_printf("1分%u秒後に1分間の録画を開始します\n", uint32_t(start - now - 60));
  }
  RecScheduler_AddTimerReservation(uint8_t(a.n[0]), uint16_t(a.n[1]), int32_t(start),
                                   int32_t(start + 60), 0, 1, nullptr, nullptr, 0);
  return 0;
}

int64_t c_rsupdate(const dbgsh_args_t& a) { return RecScheduler_UpdateReservations(uint8_t(a.n[0])); }

int64_t c_showrecevent(const dbgsh_args_t&) { return DRTPF_Model_HddRec_ShowRecEvent(); }

int64_t c_recinternalerror(const dbgsh_args_t&) {
  const RecSchedRecorderNotification n{2, {0, 1, 0}};
  RecScheduler_RecorderNotify(&n);
  return 0;
}


// ---- Reservation state, EPG and one-touch rows ----

const char* reservation_state_name(uint32_t st) {
  switch (st) {
    case RecReservationState_IDLE: return "RecReservationState_IDLE";
    case RecReservationState_SELECTING: return "RecReservationState_SELECTING";
    case RecReservationState_WAIT_START_REC: return "RecReservationState_WAIT_START_REC";
    case RecReservationState_STARTING_REC: return "RecReservationState_STARTING_REC";
    case RecReservationState_REC: return "RecReservationState_REC";
    case RecReservationState_STOPPING_REC: return "RecReservationState_STOPPING_REC";
    case RecReservationState_STOPPING_OTR: return "RecReservationState_STOPPING_OTR";
    default: return "unknown";
  }
}

const char* otr_state_name(uint32_t st) {
  switch (st) {
    case OtrState_IDLE: return "OtrState_IDLE";
    case OtrState_DURING_OTR: return "OtrState_DURING_OTR";
    case OtrState_OTR_STOPPING: return "OtrState_OTR_STOPPING";
    default: return "unknown";
  }
}

const char* otr_timer_type_name(int32_t type) {
  switch (type) {
    case RecOtrTimerType_CURRENT_EVENT: return "RecOtrTimerType_CURRENT_EVENT";
    case RecOtrTimerType_INFINITE: return "RecOtrTimerType_INFINITE";
    case RecOtrTimerType_SHORT: return "RecOtrTimerType_SHORT";
    case RecOtrTimerType_MIDDLE: return "RecOtrTimerType_MIDDLE";
    case RecOtrTimerType_LONG: return "RecOtrTimerType_LONG";
    case RecOtrTimerType_LONG2: return "RecOtrTimerType_LONG2";
    case RecOtrTimerType_LONG3: return "RecOtrTimerType_LONG3";
    case RecOtrTimerType_LONG4: return "RecOtrTimerType_LONG4";
    default: return "unknown";
  }
}

int64_t c_rsstate(const dbgsh_args_t&) {
  pmo_printf("recScheduler state=%s\n", "RecSchedState_IDLE");
  pmo_printf("nearest rsrv state=%s\n", reservation_state_name(RecScheduler_DebugState()));
  const OtrInfo* otr = nullptr;
  if (RecScheduler_AcquireOtrInfo(&otr) != 0 || otr == nullptr) {
    pmo_printf("OTR state         =%s\n", otr_state_name(OtrState_IDLE));
    return 0;
  }
  char start[32], end[32];
  pmo_printf("OTR state         =%s\n", otr_state_name(otr->state));
  const int64_t e = ReservationInfo_GetEndTime(&otr->record);
  pmo_printf("    start=%s, end=%s\n", RecUtil_pmo_time_toStr(otr->record.startTime, start),
             e == kReservationTimeUndetermined ? "undetermined" : RecUtil_pmo_time_toStr(e, end));
  RecScheduler_ReleaseOtrInfo();
  return 0;
}

void print_epg_event(const RecSchedEpgEvent& ev) {
  char name[512];
  const int n = EightUnitCodeToUTF8(name, sizeof name, ev.name, std::min<int>(ev.nameLength, 96));
  if (n < 1) name[0] = '\0';
  pmo_printf("  eventName=%s\n", name);
  _pmo_datetime_t s{};
  pmo_time_to_datetime(ev.startTime, &s);
  if (ev.duration == -1) {
    pmo_printf("  %d/%02d/%02d %02d:%02d～(undetermined)\n", s.year, s.month, s.day, s.hour, s.minute);
  } else {
    _pmo_datetime_t e{};
    pmo_time_to_datetime(int64_t(ev.startTime) + ev.duration, &e);
    pmo_printf("  %d/%02d/%02d %02d:%02d～%d/%02d/%02d %02d:%02d\n", s.year, s.month, s.day, s.hour,
               s.minute, e.year, e.month, e.day, e.hour, e.minute);
  }
  pmo_printf("  serviceId=0x%04x, eventId=0x%04x\n", ev.serviceId, ev.eventId);
}

// The guide's programme of the service at the time; the search lock is the EPG's read lock.
bool epg_event_at(uint8_t source, uint16_t service_id, int32_t time, RecSchedEpgEvent* out) {
  const RecSchedulerHostInterface* h = RecSchedAdaptor_HostInterface();
  if (h->EpgSearchStart() != 0) return false;
  void* it = h->EpgSearchBegin(source, service_id, time);
  const bool found = it != h->EpgSearchEnd() && h->EpgSearchDereference(it, out) == 0;
  h->EpgSearchFinish();
  return found;
}

void show_epg_at(uint16_t service_id, int32_t time) {
  RecSchedEpgEvent ev{};
  if (!epg_event_at(0, service_id, time, &ev)) {
    pmo_printf("can't get EPG\n");
    return;
  }
  print_epg_event(ev);
}

int64_t c_rscurepg(const dbgsh_args_t&) {
  uint16_t service_id = 0;
  if (RecSchedAdaptor_HostInterface()->GetCurrentServiceId(&service_id) != 0) {
    pmo_printf("can't get EPG\n");
    return 0;
  }
  show_epg_at(service_id, int32_t(pmo_time_getsystem()));
  return 0;
}

int64_t c_rsshowepg(const dbgsh_args_t& a) {
  pmo_time_t t = 0;
  if (!RecDebug_ParseTime(a.s[1], &t)) return 0;
  show_epg_at(uint16_t(a.n[0]), int32_t(t));
  return 0;
}

int64_t c_rsshowpfepg(const dbgsh_args_t& a) {
  RecSchedEpgEvent present{}, following{};
  if (RecSchedAdaptor_HostInterface()->GetEpgPfEvent(0, uint16_t(a.n[0]), &present, &following) != 0) {
    pmo_printf("can't get EPG\n");
    return 0;
  }
  print_epg_event(present);
  pmo_printf("--------------------------------------------------\n");
  print_epg_event(following);
  return 0;
}

// An EPG reservation of the programme at the time on the current input source, conflicts
// allowed, not repeated; end 0 keeps the programme's own end.
void add_epg_reservation(uint16_t service_id, pmo_time_t time, int32_t end, uint32_t tracks) {
  RecSchedEpgEvent ev{};
  if (!epg_event_at(0, service_id, int32_t(time), &ev)) {
    pmo_printf("can't get EPG\n");
    return;
  }
  RecScheduler_AddReservation(epg::epg_current_wave(), service_id, ev.eventId, 0, end, tracks, 0, 1,
                              nullptr, nullptr, 0);
}

int64_t c_rsepg(const dbgsh_args_t& a) {
  pmo_time_t t = 0;
  if (!RecDebug_ParseTime(a.s[1], &t)) return 0;
  add_epg_reservation(uint16_t(a.n[0]), t, 0, 0);
  return 0;
}

int64_t c_rsepg2(const dbgsh_args_t& a) {
  pmo_time_t t = 0, end = 0;
  if (!RecDebug_ParseTime(a.s[1], &t) || !RecDebug_ParseTime(a.s[2], &end)) return 0;
  add_epg_reservation(uint16_t(a.n[0]), t, int32_t(end), a.n[3] != 0 ? 1 : 0);
  return 0;
}

// Midnight of the day holding t, in runtime time.
pmo_time_t day_start(pmo_time_t t) {
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(t, &dt);
  dt.hour = dt.minute = dt.second = 0;
  pmo_time_t out = t;
  pmo_datetime_to_time(&dt, &out);
  return out;
}

// EPG reservations of every programme of the service from the base time on, up to the end of
// the base day plus the range in days. The bound is a time, so a range across a month's end
// stops where it should.
int64_t c_rsallevents(const dbgsh_args_t& a) {
  pmo_time_t base = 0;
  if (a.n[2] < 0 || a.n[2] > 7 || !RecDebug_ParseTime(a.s[1], &base)) return 0;
  const uint16_t service_id = uint16_t(a.n[0]);
  const int64_t limit = int64_t(day_start(base)) + (a.n[2] + 1) * 86400;
  int64_t at = base;
  RecSchedEpgEvent ev{};
  while (at < limit && epg_event_at(0, service_id, int32_t(at), &ev) && ev.startTime < limit) {
    RecScheduler_AddReservation(epg::epg_current_wave(), service_id, ev.eventId, 0, 0, 0, 0, 1, nullptr,
                                nullptr, 0);
    if (ev.duration <= 0) break;  // an open programme has no next one to search from
    const int64_t next = int64_t(ev.startTime) + ev.duration;
    if (next <= at) break;
    at = next;
  }
  return 0;
}

// A simple programme list of the service for one day (0 today from now, up to 7 days ahead).
int64_t c_simplerate(const dbgsh_args_t& a) {
  if (a.n[0] < 1 || a.n[0] > 3 || a.n[2] < 0 || a.n[2] > 7) return 0;
  const uint8_t source = uint8_t(a.n[0]);
  const uint16_t service_id = uint16_t(a.n[1]);
  const pmo_time_t now = pmo_time_getsystem();
  const int64_t midnight = int64_t(day_start(now)) + a.n[2] * 86400;
  const int64_t from = a.n[2] == 0 ? int64_t(now) : midnight;
  const int64_t day_end = midnight + 86400;
  const RecSchedulerHostInterface* h = RecSchedAdaptor_HostInterface();
  if (h->EpgSearchStart() != 0) return 0;
  void* it = h->EpgSearchEnd();
  for (int64_t t = from; t < day_end && it == h->EpgSearchEnd(); t += 10800)
    it = h->EpgSearchBegin(source, service_id, int32_t(t));
  RecSchedEpgEvent ev{};
  for (; it != h->EpgSearchEnd(); it = h->EpgSearchNext(it)) {
    if (h->EpgSearchDereference(it, &ev) != 0 || ev.startTime >= day_end) break;
    if (ev.duration == -1) continue;
    char s[32], e[32], name[512];
    pmo_printf("[%s -- %s] eventId=0x%04x\n", RecUtil_pmo_time_toStr(ev.startTime, s),
               RecUtil_pmo_time_toStr(int64_t(ev.startTime) + ev.duration, e), ev.eventId);
    const int n = EightUnitCodeToUTF8(name, sizeof name, ev.name, std::min<int>(ev.nameLength, 96));
    if (n < 1) name[0] = '\0';
    pmo_printf("  %s\n", name);
    pmo_printf("-----------------------------------------------------------\n");
  }
  h->EpgSearchFinish();
  return 0;
}

int64_t c_rsotrinfo(const dbgsh_args_t&) {
  const OtrInfo* otr = nullptr;
  if (RecScheduler_AcquireOtrInfo(&otr) != 0 || otr == nullptr) {
    pmo_printf("failed, probably no OTR\n");
    return 0;
  }
  ReservationInfo_ToText(&otr->record, true);
  RecScheduler_ReleaseOtrInfo();
  return 0;
}

int64_t c_otr(const dbgsh_args_t&) { return DRTPF_Model_Recorder_StartOtrForDbg(); }

int64_t c_getotrtimer(const dbgsh_args_t&) {
  int32_t type = 0;
  uint32_t remaining = 0, stopping = 0;
  if (RecScheduler_GetOtrTimer(&type, &remaining, &stopping) != 0) {
    pmo_printf("failed, probably no OTR\n");
    return 0;
  }
  if (remaining == kOtrWaitInfinite) {
    pmo_printf("OTR continues infinitely\n");
    return 0;
  }
  char stop[32];
  pmo_printf("OTR will be stopped after %02u:%02u (%s), type=%s (%u)\n", remaining / 60, remaining % 60,
             RecUtil_pmo_time_toStr(int64_t(pmo_time_getsystem()) + remaining, stop),
             otr_timer_type_name(type), uint32_t(type));
  return 0;
}

int64_t c_otrinf(const dbgsh_args_t& a) {
  DRTPF_Model_Recorder_EnableInfiniteOtr_DBG(a.n[0] != 0);
  return 0;
}

// The guide's programmes of a reservation's series from now on.
int64_t c_searchseries(const dbgsh_args_t& a) { return RecScheduler_SearchEpgSeries(u(a, 0)); }

const shell_entry_t kRows[] = {
    {0, 1, "formatHdd", c_formatHdd, nullptr, 0},
    {0, 1, "recstop", c_recstop, nullptr, 0},
    {1, 1, "deltitle", c_deltitle, nullptr, 0},
    {2, 1, "playstart", c_playstart, nullptr, 0},
    {0, 1, "playstop", c_playstop, nullptr, 0},
    {2, 1, "playspeed", c_playspeed, nullptr, 0},
    {2, 1, "playskip", c_playskip, nullptr, 0},
    {0, 0, "playsts", c_isplaying, nullptr, 0},
    {2, 1, "tsplaystart", c_tsplaystart, nullptr, 0},
    {0, 1, "tsplaystop", c_tsplaystop, nullptr, 0},
    {1, 1, "tsplaypause", c_tsplaypause, nullptr, 0},
    {2, 1, "thumb", c_thumb, nullptr, 0},
    {1, 1, "recmail", c_recmail, nullptr, 0},
    {2, 0, "re", c_re, nullptr, 0},
    {0, 0, "nonetslist", c_nonetslist, nullptr, 0},
    {1, 0, "tsdata", c_tsdata, h_tsdata, 0},
    {0, 0, "rscount", c_rscount, nullptr, 0},
    {0, 0, "rsshowinfo", c_rsshowinfo, nullptr, 0},
    {0, 0, "rsshowinfo2", c_rsshowinfo2, nullptr, 0},
    {0, 0, "rsshowerr", c_rsshowerr, nullptr, 0},
    {0, 0, "onrecproc", c_onrecproc, nullptr, 0},
    {4, 0, "rstimer", c_rstimer, nullptr, 0},
    {2, 0, "rstimer2", c_rstimer2, nullptr, 0},
    {1, 1, "rsupdate", c_rsupdate, nullptr, 0},
    {0, 0, "recinternalerror", c_recinternalerror, nullptr, 0},
    {0, 0, "showrecevent", c_showrecevent, nullptr, 0},
    {0, 0, "rsstate", c_rsstate, nullptr, 0},
    {0, 0, "rscurepg", c_rscurepg, nullptr, 0},
    {2, 0, "rsshowepg", c_rsshowepg, nullptr, 0},
    {1, 0, "rsshowpfepg", c_rsshowpfepg, nullptr, 0},
    {2, 0, "rsepg", c_rsepg, nullptr, 0},
    {4, 0, "rsepg2", c_rsepg2, nullptr, 0},
    {3, 0, "rsallevents", c_rsallevents, nullptr, 0},
    {3, 0, "simplerate", c_simplerate, nullptr, 0},
    {0, 0, "rsotrinfo", c_rsotrinfo, nullptr, 0},
    {0, 1, "otr", c_otr, nullptr, 0},
    {0, 0, "getotrtimer", c_getotrtimer, nullptr, 0},
    {1, 0, "otrinf", c_otrinf, nullptr, 0},
    {1, 0, "searchseries", c_searchseries, nullptr, 0},
};

}  // namespace

bool RecDebug_PrintTtsDataSectors(uint32_t first, uint32_t count, uint32_t last_bytes) {
  if (count == 0 || last_bytes == 0 || last_bytes > 512) return false;
  const uint32_t blocks = (count - 1) / 8;  // whole 4,096-byte blocks; one to eight sectors remain
  const uint32_t rest = count - blocks * 8;
  const uint64_t used = uint64_t(count - 1) * 512 + last_bytes;
  pmo_printf("TTSデータはHDD上の %u セクターからの %u セクターに書き込まれています\n", first, count);
  pmo_printf("(最後のセクターは %d byte のみ書き込まれています)\n", int32_t(last_bytes));
  pmo_printf("dd if=/dev/sdX of=ttsdata.tmp bs=4096 skip=%llu count=%u iflag=skip_bytes\n",
             (unsigned long long)(uint64_t(first) * 512), blocks);
  pmo_printf("dd if=/dev/sdX of=ttsdata.tmp bs=512 skip=%llu seek=%u count=%u conv=notrunc\n",
             (unsigned long long)(uint64_t(first) + uint64_t(blocks) * 8), blocks * 8, rest);
  pmo_printf("dd if=ttsdata.tmp of=ttsdata.bin bs=16 count=%llu\n", (unsigned long long)((used + 15) / 16));
  pmo_printf("rm ttsdata.tmp\n");
  return true;
}

uint32_t DRTPF_Model_Recorder_StartOtrForDbg() {
  return DRTPF_Model_Recorder_StartOtr(0xFFFF, 0, nullptr, 1, 0);
}
void DRTPF_Model_Recorder_EnableInfiniteOtr_DBG(bool on) { RecScheduler_EnableInfiniteOtr_DBG(on); }
bool DRTPF_Model_Recorder_IsEnableInfiniteOtr_DBG() { return RecScheduler_IsEnableInfiniteOtr_DBG(); }

int32_t DbgSh_RegisterRecorderRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
