// The live player's stream monitoring: PAT and PMT digests, the current-event record with its
// default components and display numbers, PAT/PMT error watching, the reaction to PMT changes
// while a service plays, and the emergency warning check.
#include <algorithm>
#include <cstring>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"

namespace dtv_player {

DtvCurrentEventInfo g_currentEventInfo;
_pmo_rwl_t currentEventInfo_lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};

namespace {

Player& g = g_player;

DtvPlayerComponentChooser g_chooser = nullptr;
uint32_t (*g_judge)(uint8_t) = nullptr;
uint32_t (*g_check_password)(uint32_t) = nullptr;

constexpr uint8_t kNone = 13;
constexpr uint32_t kPrefOtherEmergencyInfo = 2306;

bool status_is(const _event_t& e, uint32_t s) { return (static_cast<uint32_t>(e.params[0]) & 0x7FFFFFFFu) == s; }
bool back_from_timeout(const _event_t& e) { return (static_cast<uint32_t>(e.params[0]) & 0x80000000u) != 0; }

void default_chooser(DtvCurrentEventInfo*) {}

DtvComponentInfo placeholder() {
    DtvComponentInfo c{};
    c.pid = kNullPid;
    c.quality_level = 255;
    c.referComponent_tag = 255;
    return c;
}

// The tags the component lists point at through their reference PIDs.
void resolve_references(DtvComponentInfo* list, uint8_t count, bool warn) {
    for (uint8_t i = 0; i < count; i++) {
        DtvComponentInfo& c = list[i];
        if (c.quality_level == 255) continue;
        c.referComponent_tag = 255;
        if (c.referPid == kNullPid) continue;
        bool found = false;
        for (uint8_t j = 0; j < count; j++)
            if (list[j].pid == c.referPid) {
                c.referComponent_tag = list[j].component_tag;
                found = true;
                break;
            }
        if (!found && warn) DPLAYER_WNG("参照先のコンポーネントが見つからなかった\n");
    }
}

void SetIndicationNumber(DtvComponentInfo* list, uint8_t def, uint8_t count) {
    if (def >= count) return;
    list[def].indication_number = 1;
    const uint8_t level = list[def].quality_level;
    uint8_t next = 2;
    for (uint8_t i = 0; i < count; i++)
        if (list[i].indication_number == 0 && list[i].quality_level == level) {
            list[i].indication_number = next++;
            DPLAYER_TRC("Set IndicationNumber [%d] [%d]\n", i, list[i].indication_number);
        }
    for (uint8_t i = 0; i < count; i++) {
        DtvComponentInfo& c = list[i];
        if (c.indication_number != 0) continue;
        if (c.referComponent_tag == 255) {
            DPLAYER_WNG("異なる階層でリンクが無い\n");
            c.indication_number = next++;
            continue;
        }
        for (uint8_t j = 0; j < count; j++)
            if (j != i && list[j].component_tag == c.referComponent_tag) {
                c.indication_number = list[j].indication_number;
                DPLAYER_TRC("Set IndicationNumber [%d] [%d] (Sub)\n", i, c.indication_number);
                break;
            }
    }
}

void SetEmergencyInfoStatus(uint32_t flag) {
    pmo_rwl_write_lock(&playerStatus_lock);
    g.playerStatus = (g.playerStatus & ~0x30u) | (flag & 0x30u);
    DPLAYER_TRC("playerStatus 0x%04x\n", g.playerStatus);
    pmo_rwl_write_unlock(&playerStatus_lock);
}

uint8_t other_emergency_setting() {
    uint8_t v = 0;
    if (DRTPF_Model_Pref_GetData(kPrefOtherEmergencyInfo, &v, 1) != 0) {
        DPLAYER_ERR("設定データが壊れていた\n");
        return 0;
    }
    return v;
}

void send_self_select(uint16_t sid, uint32_t slot) {
    _event_t e;
    drtpfevent_initialize(&e, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 0, static_cast<uint16_t>(g.queue),
                          DRTPF_DPLAYER_SERVICEIDSELECT, sid, slot, 0, 0);
    // Through the DTV dispatcher like any request, so its state follows the switch.
    drtpfevent_post(gDtvQueue.load(), e);
}

}  // namespace

// ---- PAT and PMT ---------------------------------------------------------------------------

