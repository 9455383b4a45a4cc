// Device recorder: section side (PAT, PMT, TOT, EIT on demux channel 1) and TTS side.
#include "tuner-server/device/demux/pd_recorder.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

#define REC_ERR(fmt, ...) pmo_printf("%s[%4d]: " PMO_TAG_ERR fmt, __func__, __LINE__, ##__VA_ARGS__)
#define REC_WNG(fmt, ...) pmo_printf("%s[%4d]: " PMO_TAG_WNG fmt, __func__, __LINE__, ##__VA_ARGS__)
#define REC_MSG(fmt, ...) pmo_printf("%s[%d]:" fmt, __func__, __LINE__, ##__VA_ARGS__)

constexpr uint32_t kPacket = 192;
constexpr uint32_t kRingPackets = PD_REC_TTS_RING_SIZE / kPacket;  // 87,360
constexpr uint32_t kSegmentPackets = kRingPackets / PD_REC_TTS_SEGMENTS;  // 10,920
constexpr uint32_t kLogEntries = PD_REC_EVENT_LOG_SIZE / sizeof(pd_rec_event_log_t);
constexpr uint32_t kSecRing = PD_REC_SECTION_RING_SIZE;
constexpr uint32_t kNearFullPos = 0x7C00;
constexpr uint32_t kBlockSize = 17330680;
constexpr uint32_t kNone = 0xFFFF;
constexpr uint32_t kLogValid = 0x6018004Du;

enum SecFilter { kPat, kPmt, kTot, kEit, kSecCount };
constexpr uint32_t kSecFilterId[kSecCount] = {2, 4, 9, 28};
constexpr uint32_t kSecThrough[kSecCount] = {1, 1, 0, 1};
constexpr uint32_t kSecPid[kSecCount] = {0x0000, 0xFFFF, 0x0014, 0x0012};
constexpr const char *kSecName[kSecCount] = {"PAT", "PMT", "TOT", "EIT"};
constexpr uint32_t kAudioIds[8] = {100, 103, 104, 105, 106, 107, 108, 109};

struct SectionRing {
    uint32_t slot = PD_DEMUX_FILTER_SLOTS;
    uint8_t *ring = nullptr;
    uint32_t rpos = 0;
    uint32_t nfullpos = 0;
    bool enabled = false;
    bool resync = false;  // a match change discarded what the demux had buffered
    uint32_t pid = 0x1FFF;  // the PID it was last enabled on
};

struct Recorder {
    uint8_t *block = nullptr;
    uint8_t *rec_ts_map_addr = nullptr;
    pd_rec_event_log_t *rec_event_log_map_addr = nullptr;
    uint8_t *rec_demux_map_addr = nullptr;

    SectionRing sec[kSecCount];
    uint32_t videoSlot = PD_DEMUX_FILTER_SLOTS, audioSlot[8], captionSlot = PD_DEMUX_FILTER_SLOTS,
             superSlot = PD_DEMUX_FILTER_SLOTS;
    bool filtersAllocated = false;

    uint32_t recording = 0, recordingTtsData = 0;
    bool totFilterStarted = false;
    uint32_t rec_pmt_pid = kNone, rec_video_pid = kNone, rec_pcr_pid = kNone, rec_subtitle_pid = kNone,
             rec_superimpose_pid = kNone, rec_audio_pid[8];
    uint32_t pat_version = 255, pmt_version = 255;
    uint32_t service_id = 0, service_id_debug = 0, tuner_source = 1;
    uint32_t parental_rating = 0, parental_rating_debug = 0, still_picture = 0;
    uint32_t hierarchy_low = 0, hierarchy_low_es_exist = 0;

    // TTS bookkeeping.
    bool pauseExternal = false, pauseInternal = false, restartRequest = false;
    uint32_t break_off_tts_data = 0;
    uint32_t packet_num = 0, packet_num_cur = 0, packet_num_ofs = 0, packet_ofs_tts_data_buf = 0;
    uint32_t near_full_packet_num = 0xFFFFFFFFu;
    uint32_t data_start_next = 0, event_start_next = 0, event_rpos = 0;
    int64_t packet_pos_last_gop = -1;
    uint32_t first_gop_pts = 0, last_gop_pts = 0, last_gop_frm_num = 0;
    uint32_t rec_start_tick = 0, pvr_rec_start_tick = 0, last_frame_tick = 0, packet_num_last_frame = 0;
    uint32_t ofs_tick_x45_2_pts = 0;
    uint32_t badGopCount = 0, videoPidOut = kNone, audioPidOut = kNone, lastGopTick = 0;
    uint32_t lastBreakTick = 0;  // when the last event 3 was given
    bool pidsChanged = false, ptsBased = false;

    // Under rec_notify_mutex.
    struct {
        uint32_t ttsStart, ttsEnd, logStart, logEnd, flags, count;
    } segment{};
    uint32_t stopRequests = 0;
    uint32_t escapeCalls = 0;

    pthread_mutex_t rec_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t rec_notify_mutex = PTHREAD_MUTEX_INITIALIZER;
};

Recorder g_rec;

uint32_t now_ms() { return pmo_time_get_msec(); }

void escape_ch1() { DRTPF_PD_Demux_EscapeWaitNotify(1); }

void drain_ch1() {
    pd_demux_notify_t n;
    while (DRTPF_PD_Demux_WaitNotify(1, &n, 0) == 0) {
    }
}

void rearm(SectionRing &s) {
    DRTPF_PD_Demux_SetPidFilterBufferWritePos(1, s.slot, 0);
    uint32_t inc = kNearFullPos - s.nfullpos + (s.nfullpos > kNearFullPos ? kSecRing : 0);
    DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(1, s.slot, inc);
    s.nfullpos = kNearFullPos;
    s.rpos = 0;
}

void advance(SectionRing &s, uint32_t end) {
    s.rpos = end;
    uint32_t n = ((end & 0xFFFF) + kNearFullPos) & 0x7FF0;
    uint32_t diff = (n - s.nfullpos + kSecRing) % kSecRing;
    s.nfullpos = n;
    DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(1, s.slot, diff);
}

// setSectionFilterMask: table id, version (or -1), id (or -1).
void set_match(SecFilter which, uint8_t table, int32_t version, int32_t id) {
    uint8_t value[16] = {}, mask[16] = {}, mode[16] = {};
    value[0] = table, mask[0] = 0xFF, mode[0] = 0xFF;
    if (id >= 0) {
        value[1] = (uint8_t)(id >> 8), value[2] = (uint8_t)id;
        mask[1] = mask[2] = mode[1] = mode[2] = 0xFF;
    }
    if (which == kPat || which == kPmt) {
        if (version >= 0) {
            value[3] = (uint8_t)(version | 1), mask[3] = 0x3F, mode[3] = 0x01;
        } else {
            value[3] = 0x01, mask[3] = 0x01, mode[3] = 0x01;
        }
        mask[4] = mask[5] = mode[4] = mode[5] = 0xFF;
    } else if (version >= 0) {
        value[3] = (uint8_t)version, mask[3] = 0x3E, mode[3] = 0;
    }
    DRTPF_PD_Demux_SetPayloadFilter(1, g_rec.sec[which].slot, value, mask, mode);
    g_rec.sec[which].resync = true;
}

