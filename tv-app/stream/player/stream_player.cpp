/*
 * Runs one player: a run loop thread reads transport stream blocks from the source into the
 * demultiplexer, whose output notifier sorts the resulting samples into five queues, and one
 * worker per queue hands them to the AV player. StartStreaming brings this chain up from the AV
 * player back to the source; StopStreaming cancels the waits in it before joining the threads.
 * Pause ends the run loop and workers but keeps the queues, and Play starts them again. Where
 * api_lock_ and source_lock_ are held together, api_lock_ is taken first.
 */
#include "tv-app/stream/player/stream_player.h"

#include <chrono>
#include <new>

#include "tv-app/stream/ts/ts_packet.h"

namespace {
constexpr StreamResult kRootOk = MakeStreamSuccess(kModuleRoot, 0);
constexpr StreamResult kRootNull = MakeStreamError(kModuleRoot, kCodeInvalidArgument);
constexpr StreamResult kNoInterface = MakeStreamError(kModuleRoot, kCodeNoInterface);
constexpr StreamResult kNoDemuxForRec = MakeStreamError(kModuleRoot, kCodeWrongState);
constexpr StreamResult kNotCreated = MakeStreamError(kModuleRoot, kCodeOutOfMemory);
constexpr StreamResult kAvOk = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr StreamResult kAvNull = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
constexpr StreamResult kNoAvPlayer = MakeStreamError(kModuleAvPlayer, kCodeWrongState);
constexpr StreamResult kNoThread = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);
constexpr StreamResult kNothingToDo = MakeStreamSuccess(kModuleSource, 0);
constexpr const char* kWorkerNames[5] = {"PT 1210", "PT 1220", "PT 1230", "PT 1240", "PT 1250"};

using Guard = std::lock_guard<std::recursive_mutex>;

// Takes the demultiplexer's recording output and drops it.
void ignoreRecord(void*, const uint8_t*, uint32_t) {}

// The pace of a stream's PCR: how long a block of data is early against the first PCR seen
// and the time it was seen. A PCR that goes back or jumps on by more than two seconds (a new
// time base, a second programme's clock) starts the count again.
class PcrPace {
 public:
  using Clock = std::chrono::steady_clock;
  // Units of `unitSize` bytes with each packet `syncOffset` bytes in.
  void setPacketLayout(uint32_t unitSize, uint32_t syncOffset) {
    unit_ = unitSize;
    sync_ = syncOffset;
  }
  // Returns how long to hold a block back. With a first PCR of 27000000 and a later one of
  // 40500000 the block is due 0.5 s after the first; if 0.1 s has passed, the answer is 0.4 s. A
  // block without a PCR, or one that is late, gives zero.
  Clock::duration early(const uint8_t* data, size_t size) {
    int64_t pcr = 0;
    if (TS_findLastPcr(data, size, unit_, sync_, &pcr) != 0) return Clock::duration::zero();
    const Clock::time_point now = Clock::now();
    // The jump is measured from the last PCR, not the first, so steady playing for longer than two
    // seconds does not restart the count.
    if (!anchored_ || pcr < last_ || pcr - last_ > 2 * kTicksPerSecond) {
      anchored_ = true;
      first_ = last_ = pcr;
      begin_ = now;
      return Clock::duration::zero();
    }
    last_ = pcr;
    const auto due = begin_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(pcr - first_) / kTicksPerSecond));
    return due > now ? due - now : Clock::duration::zero();
  }
  void reset() { anchored_ = false; }

 private:
  // The PCR counts at 27 MHz.
  static constexpr int64_t kTicksPerSecond = 27000000;
  uint32_t unit_ = kTsPacketSize, sync_ = 0;
  bool anchored_ = false;
  int64_t first_ = 0, last_ = 0;
  Clock::time_point begin_;
};
}  // namespace

// A failed result can come with a player in *out, when the object exists but one of its parts does
// not; the caller must then release it.
StreamResult StreamPlayer::CreateInstance(StreamLayerMode mode, StreamPlayer** out) {
  if (!out) return kRootNull;
  StreamResult result = kAvOk;
  *out = new (std::nothrow) StreamPlayer(mode, result);
  if (!*out) return kNotCreated;
  return result;
}

// A constructor has no return value, so failures go out through result. The object must stay
// destructible with either part missing, which is why later methods test both pointers.
StreamPlayer::StreamPlayer(StreamLayerMode mode, StreamResult& result) : mode_(mode) {
  result = kAvOk;
  playback_mode_ = mode == 50 || mode == 51;
  for (auto& e : available_) e = std::make_unique<QvxThreadLib::QvxEvent>(false, false);
  demuxer_ = ISDBDemuxer::CreateISDBDemuxer(mode);
  if (!demuxer_) result = kNotCreated;
  av_player_ = AVPlayerFactory::CreateInstance(mode);
  if (!av_player_) {
    result = kNotCreated;
  } else {
    av_player_->SetCallBack(&StreamPlayer::onAvEvent, this);
    av_player_->SetNotifyVideoDecoderInputBufferInfoCallback(&StreamPlayer::onVideoBufferInfo, this);
    av_player_->SetNotifyVideoCloseCallback(&StreamPlayer::onVideoClose, this);
    av_player_->SetNotifyDmxDrvReleaseBufferFailedCallback(&StreamPlayer::onReleaseBufferFailed, this);
  }
  // The demultiplexer is initialised only when both parts exist.
  if (StreamSucceeded(result)) {
    demuxer_->Init();
    demuxer_->SetOutputOnesegRecordTS(&ignoreRecord, this);
    demuxer_->SetOutputFullsegRecordTS(&ignoreRecord, this);
  }
  // The workers' threads live as long as the player; each start runs their routine once.
  for (int i = 0; i < kQueues; ++i) {
    // The address of this entry is passed to the worker at each start, so it lives in a member and
    // not on the stack.
    params_[i] = {this, i};
    workers_[i].Initialize(&StreamPlayer::workerMain);
    workers_[i].SetName(kWorkerNames[i]);
  }
}