bool GetPATSection() {
    std::memset(&g.patInfo, 0, sizeof g.patInfo);
    void* p = nullptr;
    if (Section_GetSection(0, kFilterPat, &p) != 0 || !p) {
        DPLAYER_WNG("PAT取得失敗\n");
        return false;
    }
    const pat_t* pat = static_cast<const pat_t*>(p);
    g.patInfo.versionNumber = pat->version_number;
    const uint32_t n = std::min<uint32_t>(std::min<uint32_t>(pat->numberOfPrograms, SECTION_PAT_PROGRAMS_MAX), kPatPrograms);
    g.patInfo.serviceNumber = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; i++) {
        g.patInfo.services[i].serviceId = pat->programs[i].program_number;
        g.patInfo.services[i].pmtPID = pat->programs[i].PID;
    }
    Section_ReleaseSection(0, kFilterPat);
    return true;
}

bool SearchPidFromPAT(uint16_t serviceId, uint16_t* pmtPid) {
    const uint32_t n = std::min<uint32_t>(g.patInfo.serviceNumber, kPatPrograms);
    if (n == 0) return false;
    int fallback = -1;
    for (uint32_t i = 0; i < n; i++) {
        const auto& s = g.patInfo.services[i];
        if (s.serviceId == serviceId) {
            *pmtPid = s.pmtPID;
            return true;
        }
        if (g.autoSelectFlag && fallback < 0 && s.serviceId != 0) fallback = static_cast<int>(i);
    }
    if (fallback >= 0) {
        *pmtPid = g.patInfo.services[fallback].pmtPID;
        g.selectServiceId = g.patInfo.services[fallback].serviceId;
        DPLAYER_INF(" Auto Select ServiceID = 0x%x\n", g.selectServiceId);
        return true;
    }
    return false;
}

bool GetPMTSection() {
    std::memset(&g.pmtInfo, 0, sizeof g.pmtInfo);
    void* p = nullptr;
    if (Section_GetSection(0, kFilterPmt, &p) != 0 || !p) {
        DPLAYER_WNG("PMT取得失敗\n");
        return false;
    }
    const pmt_t* pmt = static_cast<const pmt_t*>(p);
    PmtInfo& info = g.pmtInfo;
    info.service_id = pmt->program_number;
    info.version_number = pmt->version_number;
    info.PCR_PID = pmt->PCR_PID;
    const uint32_t n = std::min<uint32_t>(std::min<uint32_t>(pmt->numberOfEs, SECTION_PMT_STREAMS_MAX), kPmtStreams);
    info.esNumber = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; i++) {
        const pmtEs_t& es = pmt->es[i];
        PmtEs& out = info.es[i];
        out.stream_type = es.stream_type;
        out.elementary_PID = es.elementary_PID;
        if (es.streamIdentifier) {
            out.component_tag = es.streamIdentifier->component_tag;
            if (es.hierarchicalTransmission) {
                out.hierarchy = true;
                out.quality_level = es.hierarchicalTransmission->quality_level;
                out.referPid = es.hierarchicalTransmission->reference_PID;
            }
        } else {
            DPLAYER_WNG("PMT に stream_identifier_descriptor が無かった\n");
            out.component_tag = 255;
        }
    }
    if (const emergencyInformation_t* em = pmt->emergencyInformation) {
        info.emergency_service_id = em->service_id;
        info.startEndFlag = em->start_end_flag ? 0x10 : 0x20;
        info.signal_lebel = em->signal_level;
        const uint32_t areas = std::min<uint32_t>(std::min<uint32_t>(em->numberOfAreaCodes, SECTION_EMERGENCY_AREAS_MAX), kEmergencyAreas);
        info.area_code_length = static_cast<uint8_t>(areas);
        for (uint32_t i = 0; i < areas; i++) info.area_code[i] = em->area_code[i];
    }
    info.parental_rating = pmt->parentalRating ? pmt->parentalRating->rating : 0;
    Section_ReleaseSection(0, kFilterPmt);
    return true;
}

// ---- status checks -------------------------------------------------------------------------

