// The ISDB demultiplexer: input samples of transport-stream bytes from the stream player's run
// loop are split on one worker thread ("PT 1110") into audio, video, caption and
// superimposed-text samples and PCR samples, PSI sections for the section filters, and the
// packets that a one-segment or full-segment recording keeps. Results are stream results of
// module 3. An output notifier announces, on the worker, which output has a new sample.
//
// Lock order: main lock, then PID-filter lock, then the PID locks, PCR-resource lock and
// recording-PID lock; PES callbacks retake the main (recursive) lock on the worker.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/qvx_thread_lib.h"
#include "tv-app/stream/base/streaming.h"
#include "tv-app/stream/ts/pes_section.h"
#include "tv-app/stream/ts/record_filter.h"
#include "tv-app/stream/ts/time_stamp_manager.h"
#include "tv-app/stream/ts/ts_packet.h"

enum IsdbDemuxerOutputType : int32_t {
  kIsdbOutputAudio = 0,
  kIsdbOutputVideo = 1,
  kIsdbOutputCaption = 2,
  kIsdbOutputTextSuper = 3,
  kIsdbOutputPcr = 4,
};

uint32_t TsPacketTypeToLength(int32_t type);

using IsdbOutputNotifier = void (*)(void* user, IsdbDemuxerOutputType type);
using IsdbRecordOutput = void (*)(void* user, const uint8_t* bytes, uint32_t length);

class ISDBDemuxer : public Streaming {
 public:
  enum StreamingState : int32_t { kStopped = 0, kSuspended = 1, kRunning = 2 };

  static ISDBDemuxer* CreateISDBDemuxer(StreamLayerMode mode);
  static StreamResult DestroyISDBDemuxer(ISDBDemuxer* demuxer);

