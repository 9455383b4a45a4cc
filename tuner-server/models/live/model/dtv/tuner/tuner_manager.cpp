#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

#define TUNER_LOG(level, fmt, ...)                                                     \
    do {                                                                               \
        if (model_log_level(kModelLogTuner) >= (level))                                \
            pmo_printf("M_TUNER %s[%4d] " fmt, __func__, __LINE__, ##__VA_ARGS__);     \
    } while (0)
#define TUNER_ERR(fmt, ...) TUNER_LOG(1, fmt, ##__VA_ARGS__)
#define TUNER_WNG(fmt, ...) TUNER_LOG(2, fmt, ##__VA_ARGS__)
#define TUNER_INF(fmt, ...) TUNER_LOG(3, fmt, ##__VA_ARGS__)

namespace {

constexpr uint32_t kUnits = 2;

struct TunerUnit {
    int32_t unitNo = 0;
    int32_t subTaskQueue = 0;  // kept when the record is reset
    uint32_t frequency = 0;    // MHz; 0 = not transferring
    int32_t status = 1;
    int32_t sync = 0;
    int32_t hierarchy = kHierarchyHigh;
    int32_t prevHierarchy = kHierarchyHigh;
    uint32_t serviceTsid = 0;
    uint32_t cn = 0, ber = 0, agc = 0, currentLevel = 0;
    uint8_t syncHistory[5]{};
    uint8_t syncHistoryIndex = 0;
    int32_t blockedByOtherUnit = 0;
    int32_t statusBeforeBlock = 0;
    int32_t forTot = 0;
    uint32_t countA = 0, countB = 0, countNg = 0;
    uint32_t pendingHierarchyChange = 0;
    uint8_t hierarchyReplyMask = 0;
    int32_t dtvReplyHierarchy = 255, bmlReplyHierarchy = 255;
    int32_t syncCounter = 0;
    int32_t prevStatus = 1;
    // Below the tuner lock.
    std::mutex comparisonLock;
    tuner_thresholds_t thresholds = kTunerThresholdDefaults;
    std::mutex transferMutex;
    int32_t startRecCnt = 0;
};

struct TunerManager {
    std::mutex lock;  // the tuner lock: both records, the module variables, the device
    TunerUnit unit[kUnits];
    std::atomic<uint32_t> s_watch_unit_no{0};  // read without the lock by every query
    uint32_t s_watch_input_source_last = 1;
    bool s_need_set_input_source_for_watch_uint = false;
    bool s_forTot_last = false;
    uint32_t s_freq_for_emergency_broadcast = 0;
    uint32_t s_input_source_for_emergency_broadcast = 0;
    std::atomic<bool> gl_disableTunerSwitch_dbg{false};
    int32_t QID_tunerManagerMain = 0;
    int32_t mainTask = -1;
    int32_t subTask[kUnits] = {-1, -1};
    std::atomic<bool> stop{false};
    uint32_t lastBlockWarnMs = 0;
    bool blockWarned = false;
    std::atomic<uint32_t> deviceTunes{0};
};

TunerManager g_tm;

uint32_t p32(const _event_t& e, int i) { return static_cast<uint32_t>(e.params[i]); }

uint32_t watch_unit() { return g_tm.s_watch_unit_no; }
int32_t dev() { return static_cast<int32_t>(g_tm.s_watch_unit_no.load()); }
bool is_watch(uint32_t unit) { return unit == g_tm.s_watch_unit_no; }
TunerUnit& other_of(uint32_t unit) { return g_tm.unit[unit ^ 1u]; }

uint8_t system_input_source() { return model_peer_input_source(); }

uint8_t device_source() {
    uint8_t src = 0;
    DRTPF_PD_Tuner_GetSource(dev(), &src);
    return src;
}

bool satellite(uint32_t src) { return src == 2 || src == 3; }

void record_sample(TunerUnit& u, uint8_t lock) {
    u.syncHistory[u.syncHistoryIndex] = lock;
    u.syncHistoryIndex = static_cast<uint8_t>(u.syncHistoryIndex + 1);
    if (u.syncHistoryIndex >= 5) u.syncHistoryIndex = 0;
}

// S_TunerControlInit: what a start or stop resets.
void control_init(TunerUnit& u) {
    u.frequency = 0;
    u.status = 0;
    u.sync = 0;
    u.serviceTsid = 0;
    u.cn = 0;
    u.ber = 0;
    u.hierarchy = u.prevHierarchy = kHierarchyHigh;
    std::memset(u.syncHistory, 0, sizeof u.syncHistory);
    u.syncHistoryIndex = 0;
    u.blockedByOtherUnit = 0;
    u.statusBeforeBlock = 0;
    u.forTot = 0;
}

// S_TunerInstanceInit: the whole record, keeping its queue.
void instance_init(TunerUnit& u, uint32_t unitNo) {
    control_init(u);
    u.unitNo = static_cast<int32_t>(unitNo);
    u.status = 1;
    u.agc = u.currentLevel = 0;
    u.countA = u.countB = u.countNg = 0;
    u.pendingHierarchyChange = 0;
    u.hierarchyReplyMask = 0;
    u.dtvReplyHierarchy = u.bmlReplyHierarchy = 255;
    u.syncCounter = 0;
    u.prevStatus = 1;
    {
        std::lock_guard<std::mutex> lk(u.transferMutex);
        u.startRecCnt = 0;
    }
}

// Blocked: the watch unit while the other unit holds the device on another broadcaster.
bool blocked_locked(uint32_t unit) {
    if (!is_watch(unit)) return false;
    const TunerUnit& u = g_tm.unit[unit];
    const TunerUnit& o = other_of(unit);
    return o.frequency != 0 && (o.frequency != u.frequency || o.serviceTsid != u.serviceTsid);
}

void post_dtv_error(uint32_t recovered, uint32_t code, uint32_t frequency, uint32_t blocked) {
    _event_t e;
    drtpfevent_initialize(&e, M_NOTIFY_ERROR_EVENT, 0, 0, recovered, code, frequency, blocked, 0);
    if (gDtvQueue.load() > 0) drtpfevent_post(gDtvQueue.load(), e);
}

// S_SendModelNotifyMessage: an error notification straight to the model dispatcher.
void send_model_notify(uint32_t recovered, uint32_t code, uint32_t frequency) {
    _event_t e;
    drtpfevent_initialize(&e, M_NOTIFY_ERROR_EVENT, 0, 0, recovered, code, frequency, 0, 0);
    if (gModelQueue.load() > 0) drtpfevent_post(gModelQueue.load(), e);
}

void reply(const _event_t& request, uint32_t result) {
    _event_t r = request;
    r.header.type = drtpfevent_reply_type(request.header.type);
    r.params[0] = result;
    if (gDtvQueue.load() > 0) drtpfevent_post(gDtvQueue.load(), r);
}

void mute_watch(bool mute) {
    Demux_SetVideoMuteByError(mute ? 1 : 0);
    drtpf_model_peers().io_set_audio_mute(mute ? 1 : 0);
}

tuner_thresholds_t thresholds_of(TunerUnit& u) {
    std::lock_guard<std::mutex> lk(u.comparisonLock);
    return u.thresholds;
}

// S_SendChangeHierachy.
void send_change_hierarchy_locked(uint32_t unit, uint32_t high) {
    TunerUnit& u = g_tm.unit[unit];
    if (!is_watch(unit)) {
        send_model_notify(high != 0, ERR_REC_E201, u.frequency);
        return;
    }
    uint32_t dtv = 0;
    DRTPF_Model_DtvDispatcher_GetState(&dtv);
    if (dtv == DTV_VIEWING) {
        send_model_notify(high != 0, ERR_ARIB_E201, u.frequency);
        u.hierarchyReplyMask = 0;
        u.dtvReplyHierarchy = u.bmlReplyHierarchy = 255;
        u.pendingHierarchyChange = 0;
    } else {
        u.pendingHierarchyChange = high + 1;
    }
}

// Closing a unit's errors before a new start (start variant) or at a stop.
void close_errors_locked(uint32_t unit, bool startVariant, bool totRequest) {
    TunerUnit& u = g_tm.unit[unit];
    const uint32_t blocked =
        is_watch(unit) ? (u.blockedByOtherUnit != 0 && u.statusBeforeBlock == 0 ? 1 : 0) : 1;
    if (u.status == 0 || u.hierarchy == kHierarchyNg) {
        if (totRequest || (startVariant && u.forTot != 0)) return;
        if (is_watch(unit)) post_dtv_error(1, ERR_ARIB_E202, u.frequency, blocked);
        else send_model_notify(1, ERR_REC_E202, u.frequency);
    } else if (u.hierarchy == kHierarchyLow) {
        post_dtv_error(1, ERR_ARIB_E201, u.frequency, blocked);
    }
}

// S_ReadDrvSetLevel, under the tuner lock.
void measure_locked(uint32_t unit) {
    TunerUnit& u = g_tm.unit[unit];
    u.sync = 0;
    u.currentLevel = 0;
    if (blocked_locked(unit)) {
        record_sample(u, 0);
        if (u.blockedByOtherUnit == 0)
            u.statusBeforeBlock = (u.status == 0 || u.hierarchy == kHierarchyNg) ? 1 : 0;
        u.blockedByOtherUnit = 1;
        return;
    }
    uint8_t lock = 0;
    if (DRTPF_PD_Tuner_GetSyncStatus(dev(), &lock) == 0) {
        u.sync = lock != 0 ? 1 : 0;
        record_sample(u, static_cast<uint8_t>(u.sync));
        u.blockedByOtherUnit = 0;
    }
    int32_t ber = 0;
    if (DRTPF_PD_Tuner_GetBER(dev(), &ber) == 0) u.ber = static_cast<uint32_t>(ber);
    uint32_t cn = 0;
    if (DRTPF_PD_Tuner_GetCN(dev(), &cn) == 0) u.cn = cn;
    uint32_t agc = 0;
    if (DRTPF_PD_Tuner_GetAGC(dev(), &agc) == 0) u.agc = agc;
    if (u.sync != 0) {
        if (satellite(device_source())) {
            u.currentLevel = std::min<uint32_t>(5 * u.cn, 100);
        } else {
            u.currentLevel = u.cn < 4 ? 0 : std::min<uint32_t>(3 * u.cn - 10, 100);
        }
    }
}

// Reception lost (0) or back (1) in the steady phase.
void report_reception_locked(uint32_t unit, bool recovered, uint8_t src) {
    TunerUnit& u = g_tm.unit[unit];
    if (u.forTot != 0) return;
    if (is_watch(unit)) {
        if (recovered) {
            post_dtv_error(1, ERR_ARIB_E202, u.frequency, static_cast<uint32_t>(u.blockedByOtherUnit));
            mute_watch(false);
        } else {
            mute_watch(true);
            post_dtv_error(0, ERR_ARIB_E202, u.frequency, static_cast<uint32_t>(u.blockedByOtherUnit));
            DRTPF_Model_StillCapture_StopCapture(src, 1);
        }
    } else {
        send_model_notify(recovered ? 1 : 0, ERR_REC_E202, u.frequency);
    }
}

// S_JudgeHierarchy: true when the hierarchy changed.
bool judge_hierarchy_locked(TunerUnit& u, const tuner_thresholds_t& t, uint8_t src) {
    const uint32_t L = u.currentLevel, B = u.ber, T = t.timeHierarchy;
    bool toHigh, toLowFromHigh, toLowFromNg, toNg;
    if (src == 1) {
        toHigh = L > t.levelHierarchy && B < t.berHierarchy;
        toLowFromHigh = L <= t.levelHierarchy || B >= t.berHierarchy;
        toLowFromNg = L > t.levelNothing && B < t.berNothing;
        toNg = L <= t.levelNothing || B >= t.berNothing;
    } else if (satellite(src)) {
        toHigh = L >= t.satLevelUp2High || B < t.satBerUp2High;
        toLowFromHigh = L <= t.satLevelDn2Low || B >= t.satBerDn2Low;
        toLowFromNg = L >= t.satLevelUp2Low && B < t.satBerUp2Low;
        toNg = L <= t.satLevelDn2NG || B >= t.satBerDn2NG;
    } else {
        u.countA = u.countB = 0;
        u.countNg = 0;
        return false;
    }
    const int32_t before = u.hierarchy;
    auto change = [&](int32_t to, const char* what) {
        u.prevHierarchy = u.hierarchy;
        u.hierarchy = to;
        TUNER_INF("judgeHierarchy %s\n", what);
    };
    if (u.hierarchy == kHierarchyHigh) {
        if (toNg) {
            if (++u.countB >= T) {
                change(kHierarchyNg, "[HIGH->NO GOOD]");
                u.countA = u.countB = 0;
            }
        } else if (toLowFromHigh) {
            u.countA += u.countB + 1;
            u.countB = 0;
            if (u.countA >= T) {
                change(kHierarchyLow, "[HIGH->LOW]");
                u.countA = 0;
            }
        } else {
            u.countA = u.countB = 0;
        }
    } else if (u.hierarchy == kHierarchyLow) {
        if (toHigh) {
            ++u.countA;
            u.countB = 0;
            if (u.countA >= T) {
                change(kHierarchyHigh, "[LOW->HIGH]");
                u.countA = 0;
            }
        } else if (toNg) {
            ++u.countB;
            u.countA = 0;
            if (u.countB >= T) {
                change(kHierarchyNg, "[LOW->NO]");
                u.countB = 0;
            }
        } else {
            u.countA = u.countB = 0;
        }
    } else {
        if (toHigh) {
            if (++u.countA >= T) {
                change(kHierarchyHigh, "[NO->HIGH]");
                u.countA = u.countB = 0;
            }
        } else if (toLowFromNg) {
            u.countB += u.countA + 1;
            u.countA = 0;
            if (u.countB >= T) {
                change(kHierarchyLow, "[NO->LOW]");
                u.countB = 0;
            }
        } else {
            u.countA = u.countB = 0;
        }
    }
    if (u.hierarchy != before) return true;
    if (u.hierarchy == kHierarchyNg) {
        if (toNg) {
            if (++u.countNg >= T) {
                u.countNg = 0;
                return true;  // the NG actions again: a repeated E202 while NG persists
            }
        } else {
            u.countNg = 0;
        }
    }
    return false;
}

void hierarchy_actions_locked(uint32_t unit, uint8_t src) {
    TunerUnit& u = g_tm.unit[unit];
    TUNER_INF("階層変化あり\n");
    if (u.hierarchy != kHierarchyNg) {
        if (u.prevHierarchy == kHierarchyNg && u.forTot == 0) {
            if (is_watch(unit)) {
                post_dtv_error(1, ERR_ARIB_E202, u.frequency, static_cast<uint32_t>(u.blockedByOtherUnit));
                mute_watch(false);
            } else {
                send_model_notify(1, ERR_REC_E202, u.frequency);
            }
        }
        if (satellite(src)) send_change_hierarchy_locked(unit, u.hierarchy == kHierarchyHigh ? 1 : 0);
    } else if (u.forTot == 0) {
        if (is_watch(unit)) {
            mute_watch(true);
            post_dtv_error(0, ERR_ARIB_E202, u.frequency, static_cast<uint32_t>(u.blockedByOtherUnit));
            DRTPF_Model_StillCapture_StopCapture(src, 1);
        } else {
            send_model_notify(0, ERR_REC_E202, u.frequency);
        }
    }
}

// CheckStatus: one periodic check of a transferring unit.
void check_status(uint32_t unit) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    TunerUnit& u = g_tm.unit[unit];
    if (u.frequency == 0) return;  // stopped since the time-out was chosen
    if (u.pendingHierarchyChange != 0) {
        TUNER_INF("CheckStatus notChangeHierachy %x\n", u.pendingHierarchyChange);
        send_change_hierarchy_locked(unit, u.pendingHierarchyChange - 1);
    }
    u.prevStatus = u.status;
    measure_locked(unit);
    const tuner_thresholds_t t = thresholds_of(u);
    const uint8_t src = device_source();
    if (src == 1) {
        u.status = u.sync;
    } else if (satellite(src)) {
        const bool level_ok = u.prevStatus != 0 ? u.currentLevel > 20 : u.currentLevel >= t.satLevelUp2Low;
        u.status = (u.sync != 0 && level_ok) ? 1 : 0;
    } else {
        u.status = 0;
    }
    if (u.syncCounter <= 4) {
        // Start-up phase: no lock within five checks is reported as a loss on the sixth.
        if (u.status == 1) {
            u.syncCounter = 5;
        } else if (++u.syncCounter == 5) {
            u.status = 1;
        }
        return;
    }
    if (u.status == u.prevStatus) {
        if (u.status == 1 && judge_hierarchy_locked(u, t, src)) hierarchy_actions_locked(unit, src);
        return;
    }
    u.countA = u.countB = u.countNg = 0;
    if (u.status == 1) {
        TUNER_INF("CheckStatus E202 RECOVERED3 src = %d  tc.sync = %d tc.status=%d\n", src, u.sync,
                  u.status);
        if (satellite(src)) {
            u.hierarchy = (u.currentLevel >= t.satLevelUp2High || u.ber < t.satBerUp2High)
                              ? kHierarchyHigh
                              : kHierarchyLow;
            send_change_hierarchy_locked(unit, static_cast<uint32_t>(u.hierarchy));
        }
        report_reception_locked(unit, true, src);
    } else {
        report_reception_locked(unit, false, src);
    }
}

void warn_different_broadcaster(const char* what, uint32_t reqFreq, uint32_t reqTsid,
                                const TunerUnit& other, bool watchRequested) {
    const uint32_t now = pmo_time_get_msec();
    if (g_tm.blockWarned && now - g_tm.lastBlockWarnMs < 500) return;
    g_tm.blockWarned = true;
    g_tm.lastBlockWarnMs = now;
    TUNER_WNG("%s\n", what);
    const uint32_t watchFreq = watchRequested ? reqFreq : other.frequency;
    const uint32_t watchTsid = watchRequested ? reqTsid : other.serviceTsid;
    const uint32_t recFreq = watchRequested ? other.frequency : reqFreq;
    const uint32_t recTsid = watchRequested ? other.serviceTsid : reqTsid;
    TUNER_WNG("視聴 : Frequency=%4d, ServiceID=0x%04x, TSID=0x%04x\n", watchFreq, watchTsid >> 16,
              watchTsid & 0xFFFF);
    TUNER_WNG("録画 : Frequency=%4d, ServiceID=0x%04x, TSID=0x%04x\n", recFreq, recTsid >> 16,
              recTsid & 0xFFFF);
}

int32_t set_channel_counted(uint32_t mhz, uint8_t* lock) {
    g_tm.deviceTunes.fetch_add(1);
    return DRTPF_PD_Tuner_SetChannel(dev(), mhz, lock);
}

// S_RcvLockTunerReq.
void start_transfer(uint32_t unit, const _event_t& e) {
    TunerUnit& u = g_tm.unit[unit];
    const bool tot = e.header.type == TUNER_REQUEST_START_TOT_TRANSFER;
    {
        std::lock_guard<std::mutex> tl(u.transferMutex);
        if (!tot) {
            if (--u.startRecCnt != 0) {
                TUNER_INF("ignore start transfer (%d)\n", u.startRecCnt);
                reply(e, 0);
                return;
            }
        } else if (u.startRecCnt != 0) {
            TUNER_INF("視聴/録画用にTunerを使用予定なので TOT取得用のTuner受信の開始要求を無視 (%d)\n",
                      u.startRecCnt);
            reply(e, DRTPF_ERR_WRONG_STATE);
            return;
        }
    }
    const uint32_t frequency = p32(e, 0);
    const uint32_t serviceTsid = p32(e, 1);
    const bool fast = p32(e, 2) == 1;
    const uint32_t p4 = p32(e, 4);

    std::unique_lock<std::mutex> lk(g_tm.lock);
    uint32_t source;
    bool apply;
    if (p4 >= 1 && p4 <= 3) {
        source = p4;
        apply = true;
    } else {
        source = system_input_source();
        apply = (u.frequency != 0 && u.forTot != 0) ? true : g_tm.s_forTot_last;
    }
    if (tot && u.frequency != 0 && u.forTot == 0) {
        lk.unlock();
        reply(e, DRTPF_ERR_WRONG_STATE);
        return;
    }
    const bool rec = !is_watch(unit);
    if (rec) DRTPF_PD_Tessim_NotifyTunerReceiving4Rec(1);
    DRTPF_PD_Input_SetTsSerialInputPinNum(0);
    const uint32_t mapped = source == 1 ? 1 : source == 2 ? 2 : 3;
    const bool terrestrial = mapped == 1;
    const uint32_t wanted = terrestrial ? (serviceTsid & 0xFFFF0000u) : serviceTsid;

    // Against the other unit.
    TunerUnit& o = other_of(unit);
    bool tune = true, blocked = false;
    uint8_t lock = 0;
    if (o.frequency == 0) {
        tune = true;
    } else if (o.frequency == frequency && o.serviceTsid == wanted) {
        tune = false;
        lock = static_cast<uint8_t>(o.sync);
    } else if (!rec) {
        tune = false;
        blocked = true;
        warn_different_broadcaster("録画と異なる放送局の視聴は出来ないので 視聴をE202にします", frequency,
                                   serviceTsid, o, true);
    } else {
        warn_different_broadcaster("視聴と異なる放送局の録画を開始するため 視聴をE202にします", frequency,
                                   serviceTsid, o, false);
    }
    const bool differentBroadcaster = o.frequency != 0 && !(o.frequency == frequency && o.serviceTsid == wanted);
    if (differentBroadcaster) {
        DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(1);
        DRTPF_PD_Tessim_NotifyTunerReceiving4WatchDifferentBroadcaster(1);
    } else if (!rec) {
        DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(0);
        DRTPF_PD_Tessim_NotifyTunerReceiving4WatchDifferentBroadcaster(0);
    }
    if (apply) {
        if (!rec) {
            g_tm.s_watch_input_source_last = mapped;
            g_tm.s_need_set_input_source_for_watch_uint = false;
        }
        if (tune) DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(mapped));
    }
    if (u.frequency != 0) {
        close_errors_locked(unit, true, tot);
        u.hierarchy = kHierarchyHigh;
        u.hierarchyReplyMask = 0;
        u.dtvReplyHierarchy = u.bmlReplyHierarchy = 255;
    }
    if (!rec) mute_watch(false);
    u.countA = u.countB = u.countNg = 0;
    u.pendingHierarchyChange = 0;
    control_init(u);

    int32_t result = 0;
    if (tune) {
        DRTPF_PD_Tuner_SetServiceid(dev(), static_cast<uint16_t>(serviceTsid >> 16));
        if (!terrestrial && DRTPF_PD_Tuner_SetTsid(dev(), static_cast<uint16_t>(serviceTsid & 0xFFFF)) != 0) {
            lk.unlock();
            reply(e, DRTPF_ERR_DEPENDENCY);
            DRTPF_PD_Tessim_NotifyTunerReceiving4Rec(0);
            return;
        }
        if (fast) {
            g_tm.deviceTunes.fetch_add(1);
            result = DRTPF_PD_Tuner_FastScan(dev(), nullptr);
        } else {
            result = set_channel_counted(frequency, &lock);
            uint8_t pdSource = 0;
            if (result != 0 && !rec && DRTPF_PD_Tuner_GetSource(dev(), &pdSource) == 0 && pdSource == 6) {
                TUNER_WNG("notice. mismatch input source between. model=%d, pd=%d\n", mapped, pdSource);
                DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(mapped));
                DRTPF_PD_Tuner_SetServiceid(dev(), static_cast<uint16_t>(serviceTsid >> 16));
                if (!terrestrial) DRTPF_PD_Tuner_SetTsid(dev(), static_cast<uint16_t>(serviceTsid & 0xFFFF));
                result = set_channel_counted(frequency, &lock);
            }
            DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(rec ? 1 : 0, 1);
        }
    } else if (fast) {
        pmo_task_yield();
    } else {
        DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(rec ? 1 : 0, 1);
    }
    u.sync = lock != 0 ? 1 : 0;
    record_sample(u, static_cast<uint8_t>(u.sync));
    u.blockedByOtherUnit = blocked ? 1 : 0;
    if (result != 0) {
        lk.unlock();
        reply(e, DRTPF_ERR_DEPENDENCY);
        DRTPF_PD_Tessim_NotifyTunerReceiving4Rec(0);
        return;
    }
    u.frequency = frequency;
    u.serviceTsid = wanted;
    u.forTot = tot ? 1 : 0;
    if (tune) g_tm.s_forTot_last = tot;
    if (u.sync != 0) {
        uint32_t cn = 0;
        if (DRTPF_PD_Tuner_GetCN(dev(), &cn) == 0) u.cn = cn;
        int32_t ber = 0;
        if (DRTPF_PD_Tuner_GetBER(dev(), &ber) == 0) u.ber = static_cast<uint32_t>(ber);
    }
    u.status = 1;
    u.syncCounter = 0;
    lk.unlock();
    reply(e, 0);
}