StreamPlayer::~StreamPlayer() {
  // A run loop or workers left running would run on in freed memory: stop them first.
  if (streaming_.load() || state_.load() != 2) StopStreaming(true);
  // A start that failed halfway has running workers while streaming_ is still false, so the test
  // above may pass it by; this call covers that case.
  stopWorkers(true);
  for (auto& w : workers_) w.Stop();
  if (demuxer_) demuxer_->Terminate();
  // The AV player goes before the demultiplexer, because its callbacks reach into demuxer_ and may
  // still do so while it closes.
  AVPlayer::Destroy(av_player_);
  av_player_ = nullptr;
  ISDBDemuxer::DestroyISDBDemuxer(demuxer_);
  demuxer_ = nullptr;
  clearQueues();
}

StreamResult StreamPlayer::QueryInterface(const GUID& iid, void** out) {
  if (!out) return kRootNull;
  *out = nullptr;
  if (iid == IID_IConfigRecTS) {
    AddRef();
    *out = static_cast<IConfigRecTS*>(this);
    return kRootOk;
  }
  Guard hold(api_lock_);
  // A control is answered only once it has been set; until then its identifier ends at
  // kNoInterface like an unknown one.
  if (iid == IID_ISdControl && sd_control_) {
    sd_control_->AddRef();
    *out = sd_control_.get();
    return kRootOk;
  }
  if (iid == IID_IFSRecControl && fs_control_) {
    fs_control_->AddRef();
    *out = fs_control_.get();
    return kRootOk;
  }
  return kNoInterface;
}

// The lock is held while a callback runs, so this waits for a call in progress on another thread,
// and on return the old function is no longer in use there. The mutex is recursive, so a callback
// may itself call this.
StreamResult StreamPlayer::SetCallBack(StreamPlayerCallback fn, void* user) {
  Guard hold(callback_lock_);
  callback_ = fn;
  callback_user_ = user;
  return kRootOk;
}

// Events from the AV player, the source, the run loop and the video worker all leave through here.
// The user's function runs under callback_lock_, so it must not wait for another thread that needs
// that lock.
void StreamPlayer::StreamCallbackInstance(int code, void* param) {
  Guard hold(callback_lock_);
  if (!callback_ || !callback_user_) return;
  // Code 7 can come from both the run loop and the video worker, but is passed on once per start;
  // StartStreaming clears the mark. With no callback set the method has already returned, so the
  // mark is not used up.
  if (code == 7) {
    if (eos_notified_) return;
    eos_notified_ = true;
  }
  callback_(callback_user_, code, param);
}

void StreamPlayer::onAvEvent(void* self, int code, void* param) {
  static_cast<StreamPlayer*>(self)->StreamCallbackInstance(code, param);
}
void StreamPlayer::onSourceEvent(void* self, int32_t event) {
  static_cast<StreamPlayer*>(self)->StreamCallbackInstance(event, nullptr);
}
// The buffer figures are not used: the call itself is what is passed on to the demultiplexer.
void StreamPlayer::onVideoBufferInfo(int*, int, int, int, void* self) {
  auto* p = static_cast<StreamPlayer*>(self);
  if (p->demuxer_) p->demuxer_->SetVideoDecoderInputBufferInfo();
}
void StreamPlayer::onVideoClose(void* self) {
  auto* p = static_cast<StreamPlayer*>(self);
  if (p->demuxer_) p->demuxer_->NotifyVideoClose();
}
void StreamPlayer::onReleaseBufferFailed(void* self) {
  auto* p = static_cast<StreamPlayer*>(self);
  if (p->demuxer_) p->demuxer_->NotifyDmxDrvReleaseBufferFailed();
}

StreamResult StreamPlayer::SetStreamSource(IStreamSource* source) {
  Guard hold(api_lock_);
  source_ = source;
  // A null source just detaches the player. StartStreaming then starts no run loop, and nothing in
  // this class feeds the demultiplexer.
  if (!source) return kAvOk;
  return source->SetCallBack(&StreamPlayer::onSourceEvent, this);
}

StreamResult StreamPlayer::SetDemuxDeviceHandle(DemuxDeviceHandle* handle) {
  Guard hold(api_lock_);
  demux_handle_ = handle;
  return demuxer_ ? demuxer_->SetDemuxDeviceHandle(handle) : kNotCreated;
}

StreamResult StreamPlayer::SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) {
  Guard hold(api_lock_);
  demux_handle_rec_ = handle;
  return demuxer_ ? demuxer_->SetDemuxDeviceHandleForFullsegRec(handle) : kNotCreated;
}