// A match change drops the sections the demux had buffered, so the next one no longer starts
// where the last one handled ended: the write position is set back to the read position.
void resync(SecFilter which) {
    SectionRing &s = g_rec.sec[which];
    if (!s.resync)
        return;
    s.resync = false;
    DRTPF_PD_Demux_SetPidFilterBufferWritePos(1, s.slot, s.rpos);
}

uint32_t effective_service() { return g_rec.service_id_debug ? g_rec.service_id_debug : g_rec.service_id; }

void set_pmt_match_any() { set_match(kPmt, 0x02, -1, (int32_t)effective_service()); }

void set_eit_match() {
    uint8_t value[16] = {0x4E, (uint8_t)(effective_service() >> 8), (uint8_t)effective_service()};
    uint8_t mask[16] = {0xFF, 0xFF, 0xFF};
    uint8_t mode[16] = {0xFF, 0xFF, 0xFF};
    DRTPF_PD_Demux_SetPayloadFilter(1, g_rec.sec[kEit].slot, value, mask, mode);
}

void enable_section(SecFilter which, uint32_t pid) {
    SectionRing &s = g_rec.sec[which];
    s.enabled = true;
    s.pid = pid;
    DRTPF_PD_Demux_EnablePidFilter(1, s.slot, (uint16_t)pid);
}

void disable_section(SecFilter which) {
    g_rec.sec[which].enabled = false;
    DRTPF_PD_Demux_DisablePidFilter(1, g_rec.sec[which].slot);
}

// The section from the read position to end, in one or two pieces.
void pieces(const SectionRing &s, uint32_t end, uint8_t **d1, uint32_t *l1, uint8_t **d2, uint32_t *l2) {
    *d1 = s.ring + s.rpos;
    if (end > s.rpos) {
        *l1 = end - s.rpos;
        *d2 = nullptr;
        *l2 = 0;
    } else {
        *l1 = kSecRing - s.rpos;
        *d2 = end != 0 ? s.ring : nullptr;
        *l2 = end;
    }
}

uint8_t ring_byte(const SectionRing &s, uint32_t off) { return s.ring[(s.rpos + off) % kSecRing]; }

void force_pat_pmt_reread() {
    if (g_rec.sec[kPat].enabled) {
        g_rec.pat_version = 255;
        set_match(kPat, 0x00, -1, -1);
        resync(kPat);
    }
    if (g_rec.rec_pmt_pid <= 0x1FFE) {
        g_rec.pmt_version = 255;
        set_pmt_match_any();
        resync(kPmt);
    }
}

void request_restart() {
    g_rec.restartRequest = true;
    pthread_mutex_lock(&g_rec.rec_notify_mutex);
    g_rec.stopRequests++;
    pthread_mutex_unlock(&g_rec.rec_notify_mutex);
    escape_ch1();
}

// The copy path writes the event log while the cutting step reads it, as the hardware did:
// an entry's packet position is written last and read first.
void store_entry(uint32_t idx, const pd_rec_event_log_t &v) {
    pd_rec_event_log_t &e = g_rec.rec_event_log_map_addr[idx];
    __atomic_store_n(&e.flags, v.flags, __ATOMIC_RELAXED);
    __atomic_store_n(&e.posHigh, v.posHigh, __ATOMIC_RELAXED);
    __atomic_store_n(&e.info, v.info, __ATOMIC_RELAXED);
    __atomic_store_n(&e.picSize, v.picSize, __ATOMIC_RELAXED);
    __atomic_store_n(&e.targetId, v.targetId, __ATOMIC_RELAXED);
    __atomic_store_n(&e.pos, v.pos, __ATOMIC_RELEASE);
}

pd_rec_event_log_t load_entry(uint32_t idx) {
    pd_rec_event_log_t &e = g_rec.rec_event_log_map_addr[idx];
    pd_rec_event_log_t v;
    v.pos = __atomic_load_n(&e.pos, __ATOMIC_ACQUIRE);
    v.flags = __atomic_load_n(&e.flags, __ATOMIC_RELAXED);
    v.posHigh = __atomic_load_n(&e.posHigh, __ATOMIC_RELAXED);
    v.info = __atomic_load_n(&e.info, __ATOMIC_RELAXED);
    v.picSize = __atomic_load_n(&e.picSize, __ATOMIC_RELAXED);
    v.targetId = __atomic_load_n(&e.targetId, __ATOMIC_RELAXED);
    return v;
}

void reset_event_log() {
    for (uint32_t i = 0; i < kLogEntries; i++)
        store_entry(i, {kLogValid, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0});
    g_rec.packet_num_cur = 0;
    g_rec.packet_num_last_frame = 0;
    g_rec.event_rpos = 0;
    g_rec.packet_pos_last_gop = -1;
    g_rec.event_start_next = 0;
}

void restartRecordTtsData() {
    if (g_rec.rec_video_pid > 0x1FFE)
        return;
    g_rec.packet_num_ofs += g_rec.packet_num_cur;
    g_rec.packet_ofs_tts_data_buf = g_rec.data_start_next / kPacket;
    reset_event_log();
    int32_t r = DRTPF_PD_Tessim_Rec_Start();
    if (r != 0)
        REC_ERR("DRTPF_PD_Tessim_Rec_Start() 0x%08x\n", (unsigned)r);
    g_rec.pvr_rec_start_tick = now_ms();
    g_rec.pidsChanged = true;
}

void pauseRecordTtsData(bool arg) {
    if (g_rec.recording != 1)
        return;
    const bool paused = arg || g_rec.pauseInternal || g_rec.pauseExternal;
    if (paused && g_rec.recordingTtsData == 1) {
        if (g_rec.rec_video_pid <= 0x1FFE && !g_rec.restartRequest) {
            DRTPF_PD_Tessim_Rec_Stop();
            g_rec.restartRequest = true;
        }
        g_rec.recordingTtsData = 2;
    } else if (!paused && g_rec.recordingTtsData == 2) {
        force_pat_pmt_reread();
        g_rec.break_off_tts_data = 1;
        g_rec.near_full_packet_num = 0xFFFFFFFFu;
        if (!g_rec.restartRequest)
            restartRecordTtsData();
        g_rec.recordingTtsData = 1;
    }
}

