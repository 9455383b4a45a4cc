// The live player's task, its state table and the select-channel sequence.
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"

#include <cstring>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_component.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace dtv_player {

Player g_player;
_pmo_rwl_t playerStatus_lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};

namespace {

Player& g = g_player;

const char* const kStateNames[kStates] = {
    "IDLE",           "WAIT_STOP_PERIPHERAL", "WAIT_STOP_ALL_FILTER", "WAIT_STOP_DECODER",
    "WAIT_STOP_TUNER", "WAIT_START_TUNER",    "WAIT_UPDATE_PAT",      "WAIT_UPDATE_PMT",
    "WAIT_START_DECODER", "WAIT_START_REPLY", "WAIT_STOP_FILTER",
};

void change_state(uint32_t next) {
    if (next != g.internalStatus) DPLAYER_TRC("-> %s\n", kStateNames[next]);
    g.internalStatus = next;
}

// Companion bits of the stop and start flags.
constexpr uint32_t kBitCaption = 0x02, kBitEpg = 0x04, kBitDownload = 0x08, kBitDateTime = 0x10,
                   kBitCaAlternative = 0x80;
constexpr uint32_t kBitPat = 0x100, kBitPmt = 0x200, kBitNit = 0x400, kBitSdt = 0x800,
                   kBitBit = 0x1000;

uint32_t companion_bit(uint32_t type) {
    switch (drtpfevent_module(type)) {
        case 0x05: return 0x01;  // browser adaptor
        case 0x06: return 0x40;  // BML engine
        case 0x0a: return kBitCaption;
        case 0x09: return kBitEpg;
        case 0x0c: return kBitDownload;
        case 0x0b: return kBitDateTime;
        case 0x11: return kBitCaAlternative;
        default: return 0;
    }
}

uint32_t p32(const _event_t& e, int i) { return static_cast<uint32_t>(e.params[i]); }

void reply_current(uint32_t result) {
    SendReplyEvent(g.currentEvent, result);
    g.isNeedReply = false;
}

// *Fail the selection*.
void fail_selection() {
    reply_current(kDtvPlayerSelectFailed);
    SetPhase(kDtvPlayerPhaseSelected);
    change_state(IDLE);
}

void mute_and_stop_capture() {
    const model_peers_t& peers = drtpf_model_peers();
    peers.io_set_video_mute(1);
    peers.io_set_audio_mute(1);
    DRTPF_Model_StillCapture_StopCapture(3, 0);
}

void send_companion_stops() {
    g.replyStopPeripheralFlag = 0;
    SendRequestEvent(CAPTION_REQUEST_STOP);
    SendRequestEvent(EPG_REQUEST_STOP);
    SendRequestEvent(DOWNLOAD_REQUEST_STOP);
    SendRequestEvent(DATETIME_REQUEST_STOP);
    SendRequestEvent(CAALTERNATIVE_REQUEST_STOP);
    g.replyStopPeripheralFlag =
        kBitCaption | kBitEpg | kBitDownload | kBitDateTime | kBitCaAlternative;
    change_state(WAIT_STOP_PERIPHERAL);
}

void step9_start();

// Step 8: stop the tuner.
void step8_stop_tuner() {
    if (DRTPF_Model_Tuner_GetTunerStatus(0) == 0) {
        step9_start();
        return;
    }
    SendRequestEvent(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
    change_state(WAIT_STOP_TUNER);
}

// Step 7: stop decoding.
void step7_stop_decoder() {
    uint8_t a = 0, v = 0, p = 0;
    Demux_GetPlayStatus(&a, &v, &p);
    if (a == 0 && v == 0 && p == 0) {
        step8_stop_tuner();
        return;
    }
    SendRequestEvent(DEMUX_REQUEST_STOP_PLAY, 7);
    change_state(WAIT_STOP_DECODER);
}

// Step 6: stop the filters.
void step6_stop_filters() {
    DRTPF_PD_Demux_NotifyStartStopDtvPlayer(0, 0);
    DRTPF_PD_Av_DisablePidOtherAudioComponents();
    if (Demux_IsAllFilterStopped()) {
        step7_stop_decoder();
        return;
    }
    SendRequestEvent(DEMUX_REQUEST_STOP_FILTER, 0, 0, 3);
    change_state(WAIT_STOP_ALL_FILTER);
}

// Step 9: start, or end a stop request.
void step9_start() {
    if (g.isStopPlayingRequest) {
        if (!(g.needAutoChSkip && !g.pmtReceived)) InitCurrentEventEnfoForSelecting();
        SetPhase(kDtvPlayerPhaseStopped);
        change_state(IDLE);
        if (g.isNeedReply) reply_current(0);
        return;
    }
    g.parentalControlStatus = 0;
    DPLAYER_TRC("Section_ClearAllSection start\n");
    Section_ClearAllSection();
    DPLAYER_TRC("Section_ClearAllSection end\n");
    if (!(g.needAutoChSkip && !g.pmtReceived)) InitCurrentEventEnfoForSelecting();
    // The select-channel answer: the DTV dispatcher moves to DTV_SELECTED.
    if (g.isNeedReply) reply_current(0);
    DRTPF_PD_Demux_NotifyStartStopDtvPlayer(0, 1);
    if (g.autoSelectFlag) {
        SendPatFilterStart();
        change_state(WAIT_UPDATE_PAT);
        return;
    }
    const uint32_t tsidPart = g.selectWave == 1 ? 0 : g.selectTsId;
    g.tunerTransactionId =
        SendRequestEvent(TUNER_REQUEST_START_TRANSFER, g.selectFrequency,
                         (static_cast<uint32_t>(g.selectServiceId) << 16) | tsidPart, 0,
                         DRTPF_Model_Tuner_GetWatchUnitNo());
    change_state(WAIT_START_TUNER);
}

// A start failure after the select answer: the phase drops, and the view is told (the DTV
// dispatcher would otherwise stay in DTV_SELECTED for ever with nothing on screen). The next
// selection's all-clear withdraws the error.
void start_failed(uint32_t result) {
    SetPhase(kDtvPlayerPhaseStopped);
    change_state(IDLE);
    g.startErrCode = result;
    SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, result);
}

// Parses and takes a new request as the current one; false when the parser refused it (the
// request was answered).
bool take_request(const _event_t& in) {
    _event_t e = in;
    if (!ParseSelectChannelEvent(&e)) {
        DPLAYER_ERR("引数エラー\n");
        SendReplyEvent(in, DRTPF_ERR_BAD_ARGUMENT);
        return false;
    }
    if (g.isNeedReply) {
        flight_record_printf("cancel select channel (replyStopPeripheralFlag=0x%X)\n",
                             g.replyStopPeripheralFlag);
        SendReplyEvent(g.currentEvent, kDtvPlayerSuperseded);
    }
    g.currentEvent = e;
    return true;
}

// *Prepare a re-selection* (states 6 to 9).
bool prepare_reselection(const _event_t& e) {
    if (!take_request(e)) return false;
    SendAllClearErrNotifyEvent();
    {
        pmo_rwl_write_lock(&playerStatus_lock);
        g.playerStatus = 0;
        pmo_rwl_write_unlock(&playerStatus_lock);
    }
    g.isNeedReply = true;
    SetPhase(kDtvPlayerPhaseSelecting);
    return true;
}

// ---- cells ------------------------------------------------------------------------------

using Cell = void (*)(const _event_t& e);

void FuncNoSup(const _event_t& e) {
    DPLAYER_LOG(2, "\033[31m[WARNING]\033[0m!!!!!!FuncNoSup!!!!!!!!, status %02d\n", g.internalStatus);
    DPLAYER_LOG(2, "type 0x%08x\n", e.header.type);
}
void FuncNop(const _event_t& e) {
    DPLAYER_TRC("FuncNop, status %02d 0x%08x\n", g.internalStatus, e.header.type);
}
void FuncNgStat(const _event_t& e) {
    DPLAYER_ERR("状態エラー\n");
    SendReplyEvent(e, DRTPF_ERR_WRONG_STATE);
}

// S00E01: a selection from IDLE.
void S00E01(const _event_t& e) {
    if (e.header.responseMsq != g.queue) g.emerg.active = false;
    g.currentEvent = e;
    _event_t parsed = e;
    if (!ParseSelectChannelEvent(&parsed)) {
        DPLAYER_ERR("引数エラー\n");
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    g.currentEvent = parsed;
    SendAllClearErrNotifyEvent();
    pmo_rwl_write_lock(&playerStatus_lock);
    g.playerStatus = 0;
    pmo_rwl_write_unlock(&playerStatus_lock);
    g.isNeedReply = true;
    SetPhase(kDtvPlayerPhaseSelecting);
    if (!g.started) {
        g.started = true;
        step6_stop_filters();
        return;
    }
    mute_and_stop_capture();
    send_companion_stops();
}

// Re-selection in states 1, 2, 3, 4 and 10.
void ReSelectWaiting(const _event_t& e) {
    if (!take_request(e)) return;
    g.isNeedReply = true;
    if (g.replyStopPeripheralFlag != 0) {
        change_state(WAIT_STOP_PERIPHERAL);
        return;
    }
    if (g.stopPeripheralErr) {
        g.stopPeripheralErr = false;
        fail_selection();
        return;
    }
    step6_stop_filters();
}

void ReSelect5(const _event_t& e) {
    if (!take_request(e)) return;
    g.isNeedReply = true;
    SendRequestEvent(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
    change_state(WAIT_STOP_TUNER);
}

void ReSelect6(const _event_t& e) {
    if (!prepare_reselection(e)) return;
    g.filterTransactionId = SendFilterStop(0x0000, kFilterPat);
    change_state(WAIT_STOP_FILTER);
}

void ReSelect7(const _event_t& e) {
    if (!prepare_reselection(e)) return;
    g.filterTransactionId = SendFilterStop(g.currentPmtPid, kFilterPmt);
    change_state(WAIT_STOP_FILTER);
}

void ReSelect8(const _event_t& e) {
    if (!prepare_reselection(e)) return;
    SendRequestEvent(DEMUX_REQUEST_STOP_PLAY, 7);
    change_state(WAIT_STOP_DECODER);
}

void ReSelect9(const _event_t& e) {
    if (!prepare_reselection(e)) return;
    mute_and_stop_capture();
    send_companion_stops();
}

void CountStopReply(const _event_t& e) {
    const uint32_t bit = companion_bit(e.header.type);
    if ((g.replyStopPeripheralFlag & bit) == 0) return;
    if (p32(e, 0) != 0) {
        g.stopPeripheralErr = true;
        DPLAYER_ERR("stopPeripheralErr. module:0x%02x, params[0] = 0x%08x\n",
                    drtpfevent_module(e.header.type), p32(e, 0));
    }
    g.replyStopPeripheralFlag &= ~bit;
    if (g.replyStopPeripheralFlag != 0) return;
    if (g.stopPeripheralErr) {
        g.stopPeripheralErr = false;
        fail_selection();
        return;
    }
    step6_stop_filters();
}

void StopAllFilterReply(const _event_t& e) {
    if (p32(e, 0) == 0) step7_stop_decoder();
    else fail_selection();
}

void StopPlayReply(const _event_t& e) {
    if (p32(e, 0) == 0) step8_stop_tuner();
    else fail_selection();
}

void StopTransferReply(const _event_t& e) {
    if (p32(e, 0) == 0) {
        step9_start();
        return;
    }
    if (g.isNeedReply) {
        DPLAYER_ERR("チューナーエラー\n");
        reply_current(kDtvPlayerSelectFailed);
    }
    SetPhase(kDtvPlayerPhaseStopped);
    change_state(IDLE);
}

void StartTransferReply(const _event_t& e) {
    if (e.header.transactionId != g.tunerTransactionId) {
        DPLAYER_LOG(2, "wrong transactionId %04x != %04x\n", e.header.transactionId,
                    g.tunerTransactionId);
        return;
    }
    if (p32(e, 0) != 0) {
        DPLAYER_ERR("致命的なエラー発生？？ params[0] = 0x%08x\n", p32(e, 0));
        start_failed(p32(e, 0));
        return;
    }
    DPLAYER_INF("tuner sync %u\n", DRTPF_Model_Tuner_GetSync(0));
    SendPatFilterStart();
    change_state(WAIT_UPDATE_PAT);
}

void PatRestart(const _event_t&) { SendPatFilterStart(); }

// Step 11: the PAT while the service's PMT is looked for.
void PatUpdate(const _event_t& e) {
    if (static_cast<uint8_t>(e.params[1]) != kFilterPat) {
        DPLAYER_ERR("params[1] = 0x%02x, DRTPF_FILTER_PAT = 0x%02x\n", p32(e, 1), kFilterPat);
        return;
    }
    const int status = PATUpdateStatusCheckAndNotify(e);
    if (status == 1) {
        SendPatFilterStart();
        return;
    }
    if (status != 0) return;
    uint16_t pmtPid = 0;
    if (GetPATSection() && SearchPidFromPAT(g.selectServiceId, &pmtPid)) {
        g.currentPmtPid = pmtPid;
        g.pmtRepeat = 0;
        SendPmtFilterStart(pmtPid, 0);
        g.filterTransactionId = SendFilterStop(0x0000, kFilterPat);
        change_state(WAIT_UPDATE_PMT);
        return;
    }
    if (CheckTempServiceSkip() == 1) {
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, ERR_ARIB_E203_PAT);
        SetErrStatus(kDtvPlayerPatError);
        g.patErrFlag = true;
        DPLAYER_INF(" Do nothing. wait update pat.\n");
    }
}

// Step 12: the service's PMT.
void PmtUpdate(const _event_t& e) {
    if (static_cast<uint8_t>(e.params[1]) != kFilterPmt) return;
    const int status = PMTUpdateStatusCheckAndNotify(e);
    if (status == 2) {
        SendPatFilterStart();
        change_state(WAIT_UPDATE_PAT);
        return;
    }
    if (status == 1) {
        SendPmtFilterStart(g.currentPmtPid, 0);
        return;
    }
    if (status != 0) return;
    if (static_cast<uint16_t>(e.params[3]) != g.selectServiceId) {
        DPLAYER_ERR("PMT serviceId [0x%04X]\n", p32(e, 3));
        return;
    }
    if (!GetPMTSection()) {
        SendPmtFilterStart(g.currentPmtPid, 0);
        return;
    }
    UpdateCurrentEventInfo();
    CheckEmergencyAndNotify();
    uint16_t audio = kNullPid, video = kNullPid;
    uint8_t atag = 0, vtag = 0;
    ChosenComponents(&audio, &video, &atag, &vtag);
    if (g.parentalControlStatus != 2) audio = video = kNullPid;
    uint8_t dualmono = 0;
    DRTPF_Model_Pref_GetData(offsetof(preferencesData_t, dualmono_model), &dualmono, 1);
    DPLAYER_INF("Audio PID = 0x%04x, DualMono = %d, VIDEO PID = 0x%04x, PCR PID = 0x%04x\n",
                audio, dualmono, video, g.pmtInfo.PCR_PID);
    SendRequestEvent(DEMUX_REQUEST_START_PLAY, audio, dualmono, 0xFF, video, g.pmtInfo.PCR_PID);
    SetPidOtherAudioComponents(audio);
    change_state(WAIT_START_DECODER);
}

// Step 13: decoding runs; the companions and the watching filters start.
void StartPlayReply(const _event_t& e) {
    if (p32(e, 0) != 0) {
        DPLAYER_ERR("デコーダ開始エラー [0x%X]\n", p32(e, 0));
        start_failed(p32(e, 0));
        return;
    }
    g.replyStartFlag = 0;
    DPLAYER_TRC("StartPeripheral: don't send BROWSERADAPTOR_REQUEST_START\n");
    SendRequestEvent(CAPTION_REQUEST_START);
    SendRequestEvent(EPG_REQUEST_START);
    SendRequestEvent(DOWNLOAD_REQUEST_START);
    SendRequestEvent(DATETIME_REQUEST_START);
    SendRequestEvent(CAALTERNATIVE_REQUEST_START);
    g.replyStartFlag = kBitCaption | kBitEpg | kBitDownload | kBitDateTime | kBitCaAlternative;
    g.pmtRepeat = 1;
    SendPatFilterStart();
    SendPmtFilterStart(g.currentPmtPid, 1);
    SendRequestEvent(DEMUX_REQUEST_START_FILTER, 0x0010, kFilterNit, 0xFFFFFFFFu, 1, 0);
    SendRequestEvent(DEMUX_REQUEST_START_FILTER, 0x0011, kFilterSdt, 0xFFFFFFFFu, 1, 0);
    SendRequestEvent(DEMUX_REQUEST_START_FILTER, 0x0024, kFilterBit, 0xFFFFFFFFu, 1, 0);
    g.replyStartFlag |= kBitPat | kBitPmt | kBitNit | kBitSdt | kBitBit;
    change_state(WAIT_START_REPLY);
}

void store_last_service() {
    const model_peers_t& peers = drtpf_model_peers();
    if (peers.system_get_no_trace_select_channel() != 0) return;
    const uint8_t source = CurrentWave();
    size_t field = 0;
    int32_t api = TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_CS_SERVICE;
    switch (source) {
        case 1:
            field = offsetof(prefLast_USED_t, last_TR_channel_info);
            api = TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_TR_SERVICE;
            break;
        case 2:
            field = offsetof(prefLast_USED_t, last_BS_channel_info);
            api = TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_BS_SERVICE;
            break;
        case 3: field = offsetof(prefLast_USED_t, last_CS_channel_info); break;
        default: break;
    }
    if (field != 0) {
        const prefChannelInfo_t info{g.selectServiceId, g.currentChannelInfoIndex};
        DRTPF_Model_Pref_SetData(static_cast<uint32_t>(LAST_USED_INFO_BASE + field), &info,
                                 sizeof info);
    }
    if (TunerIFProxy_OwnInstance() >= 1) {
        const uint16_t sid = g.selectServiceId;
        const uint32_t r = TunerIFProxyClient_InvokeAPI(api, 0, &sid, nullptr);
        if (r != 0) DPLAYER_WNG("last service to instance 0: 0x%x\n", r);
    }
}

// Step 14: the start replies.
void StartReply(const _event_t& e) {
    uint32_t bit = 0;
    if (e.header.type == DEMUX_REPLY_START_FILTER) {
        switch (static_cast<uint8_t>(e.params[1])) {
            case kFilterPat: bit = kBitPat; break;
            case kFilterPmt: bit = kBitPmt; break;
            case kFilterNit: bit = kBitNit; break;
            case kFilterSdt: bit = kBitSdt; break;
            case kFilterBit: bit = kBitBit; break;
            default: return;
        }
    } else {
        bit = companion_bit(e.header.type);
    }
    if (p32(e, 0) != 0) {
        SetPhase(kDtvPlayerPhaseSelected);
        change_state(IDLE);
    }
    if ((g.replyStartFlag & bit) == 0) return;
    g.replyStartFlag &= ~bit;
    if (g.replyStartFlag != 0 || (g.needAutoChSkip && !g.pmtReceived)) return;
    if (g.internalStatus != WAIT_START_REPLY) return;  // a failed start ended it already
    store_last_service();
    SendNotifyEvent(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, g.selectServiceId);
    SetPhase(kDtvPlayerPhaseSelected);
    change_state(IDLE);
    DPLAYER_INF("Channel Selected!!\n");
    RememberLastTvAudioTag();
    if (g.parentalControlStatus == 1) SendNotifyEvent(M_NOTIFY_PARENTAL_CONTROL_STATE_CHANGE, 1);
}

void StopFilterReply10(const _event_t& e) {
    if (e.header.transactionId != g.filterTransactionId) {
        DPLAYER_LOG(2, "\33[31mtransactionId違い\33[0m[0x%04X][0x%04X]\n", e.header.transactionId,
                    g.filterTransactionId);
        return;
    }
    SendRequestEvent(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo());
    change_state(WAIT_STOP_TUNER);
}

void Monitor(const _event_t& e) { MonitorSection(e); }

// Audio, video and hierarchy selection (dtv_player_component.cpp).
void ServeAudio(const _event_t& e) { ServeSelectAudio(e); }
void ServeVideo(const _event_t& e) { ServeSelectVideo(e); }
void ServeHierarchy(const _event_t& e) { ServeChangeHierarchy(e); }

void SetKey(const _event_t& e) { HandleSetRemoconKey(e); }
void EmergBits(const _event_t&) { OwnSelectAnswered(); }

void cancel_parental_control(const _event_t& e) {
    if (g.parentalControlStatus != 1) {
        DPLAYER_INF("%s: not restricted, just return\n", __func__);
        SendReplyEvent(e, 0);
        return;
    }
    if (e.params[0] > 0xFFFF || CheckPassword(p32(e, 0)) != 0) {
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    DPLAYER_INF("%s: parental control successfully canceled\n", __func__);
    g.parentalControlStatus = 2;
    pmo_rwl_write_lock(&currentEventInfo_lock);
    g_currentEventInfo.parental_restricted = 0;
    pmo_rwl_write_unlock(&currentEventInfo_lock);
    uint16_t audio = kNullPid, video = kNullPid;
    uint8_t atag = 0, vtag = 0;
    ChosenComponents(&audio, &video, &atag, &vtag);
    SendRequestEvent(DEMUX_REQUEST_RESTART_PLAY, audio, 0xFF, 0xFF, video, g.pmtInfo.PCR_PID);
    RememberLastTvAudioTag();
    SendRequestEvent(BROWSERADAPTOR_REQUEST_START);
    SendNotifyEvent(NOTIFY_UPDATE_CURRENT_COMPONENT, 1);
    SendReplyEvent(e, 0);
}

constexpr int kColumns = 17;
#define NS FuncNoSup
#define NP FuncNop
#define NG FuncNgStat
#define RW ReSelectWaiting
const Cell p_func[kStates][kColumns] = {
    //  0   1         2               3                   4              5                  6                   7          8               9           10  11  12  13      14  15  16
    {NS, S00E01,    NS,             NS,                 NS,            NS,                NS,                 Monitor,   NS,             NP,         NP, ServeAudio, ServeVideo, SetKey, NP, ServeHierarchy, EmergBits},
    {NS, RW,        CountStopReply, NS,                 NS,            NS,                NS,                 NP,        NS,             NP,         NP, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, RW,        NS,             StopAllFilterReply, NS,            NS,                NS,                 NP,        NS,             NP,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, RW,        NS,             NS,                 StopPlayReply, NS,                NS,                 NS,        NP,             NS,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, RW,        NS,             NS,                 NS,            StopTransferReply, NP,                 NS,        NS,             NS,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, ReSelect5, NS,             NS,                 NS,            NS,                StartTransferReply, NS,        NS,             NS,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, ReSelect6, NS,             PatRestart,         NP,            NS,                NS,                 PatUpdate, NS,             NP,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, ReSelect7, NS,             NP,                 NP,            NS,                NS,                 PmtUpdate, NS,             NP,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, ReSelect8, NS,             NS,                 NP,            NS,                NS,                 NS,        StartPlayReply, NS,         NS, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, ReSelect9, NS,             NS,                 NS,            NS,                NS,                 Monitor,   NS,             StartReply, NP, NG, NG, SetKey, NP, NG, EmergBits},
    {NS, RW,        NS,             StopFilterReply10,  NS,            NS,                NS,                 NP,        NS,             NP,         NP, NG, NG, SetKey, NP, NG, EmergBits},
};
#undef NS
#undef NP
#undef NG
#undef RW

int column_of(uint32_t type) {
    switch (type) {
        case M_DTVPLAYER_REQUEST_SELECT_CHANNEL: return 1;
        case CAPTION_REPLY_STOP:
        case EPG_REPLY_STOP:
        case DOWNLOAD_REPLY_STOP:
        case DATETIME_REPLY_STOP:
        case CAALTERNATIVE_REPLY_STOP:
        case BROWSERADAPTOR_REPLY_STOP:
        case BML_REPLY_STOP: return 2;
        case DEMUX_REPLY_STOP_FILTER: return 3;
        case DEMUX_REPLY_STOP_PLAY: return 4;
        case TUNER_REPLY_STOP_TRANSFER: return 5;
        case TUNER_REPLY_START_TRANSFER: return 6;
        case NOTIFY_SECTION_UPDATE_SECTION: return 7;
        case DEMUX_REPLY_START_PLAY: return 8;
        case DEMUX_REPLY_START_FILTER:
        case CAPTION_REPLY_START:
        case EPG_REPLY_START:
        case DOWNLOAD_REPLY_START:
        case DATETIME_REPLY_START:
        case CAALTERNATIVE_REPLY_START:
        case BROWSERADAPTOR_REPLY_START:
        case BML_REPLY_START: return 9;
        case DEMUX_REPLY_RESTART_PLAY: return 10;
        case M_DTVPLAYER_REQUEST_SELECT_AUDIO: return 11;
        case M_DTVPLAYER_REQUEST_SELECT_VIDEO: return 12;
        case M_DTVPLAYER_REQUEST_SET_REMOCON_KEY: return 13;
        case DTVPLAYER_REQUEST_CHANGE_HIERARCHY: return 15;
        case M_DTVPLAYER_REPLY_SELECT_CHANNEL: return 16;
        default: return 0;
    }
}

void handle_event(const _event_t& e) {
    if (e.header.type == M_SYSTEM_REPLY_START) return;
    if (e.header.type == M_DTVPLAYER_REQUEST_CANCEL_PARENTAL_CONTROL) {
        cancel_parental_control(e);
        return;
    }
    const int column = column_of(e.header.type);
    if (column == 0) DPLAYER_LOG(2, "receive message 0x%08x is no support\n", e.header.type);
    DPLAYER_TRC("CALL[%02d][%02d]\n", g.internalStatus, column);
    p_func[g.internalStatus][column](e);
}

void DtvPlayerMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(g.queue, &e, PMO_MSGQ_WAIT_FOREVER) != 1) continue;
        if (g.stop.load()) break;
        handle_event(e);
    }
}

