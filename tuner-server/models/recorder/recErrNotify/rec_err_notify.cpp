/*
 * Turns a recording-error record into log lines, a result-code event and a mail. The record's
 * error type becomes a table row; its situation, together with the reservation id and the system
 * state, becomes a column, and the cell found there is data that one runner interprets. The runner
 * posts the code first, then fills in the mail type and hands the record's mail part to the mail
 * sender, which builds the text and stores it. The only state kept between calls is the
 * reservation id of the last mail accepted; the sender compares against it, and the clearing call
 * made at a recording's start resets it.
 */
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kBad = 0x80000001;
constexpr uint32_t kNoTextMemory = 0x8000003F;
// In this system state the start and recording situations use columns 2 and 3, whose cells carry
// mails but no result codes.
constexpr uint8_t kSystemStateRecStandby = 12;
// Also serves as the "no row" value during conversion, as kColumns does for columns, so the bounds
// check must come before the table is indexed.
constexpr uint32_t kRows = 14;
constexpr uint32_t kColumns = 8;

// Reservation id of the last accepted mail. A one-touch mail stores 0xFFFF here, but the sender
// never holds back a request with that id, so one-touch mails are not limited.
std::atomic<uint32_t> g_mailed{kRecErrReservationCleared};

// When a cell's code or mail applies.
enum When : uint8_t { kAlways, kReservation, kOneTouch };

// One cell of the handler table. A cell without a name has no handler; a cell with a name
// but neither code nor mail only logs. `sameAs` names the cell whose handling it repeats.
struct Cell {
  // Null marks an empty cell. It must be tested before the cell is run, because the runner logs
  // the name unconditionally.
  const char* name;
  uint32_t code;  // 0: none
  // Condition on the code alone; the mail has its own, so a cell can post for every recording yet
  // mail only for reservations.
  When codeWhen;
  uint8_t mail;  // 0: none
  When mailWhen;
  // When set, this cell's own code and mail are ignored and the target's are used. The target
  // needs static storage, since only its address is kept.
  const Cell* sameAs;
};

constexpr Cell kNone{nullptr, 0, kAlways, 0, kAlways, nullptr};
// A code of 0 gives a cell that has a name and therefore counts as handled, but does nothing
// beyond logging; the no-error standby cells use this.
constexpr Cell code_cell(const char* name, uint32_t code, When w = kAlways) {
  return {name, code, w, 0, kAlways, nullptr};
}
constexpr Cell mail_cell(const char* name, uint8_t mail, When w = kAlways) {
  return {name, 0, kAlways, mail, w, nullptr};
}
// The condition covers only the mail; the code of such a cell is posted whatever the reservation
// id.
constexpr Cell both_cell(const char* name, uint32_t code, uint8_t mail, When mw = kAlways) {
  return {name, code, kAlways, mail, mw, nullptr};
}

// The no-volume cells the volume-still-detecting row repeats.
constexpr Cell kNoHddStartNormalPlay = both_cell("Func_NOHDD_RecreservedStartNormalPlay", 0x800200C9, 13);
constexpr Cell kNoHddStartStandby = mail_cell("Func_NOHDD_RecreservedStartStandby", 13);
constexpr Cell kNoHddRecStandby = mail_cell("Func_NOHDD_RecStandby", 14);
constexpr Cell kNoHddActivate = code_cell("Func_NOHDD_RecreservedActivate", 0x800201F5);
// The repeated cell keeps its own name so that the log shows which row was really selected before
// the shared handling runs.
constexpr Cell same_as(const char* name, const Cell* target) {
  return {name, 0, kAlways, 0, kAlways, target};
}

