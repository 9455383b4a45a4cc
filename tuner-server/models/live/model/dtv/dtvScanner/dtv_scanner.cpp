/*
 * Scans broadcast carriers for channels and services, one frequency at a time, as a state machine
 * driven by messages. A start request stops playback; a frequency then passes through tuner start,
 * signal check, NIT and SDT collection, filter stop and tuner stop, after which the next one
 * starts or complete_scan publishes the result. Requests go out through gDtvQueue and their
 * answers come back to handle, which picks the step from g_ds.state. Results gather in g_ds.work
 * and replace the live lists once the range is done. Initialization must precede spawning, because
 * the task reads the queue made there.
 */
#include "tuner-server/models/live/model/dtv/dtvScanner/dtv_scanner.h"

#include <atomic>
#include <cstring>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_list_building.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/reservation/reservation_manager.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

// Levels run from 1 for errors to 4 for traces, and a message prints only when the module's level
// reaches its own. Tag and format are joined as adjacent string literals, so neither can be a
// variable.
#define DS_LOG(level, tag, fmt, ...)                                                     \
    do {                                                                                 \
        if (model_log_level(DRTPF_MODULE_DTVSCANNER) >= (level))                         \
            pmo_printf("%s_%4d: " tag fmt, "dtv_scanner.cpp", __LINE__, ##__VA_ARGS__); \
    } while (0)
// While a scan is under way the message also goes to the flight record, whatever the log level is.
#define DS_WNG(fmt, ...)                                                                   \
    do {                                                                                   \
        DS_LOG(2, "[WARNING] ", fmt, ##__VA_ARGS__);                                       \
        if (g_ds.state != DTVSCAN_IDLE) flight_record_printf("[DSCAN : WRN] " fmt, ##__VA_ARGS__); \
    } while (0)
#define DS_ERR(fmt, ...)                                                                   \
    do {                                                                                   \
        DS_LOG(1, "[ERROR] ", fmt, ##__VA_ARGS__);                                         \
        if (g_ds.state != DTVSCAN_IDLE) flight_record_printf("[DSCAN : ERR] " fmt, ##__VA_ARGS__); \
    } while (0)
#define DS_TRACE(fmt, ...)                                                                  \
    do {                                                                                    \
        DS_LOG(4, "", fmt, ##__VA_ARGS__);                                                  \
        if (g_ds.state != DTVSCAN_IDLE) flight_record_printf("DS %4d:" fmt, __LINE__, ##__VA_ARGS__); \
    } while (0)

namespace {

// Terrestrial indexes run from 0 to 112 inclusive, 113 frequencies; a range starting at 63 has 50.
constexpr uint32_t kLastTrIndex = 112, kFirstUhfIndex = 63;
constexpr uint32_t kStopAllFilters = 3;
constexpr uint32_t kNitTimeoutTr = 6600, kNitTimeoutSat = 44000, kSdtTimeoutTr = 6600,
                   kSdtTimeout = 44000, kNoTimeout = 0xFFFFFFFFu;

struct SatFrequency {
    uint32_t mhz;
    uint16_t tsid;
};
// Both entries share one frequency and differ only in stream id, so stepping the index here
// changes the stream, not the carrier frequency.
constexpr SatFrequency kBsTable[2] = {{1318, 0x40F1}, {1318, 0x40F2}};
constexpr SatFrequency kCsTable[2] = {{1613, 0x6020}, {1653, 0x7040}};

// Empty hooks keep the player pointers callable before any are set, so no call site tests for
// null.
void noop_wave(uint8_t) {}
uint32_t noop_wave_result(uint8_t) { return 0; }
void noop() {}

struct Scanner {
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    // Names the answer being awaited and so decides how handle treats the next message. It is
    // atomic because the status functions can read it from outside the scan task.
    std::atomic<uint32_t> state{DTVSCAN_IDLE};
    // The start request being served; mode and range are read from it throughout the scan. Once a
    // stop is accepted it holds the stop request instead, and mode() no longer describes the scan.
    _event_t currentEvent{};
    uint8_t tunerSourceMode = 1;
    ScanWorkingSet work{};
    uint8_t nextIndex = 0, lastIndex = 0, currentIndex = 0;
    uint16_t currentFrequency = 0;
    // The first two mean that the table has been dealt with, whether received or failed. nitFailed
    // tells the failure apart, so that finish_frequency does not commit a slot that is not this
    // stream's.
    bool nitFlag = false, sdtFlag = false, nitFailed = false;
    // SDT sections still expected on a satellite frequency, counted down by on_section.
    int32_t serviceCount = 0;
    uint32_t cn = 0, ber = 0;
    // Phase of a mode 3 scan, 1 to 3. The same number is sent as the input source to select and is
    // passed to the player hooks as the wave.
    uint8_t frequencyUpdateMode = 0;
    // Set when a satellite frequency fails to lock during a mode 3 start, cleared for each phase,
    // and handed to IsUpdateList when the lists are compared.
    bool syncFailedDuringAutoUpdate = false;
    bool anyLocked = false;  // a carrier of this scan locked
    uint16_t transaction = 0;
    uint32_t idleMs = 0;
    dtv_scanner_player_hooks_t player{noop, noop_wave, noop_wave_result};
};
Scanner g_ds;

uint8_t pref_byte(uint32_t offset, uint8_t fallback) {
    uint8_t v = 0;
    return DRTPF_Model_Pref_GetData(offset, &v, 1) == 0 ? v : fallback;
}

// A source outside 1 to 3 counts as terrestrial, so callers can use the result as a wave number
// without checking it.
uint8_t read_wave() {
    const uint8_t s = model_peer_input_source();
    return (s >= 1 && s <= 3) ? s : kWaveTr;
}

uint16_t next_transaction() {
    g_ds.transaction = drtpfevent_next_transaction(g_ds.transaction);
    return g_ds.transaction;
}

// Carries a fresh transaction number and the scanner's own queue. The answer is dealt with later
// in handle, so a caller that depends on it must leave a state that expects it.
void send_request(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
                  uint64_t p4 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, next_transaction(), static_cast<uint16_t>(g_ds.queue), p0, p1, p2, p3, p4);
    drtpfevent_post(gDtvQueue, e);
}

void reply_to(const _event_t& request, uint32_t result, uint64_t p1 = 0) {
    _event_t r;
    drtpfevent_make_reply(&r, request, result);
    r.params[1] = p1;
    drtpfevent_post(gDtvQueue, r);
}

// Transaction and sender stay 0, as nothing is awaited in return.
void notify(uint32_t type, uint64_t p0, uint64_t p1 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, 0, 0, 0);
    drtpfevent_post(gDtvQueue, e);
}

uint32_t mode() { return static_cast<uint32_t>(g_ds.currentEvent.params[0]); }
bool is_rescan() { return g_ds.currentEvent.header.type == M_DTVSCANNER_REQUEST_START_RESCAN; }
// A rescan can carry mode 3 too: it shares the range chosen by init_scan but not the chain of
// phases in complete_scan, hence the separate test.
bool is_mode3_start() { return g_ds.currentEvent.header.type == M_DTVSCANNER_REQUEST_START_SCAN && mode() == 3; }

void stop_filters() { send_request(DEMUX_REQUEST_STOP_FILTER, 0, 0, kStopAllFilters); }
// For a frequency on which no filter was started; otherwise the filters go first, through
// stop_filters_then_tuner.
void stop_tuner() {
    send_request(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
    g_ds.state = DTVSCAN_WAIT_REPLY_TUNER_STOP;
}

// The scan range of the wave in force (and, in mode 3, of the update phase).
void init_scan() {
    g_ds.tunerSourceMode = read_wave();
    scan_clear(&g_ds.work);
    g_ds.anyLocked = false;
    const uint32_t m = mode();
    if (m != 3) {
        if (g_ds.tunerSourceMode != kWaveTr) {
            g_ds.nextIndex = 0;
            g_ds.lastIndex = 1;
        } else if (m == 1) {
            g_ds.nextIndex = kFirstUhfIndex;
            g_ds.lastIndex = kLastTrIndex;
        } else if (m == 0) {
            g_ds.nextIndex = 0;
            g_ds.lastIndex = kLastTrIndex;
        } else {
            // Both ends are held to 112, and a reversed range shrinks to its last index: 120 and
            // 50 become 112 and 50, then 50 and 50, a single frequency. The clamp also makes the
            // narrowing to uint8_t lossless.
            uint32_t first = std::min<uint32_t>(uint32_t(g_ds.currentEvent.params[1]), kLastTrIndex);
            const uint32_t last = std::min<uint32_t>(uint32_t(g_ds.currentEvent.params[2]), kLastTrIndex);
            if (first > last) first = last;
            g_ds.nextIndex = uint8_t(first);
            g_ds.lastIndex = uint8_t(last);
        }
        return;
    }
    g_ds.syncFailedDuringAutoUpdate = false;
    if (g_ds.frequencyUpdateMode == 1) {
        int32_t updateTime = 0;
        const bool read = DRTPF_Model_Pref_GetData(kPrefFrequencyListUpdateTime, &updateTime, 4) == 0;
        // Phase 1 runs only when a stored time exists and has passed. A time that is unreadable, 0
        // or still ahead moves straight on to phase 2, and the terrestrial range is not scanned.
        if (read && updateTime != 0 && int64_t(updateTime) < pmo_time_getsystem()) {
            g_ds.nextIndex = 0;
            g_ds.lastIndex = kLastTrIndex;
            return;
        }
        g_ds.frequencyUpdateMode = 2;
    }
    g_ds.nextIndex = 0;
    // Phase 2 visits index 0 alone; phase 3 visits indexes 0 and 1.
    g_ds.lastIndex = g_ds.frequencyUpdateMode == 3 ? 1 : 0;
}

// The next frequency of the range; false past the last index.
bool next_frequency(uint32_t* mhz, uint16_t* tsid) {
    if (g_ds.nextIndex > g_ds.lastIndex) return false;
    const uint8_t index = g_ds.nextIndex++;
    // Kept apart because nextIndex has already moved on by the time the NIT arrives and the
    // channel's index is stored.
    g_ds.currentIndex = index;
    if (g_ds.tunerSourceMode == kWaveTr) {
        BandInfo band{};
        *mhz = DRTPF_Model_DtvScanner_GetBandInfo(index, &band, kWaveTr);
        *tsid = 0;
    } else {
        // The mask keeps the index inside the two-entry tables whatever the range says.
        const SatFrequency& f = (g_ds.tunerSourceMode == kWaveBs ? kBsTable : kCsTable)[index & 1];
        *mhz = f.mhz;
        *tsid = f.tsid;
    }
    return true;
}

// Starts the next frequency; false when there is none.
bool start_frequency(bool first) {
    uint32_t mhz = 0;
    uint16_t tsid = 0;
    if (!next_frequency(&mhz, &tsid)) return false;
    g_ds.currentFrequency = static_cast<uint16_t>(mhz);
    g_ds.tunerSourceMode = read_wave();
    if (first) {
        uint8_t area = 0, wide = 0;
        DRTPF_Model_DtvScanner_GetAreaCode(&area, &wide);
        flight_record_printf("--------------<SCAN START>-----------------\n");
        flight_record_printf("area code    : %d, wide area code = %d\n", area, wide);
        flight_record_printf("threashold   : CN = %d, BER = %d\n", kScanCnMin, kScanBerMax);
    }
    uint8_t fast = 0;
    if (g_ds.tunerSourceMode == kWaveTr) DRTPF_PD_Tuner_IsFastScanSupported(0, &fast);
    send_request(TUNER_REQUEST_START_TRANSFER, mhz, tsid, fast != 0 ? 1 : 0, DRTPF_Model_Tuner_GetWatchUnitNo());
    g_ds.state = DTVSCAN_WAIT_REPLY_TUNER_START;
    return true;
}

// Decides whether the frequency is worth filtering. Satellite needs only a lock; terrestrial also
// needs C/N of at least kScanCnMin and BER of at most kScanBerMax. A weak but nonzero C/N is read
// up to three times, so weak, weak, good passes if the BER does, while three weak readings, a C/N
// of 0 or a lost lock give the frequency up.
void on_tuner_started(const _event_t& e) {
    const bool tr = g_ds.tunerSourceMode == kWaveTr;
    bool ok = false;
    if (e.params[0] == 0) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            uint32_t blocked = 0;
            if (DRTPF_Model_Tuner_GetSync_Stored(0, &blocked) != 1) {
                DS_TRACE("%u MHz: no lock\n", g_ds.currentFrequency);
                if (is_mode3_start() && !tr) g_ds.syncFailedDuringAutoUpdate = true;
                break;
            }
            if (DRTPF_Model_Tuner_GetCN(0, &g_ds.cn) != 0) g_ds.cn = 0;
            // An unreadable BER becomes the largest value, so that it cannot pass for an
            // error-free signal as 0 would.
            if (DRTPF_Model_Tuner_GetBER(0, &g_ds.ber) != 0) g_ds.ber = 0xFFFFFFFFu;
            DS_TRACE("%u MHz: C/N %u BER %u\n", g_ds.currentFrequency, g_ds.cn, g_ds.ber);
            if (!tr) {
                ok = true;
                break;
            }
            if (g_ds.cn >= kScanCnMin) {
                // Once C/N is high enough the BER decides at once, with no further reading.
                ok = g_ds.ber <= kScanBerMax;
                break;
            }
            if (g_ds.cn == 0) break;
            // C/N 1..16: read again; the third weak reading ends the frequency.
        }
    }
    if (!ok) {
        stop_tuner();
        return;
    }
    // Reached only past the tests above, so a terrestrial carrier that locks but is rejected for
    // its signal does not count.
    g_ds.anyLocked = true;
    // Tables kept from the previous frequency would hide this stream's own (an unchanged
    // version is not announced again).
    Section_ClearSection(DEMUX_FID_NIT_ACTUAL);
    Section_ClearSection(DEMUX_FID_SDT_ACTUAL);
    Section_ClearSection(DEMUX_FID_SDT_OTHER);
    // PID 0x10 carries the NIT and 0x11 the SDT. Terrestrial asks for both at once; satellite asks
    // for the NIT alone, because its content tells on_section how many SDT sections to expect.
    send_request(DEMUX_REQUEST_START_FILTER, 0x10, DEMUX_FID_NIT_ACTUAL, tr ? kNitTimeoutTr : kNitTimeoutSat, 0, 0);
    if (tr) send_request(DEMUX_REQUEST_START_FILTER, 0x11, DEMUX_FID_SDT_ACTUAL, kSdtTimeoutTr, 0, 0);
    // Satellite starts with the SDT marked as dealt with, so a failed NIT ends the frequency by
    // itself instead of waiting for an SDT that was not requested.
    g_ds.sdtFlag = !tr;
    g_ds.nitFlag = g_ds.nitFailed = false;
    g_ds.serviceCount = 0;
    scan_clear_stream(&g_ds.work);
    g_ds.state = DTVSCAN_WAIT_NOTIFY_UPDATE_SECTION;
}

// The state names only the tuner stop, but two replies follow: handle answers the filter reply by
// stopping the tuner, and the tuner's reply then ends the frequency. Nothing is committed here;
// finish_frequency does that before calling.
void stop_filters_then_tuner() {
    stop_filters();
    g_ds.state = DTVSCAN_WAIT_REPLY_TUNER_STOP;
}

// A frequency ends: a terrestrial stream's services are committed. The filters are stopped
// before the tuner, so that the next frequency starts them afresh: a filter left running
// would not deliver again a table it has delivered (a carrier scanned a second time would
// give nothing).
void finish_frequency() {
    // The stream's slot is the last one, added by on_section when its NIT was accepted. After a
    // failed NIT the last slot belongs to an earlier frequency, so nitFailed must block the
    // commit.
    if (g_ds.tunerSourceMode == kWaveTr && !g_ds.nitFailed && g_ds.work.channels.count > 0)
        scan_commit_stream(&g_ds.work, g_ds.work.channels.count - 1);
    stop_filters_then_tuner();
}

// Takes received sections as well as failures, which have status 1 or 2. A terrestrial frequency
// ends when both its tables are dealt with, a satellite one when serviceCount runs out. A failure
// on the SDT_OTHER filter ends the frequency at once.
void on_section(uint32_t status, uint32_t id, uint16_t tsid) {
    const bool tr = g_ds.tunerSourceMode == kWaveTr;
    ScanWorkingSet& w = g_ds.work;
    if (status == 1 || status == 2) {
        if (id == DEMUX_FID_NIT_ACTUAL) {
            DS_WNG("NIT受信エラー\n");
            g_ds.nitFlag = g_ds.nitFailed = true;
            if (g_ds.sdtFlag) finish_frequency();
        } else if (id == DEMUX_FID_SDT_ACTUAL) {
            DS_WNG("SDT受信エラー\n");
            g_ds.sdtFlag = true;
            if (g_ds.nitFlag) {
                if (tr) finish_frequency();
                else stop_filters_then_tuner();
            }
        } else {
            stop_filters_then_tuner();
        }
        return;
    }
    if (id == DEMUX_FID_NIT_ACTUAL) {
        g_ds.nitFlag = true;
        uint32_t count = 0;
        if (tr) {
            void* p = nullptr;
            const bool got = Section_GetSection(0x10, DEMUX_FID_NIT_ACTUAL, &p) == 0 && p != nullptr;
            const nit_t* nit = static_cast<const nit_t*>(p);
            // A full channel list is treated like an unusable NIT: count stays 0, nitFailed is set
            // and the frequency adds no channel.
            if (got && scan_nit_usable(nit, kWaveTr) && w.channels.count < kChannelListCapacity) {
                const uint32_t slot = w.channels.count++;
                scan_nit_entry(&w, &w.channels.channels[slot], slot, nit->tsData, kWaveTr);
                w.channels.channels[slot].frequencyIndex = g_ds.currentIndex;
                w.cn[slot] = g_ds.cn;
                w.ber[slot] = g_ds.ber;
                count = 1;
            } else if (!got) {
                DS_WNG("NIT取得失敗\n");
            } else {
                DS_WNG("必要なdescriptorを持っていないNITを取得した!!!\n");
            }
            if (got) Section_ReleaseSection(0x10, DEMUX_FID_NIT_ACTUAL);
        } else {
            count = GetBSNITDataFromSectionData(&w, g_ds.tunerSourceMode);
        }
        if (count == 0) g_ds.nitFailed = true;
        g_ds.serviceCount = int32_t(count);
        if (!tr) send_request(DEMUX_REQUEST_START_FILTER, 0x11, DEMUX_FID_SDT_OTHER, kSdtTimeout, 1, 0);
        // A good NIT does not end a terrestrial frequency even if its SDT came first; the next SDT
        // result, received or failed, does so.
        send_request(DEMUX_REQUEST_START_FILTER, 0x11, DEMUX_FID_SDT_ACTUAL, kSdtTimeout, 0, 0);
        return;
    }
    if (id == DEMUX_FID_SDT_ACTUAL) {
        if (tr) {
            g_ds.sdtFlag = true;
            void* p = nullptr;
            if (Section_GetSection(0x11, DEMUX_FID_SDT_ACTUAL, &p) == 0 && p != nullptr) {
                scan_stream_sdt(&w, static_cast<const sdt_t*>(p));
                Section_ReleaseSection(0x11, DEMUX_FID_SDT_ACTUAL);
            }
            if (g_ds.nitFlag) finish_frequency();
            return;
        }
        GetSDTDataFromSectionData(&w.services, false);
    } else {
        GetSDTOtherDataFromSectionData(&w.services, tsid, false);
    }
    // With a count of 3 the third SDT section ends the frequency. With 0 or 1 the first one does,
    // since the test is for 0 or below.
    if (--g_ds.serviceCount <= 0) stop_filters_then_tuner();
}

void print_finish() {
    PrintChannelList();
    flight_record_printf("--------------<SCAN FINISH>-----------------\n");
}

// Replaces the wave's live lists by the working lists; false when mode 3 found no difference.
bool replace_lists(uint8_t wave) {
    // Channels are locked before services and released after them. Code that takes both locks must
    // keep this order, or two holders can block each other.
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    ChannelInfoList* channels = DtvScannerLists_Channels(wave);
    ServiceInfoList* services = DtvScannerLists_Services(wave);
    bool replace = true;
    // Only a mode 3 start may find nothing new and leave the lists alone; any other scan that gets
    // here, rescans included, overwrites them.
    if (mode() == 3 && !is_rescan())
        replace = IsUpdateList(g_ds.work, channels, services, true, g_ds.syncFailedDuringAutoUpdate, wave) != 0;
    if (replace) {
        *services = g_ds.work.services;
        DtvScannerLists_WriteUnlockServices();
        *channels = g_ds.work.channels;
        DtvScannerLists_WriteUnlockChannels();
    } else {
        DtvScannerLists_WriteUnlockServices();
        DtvScannerLists_WriteUnlockChannels();
    }
    if (!replace) return false;
    // Waves count from 1 and the mail's argument from 0, so wave 1 sends 0.
    if (mode() == 3) DtvScanner_SendMailChannelListUpdated(wave - 1u);
    if (wave == kWaveTr) SaveTrChannelList();
    else if (wave == kWaveBs) SaveBsChannelList();
    else SaveCsChannelList();
    return true;
}

// Runs when the range is exhausted. The working set is merged, cleared of duplicates and given its
// branches before it replaces the live lists, and the player hooks are called after that. A mode 3
// start then moves to its next phase, or finishes after phase 3; other scans finish at once.
void complete_scan() {
    const uint8_t wave = g_ds.tunerSourceMode;
    const bool rescan = is_rescan();
    const bool mode3 = is_mode3_start();
    // An antenna left unplugged locks nothing: a full scan then keeps the lists it had (and
    // the reminders and reservations that depend on them) instead of emptying them.
    const bool nothingLocked = !g_ds.anyLocked && !rescan && (mode() == 0 || mode() == 1);
    // A rescan or mode 3 start builds on the saved terrestrial list and leaves the EPG alone at
    // this point; other scans begin afresh and clear it.
    if ((rescan || mode3) && wave == kWaveTr) MergeSavedChannelList(&g_ds.work);
    else if (!rescan && !mode3 && !nothingLocked) epg::EPG_Clear_Data_Current_Wave();
    scan_remove_duplicates(&g_ds.work);
    bool overflow = false;
    if (wave == kWaveTr) {
        uint8_t area = 0, wide = 0;
        DRTPF_Model_DtvScanner_GetAreaCode(&area, &wide);
        overflow = scan_assign_branches(&g_ds.work, area, wide);
    }
    bool replaced = false;
    if (nothingLocked) DS_WNG("no carrier locked: the lists are kept\n");
    else replaced = replace_lists(wave);
    // Reservations are pruned only by scans that rebuild the lists from nothing, and only after
    // the new lists are in place.
    if (!rescan && !mode3 && !nothingLocked) {
        Reservation_ClearNonExistingService(wave);
        drtpf_model_peers().recorder_cancel_non_existing_service_reservation(wave);
    }
    if (mode3) {
        if (replaced) {
            g_ds.player.set_up_down_channel_list(g_ds.frequencyUpdateMode);
            epg::EPG_Clear_Data_Current_Wave();
        }
        if (g_ds.frequencyUpdateMode == 1) {
            // Storing 0 makes init_scan skip phase 1 in later mode 3 scans until a new time is
            // set; otherwise the passed time would bring the full terrestrial range each time.
            // This happens whether or not the lists changed.
            if (pref_byte(kPrefCanClearAutoScanOn, 0) == 1) {
                const int32_t zero = 0;
                DRTPF_Model_Pref_SetData(kPrefFrequencyListUpdateTime, &zero, 4);
                DRTPF_Model_Pref_Flush();
                DS_LOG(3, "", "スケジュール時刻を0に更新\n");
            }
            if (replaced) g_ds.player.set_remocon();
        } else {
            if (replaced) g_ds.player.init_bscs_remocon_list(g_ds.frequencyUpdateMode);
        }
        if (g_ds.frequencyUpdateMode < 3) {
            // The phase must advance before init_scan, which picks the range from it. init_scan
            // also clears the working set, so it has to come after replace_lists. Tuning waits for
            // the input source reply.
            ++g_ds.frequencyUpdateMode;
            init_scan();
            send_request(M_IO_REQUEST_SELECT_INPUT_SOURCE, g_ds.frequencyUpdateMode, 0);
            g_ds.state = DTVSCAN_WAIT_REPLY_SELECT_INPUT_SOURCE;
            return;
        }
        notify(M_NOTIFY_DTV_SCAN_COMPLETED, c_noErr);
        print_finish();
        g_ds.state = DTVSCAN_IDLE;
        return;
    }
    if (!nothingLocked) {
        if (wave == kWaveTr) g_ds.player.set_remocon();
        else g_ds.player.init_bscs_remocon_list(wave);
        g_ds.player.set_up_down_channel_list(wave);
    }
    // A branch overflow changes only the result sent here; it does not hold back the lists.
    notify(M_NOTIFY_DTV_SCAN_COMPLETED, overflow ? c_branchNumOverErr : c_noErr);
    print_finish();
    g_ds.state = DTVSCAN_IDLE;
}

void on_tuner_stopped(const _event_t& e) {
    // Sent for frequencies that gave nothing as well, and before the stop result is looked at. If
    // the tuner could not be stopped, the scan is then abandoned and its working set is not
    // published.
    notify(M_NOTIFY_DTV_SCAN_PROGRESS, g_ds.currentFrequency, 0);
    if (e.params[0] != 0) {
        DS_ERR("TunerStopErr!!!\n");
        notify(M_NOTIFY_DTV_SCAN_COMPLETED, c_stopTunerErr);
        g_ds.state = DTVSCAN_IDLE;
        return;
    }
    if (!start_frequency(false)) complete_scan();
}

// The request is kept rather than answered here, because the reply depends on whether the player
// stops; on_player_stopped sends it. A mode 3 start is refused unless its preference is 1, and an
// unreadable preference counts as 1.
void on_start(const _event_t& e) {
    if (e.header.type == M_DTVSCANNER_REQUEST_START_SCAN && e.params[0] == 3 &&
        pref_byte(kPrefAutoChannelSwitcher, 1) != 1) {
        reply_to(e, c_stateErr);
        flight_record_printf("[scan] not executed\n");
        return;
    }
    flight_record_printf("[scan] executed\n");
    g_ds.currentEvent = e;
    send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL);
    // Must be set before init_scan, which chooses the mode 3 range by phase.
    if (e.params[0] == 3) g_ds.frequencyUpdateMode = 1;
    init_scan();
    g_ds.state = DTVSCAN_WAIT_REPLY_STOP_PLAYING;
}

void on_player_stopped(const _event_t& e) {
    if (e.params[0] != 0) {
        reply_to(g_ds.currentEvent, c_stopPlayingErr);
        g_ds.state = DTVSCAN_IDLE;
        return;
    }
    // The reply gives the number of frequencies to visit: 112 - 0 + 1 = 113 for terrestrial mode
    // 0, 112 - 63 + 1 = 50 for mode 1, and 2 for satellite outside mode 3. In mode 3 it covers
    // only the first phase that runs.
    reply_to(g_ds.currentEvent, c_noErr, uint32_t(g_ds.lastIndex) - g_ds.nextIndex + 1);
    if (mode() == 3) {
        send_request(M_IO_REQUEST_SELECT_INPUT_SOURCE, g_ds.frequencyUpdateMode, 0);
        g_ds.state = DTVSCAN_WAIT_REPLY_SELECT_INPUT_SOURCE;
    } else if (!start_frequency(true)) {
        complete_scan();
    }
}

// The stop request replaces the start request so that end_stop can answer it; the start must
// therefore have had its reply by now.
void keep_stop(const _event_t& e) {
    g_ds.currentEvent = e;
    g_ds.state = DTVSCAN_STOP_SCANNING;
}

void on_stop(const _event_t& e) {
    switch (g_ds.state.load()) {
        case DTVSCAN_IDLE: reply_to(e, c_noErr); return;
        case DTVSCAN_WAIT_REPLY_STOP_PLAYING:
            // Only in this state is the start request still unanswered, so it gets its reply
            // before keep_stop overwrites it.
            reply_to(g_ds.currentEvent, c_noErr);
            notify(M_NOTIFY_DTV_SCAN_COMPLETED, c_cancel);
            keep_stop(e);
            return;
        case DTVSCAN_WAIT_NOTIFY_UPDATE_SECTION:
            stop_filters();
            notify(M_NOTIFY_DTV_SCAN_COMPLETED, c_cancel);
            keep_stop(e);
            return;
        case DTVSCAN_STOP_SCANNING: reply_to(e, c_stateErr); return;
        // Nothing new is requested: an answer is already outstanding, and on_stopping carries on
        // from it.
        default:  // waiting for the tuner or the input source
            notify(M_NOTIFY_DTV_SCAN_COMPLETED, c_cancel);
            flight_record_printf("--------------<SCAN STOP>-----------------\n");
            keep_stop(e);
            return;
    }
}

void end_stop(uint32_t result) {
    reply_to(g_ds.currentEvent, result);
    flight_record_printf("--------------<SCAN STOP>-----------------\n");
    g_ds.state = DTVSCAN_IDLE;
}

// Winds down from whichever answer arrives. A successful tuner start or filter stop leads to a
// tuner stop, whose own reply ends the stop. Late sections and filter start replies are only
// traced.
void on_stopping(uint32_t event, const _event_t& e) {
    switch (event) {
        case 1: case 2: case 3: reply_to(e, c_stateErr); return;
        case 4: case 8: end_stop(e.params[0] != 0 ? c_stopTunerErr : c_noErr); return;
        case 5: case 9:
            if (e.params[0] == 0) {
                send_request(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
            } else {
                DS_ERR("StopAllSectionErr!!!\n");
                reply_to(g_ds.currentEvent, c_stopFilterErr);
                g_ds.state = DTVSCAN_IDLE;
            }
            return;
        // A stop that came while the input source was being switched: nothing follows the
        // input-source reply, so the stop is answered with it.
        case 10: end_stop(c_noErr); return;
        default: DS_TRACE("event %u while stopping\n", event); return;
    }
}

// Updates the lists from sections that arrive outside a scan. Any nonzero status, with the top bit
// masked off, drops the section.
void on_idle_section(const _event_t& e) {
    if ((e.params[0] & 0x7FFFFFFFu) != 0) return;
    const uint8_t wave = read_wave();
    const uint32_t id = uint32_t(e.params[1]);
    const bool autoSwitch = pref_byte(kPrefAutoChannelSwitcher, 1) == 1;
    if (scan_background_update(wave, id, uint16_t(e.params[4]), autoSwitch)) {
        DS_LOG(3, "", "lists updated from filter %u\n", id);
        if (wave == kWaveTr && id == DEMUX_FID_NIT_ACTUAL) {
            g_ds.player.set_up_down_channel_list(kWaveTr);
            PrintChannelList();
        }
    }
    // On satellite this request follows whether or not the lists changed, and the filter runs
    // without a timeout.
    if (wave != kWaveTr && id == DEMUX_FID_SDT_ACTUAL)
        send_request(DEMUX_REQUEST_START_FILTER, 0x11, DEMUX_FID_SDT_OTHER, kNoTimeout, 1, 0);
}

// These numbers are used bare in handle and on_stopping, so the three must change together. 0
// stands for a type that none of them knows.
uint32_t event_number(uint32_t type) {
    switch (type) {
        case M_DTVSCANNER_REQUEST_START_SCAN: return 1;
        case M_DTVSCANNER_REQUEST_START_RESCAN: return 2;
        case M_DTVSCANNER_REQUEST_STOP_SCAN: return 3;
        case M_DTVPLAYER_REPLY_SELECT_CHANNEL: return 4;
        case TUNER_REPLY_START_TRANSFER: return 5;
        case DEMUX_REPLY_START_FILTER: return 6;
        case NOTIFY_SECTION_UPDATE_SECTION: return 7;
        case TUNER_REPLY_STOP_TRANSFER: return 8;
        case DEMUX_REPLY_STOP_FILTER: return 9;
        case M_IO_REPLY_SELECT_INPUT_SOURCE: return 10;
        default:
            DS_WNG("receive message 0x%08x is no support\n", type);
            return 0;
    }
}

void unsupported(uint32_t event, const _event_t& e) {
    DS_WNG("!!!!!!FuncNoSup!!!!!!!!, status %02d\n", g_ds.state.load());
    DS_WNG("event %u type 0x%08x\n", event, e.header.type);
}

// Starts outside idle are refused, and stops are taken in any state, before the state is
// considered. Other messages must fit the step being awaited; the rest are mostly logged and
// dropped.
void handle(const _event_t& e) {
    const uint32_t ev = event_number(e.header.type);
    const uint32_t s = g_ds.state;
    if ((ev == 1 || ev == 2) && s != DTVSCAN_IDLE) {
        reply_to(e, c_stateErr);
        return;
    }
    if (ev == 3) {
        on_stop(e);
        return;
    }
    switch (s) {
        case DTVSCAN_IDLE:
            if (ev == 1 || ev == 2) on_start(e);
            else if (ev == 7) on_idle_section(e);
            else if (ev == 6) DS_TRACE("filter started\n");
            else unsupported(ev, e);
            return;
        case DTVSCAN_WAIT_REPLY_STOP_PLAYING:
            if (ev == 4) on_player_stopped(e);
            else unsupported(ev, e);
            return;
        case DTVSCAN_WAIT_REPLY_TUNER_START:
            if (ev == 5) on_tuner_started(e);
            else unsupported(ev, e);
            return;
        case DTVSCAN_WAIT_NOTIFY_UPDATE_SECTION:
            if (ev == 6) {
                if (e.params[0] != 0) {
                    DS_WNG("-> DEMUX_REQUEST_START_FILTER ERR\n");
                    stop_filters_then_tuner();
                }
            } else if (ev == 7) {
                on_section(uint32_t(e.params[0] & 0x7FFFFFFFu), uint32_t(e.params[1]), uint16_t(e.params[4]));
            } else {
                unsupported(ev, e);
            }
            return;
        case DTVSCAN_WAIT_REPLY_TUNER_STOP:
            if (ev == 8) on_tuner_stopped(e);
            else if (ev == 9) {
                // Unlike in on_stopping, a failed filter stop does not end matters: the tuner is
                // stopped anyway and the scan goes on.
                if (e.params[0] != 0) DS_WNG("StopAllSectionErr!!!\n");
                send_request(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
            } else if (ev == 7) {
                DS_TRACE("section while stopping the tuner\n");
            } else {
                unsupported(ev, e);
            }
            return;
        case DTVSCAN_STOP_SCANNING: on_stopping(ev, e); return;
        case DTVSCAN_WAIT_REPLY_SELECT_INPUT_SOURCE:
            if (ev == 10) {
                // init_scan ran before the input source was switched, so the wave it read may be
                // the old one. It is read again here because next_frequency chooses its table by
                // it.
                g_ds.tunerSourceMode = read_wave();
                if (!start_frequency(true)) complete_scan();
            } else {
                unsupported(ev, e);
            }
            return;
        default: unsupported(ev, e); return;
    }
}

void DtvScannerMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_ds.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    g_ds.idleMs = 0;
    while (!g_ds.stop.load()) {
        _event_t e;
        const int32_t got = pmo_msgq_read_timed(g_ds.queue, &e, kDtvScannerReceiveMs);
        // Tested again after the read because DtvScanner_Stop posts an empty event just to end the
        // wait, and that event must not reach handle.
        if (g_ds.stop.load()) break;
        if (got != 1) {
            g_ds.idleMs += kDtvScannerReceiveMs;
            // Silence adds up in steps of kDtvScannerReceiveMs and a message resets it. A
            // satellite frequency ends by counting SDT sections, so if fewer arrive than the NIT
            // led it to expect, this made-up failure moves the scan on.
            if (g_ds.idleMs >= kDtvScannerWatchdogMs) {
                g_ds.idleMs = 0;
                if (g_ds.state == DTVSCAN_WAIT_NOTIFY_UPDATE_SECTION && g_ds.tunerSourceMode != kWaveTr)
                    on_section(2, DEMUX_FID_SDT_OTHER, 0);
            }
            continue;
        }
        g_ds.idleMs = 0;
        handle(e);
    }
}

}  // namespace

uint32_t DtvScanner_Initialize() {
    g_ds.stop = false;
    g_ds.task = -1;
    g_ds.state = DTVSCAN_IDLE;
    g_ds.transaction = 0;
    g_ds.currentEvent = _event_t{};
    const uint32_t r = DtvScannerLists_Initialize();
    const int32_t q = pmo_msgq_create(kModelEventSize, kDtvScannerQueueSlots, kDtvScannerQueueName);
    g_ds.queue = q > 0 ? q : 0;
    // A queue failure takes precedence over the result of the list setup.
    if (q <= 0) return DRTPF_ERR_NO_MEMORY;
    return r;
}

// Needs the queue from DtvScanner_Initialize, since the task reads its messages there.
uint32_t DtvScanner_Spawn() {
    if (g_ds.queue <= 0) return DRTPF_ERR_WRONG_STATE;
    g_ds.task = pmo_task_create("DtvScanner", DtvScannerMain, 0, 0, 1024);
    return g_ds.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DtvScanner_Finalize() { return 0; }

// The working set is left as it is, since init_scan clears it at the next start.
uint32_t DtvScanner_Clear() {
    g_ds.state = DTVSCAN_IDLE;
    return DtvScannerLists_Clear();
}

// A start or rescan with a mode above 3 gets its error reply here, without entering the scan
// queue. A return of 0 means that the event was posted, not that a scan has begun; the outcome
// comes as a reply.
uint32_t DtvScanner_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    if ((event->header.type == M_DTVSCANNER_REQUEST_START_SCAN ||
         event->header.type == M_DTVSCANNER_REQUEST_START_RESCAN) &&
        event->params[0] > 3) {
        DS_LOG(2, "[WARNING] ", "引数エラー params[0] = %d\n", int(event->params[0]));
        reply_to(*event, c_argsErr);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    drtpfevent_post(g_ds.queue, *event);
    return 0;
}

// Every state but idle gives 1, so a scan that is still winding down counts as busy.
uint32_t DtvScanner_GetStatus(int32_t* status) {
    if (status) *status = g_ds.state != DTVSCAN_IDLE ? 1 : 0;
    return 0;
}

// The flag must be set before the wake event is posted, or the task could take that event for a
// message and go back to waiting. The join is skipped when no task was created.
void DtvScanner_Stop() {
    g_ds.stop = true;
    if (g_ds.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_ds.queue, wake);
        pmo_task_join(g_ds.task);
    }
    g_ds.task = -1;
}

// A null hook becomes an empty one, so the scan code can call all three untested. They are plain
// pointers read by the scan task, so set them before it runs.
void DtvScanner_SetPlayerHooks(const dtv_scanner_player_hooks_t& hooks) {
    g_ds.player.set_remocon = hooks.set_remocon ? hooks.set_remocon : noop;
    g_ds.player.init_bscs_remocon_list = hooks.init_bscs_remocon_list ? hooks.init_bscs_remocon_list : noop_wave;
    g_ds.player.set_up_down_channel_list =
        hooks.set_up_down_channel_list ? hooks.set_up_down_channel_list : noop_wave_result;
}

uint32_t dtv_scanner_state() { return g_ds.state.load(); }
// Runs the state machine on the caller's thread, bypassing the queue. g_ds has no lock of its own,
// so this must not overlap the scan task.
void dtv_scanner_handle_event(const _event_t& event) { handle(event); }