void init_data() {
    pmo_rwl_init(&playerStatus_lock);
    g.playerStatus = 0;
    g.internalStatus = IDLE;
    g.parentalControlStatus = 0;
    g.isNeedReply = false;
    g.replyStopPeripheralFlag = g.replyStartFlag = 0;
    g.stopPeripheralErr = false;
    g.started = false;
    g.tunerTransactionId = g.filterTransactionId = 0;
    g.currentPmtPid = 0;
    g.startErrCode = 0;
    g.txn = 0;
    InitSelectionState();
    ResetEmergency();
}

}  // namespace

// ---- events --------------------------------------------------------------------------------

uint16_t SendRequestEvent(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3,
                          uint64_t p4) {
    if (++g.txn == 0) g.txn = 1;
    _event_t e;
    drtpfevent_initialize(&e, type, g.txn, static_cast<uint16_t>(g.queue), p0, p1, p2, p3, p4);
    drtpfevent_post(gDtvQueue.load(), e);
    return g.txn;
}

void SendReplyEvent(const _event_t& request, uint32_t result, uint64_t p1) {
    _event_t e;
    drtpfevent_initialize(&e, drtpfevent_reply_type(request.header.type), request.header.transactionId,
                          request.header.responseMsq, result, p1, 0, 0, 0);
    DPLAYER_TRC("Send Reply Event. Type = 0x%08x responseMsq = 0x%04X\n", e.header.type,
                e.header.responseMsq);
    drtpfevent_post(gDtvQueue.load(), e);
}

