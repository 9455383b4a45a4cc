// The download model's frame: its queue and two tasks, the three-state table of handlers,
// the start/stop protocol of the live player's companions, the saving sub task and the
// life-cycle functions that the DTV dispatcher calls.
#include "tuner-server/models/epg/download_model.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/epg/download_internal.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace download {

namespace {

// One instance is shared by the main task, the sub task and the dispatcher's calls. The handlers
// and save_one change status and savingFlag under status_lock; subtaskMessage has its own mutex,
// because the sub task sleeps on it.
Model g_model;

// Reports no lock, so a start request taken with the default neighbours stays parked in
// startRequestFlag instead of being answered.
uint32_t no_lock(uint32_t) { return 0; }
uint32_t unit_zero() { return 0; }
// The outputs are zeroed even on failure, so a caller that ignores the error reads frequency 0 and
// not an uninitialised value.
uint32_t no_frequency(uint8_t, uint16_t, uint16_t, uint32_t* mhz) {
    if (mhz) *mhz = 0;
    return DRTPF_ERR_BAD_ARGUMENT;
}
uint32_t no_service_frequency(uint16_t, uint32_t* mhz, uint32_t* index) {
    if (mhz) *mhz = 0;
    if (index) *index = 0;
    return DRTPF_ERR_BAD_ARGUMENT;
}
// The configured area and its wide area, as the emergency-warning check reads them.
void pref_area_code(uint16_t* area, uint16_t* wide) {
    uint16_t number = 0;
    if (DRTPF_Model_Pref_GetData(kPrefAreaNumber, &number, 2) != 0) number = 0;
    // Only the low byte counts, and a failed read has already become 0. Area 62 is kept, while a
    // stored 320 (0x0140) gives 64 and is reported as 0 for both numbers.
    const uint8_t a = static_cast<uint8_t>(number & 0xFF);
    if (area) *area = a <= 62 ? a : 0;
    if (wide) *wide = a <= 62 ? DRTPF_Model_GetWideAreaCodeFromAreaCode(a) : 0;
}
constexpr download_neighbours_t kDefaultNeighbours = {no_lock, unit_zero, no_frequency,
                                                      no_service_frequency, pref_area_code};
download_neighbours_t g_neighbours = kDefaultNeighbours;

// column_of returns 0 to 12. A new event type needs a case there, a larger count here and an entry
// at the same position in all three rows of p_func.
constexpr uint32_t kColumns = 13;

// Type 0, the tick, shares column 0 with every type not listed, so an unsupported event also runs
// the tick handler of the current state.
int column_of(uint32_t type) {
    switch (type) {
        case DOWNLOAD_REQUEST_START: return 1;
        case DOWNLOAD_REQUEST_STOP: return 2;
        case M_DOWNLOAD_REQUEST_START_DOWNLOAD: return 3;
        case M_DOWNLOAD_REQUEST_STOP_DOWNLOAD: return 4;
        case DEMUX_REPLY_START_FILTER: return 5;
        case M_DTVPLAYER_REPLY_SELECT_CHANNEL: return 6;
        case TUNER_REPLY_START_TRANSFER: return 7;
        case NOTIFY_SECTION_UPDATE_SECTION: return 8;
        case DEMUX_REPLY_STOP_FILTER: return 9;
        case M_SUBMICOM_REPLY_TIMER: return 10;
        case M_IO_REPLY_SELECT_INPUT_SOURCE: return 11;
        case M_NOTIFY_CHECK_FREQUENCY_LIST_UPDATE_TIME: return 12;
        default: return 0;
    }
}

// Returns a copy and gives the lock back before a handler runs, since handlers take the write lock
// themselves through ChangeStatus.
uint32_t read_status() {
    pmo_rwl_read_lock(&g_model.status_lock);
    const uint32_t s = g_model.status;
    pmo_rwl_read_unlock(&g_model.status_lock);
    return s;
}

void decrement_stop_count() {
    pmo_rwl_write_lock(&g_model.stopCount_lock);
    // Stops are counted in Download_SendEvent. One passed straight to download_model_handle_event
    // was not counted, and the check keeps the count at 0 instead of going negative.
    if (g_model.stopCount > 0) --g_model.stopCount;
    pmo_rwl_write_unlock(&g_model.stopCount_lock);
}
int32_t stop_count() {
    pmo_rwl_read_lock(&g_model.stopCount_lock);
    const int32_t n = g_model.stopCount;
    pmo_rwl_read_unlock(&g_model.stopCount_lock);
    return n;
}

// A request that waited for tuner lock turns into wanted SDTT filters.
void convert_sdtt_flag() {
    // requestSDTTFlag records that FuncS01E00 has asked for the filters. Turning it back into a
    // wanted flag on re-entry to the working state makes the next tick ask again, although the
    // hourly stopwatch may still be running.
    if (g_model.requestSDTTFlag) {
        g_model.requestSDTTFlag = 0;
        g_model.wantedSdttFlag = 1;
    }
}

// ---- handlers ----
void FuncNop(const _event_t& e) {
    DL_LOG("FuncNop, status %02d type 0x%08x\n", int(read_status()), unsigned(e.header.type));
}
void FuncNoSup(const _event_t& e) {
    DL_LOG("[WARN] !!!!!!FuncNoSup!!!!!!!!, status %02d type 0x%08x\n", int(read_status()),
           unsigned(e.header.type));
}
// A request that does not fit the state still gets a reply, with result 1, so the requester is not
// left waiting.
void wrong_state(const _event_t& e) {
    DL_LOG("[WARN] 状態不正 type 0x%08x\n", unsigned(e.header.type));
    SendReplyEvent(e, kDownloadWrongState);
}

// Idle tick. It polls unit 0 for a start that FuncS00E01 parked without a lock and completes it
// once the lock is there. The schedule is checked whether or not a start was parked.
void FuncS00E00(const _event_t&) {
    if (g_model.startRequestFlag && g_neighbours.tuner_status(0) != 0) {
        // The reply is built from currentEvent, so it has to be sent before the record is cleared.
        SendReplyEvent(g_model.currentEvent, kDownloadDone);
        g_model.startRequestFlag = 0;
        g_model.currentEvent = _event_t{};
        convert_sdtt_flag();
        ChangeStatus(kDownloadWorking);
    }
    CheckSchedule();
}

void FuncS00E01(const _event_t& e) {
    // With a start and then a stop queued, stopCount is already 1 when the start is handled: it is
    // refused here, and FuncS00E02 then brings the count to 0. With the stop queued first, the
    // count is back at 0 and the start goes ahead.
    if (stop_count() != 0) {
        // The stop for this start is still queued: the start is already outdated.
        SendReplyEvent(e, kDownloadRefused);
        return;
    }
    const uint8_t source = model_peer_input_source();
    // A changed input source resets and stops the stopwatch. FuncS01E00 then finds it not running
    // and wants the filters for the new source at once, without waiting out the rest of the hour.
    if (source != g_model.tunerSourceMode) {
        pmo_stopwatch_init(&g_model.sdttTimerId, kSdttRepeatMs);
        pmo_stopwatch_stop(&g_model.sdttTimerId);
    }
    g_model.tunerSourceMode = source;
    if (g_neighbours.tuner_status(0) != 0) {
        SendReplyEvent(e, kDownloadDone);
        convert_sdtt_flag();
        ChangeStatus(kDownloadWorking);
    } else {
        // currentEvent holds either this parked start or, in the working state, a parked stop;
        // startRequestFlag and stopRequestFlag tell which. FuncS00E00 answers the start when the
        // lock comes, FuncS00E02 refuses it when a stop comes first.
        g_model.currentEvent = e;
        g_model.startRequestFlag = 1;
    }
}

// A parked start is refused before the stop is confirmed, so every request gets its own answer and
// the next tick cannot move the model to working after the stop.
void FuncS00E02(const _event_t& e) {
    decrement_stop_count();
    if (g_model.startRequestFlag) {
        SendReplyEvent(g_model.currentEvent, kDownloadRefused);
        g_model.startRequestFlag = 0;
        g_model.currentEvent = _event_t{};
    }
    SendReplyEvent(e, kDownloadDone);
}

void FuncS01E00(const _event_t&) {
    pmo_rwl_write_lock(&g_model.status_lock);
    // While a stop is parked, the tick asks for no filters and checks no schedule. Once no save is
    // running it goes to idle, and ChangeStatusWithoutLock sends the delayed reply; hence the
    // write lock around the test and the change.
    if (g_model.stopRequestFlag) {
        if (!g_model.savingFlag) ChangeStatusWithoutLock(kDownloadIdle);
        pmo_rwl_write_unlock(&g_model.status_lock);
        return;
    }
    pmo_rwl_write_unlock(&g_model.status_lock);
    // One step is taken per tick. With the stopwatch stopped, the first tick sets the wanted flag
    // and starts the 3600000 ms, the second sends both requests, and later ticks skip both
    // branches until the time has run out.
    if (g_model.wantedSdttFlag) {
        // The second values, 19 here and 20 below, are the numbers on which FuncS01E08 chooses
        // between HandleSdttWeak and HandleSdttStandard. Change them in both places together.
        const uint64_t weak[] = {0x23, 19, 300000, 1, 0};
        SendRequestEvent(DEMUX_REQUEST_START_FILTER, weak, 5);
        const uint64_t standard[] = {0x28, 20, 300000, 1, 0};
        SendRequestEvent(DEMUX_REQUEST_START_FILTER, standard, 5);
        g_model.requestSDTTFlag = 1;
        g_model.wantedSdttFlag = 0;
    } else if (pmo_stopwatch_ask(&g_model.sdttTimerId) != 1) {
        // Stopped or expired: the filters are wanted at the next tick, then hourly.
        g_model.wantedSdttFlag = 1;
        pmo_stopwatch_init(&g_model.sdttTimerId, kSdttRepeatMs);
        pmo_stopwatch_start(&g_model.sdttTimerId);
    }
    CheckSchedule();
}

void FuncS01E02(const _event_t& e) {
    decrement_stop_count();
    pmo_rwl_write_lock(&g_model.status_lock);
    // A newer stop replaces one still parked, which is refused. The flag must be cleared before
    // the state change below, or ChangeStatusWithoutLock would send a second reply.
    if (g_model.stopRequestFlag) {
        SendReplyEvent(g_model.currentEvent, kDownloadRefused);
        g_model.stopRequestFlag = 0;
        g_model.currentEvent = _event_t{};
    }
    // savingFlag is tested under the same lock that save_one holds when it ends a save. Either the
    // save is over and the stop is answered now, or save_one will find stopRequestFlag set and
    // answer it; no stop falls between the two.
    if (g_model.savingFlag) {
        // Answered with the state change at the end of the save.
        g_model.currentEvent = e;
        g_model.stopRequestFlag = 1;
    } else {
        SendReplyEvent(e, kDownloadDone);
        ChangeStatusWithoutLock(kDownloadIdle);
    }
    pmo_rwl_write_unlock(&g_model.status_lock);
}

void FuncS02E02(const _event_t& e) {
    decrement_stop_count();
    SendReplyEvent(e, kDownloadDone);
}

// The reply to a filter start needs no action in this state, as the sections themselves arrive
// through FuncS01E08.
void FuncS01E05(const _event_t&) {}

void FuncS01E08(const _event_t& e) {
    // A non-zero first parameter is a reception error, and the second parameter is then not looked
    // at.
    if (e.params[0] != 0) {
        DL_LOG("[WARN] セクション受信エラー 0x%x\n", unsigned(e.params[0]));
        return;
    }
    // The source is the one recorded at the last start, 1 after InitData. For other sources just
    // number 19 is handled, and it goes to HandleLogoSdtt instead of HandleSdttWeak.
    const bool terrestrial = g_model.tunerSourceMode == 1;
    switch (e.params[1]) {
        case 7:
            if (terrestrial) HandleSdt(e);
            break;
        case 23:
            if (terrestrial) HandleCdt(e);
            break;
        case 19:
            if (terrestrial)
                HandleSdttWeak(e);
            else
                HandleLogoSdtt(e);
            break;
        case 20:
            if (terrestrial) HandleSdttStandard(e);
            break;
        default:
            DL_LOG("処理しないセクションの通知 [0x%X]\n", unsigned(e.params[1]));
            break;
    }
}

// Stored sections of a stopped filter are cleared; a stop of all filters clears them all.
void ClearSectionWhenDemuxReplyStopFilterReceived(const _event_t& e) {
    // A failed stop leaves the stored sections alone.
    if (e.params[0] != 0) return;
    if (e.params[2] == 3)
        Section_ClearAllSection();
    else
        Section_ClearSection(static_cast<uint8_t>(e.params[1]));
}

void FuncS00E04(const _event_t& e) {
    DeleteOadFiles();
    SendReplyEvent(e, kDownloadDone);
}
void FuncS00E12(const _event_t&) { CheckFrequencyListUpdateTime(); }

using Handler = void (*)(const _event_t&);
// One-letter names keep each row of the table short enough to compare by column; they are
// undefined again right after it.
#define N FuncNop
#define U FuncNoSup
#define W wrong_state
#define C ClearSectionWhenDemuxReplyStopFilterReceived
// Indexed by state, then by column_of. For example, M_DOWNLOAD_REQUEST_START_DOWNLOAD is column 3:
// FuncS00E03 in idle, but a wrong-state reply in the other two states. kDownloadSaving (4) has no
// row, because saving is kept in savingFlag and not in status.
const Handler p_func[3][kColumns] = {
    {FuncS00E00, FuncS00E01, FuncS00E02, FuncS00E03, FuncS00E04, N, N, N, N, C, N, N, FuncS00E12},
    {FuncS01E00, W, FuncS01E02, W, W, FuncS01E05, U, U, FuncS01E08, C, N, N, N},
    {FuncS02E00, W, FuncS02E02, W, FuncS02E04, FuncS02E05, FuncS02E06, FuncS02E07, FuncS02E08, C,
     N, FuncS02E11, N},
};
#undef N
#undef U
#undef W
#undef C

// ---- saving sub task ----
// One pass: the lowest pending request is saved. False when nothing was pending.
bool save_one() {
    uint32_t bit = 0;
    {
        // savingFlag is set before the request bit is cleared. download_status_word reads the bits
        // first and the flag second, so it sees one or the other and reports 4 without a gap
        // between pending and running. The lock order here is subtaskMessage_lock, then
        // status_lock.
        std::unique_lock<std::mutex> hold(g_model.subtaskMessage_lock);
        const uint32_t pending = g_model.subtaskMessage.load();
        if (pending == 0) return false;
        pmo_rwl_write_lock(&g_model.status_lock);
        g_model.savingFlag = 1;
        pmo_rwl_write_unlock(&g_model.status_lock);
        for (uint32_t b : {kSaveTrLogo, kSaveBsLogo, kSaveCsLogo, kSaveSchedule, kSaveSetting}) {
            if (pending & b) {
                bit = b;
                break;
            }
        }
        // Reached when none of the five known bits is set. The expression isolates the lowest set
        // bit, 0x60 giving 0x20, which is then cleared without a save so that loops over save_one
        // come to an end.
        if (bit == 0) bit = pending & (~pending + 1);
        // Cleared before the save starts: a request for the same data made during the save sets
        // the bit again and causes another pass with the newer data.
        g_model.subtaskMessage.fetch_and(~bit);
    }
    // The saving runs with neither subtaskMessage_lock nor status_lock held, so the main task can
    // go on handling events and queueing requests meanwhile.
    switch (bit) {
        case kSaveTrLogo: SaveLogoListOneMode(1); break;
        case kSaveBsLogo: SaveLogoListOneMode(2); break;
        case kSaveCsLogo: SaveLogoListOneMode(3); break;
        case kSaveSchedule: SaveScheduleList(); break;
        case kSaveSetting: SaveSettingData(); break;
        default: break;
    }
    pmo_rwl_write_lock(&g_model.status_lock);
    g_model.savingFlag = 0;
    // Completes a stop that FuncS01E02 parked during the save; the reply goes out from this task.
    if (g_model.stopRequestFlag) ChangeStatusWithoutLock(kDownloadIdle);
    pmo_rwl_write_unlock(&g_model.status_lock);
    return true;
}

void SubTaskMain(_pmo_taskinfo_t* self) {
    // The task is created held and touches no model data until it is released. A stop ends this
    // loop too.
    while (self->state.load() == PMO_TASK_STATE_HELD && !g_model.stop)
        pmo_task_wait_while(self, PMO_TASK_STATE_HELD);
    while (!g_model.stop) {
        pmo_task_yield();
        {
            std::unique_lock<std::mutex> hold(g_model.subtaskMessage_lock);
            // The predicate is checked before sleeping, so a request made before the task got here
            // is served without a new notification.
            g_model.subtaskMessage_cond.wait(
                hold, [] { return g_model.subtaskMessage.load() != 0 || g_model.stop.load(); });
        }
        if (g_model.stop && g_model.subtaskMessage.load() == 0) break;
        save_one();
    }
    // Requests left at the stop are saved before the task ends, so nothing asked is lost.
    while (save_one()) {
    }
}

void DownloadMain(_pmo_taskinfo_t* self) {
    while (self->state.load() == PMO_TASK_STATE_HELD && !g_model.stop)
        pmo_task_wait_while(self, PMO_TASK_STATE_HELD);
    // A stop before the release skips the start-up as well, so nothing is loaded or sent.
    if (g_model.stop) return;
    download_start_up();
    _event_t event{};
    while (!g_model.stop) {
        // A null slot means 2000 ms passed without an event. A busy queue therefore delays the
        // ticks and the polling done in them.
        void* slot = pmo_msgq_receive_timed(g_model.queue, kDownloadReceiveTimeoutMs);
        if (g_model.stop) {
            // The slot may hold the empty record that Download_Stop writes as a wake-up; it is
            // given back unhandled.
            if (slot) pmo_msgq_release(g_model.queue);
            break;
        }
        if (slot) {
            // The event is copied and its slot released before the handler runs, so a slow handler
            // does not occupy one of the ten slots.
            std::memcpy(&event, slot, sizeof(event));
            pmo_msgq_release(g_model.queue);
            download_model_handle_event(event);
        } else {
            // A time-out is a tick with the record as it was.
            _event_t tick = event;
            tick.header.type = 0;
            const uint32_t state = download_state();
            if (state < 3) p_func[state][0](tick);
        }
    }
}

void InitData(bool create_locks) {
    // locks_made keeps a second Download_Initialize in the same process from initialising the
    // locks again; Download_Clear passes false for the same reason.
    if (create_locks && !g_model.locks_made) {
        for (_pmo_rwl_t* l : {&g_model.status_lock, &g_model.scheduleList_lock, &g_model.trLogoData_lock,
                              &g_model.bsLogoData_lock, &g_model.csLogoData_lock, &g_model.stopCount_lock})
            pmo_rwl_init(l);
        g_model.locks_made = true;
    }
    g_model.status = kDownloadIdle;
    g_model.savingFlag = 0;
    // Pending save requests are dropped here, which is why Download_Clear waits for saves before
    // it calls this.
    g_model.subtaskMessage = 0;
    g_model.startRequestFlag = 0;
    g_model.stopRequestFlag = 0;
    g_model.wantedSdttFlag = 0;
    g_model.requestSDTTFlag = 0;
    g_model.stopCount = 0;
    g_model.tunerSourceMode = 1;
    g_model.currentEvent = _event_t{};
    g_model.clockSet = false;
    g_model.resolved_wave = 0;
    // Left stopped, so the first working tick finds it not running and wants the filters.
    pmo_stopwatch_init(&g_model.sdttTimerId, kSdttRepeatMs);
    pmo_stopwatch_stop(&g_model.sdttTimerId);
    ResetCarousel();
    for (uint8_t account : {uint8_t(2), uint8_t(1)}) {
        DRTPF_MailAccountDesc_t desc{};
        desc.account_type = account;
        desc.character_type = 4;
        desc.mail_pool_num = 20;
        DRTPF_Model_Mail_Create(&desc);  // an account that exists stays as it is
    }
}

void load_logo_lists() {
    LoadLogoListOneMode(2);
    LoadLogoListOneMode(3);
    LoadLogoListOneMode(1);
}

// The stored schedule and settings, and with `logos` the stored logo lists.
void load_all(bool logos = true) {
    LoadScheduleList();
    LoadSettingData();
    if (logos) load_logo_lists();
    DL_LOG("sdttWeakVersion 0x%02x canClearAutoScanOn %d\n", g_model.trSdttWeakVersion,
           g_model.canClearAutoScanOn);
    PrintScheduleList();
}

}  // namespace