int PATUpdateStatusCheckAndNotify(const _event_t& e) {
    if (status_is(e, 2)) {
        if (DRTPF_Model_Tuner_GetSync(0) == 1 && CheckTempServiceSkip() == 1) {
            SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, ERR_ARIB_E203_NULL);
            SetErrStatus(kDtvPlayerPatTimeout);
        }
        return 2;
    }
    if (status_is(e, 1)) {
        if (!g.patErrFlag) {
            const uint32_t before = g.errCntPAT++;
            if (before >= 4 && CheckTempServiceSkip() == 1) {
                SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, ERR_ARIB_E203_PAT);
                SetErrStatus(kDtvPlayerPatError);
                g.patErrFlag = true;
            }
        }
        DPLAYER_TRC("errCntPAT = %d\n", g.errCntPAT);
        return 1;
    }
    if (!status_is(e, 0)) {
        DPLAYER_ERR("DRTPF_ERR_ARGS\n");
        return -1;
    }
    g.errCntPAT = 0;
    if (back_from_timeout(e) && (Status() & kDtvPlayerPatTimeout)) {
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_NULL);
        ClearErrStatus(kDtvPlayerPatTimeout);
    }
    if (g.patErrFlag) {
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PAT);
        ClearErrStatus(kDtvPlayerPatError);
        g.patErrFlag = false;
    }
    return 0;
}

int PMTUpdateStatusCheckAndNotify(const _event_t& e) {
    if (status_is(e, 2)) {
        if (CheckTempServiceSkip() == 1 && !(Status() & kDtvPlayerPmtTimeout)) {
            DPLAYER_INF("PMT Timeout エラー通知\n");
            SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, ERR_ARIB_E203_PMT);
            SetErrStatus(kDtvPlayerPmtTimeout);
        }
        return 2;
    }
    if (status_is(e, 1)) {
        if (!g.pmtErrFlag) {
            const uint32_t before = g.errCntPMT++;
            if (before >= 4 && CheckTempServiceSkip() == 1) {
                DPLAYER_INF("PMT エラー通知\n");
                SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, ERR_ARIB_E203_PMT);
                SetErrStatus(kDtvPlayerPmtError);
                g.pmtErrFlag = true;
            }
        }
        DPLAYER_TRC("errCntPMT = %d\n", g.errCntPMT);
        return 1;
    }
    if (!status_is(e, 0)) {
        DPLAYER_ERR("DRTPF_ERR_ARGS\n");
        return -1;
    }
    g.errCntPMT = 0;
    if (back_from_timeout(e)) {
        ClearErrStatus(kDtvPlayerPmtTimeout);
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PMT);
    }
    if (g.pmtErrFlag) {
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PMT);
        DPLAYER_INF("PMT エラー通知解除\n");
        ClearErrStatus(kDtvPlayerPmtError);
        g.pmtErrFlag = false;
    } else if (g.needAutoChSkip && !g.pmtReceived) {
        g.pmtReceived = true;
        InitCurrentEventEnfoForSelecting();
    }
    if (Status() & kDtvPlayerPmtTimeout) {
        DPLAYER_INF("PMT Timeout エラー通知解除\n");
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PMT);
        ClearErrStatus(kDtvPlayerPmtTimeout);
    }
    return 0;
}

void SendAllClearErrNotifyEvent() {
    const uint32_t s = Status();
    if (s & 0x30) {
        SendNotifyEvent(M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0);
        DPLAYER_INF("緊急警報放送、緊急警報試験放送解除\n");
    }
    if (s & kDtvPlayerPatTimeout) SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_NULL);
    if (s & kDtvPlayerPmtTimeout) SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PMT);
    if (s & kDtvPlayerPatError) SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PAT);
    if (s & kDtvPlayerPmtError) SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, ERR_ARIB_E203_PMT);
    // A tuner or decoder start that failed after the last select answer.
    if (g.startErrCode != 0) {
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 1, g.startErrCode);
        g.startErrCode = 0;
    }
    g.errCntPAT = g.errCntPMT = 0;
    g.patErrFlag = g.pmtErrFlag = false;
}

// ---- the record ----------------------------------------------------------------------------

