#include "tuner-server/models/live/model/dtv/communication/communication_manager.h"

#include <atomic>

#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

#define COMM_INF(fmt, ...)                                                                     \
    do {                                                                                       \
        if (model_log_level(DRTPF_MODULE_COMMUNICATION) > 2)                                   \
            pmo_printf("%s %4d: [INF] " fmt, "communication_manager.cpp", __LINE__, ##__VA_ARGS__); \
    } while (0)

namespace {

struct Communication {
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> timeouts{0};
};
Communication g_comm;

void log_event(const _event_t& e) {
    COMM_INF("======= COMMUNICATION Receive Event (main) ======\n");
    COMM_INF("type 0x%08x transaction %04x response %04x\n", e.header.type, e.header.transactionId,
             e.header.responseMsq);
    COMM_INF("params %08x %08x %08x %08x %08x\n", static_cast<uint32_t>(e.params[0]),
             static_cast<uint32_t>(e.params[1]), static_cast<uint32_t>(e.params[2]),
             static_cast<uint32_t>(e.params[3]), static_cast<uint32_t>(e.params[4]));
    COMM_INF("=================================================\n");
}

void CommunicationManagerMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_comm.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    if (g_comm.stop.load()) return;
    DRTPF_PD_Communication_Start();
    bool afterConfig = false;
    while (!g_comm.stop.load()) {
        COMM_INF("<<<<<<<<<< COMMUNICATION END (main) <<<<<<<<<<\n");
        _event_t e;
        const int32_t got = pmo_msgq_read_timed(g_comm.queue, &e,
                                                afterConfig ? kCommunicationConfigWaitMs : PMO_MSGQ_WAIT_FOREVER);
        if (g_comm.stop.load()) break;
        COMM_INF(">>>>>>>>>> COMMUNICATION START (main) >>>>>>>>>>\n");
        if (got != 1) {
            g_comm.timeouts.fetch_add(1);
            afterConfig = false;
            continue;
        }
        log_event(e);
        g_comm.received.fetch_add(1);
        afterConfig = e.header.type == COMMUNICATION_REQUEST_SET_NETWORK_CONFIG;
    }
}

}  // namespace

uint32_t Communication_Initialize() {
    g_comm.stop = false;
    g_comm.task = -1;
    g_comm.received = 0;
    g_comm.timeouts = 0;
    const int32_t q = pmo_msgq_create(kModelEventSize, kCommunicationQueueSlots, kCommunicationQueueName);
    g_comm.queue = q > 0 ? q : 0;
    return q > 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t Communication_Spawn() {
    if (g_comm.queue <= 0) return DRTPF_ERR_WRONG_STATE;
    g_comm.task = pmo_task_create("CommunicationManagerMain", CommunicationManagerMain, 0, 0, 1024);
    return g_comm.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t Communication_Finalize() { return 0; }
uint32_t Communication_Clear() { return 0; }

void Communication_Stop() {
    g_comm.stop = true;
    if (g_comm.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_comm.queue, wake);
        pmo_task_join(g_comm.task);
    }
    g_comm.task = -1;
}

uint32_t Communication_SendEvent(const _event_t* event) { return SendEventRequestMessage(g_comm.queue, event); }

uint32_t SendEventRequestMessage(int32_t queue, const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    COMM_INF("queue %d type 0x%08x\n", queue, event->header.type);
    drtpfevent_post(queue, *event);
    return 0;
}

uint32_t communication_received_count() { return g_comm.received.load(); }
uint32_t communication_timeouts() { return g_comm.timeouts.load(); }