Model& model() { return g_model; }

void SendRequestEvent(uint32_t type, const uint64_t* params, uint32_t count) {
    uint64_t p[5] = {};
    // Parameters past the fifth are dropped and missing ones stay 0.
    for (uint32_t i = 0; i < count && i < 5; ++i) p[i] = params[i];
    uint16_t id;
    {
        std::lock_guard<std::mutex> hold(g_model.transaction_lock);
        // Ids run from 1 to 65535 and then return to 1. 0 is left out because SendNotifyEvent uses
        // it for events that are not requests. The lock keeps two threads from taking the same id.
        id = g_model.transaction;
        g_model.transaction = id == 65535 ? 1 : static_cast<uint16_t>(id + 1);
    }
    _event_t e{};
    drtpfevent_initialize(&e, type, id, static_cast<uint16_t>(g_model.queue.load()), p[0], p[1],
                          p[2], p[3], p[4]);
    drtpfevent_post(gDtvQueue, e);
}

void SendReplyEvent(const _event_t& request, uint32_t result) {
    _event_t reply{};
    drtpfevent_make_reply(&reply, request, result);
    drtpfevent_post(gDtvQueue, reply);
}

void SendNotifyEvent(uint32_t type, const uint64_t* params, uint32_t count) {
    uint64_t p[5] = {};
    for (uint32_t i = 0; i < count && i < 5; ++i) p[i] = params[i];
    _event_t e{};
    drtpfevent_initialize(&e, type, 0, 0, p[0], p[1], p[2], p[3], p[4]);
    drtpfevent_post(gDtvQueue, e);
}

