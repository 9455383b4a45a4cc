// The back-ends an audio queue plays into: ALSA, and the paced null and WAV sinks for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "platform/audio/audio_queue.h"

namespace quarn::audio {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Plays n bytes of 16-bit interleaved PCM. A device sink blocks until the device took them;
  // a paced sink returns at once and says in *pace_us how long the bytes last, which the queue
  // waits out on the monotonic clock. start_us is when the bytes begin to play.
  virtual int Write(const uint8_t* data, size_t n, int64_t start_us, int64_t* pace_us) = 0;
  // Drops what the device holds (stop or pause).
  virtual void Drop() {}
};

// The sink QUARN_AUDIO_SINK names (see audio_queue.h); null when it cannot be opened.
std::unique_ptr<AudioSink> OpenAudioSink(const AudioStreamFormat& format);

std::unique_ptr<AudioSink> OpenAlsaSink(const AudioStreamFormat& format);
// wav_path empty: the null sink.
std::unique_ptr<AudioSink> OpenPacedSink(const AudioStreamFormat& format, const std::string& wav_path);

}  // namespace quarn::audio
