// The stream player: one playback chain for one segment of one service. A run-loop thread
// pulls transport-stream bytes from the stream source into the demultiplexer's input samples;
// the demultiplexer's elementary-stream samples are queued per kind and fed by five workers
// ("PT 1210" audio, "PT 1220" video, "PT 1230" captions, "PT 1240" superimposed text,
// "PT 1250" PCR) to the AV player. Stream-layer events reach the client through one callback.
//
// Lock order: the source lock before the run-loop mutex; the API and output locks before the
// AV player's own locks. Every thread a start makes has ended when StopStreaming returns.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tv-app/stream/base/qvx_thread_lib.h"
#include "tv-app/stream/player/av_player.h"
#include "tv-app/stream/player/recording_control.h"
#include "tv-app/stream/source/local_tuner_source.h"
#include "tv-app/stream/ts/isdb_demuxer.h"

using StreamPlayerCallback = void (*)(void* user, int code, void* param);


// The contract clients program against. It adds only pure virtual calls to IBaseObject, and
// results other than the StreamResult itself come back through out pointers, so check the result
// before reading an out value: an implementation may refuse a call and leave it unwritten.
class IStreamPlayer : public IBaseObject {
 public:
  // `user` is handed back as the callback's first argument, so whatever it points to has to
  // outlive the registration. Events arise on the player's own threads, so the function must be
  // ready to run on a thread other than the one that registered it.
  virtual StreamResult SetCallBack(StreamPlayerCallback fn, void* user) = 0;
  virtual StreamResult IsCrcAvailable(bool* out) = 0;
  virtual StreamResult SetPcrPid(uint16_t pid) = 0;
  virtual StreamResult CreateSectionFilter() = 0;
  virtual StreamResult TerminateSectionFilter() = 0;
  virtual StreamResult SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) = 0;
  virtual StreamResult SetVideoPid(uint16_t pid) = 0;
  virtual StreamResult SetAudioPid(uint16_t pid) = 0;
  virtual StreamResult SetSubtitlePid(uint16_t pid) = 0;
  virtual StreamResult GetPcr(uint64_t* pcr, long* extra) = 0;
  virtual StreamResult GetPreviewingPcr(uint64_t* pcr) = 0;
  virtual StreamResult SetTextSuperPid(uint16_t pid) = 0;
  virtual StreamResult SetTotBcd(TotData tot) = 0;
  virtual StreamResult SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                              VideoAngle angle) = 0;
  virtual StreamResult RepaintVideo() = 0;
  virtual StreamResult SetVideoQualityOption(bool a, bool b) = 0;
  virtual StreamResult SetFullhdRendering(bool on) = 0;
  virtual StreamResult SetFullsegSubtitleOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) = 0;
  virtual StreamResult SetFullsegTextSuperOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) = 0;
  virtual StreamResult SetOnesegSubtitleOutputPosition(void* surface, const QvRect& rect, OnesegSubtitleLayout l,
                                                       uint32_t a, uint32_t b) = 0;
  virtual StreamResult GetReferenceClock(uint64_t* out) = 0;
  virtual StreamResult SetDualMonoMode(DualMonoMode mode) = 0;
  virtual StreamResult GetDualMonoMode(DualMonoMode* mode) = 0;
  virtual StreamResult SetMute(bool mute) = 0;
  virtual StreamResult GetMute(bool* out) = 0;
  virtual StreamResult SetVolume(float volume) = 0;
  virtual StreamResult GetVolume(float* out) = 0;
  virtual StreamResult SetStereoMode(AudioStereoMode mode) = 0;
  virtual StreamResult SetAudioDelay(int64_t ms) = 0;
  virtual StreamResult EnableSubtitle(bool on) = 0;
  virtual StreamResult EnableTextSuper(bool on) = 0;
  virtual StreamResult SetSubtitleLanguage(LanguageTag tag) = 0;
  virtual StreamResult SetTextSuperLanguage(LanguageTag tag) = 0;
  virtual StreamResult GetSubtitleInfo(CaptionInfo* info) = 0;
  virtual StreamResult GetTextSuperInfo(CaptionInfo* info) = 0;
  virtual StreamResult SetFontData(CaptionFontType type, const uint8_t* data, size_t length) = 0;
  virtual StreamResult SetPlayerOrder(bool front) = 0;
  virtual StreamResult Play() = 0;
  virtual StreamResult Pause() = 0;
  virtual StreamResult SetPlayRate(uint32_t rate) = 0;
  virtual StreamResult Seek(int32_t reference, int64_t position) = 0;
  virtual StreamResult GetCurrentPosition(int64_t* out) = 0;
  virtual StreamResult GetDuration(int64_t* out) = 0;
  virtual StreamResult SetTsId(uint16_t id) = 0;
  virtual StreamResult GetCurrentPMTPID(uint16_t* out) = 0;
  virtual StreamResult GetStopStreamingPosition(int64_t* out) = 0;

 protected:
  // Protected, so `delete` on an interface pointer does not compile; a holder gives up its
  // reference with Release instead.
  virtual ~IStreamPlayer() = default;
};