bool same_kind(uint32_t a, uint32_t b) {
    return (a == 1 && b == 1) || (satellite(a) && satellite(b));
}

// S_RcvUnlockTunerReq.
void stop_transfer(uint32_t unit, const _event_t& e) {
    std::unique_lock<std::mutex> lk(g_tm.lock);
    TunerUnit& u = g_tm.unit[unit];
    const bool tot = e.header.type == TUNER_REQUEST_STOP_TOT_TRANSFER;
    if (!tot && u.forTot != 0) {
        u.status = 0;
        u.hierarchy = kHierarchyHigh;
    }
    if (tot && u.forTot == 0) {
        TUNER_INF("視聴/録画用にTunerを使用中なので TOT取得用のTuner受信の停止要求を無視\n");
        lk.unlock();
        reply(e, 0);
        return;
    }
    const uint32_t keptFrequency = u.frequency;
    const uint32_t keptTsid = u.serviceTsid;
    const uint8_t devSource = device_source();
    close_errors_locked(unit, false, tot);
    u.hierarchy = kHierarchyHigh;
    u.hierarchyReplyMask = 0;
    u.dtvReplyHierarchy = u.bmlReplyHierarchy = 255;
    u.countA = u.countB = u.countNg = 0;
    u.pendingHierarchyChange = 0;
    control_init(u);
    uint8_t next = 255;
    drtpf_model_peers().system_get_next_input_source(&next);
    const bool rec = !is_watch(unit);
    TunerUnit& o = other_of(unit);
    if (o.frequency != 0) {
        if (rec && (o.frequency != keptFrequency || o.serviceTsid != keptTsid)) {
            TUNER_INF("録画が終了したので 視聴していた放送局に戻します\n");
            DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(g_tm.s_watch_input_source_last));
            g_tm.s_need_set_input_source_for_watch_uint = false;
            DRTPF_PD_Tuner_SetServiceid(dev(), static_cast<uint16_t>(o.serviceTsid >> 16));
            if (satellite(g_tm.s_watch_input_source_last))
                DRTPF_PD_Tuner_SetTsid(dev(), static_cast<uint16_t>(o.serviceTsid & 0xFFFF));
            uint8_t lock = 0;
            set_channel_counted(o.frequency, &lock);
            DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
            DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(0);
            DRTPF_PD_Tessim_NotifyTunerReceiving4WatchDifferentBroadcaster(0);
        }
    } else {
        if (rec && g_tm.s_need_set_input_source_for_watch_uint) {
            DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(g_tm.s_watch_input_source_last));
            g_tm.s_need_set_input_source_for_watch_uint = false;
        }
        // The watch unit keeps the device tuned when the next source is of the same kind, for
        // a quick channel change.
        const bool keep = !rec && same_kind(next, devSource);
        if (!keep) {
            if (g_tm.s_freq_for_emergency_broadcast != 0) {
                g_tm.s_watch_input_source_last = g_tm.s_input_source_for_emergency_broadcast;
                DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(g_tm.s_watch_input_source_last));
                g_tm.s_need_set_input_source_for_watch_uint = false;
                uint8_t lock = 0;
                set_channel_counted(g_tm.s_freq_for_emergency_broadcast, &lock);
                g_tm.s_freq_for_emergency_broadcast = 0;
                DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
            } else {
                DRTPF_PD_Tuner_Stop(dev());
            }
        }
    }
    if (rec) DRTPF_PD_Tessim_NotifyTunerReceiving4Rec(0);
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(rec ? 1 : 0, 0);
    lk.unlock();
    reply(e, 0);
}