void SendSubTaskRequest(uint32_t bits) {
    {
        // fetch_or is atomic by itself, but the mutex is still needed: without it the bits could
        // be set between the sub task's predicate check and its sleep, and the notification would
        // be missed. Equal requests made before the next pass merge into one save.
        std::lock_guard<std::mutex> hold(g_model.subtaskMessage_lock);
        g_model.subtaskMessage.fetch_or(bits);
    }
    g_model.subtaskMessage_cond.notify_all();
}

// The caller must hold status_lock for writing. Saving is an overlay that leaves status as it was;
// any other state ends the overlay and confirms a parked stop with kDownloadDone.
void ChangeStatusWithoutLock(uint32_t state) {
    if (state == kDownloadSaving) {
        g_model.savingFlag = 1;
        return;
    }
    g_model.status = state;
    g_model.savingFlag = 0;
    DL_LOG("%s\n", state == kDownloadIdle      ? "-> IDLE"
                   : state == kDownloadWorking ? "-> WORKNG"
                                               : "-> DOWNLOADING");
    if (g_model.stopRequestFlag) {
        SendReplyEvent(g_model.currentEvent, kDownloadDone);
        g_model.stopRequestFlag = 0;
        g_model.currentEvent = _event_t{};
    }
}

// Takes status_lock itself, so code already holding it must call ChangeStatusWithoutLock.
void ChangeStatus(uint32_t state) {
    pmo_rwl_write_lock(&g_model.status_lock);
    ChangeStatusWithoutLock(state);
    pmo_rwl_write_unlock(&g_model.status_lock);
}

