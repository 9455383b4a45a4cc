#include "tuner-server/models/core/log_sender.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

#define LS_LOG(fmt, ...)                                                     \
    do {                                                                     \
        if (g_model_log[kModelLogLogSender] != 0)                            \
            pmo_printf("%s[%4d]: " fmt, "log_sender.cpp", __LINE__, ##__VA_ARGS__); \
    } while (0)

namespace {

constexpr int32_t kDayMs = 86400 * 1000;
constexpr uint32_t kRebootStart = 7200;   // 02:00 local time
constexpr uint32_t kRebootWindow = 7200;  // two hours of random spread
constexpr uint32_t kSeekSeconds = 5;
constexpr uint32_t kLogPrefUser = 544;
constexpr uint32_t kLogPrefFactory = 545;

struct LogSender {
    int32_t queue = 0;        // "LogSender"
    int32_t seek_queue = 0;   // "LogSenderSeek"
    int32_t reply_queue = 0;  // "SystemManagerCmd" (the model's own)
    int32_t syslog_queue = 0;
    int32_t syslog_seek_queue = 0;

    std::recursive_mutex seek_lock;  // seek flag and seek timer id
    uint32_t seek_flag = 0;
    uint32_t seek_timer_id = 0;
    std::mutex live_lock;
    uint32_t live_start = 0;

    std::mutex request_lock;  // one timer request at a time on the reply queue
    uint16_t transaction = 0;

    // Scheduled reboot: the day stopwatch is started by the clock model's call, everything
    // else belongs to the main task; the lock covers the console's reads.
    std::mutex reboot_lock;
    bool initialised = false;
    _pmo_stopwatch_t day{};
    uint32_t day_counter = 0;
    bool seven_days = false;
    bool reboot_timer_set = false;
    _pmo_stopwatch_t reboot{};
    pmo_time_t planned = 0;

    int32_t main_task = -1;
    int32_t rec_task = -1;
    std::atomic<bool> stop{false};
};
LogSender g_ls;

// One watch-timer request and its reply. The request carries a transaction id of its own and
// only the reply with that id is taken: a late reply of an earlier call that timed out is
// dropped. The wait is bounded, so a timer model that does not answer fails the call.
bool timer_request(uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4, _event_t* out) {
    std::lock_guard<std::mutex> hold(g_ls.request_lock);
    if (gTimerQueue < 1 || g_ls.reply_queue < 1) return false;
    _event_t stale;
    while (pmo_msgq_read_timed(g_ls.reply_queue, &stale, 0) == 1) {
    }
    g_ls.transaction = drtpfevent_next_transaction(g_ls.transaction);
    _event_t request;
    drtpfevent_initialize(&request, M_TIMER_REQUEST_WATCH_TIMER, g_ls.transaction,
                          uint16_t(g_ls.reply_queue), p0, p1, p2, p3, p4);
    if (drtpfevent_post(gTimerQueue, request) != 0) return false;
    const uint32_t deadline = pmo_time_get_msec() + kLogSenderTimerReplyWaitMs;
    for (;;) {
        const int32_t left = int32_t(deadline - pmo_time_get_msec());
        if (left <= 0) return false;
        _event_t reply;
        if (pmo_msgq_read_timed(g_ls.reply_queue, &reply, left) != 1) return false;
        if (reply.header.transactionId != g_ls.transaction) continue;
        if (reply.header.type != M_TIMER_REPLY_WATCH_TIMER) return false;
        *out = reply;
        return true;
    }
}

int32_t cancel_locked() {
    if (g_ls.seek_timer_id == 0) return 0;
    _event_t reply;
    if (!timer_request(kTimerDelete, 0, 0, g_ls.seek_timer_id, 1, &reply)) {
        LS_LOG("seek タイマーキャンセルに失敗\n");
        return -1;
    }
    if (reply.params[0] == 0) g_ls.seek_timer_id = uint32_t(reply.params[1]);
    else LS_LOG("seek タイマーキャンセルに失敗\n");
    return 0;
}

pmo_time_t nearest_reboot_time_sec() {
    const pmo_time_t now = pmo_time_getsystem();
    uint32_t delay = logsender_reboot_base_delay(now);
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        uint32_t r = 0;
        if (read(fd, &r, sizeof r) == ssize_t(sizeof r)) delay += r % kRebootWindow;
        close(fd);
    }
    const pmo_time_t planned = now + pmo_time_t(delay);
    if (g_model_log[kModelLogLogSender] != 0) {
        _pmo_datetime_t dt{};
        pmo_time_to_datetime(planned, &dt);
        LS_LOG("[%04d/%02d/%02d %02d:%02d:%02d]\n", int(dt.year), int(dt.month), int(dt.day),
               int(dt.hour), int(dt.minute), int(dt.second));
    }
    return planned;
}

void plan_reboot_locked() {
    g_ls.planned = nearest_reboot_time_sec();
    const pmo_time_t delay_ms = (g_ls.planned - pmo_time_getsystem()) * 1000;
    pmo_stopwatch_init(&g_ls.reboot, int32_t(delay_ms < 1 ? 1 : delay_ms));
    pmo_stopwatch_start(&g_ls.reboot);
}

void send_reboot_request() {
    _event_t e;
    drtpfevent_initialize(&e, kLogSenderRebootRequest, 0, uint16_t(g_ls.queue), 0, 0, 0, 0, 0);
    drtpfevent_post(gModelQueue, e);
}

void reboot_step() {
    std::lock_guard<std::mutex> hold(g_ls.reboot_lock);
    if (g_ls.initialised && !g_ls.seven_days && pmo_stopwatch_ask(&g_ls.day) == PMO_STOPWATCH_EXPIRED) {
        pmo_stopwatch_stop(&g_ls.day);
        ++g_ls.day_counter;
        LS_LOG("scheduled_reboot_timer_1day_ctr = %d\n", int(g_ls.day_counter));
        if (g_ls.day_counter > 6) {
            g_ls.seven_days = true;
        } else {
            pmo_stopwatch_init(&g_ls.day, kDayMs);
            pmo_stopwatch_start(&g_ls.day);
        }
    }
    if (!g_ls.seven_days) return;
    if (!g_ls.reboot_timer_set) {
        plan_reboot_locked();
        g_ls.reboot_timer_set = true;
    } else if (pmo_stopwatch_ask(&g_ls.reboot) == PMO_STOPWATCH_EXPIRED) {
        send_reboot_request();
        pmo_stopwatch_stop(&g_ls.reboot);
        plan_reboot_locked();
    }
}

void main_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_ls.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_ls.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(g_ls.queue, &e, 0) == 1)
            LS_LOG("ignore event %s\n", dbg_print_event_str(e.header.type));
        // A second's sleep on the model's own queue, so that the stop's wake ends it; events
        // arriving meanwhile are dropped like the others.
        const uint32_t until = pmo_time_get_msec() + 1000;
        for (int32_t left = 1000; left > 0 && !g_ls.stop.load();
             left = int32_t(until - pmo_time_get_msec())) {
            if (pmo_msgq_read_timed(g_ls.queue, &e, left) == 1 && !g_ls.stop.load())
                LS_LOG("ignore event %s\n", dbg_print_event_str(e.header.type));
        }
        if (g_ls.stop.load()) break;
        reboot_step();
    }
}