// S_RcvHierarchicalChangeReply.
void hierarchy_reply(uint32_t unit, const _event_t& e, uint32_t which) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    TunerUnit& u = g_tm.unit[unit];
    if (p32(e, 0) == 0) {
        if (which == 0) u.dtvReplyHierarchy = static_cast<int32_t>(p32(e, 1));
        else u.bmlReplyHierarchy = static_cast<int32_t>(p32(e, 1));
    }
    u.hierarchyReplyMask = static_cast<uint8_t>(u.hierarchyReplyMask | (which + 1));
    if (u.hierarchyReplyMask != 3) return;
    if (is_watch(unit)) {
        const int32_t value = u.dtvReplyHierarchy != 255 ? u.dtvReplyHierarchy : u.bmlReplyHierarchy;
        if (value != 255) {
            _event_t n;
            drtpfevent_initialize(&n, M_NOTIFY_HIERARCHICAL_CHANGE, 0, 0, static_cast<uint64_t>(value), 0, 0, 0, 0);
            if (gDtvQueue.load() > 0) drtpfevent_post(gDtvQueue.load(), n);
        }
    }
    u.pendingHierarchyChange = 0;
    u.hierarchyReplyMask = 0;
    u.dtvReplyHierarchy = u.bmlReplyHierarchy = 255;
}