// Rows: error types 1-14; columns: OtrStart, RecreservedStartNormalPlay,
// RecreservedStartStandby, RecStandby, RecNormalPlay, RecreservedEnd, RecreservedActivate,
// LoadRecReservation.
const Cell kTable[kRows][kColumns] = {
    {code_cell("Func_NOERR_OtrStart", 0x00020064), code_cell("Func_NOERR_RecreservedStartNormalPlay", 0x000200C8),
     code_cell("Func_NOERR_RecreservedStartStandby", 0), code_cell("Func_NOERR_RecStandby", 0),
     code_cell("Func_NOERR_RecNormalPlay", 0x0002012C), code_cell("Func_NOERR_RecreservedEnd", 0x00020190),
     code_cell("Func_NOERR_RecreservedActivate", 0x000201F4),
     code_cell("Func_NOERR_LoadRecReservation", 0x00020258)},
    {code_cell("Func_NOHDD_OtrStart", 0x80020065), kNoHddStartNormalPlay, kNoHddStartStandby, kNoHddRecStandby,
     both_cell("Func_NOHDD_RecNormalPlay", 0x8002012D, 14, kReservation), kNone, kNoHddActivate,
     code_cell("Func_NOHDD_LoadRecReservation", 0x80020259)},
    {code_cell("Func_HDDFailure_OtrStart", 0x80020066),
     both_cell("Func_HDDFailure_RecreservedStartNormalPlay", 0x800200CA, 15),
     mail_cell("Func_HDDFailure_RecreservedStartStandby", 15), mail_cell("Func_HDDFailure_RecStandby", 16),
     both_cell("Func_HDDFailure_RecNormalPlay", 0x8002012E, 16, kReservation), kNone, kNone, kNone},
    {code_cell("Func_HDDFull_OtrStart", 0x80020067),
     both_cell("Func_HDDFull_RecreservedStartNormalPlay", 0x800200CB, 17),
     mail_cell("Func_HDDFull_RecreservedStartStandby", 17), mail_cell("Func_HDDFull_RecStandby", 18),
     both_cell("Func_HDDFull_RecNormalPlay", 0x8002012F, 18, kReservation), kNone,
     code_cell("Func_HDDFull_RecreservedActivate", 0x800201F7), kNone},
    {code_cell("Func_HDDDetecting_OtrStart", 0x80020068),
     same_as("Func_HDDDetecting_RecreservedStartNormalPlay", &kNoHddStartNormalPlay),
     same_as("Func_HDDDetecting_RecreservedStartStandby", &kNoHddStartStandby),
     same_as("Func_HDDDetecting_RecStandby", &kNoHddRecStandby), kNone, kNone,
     same_as("Func_HDDDetecting_RecreservedActivate", &kNoHddActivate), kNone},
    {code_cell("Func_TitleNumMax_OtrStart", 0x80020069),
     both_cell("Func_TitleNumMax_RecreservedStartNormalPlay", 0x800200CD, 19),
     mail_cell("Func_TitleNumMax_RecreservedStartStandby", 19), kNone, kNone, kNone,
     code_cell("Func_TitleNumMax_RecreservedActivate", 0x800201F9), kNone},
    {code_cell("Func_NOSync_OtrStart", 0x8002006A), both_cell("Func_NOSync_RecreservedStartNormalPlay", 0x800200CE, 9),
     kNone, kNone, kNone, kNone, kNone, kNone},
    {code_cell("Func_NOTOT_OtrStart", 0x8002006B), kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {code_cell("Func_Service_OtrStart", 0x8002006C), kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, both_cell("Func_ResPastEndTime_RecreservedEnd", 0x8002019B, 10), kNone,
     both_cell("Func_ResPastEndTime_LoadRecReservation", 0x80020261, 10)},
    {kNone, mail_cell("Func_ResMiddleOfPeriod_RecreservedStartNormalPlay", 11),
     mail_cell("Func_ResMiddleOfPeriod_RecreservedStartStandby", 11), kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, mail_cell("Func_ResAborted_RecNormalPlay", 12, kReservation), kNone, kNone, kNone},
    {kNone, kNone, kNone, mail_cell("Func_OnRecResv_RecStandby", 20, kOneTouch),
     code_cell("Func_OnRecResv_RecNormalPlay", 0x80020138, kOneTouch), kNone,
     code_cell("Func_OnRecResv_RecreservedActivate", 0x80020200, kOneTouch), kNone},
    {code_cell("Func_OnRecResv_OtrStart", 0x80020071), kNone, kNone, kNone, kNone, kNone, kNone, kNone},
};

// Only the id 0xFFFF means one-touch. Reservation id 0 counts as a real reservation, and so do the
// special ids 0xFFFFFFFF and 0xFFFFFFFE.
bool applies(When w, uint32_t reservation_id) {
  if (w == kReservation) return reservation_id != kRecErrReservationNone;
  if (w == kOneTouch) return reservation_id == kRecErrReservationNone;
  return true;
}

void post_code(uint32_t code) {
  const int32_t q = gModelQueue.load();
  // Without a routable model queue the code is dropped silently; the cell's mail is still handled
  // afterwards.
  if (!model_queue_routable(static_cast<uint32_t>(q))) return;
  _event_t e;
  drtpfevent_initialize(&e, M_NOTIFY_REC_ERROR, 0, 0, code, 0, 0, 0, 0);
  drtpfevent_post(q, e);
}

// Changes the mail type in the record it is given, so both callers pass a copy of their own and
// the original record stays as it was.
void run_cell(const Cell& cell, RecErrNotifyInfo& info) {
  REC_INFO("%s", cell.name);
  if (cell.sameAs) {
    REC_INFO("%s does the same processing as %s", cell.name, cell.sameAs->name);
    // The recursion goes one level deep, because the cells used as targets have no sameAs
    // themselves. Conditions and suppression are then judged with the target's settings and the
    // same record.
    run_cell(*cell.sameAs, info);
    return;
  }
  const uint32_t id = info.mail.reservationId;
  if (cell.code != 0 && applies(cell.codeWhen, id)) {
    // Suppression holds back only the event. The mail below is still sent, so a caller that
    // reports the code by another way does not lose the mail.
    if (info.suppress) {
      REC_WARN("Not Send Notify Event");
    } else {
      post_code(cell.code);
    }
  }
  if (cell.mail != 0 && applies(cell.mailWhen, id)) {
    // The type has to be set before sending, as it selects the fixed text; whatever type the
    // caller put in the record is overwritten.
    info.mail.mailType = cell.mail;
    DRTPF_Model_RecErrNotify_SendMail(&info.mail);
  }
}

// Indexed by mail type minus 9, so the order is part of the table's meaning: type 13 is entry 4,
// the text for a disk not connected at the start. Inserting a line would shift every later type.
const char* const kMailTexts[] = {
    "放送波を受信できなかったため、録画を開始できませんでした。\n\n\n",
    "電源ケーブル抜けや予約の重複のため、録画できませんでした。\n\n\n",
    "録画できなかった部分があります。\n\n\n",
    "予約録画を停止しました。\n\n\n",
    "ハードディスクが接続されていなかったため、録画を開始できませんでした。\n\n\n",
    "ハードディスクが接続されていないため、録画を停止しました。\n\n\n",
    "ハードディスクに異常があったため、録画を開始できませんでした。\n\n\n",
    "ハードディスクに異常があるため、録画を停止しました。\n\n\n",
    "ハードディスクの残量がなかったため、録画を開始できませんでした。\n\n\n",
    "ハードディスクの残量が足りないため、録画を停止しました。\n\n\n",
    "録画できる番組数の上限を超えるため、録画を開始できませんでした。\n\n\n",
    "予約録画開始時刻になったので、実行中の録画を停止しました。\n\n\n",
};

// "AM hh:mm" / "PM hh:mm", hours 0-11 either way.
void clock_text(char* out, size_t n, const _pmo_datetime_t& t) {
  // Noon and midnight both show hour 0, and numbers are padded with a space, not a zero: 12:30
  // gives "PM  0:30" and 00:05 gives "AM  0: 5".
  const bool pm = t.hour >= 12;
  std::snprintf(out, n, "%s %2d:%2d", pm ? "PM" : "AM", pm ? t.hour - 12 : t.hour, t.minute);
}

// The prior id is passed in rather than read from the shared state, because after an accepted
// request that state already holds the new id.
void log_mail(bool sent, uint32_t prior, const RecErrMailRequest& m) {
  static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  _pmo_datetime_t s{}, e{};
  pmo_time_to_datetime(static_cast<pmo_time_t>(m.startTime), &s);
  pmo_time_to_datetime(static_cast<pmo_time_t>(m.endTime), &e);
  // The name field need not end in a zero byte, so at most 98 bytes are copied and a terminator is
  // added. The bytes are logged in their broadcast coding, without conversion, while the length
  // line shows the unclamped value.
  const uint32_t len = std::min<uint32_t>(m.eventNameLength, kRecErrNameField);
  char name[kRecErrNameField + 1];
  std::memcpy(name, m.eventName, len);
  name[len] = '\0';
  flight_record_printf("[RECMAIL : LOG]  MAIL %s\n", sent ? "Send" : "NOT Send");
  flight_record_printf("[RECMAIL : LOG]       prior reservationId    %8x\n", prior);
  flight_record_printf("[RECMAIL : LOG]       reservationId          %8x\n", m.reservationId);
  flight_record_printf("[RECMAIL : LOG]       mail_type                  0x%02x\n", m.mailType);
  // The double modulo keeps the index within 0 to 6 even for a negative weekday: -1 becomes 6,
  // "SAT".
  flight_record_printf("[RECMAIL : LOG]       startDate       %04d/%02d/%02d(%s) \n", s.year, s.month, s.day,
                       kDays[(s.weekday % 7 + 7) % 7]);
  flight_record_printf("[RECMAIL : LOG]       startTime              %02d:%02d:%02d \n", s.hour, s.minute,
                       s.second);
  flight_record_printf("[RECMAIL : LOG]       endTime                %02d:%02d:%02d \n", e.hour, e.minute,
                       e.second);
  flight_record_printf("[RECMAIL : LOG]       eventNameLength              %02d\n", m.eventNameLength);
  flight_record_printf("[RECMAIL : LOG]       eventName                    %s\n", name);
  flight_record_printf("[RECMAIL : LOG]       inputSource                  %02d\n", m.inputSource);
  flight_record_printf("[RECMAIL : LOG]       serviceId                    %04x\n", m.serviceId);
}

}  // namespace