void rec_stop_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_ls.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_ls.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(g_ls.seek_queue, &e, PMO_MSGQ_WAIT_FOREVER) != 1) continue;
        if (g_ls.stop.load()) break;
        std::lock_guard<std::recursive_mutex> hold(g_ls.seek_lock);
        if (e.header.type == M_NOTIFY_TIMER_TIMEUP) {
            // The time-up changes neither the flag nor the stored id.
        } else if (e.header.type == kLogSenderRecStopEvent) {
            cancel_locked();
        } else {
            g_ls.seek_flag = 0;
        }
    }
}

}  // namespace

uint32_t logsender_reboot_base_delay(pmo_time_t t) {
    const uint32_t s = uint32_t(((t % 86400) + 86400) % 86400);
    return s < kRebootStart ? kRebootStart - s : 86400 - s + kRebootStart;
}

uint32_t DRTPF_Model_LogSender_Initialize() {
    g_ls.stop = false;
    g_ls.main_task = g_ls.rec_task = -1;
    g_ls.seek_flag = g_ls.seek_timer_id = 0;
    g_ls.live_start = 0;
    {
        std::lock_guard<std::mutex> hold(g_ls.reboot_lock);
        g_ls.initialised = g_ls.seven_days = g_ls.reboot_timer_set = false;
        g_ls.day_counter = 0;
        g_ls.planned = 0;
        pmo_stopwatch_init(&g_ls.day, kDayMs);
        pmo_stopwatch_init(&g_ls.reboot, 0);
    }
    g_ls.queue = pmo_msgq_create(kModelEventSize, 10, "LogSender");
    g_ls.seek_queue = pmo_msgq_create(kModelEventSize, 10, "LogSenderSeek");
    g_ls.reply_queue = pmo_msgq_create(kModelEventSize, 10, "SystemManagerCmd");
    g_ls.syslog_queue = pmo_msgq_create(236, 100, "LogSenderSyslog");
    g_ls.syslog_seek_queue = pmo_msgq_create(kModelEventSize, 10, "LogSenderSyslogSeek");
    if (g_ls.queue < 1 || g_ls.seek_queue < 1 || g_ls.reply_queue < 1 || g_ls.syslog_queue < 1 ||
        g_ls.syslog_seek_queue < 1) {
        g_ls.queue = g_ls.seek_queue = g_ls.reply_queue = 0;
        return DRTPF_ERR_NO_MEMORY;
    }
    return 0;
}