void InitCurrentEventEnfoForSelecting() {
    DPLAYER_TRC("CurrentEventEnfoの更新\n");
    pmo_rwl_write_lock(&currentEventInfo_lock);
    DtvCurrentEventInfo& r = g_currentEventInfo;
    std::memset(&r, 0, sizeof r);
    r.current_audio_component_idx = r.current_video_component_idx = kNone;
    r.service_id = g.selectServiceId;
    r.original_network_id = g.selectNetworkId;
    r.transport_stream_id = g.selectTsId;
    if (g.selectType == DRTPF_DPLAYER_REMOCONSELECT && g.lastRemoconKey >= 1) {
        r.remoconKey = static_cast<uint16_t>(g.lastRemoconKey - 1);
    } else {
        r.remoconKey = 12;
        const uint16_t* keys = nullptr;
        // Record (write) before key lists (read): the one nesting of the player's locks.
        if (DRTPF_Model_DtvPlayer_GetRemoconKeyList(&keys, CurrentWave()) == 0) {
            for (uint16_t k = 0; k < 12; k++)
                if (keys[k] == r.service_id) {
                    r.remoconKey = k;
                    break;
                }
            DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList();
        } else {
            DPLAYER_ERR("リモコンリスト取得失敗\n");
        }
    }
    pmo_rwl_write_unlock(&currentEventInfo_lock);
    g.last_tv_audio_component_tag = 0xFF;
}

bool AudioTagQualifies(uint8_t tag) {
    if (tag >= 0x10 && tag <= 0x2F) return true;
    return CurrentWave() == 1 && tag >= 0x84 && tag <= 0x86;
}

void UpdateCurrentEventInfo() {
    const bool terrestrial = CurrentWave() == 1;
    if (!terrestrial && JudgeParental(g.pmtInfo.parental_rating) != 0) {
        g.parentalControlStatus = 1;
        DPLAYER_INF("parentalControlStatus: RESTRICTED\n");
    } else {
        g.parentalControlStatus = 2;
        DPLAYER_INF("parentalControlStatus: ALLOWED\n");
    }
    pmo_rwl_write_lock(&currentEventInfo_lock);
    DtvCurrentEventInfo& r = g_currentEventInfo;
    const uint16_t key = r.remoconKey;
    std::memset(&r, 0, sizeof r);
    r.remoconKey = key;
    r.current_audio_component_idx = r.current_video_component_idx = kNone;
    r.service_id = g.pmtInfo.service_id;
    bool haveSub = false, haveSup = false, terrestrialMain = false;
    for (uint8_t i = 0; i < g.pmtInfo.esNumber; i++) {
        const PmtEs& es = g.pmtInfo.es[i];
        DtvComponentInfo c{};
        c.pid = es.elementary_PID;
        c.component_tag = es.component_tag;
        c.es_index = i;
        c.quality_level = es.hierarchy ? es.quality_level : 255;
        c.referPid = es.hierarchy ? es.referPid : 0;
        c.referComponent_tag = 255;
        if (es.stream_type == 0x01 || es.stream_type == 0x02) {
            if (r.video_component_num >= kDtvPlayerComponents) continue;
            const uint8_t idx = r.video_component_num++;
            r.video_component[idx] = c;
            if (c.component_tag <= 0x0F &&
                (r.current_video_component_idx == kNone ||
                 c.component_tag < r.video_component[r.current_video_component_idx].component_tag))
                r.current_video_component_idx = idx;
        } else if (es.stream_type == 0x06) {
            if (c.component_tag == 0x30 && !haveSub) {
                haveSub = true;
                r.subtitle_component[0] = c;
                r.subtitle_component[0].quality_level = 255;
                DPLAYER_TRC("current_subtitle_component_idx = %d, SUBTITLE PID = 0x%04x\n", 0, c.pid);
            } else if (c.component_tag == 0x38 && !haveSup) {
                haveSup = true;
                r.superimpose_component[0] = c;
                r.superimpose_component[0].quality_level = 255;
                DPLAYER_TRC("current_superimpose_component_idx = %d, SUPERIMPOSE PID = 0x%04x\n", 0, c.pid);
            }
        } else if (es.stream_type == 0x0F) {
            if (r.audio_component_num >= kDtvPlayerComponents) continue;
            const uint8_t idx = r.audio_component_num++;
            r.audio_component[idx] = c;
            const uint8_t tag = c.component_tag;
            const bool qualifies = (tag >= 0x10 && tag <= 0x2F) || (terrestrial && tag >= 0x84 && tag <= 0x86);
            if (terrestrial && (tag == 0x10 || tag == 0x85)) {
                r.current_audio_component_idx = idx;
                terrestrialMain = true;
            } else if (qualifies && !terrestrialMain &&
                       (r.current_audio_component_idx == kNone ||
                        tag < r.audio_component[r.current_audio_component_idx].component_tag)) {
                r.current_audio_component_idx = idx;
            }
        }
    }
    if (r.audio_component_num == 0 || r.current_audio_component_idx == kNone) {
        DPLAYER_INF("not found audio component %d,%d\n", r.audio_component_num, r.current_audio_component_idx);
        // A full list gives its last place to the placeholder.
        if (r.audio_component_num == kDtvPlayerComponents) r.audio_component_num--;
        r.audio_component[r.audio_component_num] = placeholder();
        r.current_audio_component_idx = r.audio_component_num++;
    }
    resolve_references(r.audio_component, r.audio_component_num, false);
    if (r.video_component_num == 0 || r.current_video_component_idx == kNone) {
        DPLAYER_INF("not found video component %d,%d\n", r.video_component_num, r.current_video_component_idx);
        if (r.video_component_num == kDtvPlayerComponents) r.video_component_num--;
        r.video_component[r.video_component_num] = placeholder();
        r.current_video_component_idx = r.video_component_num++;
    }
    resolve_references(r.video_component, r.video_component_num, true);
    if (!haveSub) r.subtitle_component[0] = placeholder();
    if (!haveSup) r.superimpose_component[0] = placeholder();
    r.subtitle_component_num = 1;
    r.superimpose_component_num = 1;
    r.original_network_id = g.selectNetworkId;
    r.transport_stream_id = g.selectTsId;
    r.parental_restricted = g.parentalControlStatus == 2 ? 0 : 1;
    (g_chooser ? g_chooser : default_chooser)(&r);
    SetIndicationNumber(r.audio_component, r.current_audio_component_idx, r.audio_component_num);
    SetIndicationNumber(r.video_component, r.current_video_component_idx, r.video_component_num);
    pmo_rwl_write_unlock(&currentEventInfo_lock);
}