const char* rec_err_notify_mail_text(uint8_t mail_type) {
  // The range test guards the array: 9 maps to entry 0 and 20 to entry 11, the last. Other types
  // get an empty string, never null, so the result can be formatted directly.
  return mail_type >= 9 && mail_type <= 20 ? kMailTexts[mail_type - 9] : "";
}

uint32_t DRTPF_Model_RecErrNotify_InitRecErrNotifyInfo(RecErrNotifyInfo* info) {
  if (!info) return kBad;
  std::memset(info, 0, sizeof *info);
  // Needed after the zeroing: a reservation id left at 0 would pass as a real reservation and
  // select the reserved-start columns.
  info->mail.reservationId = kRecErrReservationNone;
  return 0;
}

// Takes the record by value, so the conversion below may overwrite its fields. Example: type 2,
// situation 1, reservation 7 in state 12 gives row 1, column 2, which sends mail 13 and posts no
// code.
uint32_t DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(RecErrNotifyInfo info) {
  const uint8_t state = model_peer_system_state();
  REC_INFO("error_type = %x, error_situation = %x", info.errorType, info.errorSituation);
  uint32_t row = kRows, column = kColumns;
  if (info.errorType >= 1 && info.errorType <= kRows) row = info.errorType - 1;
  switch (info.errorSituation) {
    case REC_ERR_SITUATION_START:
      // One-touch is tested first, so a one-touch start uses column 0 in any system state. Only a
      // reserved start is split into standby (2) and normal (1).
      column = info.mail.reservationId == kRecErrReservationNone ? 0 : state == kSystemStateRecStandby ? 2 : 1;
      break;
    case REC_ERR_SITUATION_RECORDING:
      column = state == kSystemStateRecStandby ? 3 : 4;
      break;
    case REC_ERR_SITUATION_END:
      column = 5;
      break;
    case REC_ERR_SITUATION_ACTIVATE:
      column = 6;
      break;
    case REC_ERR_SITUATION_LOAD:
      column = 7;
      break;
    default:
      break;
  }
  info.errorType = row;
  info.errorSituation = column;
  REC_INFO("converted. error_type = %x, error_situation = %x", row, column);
  // An unknown type or situation left its index at the table size and ends here. It is only
  // logged; the caller gets 0 as for a handled error.
  if (row >= kRows || column >= kColumns) {
    REC_WARN("INVALID error_type or error_situation");
    return 0;
  }
  const Cell& cell = kTable[row][column];
  if (!cell.name) {
    REC_INFO("NO FUNC");
    return 0;
  }
  run_cell(cell, info);
  return 0;
}

