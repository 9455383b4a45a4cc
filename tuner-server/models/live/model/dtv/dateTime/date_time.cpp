#include "tuner-server/models/live/model/dtv/dateTime/date_time.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/schedule_model.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

#define DT_LOG(level, fmt, ...)                                                        \
    do {                                                                               \
        if (model_log_level(DRTPF_MODULE_DATETIME) >= (level))                         \
            pmo_printf("%s_%4d: " fmt, __func__, __LINE__, ##__VA_ARGS__);             \
    } while (0)

namespace {

constexpr uint32_t kSectionUpdated = 0;
constexpr uint32_t kSectionTimeout = 2;
constexpr uint32_t kListRecordSize = 36;  // channel and service list records

uint32_t read_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

uint32_t no_recorded_tot(tot_t*, localTimeOffset_t*) { return DRTPF_ERR_DEPENDENCY; }

// The channel lists' band information of a channel record.
uint32_t default_band_lookup(const uint8_t* ch, uint8_t wave) {
    BandInfo info{};
    return DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(reinterpret_cast<const DtvChannelInfo*>(ch), &info, wave);
}

struct DateTimeModel {
    std::shared_mutex lock;  // managerStatus and totReceived
    uint32_t managerStatus = 0;
    uint32_t totReceived = 0;
    uint32_t adjustFlag = 0;
    _event_t reqEvent{};
    int32_t totReceiveCount = -1;
    int32_t lastReceiveCount = -1;
    int32_t localReceiveCount = -1;
    uint32_t totReceiveCountInitFlag = 0;
    std::atomic<int32_t> isTotIgnore{0};
    uint16_t transactionId = 1;
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    uint32_t clockSets = 0;
    datetime_tot_source_t recordedTot = no_recorded_tot;
    datetime_band_lookup_t bandLookup = default_band_lookup;
};
DateTimeModel g_dt;

bool clock_is_set(pmo_time_t t) {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(t, &dt);
    return dt.year != 2000;
}

void send(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
          uint64_t p4 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, g_dt.transactionId, static_cast<uint16_t>(g_dt.queue), p0, p1, p2, p3, p4);
    g_dt.transactionId = drtpfevent_next_transaction(g_dt.transactionId);
    drtpfevent_post(gDtvQueue.load(), e);
}

void reply(const _event_t& request, uint32_t result) {
    _event_t r;
    drtpfevent_make_reply(&r, request, result);
    drtpfevent_post(gDtvQueue.load(), r);
}

// Answers the stored adjustment request, if any.
void answer_stored(uint32_t result) {
    if (g_dt.reqEvent.header.type == 0) return;
    reply(g_dt.reqEvent, result);
    g_dt.reqEvent = _event_t{};
}

void set_status(uint32_t status) {
    std::unique_lock<std::shared_mutex> hold(g_dt.lock);
    g_dt.managerStatus = status;
}

// The runtime never sets the host clock (pmo_time_setsystem is accepted and ignored); the
// call stays so that a backend that can set it would.
void set_system_time(pmo_time_t t) {
    pmo_time_setsystem(t);
    g_dt.clockSets++;
}

void UpdateSysTime(const tot_t& tot) {
    const pmo_time_t t = datetime_tot_seconds(tot);
    if (g_dt.totReceiveCountInitFlag == 0) {
        send(M_SCHEDULE_REQUEST_SET_TIMER, 4);
        g_dt.totReceiveCountInitFlag = 1;
    }
    const int64_t d = pmo_time_getsystem() - t;
    if (d < 0 || d >= kDateTimeTolerance) {
        if (g_dt.isTotIgnore.load() == 0) {
            set_system_time(t);
            _pmo_datetime_t dt{};
            pmo_time_to_datetime(t, &dt);
            pmo_printf("%s_%4d: set system clock %04d/%02d/%02d %02d:%02d:%02d\n", __func__, __LINE__, dt.year,
                       dt.month, dt.day, dt.hour, dt.minute, dt.second);
            flight_record_printf("set system clock %04d/%02d/%02d %02d:%02d:%02d", dt.year, dt.month, dt.day,
                                 dt.hour, dt.minute, dt.second);
        }
        send(M_NOTIFY_DATE_UPDATED);
        g_dt.adjustFlag = 0;
        drtpf_model_peers().download_update_clk();
    } else if (g_dt.adjustFlag != 0) {
        g_dt.adjustFlag = 0;
        send(M_NOTIFY_DATE_UPDATED);
    }
    DRTPF_Schedule_InitEpgAutoCollectTimer();
    DRTPF_Model_InitScheduledRebootTimer();
    send(M_SUBMICOM_REQUEST_SET_SYSCLK, static_cast<uint64_t>(t));
}

void RcvLiveTot() {
    {
        std::unique_lock<std::shared_mutex> hold(g_dt.lock);
        g_dt.totReceived = 1;
    }
    g_dt.totReceiveCount++;
    void* rec = nullptr;
    if (Section_GetSection(kDateTimeTotPid, kDateTimeTotFilter, &rec) != 0 || rec == nullptr) {
        DT_LOG(2, "no TOT section\n");
        return;
    }
    if (clock_is_set(pmo_time_getsystem()) && g_dt.totReceiveCount % kDateTimeTotUseEvery != 0) {
        DT_LOG(4, "UpdateSysTimeCancel\n");
    } else {
        UpdateSysTime(*static_cast<const tot_t*>(rec));
    }
    Section_ReleaseSection(kDateTimeTotPid, kDateTimeTotFilter);
}

void RcvRecordedTot() {
    if (!clock_is_set(pmo_time_getsystem()) || g_dt.totReceiveCount == g_dt.lastReceiveCount) {
        g_dt.localReceiveCount++;
        g_dt.lastReceiveCount = g_dt.totReceiveCount;
        {
            std::unique_lock<std::shared_mutex> hold(g_dt.lock);
            g_dt.totReceived = 1;
        }
        if (clock_is_set(pmo_time_getsystem()) && g_dt.localReceiveCount % kDateTimeTotUseEvery != 0) return;
        tot_t tot{};
        localTimeOffset_t lto{};
        tot.localTimeOffset = &lto;
        if (g_dt.recordedTot(&tot, &lto) != 0) return;
        UpdateSysTime(tot);
    } else {
        g_dt.localReceiveCount = 0;
        g_dt.lastReceiveCount = g_dt.totReceiveCount;
    }
}

// First of the sources from `from` to 3 (CS) whose service list holds a service; 0 for none.
uint8_t first_source_with_services(uint8_t from) {
    for (uint8_t s = from; s <= 3; ++s) {
        const uint8_t* list = nullptr;
        // A failed get holds nothing, so only a successful one is released.
        if (drtpf_model_peers().scanner_get_service_list(&list, s) != 0) continue;
        const uint32_t count = list != nullptr ? read_u32le(list) : 0;
        drtpf_model_peers().scanner_release_service_list();
        if (count != 0) return s;
    }
    return 0;
}

void RcvSelectInputReply(const _event_t& e) {
    const uint8_t source = static_cast<uint8_t>(e.params[1]);
    const uint8_t* services = nullptr;
    uint16_t sid = 0, chIndex = 0;
    bool have = false;
    if (drtpf_model_peers().scanner_get_service_list(&services, source) != 0) return;
    if (services != nullptr && read_u32le(services) != 0) {
        const uint8_t* first = services + 4;
        chIndex = static_cast<uint16_t>(first[0] | (first[1] << 8));
        sid = static_cast<uint16_t>(first[2] | (first[3] << 8));
        have = true;
    }
    drtpf_model_peers().scanner_release_service_list();
    if (!have) return;
    const uint8_t* channels = nullptr;
    uint32_t frequency = 0;
    uint16_t tsid = 0;
    have = false;
    if (drtpf_model_peers().scanner_get_channel_list(&channels, source) != 0) return;
    if (channels != nullptr && chIndex < read_u32le(channels)) {
        const uint8_t* ch = channels + 4 + kListRecordSize * chIndex;
        tsid = static_cast<uint16_t>(ch[2] | (ch[3] << 8));
        frequency = g_dt.bandLookup(ch, source);
        have = true;
    }
    drtpf_model_peers().scanner_release_channel_list();
    if (!have) return;
    send(TUNER_REQUEST_START_TRANSFER, frequency, (static_cast<uint64_t>(sid) << 16) | tsid, 0,
         DRTPF_Model_Tuner_GetWatchUnitNo(), 0);
}

void RcvStartAdjust(const _event_t& e) {
    const uint8_t source = first_source_with_services(1);
    if (source == 0) {
        reply(e, DRTPF_ERR_WRONG_STATE);
        return;
    }
    g_dt.adjustFlag = 1;
    g_dt.reqEvent = e;
    send(M_IO_REQUEST_SELECT_INPUT_SOURCE, source);
}

void RcvStopAdjust(const _event_t& e) {
    g_dt.adjustFlag = 0;
    g_dt.reqEvent = e;
    send(DATETIME_REQUEST_STOP);
}

void RcvFilterTimeout() {
    if (g_dt.adjustFlag == 0) return;
    const uint8_t current = model_peer_input_source();
    const uint8_t next = current >= 3 ? 0 : first_source_with_services(static_cast<uint8_t>(current + 1));
    if (next != 0) {
        send(M_IO_REQUEST_SELECT_INPUT_SOURCE, next);
        return;
    }
    send(M_NOTIFY_DATE_UPDATED);
    g_dt.adjustFlag = 0;
}

void RcvSetSysClk(const _event_t& e) {
    const pmo_time_t t = static_cast<pmo_time_t>(e.params[0]);
    if (!clock_is_set(t)) {
        DT_LOG(1, "RcvSetSysClkReq : invalid date => ignored\n");
    } else if (g_dt.isTotIgnore.load() == 0) {
        set_system_time(t);
    }
    reply(e, 0);
}

void DateTimeManagerMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_dt.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_dt.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(g_dt.queue, &e, PMO_MSGQ_WAIT_FOREVER) != 1) continue;
        if (g_dt.stop.load()) break;
        datetime_handle_event(e);
    }
}

}  // namespace