// The concrete player: one object behind three interfaces with a single reference count. The
// public setters and the static relays meet on the state at the bottom, which client, run-loop and
// worker threads share; that is why it is split among several locks.
class StreamPlayer : public IStreamPlayer, public IConfigRecTS, public IStreamSourceUser, public RefCountedObject {
 public:
  // Stores the new player in *out in every case (a caller that sees a failure destroys it) and
  // answers the construction's result.
  static StreamResult CreateInstance(StreamLayerMode mode, StreamPlayer** out);

  // `out` carries no type, and the base subobjects can sit at different addresses. The pointer
  // stored must therefore already be converted to the interface that `iid` names; storing a plain
  // `this` for a second base would give the caller the wrong vtable.
  StreamResult QueryInterface(const GUID& iid, void** out) override;
  // AddRef and Release forward to the counter in RefCountedObject, so references taken through an
  // interface pointer and through StreamPlayer itself add up in one place.
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }

  StreamResult SetCallBack(StreamPlayerCallback fn, void* user) override;
  StreamResult IsCrcAvailable(bool* out) override;
  StreamResult SetPcrPid(uint16_t pid) override;
  StreamResult CreateSectionFilter() override;
  StreamResult TerminateSectionFilter() override;
  StreamResult SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) override;
  StreamResult SetVideoPid(uint16_t pid) override;
  StreamResult SetAudioPid(uint16_t pid) override;
  StreamResult SetSubtitlePid(uint16_t pid) override;
  StreamResult GetPcr(uint64_t* pcr, long* extra) override;
  StreamResult GetPreviewingPcr(uint64_t* pcr) override;
  StreamResult SetTextSuperPid(uint16_t pid) override;
  StreamResult SetTotBcd(TotData tot) override;
  StreamResult SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                      VideoAngle angle) override;
  StreamResult RepaintVideo() override;
  StreamResult SetVideoQualityOption(bool a, bool b) override;
  StreamResult SetFullhdRendering(bool on) override;
  StreamResult SetFullsegSubtitleOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) override;
  StreamResult SetFullsegTextSuperOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) override;
  StreamResult SetOnesegSubtitleOutputPosition(void* surface, const QvRect& rect, OnesegSubtitleLayout l, uint32_t a,
                                               uint32_t b) override;
  StreamResult GetReferenceClock(uint64_t* out) override;
  StreamResult SetDualMonoMode(DualMonoMode mode) override;
  StreamResult GetDualMonoMode(DualMonoMode* mode) override;
  StreamResult SetMute(bool mute) override;
  StreamResult GetMute(bool* out) override;
  StreamResult SetVolume(float volume) override;
  StreamResult GetVolume(float* out) override;
  StreamResult SetStereoMode(AudioStereoMode mode) override;
  StreamResult SetAudioDelay(int64_t ms) override;
  StreamResult EnableSubtitle(bool on) override;
  StreamResult EnableTextSuper(bool on) override;
  StreamResult SetSubtitleLanguage(LanguageTag tag) override;
  StreamResult SetTextSuperLanguage(LanguageTag tag) override;
  StreamResult GetSubtitleInfo(CaptionInfo* info) override;
  StreamResult GetTextSuperInfo(CaptionInfo* info) override;
  StreamResult SetFontData(CaptionFontType type, const uint8_t* data, size_t length) override;
  StreamResult SetPlayerOrder(bool front) override;
  StreamResult Play() override;
  StreamResult Pause() override;
  // Refused outright, as are Seek, GetDuration and GetCurrentPMTPID: they answer kNoTrickPlay
  // without touching any state. The last two also leave their out parameter as it was, so a caller
  // that ignores the result reads its own old value.
  StreamResult SetPlayRate(uint32_t) override { return kNoTrickPlay; }
  StreamResult Seek(int32_t, int64_t) override { return kNoTrickPlay; }
  StreamResult GetCurrentPosition(int64_t* out) override;
  StreamResult GetDuration(int64_t*) override { return kNoTrickPlay; }
  StreamResult SetTsId(uint16_t id) override;
  StreamResult GetCurrentPMTPID(uint16_t*) override { return kNoTrickPlay; }
  StreamResult GetStopStreamingPosition(int64_t* out) override;

  virtual StreamResult StartStreaming();
  // `stopSource` also stops the stream source.
  virtual StreamResult StopStreaming(bool stopSource);
  virtual StreamResult PrepareToDecode();
  virtual StreamResult CancelPresent();
  void NotifyNearToDropSourceTs() override;
  void NotifyNotNearToDropSourceTs() override;
  virtual StreamResult ChangeAudioSource(AudioSourceType source);
  virtual StreamResult ChangeVideoSource(VideoSourceType source);
  virtual bool IsAudioSourceChangeSupported();
  // `count` is the number of 16-bit entries behind `pids`, not a byte size. IStreamPlayer does not
  // declare the SetRecord calls, so a client holding only that interface cannot reach them
  // directly.
  StreamResult SetRecordVideoPids(uint32_t count, const uint16_t* pids) override;
  StreamResult SetRecordAudioPids(uint32_t count, const uint16_t* pids) override;
  StreamResult SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) override;
  StreamResult SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) override;
  StreamResult SetRecordDsmccPids(uint32_t count, const uint16_t* pids) override;
  // The recording controls the player answers for their identifiers; none until set.
  virtual StreamResult SetFSRecControl(CComPtr<IFSRecControl> control);
  // The relay every event of the player, its AV player and its source passes through.
  virtual void StreamCallbackInstance(int code, void* param);

  StreamResult SetStreamSource(IStreamSource* source);
  // Kept as a raw pointer, which does not extend the handle's life; it has to stay valid for as
  // long as the player may use it.
  StreamResult SetDemuxDeviceHandle(DemuxDeviceHandle* handle);
  StreamResult SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle);
  StreamResult SetSdControl(CComPtr<ISdControl> control);
  StreamResult SetCaptionDecoderSegment(int segment);
  bool IsStreaming();
  StreamResult ActivateDecoders(bool on);

  StreamLayerMode mode() const { return mode_; }
  // For the tests and the probe.
  AVPlayerImple* avPlayer() { return static_cast<AVPlayerImple*>(av_player_); }
  ISDBDemuxer* demuxer() { return demuxer_; }
  int32_t state();
  bool runLoopRunning();
  // Worker routines currently inside their loop.
  int32_t runningWorkers();

 protected:
  // kOk and kStopped are both successes with code 0 and differ only in the module. Test a result
  // for success rather than comparing it with kOk, or a kStopped answer looks like a failure.
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
  static constexpr StreamResult kStopped = MakeStreamSuccess(kModuleSource, 0);
  static constexpr StreamResult kNoTrickPlay = MakeStreamError(kModuleAvPlayer, kCodeNotAllowed);

  // A constructor cannot return a value, so the outcome goes out through `result`. The object
  // exists even after a failure, which means the destructor also has to cope with a partly built
  // chain.
  StreamPlayer(StreamLayerMode mode, StreamResult& result);
  ~StreamPlayer() override;

 private:
  // One index picks the same worker's slot in queues_, available_, worker_stop_, workers_ and
  // params_. Raising this needs the worker_stop_ initialiser extended too: with 6, the five listed
  // values stay true and the sixth becomes false, so that worker would not start out as stopped.
  static constexpr int kQueues = 5;
  // A thread entry takes a single void*, so the player and the worker's index travel together in
  // this pair.
  struct WorkerParam {
    StreamPlayer* player;
    int index;
  };
  static void workerMain(void* param);
  // The relays are static because they are registered as plain function pointers; `self` brings
  // the player back. This one passes only the kind of output and no sample, so the data has to be
  // fetched separately.
  static void onOutput(void* self, IsdbDemuxerOutputType type);
  static void onSourceEvent(void* self, int32_t event);
  static void onAvEvent(void* self, int code, void* param);
  // The context pointer comes last here, while the other relays with a `self` take it first.
  static void onVideoBufferInfo(int*, int, int, int, void* self);
  static void onVideoClose(void* self);
  static void onReleaseBufferFailed(void* self);
  void worker(int index);
  void runLoop();
  void startWorkers();
  void stopWorkers(bool wait);
  void clearQueues();
  bool queuesEmpty();
  StreamResult startRunLoop_locked();
  void applyActivation_locked();
  // Shared body for the PID setters: the caller supplies the field and flag to record in, plus the
  // matching setter of the AV player and of the demultiplexer. For video these would be
  // &video_pid_ and &video_pid_set_. Both member pointers must take exactly one uint16_t.
  StreamResult setPid(uint16_t pid, uint16_t* recorded, bool* set, StreamResult (AVPlayer::*av)(uint16_t),
                      StreamResult (ISDBDemuxer::*dmx)(uint16_t));

  StreamLayerMode mode_;
  DemuxDeviceHandle* demux_handle_ = nullptr;
  DemuxDeviceHandle* demux_handle_rec_ = nullptr;
  // Members are destroyed in reverse order, so this reference goes after the callback fields,
  // threads and locks declared below it. The source must have stopped reporting events before that
  // point.
  CComPtr<IStreamSource> source_;
  // Raw pointers, so nothing frees these two automatically. avPlayer() casts this one to
  // AVPlayerImple without a check, so an object of another type here would make that call
  // undefined.
  AVPlayer* av_player_ = nullptr;
  ISDBDemuxer* demuxer_ = nullptr;
  std::recursive_mutex queue_lock_;
  // A plain mutex, as std::condition_variable requires, unlike the recursive locks around it. A
  // thread that already holds it must not lock it again, so avoid calling helpers that take it
  // from inside a locked section.
  std::mutex worker_lock_;
  std::condition_variable worker_done_;
  // Each queued entry holds a reference to its sample, so a sample stays alive until it is popped
  // or the queue is cleared.
  std::deque<CComPtr<IMediaSample>> queues_[kQueues];
  // Null until created, so an event must exist before the worker of that index waits on it. Being
  // declared ahead of workers_, the events and queues are destroyed after the thread objects.
  std::unique_ptr<QvxThreadLib::QvxEvent> available_[kQueues];
  // True is the resting state; a flag has to be cleared before its worker starts, or the worker
  // finds itself already told to stop.
  bool worker_stop_[kQueues] = {true, true, true, true, true};
  int32_t workers_running_ = 0;
  std::recursive_mutex callback_lock_;
  // Function and user pointer belong together: change both under callback_lock_, or an event could
  // pair the new function with the old user. The lock is recursive, so a callback may register
  // again from inside itself.
  StreamPlayerCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  bool eos_notified_ = false;
  std::atomic<bool> streaming_{false};
  std::recursive_mutex source_lock_;
  // Must be joined before it is assigned again or destroyed, since a joinable std::thread ends the
  // process in either case. The run-loop thread cannot join itself.
  std::thread run_loop_;
  std::mutex run_mutex_;
  std::condition_variable run_cond_;
  // Starts at 1, stopped, like the worker flags. It is not atomic, so threads sharing it need
  // run_mutex_, which also keeps a wake-up on run_cond_ from being missed.
  int32_t run_stop_ = 1;
  bool no_data_seen_ = false;
  bool eos_reported_ = false;
  QvxThreadLib::QvxThread workers_[kQueues];
  // Members rather than locals of the starting method, so that the addresses given to the threads
  // stay valid while they run.
  WorkerParam params_[kQueues];
  std::recursive_mutex api_lock_;
  bool playback_mode_ = false;
  std::atomic<int32_t> state_{2};
  // Transport-stream PIDs have 13 bits, 0x1FFF at most, so 0xFFFF can never match a real one.
  uint16_t video_pid_ = 0xFFFF, audio_pid_ = 0xFFFF, pcr_pid_ = 0xFFFF;
  bool video_pid_set_ = false, audio_pid_set_ = false, pcr_pid_set_ = false;
  // Signed, so that -1 can stand apart from a real position of 0.
  int64_t stop_position_ = -1;
  std::recursive_mutex output_lock_;
  bool has_surface_ = false;
  bool audible_ = true;
  CComPtr<ISdControl> sd_control_;
  CComPtr<IFSRecControl> fs_control_;
};