bool section_checks(SecFilter which, const pd_demux_notify_t &n) {
    SectionRing &s = g_rec.sec[which];
    if (n.status == PD_DEMUX_NOTIFY_NEAR_FULL) {
        REC_MSG("%s error [%d]\n", kSecName[which], (int)n.status);
        // The demux has disabled the filter and given up what it had not announced; every
        // section announced before has been handled. Left so, the recording would follow no
        // TOT, EIT or PMT change again. The writer starts over just behind the last section
        // handed out, so the 31 KiB that event's data stays valid for are kept, with the
        // near-full position where the last advance put it, and the filter is enabled again.
        if (s.enabled) {
            DRTPF_PD_Demux_SetPidFilterBufferWritePos(1, s.slot, s.rpos);
            DRTPF_PD_Demux_EnablePidFilter(1, s.slot, (uint16_t)s.pid);
        }
        return false;
    }
    if (n.endPos == s.rpos || n.endPos > 0x7FFF) {
        REC_ERR("%s error can't get section %u %u\n", kSecName[which], (unsigned)n.endPos, s.rpos);
        return false;
    }
    return true;
}

void handle_pat(const pd_demux_notify_t &n, pd_rec_event_t *ev) {
    SectionRing &s = g_rec.sec[kPat];
    if (!section_checks(kPat, n))
        return;
    const uint32_t end = (uint32_t)n.endPos;
    const uint32_t version = ring_byte(s, 5) & 0x3E;
    if (version != g_rec.pat_version) {
        g_rec.pat_version = version;
        set_match(kPat, 0x00, (int32_t)version, -1);
        uint8_t *d1, *d2;
        uint32_t l1, l2;
        pieces(s, end, &d1, &l1, &d2, &l2);
        uint32_t pid = 0xFFFF;
        psi_analyze_getPidPmtFromPAT(&pid, d1, l1, d2, l2, (uint16_t)effective_service());
        if (pid != g_rec.rec_pmt_pid)
            pmo_printf("####### PMT PID   : 0x%04x\n", pid);
        if (pid > 0x1FFE) {
            if (g_rec.rec_pmt_pid <= 0x1FFE)
                ev->eventCode = PD_REC_EVENT_PMT_GONE;
            disable_section(kPmt);
            g_rec.rec_pmt_pid = kNone;
        } else {
            if (g_rec.rec_pmt_pid > 0x1FFE)
                rearm(g_rec.sec[kPmt]);
            g_rec.pmt_version = 255;
            set_pmt_match_any();
            g_rec.rec_pmt_pid = pid;
            enable_section(kPmt, pid);
            resync(kPmt);
        }
    }
    advance(s, end);
    resync(kPat);
}

void set_through(uint32_t slot, uint32_t &stored, uint32_t pid) {
    stored = pid;
    if (pid <= 0x1FFE)
        DRTPF_PD_Demux_EnablePidFilter(1, slot, (uint16_t)pid);
    else
        DRTPF_PD_Demux_DisablePidFilter(1, slot);
}

uint32_t valid_or_none(uint32_t pid) { return pid > 0x1FFE ? kNone : pid; }

void handle_pmt(const pd_demux_notify_t &n) {
    SectionRing &s = g_rec.sec[kPmt];
    if (!section_checks(kPmt, n))
        return;
    const uint32_t end = (uint32_t)n.endPos;
    const uint32_t version = ring_byte(s, 5) & 0x3E;
    if (version != g_rec.pmt_version) {
        g_rec.pmt_version = version;
        set_match(kPmt, 0x02, (int32_t)version, (int32_t)effective_service());
        uint8_t *d1, *d2;
        uint32_t l1, l2;
        pieces(s, end, &d1, &l1, &d2, &l2);
        psi_analyze_pmt_t pmt;
        if (psi_analyze_getPidsFromPMT(&pmt, d1, l1, d2, l2, g_rec.tuner_source == 1)) {
            // Still picture: the internal pause is on exactly when this PMT switched it on.
            if (pmt.still_picture != g_rec.still_picture) {
                const bool on = pmt.still_picture != 0 && g_rec.still_picture == 0;
                g_rec.still_picture = pmt.still_picture;
                if (on != g_rec.pauseInternal) {
                    g_rec.pauseInternal = on;
                    pauseRecordTtsData(false);
                }
            }
            const bool low_video = pmt.video_low_pid <= 0x1FFE;
            g_rec.hierarchy_low_es_exist = low_video;
            const bool use_low = g_rec.hierarchy_low && low_video;
            const uint32_t video = valid_or_none(use_low ? pmt.video_low_pid : pmt.video_pid);
            const uint8_t vtag = use_low ? pmt.video_low_tag : pmt.video_tag;
            bool audio1_absent = false;
            if (video != g_rec.rec_video_pid) {
                pmo_printf(use_low ? "####### Video PID : 0x%04x(0x%02x) @ HierarchyLow\n"
                                   : "####### Video PID : 0x%04x(0x%02x)\n",
                           video, vtag);
                if (video == kNone) {
                    DRTPF_PD_Demux_DisablePidFilter(1, g_rec.videoSlot);
                    g_rec.rec_video_pid = kNone;
                    g_rec.hierarchy_low_es_exist = 0;
                    audio1_absent = true;
                } else {
                    if (g_rec.recordingTtsData == 1 && g_rec.rec_video_pid == kNone)
                        request_restart();
                    DRTPF_PD_Demux_EnablePidFilter(1, g_rec.videoSlot, (uint16_t)video);
                    g_rec.rec_video_pid = video;
                    DRTPF_PD_Demux_DRRecord_SetVideoPid(1, video);
                }
                g_rec.pidsChanged = true;
            } else if (video == kNone) {
                audio1_absent = true;
            }
            const bool lo = g_rec.hierarchy_low != 0;
            uint32_t audio[8];
            uint8_t tags[8];
            bool low_used[8] = {};
            audio[0] = pmt.audio1_pid, tags[0] = pmt.audio1_tag;
            audio[1] = pmt.audio2_pid, tags[1] = pmt.audio2_tag;
            if (lo && pmt.audio1_low_pid <= 0x1FFE)
                audio[0] = pmt.audio1_low_pid, tags[0] = pmt.audio1_low_tag, low_used[0] = true;
            if (lo && pmt.audio2_low_pid <= 0x1FFE)
                audio[1] = pmt.audio2_low_pid, tags[1] = pmt.audio2_low_tag, low_used[1] = true;
            for (int i = 0; i < 6; i++)
                audio[2 + i] = pmt.audio_pid[i], tags[2 + i] = pmt.audio_tag[i];
            if (audio1_absent)
                audio[0] = kNone;
            for (int i = 0; i < 8; i++) {
                uint32_t pid = valid_or_none(audio[i]);
                if (pid == g_rec.rec_audio_pid[i])
                    continue;
                pmo_printf(low_used[i] ? "####### Audio%dPID : 0x%04x(0x%02x) @ HierarchyLow\n"
                                       : "####### Audio%dPID : 0x%04x(0x%02x)\n",
                           i + 1, pid, tags[i]);
                set_through(g_rec.audioSlot[i], g_rec.rec_audio_pid[i], pid);
                g_rec.pidsChanged = true;
            }
            const uint32_t pcr = valid_or_none(pmt.pcr_pid);
            if (pcr != g_rec.rec_pcr_pid) {
                pmo_printf("####### PCR PID   : 0x%04x\n", pcr);
                g_rec.rec_pcr_pid = pcr;
                DRTPF_PD_Demux_SetPcrPid(1, pcr == kNone ? 0 : pcr);
            }
            const uint32_t cap = valid_or_none(pmt.caption_pid);
            if (cap != g_rec.rec_subtitle_pid) {
                pmo_printf("####### SubTitle  : 0x%04x\n", cap);
                set_through(g_rec.captionSlot, g_rec.rec_subtitle_pid, cap);
            }
            const uint32_t sup = valid_or_none(pmt.superimpose_pid);
            if (sup != g_rec.rec_superimpose_pid) {
                pmo_printf("####### SuperImps : 0x%04x\n", sup);
                set_through(g_rec.superSlot, g_rec.rec_superimpose_pid, sup);
            }
        }
    }
    advance(s, end);
    resync(kPmt);
}

