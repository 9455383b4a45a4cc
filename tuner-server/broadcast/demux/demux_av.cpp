// AV demux: start, stop and restart of the main audio and video decoders with the PCR filter,
// the decoder-notification task, the picture's display detection and error mute, and the
// delayed audio unmute. A pending audio request is answered exactly once: by the decoder's
// notification, by a later request that replaces it (0), or with 0x8000000a when a decoder call
// fails.
//
// Lock order: _videoDispRwl, then a control's lock, then _avStatusLock.
#include <atomic>
#include <cstring>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_sync.h"

namespace demux {
namespace {

// Start and restart requests are checked for bad PIDs and wrong states first, then carried out in
// the order PCR, video, audio. PCR and video finish within the call. Audio finishes only when the
// decoder notifies, so its request is parked in the audio control together with a callback that
// DemuxManagerAvPolling runs on the next notification. The same loop detects the first displayed
// picture, notices a stalled one and ends the delayed audio unmute. g_avReady marks the time
// between DemuxAvInitialize and DemuxAvShutdown, when the handles and locks exist.
constexpr uint32_t kForever = 0xFFFFFFFFu;

// State of one decoder. lock guards pid, request, hasRequest and notify; status is atomic as well,
// so idle checks can read it without the lock. hasRequest is true while request still owes its
// sender a reply, and notify is the step to run when the decoder next reports.
struct av_ctrl_t {
    pd_av_handle_t *hdl;
    uint16_t pid;
    std::atomic<uint8_t> status;
    uint8_t index;
    _event_t request;
    bool hasRequest;
    _pmo_rwl_t lock;
    notify_fn notify;
};

av_ctrl_t _avCtrls[DEMUX_AV_CONTROLS];
uint8_t _audioCurrChNum = 255;
// The last notification code other than 1; a start sets it to -1. The value 10 tells stop and
// restart requests that the decoder has already stopped.
int32_t _audioLastNotify = -1;
// Set when a stop or restart comes while the decoder is still starting; the decoder is then
// stopped at notification 9, not at the request.
uint8_t _audioStopAfterStart = 0;
uint8_t _audioStopByInputEmpty = 0;
uint32_t _audioMute = 0;
_pmo_stopwatch_t _waitAudioUnMuteSw;

_pmo_rwl_t _videoDispRwl;
uint8_t _videoMute = 0;
uint8_t _forceMute = 0;
std::atomic<uint8_t> _videoStarted{0};
// 1 from a sync or sequence notification until the first displayed picture, a stop or a forced
// mute. While it is set, check_display leaves the picture state alone.
uint8_t _waitDisplay = 0;
uint32_t _lastPts = 0;
uint32_t _ptsDiffCnt = 0;

pthread_mutex_t _avStatusLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t _avStatusCond;
std::atomic<bool> g_avReady{false};
// Keeps the polling task from sleeping for a clip while main audio and video are both idle;
// set_notify_operation sets it and clip_done clears it.
std::atomic<bool> g_clipBusy{false};

av_ctrl_t &audio() { return _avCtrls[DEMUX_AV_MAIN_AUDIO]; }
av_ctrl_t &video() { return _avCtrls[DEMUX_AV_VIDEO]; }

// The store and the broadcast share _avStatusLock with the polling task's idle test, so a change
// cannot fall between that test and its wait and leave the task asleep.
void set_status(av_ctrl_t &c, uint8_t s) {
    pthread_mutex_lock(&_avStatusLock);
    c.status = s;
    pmo_cond_broadcast(&_avStatusCond);
    pthread_mutex_unlock(&_avStatusLock);
}

uint32_t dtv_state() {
    uint32_t s = 0;
    drtpf_model_peers().dtv_dispatcher_get_state(&s);
    return s;
}

// Parks a request until the decoder notifies. One already parked is answered with 0 first, since
// its slot is overwritten and its sender would otherwise get no reply.
void store_request(av_ctrl_t &c, const _event_t &e) {
    if (c.hasRequest) send_reply(c.request, 0);
    c.request = e;
    c.hasRequest = true;
}

void answer_request(av_ctrl_t &c, uint32_t result) {
    if (!c.hasRequest) return;
    send_reply(c.request, result);
    c.hasRequest = false;
}

// __setAudioMute: the demux never mutes the decoder itself; the user's flag only keeps it
// from unmuting.
void set_audio_mute_state() {
    if (_audioMute == 0) dev().av_set_mute(audio().hdl, 0);
    drtpf_model_peers().io_set_audio_mute(0);
    DMX_AUDIO("AMUTE: FALSE\n");
}

// __checkVideoMute, under _videoDispRwl: 1 muted, 0 shown.
uint32_t check_video_mute() {
    if (!_videoMute && _videoStarted.load()) {
        // In a dispatcher state other than 3 the answer is muted, but the output itself is left as
        // it is.
        if (dtv_state() != 3) return 1;
        drtpf_model_peers().io_set_video_mute(0);
        DMX_AUDIO("VMUTE: FALSE\n");
        return 0;
    }
    drtpf_model_peers().io_set_video_mute(1);
    DMX_AUDIO("VMUTE: TRUE\n");
    return 1;
}

// Takes _videoDispRwl, so callers run it before they lock the video control. Clearing _lastPts
// lets the next stream's first PTS count as progress even when it is lower than the old one.
void mute_video_by_stop() {
    pmo_rwl_write_lock(&_videoDispRwl);
    drtpf_model_peers().io_set_video_mute(1);
    _waitDisplay = 0;
    _videoStarted = 0;
    _lastPts = 0;
    pmo_rwl_write_unlock(&_videoDispRwl);
}

void start_unmute_wait(int32_t ms) {
    pmo_stopwatch_init(&_waitAudioUnMuteSw, ms);
    pmo_stopwatch_start(&_waitAudioUnMuteSw);
}

void stop_audio_decoder_prepare() {
    pmo_stopwatch_stop(&_waitAudioUnMuteSw);
    set_audio_mute_state();
    _audioStopByInputEmpty = 0;
    dev().output_set_spdif_aac_running(0);
}

void audio_notify_operation_start_stream(uint32_t, uint8_t code, uint64_t);
void audio_notify_operation_stop_stream(uint32_t, uint8_t code, uint64_t);

// The state changes before the reply goes out, so that a caller reading it after the reply
// sees the new one.
void finish_stop_locked(av_ctrl_t &c) {
    if (c.status == DEMUX_AUDIO_STOPPING) {
        set_status(c, DEMUX_AUDIO_IDLE);
        c.pid = kNoPid;
        c.notify = nullptr;
    } else {
        DMX_AUDIO("  nothing to do\n");
    }
    answer_request(c, 0);
}

// Notification 9 after a stop was deferred: stop the decoder now. false when that failed.
bool deferred_stop_locked(av_ctrl_t &c) {
    _audioStopAfterStart = 0;
    stop_audio_decoder_prepare();
    if (dev().av_stop(c.hdl) == 0) return true;
    DMX_ERR("can't stop audio\n");
    return false;
}

void audio_notify_operation_start_stream(uint32_t, uint8_t code, uint64_t) {
    av_ctrl_t &c = audio();
    pmo_rwl_write_lock(&c.lock);
    if (code == 9) {
        if (c.status == DEMUX_AUDIO_STARTING) {
            // With a picture already running the sound opens after 500 ms; without one it waits up
            // to 2000 ms, and the polling task shortens that when a picture appears.
            start_unmute_wait(_videoStarted.load() ? 500 : 2000);
            set_status(c, DEMUX_AUDIO_RUNNING);
            c.notify = nullptr;
        } else {
            DMX_AUDIO("  nothing to do\n");
        }
        answer_request(c, 0);
    } else {
        DMX_AUDIO("start : invalid type %d\n", code);
    }
    pmo_rwl_write_unlock(&c.lock);
}

void audio_notify_operation_stop_stream(uint32_t, uint8_t code, uint64_t) {
    av_ctrl_t &c = audio();
    pmo_rwl_write_lock(&c.lock);
    if (code == 9 && _audioStopAfterStart) {
        // When the deferred stop is accepted the request stays parked until 10 arrives; when it
        // fails, the stop is finished here without waiting for 10.
        if (!deferred_stop_locked(c)) finish_stop_locked(c);
    } else if (code == 10) {
        finish_stop_locked(c);
    } else {
        DMX_AUDIO("stop : invalid type %d\n", code);
    }
    pmo_rwl_write_unlock(&c.lock);
}

// Starts the main audio decoder for the request stored in the control (lock held).
bool start_audio_locked(av_ctrl_t &c, uint16_t pid, uint16_t transaction) {
    // The control's lock stays held until STARTING is stored, so a quick notification 9 waits at
    // the lock and then finds the state it needs.
    c.notify = audio_notify_operation_start_stream;
    pmo_stopwatch_stop(&_waitAudioUnMuteSw);
    set_audio_mute_state();
    const int32_t rc = dev().av_start(c.hdl, pid, transaction);
    _audioLastNotify = -1;
    if (rc != 0) {
        c.notify = nullptr;
        // Answers the parked request here; a caller that sees false must not send a second reply.
        answer_request(c, DRTPF_ERR_DEPENDENCY);
        return false;
    }
    c.pid = pid;
    set_status(c, DEMUX_AUDIO_STARTING);
    return true;
}

// A restart is two waits on one parked request: 10 from the old stream starts the decoder with the
// request's audio PID, and 9 from the new one, handled by audio_notify_operation_start_stream,
// sends the reply. If the old stream was still starting, its 9 comes first and only triggers the
// stop; should that stop fail, the start follows at once.
void audio_notify_operation_restart_stream(uint32_t, uint8_t code, uint64_t) {
    av_ctrl_t &c = audio();
    pmo_rwl_write_lock(&c.lock);
    bool start = code == 10;
    if (code == 9 && _audioStopAfterStart) start = !deferred_stop_locked(c);
    else if (code != 10) DMX_AUDIO("restart : invalid type %d\n", code);
    if (start) {
        DMX_AUDIO("  audio_notify => start_stream\n");
        const _event_t req = c.request;
        start_audio_locked(c, static_cast<uint16_t>(req.params[0]), req.header.transactionId);
    }
    pmo_rwl_write_unlock(&c.lock);
}

// PIDs in a transport stream are 13 bits wide, so 8191 is the highest; kNoPid passes because it
// marks a part the request leaves alone.
bool pid_bad(uint64_t pid) { return pid != kNoPid && pid > 8191; }

uint8_t pcr_running() {
    uint8_t s = 0;
    Demux_GetFilterStatus(DEMUX_FID_PCR, &s);
    return s;
}

void print_pids(const char *what, const _event_t &e) {
    DMX_INFO("%s\n", what);
    DMX_INFO("  audio pid = 0x%04x\n", static_cast<unsigned>(e.params[0]));
    DMX_INFO("  video pid = 0x%04x\n", static_cast<unsigned>(e.params[3]));
    DMX_INFO("  pcr pid   = 0x%04x\n", static_cast<unsigned>(e.params[4]));
    DMX_INFO("  dual mono = %d\n", static_cast<int>(e.params[1]));
}

// Sends the picture's format only when all four values are known. If one is still 0 at the first
// displayed picture, no notification goes out and the video output is unmuted here instead.
void send_video_info(uint32_t displayed) {
    pd_av_picture_info_t pi{};
    if (dev().av_get_picture_info(&pi) == 0 && pi.aspect != 0 && pi.frameRate != 0 && pi.width != 0 &&
        pi.height != 0) {
        send_notify(NOTIFY_DEMUX_VIDEO_INFO_CHANGED, pi.frameRate, pi.aspect, pi.width, pi.height, displayed);
        if (displayed) DMX_DBG("NOTIFY_DEMUX_VIDEO_INFO_CHANGED\n");
    } else if (displayed) {
        drtpf_model_peers().io_set_video_mute(0);
    }
}

// Goes through the dispatcher's queue because the notification handler calls it with the audio
// control locked, and RcvRestartPlayReq takes that same lock. It names only an audio PID, and 255
// leaves the dual-mono mode unchanged.
void post_restart(uint16_t pid) {
    _event_t e;
    drtpfevent_initialize(&e, DEMUX_REQUEST_RESTART_PLAY, 0, 0, pid, 255, 255, 0xFFFF, 0xFFFF);
    drtpfevent_post(gDtvQueue.load(), e);
}

// Applies an error mute. _forceMute wins over the argument: while it is set, a call with mute 0
// still leaves _videoMute at 1. hadForce says that a forced mute was in place before the call.
// _videoDispRwl is released before the audio lock is taken.
void set_video_mute(uint32_t mute, bool hadForce) {
    pmo_rwl_write_lock(&_videoDispRwl);
    DMX_AUDIO("mute=%s, video start=%s\n", mute ? "TRUE" : "FALSE", _videoStarted.load() ? "TRUE" : "FALSE");
    const uint8_t wasMuted = _videoMute;
    _videoMute = _forceMute ? 1 : static_cast<uint8_t>(mute != 0);
    if (mute || _forceMute) {
        _videoStarted = 0;
    } else if (wasMuted) {
        // Leaving a mute restarts a running decoder on its stored PID with _videoStarted at 0, so
        // the output stays muted until the polling task sees the picture again.
        av_ctrl_t &v = video();
        pmo_rwl_write_lock(&v.lock);
        if (v.status != 0) {
            int32_t rc = dev().av_stop(v.hdl);
            if (rc != 0) DMX_ERR("can't stop video decode %d\n", rc);
            _videoStarted = 0;
            rc = dev().av_start(v.hdl, v.pid, 0);
            if (rc != 0) DMX_ERR("can't start video decode %d\n", rc);
        }
        pmo_rwl_write_unlock(&v.lock);
    }
    check_video_mute();
    const bool stillMuted = _videoMute != 0;
    const bool forced = _forceMute != 0;
    pmo_rwl_write_unlock(&_videoDispRwl);
    av_ctrl_t &a = audio();
    pmo_rwl_write_lock(&a.lock);
    if (mute) {
        pmo_stopwatch_stop(&_waitAudioUnMuteSw);
        set_audio_mute_state();
    } else if (!forced && a.status == DEMUX_AUDIO_RUNNING) {
        // After a forced mute the sound waits up to 2000 ms for the picture to return; otherwise
        // its state is applied at once.
        if (stillMuted || hadForce) start_unmute_wait(2000);
        else set_audio_mute_state();
    }
    pmo_rwl_write_unlock(&a.lock);
}

av_ctrl_t *ctrl_of(pd_av_handle_t *h) {
    if (h == nullptr) return nullptr;
    for (av_ctrl_t &c : _avCtrls)
        if (c.hdl == h) return &c;
    return nullptr;
}

// Waits up to w ms for a decoder notification, in slices so that a shutdown is seen.
int32_t wait_notification(pd_av_handle_t **h, uint8_t *code, uint64_t *value, uint32_t w) {
    uint32_t left = w;
    for (;;) {
        // With 250 ms left the slices are 100, 100 and 50. kForever is not counted down, so time
        // alone does not end that wait.
        const uint32_t slice = left == kForever || left > 100 ? 100 : left;
        const int32_t rc = dev().av_get_notification(h, code, value, slice);
        if (rc != PD_AV_TIMEOUT || stopping()) return rc;
        if (left != kForever) {
            left -= slice;
            if (left == 0) return PD_AV_TIMEOUT;
        }
    }
}

// The time-out check of the polling task: is the picture still advancing?
bool check_display() {
    bool shown = false;
    pmo_rwl_write_lock(&_videoDispRwl);
    const uint8_t st = dev().av_get_status(video().hdl);
    if ((st == 1 || st == 2) && !_waitDisplay) {
        uint32_t v = 0;
        if (dev().av_is_display_video(video().hdl, &v)) {
            // With _lastPts at 9000, another reading of 9000 makes the count 1 and keeps the
            // picture; a second makes it 2 and clears _videoStarted, which mutes the output below.
            // A lower value also counts as no progress but becomes the new _lastPts, so the next
            // higher one restores the picture.
            if (v > _lastPts) {
                _videoStarted = 1;
                _ptsDiffCnt = 0;
            } else {
                DMX_AUDIO("pts=%u, lastPts=%u (%d)\n", v, _lastPts, static_cast<int>(_ptsDiffCnt));
                _ptsDiffCnt++;
                if (_ptsDiffCnt >= 2) _videoStarted = 0;  // a second check without progress
            }
            _lastPts = v;
        } else {
            DMX_AUDIO("IsDisplayVideo is FALSE\n");
            _ptsDiffCnt = 0;
            _videoStarted = 0;
        }
        DMX_AUDIO("mute=%s, video start=%s\n", _videoMute ? "TRUE" : "FALSE", _videoStarted.load() ? "TRUE" : "FALSE");
        shown = check_video_mute() == 0;
    }
    pmo_rwl_write_unlock(&_videoDispRwl);
    return shown;
}

// Runs the control's callback first, then the bookkeeping for main audio. The pointer is copied
// under the read lock and called after its release, because the main audio callbacks take the
// write lock themselves.
void handle_audio_notification(av_ctrl_t &c, uint8_t code, uint64_t value) {
    DMX_AUDIO("audio notify %d:%d\n", c.index, code);
    pmo_rwl_read_lock(&c.lock);
    notify_fn fn = c.notify;
    pmo_rwl_read_unlock(&c.lock);
    if (fn != nullptr) fn(c.index, code, value);
    else DMX_AUDIO("audio_notify is null (ctrl->type=%d)\n", c.index);
    if (c.index != DEMUX_AV_MAIN_AUDIO) return;
    pmo_rwl_write_lock(&c.lock);
    switch (code) {
        case 1: {
            pd_av_audio_info_t ai{};
            dev().av_get_audio_info(&ai);
            _audioCurrChNum = static_cast<uint8_t>(ai.channels);
            dev().output_set_audio_fs(ai.samplingFrequency);
            if (_audioCurrChNum != 255) dev().output_set_audio_channels(ai.channels);
            _audioStopByInputEmpty = 0;
            dev().output_set_spdif_aac_running(1);
            break;
        }
        case 2:
            // Notification 14 switches the S/PDIF AAC flag off; the next 2 switches it on again,
            // and a 2 without a 14 before it changes nothing.
            if (_audioStopByInputEmpty) {
                _audioStopByInputEmpty = 0;
                dev().output_set_spdif_aac_running(1);
            }
            break;
        case 3:
            DMX_INFO("AVSYNC_GIVEUP\n");
            if (c.pid != kNoPid) {
                DMX_INFO(" => restart audio decode. audio_pid[0x%x]\n", c.pid);
                post_restart(c.pid);
            }
            break;
        case 10: _audioCurrChNum = 255; break;
        case 14:
            dev().output_set_spdif_aac_running(0);
            _audioStopByInputEmpty = 1;
            break;
        default: break;
    }
    // Code 1 is left out so that a format report cannot hide an earlier 10 from the stop and
    // restart requests.
    if (code != 1) _audioLastNotify = code;
    pmo_rwl_write_unlock(&c.lock);
}

}  // namespace

// Installs a control's callback and wakes the polling task, which may be asleep while both main
// decoders are idle. Passing null leaves g_clipBusy as it is; clip_done clears it.
void set_notify_operation(uint32_t index, notify_fn fn) {
    if (index >= DEMUX_AV_CONTROLS) return;
    av_ctrl_t &c = _avCtrls[index];
    pmo_rwl_write_lock(&c.lock);
    c.notify = fn;
    pmo_rwl_write_unlock(&c.lock);
    if (fn != nullptr) g_clipBusy = true;
    wake_av_polling();
}

void wake_av_polling() {
    pthread_mutex_lock(&_avStatusLock);
    pmo_cond_broadcast(&_avStatusCond);
    pthread_mutex_unlock(&_avStatusLock);
}

bool main_audio_idle() { return audio().status.load() == DEMUX_AUDIO_IDLE; }

pd_filter_handle_t *DemuxAvGetFilterHandle(uint8_t id) {
    if (!g_avReady) return nullptr;
    pd_av_handle_t *h = id == DEMUX_FID_AUDIO_ES ? audio().hdl : id == DEMUX_FID_VIDEO_ES ? video().hdl : nullptr;
    if (h == nullptr) return nullptr;
    return reinterpret_cast<pd_filter_handle_t *>(dev().av_get_filter_handle(h));
}

pd_av_handle_t *DemuxAvGetAvHandle(uint8_t index) {
    return g_avReady && index < DEMUX_AV_CONTROLS ? _avCtrls[index].hdl : nullptr;
}

// Sets the controls and flags to idle and raises g_avReady last, so that callers testing it do not
// meet a lock or handle not yet set up. A handle that cannot be allocated stays null, and ctrl_of
// does not match it.
void DemuxAvInitialize() {
    pmo_rwl_init(&_videoDispRwl);
    pmo_cond_init(&_avStatusCond);
    for (uint8_t i = 0; i < DEMUX_AV_CONTROLS; i++) {
        av_ctrl_t &c = _avCtrls[i];
        c.hdl = nullptr;
        c.pid = kNoPid;
        c.status = 0;
        c.index = i;
        std::memset(&c.request, 0, sizeof(c.request));
        c.hasRequest = false;
        c.notify = nullptr;
        pmo_rwl_init(&c.lock);
        dev().av_alloc(i, &c.hdl);
        if (c.hdl != nullptr) dev().av_set_user_data(c.hdl, reinterpret_cast<uintptr_t>(&c));
    }
    dev().output_connect_audio();
    clip_initialize();
    _videoMute = _forceMute = _waitDisplay = 0;
    _videoStarted = 0;
    _lastPts = _ptsDiffCnt = 0;
    _audioMute = 0;
    _audioStopAfterStart = _audioStopByInputEmpty = 0;
    _audioLastNotify = -1;
    _audioCurrChNum = 255;
    pmo_stopwatch_init(&_waitAudioUnMuteSw, 0);
    g_clipBusy = false;
    g_avReady = true;
    DMX_INFO("audio unmute is forced in __setAudioMute\n");
}

void DemuxAvClear() {
    pmo_rwl_write_lock(&_videoDispRwl);
    _videoMute = 0;
    _videoStarted = 0;
    pmo_rwl_write_unlock(&_videoDispRwl);
    _audioMute = 0;
}

// The polling task must have ended before this runs, since it uses the locks and the condition
// destroyed here. A second call returns at the first test.
void DemuxAvShutdown() {
    if (!g_avReady) return;
    g_avReady = false;
    for (av_ctrl_t &c : _avCtrls) {
        pmo_rwl_destroy(&c.lock);
        c.hdl = nullptr;
    }
    pmo_rwl_destroy(&_videoDispRwl);
    pthread_cond_destroy(&_avStatusCond);
}

// Each pass waits up to w ms for a notification, handles it or checks the picture on a time-out,
// then looks at the display wait and the audio unmute. w starts unlimited; later it is 37 while a
// first picture is awaited, 50 while the unmute stopwatch runs and 1000 otherwise.
void DemuxManagerAvPolling(_pmo_taskinfo_t *task) {
    uint32_t w = kForever;
    for (;;) {
        while (task->state.load() == 0 && !stopping())
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
        pthread_mutex_lock(&_avStatusLock);
        while (!stopping() && audio().status.load() == 0 && video().status.load() == 0 && !g_clipBusy.load())
            pmo_cond_wait(&_avStatusCond, &_avStatusLock);
        pthread_mutex_unlock(&_avStatusLock);
        if (stopping()) return;
        pd_av_handle_t *h = nullptr;
        uint8_t code = 0;
        uint64_t value = 0;
        const int32_t rc = wait_notification(&h, &code, &value, w);
        if (stopping()) return;
        bool shown = false;
        if (rc == PD_AV_TIMEOUT) {
            shown = check_display();
        } else if (rc == 0) {
            av_ctrl_t *c = ctrl_of(h);
            if (c == &video()) {
                DMX_AUDIO("video notify %d\n", code);
                if (code == 3 && value == 0) {
                    DMX_AUDIO("TSP_VIDEO_EVENT_SYNCED ON\n");
                    pmo_rwl_write_lock(&_videoDispRwl);
                    _waitDisplay = 1;
                    _videoStarted = 1;
                    pmo_rwl_write_unlock(&_videoDispRwl);
                } else if (code == 1) {
                    DMX_AUDIO("TSP_VIDEO_EVENT_SEQUENCE_CHANGE\n");
                    send_video_info(0);
                    pmo_rwl_write_lock(&_videoDispRwl);
                    _videoStarted = 1;
                    _waitDisplay = 1;
                    pmo_rwl_write_unlock(&_videoDispRwl);
                }
                w = 37;
            } else if (c != nullptr) {
                handle_audio_notification(*c, code, value);
            }
        }
        // Display wait: the first displayed picture after a sync or sequence notification.
        pmo_rwl_write_lock(&_videoDispRwl);
        // Without this the loop would go on polling every 37 ms for a picture that the mute test
        // below rejects.
        if (_forceMute) _waitDisplay = 0;
        if (_waitDisplay == 1) {
            uint32_t v = 0;
            if (!_videoMute && _videoStarted.load() && dev().av_is_display_video(video().hdl, &v)) {
                if (v > _lastPts) _lastPts = v;
                DMX_INFO("########## video start decode\n");
                send_video_info(1);
                _waitDisplay = 0;
                _ptsDiffCnt = 0;
                shown = true;
                w = 1000;
            }
        } else {
            w = 1000;
        }
        pmo_rwl_write_unlock(&_videoDispRwl);
        // Delayed audio unmute; the stopwatch is the main audio control's, under its lock.
        av_ctrl_t &a = audio();
        pmo_rwl_write_lock(&a.lock);
        const uint32_t st = pmo_stopwatch_ask(&_waitAudioUnMuteSw);
        if (st == PMO_STOPWATCH_RUNNING && w == 1000) w = 50;
        else if (st == PMO_STOPWATCH_STOPPED && w == 50) w = 1000;
        const int32_t elapsed = pmo_stopwatch_elapse_msec(&_waitAudioUnMuteSw);
        // If the wait began with 2000 ms and a picture is first shown at 700 ms, the sound opens
        // at once. If it is shown at 300 ms, the limit drops to 500 instead and a later pass opens
        // the sound.
        if (st == PMO_STOPWATCH_EXPIRED || (st == PMO_STOPWATCH_RUNNING && shown && elapsed >= 500)) {
            if (a.status == DEMUX_AUDIO_RUNNING) {
                pmo_stopwatch_stop(&_waitAudioUnMuteSw);
                set_audio_mute_state();
            }
        } else if (st == PMO_STOPWATCH_RUNNING && shown) {
            pmo_stopwatch_change_timeup(&_waitAudioUnMuteSw, 500);
        }
        pmo_rwl_write_unlock(&a.lock);
    }
}

void clip_done() { g_clipBusy = false; }

// PIDs and states are tested before the first device call, so a request refused there changes
// nothing. On success the reply is sent here only when no audio was asked for; otherwise
// notification 9 brings it.
void RcvStartPlayReq(const _event_t &e) {
    const uint64_t apid = e.params[0], vpid = e.params[3], ppid = e.params[4];
    if (pid_bad(apid) || pid_bad(vpid) || pid_bad(ppid)) return send_reply(e, DRTPF_ERR_BAD_ARGUMENT);
    if (apid != kNoPid && audio().status != 0) {
        DMX_ERR("###### audio is not idle %d %p\n", audio().status.load(), static_cast<void *>(audio().hdl));
        return send_reply(e, DRTPF_ERR_BUSY);
    }
    if (vpid != kNoPid && video().status != 0) {
        DMX_ERR("###### video is not idle %d\n", video().status.load());
        return send_reply(e, DRTPF_ERR_BUSY);
    }
    if (ppid != kNoPid && pcr_running()) {
        DMX_ERR("###### pcr is not idle %d\n", pcr_running());
        return send_reply(e, DRTPF_ERR_BUSY);
    }
    print_pids("RcvStartPlayReq", e);
    const uint16_t tr = e.header.transactionId;
    if (ppid != kNoPid && filter_start(DEMUX_FID_PCR, static_cast<uint16_t>(ppid), tr, DEMUX_TIMEOUT_NEVER, 1, 0) != 0)
        return send_reply(e, DRTPF_ERR_DEPENDENCY);
    if (vpid != kNoPid) {
        av_ctrl_t &v = video();
        pmo_rwl_write_lock(&v.lock);
        const int32_t rc = dev().av_start(v.hdl, static_cast<uint32_t>(vpid), tr);
        if (rc == 0) {
            set_status(v, 2);
            v.pid = static_cast<uint16_t>(vpid);
        }
        pmo_rwl_write_unlock(&v.lock);
        if (rc != 0) return send_reply(e, DRTPF_ERR_DEPENDENCY);
    }
    bool waits = false;
    if (apid != kNoPid) {
        av_ctrl_t &a = audio();
        pmo_rwl_write_lock(&a.lock);
        DMX_AUDIO("  audio_notify => start_stream\n");
        if (a.hasRequest) send_reply(a.request, 0);
        a.hasRequest = false;
        a.request = e;
        a.hasRequest = true;
        if (!start_audio_locked(a, static_cast<uint16_t>(apid), tr)) {
            DMX_AUDIO("  audio_notify => NULL\n");
            pmo_rwl_write_unlock(&a.lock);
            return;  // answered with 0x8000000a
        }
        waits = true;
        pmo_rwl_write_unlock(&a.lock);
    }
    if (e.params[1] != 255) dev().av_set_dual_mono(audio().hdl, static_cast<uint32_t>(e.params[1]));
    if (!waits) send_reply(e, 0);
}

// A params[0] of 7 stops PCR, video and audio, in that order; 1 stops audio alone. A PCR or video
// failure is answered at once and leaves the parts after it untouched. A part already idle is
// passed over and still yields 0.
void RcvStopPlayReq(const _event_t &e) {
    const uint32_t bits = static_cast<uint32_t>(e.params[0]);
    DMX_INFO("RcvStopPlayReq 0x%08x\n", bits);
    if ((bits & 4) && pcr_running() && filter_stop(DEMUX_FID_PCR, DEMUX_PID_ANY) != 0)
        return send_reply(e, DRTPF_ERR_DEPENDENCY);
    if ((bits & 2) && video().status != 0) {
        mute_video_by_stop();
        av_ctrl_t &v = video();
        pmo_rwl_write_lock(&v.lock);
        const int32_t rc = dev().av_stop(v.hdl);
        if (rc == 0) set_status(v, 0);
        pmo_rwl_write_unlock(&v.lock);
        if (rc != 0) return send_reply(e, DRTPF_ERR_DEPENDENCY);
        send_notify(NOTIFY_DEMUX_VIDEO_INFO_CHANGED, 0, 0, 0, 0, 0);
    }
    bool waits = false;
    if (bits & 1) {
        av_ctrl_t &a = audio();
        pmo_rwl_write_lock(&a.lock);
        const uint8_t s = a.status;
        // The decoder has already reported 10, so there is nothing to wait for: the state goes
        // straight to idle and the reply is sent at the end.
        if ((s == 1 || s == 2) && _audioLastNotify == 10) {
            DMX_AUDIO("### audio decode already stopped\n");
            set_status(a, 0);
        } else if (s == 1 || s == 2) {
            DMX_AUDIO("  audio_notify => stop_stream\n");
            a.notify = audio_notify_operation_stop_stream;
            // The decoder has not yet reported 9, so the stop is only noted. store_request answers
            // the parked start with 0, and this request then waits for 9, the stop and 10.
            if (s == 1) {
                DMX_ERR("request audio stop, but audio isn't decode state\n");
                _audioStopAfterStart = 1;
                set_status(a, DEMUX_AUDIO_STOPPING);
                store_request(a, e);
                waits = true;
            } else {
                store_request(a, e);
                stop_audio_decoder_prepare();
                if (dev().av_stop(a.hdl) != 0) {
                    a.notify = nullptr;
                    // The error goes straight to the sender, so the request is dropped from the
                    // control first; otherwise a later answer_request would reply a second time.
                    a.hasRequest = false;
                    pmo_rwl_write_unlock(&a.lock);
                    return send_reply(e, DRTPF_ERR_DEPENDENCY);
                }
                set_status(a, DEMUX_AUDIO_STOPPING);
                waits = true;
            }
        } else if (s == 3) {
            // A stop is already under way, so replacing the callback is enough; this also turns a
            // pending restart into a plain stop.
            a.notify = audio_notify_operation_stop_stream;
            store_request(a, e);
            waits = true;
        }
        pmo_rwl_write_unlock(&a.lock);
    }
    if (!waits) send_reply(e, 0);
}

// Each named part must be running, or the request is refused before anything is touched. PCR and
// video are stopped and started within the call; audio normally needs the decoder's notifications
// in between.
void RcvRestartPlayReq(const _event_t &e) {
    const uint64_t apid = e.params[0], vpid = e.params[3], ppid = e.params[4];
    if (pid_bad(apid) || pid_bad(vpid) || pid_bad(ppid)) return send_reply(e, DRTPF_ERR_BAD_ARGUMENT);
    if ((apid != kNoPid && audio().status == 0) || (vpid != kNoPid && video().status == 0) ||
        (ppid != kNoPid && !pcr_running()))
        return send_reply(e, DRTPF_ERR_WRONG_STATE);
    av_ctrl_t &a = audio();
    if (apid != kNoPid) {
        pmo_rwl_write_lock(&a.lock);
        // An audio request still waiting for the decoder is superseded: it gets its 0 and its
        // callback goes, so a notification arriving during the PCR and video steps does not act on
        // it.
        if (a.notify != nullptr) {
            answer_request(a, 0);
            a.notify = nullptr;
        }
        pmo_rwl_write_unlock(&a.lock);
    }
    print_pids("RcvRestartPlayReq", e);
    const uint16_t tr = e.header.transactionId;
    if (ppid != kNoPid) {
        if (filter_stop(DEMUX_FID_PCR, DEMUX_PID_ANY) != 0 ||
            filter_start(DEMUX_FID_PCR, static_cast<uint16_t>(ppid), tr, DEMUX_TIMEOUT_NEVER, 1, 0) != 0)
            return send_reply(e, DRTPF_ERR_DEPENDENCY);
    }
    if (vpid != kNoPid) {
        mute_video_by_stop();
        av_ctrl_t &v = video();
        pmo_rwl_write_lock(&v.lock);
        const int32_t r1 = dev().av_stop(v.hdl);
        send_notify(NOTIFY_DEMUX_VIDEO_INFO_CHANGED, 0, 0, 0, 0, 0);
        const int32_t r2 = dev().av_start(v.hdl, static_cast<uint32_t>(vpid), tr);
        if (r1 == 0 && r2 == 0) {
            set_status(v, 2);
            v.pid = static_cast<uint16_t>(vpid);
        }
        pmo_rwl_write_unlock(&v.lock);
        if (r1 != 0 || r2 != 0) return send_reply(e, DRTPF_ERR_DEPENDENCY);
    }
    bool waits = false, replied = false;
    if (apid != kNoPid) {
        pmo_rwl_write_lock(&a.lock);
        // The 10 that the restart callback would wait for has already come, so the start is made
        // here. If it fails, start_audio_locked has answered, and replied prevents a second
        // answer.
        if (_audioLastNotify == 10) {
            DMX_AUDIO("### audio decode already stopped\n");
            set_status(a, 0);
            store_request(a, e);
            if (start_audio_locked(a, static_cast<uint16_t>(apid), tr)) waits = true;
            else replied = true;
        } else {
            DMX_AUDIO("  audio_notify => restart_stream\n");
            a.notify = audio_notify_operation_restart_stream;
            store_request(a, e);
            // In STARTING the stop is put off until 9, and in RUNNING it is issued now. In
            // STOPPING nothing more is needed, because the 10 already awaited now reaches the
            // restart callback.
            const uint8_t s = a.status;
            if (s == 1) {
                DMX_ERR("request audio stop, but audio isn't decode state\n");
                _audioStopAfterStart = 1;
                set_status(a, DEMUX_AUDIO_STOPPING);
            } else if (s == 2) {
                stop_audio_decoder_prepare();
                if (dev().av_stop(a.hdl) != 0) {
                    a.notify = nullptr;
                    a.hasRequest = false;
                    pmo_rwl_write_unlock(&a.lock);
                    return send_reply(e, DRTPF_ERR_DEPENDENCY);
                }
                set_status(a, DEMUX_AUDIO_STOPPING);
            }
            waits = true;
        }
        pmo_rwl_write_unlock(&a.lock);
    }
    if (e.params[1] != 255) dev().av_set_dual_mono(a.hdl, static_cast<uint32_t>(e.params[1]));
    if (!waits && !replied) send_reply(e, 0);
}

}  // namespace demux