StreamResult StreamPlayer::SetCaptionDecoderSegment(int segment) {
  return av_player_ ? av_player_->SetCaptionDecoderSegment(segment) : MakeStreamSuccess(kModuleAvPlayer, 3);
}

bool StreamPlayer::IsStreaming() { return streaming_.load(); }
int32_t StreamPlayer::state() { return state_.load(); }
bool StreamPlayer::runLoopRunning() {
  std::lock_guard<std::mutex> hold(run_mutex_);
  // A finished thread stays joinable until it is joined, so joinable() alone would call a stopped
  // loop running.
  return run_loop_.joinable() && run_stop_ == 0;
}
int32_t StreamPlayer::runningWorkers() {
  std::lock_guard<std::mutex> hold(worker_lock_);
  return workers_running_;
}

// ---- streaming ----

void StreamPlayer::startWorkers() {
  {
    std::lock_guard<std::mutex> hold(worker_lock_);
    // The flags are still set from the last stop and would end the new workers at their first
    // check. The caller must have seen workers_running_ reach 0 before.
    for (bool& s : worker_stop_) s = false;
  }
  for (int i = 0; i < kQueues; ++i) workers_[i].Start(&params_[i]);
}

// Setting the event as well as the flag wakes a worker that is waiting for a sample. The wait on
// the condition gives up worker_lock_, which a leaving worker needs to count itself out.
void StreamPlayer::stopWorkers(bool wait) {
  std::unique_lock<std::mutex> hold(worker_lock_);
  for (int i = 0; i < kQueues; ++i) {
    worker_stop_[i] = true;
    available_[i]->Set();
  }
  if (wait) worker_done_.wait(hold, [this] { return workers_running_ == 0; });
}

void StreamPlayer::clearQueues() {
  Guard hold(queue_lock_);
  for (auto& q : queues_) q.clear();
}

bool StreamPlayer::queuesEmpty() {
  Guard hold(queue_lock_);
  for (auto& q : queues_)
    if (!q.empty()) return false;
  return true;
}

// The caller holds source_lock_ and has joined the previous thread: assigning to a std::thread
// that is still joinable ends the process.
StreamResult StreamPlayer::startRunLoop_locked() {
  {
    std::lock_guard<std::mutex> hold(run_mutex_);
    run_stop_ = 0;
  }
  try {
    run_loop_ = std::thread([this] { runLoop(); });
  } catch (...) {
    // std::thread throws when the system cannot make a thread; the stop flag goes back up and the
    // failure becomes an ordinary result.
    std::lock_guard<std::mutex> hold(run_mutex_);
    run_stop_ = 1;
    return kNoThread;
  }
  return kAvOk;
}

StreamResult StreamPlayer::StartStreaming() {
  if (!av_player_ || !demuxer_) return kNotCreated;
  StreamResult r = av_player_->Init(mode_);
  if (source_ && StreamSucceeded(r)) {
    TsPacketType type = kTsPacket188;
    r = source_->GetPacketType(&type);
    // The demultiplexer must know the packet size before data arrives.
    if (StreamSucceeded(r)) demuxer_->SetTsPacketType(type);
  }
  if (StreamFailed(r)) return r;
  av_player_->StartStreaming();
  {
    // A worker of the previous start may still be on its way out.
    std::unique_lock<std::mutex> hold(worker_lock_);
    worker_done_.wait(hold, [this] { return workers_running_ == 0; });
  }
  // The consumers start first and the reading end last, so that output finds workers to take it.
  startWorkers();
  demuxer_->StartStreaming();
  if (source_) {
    r = source_->StartStreaming();
    if (StreamFailed(r)) return r;
  }
  // Set before the run loop starts, so that the first output already has somewhere to go.
  demuxer_->SetOutputNotifier(&StreamPlayer::onOutput, this);
  if (source_) {
    Guard hold(source_lock_);
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      no_data_seen_ = false;
      eos_reported_ = false;
    }
    const StreamResult t = startRunLoop_locked();
    if (StreamFailed(t)) return t;
  }
  {
    Guard hold(api_lock_);
    // PIDs set before the start are applied again now that the AV player is initialised. The call
    // records the same value once more, which changes nothing.
    if (pcr_pid_set_) setPid(pcr_pid_, &pcr_pid_, &pcr_pid_set_, &AVPlayer::SetPcrPid, &ISDBDemuxer::SetPcrPid);
    if (audio_pid_set_)
      setPid(audio_pid_, &audio_pid_, &audio_pid_set_, &AVPlayer::SetAudioPid, &ISDBDemuxer::SetAudioPid);
    if (video_pid_set_)
      setPid(video_pid_, &video_pid_, &video_pid_set_, &AVPlayer::SetVideoPid, &ISDBDemuxer::SetVideoPid);
  }
  state_ = 0;
  {
    Guard hold(callback_lock_);
    eos_notified_ = false;
  }
  streaming_ = true;
  stop_position_ = -1;
  return r;
}