void handle_tot_eit(SecFilter which, const pd_demux_notify_t &n, pd_rec_event_t *ev) {
    SectionRing &s = g_rec.sec[which];
    if (!section_checks(which, n))
        return;
    const uint32_t end = (uint32_t)n.endPos;
    ev->eventCode = which == kTot ? PD_REC_EVENT_TOT : PD_REC_EVENT_EIT;
    pieces(s, end, &ev->data1, &ev->len1, &ev->data2, &ev->len2);
    advance(s, end);
}

void dispatch(const pd_demux_notify_t &n, pd_rec_event_t *ev) {
    if (n.status == PD_DEMUX_NOTIFY_SECTION || n.status == PD_DEMUX_NOTIFY_NEAR_FULL) {
        for (int i = 0; i < kSecCount; i++) {
            if (n.userData != &g_rec.sec[i].slot)
                continue;
            if (i == kPmt ? g_rec.rec_pmt_pid <= 0x1FFE : g_rec.sec[i].enabled) {
                if (i == kPat)
                    handle_pat(n, ev);
                else if (i == kPmt)
                    handle_pmt(n);
                else
                    handle_tot_eit((SecFilter)i, n, ev);
            }
            return;
        }
        REC_MSG("Unknown filter notify @ demux1\n");
    } else if (n.status == 3) {
        REC_ERR("Not support DRTPF_MMAC_DEMUX_SetInstallPcrCallback notify @ demux1\n");
    } else if (n.status == PD_DEMUX_NOTIFY_ESCAPED) {
        ev->eventCode = PD_REC_EVENT_ESCAPE;
    } else {
        REC_ERR("Unknown notify %u @ demux1\n", n.status);
    }
}

uint32_t tick_base() { return (uint32_t)(-(int64_t)(g_rec.rec_start_tick + 6500)); }

bool getTtsDataFromPvrrecEventLog(pd_rec_event_t *ev);

void finalize_if_done(pd_rec_event_t *ev, bool produced) {
    if (g_rec.recording == 2 && g_rec.recordingTtsData == 0 && !produced) {
        ev->eventCode = PD_REC_EVENT_FINALIZED;
        ev->tickBase = tick_base();
        g_rec.recording = 0;
        pmo_printf("Finalized!\n");
    }
}

void write_end_marker(uint32_t log_off) {
    if (log_off >= PD_REC_EVENT_LOG_SIZE || log_off % sizeof(pd_rec_event_log_t) != 0) {
        REC_ERR("Bad TRANSFER REQ 0x%08x\n", log_off);
        return;
    }
    store_entry(log_off / sizeof(pd_rec_event_log_t), {kLogValid, 0, 0x7FFFFFFF, 0, 0, 0});
}

// A segment taken from the notification record (or a stop request), under rec_mutex.
void handle_segment(bool have_segment, uint32_t ts_start, uint32_t ts_end, uint32_t log_start, uint32_t log_end,
                    uint32_t flags, bool stop_request, pd_rec_event_t *ev) {
    if (have_segment) {
        if (ts_end > PD_REC_TTS_RING_SIZE) {
            REC_ERR("Bad TRANSFER REQ 0x%08x [0x%08x - 0x%08x] a\n", ts_end, ts_start, ts_end);
        } else {
            if (ts_start != g_rec.data_start_next) {
                REC_ERR("TTS data is not continuous 0x%08x %p\n", ts_start,
                        (void *)(g_rec.rec_ts_map_addr + g_rec.data_start_next));
                ts_start = g_rec.data_start_next;
            }
            uint32_t bytes = (ts_end + PD_REC_TTS_RING_SIZE - ts_start) % PD_REC_TTS_RING_SIZE;
            g_rec.packet_num_cur += bytes / kPacket;
            g_rec.data_start_next = ts_end % PD_REC_TTS_RING_SIZE;
        }
        if (log_start >= PD_REC_EVENT_LOG_SIZE || log_end > PD_REC_EVENT_LOG_SIZE ||
            log_start % sizeof(pd_rec_event_log_t) || log_end % sizeof(pd_rec_event_log_t)) {
            REC_ERR("Nothing new event log data %p-%p (0x%08x-0x%08x)\n",
                    (void *)((uint8_t *)g_rec.rec_event_log_map_addr + log_start),
                    (void *)((uint8_t *)g_rec.rec_event_log_map_addr + log_end), log_start, log_end);
        } else {
            if (log_start != g_rec.event_start_next)
                REC_ERR("event log data is not continuous 0x%08x %p\n", log_start,
                        (void *)((uint8_t *)g_rec.rec_event_log_map_addr + g_rec.event_start_next));
            // The segment's entries, counted once: an end at the log's size is the wrap point,
            // and a segment from 0 to the size covers the whole log.
            uint32_t entries = ((log_end + PD_REC_EVENT_LOG_SIZE - log_start) % PD_REC_EVENT_LOG_SIZE) / 24;
            if (entries == 0 && log_end != log_start)
                entries = kLogEntries;
            bool valid = false;
            for (uint32_t i = 0, o = log_start; i < entries; ++i, o = (o + 24) % PD_REC_EVENT_LOG_SIZE)
                if (load_entry(o / 24).flags & kLogValid)
                    valid = true;
            g_rec.event_start_next = log_end % PD_REC_EVENT_LOG_SIZE;
            if (!valid)
                REC_ERR("Nothing valid event log 0x%08x\n", log_start);
        }
        // Overwrite check: the consumer is more than seven segments behind.
        if (g_rec.packet_num_cur > kRingPackets - 1 &&
            (g_rec.near_full_packet_num - g_rec.packet_num_ofs) < g_rec.packet_num_cur - (kRingPackets - kSegmentPackets)) {
            REC_ERR("near full error ocurred %u < %u\n", g_rec.near_full_packet_num - g_rec.packet_num_ofs,
                    g_rec.packet_num_cur - (kRingPackets - kSegmentPackets));
            g_rec.pauseExternal = true;
            pauseRecordTtsData(false);
            ev->eventCode = PD_REC_EVENT_NEAR_FULL;
        }
    }
    if (!stop_request && (!have_segment || flags == 0))
        return;
    write_end_marker(stop_request && !have_segment ? g_rec.event_start_next : log_end);
    if (g_rec.recording == 2) {
        DRTPF_PD_Tessim_Rec_StopDevice();
        g_rec.recordingTtsData = 0;
        drain_ch1();
        bool produced = getTtsDataFromPvrrecEventLog(ev);
        finalize_if_done(ev, produced);
    } else if (g_rec.restartRequest && g_rec.recordingTtsData == 1) {
        getTtsDataFromPvrrecEventLog(ev);
        restartRecordTtsData();
    }
    g_rec.restartRequest = false;
}

