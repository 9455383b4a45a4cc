// ALSA's "default" PCM device, written with blocking interleaved writes.
#include <alsa/asoundlib.h>

#include "platform/audio/audio_sink.h"

namespace quarn::audio {
namespace {

class AlsaSink final : public AudioSink {
 public:
  explicit AlsaSink(snd_pcm_t* pcm, uint32_t bytesPerFrame) : pcm_(pcm), bytes_per_frame_(bytesPerFrame) {}
  ~AlsaSink() override { snd_pcm_close(pcm_); }

  int Write(const uint8_t* data, size_t n, int64_t, int64_t* pace_us) override {
    *pace_us = 0;
    snd_pcm_uframes_t left = n / bytes_per_frame_;
    while (left > 0) {
      snd_pcm_sframes_t done = snd_pcm_writei(pcm_, data, left);
      if (done < 0) {
        // An underrun (-EPIPE) or a suspend is recovered; anything else fails the write.
        if (snd_pcm_recover(pcm_, static_cast<int>(done), 1) < 0) return kAudioQueueErrSink;
        continue;
      }
      left -= static_cast<snd_pcm_uframes_t>(done);
      data += static_cast<size_t>(done) * bytes_per_frame_;
    }
    return kAudioQueueOk;
  }

  void Drop() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
  uint32_t bytes_per_frame_;
};

}  // namespace

std::unique_ptr<AudioSink> OpenAlsaSink(const AudioStreamFormat& format) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  // 100 ms of device latency, resampling allowed.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                         static_cast<unsigned>(format.sample_rate), 1, 100000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaSink>(pcm, format.bytes_per_frame());
}

}  // namespace quarn::audio
