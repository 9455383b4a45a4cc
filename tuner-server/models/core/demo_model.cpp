#include "tuner-server/models/core/demo_model.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

#define DEMO_LOG(level, fmt, ...)                                            \
    do {                                                                     \
        if (model_log_level(kModelLogDemo) >= (level))                       \
            pmo_printf("DEMO [%4d] " fmt, __LINE__, ##__VA_ARGS__);          \
    } while (0)
#define DEMO_ERR(fmt, ...) pmo_printf("DEMO [%4d] ERROR " fmt, __LINE__, ##__VA_ARGS__)

namespace {

struct Colour {
    uint8_t r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue.
constexpr Colour kColours[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

uint32_t log_colour(uint8_t r, uint8_t g, uint8_t b) {
    DEMO_LOG(3, "draw colour %d %d %d\n", int(r), int(g), int(b));
    return 0;
}
uint32_t log_stop() { return 0; }

struct DemoManager {
    std::atomic<uint32_t> timer_ms{0};
    uint32_t state = 0;  // guarded by lock
    uint32_t mode = 0;
    std::mutex lock;
    const demo_handler_t* handler = nullptr;  // the demo task's own
    int32_t task = -1;
    std::atomic<bool> stop{false};
    demo_output_t output{log_colour, log_stop};
};
DemoManager s_demoManager;

struct BurningModeInfo {
    std::atomic<uint32_t> index{0};
};
BurningModeInfo s_burningModeInfo;

void draw_current() {
    const Colour& c = kColours[s_burningModeInfo.index.load()];
    const uint32_t r = s_demoManager.output.draw_colour(c.r, c.g, c.b);
    if (r != 0) DEMO_ERR("DRTPF_PD_Output_DrawColor() failed. 0x%x\n", unsigned(r));
}

uint32_t BurningMode_Initialize() {
    DEMO_LOG(3, "BurningMode_Initialize\n");
    s_burningModeInfo.index = 0;
    Demo_SetTimer(1000);
    return 0;
}
uint32_t BurningMode_Start() {
    DEMO_LOG(3, "BurningMode_Start\n");
    draw_current();
    return 0;
}
uint32_t BurningMode_TimerFired() {
    DEMO_LOG(3, "BurningMode_TimerFired\n");
    s_burningModeInfo.index = (s_burningModeInfo.index.load() + 1) % 7;
    draw_current();
    return 0;
}
uint32_t BurningMode_Finalize() {
    DEMO_LOG(3, "BurningMode_Finalize\n");
    return 0;
}
constexpr demo_handler_t s_burningMode = {BurningMode_Initialize, BurningMode_Start,
                                          BurningMode_TimerFired, BurningMode_Finalize};

void reply(const _event_t& request, uint32_t result) {
    _event_t r;
    drtpfevent_initialize(&r, drtpfevent_reply_type(request.header.type), request.header.transactionId,
                          request.header.responseMsq, result, 0, 0, 0, 0);
    drtpfevent_post(gModelQueue, r);
}

void set_state(uint32_t state, uint32_t mode) {
    std::lock_guard<std::mutex> hold(s_demoManager.lock);
    s_demoManager.state = state;
    s_demoManager.mode = mode;
}
uint32_t get_state() {
    std::lock_guard<std::mutex> hold(s_demoManager.lock);
    return s_demoManager.state;
}

void on_start(const _event_t& e) {
    DEMO_LOG(3, "receive M_DEMO_REQUEST_START event. params[0]=%d\n", int(e.params[0]));
    if (e.params[0] != kDemoModeBurning) {
        DEMO_ERR("unknown demo mode %d\n", int(e.params[0]));
        reply(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    const uint32_t state = get_state();
    if (state != 0) {
        DEMO_ERR("invalid state %d\n", int(state));
        reply(e, DRTPF_ERR_WRONG_STATE);
        return;
    }
    const demo_handler_t* h = &s_burningMode;
    s_demoManager.handler = h;
    if (h->init == nullptr || h->start == nullptr) {
        if (h->init == nullptr) DEMO_ERR("handler->init == NULL\n");
        else DEMO_ERR("handler->start == NULL\n");
        reply(e, DRTPF_ERR_DEPENDENCY);
        return;
    }
    h->init();
    set_state(1, kDemoModeBurning);
    reply(e, 0);
    _event_t ev;
    drtpfevent_initialize(&ev, M_SUBMICOM_REQUEST_STARTUP, 0, uint16_t(gDemoQueue.load()), 4, 0, 0, 0, 0);
    drtpfevent_post(gModelQueue, ev);
    drtpfevent_initialize(&ev, M_SUBMICOM_REQUEST_PANEL, 0, 0, 2, 127, 0, 0, 0);
    drtpfevent_post(gModelQueue, ev);
    h->start();
}

void on_stop(const _event_t& e) {
    DEMO_LOG(3, "receive M_DEMO_REQUEST_STOP event.\n");
    const uint32_t state = get_state();
    if (state != 1) {
        DEMO_ERR("invalid state %d\n", int(state));
        reply(e, DRTPF_ERR_WRONG_STATE);
        return;
    }
    const demo_handler_t* h = s_demoManager.handler;
    if (h == nullptr || h->finalize == nullptr) {
        if (h == nullptr) DEMO_ERR("handler == NULL\n");
        else DEMO_ERR("handler->finalize == NULL\n");
        reply(e, DRTPF_ERR_DEPENDENCY);
        return;
    }
    _event_t ev;
    drtpfevent_initialize(&ev, M_SUBMICOM_REQUEST_STARTUP, 0, uint16_t(gDemoQueue.load()), 5, 0, 0, 0, 0);
    drtpfevent_post(gModelQueue, ev);
    s_demoManager.output.draw_stop();
    h->finalize();
    s_demoManager.timer_ms = 0;
    set_state(0, 0);
    reply(e, 0);
}

void demo_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !s_demoManager.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!s_demoManager.stop.load()) {
        int32_t wait = PMO_MSGQ_WAIT_FOREVER;
        const uint32_t period = s_demoManager.timer_ms.load();
        if (get_state() == 1 && period >= 1) {
            wait = int32_t(period);
            DEMO_LOG(3, "pmo_msgq_receive_timed() timeout=%d\n", int(wait));
        }
        void* slot = pmo_msgq_receive_timed(gDemoQueue, wait);
        if (s_demoManager.stop.load()) {
            if (slot) pmo_msgq_release(gDemoQueue);
            break;
        }
        if (slot == nullptr) {
            DEMO_LOG(3, "Timer Fired\n");
            const demo_handler_t* h = s_demoManager.handler;
            if (h == nullptr) DEMO_ERR("handler == NULL\n");
            else if (h->timerFired == nullptr) DEMO_ERR("handler->timerFired == NULL\n");
            else h->timerFired();
            continue;
        }
        _event_t e;
        std::memcpy(&e, slot, sizeof e);
        pmo_msgq_release(gDemoQueue);
        switch (e.header.type) {
            case M_DEMO_REQUEST_START: on_start(e); break;
            case M_DEMO_REQUEST_STOP: on_stop(e); break;
            case M_SUBMICOM_REPLY_STARTUP: DEMO_LOG(3, "receive M_SUBMICOM_REPLY_STARTUP event.\n"); break;
            default: DEMO_LOG(3, "unknown event (type=0x%x)\n", unsigned(e.header.type)); break;
        }
    }
}

}  // namespace

uint32_t DRTPF_Model_Demo_Initialize() {
    s_demoManager.timer_ms = 0;
    set_state(0, 0);
    s_demoManager.handler = nullptr;
    s_demoManager.stop = false;
    s_demoManager.task = -1;
    s_burningModeInfo.index = 0;
    const int32_t q = pmo_msgq_create(kModelEventSize, kDemoQueueSlots, kDemoQueueName);
    if (q < 1) return DRTPF_ERR_NO_MEMORY;
    gDemoQueue = q;
    model_peers_t peers{};
    peers.demo_get_state = DRTPF_Model_Demo_GetState;
    DRTPF_Model_SetPeers(peers);
    return 0;
}

uint32_t DRTPF_Model_Demo_Spawn() {
    if (gDemoQueue < 1) return DRTPF_ERR_WRONG_STATE;
    s_demoManager.task = pmo_task_create("DemoManager", demo_task, 0, 4, 1024);
    return s_demoManager.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_Demo_Finalize() { return 0; }
uint32_t DRTPF_Model_Demo_Clear() { return 0; }

void DRTPF_Model_Demo_Stop() {
    if (s_demoManager.task < 0) return;
    s_demoManager.stop = true;
    const _event_t wake{};
    drtpfevent_post_wake(gDemoQueue, wake);
    pmo_task_join(s_demoManager.task);
    s_demoManager.task = -1;
}

uint32_t DRTPF_Model_Demo_GetState(uint32_t* state, uint32_t* mode) {
    if (state == nullptr || mode == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(s_demoManager.lock);
    *state = s_demoManager.state;
    *mode = s_demoManager.mode;
    return 0;
}

void Demo_SetTimer(uint32_t ms) { s_demoManager.timer_ms = ms; }

void BurningMode_GetObject(const demo_handler_t** out) {
    if (out) *out = &s_burningMode;
}
uint32_t BurningMode_ColourIndex() { return s_burningModeInfo.index.load(); }

void DRTPF_Model_Demo_SetOutput(const demo_output_t& output) {
    s_demoManager.output.draw_colour = output.draw_colour ? output.draw_colour : log_colour;
    s_demoManager.output.draw_stop = output.draw_stop ? output.draw_stop : log_stop;
}

// The device-command service does not run on this host; its callers take 0 as success.
uint32_t DRTPF_Model_Ombrel_Initialize() { return 0; }
uint32_t DRTPF_Model_Ombrel_Spawn() { return 0; }
uint32_t DRTPF_Model_Ombrel_Finalize() { return 0; }
uint32_t DRTPF_Model_Ombrel_Clear() { return 0; }
uint32_t DRTPF_Model_Ombrel_testUser() { return 0; }
uint32_t DRTPF_Model_Ombrel_syncNow(uint32_t) { return 0; }
uint32_t DRTPF_Model_Ombrel_getStatus() { return 0; }

// No data-broadcast browser runs here.
uint32_t BrowserAdaptor_GetStatus(uint32_t* out) {
    if (out) *out = 0;
    return 0;
}
uint32_t Bml_GetStatus(uint32_t* out) {
    if (out) *out = 0;
    return 0;
}
uint32_t BrowserAdaptor_GetCurrentComMod() { return 0; }
// The device layer's network query serves the callers.
uint32_t DRTPF_Model_Communication_GetNetworkConfig() { return 0; }
