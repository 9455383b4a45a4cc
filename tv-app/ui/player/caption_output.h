// The caption output runnable: queues the caption (or superimposed-text) PES packets that the
// stream layer's worker hands over, decodes them on a thread of its own with the ARIB caption
// decoder, drives the decoder's timing (awake times, flashing) from a view clock derived from
// the receiver's PCR, and lets the decoder draw into its SubtitleView. CaptionSound plays the
// built-in sounds that captions ask for, looping share/quarn/sounds/rom<n>.wav.
//
// Life: created on the main thread, started with run(kPriorityDefault); Finalize() (main
// thread) ends and joins the thread before destruction. The view is owned by the output and
// created hidden; a parent widget may hold it, but the output outlives that placement.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/cmc.h"
#include "tv-app/shell/qy.h"
#include "tv-app/stream/caption/subtitle_decoder.h"
#include "tv-app/ui/player/subtitle_view.h"

namespace quarn::audio {
class AudioQueue;
}

class ICaptionReceiver {
 public:
  enum ActionType : int32_t { kWake = 0, kErase = 1, kShow = 2, kLanguage = 3 };
  // Flags of one piece of a PES packet: 1 first piece, 4 last piece (5 a whole packet).
  struct PesInfo {
    uint32_t flags = 5;
  };
  virtual ~ICaptionReceiver() = default;
  virtual int Notify(ActionType action, unsigned value) = 0;
  virtual int ReceivePesPacket(unsigned char* data, unsigned length, PesInfo info) = 0;
};

// The three functions the output calls back, with their refcon.
struct ISubtitleOutputObserver {
  void (*LanguageCountChanged)(void* refcon, int count) = nullptr;
  void (*PlayInternalSound)(void* refcon, int index) = nullptr;
  void (*StopInternalSound)(void* refcon) = nullptr;
};

// A message of the output's queue.
struct CaptionQueueMessage {
  int32_t type;
  int32_t alignment;
  int64_t size;
  void* pointer;
};
static_assert(sizeof(CaptionQueueMessage) == 24, "type, alignment, size, pointer");

enum CaptionQueueMessageType : int32_t {
  kCaptionMessageWake = 10000,
  kCaptionMessageErase = 10001,
  kCaptionMessageWake2 = 10002,
  kCaptionMessageEraseAndGo = 10003,
  kCaptionMessageEraseAndGo2 = 10004,
  kCaptionMessagePacket = 10005,  // pointer: a whole PES packet of `size` bytes, the thread frees it
  kCaptionMessageEnd = 10006,
};

// The receiver's PCR in 90 kHz units: true when it could be read.
using CaptionPcrSource = std::function<bool(uint64_t* pcr90k)>;

class SubtitleViewDelegate;

class CBaseRunnableQvxySubtitleOutput : public SubtitleDecoderObserverInterface,
                                        public SubtitleViewClockInterface,
                                        public ICaptionReceiver,
                                        public CLThread {
 public:
  static constexpr int kQueueCapacity = 20;
  static constexpr int kQueueWaitMs = 50;
  static constexpr int64_t kFlashingPeriodUs = 500000;

  // `scheduler` and `center` as for SubtitleView (null: the application's own).
  explicit CBaseRunnableQvxySubtitleOutput(CaptionPcrSource pcr, quarn::ui::Scheduler* scheduler = nullptr,
                                           quarn::NotificationCenter* center = nullptr);
  ~CBaseRunnableQvxySubtitleOutput() override;

  // Decoder observer.
  void LanguageCountChanged(int count) override;
  void FoundManagementData() override {}
  void SetAwakeTime(const SubtitleTiming* timing, int milliseconds) override;
  void StartFlashing(const SubtitleTiming* timing) override;
  void StopFlashing() override;
  void StartScroll(const SubtitleTiming* timing) override;
  void StopScroll() override;

  int RunThread(void* self, int unused);
  unsigned task() override;

  int Notify(ActionType action, unsigned value) override;
  int ReceivePesPacket(unsigned char* data, unsigned length, PesInfo info) override;
  int GetViewClock(long long* out) const override;

  int SetObserver(const ISubtitleOutputObserver& observer, void* refcon);
  int GetView(void** out);
  SubtitleView* view() { return view_.get(); }
  int Finalize();
  int DecoderClear();
  int SetEnabled(int enabled);
  int GetEnabled(int* enabled);
  int SetOutputLanguage(int language);
  int GetOutputLanguage(int* language);
  int SetLanguageByUser(int language);
  int GetLanguageByUser(int* language);
  int SetLanguageCount(int count);
  int GetLanguageCount(int* count);
  int SetIsLive(int live);
  // The broadcast time of the latest TOT, seconds since the epoch.
  int UpdateTOT(double seconds);
  // One dictionary per language present in the decoder's management data ("Index", "DMF",
  // "LanguageCode" (the ISO 639 code's three characters, first highest), "LanguageTag", "TMD",
  // "TCS", "Format", "RollupMode"), in *out as an array; 0, or -1 without out.
  int GetLanguageInfo(quarn::Value* out);

 private:
  void ApplyOutputLanguage();
  void EraseLocked();

  std::unique_ptr<SubtitleView> view_;
  std::unique_ptr<SubtitleViewDelegate> delegate_;
  EightUnitCodeConverterInterface* converter_ = nullptr;
  SubtitleDecoder decoder_;
  QyGuard guard_ = nullptr;
  bool live_ = true;
  int64_t awakeTime_ = -1;
  int awakePending_ = 0;
  bool flashing_ = false;
  int64_t lastFlashingUpdate_ = 0;
  bool scrolling_ = false;
  ISubtitleOutputObserver observer_;
  void* refcon_ = nullptr;
  cmc_queue* queue_ = nullptr;
  uint8_t* packetStart_ = nullptr;
  uint8_t* writePosition_ = nullptr;
  unsigned packetCapacity_ = 0;
  bool packetDropped_ = false;  // a piece of the packet being collected did not fit
  int userLanguage_ = -1;
  int languageCount_ = 0;
  CaptionPcrSource pcr_;
};

// Plays one built-in caption sound at a time, looping it until stopped, through the platform's
// audio queue (QUARN_AUDIO_SINK chooses the sink). Main thread.
class CaptionSound {
 public:
  CaptionSound();
  ~CaptionSound();
  CaptionSound(const CaptionSound&) = delete;
  CaptionSound& operator=(const CaptionSound&) = delete;
  // Ignored while a sound plays; a missing sound leaves nothing playing.
  void playSound(int index);
  void stopSound();
  bool playing() const;
  int playingIndex() const;
  // The sound directory (tests; "" restores share/quarn/sounds).
  static void setSoundDirectoryForTesting(const std::string& dir);

 private:
  struct Player;
  mutable std::mutex lock_;
  std::unique_ptr<Player> player_;
};

// The observer functions the caption output's owner installs, with a CaptionSound as refcon.
void playCaptionSound(void* refcon, int index);
void stopCaptionSound(void* refcon);
