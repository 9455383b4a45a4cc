// The scheduled-recording adaptor: the media server's reservation service (type-5
// connections). It browses the recorder's reservation list, error list and one-touch
// recording as 480-byte items, creates, modifies and deletes reservations through the
// recorder model's requests, reports the record state, and runs the task
// "X_SRS_EventingTask" that pushes each change of the reservation list to the media server
// and mirrors the list into the host's preferences (the host programs its wake-ups from it).
//
// Creations and deletions go through the DMS task's queue to the model dispatcher and wait
// for the recorder's reply, at most a bounded time: a late reply is dropped.
#pragma once

#include <cstdint>

#include "tuner-server/media-server/scheduled_recording_item.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"

struct _event_t;

// Type word of the push event of a state change.
inline constexpr uint32_t kSrsEventingTypeStateChange = 256;
// The local notification that carries the mirrored list ({"list": array}) to the host.
inline constexpr const char* kSrsStateChangeNotification = "DMS_X_SRS_EVENTING_TYPE_STATE_CHANGE";
// How long a creation or deletion waits for the recorder's reply.
inline constexpr uint32_t kSrsReplyTimeoutMs = 30000;

extern "C" {
// Once, from the DMS task: browser table, locks, the eventing task (running).
uint32_t X_ScheduledRecordingAdaptor_InitializeAdaptor(void);
// The DMS task's handler: internal requests, the recorder's replies, state changes. 0, or
// 0x80000001 for a null event or one it does not handle.
uint32_t X_ScheduledRecording_ReceiveEvent(const _event_t* event);

uint32_t X_ScheduledRecordingAdaptor_GetStateUpdateID(uint32_t* id);
uint32_t X_ScheduledRecordingAdaptor_GetBrowser(const X_ScheduledRecordingBrowserInterface** browser);
// request: 488 bytes, an item and 8 bytes; the item is updated in place (its id and, for a
// timer reservation, its event id) and *update receives the recorder's update value.
uint32_t X_ScheduledRecordingAdaptor_CreateRecordSchedule(void* request, uint32_t* update);
uint32_t X_ScheduledRecordingAdaptor_DeleteRecordSchedule(uint32_t id);
uint32_t X_ScheduledRecordingAdaptor_GetRecordState(uint32_t* recording, uint32_t* moving,
                                                    uint32_t* wave, uint32_t* service_id);
}

// Ends the eventing task and waits for it; requests still waiting answer 501 (process stop,
// tests). The next InitializeAdaptor starts afresh.
void X_ScheduledRecordingAdaptor_Finalize();
// The reply bound (tests shorten it); 0 restores kSrsReplyTimeoutMs.
void X_ScheduledRecordingAdaptor_SetReplyTimeoutForTest(uint32_t ms);
// Where the host's copy of the list is written ("" = the user's defaults directory).
void X_ScheduledRecordingAdaptor_SetHostListDirForTest(const char* dir);
// How many state changes the eventing task has handled (tests).
uint32_t X_ScheduledRecordingAdaptor_HandledChanges();
