// Audio rendering: AudioRendererX copies each decoded PCM block into a pool of output blocks
// held by its OpenSlesRenderer, which feeds three circulating buffers of an audio queue
// (platform/audio) from the queue's completion callback. Outputs are opened and closed on one
// process-wide worker thread, the ThreadContext.
//
// A renderer outlives its output: Terminate (or the destructor) closes the queue, whose thread
// is joined before the blocks go.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "platform/audio/audio_queue.h"
#include "tv-app/stream/base/media_object.h"

enum MuteMode : int32_t { kMuteOff = 0, kMuteOn = 1 };
enum AudioSourceType : int32_t { kAudioSourceNone = 0, kAudioSourceMain = 1, kAudioSourceSub = 2 };
enum DualMonoMode : int32_t { kDualMonoMain = 0, kDualMonoSub = 1, kDualMonoBoth = 2 };

struct AudioRendererInitInfo {
  IMediaSample* first_sample = nullptr;
};

class AudioRenderer {
 public:
  AudioRenderer() = default;
  AudioRenderer(const AudioRenderer&) = delete;
  AudioRenderer& operator=(const AudioRenderer&) = delete;
  virtual ~AudioRenderer() = default;

  virtual StreamResult Init(AudioRendererInitInfo* info);
  virtual StreamResult Terminate();
  virtual StreamResult Render(IMediaSample* sample) = 0;
  virtual StreamResult StartRendering() = 0;
  virtual StreamResult StopRendering() = 0;
  virtual StreamResult SetMute(MuteMode mode) = 0;
  virtual StreamResult GetMute(MuteMode* mode) = 0;
  virtual StreamResult SetVolume(int left, int right) = 0;
  virtual StreamResult GetVolume(int* left, int* right) = 0;
  virtual StreamResult SetDualMonoMode(DualMonoMode mode);
  virtual StreamResult GetDualMonoMode(DualMonoMode* mode);
  virtual StreamResult GetLatency(unsigned int* ms) = 0;
  virtual StreamResult SetPlayRate(unsigned int rate) = 0;
  virtual StreamResult SetDevice(AudioRendererInitInfo* info);
  virtual StreamResult SetAudioSource(AudioSourceType source, bool on);
  virtual StreamResult ChangeAudioSource(AudioSourceType source) = 0;
  virtual bool IsAudioSourceChangeSupported() = 0;
  virtual StreamResult Pause();
  virtual StreamResult Restart();
  virtual StreamResult SetDelay(int64_t ms);
  virtual StreamResult GetSyncInfoAudioRendering(unsigned long* ticks, int64_t* time);
  // Run on the ThreadContext worker.
  virtual StreamResult initInternal() = 0;
  virtual StreamResult terminateInternal() = 0;

  static StreamResult DestroyInstance(AudioRenderer* renderer);
  static StreamResult getInfoFromMediaSample(IMediaSample* sample, unsigned int* channels, unsigned int* frequency);

 protected:
  std::recursive_mutex mutex_;
};

// The one thread that opens and closes audio outputs; posting a task waits for its result.
class ThreadContext {
 public:
  struct Task {
    enum Type : int32_t { kOpen = 0, kClose = 1 };
    Type type;
    StreamResult result;
    AudioRenderer* renderer;
    bool done;
  };

  static ThreadContext& GetInstance();
  // Stops and joins the worker and forgets the singleton; the next GetInstance starts afresh.
  static void ResetInstance();

  StreamResult Post(Task::Type type, AudioRenderer* renderer);
  bool HasWorker();

 private:
  ThreadContext();
  ~ThreadContext();
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  int32_t state_ = 0;  // 0 idle, 1 work queued, 2 stop
  std::deque<Task*> tasks_;
  std::thread thread_;
};

class OpenSlesRenderer {
 public:
  enum : int { kOk = 0, kNotEnoughReserved = 7, kNoMemory = 9, kQueueFailed = 14 };
  static constexpr uint32_t kBlockSize = 0x6000;
  static constexpr int kBlockCount = 2000;
  static constexpr uint32_t kQueueBufferSize = 0x4000;
  static constexpr int kQueueBufferCount = 8;

  struct AudioPlayerBuf {
    uint8_t data[kBlockSize];
    uint32_t length;
    uint32_t frames;
  };
  struct QVSNDBufStr {
    uint8_t* first = nullptr;
    int32_t first_length = 0;
    uint8_t* second = nullptr;
  };

  OpenSlesRenderer() = default;
  ~OpenSlesRenderer();
  OpenSlesRenderer(const OpenSlesRenderer&) = delete;
  OpenSlesRenderer& operator=(const OpenSlesRenderer&) = delete;

  int Open();
  int Close();
  int Init(int frequency, int channels, int bits, int reserved, bool useStartThreshold);
  int Stop();
  int Clear();
  int GetBuf(QVSNDBufStr* region, uint32_t bytes);
  int PlayBuf(uint32_t bytes);
  int GetLatency(int32_t* ms);
  uint32_t GetInBufSize() const { return kBlockSize; }
  int Pause();
  int Restart();
  void SetAudioDeviceCapabilities(int frequency, int frames);
  int SetVolume(int v);
  int SetMute(bool m);
  void ChangeAudioSource(bool flag);