// Every path returns the same success result, whether or not there was something to stop. It joins
// the run loop, so it must not be called on that thread, which includes a stream callback the loop
// is making.
StreamResult StreamPlayer::StopStreaming(bool stopSource) {
  bool join = false;
  if (source_) {
    Guard hold(source_lock_);
    bool running;
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      running = run_loop_.joinable() && run_stop_ == 0;
      const bool paused = state_.load() == 1;
      // A paused player has no run loop but still has an initialised AV player and perhaps queued
      // samples, so it goes through the whole stop.
      if (!paused && !running && !run_loop_.joinable() && !streaming_.load()) return kNothingToDo;
      if (running) {
        run_stop_ = 1;
        run_cond_.notify_all();
      }
    }
    join = run_loop_.joinable();
    // Left running when the caller says so, since another player may be reading the same source.
    if (stopSource) source_->StopStreaming();
  } else if (!streaming_.load() && state_.load() == 2) {
    return kNothingToDo;
  }
  if (demuxer_) demuxer_->SwitchStreamingState(ISDBDemuxer::kStopped);
  // The workers are flagged first, the AV player's buffers are cleared next, and only then does
  // the wait begin: a worker may be inside an AV player call, and the wait lasts until that call
  // returns.
  stopWorkers(false);
  if (av_player_) av_player_->ClearBuffers();
  stopWorkers(true);
  clearQueues();
  if (demuxer_) demuxer_->SetOutputNotifier(nullptr, nullptr);
  if (join) {
    // The run loop may wait for a free input sample that only a full output pool keeps: cancel
    // that wait so that it sees the stop flag, and clear the cancel for the next start.
    if (demuxer_) demuxer_->CancelGetInputSample(true);
    run_loop_.join();
    if (demuxer_) demuxer_->CancelGetInputSample(false);
  }
  if (demuxer_) {
    // A transport stream PID has 13 bits, so 0xFFFF cannot match a packet and stands for no PID.
    demuxer_->SetAudioPid(0xFFFF);
    demuxer_->SetVideoPid(0xFFFF);
    demuxer_->SetSubtitlePid(0xFFFF);
    demuxer_->SetTextSuperPid(0xFFFF);
    demuxer_->SetPcrPid(0xFFFF);
  }
  // The run loop may have brought in more samples between the first clearing and the removal of
  // the notifier.
  clearQueues();
  if (av_player_) {
    av_player_->StopStreaming();
    av_player_->Terminate();
  }
  if (demuxer_) demuxer_->StopStreaming();
  clearQueues();
  state_ = 2;
  streaming_ = false;
  {
    Guard hold(api_lock_);
    // The PIDs are forgotten, so the next start applies only those set after this stop. The lock
    // is taken here, after source_lock_ was released, to keep to the order Pause and Play use.
    video_pid_ = audio_pid_ = pcr_pid_ = 0xFFFF;
    video_pid_set_ = audio_pid_set_ = pcr_pid_set_ = false;
  }
  return kNothingToDo;
}

StreamResult StreamPlayer::Pause() {
  Guard api(api_lock_);
  {
    Guard hold(source_lock_);
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      // With no run loop there is nothing to pause; this includes a player without a source.
      if (!(run_loop_.joinable() && run_stop_ == 0)) return kAvOk;
    }
    // The run loop may be waiting for a free input sample; without the cancel the join below could
    // wait on it.
    demuxer_->CancelGetInputSample(true);
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      run_stop_ = 1;
      run_cond_.notify_all();
    }
    demuxer_->SwitchStreamingState(ISDBDemuxer::kSuspended);
    run_loop_.join();
    demuxer_->CancelGetInputSample(false);
    if (StreamFailed(demuxer_->WaitSleepProcessTsPacket(2000))) return kAvOk;
  }
  // The workers are only told to stop, not waited for; Play waits for them before it starts new
  // ones. Their queues keep what they hold for the resume.
  stopWorkers(false);
  if (av_player_) av_player_->Pause();
  state_ = 1;
  return kAvOk;
}

StreamResult StreamPlayer::Play() {
  Guard api(api_lock_);
  StreamResult r = kAvOk;
  {
    Guard hold(source_lock_);
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      if (run_loop_.joinable() && run_stop_ == 0) return kNothingToDo;
    }
    // Only a paused player can be resumed; a stopped one has to go through StartStreaming.
    if (state_.load() != 1) return kNothingToDo;
    demuxer_->SwitchStreamingState(ISDBDemuxer::kRunning);
    r = startRunLoop_locked();
  }
  if (StreamSucceeded(r) && av_player_) {
    r = av_player_->Play();
    if (StreamSucceeded(r)) {
      std::unique_lock<std::mutex> hold(worker_lock_);
      worker_done_.wait(hold, [this] { return workers_running_ == 0; });
      // startWorkers takes worker_lock_ itself, and a std::mutex must not be locked twice by one
      // thread.
      hold.unlock();
      startWorkers();
      state_ = 0;
    }
  }
  return r;
}