// Row and column are zero-based table positions here, not the one-based type and situation, and
// the system state plays no part. Reservation conditions and suppression still apply.
int32_t DRTPF_Model_RecErrNotify_RunCell(uint32_t row, uint32_t column, const RecErrNotifyInfo& info) {
  if (row >= kRows || column >= kColumns) return -1;
  const Cell& cell = kTable[row][column];
  if (!cell.name) {
    REC_INFO("NO FUNC");
    return 0;
  }
  RecErrNotifyInfo converted = info;
  converted.errorType = row;
  converted.errorSituation = column;
  run_cell(cell, converted);
  return 1;
}

uint32_t DRTPF_Model_RecErrNotify_SendMail(const RecErrMailRequest* request) {
  if (!request) return kBad;
  const RecErrMailRequest& m = *request;
  // One-touch requests pass by the duplicate test, since they all share one id and separate
  // recordings would otherwise block each other's mails.
  if (m.reservationId != kRecErrReservationNone && m.reservationId == g_mailed.load()) {
    REC_WARN("1タイトルに対して2通以上のメールを出そうとしているので、この要求は破棄");
    log_mail(false, g_mailed.load(), m);
    return 0;
  }
  // The id is taken over before the text is built, so a request that later fails for lack of
  // memory still counts as this reservation's mail. The old value is kept for the log.
  const uint32_t prior = g_mailed.exchange(m.reservationId);

  const DRTPF_MailAccountDesc_t account{static_cast<uint8_t>(kRecErrMailAccount), 4, {0, 0}, 20};
  DRTPF_Model_Mail_Create(&account);  // the account may exist already

  _pmo_datetime_t s{}, e{};
  pmo_time_to_datetime(static_cast<pmo_time_t>(m.startTime), &s);
  char date[16], start[24], end[24] = " ";
  std::snprintf(date, sizeof date, "%2d/%2d", s.month, s.day);
  clock_text(start, sizeof start, s);
  // Without a later end time the end stays a single space, so the text shows the start followed by
  // " ~ ". An end equal to the start is treated the same way.
  if (m.endTime != kRecErrNoEndTime && m.startTime < m.endTime) {
    pmo_time_to_datetime(static_cast<pmo_time_t>(m.endTime), &e);
    clock_text(end, sizeof end, e);
  }

  // The name's length is clamped to its field: a longer one would read past the record.
  char name[240] = "";
  const uint32_t name_length = std::min<uint32_t>(m.eventNameLength, kRecErrNameField);
  const bool latest = m.reservationId == kRecErrReservationCleared || m.reservationId == kRecErrReservationLatest;
  // An empty name is normally replaced by the fixed timer-reservation label. For the two special
  // ids it goes through the conversion instead, except with mail type 10, which takes the label
  // there too.
  if (name_length != 0 || (latest && m.mailType != 10)) {
    const int r = EightUnitCodeToUTF8(name, sizeof name, m.eventName, static_cast<int>(name_length));
    // A failed conversion does not stop the mail; it goes out with an empty programme name, and
    // any partial output is discarded.
    if (r < 0) {
      REC_WARN("Failed EightUnitCodeToUTF8. result = %d", r);
      name[0] = '\0';
    }
  } else {
    std::snprintf(name, sizeof name, "%s", "タイマー予約");
  }

  // The text is sized from what is written into it (the UTF-8 name is longer than its code).
  const char* fixed = rec_err_notify_mail_text(m.mailType);
  static const char kFormat[] = "%s%s%s%c%s%s%s\n%s%s\n";
  // A first pass with no buffer only measures. It must use the same format and arguments as the
  // second, or the allocated size would not match what is written.
  const int length = std::snprintf(nullptr, 0, kFormat, fixed, "時間 :", date, ' ', start, " ~ ", end,
                                   "番組名:", name);
  char* text = length >= 0 ? static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1)) : nullptr;
  if (!text) {
    REC_ERR("Failed (uint8_t *)malloc(%d)", length + 1);
    log_mail(false, prior, m);
    return kNoTextMemory;
  }
  std::snprintf(text, static_cast<size_t>(length) + 1, kFormat, fixed, "時間 :", date, ' ', start, " ~ ", end,
                "番組名:", name);

  DRTPF_MailDesc_t mail{};
  // The length includes the terminating zero byte.
  mail.message_length = static_cast<uint32_t>(length) + 1;
  // The descriptor only points at the text, so the buffer is freed after the add and commit calls
  // have returned.
  mail.message = reinterpret_cast<const uint8_t*>(text);
  mail.mail_type = m.mailType;
  uint32_t mail_id = 0;
  DRTPF_Model_Mail_Add(kRecErrMailAccount, &mail, &mail_id);
  DRTPF_Model_Mail_Commit(kRecErrMailAccount);
  log_mail(true, prior, m);
  std::free(text);
  return 0;
}

