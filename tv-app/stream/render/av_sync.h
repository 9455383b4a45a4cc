// Presentation pacing on the broadcast's PCR: SetPcr blocks until each PCR's due time and
// anchors 27 MHz stream time to the monotonic clock; the audio, video and caption workers wait
// in SyncFor* until their sample is due, or hear that it is late or too early. Every clock
// reading and timed wait is on CLOCK_MONOTONIC, so a step of the host's wall clock neither
// stretches nor cuts a wait.
//
// The synchroniser does not own the audio renderer or the skip-level target it is given; both
// must outlive it or be replaced (SetAudioRenderer(nullptr)) first.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tv-app/stream/base/media_object.h"

class AudioRenderer;

// Bit values.
enum AVSyncType : uint32_t { kAVSyncAudio = 1, kAVSyncVideo = 2, kAVSyncSubtitle = 4, kAVSyncClock = 8 };

// What the synchroniser asks of the video decoder: raise the decode skip level after late
// pictures, lower it after one on time. The video decoder wrapper implements it.
class DecodeSkipLevelControl {
 public:
  virtual StreamResult ChangeDecodeSkipLevel(bool raise) = 0;

 protected:
  ~DecodeSkipLevelControl() = default;
};

struct AVSyncInitInfo {
  uint32_t reserved = 0;
};

class AVSync {
 public:
  AVSync() = default;
  AVSync(const AVSync&) = delete;
  AVSync& operator=(const AVSync&) = delete;
  virtual ~AVSync() = default;

  virtual StreamResult Init(AVSyncInitInfo* info) = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult EnableSyncClock(bool on) = 0;
  virtual StreamResult SetPcr(IMediaSample* sample) = 0;
  virtual StreamResult GetPcr(int64_t* pcr) = 0;
  virtual StreamResult SyncForAudio(IMediaSample* sample) = 0;
  virtual StreamResult SyncForVideo(IMediaSample* sample) = 0;
  virtual StreamResult SyncForSubtitle(IMediaSample* sample) = 0;
  virtual StreamResult Cancel(uint32_t type) = 0;
  virtual StreamResult Restart(uint32_t type) = 0;
  virtual StreamResult SetDelay(uint32_t type, int64_t ms) = 0;
  virtual StreamResult GetDelay(uint32_t type, int64_t* ms) = 0;
  virtual StreamResult SetAudioRenderer(AudioRenderer* renderer) = 0;
  virtual StreamResult SetPlayRate(unsigned int rate) = 0;
  virtual StreamResult SetPCRPassThrough(bool on) = 0;
  virtual StreamResult SetVideoDecoder(DecodeSkipLevelControl* decoder);

  // Drops one reference; the object goes with the last.
  static StreamResult DestroyInstance(AVSync* sync);
  int32_t AddRef() { return refs_.fetch_add(1) + 1; }

  // Monotonic time in microseconds.
  static void GetClock(int64_t* us);
  // a - b in 27 MHz ticks, one wrap of the 33-bit PCR base taken into account.
  static int64_t CalcWraparoundDiff(int64_t a, int64_t b);

 protected:
  std::atomic<int32_t> refs_{1};
  DecodeSkipLevelControl* video_decoder_ = nullptr;
};

class AVSyncTavrel : public AVSync {
 public:
  AVSyncTavrel() = default;

  StreamResult Init(AVSyncInitInfo* info) override;
  StreamResult Terminate() override;
  StreamResult EnableSyncClock(bool on) override;
  StreamResult SetPcr(IMediaSample* sample) override;
  StreamResult GetPcr(int64_t* pcr) override;
  StreamResult SyncForAudio(IMediaSample* sample) override;
  StreamResult SyncForVideo(IMediaSample* sample) override;
  StreamResult SyncForSubtitle(IMediaSample* sample) override;
  StreamResult Cancel(uint32_t type) override;
  StreamResult Restart(uint32_t type) override;
  StreamResult SetDelay(uint32_t type, int64_t ms) override;
  StreamResult GetDelay(uint32_t type, int64_t* ms) override;
  StreamResult SetAudioRenderer(AudioRenderer* renderer) override;
  StreamResult SetPlayRate(unsigned int rate) override;
  StreamResult SetPCRPassThrough(bool on) override;

