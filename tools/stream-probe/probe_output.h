// What `stream-probe decode` and `stream-probe play` write into their output folder:
//   frame-NNNNNN.rgba and frames.jsonl {"file","time","width","height"}: the offscreen
//     readback of each presented picture (first field), RGBA, top row first;
//   audio.raw and audio.jsonl {"time","offset","bytes"}: the PCM handed to the audio renderer;
//   timing.jsonl {"kind":"video"|"audio","time","monotonic_us"}: each presented picture when
//     it was presented, and each audio block handed to the renderer when its first sample
//     played, stream time (27 MHz) against the monotonic clock. The play times come from the
//     WAV sink's side file (SetPlayedWav), written at Close: without a WAV sink no play time is
//     known and the audio blocks have no timing lines;
//   events.jsonl {"code"} (play only): one line per stream-layer event.
// Every writer may be called from any thread. The pictures' files are written by a thread of
// the output's own, so that the presenting thread only reads the picture back.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/render/video_renderer.h"

class ProbeOutput {
 public:
  ProbeOutput() = default;
  ~ProbeOutput() { Close(); }
  ProbeOutput(const ProbeOutput&) = delete;
  ProbeOutput& operator=(const ProbeOutput&) = delete;

  // False when a file cannot be made in dir.
  bool Open(const std::string& dir, bool events);
  // False when a write failed at any time.
  bool Close();
  // The WAV the audio queue's sink writes (its side file PATH.times holds each buffer's play
  // time): the audio blocks' timing lines are read from it at Close.
  void SetPlayedWav(const std::string& path);

  // A VideoRendererX draw hook (context: this ProbeOutput).
  static void OnDraw(void* self, const VideoRendererX::DrawInfo& info);
  // The PCM of a sample the renderer takes; an AudioRendererX render hook (context: this).
  static void OnPcm(void* self, IMediaSample* sample, const uint8_t* data, size_t length);
  void Event(int code);

  uint64_t pictures();
  uint64_t audio_bytes();

 private:
  void writeFrames();
  // The audio blocks' timing lines: each block's first byte found in the WAV's buffers.
  void writeAudioPlayTimes_locked();

  struct AudioBlock {
    int64_t time;     // stream time, 27 MHz
    uint64_t offset;  // in audio.raw
  };
  std::vector<AudioBlock> audio_blocks_;
  std::string played_wav_;

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::pair<std::string, std::vector<uint8_t>>> pending_;  // name, RGBA
  bool closing_ = false;
  std::thread writer_;
  std::string dir_;
  FILE* frames_ = nullptr;
  FILE* timing_ = nullptr;
  FILE* audio_raw_ = nullptr;
  FILE* audio_list_ = nullptr;
  FILE* events_ = nullptr;
  uint64_t audio_offset_ = 0;
  uint64_t frame_count_ = 0;
  bool failed_ = false;
};
