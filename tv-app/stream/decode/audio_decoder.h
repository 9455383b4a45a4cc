// The audio decoder wrapper: finds ADTS frames in the PES payloads fed to Decode, decodes them
// on a decode thread with the playback AAC decoder, time-scales the PCM at play rates above 1.0
// on an output thread and hands one media sample per frame to the PCM callback (on the output
// thread; the PCM is valid only during the callback). Times inside are 90 kHz ticks; samples
// carry 27 MHz sample times.
//
// The wrapper must be terminated (or destroyed) before whatever its callbacks reach goes.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tv-app/decoders/aac/qvaacd.h"
#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/render/audio_renderer.h"

class CTimeScaleManager;

enum AudioStereoMode : int32_t { kAudioStereoModeStereo = 0, kAudioStereoModeLeft = 1, kAudioStereoModeRight = 2 };
enum AudioCodingMode : int32_t { kAudioCodingModeUnknown = -1 };

struct AudioDecoderUpdateInfo {
  int32_t channels;
  int32_t frequency;
  int32_t coding_mode;
};

struct AudioDecoderInitInfo {
  void (*pcm_callback)(void* context, IMediaSample* sample, bool valid) = nullptr;
  void* pcm_context = nullptr;
  void (*error_callback)(void* context, uint32_t result) = nullptr;
  void* error_context = nullptr;
  void (*update_info_callback)(void* context, AudioDecoderUpdateInfo info) = nullptr;
  void* update_info_context = nullptr;
};

class AudioDecoder {
 public:
  struct AdtsHeaderInfo {
    int32_t protection_absent;
    int32_t profile;
    int32_t sampling_frequency_index;
    int32_t sampling_frequency;
    int32_t channel_configuration;
    int32_t number_of_raw_data_blocks_in_frame;
  };
  static_assert(sizeof(AdtsHeaderInfo) == 24, "six 32-bit fields");

  AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  virtual ~AudioDecoder();

  virtual StreamResult Init(AudioDecoderInitInfo* info);
  virtual StreamResult Terminate() = 0;
  virtual StreamResult Decode(IMediaSample* sample, bool flag) = 0;
  virtual StreamResult CancelDecode() = 0;
  virtual StreamResult RestartDecode() = 0;
  virtual StreamResult SetStereoMode(AudioStereoMode mode);
  virtual StreamResult SetDualMonoMode(DualMonoMode mode);
  virtual StreamResult GetDualMonoMode(DualMonoMode* mode);
  virtual StreamResult SetPlayRate(unsigned int rate);
  virtual StreamResult ChangeAudioSource(AudioSourceType source);
  virtual StreamResult SetMute(bool on);
  virtual StreamResult Notify(void* what);
  virtual StreamResult SetPlayerOrder(bool mainPlayer);

  static bool AnalyzeHeader(const uint8_t* data, int length, AdtsHeaderInfo* info);
  static bool CompareAdtsHeaderInfo(const AdtsHeaderInfo& a, const AdtsHeaderInfo& b);
  // 0 with the payload, 1 no payload (not an audio stream, or empty), -1 malformed.
  static int GetPayload(const uint8_t* pes, int length, const uint8_t** payload, int* payloadLength);

 protected:
  bool setBuffer(const uint8_t* data, int length, bool discontinuity, bool timeValid, int64_t time);
  // One frame out of the buffered bytes: its length (0 when none is complete yet).
  int getAdts(const uint8_t** frame, bool* discontinuity, int64_t* time, AdtsHeaderInfo* header);
  void updateInfo(int channels, int frequency, int mode);
  bool ExistNextValidFrame() const { return next_frame_complete_; }

  QVAACD_HANDLE decoder_ = nullptr;
  std::recursive_mutex mutex_;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  uint8_t* storage_ = nullptr;
  int32_t offset_ = 0;
  bool waiting_for_time_ = true;
  bool discontinuity_pending_ = true;
  int64_t current_time_ = 0;
  int64_t next_time_ = -1;
  bool next_pending_ = false;
  void (*update_info_callback_)(void*, AudioDecoderUpdateInfo) = nullptr;
  void* update_info_context_ = nullptr;
  int32_t last_channels_ = 0;
  int32_t last_frequency_ = 0;
  int32_t last_mode_ = 0;
  DualMonoMode dual_mono_ = kDualMonoMain;
  bool next_frame_complete_ = false;
};

class AudioDecoderTavrel : public AudioDecoder {
 public:
  AudioDecoderTavrel();
  ~AudioDecoderTavrel() override;

  StreamResult Init(AudioDecoderInitInfo* info) override;
  StreamResult Terminate() override;
  StreamResult Decode(IMediaSample* sample, bool flag) override;
  StreamResult CancelDecode() override;
  StreamResult RestartDecode() override;
  StreamResult SetStereoMode(AudioStereoMode mode) override;
  StreamResult SetDualMonoMode(DualMonoMode mode) override;
  StreamResult GetDualMonoMode(DualMonoMode* mode) override;
  StreamResult SetPlayRate(unsigned int rate) override;
  StreamResult SetPlayerOrder(bool mainPlayer) override;

  // Decoded blocks that could not be handed out (no memory for the sample) and were returned.
  uint32_t lost_blocks() const { return lost_blocks_.load(); }

  struct AdtsInfo {
    uint8_t* data;
    bool discontinuity;
    int64_t time;
    int32_t capacity;
    int32_t length;
  };
  struct PcmInfo {
    uint8_t* data;
    bool discontinuity;
    int64_t time;
    int32_t frequency;
    int32_t channels;
    int32_t capacity;
    int32_t length;
  };
  static constexpr int kPoolSize = 10;
  static constexpr int32_t kAdtsBlock = 512;
  static constexpr int32_t kPcmBlock = 0x6000;

 private:
  enum ThreadState : int32_t { kRunning = 0, kStopped = 2 };
  StreamResult init();  // decoder configuration, codec mutex
  StreamResult startThreads();
  void stopThreads();
  void decodeLoop();
  void outputLoop();

  void (*pcm_callback_)(void*, IMediaSample*, bool) = nullptr;
  void* pcm_context_ = nullptr;
  void (*error_callback_)(void*, uint32_t) = nullptr;
  void* error_context_ = nullptr;
  std::recursive_mutex codec_mutex_;
  std::mutex scale_mutex_;
  bool configured_ = false;

  std::thread decode_thread_;
  std::mutex decode_mutex_;
  std::condition_variable decode_cond_;
  int32_t decode_state_ = kStopped;
  std::thread output_thread_;
  std::mutex output_mutex_;
  std::condition_variable output_cond_;
  int32_t output_state_ = kStopped;
  // Set by Terminate before it waits for the wrapper mutex, so that a Decode blocked on a free
  // ADTS block gives up.
  bool terminating_ = false;

  std::deque<AdtsInfo> adts_free_, adts_filled_;
  std::deque<PcmInfo> pcm_free_, pcm_filled_;
  CTimeScaleManager* scaler_ = nullptr;
  uint32_t play_rate_ = 10;
  AdtsHeaderInfo last_header_{};
  bool player_order_ = true;
  bool initialised_ = false;
  std::atomic<uint32_t> lost_blocks_{0};
};