int32_t sub_task_timeout(uint32_t unit) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const TunerUnit& u = g_tm.unit[unit];
    if (u.frequency == 0) return PMO_MSGQ_WAIT_FOREVER;
    return u.syncCounter < 5 ? 200 : 1000;
}

void TunerSubTaskMain(_pmo_taskinfo_t* task) {
    const uint32_t unit = static_cast<uint32_t>(task->args[0]);
    const int32_t queue = g_tm.unit[unit].subTaskQueue;
    while (!g_tm.stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        _event_t e;
        const int32_t got = pmo_msgq_read_timed(queue, &e, sub_task_timeout(unit));
        if (g_tm.stop.load()) break;
        if (got != 1) {
            if (is_watch(unit)) {
                const uint8_t src = system_input_source();
                if (src < 1 || src > 3) continue;
            }
            check_status(unit);
            continue;
        }
        switch (e.header.type) {
            case TUNER_REQUEST_START_TRANSFER:
            case TUNER_REQUEST_START_TOT_TRANSFER: start_transfer(unit, e); break;
            case TUNER_REQUEST_STOP_TRANSFER:
            case TUNER_REQUEST_STOP_TOT_TRANSFER: stop_transfer(unit, e); break;
            case DTVPLAYER_REPLY_CHANGE_HIERARCHY: hierarchy_reply(unit, e, 0); break;
            case BML_REPLY_CHANGE_HIERARCHY: hierarchy_reply(unit, e, 1); break;
            default: break;
        }
    }
}