uint32_t DRTPF_Model_LogSender_Spawn() {
    if (g_ls.queue < 1) return DRTPF_ERR_WRONG_STATE;
    g_ls.main_task = pmo_task_create("logSenderTask", main_task, 0, 0, 1024);
    g_ls.rec_task = pmo_task_create("recStopTask", rec_stop_task, 0, 0, 1024);
    if (g_ls.main_task < 0 || g_ls.rec_task < 0) return DRTPF_ERR_NO_MEMORY;
    if (pmo_task_setstat(g_ls.main_task, 1) != 0) pmo_printf("pmo_task_setstat(logSenderTaskId)エラー\n");
    return 0;
}

uint32_t DRTPF_Model_LogSender_Finalize() { return 0; }
uint32_t DRTPF_Model_LogSender_Clear() { return 0; }

void DRTPF_Model_LogSender_Stop() {
    g_ls.stop = true;
    if (g_ls.rec_task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_ls.seek_queue, wake);
        pmo_task_join(g_ls.rec_task);
    }
    if (g_ls.main_task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_ls.queue, wake);
        pmo_task_join(g_ls.main_task);
    }
    g_ls.main_task = g_ls.rec_task = -1;
}

uint32_t DRTPF_Model_LogSender_SendSyslogEvent(uint32_t, uint32_t, uint32_t, const char*, uint32_t,
                                               const char*, uint32_t) {
    return 0;
}
uint32_t DRTPF_Model_LogSender_SendSyslogEventScan(uint32_t, uint32_t, uint32_t, const char*,
                                                   uint32_t, const char*, uint32_t) {
    return 0;
}
uint32_t DRTPF_Model_LogSender_GetRecStartFlag() { return 0; }

void DRTPF_Model_LogSender_SetLiveStartStateFlag(uint32_t flag) {
    std::lock_guard<std::mutex> hold(g_ls.live_lock);
    g_ls.live_start = flag;
}
uint32_t DRTPF_Model_LogSender_GetLiveStartStateFlag() {
    std::lock_guard<std::mutex> hold(g_ls.live_lock);
    return g_ls.live_start;
}
void DRTPF_Model_LogSender_SetSeekFlag(uint32_t flag) {
    std::lock_guard<std::recursive_mutex> hold(g_ls.seek_lock);
    g_ls.seek_flag = flag;
}
uint32_t DRTPF_Model_LogSender_GetSeekFlag() {
    std::lock_guard<std::recursive_mutex> hold(g_ls.seek_lock);
    return g_ls.seek_flag;
}

