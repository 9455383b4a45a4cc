// An audio output queue: the owner allocates buffers, fills and enqueues them; the queue plays
// them in order on a thread of its own and hands each played buffer back through the output
// callback (on that thread), where the owner refills and enqueues it again.
//
// The sink is chosen by QUARN_AUDIO_SINK when the queue is created:
//   unset or "alsa"  ALSA's "default" device;
//   "null"           nothing is played; buffers are paced at the sample rate on the monotonic clock;
//   "wav:PATH"       paced the same way; every played buffer (silence included) is appended to the
//                    WAV file PATH (created with the first queue's format; a later queue appends),
//                    and one line "buffer bytes monotonic_us rate channels" per played buffer to
//                    PATH.times.
//
// Results: 0 success, non-zero failure (kAudioQueueErr*). Dispose stops the thread and frees the
// buffers; a buffer never outlives its queue. The callback must not call Dispose.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace quarn::audio {

enum : int {
  kAudioQueueOk = 0,
  kAudioQueueErrParam = -50,
  kAudioQueueErrSink = -66680,  // the sink could not be opened or written
  kAudioQueueErrMemory = -108,
};

struct AudioStreamFormat {
  double sample_rate = 48000;
  uint32_t channels = 2;
  uint32_t bits_per_channel = 16;  // signed, packed, interleaved; only 16 is played
  uint32_t bytes_per_frame() const { return channels * bits_per_channel / 8; }
};

struct AudioQueueBuffer {
  void* audio_data = nullptr;
  uint32_t audio_data_bytes_capacity = 0;
  uint32_t audio_data_byte_size = 0;
};

class AudioQueue;
using AudioQueueOutputCallback = void (*)(void* user, AudioQueue* queue, AudioQueueBuffer* buffer);

class AudioQueue {
 public:
  // A new stopped queue over the sink QUARN_AUDIO_SINK names.
  static int NewOutput(const AudioStreamFormat& format, AudioQueueOutputCallback callback, void* user,
                       AudioQueue** out);
  virtual ~AudioQueue() = default;

  virtual int AllocateBuffer(uint32_t bytes, AudioQueueBuffer** out) = 0;
  virtual int FreeBuffer(AudioQueueBuffer* buffer) = 0;
  virtual int EnqueueBuffer(AudioQueueBuffer* buffer) = 0;
  virtual int Start() = 0;
  // Holds playback after the buffer in play; Start resumes.
  virtual int Pause() = 0;
  // Immediate: ends playback now and drops the buffers not yet played (no callback for them).
  virtual int Stop(bool immediate) = 0;
  // Gain 0.0 to 1.0, applied to the samples before the sink.
  virtual int SetVolume(float volume) = 0;
  // Started and not stopped.
  virtual int IsRunning(bool* running) = 0;
  // Stops the thread, frees every buffer and deletes the queue.
  virtual int Dispose() = 0;
};

}  // namespace quarn::audio