// Packet positions count from the last restart, whose first packet sits at
// packet_ofs_tts_data_buf in the ring.
uint16_t GetTargetId(uint32_t packet_pos) {
    const uint32_t at = (packet_pos + g_rec.packet_ofs_tts_data_buf) % kRingPackets;
    const uint8_t *p = g_rec.rec_ts_map_addr + (size_t)at * kPacket + 4;
    return (uint16_t)(((p[1] & 0x1F) << 8) | p[2]);
}

uint32_t frame_round(uint32_t x) { return (uint32_t)(((2ull * x + 1) / 3003) * 3003 / 2); }

// Cuts the ring at GOP starts found in the event log; true when it produced an event.
bool getTtsDataFromPvrrecEventLog(pd_rec_event_t *ev) {
    if (g_rec.recordingTtsData == 0 && g_rec.recording != 2)
        return false;
    const uint32_t now = now_ms();
    const uint32_t gop_ms = g_rec.last_gop_frm_num * 3003 / 90;
    const uint32_t limit = (gop_ms * 3 > 2000 ? gop_ms * 3 : 2000);
    bool produced = false;
    bool pmt_missing = false;
    uint32_t start = g_rec.event_rpos;
    for (uint32_t steps = 0; steps < kLogEntries; steps++) {
        const uint32_t idx = (start + steps) % kLogEntries;
        const pd_rec_event_log_t e = load_entry(idx);
        if (!(e.flags & kLogValid) || e.pos == 0xFFFFFFFFu || e.pos == 0x7FFFFFFF)
            break;  // nothing written here yet, or the end marker
        const pd_rec_event_log_t next = load_entry((idx + 1) % kLogEntries);
        if (!(next.flags & kLogValid) || next.pos == 0xFFFFFFFFu || (int64_t)next.pos <= g_rec.packet_pos_last_gop)
            break;  // examined once the next valid entry lies beyond the last GOP
        g_rec.event_rpos = (idx + 1) % kLogEntries;
        if ((e.flags & 0x40000000u))
            pmt_missing = true;
        if ((e.flags & 0x20000000u) && !(e.flags & 0x40000000u))
            g_rec.pidsChanged = true;
        if (e.flags & 0x0C) {
            const uint32_t pid = e.targetId & 0xFFFF;
            if (pid != g_rec.rec_video_pid && pid != g_rec.videoPidOut) {
                REC_ERR("録画中のVideoストリームのPIDと異なるPIDのTSパケット検出イベントが来てます 0x%04x\n", pid);
                continue;
            }
            const uint16_t got = GetTargetId(e.pos);
            if (got != pid)
                REC_ERR("PID is Bad 0x%04x 0x%04x @ %u\n", got, pid, e.pos);
            g_rec.last_frame_tick = now;
            g_rec.packet_num_last_frame = e.pos;
        }
        if (!((e.flags & 0x04) && (e.flags & 0x40)))
            continue;
        // A GOP start with its I-picture.
        const uint32_t pts = e.info, frames = e.picSize;
        if (!g_rec.break_off_tts_data && g_rec.ptsBased) {
            const uint32_t since = now - g_rec.lastGopTick;
            const int32_t diff = (int32_t)(pts - g_rec.last_gop_pts);
            const uint32_t dur_ms = frames * 3003 / 90;
            const uint32_t jump_limit = (dur_ms * 3 > 2000 ? dur_ms * 3 : 2000) + since;
            bool bad = false;
            if (diff < 0) {
                bad = true;
                if (g_rec.badGopCount >= 2)
                    REC_WNG("I-frameのPTS値が 前回のI-frameのPTS値より小さくなった %u -> %u (%umsec passsed)\n",
                            g_rec.last_gop_pts, pts, since);
            } else if ((uint32_t)diff / 45 > jump_limit) {
                bad = true;
                if (g_rec.badGopCount >= 2)
                    REC_WNG("I-frameのPTS値が 前回のI-frameのPTS値から %umsec ジャンプ %u -> %u (%umsec passsed)\n",
                            (uint32_t)diff / 45, g_rec.last_gop_pts, pts, since);
            }
            if (bad) {
                g_rec.badGopCount++;
                if (g_rec.badGopCount < 3) {
                    g_rec.event_rpos = idx;  // held back: looked at again next time
                    break;
                }
                g_rec.first_gop_pts += pts - g_rec.last_gop_pts - g_rec.last_gop_frm_num * 3003 / 2;
            } else if (diff < 15015) {
                continue;  // less than a third of a second after the last GOP used
            }
            g_rec.badGopCount = 0;
        }
        // Within the last 76,440 packets of the ring.
        const uint32_t pos = e.pos;
        if (g_rec.packet_num_cur + kSegmentPackets > pos + kRingPackets) {
            REC_ERR("TTSデータ上書き(HDD書き込み遅延)発生 %u < %u\n", pos + kRingPackets,
                    g_rec.packet_num_cur + kSegmentPackets);
            g_rec.packet_num = g_rec.packet_num_cur - (kRingPackets - kSegmentPackets);
        }
        if (pmt_missing) {
            REC_WNG("Nothing PMT packet!!!\n");
            if (!g_rec.pauseExternal && !g_rec.pauseInternal && !g_rec.restartRequest) {
                REC_WNG("Recover TS recording!!!\n");
                DRTPF_PD_Tessim_Rec_Stop();
                g_rec.restartRequest = true;
            }
            pmt_missing = false;
        }
        const uint32_t elapsed = now - g_rec.rec_start_tick;
        if (!g_rec.ptsBased || (g_rec.break_off_tts_data && (uint32_t)abs((int32_t)(pts - (g_rec.ofs_tick_x45_2_pts + now * 45u))) / 45 > 1000)) {
            g_rec.first_gop_pts = elapsed <= 6500 ? pts : pts - (elapsed - 6500) * 45u;
            g_rec.ofs_tick_x45_2_pts = pts - now * 45u;
            g_rec.ptsBased = true;
            g_rec.break_off_tts_data = 0;
        } else if (g_rec.break_off_tts_data) {
            g_rec.break_off_tts_data = 0;
        } else {
            const uint32_t from = g_rec.packet_num, to = pos;
            const uint32_t count = to - from;
            const uint32_t ring_at = (from + g_rec.packet_ofs_tts_data_buf) % kRingPackets;
            ev->eventCode = g_rec.pidsChanged ? PD_REC_EVENT_TTS_DATA_RESTART : PD_REC_EVENT_TTS_DATA;
            ev->data1 = g_rec.rec_ts_map_addr + (size_t)ring_at * kPacket;
            if (ring_at + count > kRingPackets) {
                ev->len1 = (kRingPackets - ring_at) * kPacket;
                ev->data2 = g_rec.rec_ts_map_addr;
                ev->len2 = (ring_at + count - kRingPackets) * kPacket;
            } else {
                ev->len1 = count * kPacket;
            }
            ev->startPacket = from + g_rec.packet_num_ofs;
            ev->startTime = g_rec.last_gop_pts - g_rec.first_gop_pts;
            ev->endTime = pts - g_rec.first_gop_pts;
            ev->gopPts = g_rec.last_gop_pts;
            g_rec.videoPidOut = g_rec.rec_video_pid;
            ev->videoPid = g_rec.videoPidOut;
            g_rec.audioPidOut = g_rec.rec_audio_pid[0];
            ev->audioPid = g_rec.audioPidOut;
            ev->tickBase = tick_base();
            ev->attributes = (g_rec.parental_rating_debug ? g_rec.parental_rating_debug : g_rec.parental_rating) & 0x3FF;
            const uint32_t pts_ms = (pts - g_rec.ofs_tick_x45_2_pts) / 45;
            if ((uint32_t)abs((int32_t)(pts_ms - now)) > 200) {
                g_rec.ofs_tick_x45_2_pts += (int32_t)(pts - (g_rec.ofs_tick_x45_2_pts + now * 45u)) > 0 ? 45 : -45;
                g_rec.rec_start_tick = now - elapsed;
            }
            if (g_rec.near_full_packet_num == 0xFFFFFFFFu)
                g_rec.near_full_packet_num = ev->startPacket;
            g_rec.pidsChanged = false;
            produced = true;
        }
        g_rec.packet_num = pos;
        g_rec.packet_pos_last_gop = pos;
        g_rec.last_gop_pts = pts;
        g_rec.last_gop_frm_num = frames;
        g_rec.lastGopTick = now;
        if (produced)
            break;
    }
    // No picture for too long.
    if (!produced && g_rec.recordingTtsData != 0 && now - g_rec.last_frame_tick > limit &&
        now - g_rec.rec_start_tick > 6499 && now - g_rec.pvr_rec_start_tick > 6499) {
        const bool paused = g_rec.recordingTtsData == 2;
        // Every call of Record starts with a cutting step: while no data comes, the break is
        // reported once per polling period (200 ms), not at every call.
        const bool due = g_rec.lastBreakTick == 0 || now - g_rec.lastBreakTick >= 200;
        if (due && (paused || g_rec.break_off_tts_data || now - g_rec.last_frame_tick > limit + 3000)) {
            g_rec.lastBreakTick = now == 0 ? 1 : now;
            uint32_t st = (now - g_rec.rec_start_tick) * 45u - 292500u;
            const uint32_t cap = (g_rec.last_gop_pts - g_rec.first_gop_pts) + 45000u;
            if (!g_rec.break_off_tts_data && st > cap)
                st = cap;
            REC_ERR("前回のIPB-frame検出から %umsec以上(%umsec) が経過\n", limit, now - g_rec.last_frame_tick);
            ev->eventCode = PD_REC_EVENT_BREAK;
            ev->startTime = st;
            ev->tickBase = tick_base();
            g_rec.break_off_tts_data = 1;
            produced = true;
        }
    }
    if (produced && (ev->eventCode == PD_REC_EVENT_TTS_DATA || ev->eventCode == PD_REC_EVENT_TTS_DATA_RESTART)) {
        ev->startTime = frame_round(ev->startTime);
        ev->endTime = frame_round(ev->endTime);
    }
    return produced;
}

