// The stream-layer client: the receiver library's handle on one stream player. It carries
// streaming (through the shared builder), PIDs, section filters, output, audio, captions and
// time to the player, and turns the player's events into receiver notes (type 21, sub 100) for
// the receiver's observer. Buffers hung in a note's pointer2 are allocated with malloc and
// belong to the receiver from then on.
//
// The player is not owned (the stream root keeps it); the client is the player's callback from
// construction to destruction. Events arrive on the stream layer's threads.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/platform/pd_clients.h"
#include "tv-app/receiver/platform/pd_interfaces.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/stream/player/stream_player.h"

typedef int32_t StreamLayerEvenType;

class StreamLayerClient : public IStreamLayerClient {
 public:
  StreamLayerClient(IStreamPlayer* player, ReceiverInitParam& param);
  ~StreamLayerClient() override;
  StreamLayerClient(const StreamLayerClient&) = delete;
  StreamLayerClient& operator=(const StreamLayerClient&) = delete;

  static uint32_t GetVantorErrorCode(int result);
  // 0-30 unchanged, 31-34 → 31, above 34 → 32.
  static int32_t ConvertSectionType(VantorSectionType type);

  void setObserver(IReceiverObserver* observer) override { observer_.store(observer); }
  uint32_t SetPcrPid(uint16_t pid) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t Seek(SeekReferencePosition reference, int64_t position) override;
  uint32_t FastForward(int speed) override;
  uint32_t Pause() override;
  uint32_t Play() override;
  uint32_t GetCurrentPosition(int64_t* out) override;
  uint32_t SetPlayRate(int rate) override;
  // A type outside 0-4 answers 0xC0110004 and touches nothing.
  uint32_t SetPesPid(PidType type, uint16_t pid) override;
  uint32_t CreateFilter() override;
  uint32_t TerminateFilter() override;
  uint32_t SetSectionFilter(CPDSectionFilter* filter, bool enable) override;
  uint32_t SetSurface(SurfaceType kind, void* target, const RectPoint& r1, const RectPoint& r2, const RectPoint& r3,
                      uint16_t rotation, CaptionLayout layout, uint32_t a, uint32_t b) override;
  uint32_t RepaintVideo() override;
  uint32_t SetDualMonoMode(DualMonoType mode) override;
  uint32_t GetDualMonoMode(DualMonoType& mode) override;
  uint32_t SetAudioDelay(int ms) override;
  uint32_t EnableSubtitle(bool on) override;
  uint32_t EnableTextSuper(bool on) override;
  uint32_t SetSubtitleLanguage(uint32_t language) override;
  uint32_t SetTextSuperLanguage(uint32_t language) override;
  uint32_t GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info) override;
  uint32_t SetFontData(FontType type, uint8_t* data, size_t length) override;
  uint32_t SetTsId(uint16_t id) override;
  uint32_t SetTOT(uint32_t t) override;
  uint32_t GetPcr(uint64_t* out) override;
  uint32_t SetAudioStereoMode(uint32_t mode) override;
  uint32_t GetCurrentPMTPID(uint16_t& pid) override;
  uint32_t SetMovieQualityImprovement(bool a, bool b) override;
  uint32_t SetFullhdRendering(bool on) override;
  uint32_t GetStopStreamingPosition(int64_t* out) override;
  uint32_t SetFullsegInitializePath(const char* path) override;
  uint32_t SetStartStreamingState(int64_t position, bool flag) override;
  uint32_t SetPidToStreamLayer(PidType type, uint16_t pid) override;
  uint32_t setSegmentState(SegmentStateValue state, bool hold) override;

  bool isDecodeOn();
  // The TOT record SetTOT hands the player: BCD year, month, day, hour, minute and second.
  static bool TotBcd(uint32_t t, TotData* out);
  // Turns one stream-layer event into a note; nothing without an observer or for a null
  // parameter where the event needs one.
  void NotifyStreamLayerEvent(StreamLayerEvenType event, void* param);

  static void staticSectionNotify(uint16_t pid, const uint8_t* data, uint32_t length, void* user);
  static void staticSectionNotifySub(uint16_t pid, const uint8_t* data, uint32_t length, void* user);

  uint16_t storedPid(PidType type) const { return pids_[type]; }
  bool streaming() const { return streaming_.load(); }

 private:
  static void staticEvent(void* user, int code, void* param);
  void post(uint32_t kind, uint32_t word2, uint32_t count, void* buffer, int32_t type = 21, uint32_t word1 = 0,
            bool useWord1 = false);

  ReceiverInitParam param_;
  Mutex lock_;
  IStreamPlayer* player_ = nullptr;
  uint16_t pids_[kPidTypeCount] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::atomic<bool> streaming_{false};
  std::atomic<IReceiverObserver*> observer_{nullptr};
};