// Each round takes a free input sample, fills it from the source and passes it to the
// demultiplexer. Its waits use run_cond_ with the stop flag, so that a stop ends them at once.
void StreamPlayer::runLoop() {
  IStreamSourceUser* self = this;
  PcrPace pace;
  {
    TsPacketType type = kTsPacket188;
    if (source_ && StreamSucceeded(source_->GetPacketType(&type))) {
      // Both 192-byte kinds carry four extra bytes per packet. Behind the packet they leave the
      // sync byte at offset 0; in front of it they move it to 4. A plain 188-byte stream keeps the
      // defaults.
      if (type == kTsPacket192After) pace.setPacketLayout(192, 0);
      if (type == kTsPacket192Before) pace.setPacketLayout(192, 4);
      if (type == kTsPacket204) pace.setPacketLayout(204, 0);
    }
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      if (run_stop_ == 1) return;
    }
    IMediaSample* sample = nullptr;
    if (StreamFailed(demuxer_->GetInputSample(&sample)) || !sample) {
      std::unique_lock<std::mutex> run(run_mutex_);
      // All input samples are in use: try again after 5 ms, or at once when stopped.
      run_cond_.wait_for(run, std::chrono::milliseconds(5), [this] { return run_stop_ == 1; });
      continue;
    }
    IMediaBuffer* buffer = nullptr;
    sample->GetBuffer(&buffer);
    if (!buffer) {
      sample->Release();
      continue;
    }
    uint8_t* data = nullptr;
    size_t max = 0, current = 0, got = 0;
    bool pass = false;
    if (StreamSucceeded(buffer->Lock(&data, &max, &current))) {
      const StreamResult r = source_->GetStream(data, max, &got, self);
      if (StreamFailed(r)) {
        // A failed read passes nothing on, so a count the source may have written is dropped.
        got = 0;
        if ((r & 0xFFFF) == 0x59) StreamCallbackInstance(13, nullptr);
      } else if ((r & 0xFFFF) == 0x53) {
        bool report = false;
        {
          std::lock_guard<std::mutex> run(run_mutex_);
          // The end is not reported at the first empty answer: that one sets the mark, and a later
          // one reports once the queues and the demultiplexer's input are empty. The check repeats
          // each round until then, and eos_reported_ keeps further rounds quiet.
          if (!no_data_seen_) {
            no_data_seen_ = true;
          } else if (!eos_reported_ && queuesEmpty() && demuxer_->IsEmptyTSInputBuffer()) {
            eos_reported_ = true;
            report = true;
          }
        }
        if (report) {
          // The last PES packets end with the stream, not at a next PES start.
          demuxer_->DeliverPendingPes();
          StreamCallbackInstance(7, nullptr);
        }
        pass = true;
      } else {
        {
          std::lock_guard<std::mutex> run(run_mutex_);
          // New data takes back the suspicion of an end, so the next empty answer counts as a
          // first one again.
          no_data_seen_ = false;
          eos_reported_ = false;
        }
        pass = true;
        // Until the receiver has set a video or an audio PID the demultiplexer drops the
        // programme's packets. A source that delivers faster than real time (a recorded title
        // over HTTP) would pass whole seconds of it, or all of a short title, in that moment:
        // until then the data goes on at the pace of its PCR, as a broadcast arrives.
        uint16_t video = 0xFFFF, audio = 0xFFFF;
        demuxer_->GetVideoPid(&video);
        demuxer_->GetAudioPid(&audio);
        // One PID is enough to end the pacing. The reset makes the pace start from a fresh PCR if
        // both PIDs are cleared later.
        if (video < kTsNullPid || audio < kTsNullPid) {
          pace.reset();
        } else if (got > 0) {
          const auto wait = pace.early(data, got);
          if (wait > PcrPace::Clock::duration::zero()) {
            std::unique_lock<std::mutex> run(run_mutex_);
            run_cond_.wait_for(run, wait, [this] { return run_stop_ == 1; });
          }
        }
      }
      // The length must be set even when it is 0, or the reused buffer could show that of its last
      // filling.
      buffer->SetCurrentLength(got);
      buffer->Unlock();
    }
    if (pass) demuxer_->InputTsData(sample);
    // These are the loop's own references, given back whether or not the sample was passed on.
    buffer->Release();
    sample->Release();
    if (pass && got == 0) {
      // Nothing to read now: wait a little (or for the stop) before asking again.
      std::unique_lock<std::mutex> run(run_mutex_);
      run_cond_.wait_for(run, std::chrono::milliseconds(10), [this] { return run_stop_ == 1; });
    }
  }
}

// The output type is used directly as index of the queue, the event and the worker, so the order
// of the enumeration has to match the switch in worker(): audio, video, caption, superimposed
// text, PCR.
void StreamPlayer::onOutput(void* self, IsdbDemuxerOutputType type) {
  auto* p = static_cast<StreamPlayer*>(self);
  IMediaSample* sample = nullptr;
  StreamResult r;
  switch (type) {
    case kIsdbOutputAudio: r = p->demuxer_->GetAudioEs(&sample); break;
    case kIsdbOutputVideo: r = p->demuxer_->GetVideoEs(&sample); break;
    case kIsdbOutputCaption: r = p->demuxer_->GetSubtitleEs(&sample); break;
    case kIsdbOutputTextSuper: r = p->demuxer_->GetTextSuperEs(&sample); break;
    case kIsdbOutputPcr: r = p->demuxer_->GetPcr(&sample); break;
    default: return;
  }
  if (StreamFailed(r) || !sample) return;
  {
    Guard hold(p->queue_lock_);
    CComPtr<IMediaSample> owned;
    // Attach takes over the reference that came with the sample, so it is not counted twice.
    owned.Attach(sample);
    p->queues_[type].push_back(std::move(owned));
  }
  // Signalled after the sample is in the queue, so that the worker it wakes finds it there.
  p->available_[type]->Set();
}

void StreamPlayer::workerMain(void* param) {
  auto* w = static_cast<WorkerParam*>(param);
  w->player->worker(w->index);
}

