#include "tuner-server/models/live/model/stillCapture/still_capture.h"

#include <atomic>
#include <mutex>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

#define STILL_LOG(fmt, ...)                                                              \
    do {                                                                                 \
        if (model_log_level(DRTPF_MODULE_STILLCAPTURE) >= 1)                             \
            pmo_printf("%s_%4d: " fmt, __func__, __LINE__, ##__VA_ARGS__);               \
    } while (0)

namespace {

struct StillCapture {
    std::mutex opeSem;  // _opeSem: the state
    uint32_t state = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
};
StillCapture g_still;

constexpr uint32_t kPictureInfoSize = 32;

// __freeze, under opeSem.
uint32_t freeze_locked(bool on, uint32_t source) {
    const uint32_t r = DRTPF_PD_Output_FreezePicture(on ? 1 : 0);
    if (r != 0) return r;
    if (source == 0) source = model_peer_input_source();
    if (source <= 3) {
        pd_av_handle_t* video = Demux_GetAvHandle(3);
        if (on) {
            uint32_t dtv = 0;
            DRTPF_Model_DtvDispatcher_GetState(&dtv);
            if (dtv != DTV_VIEWING || video == nullptr || DRTPF_PD_Av_GetStatus(video) != 1) {
                STILL_LOG("can't still (dtv status is bad)\n");
            } else if (DRTPF_PD_Av_Pause(video) == 0) {
                return 0;
            } else {
                STILL_LOG("can't still (mpeg video decorder is not run)\n");
            }
            DRTPF_PD_Output_FreezePicture(0);
            return DRTPF_ERR_WRONG_STATE;
        }
        if (video != nullptr && DRTPF_PD_Av_GetStatus(video) == 2) DRTPF_PD_Av_Resume(video);
    } else if (on) {
        return 0;
    }
    _event_t stopped;
    drtpfevent_initialize(&stopped, M_NOTIFY_STILL_CAPTURE_STOP, 0, 0, 0, 0, 0, 0, 0);
    if (gModelQueue.load() > 0) drtpfevent_post(gModelQueue.load(), stopped);
    return 0;
}

void reply(const _event_t& request, uint32_t result) {
    _event_t r;
    drtpfevent_make_reply(&r, request, result);
    if (gModelQueue.load() > 0) drtpfevent_post(gModelQueue.load(), r);
}

void task_main(_pmo_taskinfo_t* task) {
    while (!g_still.stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        _event_t e;
        if (pmo_msgq_read(gStillCaptureQueue.load(), &e) != 0) continue;
        if (g_still.stop.load()) break;
        still_capture_handle_event(e);
    }
}

}  // namespace

void still_capture_handle_event(const _event_t& e) {
    switch (e.header.type) {
        case M_STILLCAPTURE_REQUEST_START_CAPTURE:
        case M_STILLCAPTURE_REQUEST_STOP_CAPTURE: {
            const bool start = e.header.type == M_STILLCAPTURE_REQUEST_START_CAPTURE;
            uint32_t result;
            std::unique_lock<std::mutex> lk(g_still.opeSem);
            if (start && g_still.state == 0) {  // FuncS00E00
                uint8_t picture[kPictureInfoSize] = {};
                drtpf_model_peers().io_get_picture_info(picture, sizeof picture);
                result = picture[0] == 0 ? DRTPF_ERR_WRONG_STATE : freeze_locked(true, 0);
                if (result == 0) g_still.state = 1;
            } else if (!start && g_still.state == 1) {  // FuncS01E01
                result = freeze_locked(false, 0);
                if (result == 0) g_still.state = 0;
            } else {
                STILL_LOG("ERROR event=%x (%d), state=%d\n", e.header.type, start ? 0 : 1, g_still.state);
                result = DRTPF_ERR_WRONG_STATE;
            }
            lk.unlock();
            reply(e, result);
            return;
        }
        case M_STILLCAPTURE_REQUEST_SET_PINP:
            STILL_LOG("not support %08x(M_STILLCAPTURE_REQUEST_SET_PINP)\n", e.header.type);
            reply(e, DRTPF_ERR_WRONG_STATE);
            return;
        default:
            STILL_LOG("unknown event %08x\n", e.header.type);
            return;
    }
}

uint32_t still_capture_state() {
    std::lock_guard<std::mutex> lk(g_still.opeSem);
    return g_still.state;
}

uint32_t DRTPF_Model_StillCapture_Initialize() {
    {
        std::lock_guard<std::mutex> lk(g_still.opeSem);
        g_still.state = 0;
    }
    g_still.stop = false;
    g_still.task = -1;
    const int32_t q = pmo_msgq_create(kModelEventSize, kStillCaptureQueueSlots, kStillCaptureQueueName);
    gStillCaptureQueue = q > 0 ? q : 0;
    return q > 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t DRTPF_Model_StillCapture_Spawn() {
    if (gStillCaptureQueue.load() <= 0) return DRTPF_ERR_WRONG_STATE;
    g_still.task = pmo_task_create("StillCaptureManager", task_main, 0, 0, 1024);
    return g_still.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_StillCapture_Finalize() { return 0; }
uint32_t DRTPF_Model_StillCapture_Clear() { return 0; }

void DRTPF_Model_StillCapture_Stop() {
    g_still.stop = true;
    if (g_still.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(gStillCaptureQueue.load(), wake);
        pmo_task_join(g_still.task);
    }
    g_still.task = -1;
}

uint32_t DRTPF_Model_StillCapture_StartCapture() {
    std::lock_guard<std::mutex> lk(g_still.opeSem);
    if (g_still.state != 0) return 0;
    const uint32_t r = freeze_locked(true, 0);
    if (r == 0) g_still.state = 1;
    return r;
}

void DRTPF_Model_StillCapture_StopCapture(uint32_t source, uint32_t) {
    std::lock_guard<std::mutex> lk(g_still.opeSem);
    if (g_still.state != 1) return;
    freeze_locked(false, source);
    g_still.state = 0;
}