pmo_time_t datetime_tot_seconds(const tot_t& tot) {
    pmo_time_t t = 0;
    DateTime_MJDBCDtoTime(tot.JST_time, &t);
    if (tot.localTimeOffset != nullptr) {
        const localTimeOffset_t& o = *tot.localTimeOffset;
        const pmo_time_t offset = DateTime_BcdByte(o.local_time_offset[0]) * 3600 +
                                  DateTime_BcdByte(o.local_time_offset[1]) * 60;
        t = o.local_time_offset_polarity != 0 ? t - offset : t + offset;
    }
    return t;
}

void datetime_handle_event(const _event_t& e) {
    switch (e.header.type) {
        case DATETIME_REQUEST_START:
            send(DEMUX_REQUEST_START_FILTER, kDateTimeTotPid, kDateTimeTotFilter,
                 g_dt.adjustFlag ? static_cast<uint64_t>(kDateTimeAdjustFilterTimeoutMs) : static_cast<uint64_t>(-1),
                 g_dt.adjustFlag ? 0 : 1);
            set_status(1);
            reply(e, 0);
            break;
        case DATETIME_REQUEST_STOP:
            send(DEMUX_REQUEST_STOP_FILTER, kDateTimeTotPid, kDateTimeTotFilter);
            set_status(0);
            reply(e, 0);
            break;
        case DATETIME_REQUEST_SET_SYSCLK: RcvSetSysClk(e); break;
        case M_DATETIME_REQUEST_START_ADJUST: RcvStartAdjust(e); break;
        case M_DATETIME_REQUEST_STOP_ADJUST: RcvStopAdjust(e); break;
        case DATETIME_REQUEST_UPDATE_TOT: RcvRecordedTot(); break;
        case NOTIFY_SECTION_UPDATE_SECTION: {
            uint32_t status = 0;
            {
                std::shared_lock<std::shared_mutex> hold(g_dt.lock);
                status = g_dt.managerStatus;
            }
            if (status != 1) break;
            if (e.params[0] == kSectionUpdated) RcvLiveTot();
            else if (e.params[0] == kSectionTimeout) RcvFilterTimeout();
            break;
        }
        case M_IO_REPLY_SELECT_INPUT_SOURCE:
            if (g_dt.adjustFlag) RcvSelectInputReply(e);
            break;
        case TUNER_REPLY_START_TRANSFER:
            if (g_dt.adjustFlag) send(DATETIME_REQUEST_START);
            break;
        case DATETIME_REPLY_START:
        case TUNER_REPLY_STOP_TRANSFER:
            answer_stored(0);
            break;
        case DATETIME_REPLY_STOP:
            if (g_dt.reqEvent.header.type == M_DATETIME_REQUEST_STOP_ADJUST)
                send(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
            break;
        default:
            break;
    }
}

uint32_t DateTime_Initialize() {
    g_dt.stop = false;
    g_dt.task = -1;
    {
        std::unique_lock<std::shared_mutex> hold(g_dt.lock);
        g_dt.managerStatus = 0;
        g_dt.totReceived = 0;
    }
    g_dt.adjustFlag = 0;
    g_dt.reqEvent = _event_t{};
    g_dt.totReceiveCount = -1;
    g_dt.lastReceiveCount = -1;
    g_dt.localReceiveCount = -1;
    g_dt.totReceiveCountInitFlag = 0;
    g_dt.isTotIgnore = 0;
    g_dt.transactionId = 1;
    g_dt.clockSets = 0;
    const int32_t q = pmo_msgq_create(kModelEventSize, kDateTimeQueueSlots, kDateTimeQueueName);
    g_dt.queue = q > 0 ? q : 0;
    return 0;
}

uint32_t DateTime_Spawn() {
    // Runs at once rather than at the runtime's release: the system model's start-up waits
    // for the answer to its clock request before the release.
    g_dt.task = pmo_task_create("DateTimeManagerMain", DateTimeManagerMain, 1, 0, 1024);
    return 0;
}

uint32_t DateTime_Finalize() { return 0; }

uint32_t DateTime_Clear() {
    {
        std::unique_lock<std::shared_mutex> hold(g_dt.lock);
        g_dt.managerStatus = 0;
        g_dt.totReceived = 0;
    }
    g_dt.adjustFlag = 0;
    g_dt.reqEvent = _event_t{};
    g_dt.transactionId = 1;
    g_dt.totReceiveCount = -1;
    g_dt.totReceiveCountInitFlag = 0;
    send(M_SUBMICOM_REQUEST_SET_SYSCLK, PMO_TIME_EPOCH_2000);
    pmo_time_setsystem(PMO_TIME_EPOCH_2000);
    return 0;
}

void DateTime_Stop() {
    g_dt.stop = true;
    if (g_dt.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_dt.queue, wake);
        pmo_task_join(g_dt.task);
    }
    g_dt.task = -1;
    // Nothing reads the queue any more: senders blocked on a full queue are let go, and later
    // events are dropped (see the SendEvent).
    pmo_msgq_clear(g_dt.queue);
}

