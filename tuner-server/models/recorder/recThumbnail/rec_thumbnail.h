// The recording-thumbnail builder, task "RecThumbnail": plays a recorded title through the
// recorder's stream output from a chosen offset, reads the thumbnail stream that the device's
// streaming device makes of that playback, collects the JPEG carried in one PES packet of PID
// 0x0003 and hands it to the recorder's thumbnail store. One command at a time (one title, or
// every title of the embedded HDD title store without a thumbnail); callers can lock it out
// while they use the stream output themselves.
#pragma once

#include <cstdint>

#include "tuner-server/device/services/mac_contents.h"

inline constexpr uint32_t kRecThumbBusy = 0x80000003u;
inline constexpr uint32_t kRecThumbWaitTimedOut = 0x80000009u;
inline constexpr uint32_t kRecThumbWaitLate = 0x8000000Au;
inline constexpr int32_t kRecThumbJpegBufferSize = 100008;

using rec_thumb_status_cb_t = void (*)();

// What the builder calls outside itself: the streaming device's thumbnail stream and the
// recorder's stream output and thumbnail store. The default set is the device layer and the
// recorder model; tests put a scripted set in its place.
struct RecThumbnailPorts {
  int32_t (*setTranscode)(const void* setting);
  int32_t (*startStreaming)();
  int32_t (*readStream)(uint8_t** data, int32_t* length);
  int32_t (*stopStreaming)();
  uint32_t (*getTitleInfo)(uint32_t uid, rec_event_t* out);
  uint32_t (*openOutput)(uint32_t uid, uint32_t moving, rec_thumb_status_cb_t cb);
  uint32_t (*seekOutput)(uint32_t ticks45k);
  uint32_t (*startOutput)();
  uint32_t (*stopOutput)();
  uint32_t (*closeOutput)();
  uint32_t (*getOutputStatus)(uint32_t* status);
  uint32_t (*setThumbnail)(uint32_t uid, const uint8_t* data, uint32_t size);
  uint32_t (*markThumbnailFailed)(uint32_t uid);
};

// null restores the default set; only while the task is stopped or idle.
void DRTPF_Model_RecThumbnail_SetPorts(const RecThumbnailPorts* ports);

uint32_t DRTPF_Model_RecThumbnail_Initialize();
// Stops and joins the task (process stop and tests); Initialize may run again afterwards.
void DRTPF_Model_RecThumbnail_Finalize();
uint32_t DRTPF_Model_RecThumbnail_Start(uint32_t unique_id, int32_t offset_sec);
uint32_t DRTPF_Model_RecThumbnail_Cancel();
uint32_t DRTPF_Model_RecThumbnail_WaitForCompletion(int32_t timeout_ms);
uint32_t DRTPF_Model_RecThumbnail_Lock();
uint32_t DRTPF_Model_RecThumbnail_Unlock();
int32_t DRTPF_Model_RecThumbnailThumbnailIsCancel();
int32_t DRTPF_Model_RecThumbnailExistNearestRec();

// Tests: the result of the last title built (0 built, 1 cancelled, 2 failed, -1 none yet).
int32_t rec_thumbnail_last_result();

// The packet parser on its own (tests): feeds one 188-byte packet into a collection; 1 once
// the announced JPEG is complete.
struct RecThumbCollect {
  uint8_t* buf;  // kRecThumbJpegBufferSize bytes
  int32_t length = 0;
  int32_t written = 0;
};
int32_t rec_thumbnail_parse_packet(RecThumbCollect* c, const uint8_t* packet);