  // For tests.
  int32_t start_threshold_frames();
  int32_t start_threshold_ms();
  bool started();
  size_t free_blocks();
  float queue_gain();

 private:
  static void outputCallback(void* self, quarn::audio::AudioQueue* queue, quarn::audio::AudioQueueBuffer* buffer);
  void onOutput(quarn::audio::AudioQueue* queue, quarn::audio::AudioQueueBuffer* buffer);
  int initAudioQueue_locked();  // audio-queue mutex held
  int initAudioQueue();
  int termAudioQueue();
  void disposeQueue_locked();
  float gain() const;
  // Moves the next part of the oldest queued block into buffer; false when none is queued.
  // *finished is the block whose last part went into the buffer (null when none did).
  bool fillFromQueued_locked(quarn::audio::AudioQueueBuffer* buffer, AudioPlayerBuf** finished);
  int bufferIndex(quarn::audio::AudioQueueBuffer* buffer) const;

  // Latency measurement (the audio queue's thread; under the block mutex).
  quarn::audio::AudioQueueBuffer* reference_buffer_ = nullptr;
  double accumulated_ = 0;
  std::atomic<int32_t> latency_ms_{0};
  int32_t latency_ring_[5] = {};
  int latency_index_ = 0;

  std::recursive_mutex main_mutex_;
  int32_t frequency_ = 0;
  int32_t bytes_per_frame_ = 4;
  bool use_start_threshold_ = false;
  bool restart_pending_ = false;
  int32_t block_size_ = 0;
  bool audio_source_ = false;
  bool started_ = false;

  std::list<AudioPlayerBuf*> free_;
  std::list<AudioPlayerBuf*> reserved_;
  std::list<AudioPlayerBuf*> queued_;
  std::list<AudioPlayerBuf*> in_play_;
  int32_t queued_frames_ = 0;
  int64_t total_frames_ = 0;
  // Bytes of the oldest queued block already copied into queue buffers: a block longer than
  // one queue buffer is played across several.
  uint32_t queued_offset_ = 0;
  std::mutex block_mutex_;
  std::condition_variable block_cond_;
  bool closing_ = false;

  std::mutex threshold_mutex_;
  int32_t threshold_frames_ = 0;
  int32_t threshold_ms_ = 0;

  quarn::audio::AudioQueue* queue_ = nullptr;
  bool muted_ = true;
  int32_t volume_ = 255;
  quarn::audio::AudioQueueBuffer* buffers_[kQueueBufferCount] = {};
  // Per queue buffer, the block that returns to the pool once the buffer has played.
  AudioPlayerBuf* buffer_tags_[kQueueBufferCount] = {};
  // Per queue buffer, whether it is queued with sound not yet played (under the block mutex).
  bool holds_sound_[kQueueBufferCount] = {};
  quarn::audio::AudioStreamFormat format_;

  std::recursive_mutex queue_mutex_;
  bool starved_ = false;  // under the block mutex
  double last_callback_ = 0;
  double last_play_ = 0;
};

class AudioRendererX : public AudioRenderer {
 public:
  AudioRendererX() = default;
  ~AudioRendererX() override;

  StreamResult Init(AudioRendererInitInfo* info) override;
  StreamResult Terminate() override;
  StreamResult Render(IMediaSample* sample) override;
  StreamResult StartRendering() override;
  StreamResult StopRendering() override;
  StreamResult SetMute(MuteMode mode) override;
  StreamResult GetMute(MuteMode* mode) override;
  StreamResult SetVolume(int left, int right) override;
  StreamResult GetVolume(int* left, int* right) override;
  StreamResult GetLatency(unsigned int* ms) override;
  StreamResult SetPlayRate(unsigned int rate) override;
  StreamResult ChangeAudioSource(AudioSourceType source) override;
  bool IsAudioSourceChangeSupported() override { return true; }
  StreamResult Pause() override;
  StreamResult Restart() override;
  StreamResult SetDelay(int64_t ms) override;
  StreamResult GetSyncInfoAudioRendering(unsigned long* ticks, int64_t* time) override;
  StreamResult initInternal() override;
  StreamResult terminateInternal() override;

  OpenSlesRenderer& output() { return output_; }

  // Called in Render with each PCM sample the renderer takes (rendering, with bytes) and its
  // locked bytes, before they are queued, under the renderer's mutex: for tests and stream-probe.
  using RenderHook = void (*)(void* context, IMediaSample* sample, const uint8_t* data, size_t length);
  void SetRenderHook(RenderHook hook, void* context);

 private:
  StreamResult update(IMediaSample* sample);

  OpenSlesRenderer output_;
  bool initialised_ = false;
  bool rendering_ = false;
  uint32_t channels_ = 0;
  uint32_t frequency_ = 0;
  bool rebuild_ = false;
  uint32_t play_rate_ = 10;
  int64_t start_buffering_ms_ = 250;
  bool muted_ = false;
  int32_t left_ = 255;
  int32_t right_ = 255;
  unsigned long first_ticks_ = 0;
  int64_t first_time_ = 0;
  bool first_seen_ = false;
  RenderHook render_hook_ = nullptr;
  void* render_hook_context_ = nullptr;
};
