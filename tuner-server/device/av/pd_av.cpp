// AV controller: handles, pseudo decoder events, display check, other audio components.
#include "tuner-server/device/av/pd_av.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_time.h"

pthread_mutex_t gAudioMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gVideoMutex = PTHREAD_MUTEX_INITIALIZER;

struct _pd_av_handle_t {
    uint8_t index;
    uint16_t option;
    pd_av_filter_t *filter;
    uintptr_t user;
    _pmo_rwl_t lock;
    uint8_t status;
};

namespace {

constexpr const char *kSrc = "av_controller";
constexpr uint32_t kQueueLen = 16;
constexpr uint32_t kEmpty = 5;

struct Entry { uint32_t index; uint64_t reserved, code, value; uint32_t due; };

// The audio, video and other-component filters of the AV controller on demux channel 0.
uint32_t alloc_filter(uint32_t filter_no, void *user) {
    return DRTPF_PD_Demux_AllocatePidFilter(0, 1, filter_no, nullptr, 0, 1, user);
}

struct Av {
    // Guards hdls: a handle leaves its slot under it before it is freed, so a stale handle
    // is recognised and never freed twice. Taken before a handle's lock.
    pthread_mutex_t hdlMutex = PTHREAD_MUTEX_INITIALIZER;
    pd_av_handle_t *hdls[5] = {};
    Entry queue[kQueueLen];
    pthread_mutex_t qMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t qCond;
    std::vector<std::pair<uint32_t, uint32_t>> clips[32];  // id, size
    uint32_t nextClip = 0;
    uint32_t otherHdl[7] = {};
    uint16_t otherPid[7] = {};
    std::atomic<uint8_t> displayVideo{0};  // written under the video handle's lock
    uint32_t lastPcrNoUpdated = 0;
    uint32_t pidVideoPES = 8191;
    // Tone notifications, apart from the pseudo-event queue.
    pthread_mutex_t toneMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t toneCond;
    uint8_t tone[8] = {};
    uint32_t toneCount = 0;
};
Av *g = nullptr;

bool due_before(uint32_t a, uint32_t b, uint32_t ref) { return a - ref < b - ref; }

void set_notification(uint32_t index, uint64_t code, uint64_t value, uint32_t delay) {
    pthread_mutex_lock(&g->qMutex);
    uint32_t n = 0;
    while (n < kQueueLen && g->queue[n].index != kEmpty) ++n;
    if (n == kQueueLen) {
        PMO_ERR(kSrc, "キューが一杯で 擬似のAVイベント通知をセット出来ません\n");
        std::memmove(&g->queue[0], &g->queue[1], sizeof(Entry) * (kQueueLen - 1));
        n = kQueueLen - 1;
    }
    const uint32_t due = pmo_time_get_msec() + delay;
    uint32_t at = n;
    if (n > 0) {
        const uint32_t ref = g->queue[0].due;
        if (due_before(due, ref, ref) || due - ref > 0x80000000u) {
            at = 0;
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if (due_before(due, g->queue[i].due, ref)) { at = i; break; }
        }
    }
    std::memmove(&g->queue[at + 1], &g->queue[at], sizeof(Entry) * (n - at));
    g->queue[at] = {index, 0, code, value, due};
    if (n + 1 < kQueueLen) g->queue[n + 1].index = kEmpty;
    pthread_cond_broadcast(&g->qCond);
    pthread_mutex_unlock(&g->qMutex);
}

void clr_notification(uint32_t index) {
    pthread_mutex_lock(&g->qMutex);
    uint32_t w = 0;
    for (uint32_t r = 0; r < kQueueLen && g->queue[r].index != kEmpty; ++r)
        if (g->queue[r].index != index) g->queue[w++] = g->queue[r];
    for (uint32_t i = w; i < kQueueLen; ++i) g->queue[i].index = kEmpty;
    pthread_mutex_unlock(&g->qMutex);
}

pthread_mutex_t *kind_mutex(const pd_av_handle_t *h) { return h->index == PD_AV_INDEX_VIDEO ? &gVideoMutex : &gAudioMutex; }

pd_av_handle_t *new_handle(uint8_t index, uint32_t kind, uint32_t filterNo) {
    auto *h = new pd_av_handle_t{};
    h->index = index;
    pmo_rwl_init(&h->lock);
    if (kind) {
        h->filter = new pd_av_filter_t{};
        h->filter->kind = kind;
        h->filter->filterNo = filterNo;
        if (index == PD_AV_INDEX_AUDIO) pthread_mutex_lock(&gAudioMutex);
        pthread_mutex_lock(&gDemuxMutex);
        h->filter->demuxHdl = alloc_filter(filterNo, h);
        pthread_mutex_unlock(&gDemuxMutex);
        if (index == PD_AV_INDEX_AUDIO) pthread_mutex_unlock(&gAudioMutex);
    }
    g->hdls[index] = h;
    return h;
}

void post_tone(uint8_t code) {
    pthread_mutex_lock(&g->toneMutex);
    if (g->toneCount == 8) {
        std::memmove(&g->tone[0], &g->tone[1], 7);
        g->toneCount = 7;
    }
    g->tone[g->toneCount++] = code;
    pthread_cond_broadcast(&g->toneCond);
    pthread_mutex_unlock(&g->toneMutex);
}

bool clip_known(uint32_t id) {
    for (auto &c : g->clips[id % 32])
        if (c.first == id) return true;
    return false;
}

bool has_op(const pd_av_handle_t *h, const char *op) {
    // Empty operation slots by kind (see the operation table of the controller).
    const uint8_t i = h->index;
    if (!std::strcmp(op, "pause") || !std::strcmp(op, "resume")) return i == PD_AV_INDEX_AUDIO || i == PD_AV_INDEX_VIDEO;
    if (!std::strcmp(op, "add")) return i == PD_AV_INDEX_AAC || i == PD_AV_INDEX_PCM;
    if (!std::strcmp(op, "reset")) return i != PD_AV_INDEX_AAC && i != PD_AV_INDEX_TONE;
    return true;
}

}  // namespace