void copy_source(uint32_t &source) {
    if (source < 1 || source > 3) {
        REC_ERR("unknown tuner source %u\n", source);
        source = 1;
    }
}

}  // namespace

extern "C" int32_t DmaCopy(void *dst, const void *src, uint32_t length) {
    const uint32_t whole = length - length % kPacket;
    memcpy(dst, src, whole);
    return (int32_t)whole;
}

int32_t DRTPF_PD_Recorder_Initialize(void) {
    if (g_rec.block != nullptr)
        return 0;
    uint8_t *b = nullptr;
    while ((b = static_cast<uint8_t *>(aligned_alloc(512, (kBlockSize + 511) & ~511u))) == nullptr) {
        REC_ERR("can't allocate 0x%08x\n", kBlockSize);
        pmo_task_delay(1000);
    }
    memset(b, 0, kBlockSize);
    g_rec.block = b;
    g_rec.rec_ts_map_addr = b;
    g_rec.rec_event_log_map_addr = reinterpret_cast<pd_rec_event_log_t *>(b + PD_REC_TTS_RING_SIZE);
    g_rec.rec_demux_map_addr = b + PD_REC_TTS_RING_SIZE + PD_REC_EVENT_LOG_SIZE;
    for (int i = 0; i < kSecCount; i++) {
        g_rec.sec[i] = SectionRing{};
        g_rec.sec[i].ring = g_rec.rec_demux_map_addr + (size_t)i * kSecRing;
    }
    for (auto &a : g_rec.rec_audio_pid)
        a = kNone;
    for (auto &s : g_rec.audioSlot)
        s = PD_DEMUX_FILTER_SLOTS;
    return 0;
}

int32_t DRTPF_PD_Recorder_Finalize(void) {
    free(g_rec.block);
    g_rec.~Recorder();
    new (&g_rec) Recorder();
    return 0;
}