void ChosenComponents(uint16_t* audioPid, uint16_t* videoPid, uint8_t* audioTag, uint8_t* videoTag) {
    pmo_rwl_read_lock(&currentEventInfo_lock);
    const DtvCurrentEventInfo& r = g_currentEventInfo;
    const bool a = r.current_audio_component_idx < r.audio_component_num;
    const bool v = r.current_video_component_idx < r.video_component_num;
    *audioPid = a ? r.audio_component[r.current_audio_component_idx].pid : kNullPid;
    *audioTag = a ? r.audio_component[r.current_audio_component_idx].component_tag : 0xFF;
    *videoPid = v ? r.video_component[r.current_video_component_idx].pid : kNullPid;
    *videoTag = v ? r.video_component[r.current_video_component_idx].component_tag : 0xFF;
    pmo_rwl_read_unlock(&currentEventInfo_lock);
}

void SetPidOtherAudioComponents(uint16_t audioPid) {
    uint32_t pids[7];
    int32_t n = 0;
    pmo_rwl_read_lock(&currentEventInfo_lock);
    for (uint8_t i = 0; i < g_currentEventInfo.audio_component_num && n < 7; i++) {
        const uint16_t pid = g_currentEventInfo.audio_component[i].pid;
        if (pid != audioPid) pids[n++] = pid;
    }
    pmo_rwl_read_unlock(&currentEventInfo_lock);
    DRTPF_PD_Av_SetPidOtherAudioComponents(pids, n);
}

void RememberLastTvAudioTag() {
    uint16_t a, v;
    uint8_t atag, vtag;
    ChosenComponents(&a, &v, &atag, &vtag);
    if (AudioTagQualifies(atag)) {
        g.last_tv_audio_component_tag = atag;
        DPLAYER_TRC("set last_tv_audio_component_tag=0x%x\n", atag);
    }
}

bool SelectAudio(uint8_t tag, uint16_t* pid) {
    pmo_rwl_write_lock(&currentEventInfo_lock);
    DtvCurrentEventInfo& r = g_currentEventInfo;
    bool found = false;
    for (uint8_t i = 0; i < r.audio_component_num; i++)
        if (r.audio_component[i].component_tag == tag) {
            r.current_audio_component_idx = i;
            *pid = r.audio_component[i].pid;
            found = true;
            break;
        }
    pmo_rwl_write_unlock(&currentEventInfo_lock);
    return found;
}