void DRTPF_Model_LogSender_SetTimer() {
    std::lock_guard<std::recursive_mutex> hold(g_ls.seek_lock);
    _event_t reply;
    if (timer_request(kTimerAdd, uint64_t(g_ls.seek_queue), kSeekSeconds, 0, 0, &reply) &&
        reply.params[0] == 0)
        g_ls.seek_timer_id = uint32_t(reply.params[1]);
    else
        LS_LOG("seek 判定タイマーのセットに失敗\n");
    g_ls.seek_flag = 1;
}

int32_t DRTPF_Model_LogSender_CanselTimer() {
    std::lock_guard<std::recursive_mutex> hold(g_ls.seek_lock);
    return cancel_locked();
}

void DRTPF_Model_LogSender_SendEventRecStopFlag(uint32_t flag) {
    _event_t e;
    drtpfevent_initialize(&e, kLogSenderRecStopEvent, 0, 0, flag, 0, 0, 0, 0);
    drtpfevent_post(g_ls.seek_queue, e);
}

uint32_t DRTPF_Model_InitScheduledRebootTimer() {
    std::lock_guard<std::mutex> hold(g_ls.reboot_lock);
    if (g_ls.initialised) return 0;
    g_ls.initialised = true;
    pmo_stopwatch_init(&g_ls.day, kDayMs);
    pmo_stopwatch_start(&g_ls.day);
    return 0;
}

logsender_view_t logsender_view() {
    logsender_view_t v{};
    {
        std::lock_guard<std::mutex> hold(g_ls.reboot_lock);
        v.day_counter = g_ls.day_counter;
        v.seven_days = g_ls.seven_days;
        v.reboot_timer_set = g_ls.reboot_timer_set;
        v.planned_reboot = g_ls.planned;
    }
    std::lock_guard<std::recursive_mutex> hold(g_ls.seek_lock);
    v.seek_timer_id = g_ls.seek_timer_id;
    v.seek_flag = g_ls.seek_flag;
    return v;
}
int32_t logsender_reply_queue() { return g_ls.reply_queue; }
int32_t logsender_seek_queue() { return g_ls.seek_queue; }

void debug_show_reboot_timer() {
    const logsender_view_t v = logsender_view();
    pmo_printf("scheduled_reboot_timer_1day_ctr = %d\n", int(v.day_counter));
    if (!v.reboot_timer_set) {
        pmo_printf("reboot timer is not set\n");
        return;
    }
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(v.planned_reboot, &dt);
    pmo_printf("[%04d/%02d/%02d %02d:%02d:%02d]\n", int(dt.year), int(dt.month), int(dt.day),
               int(dt.hour), int(dt.minute), int(dt.second));
}

void debug_set_log_level(int64_t selector, int64_t level) {
    const uint8_t v = uint8_t(level);
    if (selector == 0) DRTPF_Model_Pref_SetData(kLogPrefUser, &v, 1);
    else if (selector == 1) DRTPF_Model_Pref_SetData(kLogPrefFactory, &v, 1);
}

namespace {
int64_t c_showreboottime(const dbgsh_args_t&) { debug_show_reboot_timer(); return 0; }
int64_t c_setlog(const dbgsh_args_t& a) { debug_set_log_level(a.n[0], a.n[1]); return 0; }
int64_t c_nothing(const dbgsh_args_t&) { return 0; }
const shell_entry_t kRows[] = {
    {0, 0, "showreboottime", c_showreboottime, nullptr, 0},
    {3, 0, "log", c_nothing, nullptr, 0},
    {2, 0, "setlog", c_setlog, nullptr, 0},
    {1, 0, "logger", c_nothing, nullptr, 0},
    {0, 0, "syslogd", c_nothing, nullptr, 0},
};
}  // namespace

int32_t DbgSh_RegisterLogSenderRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