int32_t DRTPF_PD_Recorder_AllocateFilters(void) {
    if (g_rec.block == nullptr) {
        // Said aloud: a recording then follows no TOT or EIT and its title stays unnamed.
        REC_ERR("the device recorder is not initialized: no section filters for recordings\n");
        return 0;
    }
    pthread_mutex_lock(&g_rec.rec_mutex);
    g_rec.videoSlot = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, 101, nullptr, 0, 1, &g_rec.videoSlot);
    for (int i = 0; i < 8; i++)
        g_rec.audioSlot[i] =
            DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, kAudioIds[i], nullptr, 0, 1, &g_rec.audioSlot[i]);
    g_rec.captionSlot = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, 0, nullptr, 0, 1, &g_rec.captionSlot);
    g_rec.superSlot = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, 1, nullptr, 0, 1, &g_rec.superSlot);
    for (int i = 0; i < kSecCount; i++)
        g_rec.sec[i].slot = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_SECTION, kSecFilterId[i], g_rec.sec[i].ring,
                                                            kSecRing, kSecThrough[i], &g_rec.sec[i].slot);
    g_rec.filtersAllocated = true;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_Start(uint32_t source, uint32_t second, uint32_t service_id, uint32_t fourth) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    if (g_rec.recording != 0 || !g_rec.filtersAllocated) {
        pthread_mutex_unlock(&g_rec.rec_mutex);
        return 0;
    }
    copy_source(source);
    int32_t r = DRTPF_PD_Tessim_Rec_StartDevice();
    if (r != 0)
        REC_ERR("DRTPF_PD_Tessim_Rec_StartDevice() %d\n", (int)r);
    pd_tessim_ctrl_transcode_setting_t ts{};
    r = DRTPF_PD_Tessim_Rec_GetTranscodeSetting(&ts);
    if (r != 0)
        REC_ERR("DRTPF_PD_Tessim_Rec_GetTranscodeSetting() 0x%08x\n", (unsigned)r);
    // The record's first four words take the four arguments in order.
    ts.input_source = source;
    ts.service_id = second;
    ts.width = service_id;
    ts.height = fourth;
    DRTPF_PD_Tessim_Rec_SetBitrateSetting(&ts);
    r = DRTPF_PD_Tessim_Rec_SetTranscodeSetting(&ts);
    if (r != 0)
        REC_ERR("DRTPF_PD_Tessim_Rec_SetTranscodeSetting() 0x%08x\n", (unsigned)r);
    if (!g_rec.totFilterStarted)
        drain_ch1();
    g_rec.service_id = service_id;
    rearm(g_rec.sec[kPat]);
    g_rec.pat_version = 255;
    set_match(kPat, 0x00, -1, -1);
    resync(kPat);
    enable_section(kPat, 0x0000);
    if (!g_rec.totFilterStarted) {
        rearm(g_rec.sec[kTot]);
        enable_section(kTot, 0x0014);
    }
    rearm(g_rec.sec[kEit]);
    set_eit_match();
    enable_section(kEit, 0x0012);
    g_rec.tuner_source = source;
    g_rec.still_picture = 0;
    g_rec.parental_rating = 0;
    g_rec.pauseInternal = false;
    g_rec.packet_num = g_rec.packet_num_ofs = g_rec.packet_ofs_tts_data_buf = 0;
    g_rec.first_gop_pts = g_rec.last_gop_pts = g_rec.last_gop_frm_num = 0;
    g_rec.badGopCount = 0;
    g_rec.ptsBased = false;
    g_rec.lastBreakTick = 0;
    g_rec.data_start_next = 0;
    reset_event_log();
    g_rec.break_off_tts_data = 1;
    g_rec.near_full_packet_num = 0xFFFFFFFFu;
    g_rec.recording = 1;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    escape_ch1();
    return 0;
}

int32_t DRTPF_PD_Recorder_Stop(void) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    if (g_rec.recording == 2) {
        REC_WNG("Force stop recording!!!\n");
        DRTPF_PD_Tessim_Rec_StopDevice();
        g_rec.recordingTtsData = 0;
        g_rec.recording = 0;
    } else if (g_rec.recording == 1) {
        const bool had_video = g_rec.rec_video_pid <= 0x1FFE;
        if (g_rec.recordingTtsData == 1 && had_video && !g_rec.restartRequest)
            DRTPF_PD_Tessim_Rec_Stop();
        DRTPD_PD_Tessim_NotifyRecStop();
        disable_section(kPat);
        disable_section(kPmt);
        g_rec.rec_pmt_pid = kNone;
        if (!g_rec.totFilterStarted)
            disable_section(kTot);
        disable_section(kEit);
        set_through(g_rec.captionSlot, g_rec.rec_subtitle_pid, kNone);
        set_through(g_rec.superSlot, g_rec.rec_superimpose_pid, kNone);
        for (int i = 0; i < 8; i++)
            set_through(g_rec.audioSlot[i], g_rec.rec_audio_pid[i], kNone);
        set_through(g_rec.videoSlot, g_rec.rec_video_pid, kNone);
        g_rec.rec_pcr_pid = kNone;
        DRTPF_PD_Demux_SetPcrPid(1, 0);
        g_rec.hierarchy_low_es_exist = 0;
        if (g_rec.recordingTtsData != 0) {
            g_rec.recording = 2;
            if (!had_video || g_rec.recordingTtsData == 2) {
                pthread_mutex_lock(&g_rec.rec_notify_mutex);
                g_rec.stopRequests++;
                pthread_mutex_unlock(&g_rec.rec_notify_mutex);
                escape_ch1();
            }
        } else {
            g_rec.recording = 0;
        }
        g_rec.restartRequest = false;
    }
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_Record(pd_rec_event_t *ev, uint32_t idle) {
    if (ev == nullptr)
        return 0;
    memset(ev, 0, sizeof(*ev));
    const uint32_t idle_to = idle ? 1000 : PD_DEMUX_WAIT_FOREVER;
    int32_t last = PD_DEMUX_ERR_TIMEOUT;
    pd_demux_notify_t n{};
    for (;;) {
        if (last == PD_DEMUX_ERR_TIMEOUT) {
            pthread_mutex_lock(&g_rec.rec_mutex);
            if (g_rec.recording != 0) {
                bool produced = getTtsDataFromPvrrecEventLog(ev);
                finalize_if_done(ev, produced);
            }
            pthread_mutex_unlock(&g_rec.rec_mutex);
        } else {
            const bool escape = last == PD_DEMUX_ERR_ESCAPED;
            if (escape) {
                pthread_mutex_lock(&g_rec.rec_mutex);
                pthread_mutex_lock(&g_rec.rec_notify_mutex);
                const bool have = g_rec.segment.count != 0;
                auto seg = g_rec.segment;
                g_rec.segment.count = 0;
                const bool stop_req = g_rec.stopRequests != 0;
                if (stop_req)
                    g_rec.stopRequests--;
                pthread_mutex_unlock(&g_rec.rec_notify_mutex);
                if (have || stop_req)
                    handle_segment(have, seg.ttsStart, seg.ttsEnd, seg.logStart, seg.logEnd, seg.flags, stop_req, ev);
                pthread_mutex_unlock(&g_rec.rec_mutex);
            }
            if (ev->eventCode == 0) {
                pthread_mutex_lock(&g_rec.rec_mutex);
                if (g_rec.recording != 1 && !g_rec.totFilterStarted) {
                    if (!escape)
                        REC_MSG("Recording is stop, but busy... 0x%08x\n", (unsigned)last);
                    else
                        ev->eventCode = PD_REC_EVENT_ESCAPE;
                } else {
                    dispatch(n, ev);
                }
                pthread_mutex_unlock(&g_rec.rec_mutex);
            }
        }
        if (ev->eventCode == PD_REC_EVENT_ESCAPE) {
            pthread_mutex_lock(&g_rec.rec_notify_mutex);
            if (g_rec.escapeCalls != 0)
                g_rec.escapeCalls--;
            else
                ev->eventCode = 0;
            pthread_mutex_unlock(&g_rec.rec_notify_mutex);
        }
        if (ev->eventCode != 0)
            return 0;
        pthread_mutex_lock(&g_rec.rec_mutex);
        const uint32_t to = g_rec.recording != 0 ? 200 : idle_to;
        pthread_mutex_unlock(&g_rec.rec_mutex);
        last = DRTPF_PD_Demux_WaitNotify(1, &n, to);
        if (last == PD_DEMUX_ERR_TIMEOUT && idle)
            return 0;
    }
}