uint32_t DRTPF_Model_RecErrNotify_ClearSentMailInfo() {
  uint32_t id = 0, state = 0;
  // The id is kept only when all three tests hold: the recorder reports the process, the scheduler
  // gives a nearest reservation, and that is the one already mailed. Clearing it then would allow
  // a second mail for the same reservation.
  if (DRTPF_Model_Recorder_IsNowOnRecordingProcess(2) && RecScheduler_NearestStatus(&id, &state) == 1 &&
      id == g_mailed.load()) {
    REC_INFO("既出メールの予約IDと一致しているので、既出メール情報クリアしない");
    return 0;
  }
  g_mailed = kRecErrReservationCleared;
  return 0;
}

// For the listed codes the class equals the hundreds of the low 16 bits: 0x800200C9 ends in 201
// and gives 2, 0x80020138 ends in 312 and gives 3. Codes are matched one by one, so an unlisted
// one such as 0x800200CC (204) gives 0; a new table code needs its case here.
uint32_t DRTPF_Model_RecErrNotify_TypeOfErrSituation(uint32_t code) {
  switch (code) {
    case 0x00020064: case 0x80020065: case 0x80020066: case 0x80020067: case 0x80020068:
    case 0x80020069: case 0x8002006A: case 0x8002006B: case 0x8002006C: case 0x80020070:
    case 0x80020071: case 0x800200C7:
      return 1;
    case 0x000200C8: case 0x800200C9: case 0x800200CA: case 0x800200CB: case 0x800200CD:
    case 0x800200CE: case 0x8002012B:
      return 2;
    case 0x0002012C: case 0x8002012D: case 0x8002012E: case 0x8002012F: case 0x80020138:
    case 0x8002018F:
      return 3;
    case 0x00020190: case 0x8002019B: case 0x800201F3:
      return 4;
    case 0x000201F4: case 0x000201F5: case 0x800201F5: case 0x800201F7: case 0x800201F9:
    case 0x80020200: case 0x80020257:
      return 5;
    case 0x00020258: case 0x80020259: case 0x80020261: case 0x800202BB:
      return 6;
    default:
      return 0;
  }
}

uint32_t rec_err_notify_mailed_id() { return g_mailed.load(); }
void rec_err_notify_reset() { g_mailed = kRecErrReservationCleared; }
