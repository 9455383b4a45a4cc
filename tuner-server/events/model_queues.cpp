#include "tuner-server/events/model_queues.h"

#include <initializer_list>

std::atomic<int32_t> gModelQueue{0};
std::atomic<int32_t> gSystemQueue{0};
std::atomic<int32_t> submicomQueue{0};
std::atomic<int32_t> g_pref_queue{0};
std::atomic<int32_t> gIoQueue{0};
std::atomic<int32_t> gDemoQueue{0};
std::atomic<int32_t> gMailQueue{0};
std::atomic<int32_t> gScheduleQueue{0};
std::atomic<int32_t> gTimerQueue{0};
std::atomic<int32_t> gStillCaptureQueue{0};
std::atomic<int32_t> gPrivCfgQueue{0};
std::atomic<int32_t> gRecorderQueue{0};
std::atomic<int32_t> gDtvQueue{0};
std::atomic<int32_t> gDtvSubQueue{0};
std::atomic<int32_t> gDmsQueue{0};
std::atomic<int32_t> gViewKeyQueue{0};

void DRTPF_Model_ResetQueueIds() {
    for (std::atomic<int32_t>* id : {&gModelQueue, &gSystemQueue, &submicomQueue, &g_pref_queue, &gIoQueue,
                        &gDemoQueue, &gMailQueue, &gScheduleQueue, &gTimerQueue,
                        &gStillCaptureQueue, &gPrivCfgQueue, &gRecorderQueue, &gDtvQueue,
                        &gDtvSubQueue, &gDmsQueue, &gViewKeyQueue}) {
        *id = 0;
    }
}
