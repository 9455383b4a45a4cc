// The recording-error notification: a recording-error record (from the scheduler adaptor or
// the recorder model) selects one cell of a table of 14 error types by 8 situations; the
// cell's handler posts M_NOTIFY_REC_ERROR with a result code to the model dispatcher and/or
// writes a Japanese mail to the recording-message account (3) of the mail storage. At most one
// mail is written per reservation until the next recording starts.
//
// Handlers run on the caller's task (the recorder's task in normal operation).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRecErrReservationNone = 0xFFFF;        // a one-touch recording
inline constexpr uint32_t kRecErrReservationLatest = 0xFFFFFFFF;  // a mail about the latest title
inline constexpr uint32_t kRecErrReservationCleared = 0xFFFFFFFE; // no mail sent yet
inline constexpr uint32_t kRecErrNoEndTime = 0xFFFFFFFF;
inline constexpr uint32_t kRecErrNameField = 98;
inline constexpr uint32_t kRecErrMailAccount = 3;

// Situations the callers give (converted to a table column by the notification).
enum : uint32_t {
  REC_ERR_SITUATION_START = 1,
  REC_ERR_SITUATION_RECORDING = 2,
  REC_ERR_SITUATION_END = 3,
  REC_ERR_SITUATION_ACTIVATE = 4,
  REC_ERR_SITUATION_LOAD = 5,
};

#pragma pack(push, 1)
struct RecErrMailRequest {
  uint8_t mailType;  // 9 to 20, set by the handler
  uint8_t pad1[3];
  uint32_t startTime;  // runtime seconds
  uint32_t endTime;    // kRecErrNoEndTime: none
  uint8_t eventName[kRecErrNameField];  // ARIB 8-unit code
  uint16_t eventNameLength;
  uint8_t inputSource;
  uint8_t pad113;
  uint16_t serviceId;
  uint32_t reservationId;
};

struct RecErrNotifyInfo {
  uint32_t errorType;       // 1 to 14
  uint32_t errorSituation;  // 1 to 5
  uint32_t suppress;        // non-zero: no M_NOTIFY_REC_ERROR
  RecErrMailRequest mail;
};
#pragma pack(pop)
static_assert(offsetof(RecErrMailRequest, startTime) == 4);
static_assert(offsetof(RecErrMailRequest, eventName) == 12);
static_assert(offsetof(RecErrMailRequest, eventNameLength) == 110);
static_assert(offsetof(RecErrMailRequest, inputSource) == 112);
static_assert(offsetof(RecErrMailRequest, serviceId) == 114);
static_assert(offsetof(RecErrMailRequest, reservationId) == 116);
static_assert(sizeof(RecErrMailRequest) == 120);
static_assert(sizeof(RecErrNotifyInfo) == 132);

// Zeroes the record, reservation id kRecErrReservationNone; 0x80000001 for null.
uint32_t DRTPF_Model_RecErrNotify_InitRecErrNotifyInfo(RecErrNotifyInfo* info);
// Runs the handler of the record's cell; always 0.
uint32_t DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(RecErrNotifyInfo info);
// 0 (also when held back as a second mail for one reservation), 0x80000001 for null,
// 0x8000003F without memory for the text.
uint32_t DRTPF_Model_RecErrNotify_SendMail(const RecErrMailRequest* request);
// A recording starts: the mailed reservation is forgotten unless the recording is for it.
uint32_t DRTPF_Model_RecErrNotify_ClearSentMailInfo();
// Class of a result code: 1 one-touch start, 2 reserved start, 3 during recording,
// 4 reservation end, 5 activation, 6 list loaded, 0 any other.
uint32_t DRTPF_Model_RecErrNotify_TypeOfErrSituation(uint32_t code);

// Runs the handler of one cell of the table directly (the debug shell): 1 when it ran, 0 for an
// empty cell ("NO FUNC" logged), -1 for a row or column outside the table.
int32_t DRTPF_Model_RecErrNotify_RunCell(uint32_t row, uint32_t column, const RecErrNotifyInfo& info);

// The fixed text of a mail type (empty outside 9 to 20).
const char* rec_err_notify_mail_text(uint8_t mail_type);
// Tests: the reservation id of the last mail, and back to the start state.
uint32_t rec_err_notify_mailed_id();
void rec_err_notify_reset();