uint32_t DateTime_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    if (g_dt.stop.load()) return 0;  // stopped: nobody would read it
    // New-TOT notices never take the second half of the queue. Setting the clock posts to the
    // DTV dispatcher, which is the sender here: with the queue full of notices the dispatcher
    // would wait for room while this task waits for room in the dispatcher's queue. A TOT that
    // comes while five are pending is skipped; the next one carries the time again.
    if (event->header.type == NOTIFY_SECTION_UPDATE_SECTION && event->params[0] == kSectionUpdated &&
        pmo_msgq_count(g_dt.queue) >= kDateTimeQueueSlots / 2)
        return 0;
    drtpfevent_post(g_dt.queue, *event);
    return 0;
}

uint32_t DateTime_GetStatus(uint32_t* status) {
    if (status == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> hold(g_dt.lock);
    *status = g_dt.managerStatus;
    return 0;
}

int32_t DRTPF_Model_DateTime_IsValidDate() { return clock_is_set(pmo_time_getsystem()) ? 1 : 0; }

uint32_t DRTPF_Model_DateTime_GetTOTTime(pmo_time_t* seconds) {
    if (seconds == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> hold(g_dt.lock);
    if (g_dt.totReceived == 0) return DRTPF_ERR_WRONG_STATE;
    *seconds = pmo_time_getsystem();
    return 0;
}

uint32_t DRTPF_Model_DateTime_GetPCR(uint32_t* bit32, uint32_t* low32) {
    if (bit32 == nullptr || low32 == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    uint32_t high = 0, low = 0;
    uint16_t ext = 0;
    if (DRTPF_PD_Filter_GetPcr(&high, &low, &ext) != 0) return DRTPF_ERR_DEPENDENCY;
    // high bits 9..0 hold base bits 32..23; low holds base bits 22..0 above the extension.
    const uint64_t base = (static_cast<uint64_t>(high & 0x3FF) << 23) | (low >> 9);
    *bit32 = static_cast<uint32_t>(base >> 32) & 1;
    *low32 = static_cast<uint32_t>(base);
    return 0;
}

void DbgSetTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    _pmo_datetime_t dt{};
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    dt.minute = minute;
    pmo_time_t t = 0;
    pmo_datetime_to_time(&dt, &t);
    set_system_time(t);
    send(M_SUBMICOM_REQUEST_SET_SYSCLK, static_cast<uint64_t>(t));
}

void dtmng_totignore(int32_t flag) { g_dt.isTotIgnore = flag; }

namespace {
int64_t c_settime(const dbgsh_args_t& a) {
    DbgSetTime(int32_t(a.n[0]), int32_t(a.n[1]), int32_t(a.n[2]), int32_t(a.n[3]), int32_t(a.n[4]));
    return 0;
}
int64_t c_totignore(const dbgsh_args_t& a) {
    dtmng_totignore(int32_t(a.n[0]));
    return 0;
}
const shell_entry_t kDateRows[] = {
    {5, 0, "settime", c_settime, nullptr, 0},
    {1, 0, "totignore", c_totignore, nullptr, 0},
};
}  // namespace

int32_t DbgSh_RegisterDateTimeRows() {
    return pmo_dbgsh_register(kDateRows, sizeof kDateRows / sizeof kDateRows[0]);
}

void DateTime_SetRecordedTotSource(datetime_tot_source_t source) {
    g_dt.recordedTot = source != nullptr ? source : no_recorded_tot;
}

void DateTime_SetBandLookup(datetime_band_lookup_t lookup) {
    g_dt.bandLookup = lookup != nullptr ? lookup : default_band_lookup;
}

datetime_view_t datetime_view() {
    std::shared_lock<std::shared_mutex> hold(g_dt.lock);
    return {g_dt.managerStatus, g_dt.totReceived, g_dt.adjustFlag, g_dt.totReceiveCount,
            g_dt.totReceiveCountInitFlag, g_dt.clockSets};
}