  virtual StreamResult IsCrcAvailable() = 0;
  virtual StreamResult SetPcrPid(uint16_t pid) = 0;
  virtual StreamResult SetOutputNotifier(IsdbOutputNotifier fn, void* user) = 0;
  virtual StreamResult SetOutputOnesegRecordTS(IsdbRecordOutput fn, void* user) = 0;
  virtual StreamResult SetOutputFullsegRecordTS(IsdbRecordOutput fn, void* user) = 0;
  virtual StreamResult GetInputSample(IMediaSample** out) = 0;
  virtual StreamResult InputTsData(IMediaSample* sample) = 0;
  virtual StreamResult CreateSectionFilter() = 0;
  virtual StreamResult TerminateSectionFilter() = 0;
  virtual StreamResult SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) = 0;
  virtual StreamResult GetVideoEs(IMediaSample** out) = 0;
  virtual StreamResult SetVideoPid(uint16_t pid) = 0;
  virtual StreamResult GetAudioEs(IMediaSample** out) = 0;
  virtual StreamResult SetAudioPid(uint16_t pid) = 0;
  virtual StreamResult GetSubtitleEs(IMediaSample** out) = 0;
  virtual StreamResult SetSubtitlePid(uint16_t pid) = 0;
  virtual StreamResult Init() = 0;
  virtual StreamResult GetPcr(IMediaSample** out) = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult GetTextSuperEs(IMediaSample** out) = 0;
  virtual StreamResult SetTextSuperPid(uint16_t pid) = 0;
  virtual StreamResult GetRecordTsData() = 0;
  virtual StreamResult SetTsPacketType(int32_t type) = 0;
  virtual StreamResult SetOnesegTSFilteringState(bool on, uint16_t pmtPid) = 0;
  virtual StreamResult SetFullsegTSFilteringState(int32_t state) = 0;
  virtual StreamResult GetVideoPid(uint16_t* out) = 0;
  virtual StreamResult GetAudioPid(uint16_t* out) = 0;
  virtual StreamResult SetRecordVideoPids(int32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordAudioPids(int32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordSubtitlePids(int32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordTextSuperPids(int32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordDsmccPids(int32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetDemuxDeviceHandle(DemuxDeviceHandle* handle) = 0;
  virtual StreamResult SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) = 0;
  virtual StreamResult CancelGetInputSample(bool flag) = 0;
  virtual StreamResult WaitSleepProcessTsPacket(int32_t ms) = 0;
  virtual StreamResult SetVideoDecoderInputBufferInfo() = 0;
  virtual StreamResult NotifyVideoClose() = 0;
  virtual StreamResult NotifyDmxDrvReleaseBufferFailed() = 0;
  virtual StreamResult StartRegisteredFilters() = 0;
  virtual StreamResult StopRegisteredFilters() = 0;
  virtual StreamResult DestroyAndRestartRegisteredFilters() = 0;
  virtual StreamResult SetNotifyVideoBufferFlushCallback() = 0;
  virtual StreamResult SetMute(bool on) = 0;
  virtual StreamResult SetNotifyClearVideoSampleCallback() = 0;
  virtual StreamResult SetNotifyVideoPesFilterStateCallback() = 0;
  virtual bool IsEmptyTSInputBuffer() = 0;
  virtual StreamResult SwitchStreamingState(StreamingState state) = 0;
  virtual StreamResult ActivateDecoders(bool active) = 0;
  virtual StreamResult ReconfigRecPidSet() = 0;
  // At the end of the stream, once the input is processed: the PES packets still being
  // composed are completed with what arrived and announced (the last PES of a stream has no
  // next PES to end it).
  virtual StreamResult DeliverPendingPes() = 0;

 protected:
  ~ISDBDemuxer() override = default;
};

class ISDBDemuxerImple : public ISDBDemuxer {
 public:
  static constexpr uint32_t kVideoSampleCap = 4u << 20;   // one video PES at most
  static constexpr uint32_t kOtherSampleCap = 64u << 10;  // audio, captions, superimposed text

  explicit ISDBDemuxerImple(StreamLayerMode mode);
  ~ISDBDemuxerImple() override;

  StreamResult PauseStreaming() override { return kOk; }
  StreamResult StartStreaming() override;
  StreamResult PreprocessStreaming() override { return kOk; }
  StreamResult StopStreaming() override;
  StreamResult CancelPresent() override { return kOk; }
  StreamResult ClearBuffers() override;

  StreamResult IsCrcAvailable() override { return kOk; }
  StreamResult SetPcrPid(uint16_t pid) override;
  StreamResult SetOutputNotifier(IsdbOutputNotifier fn, void* user) override;
  StreamResult SetOutputOnesegRecordTS(IsdbRecordOutput fn, void* user) override;
  StreamResult SetOutputFullsegRecordTS(IsdbRecordOutput fn, void* user) override;
  StreamResult GetInputSample(IMediaSample** out) override;
  StreamResult InputTsData(IMediaSample* sample) override;
  StreamResult CreateSectionFilter() override;
  StreamResult TerminateSectionFilter() override;
  StreamResult SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) override;
  StreamResult GetVideoEs(IMediaSample** out) override { return takeOutput(kIsdbOutputVideo, out); }
  StreamResult SetVideoPid(uint16_t pid) override { return setStreamPid(kIsdbOutputVideo, pid); }
  StreamResult GetAudioEs(IMediaSample** out) override { return takeOutput(kIsdbOutputAudio, out); }
  StreamResult SetAudioPid(uint16_t pid) override { return setStreamPid(kIsdbOutputAudio, pid); }
  StreamResult GetSubtitleEs(IMediaSample** out) override { return takeOutput(kIsdbOutputCaption, out); }
  StreamResult SetSubtitlePid(uint16_t pid) override { return setStreamPid(kIsdbOutputCaption, pid); }
  StreamResult Init() override;
  StreamResult GetPcr(IMediaSample** out) override;
  StreamResult Terminate() override;
  StreamResult GetTextSuperEs(IMediaSample** out) override { return takeOutput(kIsdbOutputTextSuper, out); }
  StreamResult SetTextSuperPid(uint16_t pid) override { return setStreamPid(kIsdbOutputTextSuper, pid); }
  StreamResult GetRecordTsData() override { return kOk; }
  StreamResult SetTsPacketType(int32_t type) override;
  StreamResult SetOnesegTSFilteringState(bool on, uint16_t pmtPid) override;
  StreamResult SetFullsegTSFilteringState(int32_t state) override;
  StreamResult GetVideoPid(uint16_t* out) override;
  StreamResult GetAudioPid(uint16_t* out) override;
  StreamResult SetRecordVideoPids(int32_t count, const uint16_t* pids) override { return SetPids(1, count, pids); }
  StreamResult SetRecordAudioPids(int32_t count, const uint16_t* pids) override { return SetPids(2, count, pids); }
  StreamResult SetRecordSubtitlePids(int32_t count, const uint16_t* pids) override { return SetPids(3, count, pids); }
  StreamResult SetRecordTextSuperPids(int32_t count, const uint16_t* pids) override { return SetPids(4, count, pids); }
  StreamResult SetRecordDsmccPids(int32_t count, const uint16_t* pids) override { return SetPids(5, count, pids); }
  StreamResult SetDemuxDeviceHandle(DemuxDeviceHandle* handle) override;
  StreamResult SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) override;
  StreamResult CancelGetInputSample(bool flag) override;
  StreamResult WaitSleepProcessTsPacket(int32_t ms) override;
  StreamResult SetVideoDecoderInputBufferInfo() override { return kOk; }
  StreamResult NotifyVideoClose() override { return kOk; }
  StreamResult NotifyDmxDrvReleaseBufferFailed() override { return kOk; }
  StreamResult StartRegisteredFilters() override { return kOk; }
  StreamResult StopRegisteredFilters() override { return kOk; }
  StreamResult DestroyAndRestartRegisteredFilters() override { return kOk; }
  StreamResult SetNotifyVideoBufferFlushCallback() override { return kOk; }
  StreamResult SetMute(bool) override { return kOk; }
  StreamResult SetNotifyClearVideoSampleCallback() override { return kOk; }
  StreamResult SetNotifyVideoPesFilterStateCallback() override { return kOk; }
  bool IsEmptyTSInputBuffer() override;
  StreamResult SwitchStreamingState(StreamingState state) override;
  StreamResult ActivateDecoders(bool active) override;
  // Rebuilds the recording-PID set as the union of the fourteen lists.
  StreamResult ReconfigRecPidSet() override;
  StreamResult DeliverPendingPes() override;

  StreamResult GetOutputSectionData() { return kOk; }
  // The PIDs of the lists not yet in the set (added) and those of the set no longer wanted.
  StreamResult ReconfigRecPidSet(std::vector<uint16_t>* added, std::vector<uint16_t>* removed);
  StreamResult SetPids(int32_t kind, int32_t count, const uint16_t* pids);
  void ClearRecPids();
  bool IsInRecordPids(uint16_t pid);
  bool IsInStreamingPids(uint16_t pid);
  static bool IsDsmccSection(int32_t type) { return type >= 21 && type <= 23; }
  QvxThreadLib::QvxRecursiveMutex* GetAudioResourceMutex() { return mode_ == 51 ? &audio_resource_lock_ : &main_lock_; }
  QvxThreadLib::QvxRecursiveMutex* GetPcrResourceMutex() { return mode_ == 51 ? &pcr_resource_lock_ : &main_lock_; }
  // Packets seen and those with the transport-error indicator set, since the last start.
  uint64_t packetCount() const { return packets_.load(); }
  uint64_t errorPacketCount() const { return error_packets_.load(); }
  StreamingState streamingState();

 private:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleDemux, 0);
  static constexpr int kOutputs = 4;
  struct Route {
    ISDBDemuxerImple* self;
    IsdbDemuxerOutputType type;
  };

  static void ProcessTsPacket(void* self);
  static void onFragment(const uint8_t* bytes, uint32_t length, const PesHeaderInfo& info, void* route);
  StreamResult processSample(IMediaSample* sample);
  void extractPcr(const uint8_t* packet, bool stamped, uint32_t stamp);
  void handleFragment(IsdbDemuxerOutputType type, const uint8_t* bytes, uint32_t length, PesHeaderInfo info);
  StreamResult alignedAssembly(int type, const uint8_t* bytes, uint32_t length, const PesHeaderInfo& info, bool* ready);
  StreamResult fillingAssembly(int type, const uint8_t* bytes, uint32_t length, const PesHeaderInfo& info);
  StreamResult appendSample(int type);
  void setProperties(int type, IMediaSample* sample, const PesHeaderInfo& info, bool firstPiece);
  void updateNotifier();
  void notify(IsdbDemuxerOutputType type);
  StreamResult takeOutput(int type, IMediaSample** out);
  StreamResult setStreamPid(int type, uint16_t pid);
  StreamResult decideBufferProperty();
  void dropQueue(int type);
  bool fullSegmentMode() const;
  QvxThreadLib::QvxRecursiveMutex* outputLock(int type) { return type == kIsdbOutputAudio ? GetAudioResourceMutex() : &main_lock_; }

  // 1. stream PIDs (PCR, audio, video, caption, superimposed text) and their locks
  uint16_t pcr_pid_ = 0xFFFF;
  uint16_t pids_[kOutputs] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // by output type
  QvxThreadLib::QvxRecursiveMutex pcr_pid_lock_;
  QvxThreadLib::QvxRecursiveMutex pid_locks_[kOutputs];
  // 2. PES handlers by output type
  PesHandler pes_[kOutputs] = {PesHandler("audio"), PesHandler("video"), PesHandler("subtitle"), PesHandler("textsuper")};
  Route routes_[kOutputs];
  // 3. input
  CComPtr<IMediaAllocator> input_allocator_;
  QvxThreadLib::QvxRecursiveMutex input_allocator_lock_;
  std::atomic<bool> cancel_input_{false};
  // 4. PID filter and packet composer in one block
  QvxThreadLib::QvxRecursiveMutex pid_filter_lock_;
  PID_Filter* pid_filter_ = nullptr;
  TS_PacketComposer* composer_ = nullptr;
  uint8_t* filter_memory_ = nullptr;
  // 5. outputs
  CComPtr<IMediaAllocator> output_allocators_[kOutputs];
  std::deque<IMediaSample*> queues_[kOutputs];  // one reference each, oldest first
  bool dropping_[kOutputs] = {};                // an oversized PES is being skipped
  bool discontinuity_next_[kOutputs] = {};      // the next sample follows a dropped one
  bool announced_full_[kOutputs] = {};          // the newest filling sample was announced when full
  // 6. notifier
  QvxThreadLib::QvxRecursiveMutex notifier_lock_;
  IsdbOutputNotifier notifier_ = nullptr;
  void* notifier_user_ = nullptr;
  bool notifier_removal_ = false;
  // 7.
  QvxThreadLib::QvxRecursiveMutex main_lock_;
  // 8.
  SectionHandler sections_{"section"};
  // 9.
  IsdbRecordOutput oneseg_output_ = nullptr;
  void* oneseg_user_ = nullptr;
  // 10. PCR
  CComPtr<IMediaAllocator> pcr_allocator_;
  int64_t pending_pcr_ = -1;
  uint8_t pcr_field_[188] = {};
  uint32_t pcr_field_length_ = 0;
  ContinuityState pcr_continuity_{0xFF, 1};
  bool pcr_discontinuity_ = true;
  uint32_t pcr_stamp_ = 0;
  bool pcr_stamp_present_ = false;
  // 11-14.
  int32_t packet_type_ = 0;
  int32_t active_packet_type_ = 0;
  uint32_t next_stamp_ = 0;  // the 4 bytes after the last packet (worker only)
  bool next_stamp_valid_ = false;
  isdb_demuxer::TimeStampManager time_stamps_;
  size_t audio_count_ = 80, video_count_ = 80;
  StreamLayerMode mode_;
  // 15. input queue and worker
  QvxThreadLib::QvxEvent input_event_{false, false};
  std::atomic<bool> stop_{false};
  QvxThreadLib::QvxRecursiveMutex input_queue_lock_;
  std::deque<IMediaSample*> input_queue_;
  std::unique_ptr<QvxThreadLib::QvxThread> worker_ = std::make_unique<QvxThreadLib::QvxThread>();
  // 16.
  RecordOnesegTSFilter oneseg_filter_;
  bool oneseg_filtering_ = false;
  // 17. recording PIDs
  QvxThreadLib::QvxRecursiveMutex rec_pid_lock_;
  std::set<uint16_t> rec_pids_;
  std::vector<uint16_t> current_lists_[7];
  std::vector<uint16_t> previous_lists_[7];
  // 18. full-segment recording
  IsdbRecordOutput fullseg_output_ = nullptr;
  void* fullseg_user_ = nullptr;
  int32_t fullseg_state_ = 0;
  std::vector<uint8_t> fullseg_bytes_;
  // 19.
  QvxThreadLib::QvxRecursiveMutex device_lock_, device_rec_lock_;
  DemuxDeviceHandle* device_ = nullptr;
  DemuxDeviceHandle* device_rec_ = nullptr;
  // 20.
  std::atomic<uint64_t> packets_{0}, error_packets_{0};
  // 21.
  std::atomic<bool> busy_{false};
  bool started_ = false;
  QvxThreadLib::QvxRecursiveMutex started_lock_, audio_resource_lock_, pcr_resource_lock_, state_lock_;
  StreamingState state_ = kStopped;
  std::atomic<bool> decoders_active_{true};
  bool initialized_ = false;
};

class ISDBDemuxerTavrel : public ISDBDemuxerImple {
 public:
  explicit ISDBDemuxerTavrel(StreamLayerMode mode) : ISDBDemuxerImple(mode) {}
  ~ISDBDemuxerTavrel() override = default;
};