void SendNotifyEvent(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, 0);
    drtpfevent_post(gDtvQueue.load(), e);
}

uint16_t SendPatFilterStart() {
    return SendRequestEvent(DEMUX_REQUEST_START_FILTER, 0x0000, kFilterPat, 5000, 1, 0);
}
uint16_t SendPmtFilterStart(uint16_t pid, uint32_t repeat) {
    return SendRequestEvent(DEMUX_REQUEST_START_FILTER, pid, kFilterPmt, 1000, repeat,
                            g.selectServiceId);
}
uint16_t SendFilterStop(uint16_t pid, uint8_t filterId) {
    return SendRequestEvent(DEMUX_REQUEST_STOP_FILTER, pid, filterId, 0);
}

void SetPhase(uint32_t phase) {
    pmo_rwl_write_lock(&playerStatus_lock);
    g.playerStatus = (g.playerStatus & 0xFFF0u & ~0x0Fu) | (phase & 0x0F);
    pmo_rwl_write_unlock(&playerStatus_lock);
}
void SetErrStatus(uint32_t bits) {
    pmo_rwl_write_lock(&playerStatus_lock);
    const uint32_t old = g.playerStatus;
    g.playerStatus |= bits;
    DPLAYER_TRC("playerStatus : 0x%03x -> 0x%03x\n", old, g.playerStatus);
    pmo_rwl_write_unlock(&playerStatus_lock);
}
void ClearErrStatus(uint32_t bits) {
    pmo_rwl_write_lock(&playerStatus_lock);
    const uint32_t old = g.playerStatus;
    g.playerStatus &= ~bits;
    DPLAYER_TRC("playerStatus : 0x%03x -> 0x%03x\n", old, g.playerStatus);
    pmo_rwl_write_unlock(&playerStatus_lock);
}
uint32_t Status() {
    pmo_rwl_read_lock(&playerStatus_lock);
    const uint32_t s = g.playerStatus;
    pmo_rwl_read_unlock(&playerStatus_lock);
    return s;
}

}  // namespace dtv_player

