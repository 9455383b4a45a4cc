// The date-time model (module 0x0B): keeps the tuner server's idea of the time right from the
// broadcast. It filters the TOT of the received stream, derives Japan time from it (JST_time
// with the local time offset applied) and, when the runtime clock is off by more than the
// tolerance, announces the new time (M_NOTIFY_DATE_UPDATED, M_SUBMICOM_REQUEST_SET_SYSCLK, the
// EPG and reboot timers). This host never sets its own clock: pmo_time_setsystem is accepted
// and ignored, so "setting the clock" means announcing the TOT's time to the other models.
// It also runs the clock-adjustment procedure (tune to a receivable service only to read a
// TOT), takes TOTs read back from recordings and the sub-microcontroller's clock.
//
// One task ("DateTimeManagerMain") runs from DateTime_Spawn until DateTime_Stop, which comes
// before the runtime is reset; the status and TOT flag are read by other tasks under a lock.
#pragma once

#include <cstdint>

#include "tuner-server/broadcast/section/section_records.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/models/live/model/dtv/dateTime/date_time_convert.h"

inline constexpr int32_t kDateTimeQueueSlots = 10;
inline constexpr const char* kDateTimeQueueName = "DateTimeManagerMain";
inline constexpr uint16_t kDateTimeTotPid = 0x14;
inline constexpr uint8_t kDateTimeTotFilter = 9;
inline constexpr int32_t kDateTimeAdjustFilterTimeoutMs = 15000;
// A TOT this many seconds or more behind the runtime clock (or any TOT ahead of it) is applied.
inline constexpr int64_t kDateTimeTolerance = 4;
// While the clock is set, one live TOT in this many is used.
inline constexpr int32_t kDateTimeTotUseEvery = 16;

uint32_t DateTime_Initialize();
uint32_t DateTime_Spawn();
uint32_t DateTime_Finalize();
uint32_t DateTime_Clear();
void DateTime_Stop();
// Copies the event into the model's queue; 0, 0x80000001 without an event.
uint32_t DateTime_SendEvent(const _event_t* event);
uint32_t DateTime_GetStatus(uint32_t* status);

// 1 unless the runtime clock's year is 2000 (not set).
int32_t DRTPF_Model_DateTime_IsValidDate();
// 0 with the runtime time once a TOT has been received since the last clear, else 0x80000002.
uint32_t DRTPF_Model_DateTime_GetTOTTime(pmo_time_t* seconds);
// The 33-bit PCR base of the demux, bit 32 apart; 0x8000000A when the device fails.
uint32_t DRTPF_Model_DateTime_GetPCR(uint32_t* bit32, uint32_t* low32);

// Debug shell: "settime" and "totignore".
void DbgSetTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute);
void dtmng_totignore(int32_t flag);
// Enters "settime" and "totignore" in the console's table; the table's result.
int32_t DbgSh_RegisterDateTimeRows();

// Where the recorded-contents side's last TOT comes from (DATETIME_REQUEST_UPDATE_TOT): 0 with
// the record, non-zero when none is at hand. Default: none. The recorder model installs it.
using datetime_tot_source_t = uint32_t (*)(tot_t* out, localTimeOffset_t* offset);
void DateTime_SetRecordedTotSource(datetime_tot_source_t source);

// Frequency in MHz of a 36-byte channel-list record of a wave, for the adjustment's tuner
// request. Default: the channel lists' band information of the record.
using datetime_band_lookup_t = uint32_t (*)(const uint8_t* channel_record, uint8_t wave);
void DateTime_SetBandLookup(datetime_band_lookup_t lookup);

// ---- For tests ----
// Runs one event as the task does.
void datetime_handle_event(const _event_t& event);
// Runtime seconds of a TOT record with its local time offset applied.
pmo_time_t datetime_tot_seconds(const tot_t& tot);
struct datetime_view_t {
    uint32_t managerStatus;
    uint32_t totReceived;
    uint32_t adjustFlag;
    int32_t totReceiveCount;
    uint32_t totReceiveCountInitFlag;
    uint32_t clockSets;  // times the model applied a TOT or clock request
};
datetime_view_t datetime_view();
