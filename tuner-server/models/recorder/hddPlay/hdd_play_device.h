// The device calls of the HDD playback engine, in one table: the AV controller (video and
// audio units, TTS buffers, PTS and STC, the one notification wait), the four section/PES
// filters with their rings, the player's playback mode, the TV output's audio settings and
// mutes, and the millisecond clock.
//
// The host table (HddPlay_HostDevice) binds them to the device layer, whose playback path is
// not there on this host (no free buffers, sending refused, no PTS, no filter notifications
// on the AV wait). Tests install a scripted device with HddPlay_SetDevice before the engine
// is initialised.
#pragma once

#include <cstdint>

#include "tuner-server/device/av/pd_av.h"

// Notification kinds of the video unit, the audio unit and a filter.
inline constexpr uint8_t kHddPlayVideoPicture = 1;
inline constexpr uint8_t kHddPlayVideoDataWanted = 32;
inline constexpr uint8_t kHddPlayVideoFreeBuffers = 33;
inline constexpr uint8_t kHddPlayVideoStopped = 34;
inline constexpr uint8_t kHddPlayAudioInfo = 1;
inline constexpr uint8_t kHddPlayAudioStarted = 2;
inline constexpr uint8_t kHddPlayAudioGiveUp = 3;
inline constexpr uint8_t kHddPlayAudioDry = 14;
inline constexpr uint8_t kHddPlayFilterData = 0;
inline constexpr uint8_t kHddPlayFilterNearFull = 1;
inline constexpr uint8_t kHddPlayFilterEscape = 255;

// Result of get_notification when the time-out passed or the wait was escaped.
inline constexpr int32_t kHddPlayWaitTimeout = static_cast<int32_t>(0x80000009u);

struct hdd_play_device_t {
  // Handles: AV units by index (3 video, 0 audio) and filters by id (2 PAT, 4 PMT, 0 and 1 PES).
  void* (*av_handle)(uint8_t index);
  void* (*filter_handle)(uint8_t id);
  // The filter's ring (null when it has none) and its size in bytes.
  uint8_t* (*filter_buffer)(uint8_t id, uint32_t* size);
  // Section condition over the header without its length bytes: match, mask, mode.
  int32_t (*filter_set_data)(void* filter, const uint8_t match[16], const uint8_t mask[16],
                             const uint8_t mode[16]);
  // The ring's write offset and the offset up to which the reader has freed it (near full).
  int32_t (*filter_set_pointer)(void* filter, uint32_t write_offset, uint32_t near_full);
  int32_t (*filter_start)(void* filter, uint32_t pid);
  int32_t (*filter_stop)(void* filter);

  // One wait for the notifications of the four filters and both units: 0 with the source
  // handle, its kind and its value word, or kHddPlayWaitTimeout. escape ends a wait at once.
  int32_t (*get_notification)(void** source, uint8_t* kind, uint64_t* value, uint32_t timeout_ms);
  void (*escape_notification)();

  int32_t (*av_start)(void* unit, uint32_t pid);
  int32_t (*av_stop)(void* unit);
  int32_t (*av_set_mute)(void* unit, uint32_t mute);
  int32_t (*av_set_dual_mono)(void* unit, uint32_t mode);
  int32_t (*picture_info)(pd_av_picture_info_t* out);
  int32_t (*audio_info)(pd_av_audio_info_t* out);
  // PTS and STC of the video decoder, 45 kHz.
  int32_t (*pts_stc)(void* unit, uint32_t* pts, uint32_t* stc);
  int32_t (*set_video_pid)(void* unit, uint16_t pid);
  void (*set_video_speed)(void* unit, int32_t speed);
  void (*set_video_start_pts)(void* unit, uint32_t pts);

  // The player's TTS buffers: a free one (0, or non-zero when none), their count, sending.
  int32_t (*free_buffer)(uint8_t** address, uint32_t* size);
  int32_t (*free_buffer_count)();
  int32_t (*send_tts)(uint8_t* address, uint32_t length, uint32_t end_of_stream);
  // 1 TTS playback (words 1, 1), 0 back to DTV reception.
  int32_t (*set_playback_mode)(uint32_t mode);

  void (*output_audio_fs)(uint32_t fs);
  void (*output_audio_channels)(uint32_t channels);
  void (*output_aac_running)(uint32_t on);
  uint32_t (*io_video_mute)(uint32_t mute);
  uint32_t (*io_audio_mute)(uint32_t mute);

  uint32_t (*now_ms)();
};

// The device layer of this host.
const hdd_play_device_t* HddPlay_HostDevice();
// The table the engine uses from its next initialisation (null: the host's). Tests only.
void HddPlay_SetDevice(const hdd_play_device_t* device);