// The body of one worker run: take a sample from queue i, hand it to the AV player, and repeat
// until the stop flag is seen. The count of running workers is what starts and stops wait on.
void StreamPlayer::worker(int i) {
  {
    std::lock_guard<std::mutex> hold(worker_lock_);
    ++workers_running_;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(worker_lock_);
      if (worker_stop_[i]) break;
    }
    CComPtr<IMediaSample> sample;
    size_t left = 0;
    {
      Guard hold(queue_lock_);
      if (!queues_[i].empty()) {
        // Detach and Attach move the one reference out of the queue without changing the count.
        sample.Attach(queues_[i].front().Detach());
        queues_[i].pop_front();
        left = queues_[i].size();
      }
    }
    if (!sample) {
      // The time limit makes the worker look at its stop flag at least four times a second even if
      // no event comes.
      available_[i]->Wait(250);
      continue;
    }
    bool hint;
    {
      std::lock_guard<std::mutex> run(run_mutex_);
      // True for the last samples of a stream: the source has run dry and at most one more sample
      // waits behind this one.
      hint = no_data_seen_ && left < 2;
    }
    // No lock is held during these calls, so a slow AV player does not keep the demultiplexer from
    // queueing or a stop from setting its flags.
    switch (i) {
      case 0: av_player_->SetAudioEs(sample, hint); break;
      case 1: {
        const StreamResult r = av_player_->SetVideoEs(sample, hint);
        // If the AV player refuses one of the last video samples, or answers 0x90 to it, the end
        // is reported from here; eos_reported_ keeps the run loop from reporting it as well.
        if (hint && (StreamFailed(r) || (r & 0xFFFF) == 0x90)) {
          {
            std::lock_guard<std::mutex> run(run_mutex_);
            eos_reported_ = true;
          }
          StreamCallbackInstance(7, nullptr);
        }
        break;
      }
      case 2: av_player_->SetSubtitleEs(sample); break;
      case 3: av_player_->SetTextSuperEs(sample); break;
      default: av_player_->SetPcr(sample); break;
    }
    // With more samples queued the worker goes straight on; with none it waits for the next
    // signal.
    if (left == 0) available_[i]->Wait(250);
  }
  std::lock_guard<std::mutex> hold(worker_lock_);
  --workers_running_;
  // Signalled for each worker that leaves; the waiting side checks the count and goes on when it
  // is 0.
  worker_done_.notify_all();
}

StreamResult StreamPlayer::PrepareToDecode() {
  if (source_) source_->PrepareToDecode(0);
  return kAvOk;
}

StreamResult StreamPlayer::CancelPresent() {
  if (av_player_) av_player_->CancelPresent();
  return kRootOk;
}

void StreamPlayer::NotifyNearToDropSourceTs() {
  // Only modes 1 and 4 change the decoder's skip level; the counterpart below takes it back.
  if ((mode_ == 1 || mode_ == 4) && av_player_) av_player_->ChangeDecodeSkipLevel(true);
}
void StreamPlayer::NotifyNotNearToDropSourceTs() {
  if ((mode_ == 1 || mode_ == 4) && av_player_) av_player_->ChangeDecodeSkipLevel(false);
}

// ---- PIDs and sections ----

StreamResult StreamPlayer::setPid(uint16_t pid, uint16_t* recorded, bool* set, StreamResult (AVPlayer::*av)(uint16_t),
                                  StreamResult (ISDBDemuxer::*dmx)(uint16_t)) {
  // The caller holds api_lock_, which guards the recorded PIDs. 0xFFFF is passed on but not
  // recorded, so StartStreaming has real PIDs alone to apply again.
  if (pid != 0xFFFF) {
    *recorded = pid;
    *set = true;
  }
  StreamResult r = av_player_ ? (av_player_->*av)(pid) : kNoAvPlayer;
  // The demultiplexer is addressed directly only when the AV player is absent or refuses the PID.
  if (StreamFailed(r) && demuxer_) r = (demuxer_->*dmx)(pid);
  return r;
}

StreamResult StreamPlayer::SetPcrPid(uint16_t pid) {
  Guard hold(api_lock_);
  return setPid(pid, &pcr_pid_, &pcr_pid_set_, &AVPlayer::SetPcrPid, &ISDBDemuxer::SetPcrPid);
}
StreamResult StreamPlayer::SetVideoPid(uint16_t pid) {
  Guard hold(api_lock_);
  return setPid(pid, &video_pid_, &video_pid_set_, &AVPlayer::SetVideoPid, &ISDBDemuxer::SetVideoPid);
}
StreamResult StreamPlayer::SetAudioPid(uint16_t pid) {
  Guard hold(api_lock_);
  return setPid(pid, &audio_pid_, &audio_pid_set_, &AVPlayer::SetAudioPid, &ISDBDemuxer::SetAudioPid);
}
// Caption and superimposed text PIDs go straight to the demultiplexer and are not recorded. A stop
// clears them there, so the caller has to set them again afterwards.
StreamResult StreamPlayer::SetSubtitlePid(uint16_t pid) { return demuxer_ ? demuxer_->SetSubtitlePid(pid) : kNotCreated; }
StreamResult StreamPlayer::SetTextSuperPid(uint16_t pid) {
  return demuxer_ ? demuxer_->SetTextSuperPid(pid) : kNotCreated;
}
StreamResult StreamPlayer::SetTsId(uint16_t) {
  Guard hold(api_lock_);
  return kAvOk;
}
StreamResult StreamPlayer::IsCrcAvailable(bool* out) {
  if (!demuxer_) return kNotCreated;
  const StreamResult r = demuxer_->IsCrcAvailable();
  // The answer is the success of the query itself, so *out and the result agree.
  if (out) *out = StreamSucceeded(r);
  return r;
}
StreamResult StreamPlayer::CreateSectionFilter() { return demuxer_ ? demuxer_->CreateSectionFilter() : kNotCreated; }
StreamResult StreamPlayer::TerminateSectionFilter() {
  return demuxer_ ? demuxer_->TerminateSectionFilter() : kNotCreated;
}
StreamResult StreamPlayer::SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) {
  return demuxer_ ? demuxer_->SetSectionFilter(list) : kNotCreated;
}