  enum State : int32_t { kEnabled = 0, kAnchored = 1, kRunning = 2, kAudioFlowing = 3, kStopped = 4 };
  int32_t state();
  int32_t late_video_count();

 private:
  StreamResult calcWaitTime_locked(int64_t t, int64_t limit, int64_t* wait);
  // The wait of a sample of one type: by the time base before the last break while that
  // type's samples still belong to it (see previous_), else as calcWaitTime_locked.
  StreamResult calcSampleWaitTime_locked(int64_t t, int64_t limit, uint32_t type, bool discontinuity, int64_t* wait);
  // Forgets the time base before the break once no type follows it.
  void dropPreviousBase_locked();
  // The cancel generations of the clock and of a type when a wait is decided.
  struct WaitMark {
    uint32_t clock = 0, own = 0;
  };
  WaitMark mark_locked(uint32_t type) const;
  // Waits us microseconds unless a cancel of the clock or of the type came after `mark` was
  // taken, or the type is no longer enabled; nothing when us > limit.
  void waitUs(int64_t us, int64_t limit, uint32_t type, WaitMark mark);
  StreamResult waitSync(int64_t t, int64_t advance, int64_t limit, uint32_t type, bool discontinuity);
  bool enabled_locked(uint32_t type) const;
  uint32_t generation_locked(uint32_t type) const;

  int64_t base_pcr_ = 0;
  int64_t base_clock_ = 0;
  // The anchor of the time base before the last break (a PCR that went back, or one re-anchored
  // far from the clock), for the audio, video and caption samples still on their way that
  // belong to it: a stream moves to the new base with its first sample marked discontinuous,
  // or one that the new base times closer than the old.
  struct PreviousBase {
    bool valid = false;
    int64_t pcr = 0, clock = 0;
    bool follows[3] = {false, false, false};  // audio, video, captions
  } previous_;
  int64_t last_pcr_ = 0;
  int64_t last_clock_ = 0;
  // The last PCR's arrival time stamp (kPcrTimeStamp, when the stream has them) and the last
  // interval between two PCRs of one base (27 MHz), for the anchor of a new time base.
  uint32_t last_stamp_ = 0;
  bool last_stamp_valid_ = false;
  int64_t last_pcr_interval_ = 0;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
  int32_t state_ = kStopped;
  bool video_enabled_ = false;
  bool audio_enabled_ = false;
  bool subtitle_enabled_ = false;
  int64_t clock_delay_ = 0;
  int64_t audio_delay_ = 0;
  int64_t audio_latency_ = 0;
  int64_t video_delay_ = 0;
  int64_t subtitle_delay_ = 0;
  long double rate_ = 1.0L;
  std::mutex renderer_mutex_;
  AudioRenderer* audio_renderer_ = nullptr;
  int32_t late_video_count_ = 0;
  int32_t out_of_range_count_ = 0;
  // Bumped by each Cancel of a type, so that a wait of that type ends even when a Restart
  // follows before the waiter wakes.
  uint32_t cancel_generation_[4] = {0, 0, 0, 0};
};

// Playback position of a stored programme from its samples' 27 MHz time stamps.
class CFilePlayTime {
 public:
  CFilePlayTime() { Initialize(); }
  void Initialize();
  void SetSeekTime(int64_t baseMs, int64_t floorMs);
  void SetTimeStamp(IMediaSample* sample);
  int64_t GetCurTimeMsec();

 private:
  bool counting_ = false;
  int64_t seek_base_ = 0;
  int64_t seek_floor_ = 0;
  int64_t first_ = -1;
  int64_t last_ = -1;
  int64_t total_ = 0;
  int64_t position_ = 0;
  std::recursive_mutex mutex_;
};