// TunerManagerTaskMain / S_ThrowTunerEventToSubTask.
void route_event(const _event_t& e) {
    uint32_t unit = 0;
    bool known = true;
    switch (e.header.type) {
        case TUNER_REQUEST_START_TRANSFER:
        case TUNER_REQUEST_START_TOT_TRANSFER: unit = e.params[3] < kUnits ? p32(e, 3) : kUnits; break;
        case TUNER_REQUEST_STOP_TRANSFER:
        case TUNER_REQUEST_STOP_TOT_TRANSFER: unit = e.params[0] < kUnits ? p32(e, 0) : kUnits; break;
        case DTVPLAYER_REPLY_CHANGE_HIERARCHY:
        case BML_REPLY_CHANGE_HIERARCHY: unit = watch_unit(); break;
        default: known = false; break;
    }
    // The unit records exist for 0 and 1 only: anything else touches none of them.
    if (!known || unit >= kUnits) {
        TUNER_ERR("unknown event 0x%08x or unit %u\n", e.header.type, unit);
        if (drtpfevent_kind(e.header.type) == kEventKindRequest) reply(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    TunerUnit& u = g_tm.unit[unit];
    if (e.header.type == TUNER_REQUEST_START_TRANSFER) {
        std::lock_guard<std::mutex> tl(u.transferMutex);
        ++u.startRecCnt;
    }
    drtpfevent_post(u.subTaskQueue, e);
}

void TunerManagerTaskMain(_pmo_taskinfo_t* task) {
    while (!g_tm.stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        _event_t e;
        if (pmo_msgq_read(g_tm.QID_tunerManagerMain, &e) != 0) continue;
        if (g_tm.stop.load()) break;
        route_event(e);
    }
}

uint8_t pref_byte(uint32_t offset) {
    uint8_t v = 0;
    if (DRTPF_Model_Pref_GetData(offset, &v, 1) != 0) return 0;
    return v;
}

// _SetLNA: both device indexes of terrestrial and BS, then the preference.
void set_lna(uint32_t on) {
    for (int32_t kind : {1, 2})
        for (int32_t index : {0, 1}) DRTPF_PD_Tuner_EnableLNA(kind, index, on != 0 ? 1 : 0);
    const uint8_t v = on != 0 ? 1 : 0;
    DRTPF_Model_Pref_SetData(kPrefTunerLna, &v, 1);
    TUNER_INF("-- WRITE LNA Setting (to SettingInfo)  --  LNA = %c \n", v ? 'T' : 'F');
    DRTPF_Model_Pref_Flush();
}

void load_thresholds(TunerUnit& u) {
    tuner_thresholds_t t = kTunerThresholdDefaults;
    const uint8_t* block = nullptr;
    if (DRTPF_PD_InitSet_GetInitialSettingPointer(&block) == 0 && block != nullptr) {
        uint32_t words[13];
        std::memcpy(words, block + kInitSetTunerThresholds, sizeof words);
        uint32_t* fields = reinterpret_cast<uint32_t*>(&t);
        for (int i = 0; i < 13; ++i)
            if (words[i] != 0) fields[i] = words[i];
    }
    std::lock_guard<std::mutex> lk(u.comparisonLock);
    u.thresholds = t;
}

}  // namespace

// ---- lifecycle ---------------------------------------------------------------------------

uint32_t Tuner_Initialize() {
    g_tm.stop = false;
    g_tm.mainTask = g_tm.subTask[0] = g_tm.subTask[1] = -1;
    g_tm.deviceTunes = 0;
    g_tm.blockWarned = false;
    g_tm.s_watch_input_source_last = 1;
    g_tm.s_need_set_input_source_for_watch_uint = false;
    g_tm.s_forTot_last = false;
    g_tm.s_freq_for_emergency_broadcast = g_tm.s_input_source_for_emergency_broadcast = 0;
    g_tm.gl_disableTunerSwitch_dbg = false;
    const int32_t main = pmo_msgq_create(kModelEventSize, kTunerQueueSlots, kTunerQueueName);
    g_tm.QID_tunerManagerMain = main > 0 ? main : 0;
    g_tm.s_watch_unit_no = pref_byte(kPrefWatchWithRecUnit) == kWatchWithRecUnitMark ? 1 : 0;
    uint32_t result = main > 0 ? 0 : DRTPF_ERR_NO_MEMORY;
    for (uint32_t unit = 0; unit < kUnits; ++unit) {
        TunerUnit& u = g_tm.unit[unit];
        instance_init(u, unit);
        const int32_t q = pmo_msgq_create(kModelEventSize, kTunerQueueSlots,
                                          unit == 0 ? kTunerWatchQueueName : kTunerRecQueueName);
        u.subTaskQueue = q > 0 ? q : 0;
        if (q <= 0) result = DRTPF_ERR_NO_MEMORY;
        load_thresholds(u);
    }
    DRTPF_Model_Tuner_Attenuator_Initialize();
    const uint8_t lna = pref_byte(kPrefTunerLna);
    TUNER_INF("-- Read LNA Setting (from SettingInfo) --  LNA = %c \n", lna ? 'T' : 'F');
    set_lna(lna);
    return result;
}

uint32_t Tuner_Spawn() {
    if (g_tm.QID_tunerManagerMain <= 0) return DRTPF_ERR_WRONG_STATE;
    g_tm.mainTask = pmo_task_create("TunerManagerTask", TunerManagerTaskMain, 0, 0, 1024);
    g_tm.subTask[0] = pmo_task_create("TunerSubTask_Watch", TunerSubTaskMain, 0, 0, 1024, uint32_t(0));
    g_tm.subTask[1] = pmo_task_create("TunerSubTask_Rec", TunerSubTaskMain, 0, 0, 1024, uint32_t(1));
    return (g_tm.mainTask < 0 || g_tm.subTask[0] < 0 || g_tm.subTask[1] < 0) ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t Tuner_Finalize() { return 0; }

uint32_t Tuner_Clear() {
    {
        std::lock_guard<std::mutex> lk(g_tm.lock);
        for (uint32_t unit = 0; unit < kUnits; ++unit) instance_init(g_tm.unit[unit], unit);
    }
    DRTPF_PD_Tuner_Clear();
    return 0;
}

void Tuner_Stop() {
    g_tm.stop = true;
    const _event_t wake{};
    if (g_tm.mainTask >= 0) {
        drtpfevent_post_wake(g_tm.QID_tunerManagerMain, wake);
        pmo_task_join(g_tm.mainTask);
    }
    for (uint32_t unit = 0; unit < kUnits; ++unit) {
        if (g_tm.subTask[unit] < 0) continue;
        drtpfevent_post_wake(g_tm.unit[unit].subTaskQueue, wake);
        pmo_task_join(g_tm.subTask[unit]);
    }
    g_tm.mainTask = g_tm.subTask[0] = g_tm.subTask[1] = -1;
}

uint32_t Tuner_SendEvent(const _event_t* event) {
    if (event == nullptr || g_tm.QID_tunerManagerMain <= 0) return DRTPF_ERR_BAD_ARGUMENT;
    drtpfevent_post(g_tm.QID_tunerManagerMain, *event);
    return 0;
}

uint32_t DRTPF_Model_Tuner_StartTransfer(uint32_t unit, uint32_t source, uint32_t frequency,
                                         uint32_t serviceTsid, uint32_t forTot,
                                         uint16_t transactionId, uint16_t responseQueueId) {
    _event_t e;
    drtpfevent_initialize(&e, forTot != 0 ? TUNER_REQUEST_START_TOT_TRANSFER : TUNER_REQUEST_START_TRANSFER,
                          transactionId, responseQueueId, frequency, serviceTsid, 0, unit, source);
    Tuner_SendEvent(&e);
    return 0;
}

uint32_t DRTPF_Model_Tuner_StopTransfer(uint32_t unit, uint32_t forTot, uint16_t transactionId,
                                        uint16_t responseQueueId) {
    _event_t e;
    drtpfevent_initialize(&e, forTot != 0 ? TUNER_REQUEST_STOP_TOT_TRANSFER : TUNER_REQUEST_STOP_TRANSFER,
                          transactionId, responseQueueId, unit, 0, 0, 0, 0);
    Tuner_SendEvent(&e);
    return 0;
}

// ---- unit queries ------------------------------------------------------------------------

uint32_t DRTPF_Model_Tuner_GetWatchUnitNo() { return g_tm.s_watch_unit_no; }
uint32_t DRTPF_Model_Tuner_GetRecUnitNo() { return g_tm.s_watch_unit_no == 0 ? 1 : 0; }
void DRTPF_Model_Tuner_SetWatchUnitNo(uint32_t unit) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    g_tm.s_watch_unit_no = unit != 0 ? 1 : 0;
}

uint32_t DRTPF_Model_Tuner_IsTransferring(uint32_t unit) {
    if (unit >= kUnits) {
        TUNER_ERR("unknown unit_no(%lu)\n", static_cast<unsigned long>(unit));
        return 0;
    }
    std::lock_guard<std::mutex> lk(g_tm.lock);
    return g_tm.unit[unit].frequency != 0 ? 1 : 0;
}

uint32_t DRTPF_Model_Tuner_GetTunerStatus(uint32_t unit) {
    if (unit >= kUnits) return 0;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const TunerUnit& u = g_tm.unit[unit];
    if (u.frequency == 0) return 0;
    return u.status == 0 ? 1 : 2;
}

// ---- signal queries ------------------------------------------------------------------------

uint32_t DRTPF_Model_Tuner_GetSync(uint32_t unit) {
    if (unit >= kUnits) return 0;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    TunerUnit& u = g_tm.unit[unit];
    if (blocked_locked(unit)) {
        if (u.blockedByOtherUnit == 0)
            u.statusBeforeBlock = (u.status == 0 || u.hierarchy == kHierarchyNg) ? 1 : 0;
        u.blockedByOtherUnit = 1;
        u.sync = 0;
        record_sample(u, 0);
        return 0;
    }
    uint8_t lock = 0;
    if (DRTPF_PD_Tuner_GetSyncStatus(dev(), &lock) != 0) return 0;
    u.sync = lock != 0 ? 1 : 0;
    record_sample(u, static_cast<uint8_t>(u.sync));
    u.blockedByOtherUnit = 0;
    return static_cast<uint32_t>(u.sync);
}

uint32_t DRTPF_Model_Tuner_GetSync_Stored(uint32_t unit, uint32_t* blocked) {
    if (unit >= kUnits) return 0;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    if (blocked != nullptr) *blocked = static_cast<uint32_t>(g_tm.unit[unit].blockedByOtherUnit);
    return static_cast<uint32_t>(g_tm.unit[unit].sync);
}

uint32_t DRTPF_Model_Tuner_GetSync_StoredN(uint32_t unit, uint8_t samples[5]) {
    if (samples == nullptr || unit >= kUnits) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const TunerUnit& u = g_tm.unit[unit];
    int index = u.syncHistoryIndex;
    for (int i = 0; i < 5; ++i) {
        index = index == 0 ? 4 : index - 1;
        samples[i] = u.syncHistory[index];
    }
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetCN(uint32_t unit, uint32_t* cn) {
    if (cn == nullptr || unit >= kUnits) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    TunerUnit& u = g_tm.unit[unit];
    if (blocked_locked(unit)) {
        *cn = u.cn;
        return 0;
    }
    uint32_t v = 0;
    if (DRTPF_PD_Tuner_GetCN(dev(), &v) != 0) return DRTPF_ERR_DEPENDENCY;
    u.cn = v;
    *cn = v;
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetBER(uint32_t unit, uint32_t* ber) {
    if (ber == nullptr || unit >= kUnits) return DRTPF_ERR_BAD_ARGUMENT;
    {
        std::lock_guard<std::mutex> lk(g_tm.lock);
        if (blocked_locked(unit)) {
            *ber = g_tm.unit[unit].ber;
            return 0;
        }
    }
    // Up to four reads 200 ms apart, stopping at a reading of 0; the smallest one counts.
    uint32_t best = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        int32_t v = 0;
        const bool ok = DRTPF_PD_Tuner_GetBER(dev(), &v) == 0;
        if (ok) best = std::min(best, static_cast<uint32_t>(v));
        pmo_task_delay(200);
        if (ok && v == 0) break;
    }
    std::lock_guard<std::mutex> lk(g_tm.lock);
    g_tm.unit[unit].ber = best;
    *ber = best;
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetAGC(uint32_t unit, uint32_t* agc) {
    if (agc == nullptr || unit >= kUnits) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    TunerUnit& u = g_tm.unit[unit];
    if (u.frequency == 0) return DRTPF_ERR_WRONG_STATE;
    if (blocked_locked(unit)) {
        *agc = u.agc;
        return 0;
    }
    uint32_t v = 0;
    if (DRTPF_PD_Tuner_GetAGC(dev(), &v) != 0) return DRTPF_ERR_DEPENDENCY;
    u.agc = v;
    *agc = v;
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetLevel(uint32_t unit, uint32_t* level) {
    if (level == nullptr || unit >= kUnits) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    measure_locked(unit);
    *level = g_tm.unit[unit].currentLevel;
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetInfoForCDS(uint32_t* level, uint32_t* sync) {
    const uint8_t src = system_input_source();
    if (src < 1 || src > 3) return DRTPF_ERR_WRONG_STATE;
    if (level == nullptr || sync == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const TunerUnit& u = g_tm.unit[watch_unit()];
    *level = u.currentLevel;
    *sync = static_cast<uint32_t>(u.sync);
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetInfoForACS(uint32_t* frequency, uint32_t* level, uint32_t* cn,
                                         uint32_t* ber, uint32_t* agc, uint32_t* sync) {
    if (!frequency || !level || !cn || !ber || !agc || !sync) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const uint32_t unit = g_tm.unit[0].blockedByOtherUnit != 0 ? 1 : 0;
    const int32_t index = static_cast<int32_t>(unit);
    *frequency = g_tm.unit[unit].frequency;
    uint32_t v = 0;
    if (DRTPF_PD_Tuner_GetCN(index, &v) != 0) return DRTPF_ERR_DEPENDENCY;
    *cn = v;
    int32_t b = 0;
    if (DRTPF_PD_Tuner_GetBER(index, &b) != 0) return DRTPF_ERR_DEPENDENCY;
    *ber = static_cast<uint32_t>(b);
    if (DRTPF_PD_Tuner_GetAGC(index, &v) != 0) return DRTPF_ERR_DEPENDENCY;
    *agc = v;
    uint8_t lock = 0;
    if (DRTPF_PD_Tuner_GetSyncStatus(index, &lock) != 0) return DRTPF_ERR_DEPENDENCY;
    *sync = lock != 0 ? 1 : 0;
    uint8_t src = 0;
    DRTPF_PD_Tuner_GetSource(index, &src);
    *level = satellite(src) ? std::min<uint32_t>(5 * *cn, 100)
                            : (*cn < 4 ? 0 : std::min<uint32_t>(3 * *cn - 10, 100));
    TUNER_INF("type %u l_frequency %u l_currentLevel %u l_cn %u l_ber %u l_agc %u l_sync %u\n", src,
              *frequency, *level, *cn, *ber, *agc, *sync);
    return 0;
}

uint32_t DRTPF_Model_Tuner_FE_Info(tuner_fe_info_t* record) {
    if (record == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    *record = tuner_fe_info_t{};
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const TunerUnit& u = g_tm.unit[watch_unit()];
    const uint8_t src = system_input_source();
    record->source = src;
    if (src < 1 || src > 3) return 0;
    record->status = 1;
    record->tuner.freq_num = u.frequency;
    if (src == 1) {
        record->tuner.freq_decimal = 142;
    } else if (src == 2) {
        static const struct {
            uint32_t mhz, decimal;
        } kBs[] = {{1049, 48}, {1087, 84}, {1126, 20}, {1164, 56}, {1202, 92}, {1241, 28}, {1279, 64}};
        for (const auto& b : kBs)
            if (b.mhz == u.frequency) record->tuner.freq_decimal = b.decimal;
    }
    const model_peers_t& peers = drtpf_model_peers();
    const uint8_t* info = nullptr;
    if (peers.player_get_current_event_info(&info) != 0 || info == nullptr) return 0;
    uint16_t serviceId = 0;
    // The record's second 16-bit field is the service id.
    std::memcpy(&serviceId, info + 2, sizeof serviceId);
    peers.player_release_current_event_info();
    const uint8_t* list = nullptr;
    if (peers.scanner_get_service_list(&list, src) == 0 && list != nullptr) {
        uint32_t count = 0;
        std::memcpy(&count, list, 4);
        for (uint32_t i = 0; i < count && i < 300; ++i) {
            const uint8_t* entry = list + 4 + i * 36;
            uint16_t sid = 0;
            std::memcpy(&sid, entry, 2);
            if (sid == serviceId) {
                record->tuner.channel_num = entry[2];
                break;
            }
        }
        peers.scanner_release_service_list();
    }
    record->tuner.sync = static_cast<uint32_t>(u.sync);
    record->tuner.agc = u.agc;
    record->tuner.ber = u.ber;
    record->tuner.cn = u.cn;
    record->tuner.level = u.currentLevel;
    record->tmcc.status = 0;  // the device layer of this host reports no TMCC information
    return 0;
}

// ---- thresholds ----------------------------------------------------------------------------

uint32_t DRTPF_Model_Tuner_SetComparison(uint32_t unit, uint32_t timeHierarchy,
                                         uint32_t levelHierarchy, uint32_t levelNothing,
                                         uint32_t berHierarchy, uint32_t berNothing,
                                         uint32_t satLevelUp2High, uint32_t satLevelDn2NG,
                                         uint32_t satBerUp2High, uint32_t satBerDn2NG) {
    if (unit >= kUnits) return DRTPF_ERR_BAD_ARGUMENT;
    TunerUnit& u = g_tm.unit[unit];
    std::lock_guard<std::mutex> lk(u.comparisonLock);
    tuner_thresholds_t& t = u.thresholds;
    auto set = [](uint32_t& field, uint32_t v) {
        if (v != 0) field = v;
    };
    set(t.timeHierarchy, timeHierarchy);
    set(t.levelHierarchy, levelHierarchy);
    set(t.levelNothing, levelNothing);
    set(t.berHierarchy, berHierarchy);
    set(t.berNothing, berNothing);
    set(t.satLevelUp2High, satLevelUp2High);
    set(t.satLevelDn2NG, satLevelDn2NG);
    set(t.satBerUp2High, satBerUp2High);
    set(t.satBerDn2NG, satBerDn2NG);
    TUNER_INF("Set New Hierachy Threshold:\n");
    TUNER_INF("timeHierarchy %u levelHierarchy %u levelNothing %u berHierarchy %u berNothing %u\n",
              t.timeHierarchy, t.levelHierarchy, t.levelNothing, t.berHierarchy, t.berNothing);
    TUNER_INF("satLevelUp2High %u satLevelDn2NG %u satBerUp2High %u satBerDn2NG %u\n",
              t.satLevelUp2High, t.satLevelDn2NG, t.satBerUp2High, t.satBerDn2NG);
    return 0;
}

uint32_t DRTPF_Model_Tuner_GetComparison(uint32_t* berNothing, uint32_t* levelNothing,
                                         uint32_t* satBerDn2NG, uint32_t* satLevelDn2NG) {
    const tuner_thresholds_t t = thresholds_of(g_tm.unit[watch_unit()]);
    if (berNothing) *berNothing = t.berNothing;
    if (levelNothing) *levelNothing = t.levelNothing;
    if (satBerDn2NG) *satBerDn2NG = t.satBerDn2NG;
    if (satLevelDn2NG) *satLevelDn2NG = t.satLevelDn2NG;
    return 0;
}

// ---- input source and special tunes --------------------------------------------------------

uint32_t DRTPF_Model_Tuner_SetWatchUnitSource(uint32_t source) {
    if (g_tm.gl_disableTunerSwitch_dbg.load()) return 0;
    std::lock_guard<std::mutex> lk(g_tm.lock);
    g_tm.s_watch_input_source_last = source;
    if (g_tm.unit[DRTPF_Model_Tuner_GetRecUnitNo()].frequency != 0) {
        g_tm.s_need_set_input_source_for_watch_uint = true;  // applied when that unit stops
        return 0;
    }
    g_tm.s_need_set_input_source_for_watch_uint = false;
    return static_cast<uint32_t>(DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(source)));
}

void DRTPF_Model_Tuner_DisableSelectWatchUnitSource_DBG(uint32_t flag) {
    g_tm.gl_disableTunerSwitch_dbg = flag != 0;
}

uint32_t DRTPF_Model_Tuner_StartTransferForEmergencyBroadcast(uint32_t source, uint32_t frequency) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    if (g_tm.unit[0].frequency != 0 || g_tm.unit[1].frequency != 0) {
        g_tm.s_freq_for_emergency_broadcast = frequency;  // tuned when the reception stops
        g_tm.s_input_source_for_emergency_broadcast = source;
        return 0;
    }
    g_tm.s_freq_for_emergency_broadcast = 0;
    g_tm.s_watch_input_source_last = source;
    const int32_t a = DRTPF_PD_Tuner_SetSource(dev(), static_cast<int32_t>(source));
    uint8_t lock = 0;
    const int32_t b = set_channel_counted(frequency, &lock);
    g_tm.s_need_set_input_source_for_watch_uint = false;
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
    return (a != 0 || b != 0) ? DRTPF_ERR_DEPENDENCY : 0;
}

uint32_t DRTPF_Model_Tuner_SetTunerForACS(uint32_t source, uint32_t frequency) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    int32_t r = DRTPF_PD_Tuner_SetSource(0, static_cast<int32_t>(source));
    if (r != 0) {
        TUNER_ERR("NG : DRTPF_PD_Tuner_SetSource() err \n");
        return static_cast<uint32_t>(r);
    }
    uint8_t lock = 0;
    g_tm.deviceTunes.fetch_add(1);
    r = DRTPF_PD_Tuner_SetChannel(0, frequency, &lock);
    if (r != 0) {
        TUNER_ERR("NG : DRTPF_PD_Tuner_SetChannel() err \n");
        return static_cast<uint32_t>(r);
    }
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(g_tm.s_watch_unit_no.load() == 1 ? 1 : 0, 1);
    if (lock != 0) TUNER_INF("sync ok\n");
    else TUNER_INF("no sync ( not NG)\n");
    return 0;
}

// ---- device options ------------------------------------------------------------------------

uint32_t DRTPF_Model_Tuner_setISIC(uint32_t unit, uint32_t value) {
    return static_cast<uint32_t>(DRTPF_PD_Tuner_SetISIC(static_cast<int32_t>(unit), value));
}
uint32_t DRTPF_Model_Tuner_getISIC(uint32_t unit, uint32_t* value) {
    return static_cast<uint32_t>(DRTPF_PD_Tuner_GetISIC(static_cast<int32_t>(unit), value));
}
uint32_t DRTPF_Model_Tuner_Attenuator_Initialize() {
    TUNER_INF("not support. %s()\n", __func__);
    return 0;
}
uint32_t DRTPF_Model_Tuner_SetAttenuator() {
    TUNER_INF("not support. %s()\n", __func__);
    return 0;
}
uint32_t DRTPF_Model_Tuner_GetAttenuatorStatus(uint32_t*) {
    TUNER_INF("not support. %s()\n", __func__);
    return 0;
}
uint32_t DRTPF_Model_Tuner_GetAttenuatorConfig(tuner_attenuator_config_t* config) {
    if (config == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    *config = tuner_attenuator_config_t{};
    DRTPF_Model_Pref_GetData(kPrefAttenuatorConfig, config, sizeof *config);
    return 0;
}
uint32_t DRTPF_Model_Tuner_GetAttenuatorConf_isON(uint32_t* on) {
    tuner_attenuator_config_t c{};
    DRTPF_Model_Tuner_GetAttenuatorConfig(&c);
    TUNER_INF("-- Read Attenuator -- \n");
    TUNER_INF("isValid %u isOn %u isLevelReverse %u gpio_port_num %u\n", c.isValid, c.isOn,
              c.isLevelReverse, c.gpio_port_num);
    if (on != nullptr) *on = (c.isValid == 1 && c.isOn == 1) ? 1 : 0;
    return 0;
}
uint32_t DRTPF_Model_Tuner_SetLNA(uint32_t on) {
    std::lock_guard<std::mutex> lk(g_tm.unit[watch_unit()].comparisonLock);
    set_lna(on);
    return 0;
}
uint32_t DRTPF_Model_Tuner_GetLNA(uint32_t* on) {
    std::lock_guard<std::mutex> lk(g_tm.unit[watch_unit()].comparisonLock);
    const uint8_t v = pref_byte(kPrefTunerLna);
    if (on != nullptr) *on = v != 0 ? 1 : 0;
    TUNER_INF("LNA = %c\n", v ? 'T' : 'F');
    return 0;
}
uint32_t DRTPF_Model_Tuner_SetLNA_DBG(uint32_t selector, uint32_t on) {
    if (selector == 0) {
        std::lock_guard<std::mutex> lk(g_tm.unit[watch_unit()].comparisonLock);
        set_lna(on != 0 ? 1 : 0);
    }
    return 0;
}

// ---- level functions -----------------------------------------------------------------------

uint32_t ConvertCnToSignalLevel(uint32_t source, double cn) {
    int64_t value;
    if (satellite(source)) {
        value = static_cast<int64_t>(std::trunc(5 * cn));
    } else {
        value = cn < 3.7 ? 0 : static_cast<int64_t>(std::trunc(3 * cn - 10));
    }
    // Compared unsigned: a negative value gives 100.
    return std::min<uint32_t>(static_cast<uint32_t>(value), 100);
}

uint32_t DRTPF_Model_Tuner_CheckSignalLevel(uint32_t source, uint32_t ber, uint32_t mode, double cn) {
    if (source < 1 || source > 3 || mode > 1 || (mode == 1 && source == 1)) {
        TUNER_ERR("============= [%s] Error: Invalid Argument!! ==========\n", __func__);
        return 2;
    }
    if (mode == 0 && satellite(source)) return 0;
    uint32_t level, threshold;
    bool berLimited;
    if (mode == 0) {
        if (cn < 3.7) return 2;
        level = std::min<uint32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(3 * cn - 10))), 100);
        threshold = 42;
        berLimited = true;
    } else {
        level = std::min<uint32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(5 * cn))), 100);
        threshold = 35;
        berLimited = false;
    }
    if (level < threshold) return level != 0 ? 1 : 2;
    if (!berLimited || ber <= 39000) return 0;
    int32_t invalid = -1;
    DRTPF_PD_Tuner_GetInvalidBerValue(&invalid);
    if (ber == static_cast<uint32_t>(invalid)) {
        TUNER_WNG("Warning: BER can not be obtained\n");
        return 0;
    }
    return 2;
}

// ---- for tests -----------------------------------------------------------------------------

tuner_unit_view_t tuner_manager_unit_view(uint32_t unit) {
    std::lock_guard<std::mutex> lk(g_tm.lock);
    const TunerUnit& u = g_tm.unit[unit & 1];
    return {u.frequency, u.serviceTsid, u.cn, u.ber, u.currentLevel, u.status, u.sync, u.hierarchy,
            u.blockedByOtherUnit, u.syncCounter, u.forTot, u.pendingHierarchyChange};
}

tuner_thresholds_t tuner_manager_thresholds(uint32_t unit) { return thresholds_of(g_tm.unit[unit & 1]); }

uint32_t tuner_manager_device_tunes() { return g_tm.deviceTunes.load(); }