int32_t DRTPF_PD_Recorder_RecordEscape(void) {
    pthread_mutex_lock(&g_rec.rec_notify_mutex);
    g_rec.escapeCalls++;
    pthread_mutex_unlock(&g_rec.rec_notify_mutex);
    escape_ch1();
    return 0;
}

int32_t DRTPF_PD_Recorder_StartTotFilter(uint32_t source) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    if (g_rec.recording == 0 && !g_rec.totFilterStarted && g_rec.filtersAllocated) {
        drain_ch1();
        rearm(g_rec.sec[kTot]);
        enable_section(kTot, 0x0014);
        copy_source(source);
        g_rec.tuner_source = source;
        escape_ch1();
    }
    g_rec.totFilterStarted = true;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_StopTotFilter(void) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    if (g_rec.totFilterStarted && g_rec.recording == 0 && g_rec.filtersAllocated)
        disable_section(kTot);
    g_rec.totFilterStarted = false;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_ChgHierarchyLow(uint32_t flag) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    if (flag != g_rec.hierarchy_low) {
        g_rec.hierarchy_low = flag;
        if (g_rec.recording == 1 && g_rec.recordingTtsData == 1 && g_rec.hierarchy_low_es_exist)
            force_pat_pmt_reread();
    }
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_GetPid(uint32_t pids[14]) {
    if (pids == nullptr)
        return 0;
    pthread_mutex_lock(&g_rec.rec_mutex);
    pids[0] = g_rec.sec[kPat].enabled ? 0 : kNone;
    pids[1] = g_rec.rec_pmt_pid;
    pids[2] = g_rec.rec_pcr_pid;
    pids[3] = g_rec.rec_video_pid;
    pids[4] = g_rec.rec_audio_pid[0];
    pids[5] = g_rec.rec_audio_pid[1];
    pids[6] = g_rec.rec_subtitle_pid;
    pids[7] = g_rec.rec_superimpose_pid;
    for (int i = 0; i < 6; i++)
        pids[8 + i] = g_rec.rec_audio_pid[2 + i];
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_StartRecordTtsData(void) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    if (g_rec.recording != 1) {
        REC_ERR("録画処理が開始(DRTPF_PD_Recorder_Start()がCall)されていません\n");
    } else if (g_rec.recordingTtsData != 0) {
        REC_ERR("すでにTTSデータ録画が開始されています\n");
    } else {
        g_rec.last_frame_tick = g_rec.rec_start_tick = now_ms();
        pthread_mutex_lock(&g_rec.rec_notify_mutex);
        g_rec.segment = {};
        pthread_mutex_unlock(&g_rec.rec_notify_mutex);
        RecordStreamBuffer b{};
        b.data = g_rec.rec_ts_map_addr;
        b.second = nullptr;
        b.total_size = PD_REC_TTS_RING_SIZE;
        b.unit_count = PD_REC_TTS_SEGMENTS;
        b.tts_buffer = reinterpret_cast<void *>(&BufferSegmentFilledCallback);
        b.tts_second = g_rec.rec_event_log_map_addr;
        b.flags = PD_REC_EVENT_LOG_SIZE;
        b.tts_index = reinterpret_cast<void *>(&DmaCopy);
        b.tts_index_second = nullptr;
        int32_t r = DRTPF_PD_Tessim_Rec_SetTtsDataBuffer(&b, kPacket);
        if (r != 0)
            REC_ERR("DRTPF_PD_Tessim_Rec_SetTtsDataBuffer() 0x%08x\n", (unsigned)r);
        const bool paused = g_rec.pauseExternal || g_rec.pauseInternal;
        if (g_rec.rec_video_pid <= 0x1FFE && !paused) {
            r = DRTPF_PD_Tessim_Rec_Start();
            if (r != 0)
                REC_ERR("DRTPF_PD_Tessim_Rec_Start() 0x%08x\n", (unsigned)r);
            g_rec.pvr_rec_start_tick = now_ms();
        }
        g_rec.recordingTtsData = paused ? 2 : 1;
        g_rec.restartRequest = false;
    }
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_PauseRecordTtsData(uint32_t flag) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    g_rec.pauseExternal = flag != 0;
    pauseRecordTtsData(false);
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_SetNearFullBufPacketNum(uint32_t packet) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    g_rec.near_full_packet_num = packet;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_Debug_SetParentalRating(uint32_t rating) {
    if (rating > 255) {
        REC_ERR("パレンタルレートは 0 ～ 255 の範囲で設定してください\n");
        return 0;
    }
    pthread_mutex_lock(&g_rec.rec_mutex);
    g_rec.parental_rating_debug = rating;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

int32_t DRTPF_PD_Recorder_Debug_SetServiceId(uint32_t service_id) {
    pthread_mutex_lock(&g_rec.rec_mutex);
    g_rec.service_id_debug = service_id;
    if (g_rec.sec[kPat].enabled) {
        g_rec.pat_version = 255;
        set_match(kPat, 0x00, -1, -1);
        resync(kPat);
    }
    if (g_rec.rec_pmt_pid <= 0x1FFE)
        g_rec.rec_pmt_pid = 0;
    pthread_mutex_unlock(&g_rec.rec_mutex);
    return 0;
}

void BufferSegmentFilledCallback(uint32_t tts_start, uint32_t tts_end, uint32_t log_start, uint32_t log_end,
                                 uint32_t flags) {
    pthread_mutex_lock(&g_rec.rec_notify_mutex);
    auto &s = g_rec.segment;
    if (s.count != 0) {
        if (s.ttsEnd % PD_REC_TTS_RING_SIZE != tts_start % PD_REC_TTS_RING_SIZE)
            REC_ERR("TSデータが不連続？\n");
        if (s.logEnd % PD_REC_EVENT_LOG_SIZE != log_start % PD_REC_EVENT_LOG_SIZE)
            REC_ERR("EventLogデータが不連続？\n");
        s.ttsEnd = tts_end;
        s.logEnd = log_end;
        s.flags |= flags;
        s.count++;
        pthread_mutex_unlock(&g_rec.rec_notify_mutex);
        return;
    }
    s = {tts_start, tts_end, log_start, log_end, flags, 1};
    pthread_mutex_unlock(&g_rec.rec_notify_mutex);
    escape_ch1();
}

void PD_Recorder_GetTtsBuffers(uint8_t **ring, pd_rec_event_log_t **log) {
    if (ring != nullptr)
        *ring = g_rec.rec_ts_map_addr;
    if (log != nullptr)
        *log = g_rec.rec_event_log_map_addr;
}