// The five record PID setters differ only in name. Each takes api_lock_ and forwards to the
// demultiplexer's method of the same name, or answers kNoDemuxForRec without one.
#define REC_PIDS(name)                                                              \
  StreamResult StreamPlayer::name(uint32_t count, const uint16_t* pids) {           \
    Guard hold(api_lock_);                                                          \
    return demuxer_ ? demuxer_->name(static_cast<int32_t>(count), pids) : kNoDemuxForRec; \
  }
REC_PIDS(SetRecordVideoPids)
REC_PIDS(SetRecordAudioPids)
REC_PIDS(SetRecordSubtitlePids)
REC_PIDS(SetRecordTextSuperPids)
REC_PIDS(SetRecordDsmccPids)
#undef REC_PIDS

StreamResult StreamPlayer::SetSdControl(CComPtr<ISdControl> control) {
  Guard hold(api_lock_);
  // Replaces the previous control; setting null makes QueryInterface stop answering the
  // identifier.
  sd_control_ = control;
  return kOk;
}

StreamResult StreamPlayer::SetFSRecControl(CComPtr<IFSRecControl> control) {
  Guard hold(api_lock_);
  fs_control_ = control;
  return kOk;
}

// ---- clock ----

StreamResult StreamPlayer::GetPcr(uint64_t* pcr, long* extra) {
  if (!demuxer_) return kNotCreated;
  IMediaSample* sample = nullptr;
  // Takes a PCR sample from the demultiplexer with the same call as onOutput, so a sample read
  // here does not go through the PCR queue.
  StreamResult r = demuxer_->GetPcr(&sample);
  // A success without a sample still means that no PCR is there, and becomes a not-found error.
  if (StreamFailed(r) || !sample) return StreamFailed(r) ? r : MakeStreamError(kModuleDemux, kCodeNotFound);
  int64_t t = 0;
  r = sample->GetSampleTime(&t);
  sample->Release();
  if (StreamFailed(r)) return r;
  if (pcr) *pcr = static_cast<uint64_t>(t);
  if (extra) *extra = 0;
  return r;
}

StreamResult StreamPlayer::GetPreviewingPcr(uint64_t* pcr) {
  if (!pcr) return kNoThread;
  return av_player_ ? av_player_->GetPcr(pcr) : kNoAvPlayer;
}

// Answers success even without an AV player, in which case *out is left untouched; the caller
// should set it beforehand. GetCurrentPosition behaves the same way.
StreamResult StreamPlayer::GetReferenceClock(uint64_t* out) {
  if (av_player_) av_player_->GetReferenceClock(out);
  return kAvOk;
}

StreamResult StreamPlayer::GetCurrentPosition(int64_t* out) {
  if (out && av_player_) av_player_->GetCurrentPosition(out);
  return kAvOk;
}

StreamResult StreamPlayer::GetStopStreamingPosition(int64_t* out) {
  if (out) *out = stop_position_;
  return kAvOk;
}

// ---- outputs, audio and captions ----

StreamResult StreamPlayer::ActivateDecoders(bool on) {
  // With both parts present the AV player's answer is the one returned.
  StreamResult r = kAvOk;
  if (demuxer_) r = demuxer_->ActivateDecoders(on);
  if (av_player_) r = av_player_->ActivateDecoders(on);
  return r;
}

StreamResult StreamPlayer::SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                                  VideoAngle angle) {
  Guard hold(output_lock_);
  // Moving or exchanging a surface while one is already set skips this block: only gaining or
  // losing a surface can change whether the decoders are needed.
  if (!(surface && has_surface_)) {
    has_surface_ = surface != nullptr;
    // The decoders run while there is a surface or sound. Losing the surface of an audible player
    // leaves them on; a later mute then switches them off.
    if (!audible_) ActivateDecoders(has_surface_);
  }
  return av_player_ ? av_player_->SetVideoOutputPosition(surface, r1, r2, r3, angle) : kNoAvPlayer;
}

StreamResult StreamPlayer::SetMute(bool mute) {
  Guard hold(output_lock_);
  const bool audible = !mute;
  if (audible != audible_) {
    audible_ = audible;
    // With a surface set the picture still needs the decoders, so muting does not touch them.
    if (!has_surface_) ActivateDecoders(audible);
  }
  if (!av_player_) return kNoAvPlayer;
  const StreamResult r = av_player_->SetMute(mute);
  // The demultiplexer follows only a mute the AV player accepted, so the two do not disagree.
  if (StreamSucceeded(r) && demuxer_) demuxer_->SetMute(mute);
  return r;
}