extern "C" {

int32_t PD_Av_Initialize(void) {
    if (g) return 0;
    g = new Av;
    pmo_cond_init(&g->qCond);
    pmo_cond_init(&g->toneCond);
    for (auto &e : g->queue) e.index = kEmpty;
    pthread_mutex_lock(&gDemuxMutex);
    for (uint32_t i = 0; i < 7; ++i) g->otherHdl[i] = alloc_filter(103 + i, &g->otherHdl[i]);
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_TsOut_Initialize();
}

void PD_Av_Finalize(void) {
    if (!g) return;
    for (uint8_t i = 0; i < 5; ++i) {
        pthread_mutex_lock(&g->hdlMutex);
        pd_av_handle_t *h = g->hdls[i];
        pthread_mutex_unlock(&g->hdlMutex);
        if (h) DRTPF_PD_Av_FreeAvHandle(h);
    }
    PD_TsOut_Finalize();
    pthread_cond_destroy(&g->qCond);
    pthread_cond_destroy(&g->toneCond);
    delete g;
    g = nullptr;
}

int32_t DRTPF_PD_Av_AllocAvHandle(uint8_t index, pd_av_handle_t **out) {
    if (index > 4 || !out) return PD_AV_BAD_ARGUMENT;
    if (!g) { *out = nullptr; return PD_AV_NOT_POSSIBLE; }
    pthread_mutex_lock(&g->hdlMutex);
    if (g->hdls[index]) *out = g->hdls[index];
    else if (index == PD_AV_INDEX_AUDIO) *out = new_handle(index, 3, 100);
    else if (index == PD_AV_INDEX_VIDEO) *out = new_handle(index, 4, 101);
    else *out = new_handle(index, 0, 0);
    pthread_mutex_unlock(&g->hdlMutex);
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_FreeAvHandle(pd_av_handle_t *h) {
    if (!g || !h) return PD_AV_NO_OPERATION;
    // Only a handle that is still in its slot is freed; the slot is emptied first, so a second
    // free of the same (now stale) handle finds nothing to do.
    pthread_mutex_lock(&g->hdlMutex);
    bool live = false;
    for (auto *&slot : g->hdls)
        if (slot == h) {
            slot = nullptr;
            live = true;
        }
    pthread_mutex_unlock(&g->hdlMutex);
    if (!live) return PD_AV_NO_OPERATION;
    // Wait for a call in progress on the handle before it goes.
    pmo_rwl_write_lock(&h->lock);
    pmo_rwl_write_unlock(&h->lock);
    if (h->filter) {
        pthread_mutex_lock(&gDemuxMutex);
        DRTPF_PD_Demux_FreePidFilter(0, h->filter->demuxHdl);
        pthread_mutex_unlock(&gDemuxMutex);
        delete h->filter;
    }
    pmo_rwl_destroy(&h->lock);
    delete h;
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_Start(pd_av_handle_t *h, uint32_t pid, uint16_t option) {
    if (!g || !h) return PD_AV_NO_OPERATION;
    h->option = option;
    const uint8_t i = h->index;
    if ((i == PD_AV_INDEX_AUDIO || i == PD_AV_INDEX_VIDEO) && pid > 8191) return PD_AV_BAD_ARGUMENT;
    int32_t rc = PD_AV_OK;
    pmo_rwl_write_lock(&h->lock);
    pthread_mutex_lock(kind_mutex(h));
    if (i == PD_AV_INDEX_AUDIO) {
        pthread_mutex_lock(&gDemuxMutex);
        DRTPF_PD_Demux_EnablePidFilter(0, h->filter->demuxHdl, static_cast<uint16_t>(pid));
        pthread_mutex_unlock(&gDemuxMutex);
        set_notification(0, 9, 2, 7);
        if (pid != 8191) {
            set_notification(0, 2, 0, 222);
            set_notification(0, 1, 0, 223);
            set_notification(0, 4, 1, 224);
        }
        h->status = 1;
    } else if (i == PD_AV_INDEX_VIDEO) {
        g->pidVideoPES = pid;
        pthread_mutex_lock(&gDemuxMutex);
        DRTPF_PD_Demux_EnablePidFilter(0, h->filter->demuxHdl, static_cast<uint16_t>(pid));
        pthread_mutex_unlock(&gDemuxMutex);
        set_notification(3, 1, 1, 1152);
        if (pid != 8191) set_notification(3, 3, 0, 1153);
        h->status = 1;
    } else if (i == PD_AV_INDEX_TONE) {
        h->status = 1;
        post_tone(PD_AV_TONE_STARTED);
    } else if (clip_known(pid)) {
        h->status = 1;
    } else {
        rc = PD_AV_BAD_ARGUMENT;
    }
    pthread_mutex_unlock(kind_mutex(h));
    pmo_rwl_write_unlock(&h->lock);
    return rc;
}

int32_t DRTPF_PD_Av_Stop(pd_av_handle_t *h) {
    if (!g || !h) return PD_AV_NO_OPERATION;
    pmo_rwl_write_lock(&h->lock);
    pthread_mutex_lock(kind_mutex(h));
    if (h->index == PD_AV_INDEX_AUDIO) {
        clr_notification(0);
        pthread_mutex_lock(&gDemuxMutex);
        DRTPF_PD_Demux_DisablePidFilter(0, h->filter->demuxHdl);
        pthread_mutex_unlock(&gDemuxMutex);
        set_notification(0, 10, 0, 3);
    } else if (h->index == PD_AV_INDEX_VIDEO) {
        pthread_mutex_lock(&gDemuxMutex);
        clr_notification(3);
        DRTPF_PD_Demux_DisablePidFilter(0, h->filter->demuxHdl);
        g->pidVideoPES = 8191;
        g->displayVideo = 0;
        g->lastPcrNoUpdated = 0;
        pthread_mutex_unlock(&gDemuxMutex);
    } else if (h->index == PD_AV_INDEX_TONE) {
        post_tone(PD_AV_TONE_STOPPED);
    }
    h->status = 0;
    pthread_mutex_unlock(kind_mutex(h));
    pmo_rwl_write_unlock(&h->lock);
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_Pause(pd_av_handle_t *h) {
    if (!g || !h || !has_op(h, "pause")) return PD_AV_NO_OPERATION;
    int32_t rc = PD_AV_OK;
    pmo_rwl_write_lock(&h->lock);
    pthread_mutex_lock(kind_mutex(h));
    if (h->index == PD_AV_INDEX_VIDEO && !(g->displayVideo == 1 && h->status == 1 && g->pidVideoPES != 8191))
        rc = PD_AV_NOT_POSSIBLE;
    else
        h->status = 2;
    pthread_mutex_unlock(kind_mutex(h));
    pmo_rwl_write_unlock(&h->lock);
    return rc;
}

int32_t DRTPF_PD_Av_Resume(pd_av_handle_t *h) {
    if (!g || !h || !has_op(h, "resume")) return PD_AV_NO_OPERATION;
    pmo_rwl_write_lock(&h->lock);
    pthread_mutex_lock(kind_mutex(h));
    h->status = 1;
    pthread_mutex_unlock(kind_mutex(h));
    pmo_rwl_write_unlock(&h->lock);
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_Reset(pd_av_handle_t *h, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (!g || !h || !has_op(h, "reset")) return PD_AV_NO_OPERATION;
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_AddRamAudio(pd_av_handle_t *h, void **data, uint32_t size, uint32_t *clip_id) {
    if (!g || !h || !has_op(h, "add")) return PD_AV_NO_OPERATION;
    const uint32_t id = g->nextClip++;
    g->clips[id % 32].push_back({id, size});
    if (data) *data = nullptr;
    if (clip_id) *clip_id = id;
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_RemoveRamAudio(pd_av_handle_t *h, uint32_t clip_id) {
    if (!g || !h || !has_op(h, "add")) return PD_AV_NO_OPERATION;
    auto &b = g->clips[clip_id % 32];
    for (auto it = b.begin(); it != b.end(); ++it)
        if (it->first == clip_id) { b.erase(it); break; }
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_GetNotification(pd_av_handle_t **handle, uint8_t *code, uint64_t *value, uint32_t timeout_ms) {
    if (!g || !handle || !code || !value) return PD_AV_BAD_ARGUMENT;
    *handle = nullptr;
    const uint32_t start = pmo_time_get_msec();
    pthread_mutex_lock(&g->qMutex);
    Entry e{};
    for (;;) {
        const uint32_t now = pmo_time_get_msec();
        if (g->queue[0].index != kEmpty) {
            const uint32_t due = g->queue[0].due;
            if (now - due <= due - now) { e = g->queue[0]; break; }
        }
        const uint32_t spent = now - start;
        if (timeout_ms != 0xFFFFFFFFu && spent >= timeout_ms) {
            pthread_mutex_unlock(&g->qMutex);
            return PD_AV_TIMEOUT;
        }
        if (g->queue[0].index == kEmpty && timeout_ms == 0xFFFFFFFFu) {
            pmo_cond_wait(&g->qCond, &g->qMutex);
        } else {
            uint32_t wait = timeout_ms == 0xFFFFFFFFu ? 0xFFFFFFFFu : timeout_ms - spent;
            if (g->queue[0].index != kEmpty) wait = std::min(wait, g->queue[0].due - now);
            pmo_cond_wait_timed(&g->qCond, &g->qMutex, wait);
        }
    }
    std::memmove(&g->queue[0], &g->queue[1], sizeof(Entry) * (kQueueLen - 1));
    g->queue[kQueueLen - 1].index = kEmpty;
    pthread_mutex_unlock(&g->qMutex);
    *code = static_cast<uint8_t>(e.code);
    *value = e.value;
    pthread_mutex_lock(&g->hdlMutex);
    pd_av_handle_t *h = e.index < 5 ? g->hdls[e.index] : nullptr;
    if (h && e.index == PD_AV_INDEX_VIDEO && e.code == 3 && e.value == 0) {
        // Under the video handle's lock, as Stop clears it and IsDisplayVideo reads it.
        pmo_rwl_write_lock(&h->lock);
        g->displayVideo = 1;
        pmo_rwl_write_unlock(&h->lock);
    }
    pthread_mutex_unlock(&g->hdlMutex);
    *handle = h;
    return *handle ? PD_AV_OK : PD_AV_NO_HANDLE;
}

int32_t DRTPF_PD_Av_GetToneNotification(uint8_t *code, uint32_t timeout_ms) {
    if (!g || !code) return PD_AV_BAD_ARGUMENT;
    const uint32_t start = pmo_time_get_msec();
    pthread_mutex_lock(&g->toneMutex);
    while (g->toneCount == 0) {
        if (timeout_ms == 0xFFFFFFFFu) {
            pmo_cond_wait(&g->toneCond, &g->toneMutex);
            continue;
        }
        const uint32_t spent = pmo_time_get_msec() - start;
        if (spent >= timeout_ms) {
            pthread_mutex_unlock(&g->toneMutex);
            return PD_AV_TIMEOUT;
        }
        pmo_cond_wait_timed(&g->toneCond, &g->toneMutex, timeout_ms - spent);
    }
    *code = g->tone[0];
    std::memmove(&g->tone[0], &g->tone[1], 7);
    --g->toneCount;
    pthread_mutex_unlock(&g->toneMutex);
    return PD_AV_OK;
}

uint8_t DRTPF_PD_Av_IsDisplayVideo(pd_av_handle_t *h, uint32_t *position) {
    if (!g || !h) return 0;
    pthread_mutex_lock(&g->hdlMutex);
    const bool video = h == g->hdls[PD_AV_INDEX_VIDEO];
    pthread_mutex_unlock(&g->hdlMutex);
    if (!video) return 0;
    pmo_rwl_read_lock(&h->lock);
    const uint8_t shown = g->displayVideo;
    uint32_t pcr = 0, stc = 0;
    if (shown == 1 && PD_Filter_GetLastPcrCurStc45Khz(&pcr, &stc) == 0) {
        if (pcr == 0) pcr = 0xFFFFFFFFu;
        const uint32_t d = std::min(pcr - stc, stc - pcr);
        uint32_t pos;
        if (d > 22500) {
            if (g->lastPcrNoUpdated == 0) g->lastPcrNoUpdated = pcr;
            pos = g->lastPcrNoUpdated + 22500;
        } else if (g->lastPcrNoUpdated == pcr) {
            pos = pcr + 22500;
        } else {
            g->lastPcrNoUpdated = 0;
            pos = stc;
        }
        if (position) *position = pos;
    }
    pmo_rwl_read_unlock(&h->lock);
    return shown;
}

uint8_t DRTPF_PD_Av_GetStatus(pd_av_handle_t *h) {
    if (!h) return 0;
    pmo_rwl_read_lock(&h->lock);
    const uint8_t s = h->status;
    pmo_rwl_read_unlock(&h->lock);
    return s;
}

pd_av_handle_t *DRTPF_PD_Av_GetAvHandle(uint8_t index) {
    if (!g || index > 4) return nullptr;
    pthread_mutex_lock(&g->hdlMutex);
    pd_av_handle_t *h = g->hdls[index];
    pthread_mutex_unlock(&g->hdlMutex);
    return h;
}
pd_av_filter_t *DRTPF_PD_Av_GetFilterHandle(pd_av_handle_t *h) { return h ? h->filter : nullptr; }
void DRTPF_PD_Av_SetUserData(pd_av_handle_t *h, uintptr_t v) { if (h) h->user = v; }
uintptr_t DRTPF_PD_Av_GetUserData(pd_av_handle_t *h) { return h ? h->user : 0; }
int32_t DRTPF_PD_Av_SetDualMono(pd_av_handle_t *h, uint32_t) {
    return (!h || h->index == PD_AV_INDEX_VIDEO || h->index == PD_AV_INDEX_TONE) ? PD_AV_BAD_ARGUMENT : PD_AV_OK;
}
int32_t DRTPF_PD_Av_SetMute(pd_av_handle_t *h, uint32_t) {
    return (!h || h->index == PD_AV_INDEX_VIDEO) ? PD_AV_BAD_ARGUMENT : PD_AV_OK;
}
int32_t DRTPF_PD_Av_GetPictureInfo(pd_av_picture_info_t *o) {
    if (!o) return PD_AV_BAD_ARGUMENT;
    o->aspect = 3; o->frameRate = 2; o->scan = 0;
    o->width = o->displayWidth = 1920;
    o->height = o->displayHeight = 1080;
    return PD_AV_OK;
}
int32_t DRTPF_PD_Av_GetAudioInfo(pd_av_audio_info_t *o) {
    if (!o) return PD_AV_BAD_ARGUMENT;
    o->samplingFrequency = 3;
    o->channels = 2;
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_SetPidOtherAudioComponents(const uint32_t *pids, int32_t count) {
    if (!g) return PD_AV_NOT_POSSIBLE;
    if (count > 7) {
        PMO_ERR(kSrc, "Too many pid audio components %d\n", count);
        return PD_AV_BAD_ARGUMENT;
    }
    pthread_mutex_lock(&gDemuxMutex);
    for (int32_t i = 0; i < 7; ++i) {
        const uint16_t want = (pids && i < count) ? static_cast<uint16_t>(pids[i]) : 0;
        if (want == g->otherPid[i]) continue;
        if (want) DRTPF_PD_Demux_EnablePidFilter(0, g->otherHdl[i], want);
        else DRTPF_PD_Demux_DisablePidFilter(0, g->otherHdl[i]);
        g->otherPid[i] = want;
    }
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_AV_OK;
}

int32_t DRTPF_PD_Av_DisablePidOtherAudioComponents(void) {
    if (!g) return PD_AV_NOT_POSSIBLE;
    pthread_mutex_lock(&gDemuxMutex);
    for (int32_t i = 0; i < 7; ++i)
        if (g->otherPid[i]) { DRTPF_PD_Demux_DisablePidFilter(0, g->otherHdl[i]); g->otherPid[i] = 0; }
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_AV_OK;
}

uint16_t PD_Av_GetPidOtherAudioComponent(int32_t i) { return (g && i >= 0 && i < 7) ? g->otherPid[i] : 0; }
void PD_Av_SetPID4TsOut(uint32_t, uint16_t) {}

int32_t DRTPF_PD_Av_GetTTSDataFreeBuf(uint8_t **address, uint32_t *size) {
    uint8_t *top = PD_TsOut_PlaybackBuffer();
    if (address) *address = top ? top + 192 : nullptr;
    if (size) *size = 2096960;
    return PD_AV_OK;
}
int32_t DRTPF_PD_Av_GetTTSDataFreeBufNum(void) { return 0; }
int32_t DRTPF_PD_Av_SendTTSData(uint8_t *address, uint32_t length) {
    uint8_t *top = PD_TsOut_PlaybackBuffer();
    uint8_t *lo = top ? top + 192 : nullptr, *hi = top ? top + 0x200000 : nullptr;
    if (top && address >= lo && address <= hi && address + length >= lo && address + length <= hi) {
        PMO_ERR(kSrc, "nothing free tts data buffer\n");
        return PD_AV_NOT_POSSIBLE;
    }
    PMO_ERR(kSrc, "bad data address 0x%p (0x%08x-0x%08x)\n", static_cast<void *>(address),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lo)), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hi)));
    return PD_AV_BAD_ARGUMENT;
}
static void not_support(int line) { pmo_printf("%s[%4d]: not support\n", kSrc, line); }
int32_t DRTPF_PD_Av_GetPtsStc(pd_av_handle_t *, uint64_t *) {
    not_support(__LINE__);
    return PD_AV_NOT_POSSIBLE;
}
int32_t DRTPF_PD_Av_SetVideoPid(pd_av_handle_t *, uint16_t) {
    not_support(__LINE__);
    return PD_AV_OK;
}
void DRTPF_PD_Av_SetVideoPlaySpeed(pd_av_handle_t *, uint32_t) { not_support(__LINE__); }
void DRTPF_PD_Av_SetVideoStartPts(pd_av_handle_t *, uint32_t) { not_support(__LINE__); }
void DRTPF_PD_Av_SetVideoFreezePts(pd_av_handle_t *, uint32_t) { not_support(__LINE__); }
void DRTPF_PD_Av_ClearVideoFreezePts(pd_av_handle_t *, uint32_t) { not_support(__LINE__); }

}  // extern "C"