using namespace dtv_player;

uint32_t DtvPlayer_Initialize() {
    g_player.stop = false;
    g_player.task = -1;
    init_data();
    InitLists();
    const int32_t q = pmo_msgq_create(kModelEventSize, kDtvPlayerQueueSlots, "DtvPlayer");
    g_player.queue = q > 0 ? q : 0;
    return 0;
}

uint32_t DtvPlayer_Spawn() {
    if (g_player.queue <= 0) return DRTPF_ERR_WRONG_STATE;
    g_player.task = pmo_task_create("DtvPlayer", DtvPlayerMain, 1, 0, 1024);
    return g_player.task < 0 ? 0x80000004u : 0;
}

uint32_t DtvPlayer_Finalize() {
    SaveMTDList();
    return 0;
}

uint32_t DtvPlayer_Clear() {
    DPLAYER_INF("リモコンリスト、UpDownリストの初期化\n");
    pmo_rwl_write_lock(&upDownList_lock);
    pmo_rwl_write_lock(&remoconKeyList_lock);
    std::memset(&g_saveData, 0, sizeof g_saveData);
    for (auto& wave : g_saveData.remoconKey)
        for (uint16_t& k : wave) k = 0xFFFF;
    pmo_rwl_write_unlock(&remoconKeyList_lock);
    pmo_rwl_write_unlock(&upDownList_lock);
    SaveMTDList();
    init_data();
    return 0;
}

uint32_t DtvPlayer_GetStatus(uint32_t* status) {
    if (status) *status = Status();
    return 0;
}

uint32_t DtvPlayer_GetSizeOfCommonBuffer() { return 0; }

uint32_t DtvPlayer_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    const bool badSelect =
        event->header.type == M_DTVPLAYER_REQUEST_SELECT_CHANNEL && event->params[0] >= 9;
    const bool badKey = event->header.type == M_DTVPLAYER_REQUEST_SET_REMOCON_KEY &&
                        (event->params[0] < 1 || event->params[0] > 12);
    if (badSelect || badKey) {
        DPLAYER_ERR("引数エラー\n");
        SendReplyEvent(*event, DRTPF_ERR_BAD_ARGUMENT);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    drtpfevent_post(g_player.queue, *event);
    return 0;
}

void DtvPlayer_Stop() {
    g_player.stop = true;
    if (g_player.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_player.queue, wake);
        pmo_task_join(g_player.task);
    }
    g_player.task = -1;
}