StreamResult StreamPlayer::SetVolume(float volume) {
  Guard hold(output_lock_);
  // Volume 0 counts as silent and can switch the decoders off. SetMute writes the same audible_,
  // so the later of the two calls decides.
  const bool audible = volume != 0.0f;
  if (audible != audible_) {
    audible_ = audible;
    if (!has_surface_) ActivateDecoders(audible);
  }
  return av_player_ ? av_player_->SetVolume(volume) : kNoAvPlayer;
}

StreamResult StreamPlayer::GetMute(bool* out) {
  if (!out) return kRootNull;
  return av_player_ ? av_player_->GetMute(out) : kNoAvPlayer;
}
StreamResult StreamPlayer::GetVolume(float* out) {
  if (!out) return kRootNull;
  return av_player_ ? av_player_->GetVolume(out) : kNoAvPlayer;
}

// From here on most methods hand their arguments to the AV player unchanged and answer kNoAvPlayer
// when there is none.
StreamResult StreamPlayer::RepaintVideo() { return av_player_ ? av_player_->RepaintVideo() : kNoAvPlayer; }
StreamResult StreamPlayer::SetVideoQualityOption(bool a, bool b) {
  return av_player_ ? av_player_->SetVideoQualityOption(a, b) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetFullhdRendering(bool on) {
  return av_player_ ? av_player_->SetFullhdRendering(on) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetFullsegSubtitleOutputPosition(void* s, const QvRect& rect, FullsegCaptionLayout l) {
  return av_player_ ? av_player_->SetFullsegSubtitleOutputPosition(s, rect, l) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetFullsegTextSuperOutputPosition(void* s, const QvRect& rect, FullsegCaptionLayout l) {
  return av_player_ ? av_player_->SetFullsegTextSuperOutputPosition(s, rect, l) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetOnesegSubtitleOutputPosition(void* s, const QvRect& rect, OnesegSubtitleLayout l,
                                                           uint32_t a, uint32_t b) {
  return av_player_ ? av_player_->SetOnesegSubtitleOutputPosition(s, rect, l, a, b) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetTotBcd(TotData tot) { return av_player_ ? av_player_->SetTotBcd(tot) : kNoAvPlayer; }
StreamResult StreamPlayer::SetFontData(CaptionFontType type, const uint8_t* data, size_t length) {
  return av_player_ ? av_player_->SetFontData(type, data, length) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetPlayerOrder(bool front) {
  return av_player_ ? av_player_->SetPlayerOrder(front) : kNoAvPlayer;
}
StreamResult StreamPlayer::SetDualMonoMode(DualMonoMode mode) {
  Guard hold(api_lock_);
  return av_player_ ? av_player_->SetDualMonoMode(mode) : kNoAvPlayer;
}
StreamResult StreamPlayer::GetDualMonoMode(DualMonoMode* mode) {
  Guard hold(api_lock_);
  if (!av_player_) return kNoAvPlayer;
  if (!mode) return kAvNull;
  return av_player_->GetDualMonoMode(mode);
}
StreamResult StreamPlayer::SetAudioDelay(int64_t ms) { return av_player_ ? av_player_->SetAudioDelay(ms) : kNoAvPlayer; }
StreamResult StreamPlayer::SetStereoMode(AudioStereoMode m) {
  return av_player_ ? av_player_->SetStereoMode(m) : kNoAvPlayer;
}
StreamResult StreamPlayer::ChangeAudioSource(AudioSourceType s) {
  return av_player_ ? av_player_->ChangeAudioSource(s) : kNoAvPlayer;
}
StreamResult StreamPlayer::ChangeVideoSource(VideoSourceType s) {
  return av_player_ ? av_player_->ChangeVideoSource(s) : kNoAvPlayer;
}
bool StreamPlayer::IsAudioSourceChangeSupported() {
  // Answering true without an AV player lets the caller go on to ChangeAudioSource, which then
  // gives the real error.
  return av_player_ ? av_player_->IsAudioSourceChangeSupported() : true;
}
// For this and the caption methods below a missing AV player counts as success, unlike the output
// methods above. The two info getters then leave the caller's record as it was.
StreamResult StreamPlayer::EnableSubtitle(bool on) { return av_player_ ? av_player_->EnableSubtitle(on) : kAvOk; }
StreamResult StreamPlayer::EnableTextSuper(bool on) { return av_player_ ? av_player_->EnableTextSuper(on) : kAvOk; }
StreamResult StreamPlayer::SetSubtitleLanguage(LanguageTag t) {
  return av_player_ ? av_player_->SetSubtitleLanguage(t) : kAvOk;
}
StreamResult StreamPlayer::SetTextSuperLanguage(LanguageTag t) {
  return av_player_ ? av_player_->SetTextSuperLanguage(t) : kAvOk;
}
StreamResult StreamPlayer::GetSubtitleInfo(CaptionInfo* i) { return av_player_ ? av_player_->GetSubtitleInfo(i) : kAvOk; }
StreamResult StreamPlayer::GetTextSuperInfo(CaptionInfo* i) {
  return av_player_ ? av_player_->GetTextSuperInfo(i) : kAvOk;
}