using namespace demux;

extern "C" {

// Reads the atomic status without the lock, so it does not need DemuxAvInitialize; it returns 0
// even when out is null.
uint32_t Demux_GetAudioStatus(uint8_t *out) {
    if (out) *out = audio().status;
    return 0;
}
uint32_t Demux_GetVideoStatus(uint8_t *out) {
    if (out) *out = video().status;
    return 0;
}
uint32_t Demux_GetPcrRecoveryStatus(uint8_t *out) { return Demux_GetFilterStatus(DEMUX_FID_PCR, out); }
uint32_t Demux_GetPlayStatus(uint8_t *a, uint8_t *v, uint8_t *p) {
    if (a) Demux_GetAudioStatus(a);
    if (v) Demux_GetVideoStatus(v);
    if (p) Demux_GetPcrRecoveryStatus(p);
    return 0;
}

// The count belongs to the stream being decoded: another PID gives 255, as does a stream whose
// format has not been reported yet.
uint8_t Demux_GetAudioChNum(uint16_t pid) {
    if (!g_avReady) return 255;
    pmo_rwl_read_lock(&audio().lock);
    const uint8_t n = audio().pid == pid ? _audioCurrChNum : 255;
    pmo_rwl_read_unlock(&audio().lock);
    return n;
}

uint8_t Demux_IsDisplayVideo(void) {
    return g_avReady ? dev().av_is_display_video(video().hdl, nullptr) : 0;
}

// Tests the same conditions as check_video_mute but leaves the output alone, and reports muted
// before initialisation.
uint32_t Demux_GetVideoMute(void) {
    if (!g_avReady) return 1;
    pmo_rwl_read_lock(&_videoDispRwl);
    const bool shown = !_videoMute && _videoStarted.load() && dtv_state() == 3;
    pmo_rwl_read_unlock(&_videoDispRwl);
    return shown ? 0 : 1;
}

uint32_t Demux_SetVideoMuteByError(uint32_t mute) {
    if (!g_avReady) return DRTPF_ERR_DEPENDENCY;
    set_video_mute(mute, false);
    return 0;
}

// The flag is stored and the lock released before set_video_mute, which takes that lock again. The
// earlier value goes along so that lifting a forced mute gives the sound its 2000 ms wait.
uint32_t Demux_SetVideoForceMuteByError(uint32_t mute) {
    if (!g_avReady) return DRTPF_ERR_DEPENDENCY;
    pmo_rwl_write_lock(&_videoDispRwl);
    const bool had = _forceMute != 0;
    _forceMute = static_cast<uint8_t>(mute != 0);
    pmo_rwl_write_unlock(&_videoDispRwl);
    set_video_mute(mute, had);
    return 0;
}

// Clearing the flag while the unmute wait runs does not cut the wait short: the polling task ends
// it and tests _audioMute then.
uint32_t Demux_SetAudioMute(uint32_t mute) {
    if (!g_avReady) return DRTPF_ERR_DEPENDENCY;
    av_ctrl_t &a = audio();
    pmo_rwl_write_lock(&a.lock);
    _audioMute = mute;
    if (mute) {
        pmo_stopwatch_stop(&_waitAudioUnMuteSw);
        set_audio_mute_state();
    } else if (a.status == DEMUX_AUDIO_RUNNING && pmo_stopwatch_ask(&_waitAudioUnMuteSw) != PMO_STOPWATCH_RUNNING) {
        set_audio_mute_state();
    }
    pmo_rwl_write_unlock(&a.lock);
    return 0;
}

uint32_t Demux_SetDualMono(uint32_t mode) {
    if (!g_avReady) return DRTPF_ERR_DEPENDENCY;
    return static_cast<uint32_t>(dev().av_set_dual_mono(audio().hdl, mode));
}

// Stops and starts the running video decoder on its stored PID, leaving status, PCR and audio as
// they are; a failed stop is logged and the start is still tried.
void mpeg_video_restart(void) {
    if (!g_avReady) return;
    av_ctrl_t &v = video();
    pmo_rwl_write_lock(&v.lock);
    if (v.status != 0) {
        int32_t rc = dev().av_stop(v.hdl);
        if (rc != 0) DMX_ERR("can't stop video decode %d\n", rc);
        rc = dev().av_start(v.hdl, v.pid, 0);
        if (rc != 0) DMX_ERR("can't start video decode %d\n", rc);
    } else {
        pmo_printf("video decorder is not running\n");
    }
    pmo_rwl_write_unlock(&v.lock);
}

// Only queues the request, so the state checks of RcvRestartPlayReq still apply: with main audio
// idle it is refused there.
void debug_demux_restart_pid(uint32_t pid) {
    pmo_printf("### restart pid ### send DEMUX_REQUEST_RESTART_PLAY: audio pid=0x%x\n", pid);
    post_restart(static_cast<uint16_t>(pid));
}

}  // extern "C"