bool SelectVideo(uint8_t tag, uint16_t* pid) {
    pmo_rwl_write_lock(&currentEventInfo_lock);
    DtvCurrentEventInfo& r = g_currentEventInfo;
    bool found = false;
    for (uint8_t i = 0; i < r.video_component_num; i++)
        if (r.video_component[i].component_tag == tag) {
            r.current_video_component_idx = i;
            *pid = r.video_component[i].pid;
            found = true;
            break;
        }
    pmo_rwl_write_unlock(&currentEventInfo_lock);
    return found;
}

void SelectDefaultAudio(uint16_t* pid) {
    pmo_rwl_read_lock(&currentEventInfo_lock);
    const DtvCurrentEventInfo& r = g_currentEventInfo;
    int best = -1;
    if (CurrentWave() == 1)
        for (uint8_t i = 0; i < r.audio_component_num && best < 0; i++)
            if (r.audio_component[i].component_tag == 0x10 || r.audio_component[i].component_tag == 0x85) best = i;
    if (best < 0)
        for (uint8_t i = 0; i < r.audio_component_num; i++)
            if (best < 0 || r.audio_component[i].component_tag < r.audio_component[best].component_tag) best = i;
    *pid = best >= 0 ? r.audio_component[best].pid : kNullPid;
    pmo_rwl_read_unlock(&currentEventInfo_lock);
}

uint32_t JudgeParental(uint8_t rating) { return g_judge ? g_judge(rating) : 0; }
uint32_t CheckPassword(uint32_t pin) { return g_check_password ? g_check_password(pin) : 1; }

// ---- watching a service that plays --------------------------------------------------------

namespace {

void monitor_pat(const _event_t& e) {
    const int status = PATUpdateStatusCheckAndNotify(e);
    if (status == 1) {
        SendPatFilterStart();
        return;
    }
    if (status != 0 || !GetPATSection()) return;
    uint16_t pid = 0;
    if (SearchPidFromPAT(g.selectServiceId, &pid)) {
        if (pid != g.currentPmtPid) {
            g.currentPmtPid = pid;
            SendRequestEvent(DEMUX_REQUEST_START_FILTER, pid, kFilterPmt, 1000, 1, g.selectServiceId);
        }
        if (g.muteByE203) {
            g.muteByE203 = false;
            Demux_SetVideoForceMuteByError(0);
        }
    } else if (CheckTempServiceSkip() == 1) {
        DPLAYER_INF("PAT内にサービスが無い\n");
        SendNotifyEvent(M_NOTIFY_ERROR_EVENT, 0, ERR_ARIB_E203_PMT);
        SetErrStatus(kDtvPlayerPmtError);
        g.pmtErrFlag = true;
        Demux_SetVideoForceMuteByError(1);
        g.muteByE203 = true;
        DRTPF_Model_StillCapture_StopCapture(3, 1);
    }
}

void monitor_pmt(const _event_t& e) {
    const int status = PMTUpdateStatusCheckAndNotify(e);
    if (status == 1) {
        g.pmtRepeat = 1;
        SendPmtFilterStart(g.currentPmtPid, 1);
        return;
    }
    if (status != 0) return;
    uint16_t oldAudio, oldVideo;
    uint8_t oldAudioTag, oldVideoTag;
    ChosenComponents(&oldAudio, &oldVideo, &oldAudioTag, &oldVideoTag);
    const uint16_t oldPcr = g.pmtInfo.PCR_PID;
    const uint32_t oldParental = g.parentalControlStatus;
    if (!GetPMTSection()) return;
    UpdateCurrentEventInfo();
    CheckEmergencyAndNotify();
    uint16_t reqAudio = 0xFFFF, reqVideo = 0xFFFF, reqPcr = 0xFFFF;
    bool changed = false;
    const bool allowed = g.parentalControlStatus == 2;
    const bool judgementChanged = g.parentalControlStatus != oldParental;
    uint16_t pid = 0;
    if (allowed) {
        if (SelectAudio(oldAudioTag, &pid) && pid == oldAudio) {
            if (judgementChanged) {
                DPLAYER_INF("AUDIO PID not changed, but ParentalControlStatus changed\n");
                reqAudio = pid;
            }
        } else {
            if (!SelectAudio(oldAudioTag, &pid)) SelectDefaultAudio(&pid);
            DPLAYER_INF("AUDIO PID Changed 0x%04X -> 0x%04X\n", oldAudio, pid);
            reqAudio = pid;
            changed = true;
        }
        if (SelectVideo(oldVideoTag, &pid)) {
            if (pid != oldVideo) {
                DPLAYER_INF("VIDEO PID Changed 0x%04X -> 0x%04X\n", oldVideo, pid);
                reqVideo = pid;
                changed = true;
            } else if (judgementChanged) {
                DPLAYER_INF("VIDEO PID not changed, but ParentalControlStatus changed\n");
                reqVideo = pid;
            }
        } else {
            pmo_rwl_read_lock(&currentEventInfo_lock);
            const DtvCurrentEventInfo& r = g_currentEventInfo;
            int best = -1;
            for (uint8_t i = 0; i < r.video_component_num; i++)
                if (best < 0 || r.video_component[i].component_tag < r.video_component[best].component_tag) best = i;
            reqVideo = best >= 0 ? r.video_component[best].pid : kNullPid;
            pmo_rwl_read_unlock(&currentEventInfo_lock);
            changed = true;
        }
    } else {
        reqAudio = reqVideo = kNullPid;
        SelectAudio(oldAudioTag, &pid);
        SelectVideo(oldVideoTag, &pid);
    }
    if (g.pmtInfo.PCR_PID != oldPcr) {
        DPLAYER_INF("PCR PID Changed 0x%04X -> 0x%04X\n", oldPcr, g.pmtInfo.PCR_PID);
        reqPcr = g.pmtInfo.PCR_PID;
        changed = true;
    }
    if (judgementChanged) {
        SendNotifyEvent(M_NOTIFY_PARENTAL_CONTROL_STATE_CHANGE, allowed ? 0 : 1);
        SendRequestEvent(allowed ? BROWSERADAPTOR_REQUEST_START : BROWSERADAPTOR_REQUEST_STOP);
        changed = true;
    }
    if (!changed) {
        uint16_t a, v;
        uint8_t at, vt;
        ChosenComponents(&a, &v, &at, &vt);
        SetPidOtherAudioComponents(allowed ? oldAudio : a);
    } else if (reqAudio == 0xFFFF) {
        SendRequestEvent(DEMUX_REQUEST_RESTART_PLAY, reqAudio, 0xFF, 0xFF, reqVideo, reqPcr);
        SetPidOtherAudioComponents(oldAudio);
    } else {
        RememberLastTvAudioTag();
        SendRequestEvent(DEMUX_REQUEST_RESTART_PLAY, reqAudio, 0xFF, 0xFF, reqVideo, reqPcr);
        SetPidOtherAudioComponents(reqAudio);
    }
    SendNotifyEvent(NOTIFY_UPDATE_CURRENT_COMPONENT, 1);
}

}  // namespace