// Bounded by real time: a save that hangs must not hold the model up for ever, whatever the
// broadcast clock does.
void WaitSaveFinish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
    // Covers pending requests as well as a running save. With no sub task nothing would clear the
    // pending bits, so Download_Clear and download_wait_save run save_one themselves first. After
    // 10 s it gives up and the caller carries on.
    while (download_status_word() == kDownloadSaving) {
        if (std::chrono::steady_clock::now() >= deadline) {
            DL_LOG("[ERR] セーブ終了しなかった\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace download

using namespace download;

void Download_SetNeighbours(const download_neighbours_t& n) {
    if (n.tuner_status) g_neighbours.tuner_status = n.tuner_status;
    if (n.watch_unit) g_neighbours.watch_unit = n.watch_unit;
    if (n.find_ts_frequency) g_neighbours.find_ts_frequency = n.find_ts_frequency;
    if (n.find_service_frequency) g_neighbours.find_service_frequency = n.find_service_frequency;
    if (n.get_area_code) g_neighbours.get_area_code = n.get_area_code;
}
void Download_ResetNeighbours() { g_neighbours = kDefaultNeighbours; }
const download_neighbours_t& download_neighbours() { return g_neighbours; }

uint32_t download_status_word() {
    // Has to be read before savingFlag; save_one sets the flag before it clears the bit, and the
    // opposite reading order could miss a save that is just starting.
    if (g_model.subtaskMessage.load() != 0) return kDownloadSaving;
    pmo_rwl_read_lock(&g_model.status_lock);
    const uint32_t s = g_model.savingFlag ? kDownloadSaving : g_model.status;
    pmo_rwl_read_unlock(&g_model.status_lock);
    return s;
}

uint32_t Download_GetStatus(uint32_t* out) {
    if (out) *out = download_status_word();
    return 0;
}

void download_model_handle_event(const _event_t& event) {
    const int column = column_of(event.header.type);
    if (column == 0 && event.header.type != 0)
        DL_LOG("receive message 0x%08x is no support\n", unsigned(event.header.type));
    const uint32_t state = read_status();
    // Guards the table index, as p_func has three rows.
    if (state >= 3) return;
    p_func[state][column](event);
}

void download_start_up() {
    // The logo lists were loaded by Download_Initialize, before anyone could ask for a logo.
    load_all(false);
    const uint64_t cancel[] = {2, 0, 0};
    // The sub-microcontroller's wake-up timer: on this host the sub-microcontroller programs
    // nothing, the request only tells it.
    SendRequestEvent(M_SUBMICOM_REQUEST_TIMER, cancel, 3);
    // Follows load_all, so it works on the stored schedule and not on an empty list.
    SetTopSchedule();
    CheckFrequencyListUpdateTime();
}

uint32_t Download_Initialize() {
    g_model.stop = false;
    // -1 marks a task as not created; Download_Stop joins a task when its number is 0 or more.
    g_model.main_task = -1;
    g_model.sub_task = -1;
    g_model.transaction = 1;
    InitData(true);
    // The lists must be allocated before load_logo_lists fills them.
    if (!AllocLogoLists()) {
        DL_LOG("[ERR] メモリが確保できない\n");
        return DRTPF_ERR_NO_MEMORY;
    }
    // The stored logos are there from the start: a get made before the model's task has
    // started would otherwise find the lists empty, and a logo stored by the previous
    // process would look missing.
    load_logo_lists();
    const int32_t q = pmo_msgq_create(kModelEventSize, kDownloadQueueSlots, "DownloadManager");
    if (q < 1) return DRTPF_ERR_NO_MEMORY;
    g_model.queue = q;
    return 0;
}

uint32_t Download_Spawn() {
    // The queue comes from Download_Initialize, and DownloadMain receives from it, so spawning
    // without one is refused.
    if (g_model.queue < 1) return DRTPF_ERR_WRONG_STATE;
    // Both tasks are created held and do nothing until they are released.
    g_model.main_task = pmo_task_create("DownloadManager", DownloadMain, PMO_TASK_STATE_HELD, 2, 1024);
    g_model.sub_task = pmo_task_create("DownloadSubTask", SubTaskMain, PMO_TASK_STATE_HELD, 2, 1024);
    return g_model.main_task >= 0 && g_model.sub_task >= 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t download_spawn_subtask_for_test() {
    // Created running, so no release is needed. main_task keeps its -1 from Download_Initialize,
    // and Download_Stop then joins just this task.
    g_model.sub_task = pmo_task_create("DownloadSubTask", SubTaskMain, PMO_TASK_STATE_RUNNING, 2, 1024);
    return g_model.sub_task >= 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t Download_SendEvent(const _event_t* event) {
    if (!event) return DRTPF_ERR_BAD_ARGUMENT;
    // Counted when queued: a start taken from the queue sees the stops still behind it.
    if (event->header.type == DOWNLOAD_REQUEST_STOP) {
        pmo_rwl_write_lock(&g_model.stopCount_lock);
        ++g_model.stopCount;
        pmo_rwl_write_unlock(&g_model.stopCount_lock);
    }
    // Without a queue the event is dropped and 0 is still returned.
    if (g_model.queue < 1) return 0;
    drtpfevent_post(g_model.queue, *event);
    return 0;
}

void Download_Stop() {
    g_model.stop = true;
    if (g_model.main_task >= 0) {
        // An empty record wakes the main task at once; otherwise the join could wait for the rest
        // of the 2 s receive time-out. The main task is joined first, so saves requested by its
        // last handler are still written by the sub task.
        const _event_t wake{};
        if (g_model.queue > 0) pmo_msgq_write(g_model.queue, &wake);
        pmo_task_join(g_model.main_task);
        g_model.main_task = -1;
    }
    if (g_model.sub_task >= 0) {
        {
            // stop was set without this mutex. Taking it once ensures that the sub task has either
            // not yet checked its predicate, and will see stop, or is already waiting and receives
            // the notification.
            std::lock_guard<std::mutex> hold(g_model.subtaskMessage_lock);
        }
        g_model.subtaskMessage_cond.notify_all();
        pmo_task_join(g_model.sub_task);
        g_model.sub_task = -1;
    }
}

uint32_t Download_Finalize() {
    WaitSaveFinish();
    Download_Stop();
    // Without a sub task (never spawned) the pending saves are made here.
    while (save_one()) {
    }
    FreeLogoLists();
    return 0;
}

uint32_t Download_Clear() {
    // An earlier save has to finish first, so that it does not write while the data is being
    // emptied and InitData does not drop its request.
    WaitSaveFinish();
    InitData(false);
    InitLogoData();
    SendSubTaskRequest(kSaveBsLogo | kSaveCsLogo | kSaveTrLogo);
    pmo_rwl_write_lock(&g_model.scheduleList_lock);
    // The list is emptied under its write lock, and the save is requested after the lock is
    // released, so the sub task finds the emptied list.
    InitScheduleList();
    pmo_rwl_write_unlock(&g_model.scheduleList_lock);
    SendSubTaskRequest(kSaveSchedule);
    if (g_model.sub_task < 0) {
        // Without a sub task the caller's own thread does the saves, before the wait below.
        while (save_one()) {
        }
    }
    WaitSaveFinish();
    // Everything is read back, logo lists included, so memory matches what storage now holds.
    load_all();
    return 0;
}

uint32_t download_state() { return read_status(); }
// Goes through ChangeStatus, so a parked stop is answered as in normal running; passing 4 sets
// savingFlag and leaves the state unchanged.
void download_set_state_for_test(uint32_t state) { ChangeStatus(state); }
void download_wait_save() {
    if (g_model.sub_task < 0) {
        while (save_one()) {
        }
    }
    WaitSaveFinish();
}

void download_begin_save_for_test() {
    pmo_rwl_write_lock(&g_model.status_lock);
    // Marks a save as running without any request bit, so the sub task has nothing to do and the
    // mark stays until download_end_save_for_test.
    g_model.savingFlag = 1;
    pmo_rwl_write_unlock(&g_model.status_lock);
}
void download_end_save_for_test() {
    pmo_rwl_write_lock(&g_model.status_lock);
    g_model.savingFlag = 0;
    // Ends the same way as save_one: a stop parked meanwhile takes the model to idle and gets its
    // reply.
    if (g_model.stopRequestFlag) ChangeStatusWithoutLock(kDownloadIdle);
    pmo_rwl_write_unlock(&g_model.status_lock);
}
int32_t download_queue_for_test() { return g_model.queue; }
