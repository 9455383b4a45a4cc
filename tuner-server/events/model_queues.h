// Queue ids of the models, kept here so that every model and the model dispatcher address
// each other by one set of variables. Each model stores the id of the queue it creates under
// its runtime name; an id of 0 (or one outside 1..1023) means that the model does not run on
// this host, and the dispatcher then answers its requests itself. The ids are atomic: the
// dispatcher's tasks read them while a model may be setting its own.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gModelQueue;         // "ModelDispatcher": input of the model dispatcher
extern std::atomic<int32_t> gSystemQueue;        // "SystemManager"
extern std::atomic<int32_t> submicomQueue;       // "Submicom"
extern std::atomic<int32_t> g_pref_queue;        // "PreferenceManager"
extern std::atomic<int32_t> gIoQueue;            // "IoManager"
extern std::atomic<int32_t> gDemoQueue;          // "DemoManager"
extern std::atomic<int32_t> gMailQueue;          // "MailStorage"
extern std::atomic<int32_t> gScheduleQueue;      // "ScheduleManagerMain"
extern std::atomic<int32_t> gTimerQueue;         // "TimerManagerMain"
extern std::atomic<int32_t> gStillCaptureQueue;  // "StillCaptureManager"
extern std::atomic<int32_t> gPrivCfgQueue;       // "PrivCfg"
extern std::atomic<int32_t> gRecorderQueue;      // "Recorder"
extern std::atomic<int32_t> gDtvQueue;           // "DtvDispatcher": live reception models
extern std::atomic<int32_t> gDtvSubQueue;        // "DtvDispatcherSub"
extern std::atomic<int32_t> gDmsQueue;           // "DmsMain": media-server back end
extern std::atomic<int32_t> gViewKeyQueue;       // "ViewManager Key": keys handed to the headless view

// The view's id: no queue is created under it; events sent to it go to the headless view.
inline constexpr int32_t gViewQueue = 1016;

inline constexpr const char* kModelQueueName = "ModelDispatcher";
inline constexpr const char* kKeyHandleQueueName = "ModelDispatcher_keyhandle";
inline constexpr const char* kSystemQueueName = "SystemManager";
inline constexpr const char* kSubmicomQueueName = "Submicom";
inline constexpr const char* kPrefQueueName = "PreferenceManager";
inline constexpr const char* kIoQueueName = "IoManager";
inline constexpr const char* kDemoQueueName = "DemoManager";
inline constexpr const char* kMailQueueName = "MailStorage";
inline constexpr const char* kScheduleQueueName = "ScheduleManagerMain";
inline constexpr const char* kTimerQueueName = "TimerManagerMain";
inline constexpr const char* kStillCaptureQueueName = "StillCaptureManager";
inline constexpr const char* kPrivCfgQueueName = "PrivCfg";
inline constexpr const char* kRecorderQueueName = "Recorder";
inline constexpr const char* kDtvQueueName = "DtvDispatcher";
inline constexpr const char* kDtvSubQueueName = "DtvDispatcherSub";
inline constexpr const char* kDmsQueueName = "DmsMain";
inline constexpr const char* kViewKeyQueueName = "ViewManager Key";

// Sets every id above back to 0 (the runtime's queues themselves live until its reset).
void DRTPF_Model_ResetQueueIds();