void MonitorSection(const _event_t& e) {
    const uint8_t filter = static_cast<uint8_t>(e.params[1]);
    if (filter == kFilterPat) monitor_pat(e);
    else if (filter == kFilterPmt) monitor_pmt(e);
}

// ---- emergency warning --------------------------------------------------------------------

void ResetEmergency() {
    g.emerg = EmergAutoSelect{};
}

void CheckEmergencyAndNotify() {
    const uint32_t flagged = Status() & 0x30;
    const PmtInfo& pmt = g.pmtInfo;
    if (flagged) {
        if (pmt.startEndFlag != 0) return;
        DPLAYER_WNG("緊急警報放送解除\n");
        if (other_emergency_setting() == 1) {
            DPLAYER_INF("緊急放送からラストチャンネルへ自動復帰\n");
            const uint8_t source = CurrentWave();
            if (g.emerg.active && g.emerg.source == source) {
                const uint32_t slot = DRTPF_Model_SearchChannelIndex(g.emerg.returnServiceId, source);
                if (slot != kModelSearchNotFound) send_self_select(g.emerg.returnServiceId, slot);
            }
            g.emerg.active = false;
        } else {
            DPLAYER_INF("緊急放送終了通知発行\n");
            SendNotifyEvent(M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0);
        }
        SetEmergencyInfoStatus(0);
        return;
    }
    if (pmt.startEndFlag == 0) return;
    DPLAYER_INF("緊急放送 serviceId [0x%04X]\n", pmt.emergency_service_id);
    pmo_rwl_read_lock(&currentEventInfo_lock);
    const uint16_t watching = g_currentEventInfo.service_id;
    pmo_rwl_read_unlock(&currentEventInfo_lock);
    if (watching == pmt.emergency_service_id) {
        DPLAYER_INF("緊急警報放送視聴中\n");
        return;
    }
    uint16_t area = 0, wide = 0, common = 0;
    DRTPF_Model_GetAreaCodeForEWS(&area, &wide);
    DRTPF_Model_GetAreaCommonCodeForEWS(&common);
    bool inArea = false;
    for (uint8_t i = 0; i < pmt.area_code_length && !inArea; i++) {
        const uint16_t c = pmt.area_code[i];
        inArea = (area != 0 && c == area) || (wide != 0 && c == wide) || c == common;
    }
    if (!inArea) {
        DPLAYER_INF("エリア外で緊急警報放送を行っている\n");
        return;
    }
    DPLAYER_WNG("緊急警報放送開始 startEndFlag = 0x%04x, service_id = 0x%04x\n", pmt.startEndFlag,
                pmt.emergency_service_id);
    if (other_emergency_setting() == 1) {
        DPLAYER_INF("緊急放送へ自動切換え\n");
        const uint8_t source = CurrentWave();
        const uint32_t slot = DRTPF_Model_SearchChannelIndex(pmt.emergency_service_id, source);
        if (slot != kModelSearchNotFound) {
            g.emerg = EmergAutoSelect{true, source, watching, pmt.startEndFlag};
            send_self_select(pmt.emergency_service_id, slot);
        }
    } else {
        DPLAYER_INF("緊急放送開始通知発行\n");
        SendNotifyEvent(M_NOTIFY_DTV_EMERGENCY_INFORMATION, pmt.startEndFlag, pmt.emergency_service_id,
                        pmt.signal_lebel, g.currentChannelInfoIndex);
    }
    SetEmergencyInfoStatus(pmt.startEndFlag);
}

void OwnSelectAnswered() {
    if (g.emerg.active) SetEmergencyInfoStatus(g.emerg.statusBits);
}

}  // namespace dtv_player

using namespace dtv_player;

extern "C" uint32_t DRTPF_Model_DtvPlayer_GetCurrentEventInfo(const DtvCurrentEventInfo** info) {
    pmo_rwl_read_lock(&currentEventInfo_lock);
    if (info) *info = &g_currentEventInfo;
    if (g_player.needAutoChSkip && !g_player.pmtReceived) {
        pmo_rwl_read_unlock(&currentEventInfo_lock);
        return DRTPF_ERR_WRONG_STATE;
    }
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo(void) {
    pmo_rwl_read_unlock(&currentEventInfo_lock);
    return 0;
}

void PrintCurrentEventInfo() {
    if (model_log_level(kModelLogDtvPlayer) < 3) return;
    pmo_rwl_read_lock(&currentEventInfo_lock);
    const DtvCurrentEventInfo& r = g_currentEventInfo;
    pmo_printf("%s_%4d: ---------------------------- CurrentEventInfo ---------------------------\n", __func__, __LINE__);
    pmo_printf("service_id 0x%04x network 0x%04x ts 0x%04x\n", r.service_id, r.original_network_id, r.transport_stream_id);
    pmo_printf("audio %u current %u\n", r.audio_component_num, r.current_audio_component_idx);
    for (uint8_t i = 0; i < r.audio_component_num && i < kDtvPlayerComponents; i++)
        pmo_printf("  tag 0x%02x pid 0x%04x number %u\n", r.audio_component[i].component_tag, r.audio_component[i].pid,
                   r.audio_component[i].indication_number);
    pmo_printf("video %u current %u\n", r.video_component_num, r.current_video_component_idx);
    for (uint8_t i = 0; i < r.video_component_num && i < kDtvPlayerComponents; i++)
        pmo_printf("  tag 0x%02x pid 0x%04x number %u\n", r.video_component[i].component_tag, r.video_component[i].pid,
                   r.video_component[i].indication_number);
    pmo_printf("subtitle %u superimpose %u\n", r.subtitle_component_num, r.superimpose_component_num);
    pmo_printf("%s_%4d: --------------------------------------------------------------------\n", __func__, __LINE__);
    pmo_rwl_read_unlock(&currentEventInfo_lock);
}

void DtvPlayer_SetComponentChooser(DtvPlayerComponentChooser chooser) { g_chooser = chooser; }
void DtvPlayer_SetParentalControl(uint32_t (*judge)(uint8_t), uint32_t (*check_password)(uint32_t)) {
    g_judge = judge;
    g_check_password = check_password;
}
