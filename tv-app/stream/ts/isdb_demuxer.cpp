#include "tv-app/stream/ts/isdb_demuxer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

StreamResult Err(int code) { return MakeStreamError(kModuleDemux, code); }

struct Hold {
  explicit Hold(QvxThreadLib::QvxRecursiveMutex* m) : m_(m) { m_->Lock(); }
  explicit Hold(QvxThreadLib::QvxRecursiveMutex& m) : Hold(&m) {}
  ~Hold() { m_->Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  QvxThreadLib::QvxRecursiveMutex* m_;
};

constexpr const char* kOutputNames[4] = {"audio", "video", "sub", "text"};
constexpr size_t kCaptionBlock = 0x8000;
constexpr size_t kCaptionCount = 10;
constexpr size_t kAudioBlock = 1024;
constexpr size_t kVideoBlock = 0x10000;
constexpr uint32_t kMaxStreamPid = 0x1FFF;

}  // namespace

uint32_t TsPacketTypeToLength(int32_t type) {
  switch (type) {
    case kTsPacket192After:
    case kTsPacket192Before:
      return 192;
    case kTsPacket204:
      return 204;
    default:
      return 188;
  }
}

ISDBDemuxer* ISDBDemuxer::CreateISDBDemuxer(StreamLayerMode mode) { return new (std::nothrow) ISDBDemuxerTavrel(mode); }

StreamResult ISDBDemuxer::DestroyISDBDemuxer(ISDBDemuxer* demuxer) {
  delete static_cast<ISDBDemuxerImple*>(demuxer);
  return MakeStreamSuccess(kModuleDemux, 0);
}

ISDBDemuxerImple::ISDBDemuxerImple(StreamLayerMode mode) : mode_(mode) {
  for (auto* m : {&pcr_pid_lock_, &input_allocator_lock_, &pid_filter_lock_, &notifier_lock_, &main_lock_,
                  &input_queue_lock_, &rec_pid_lock_, &device_lock_, &device_rec_lock_, &started_lock_,
                  &audio_resource_lock_, &pcr_resource_lock_, &state_lock_})
    m->Initialize();
  for (auto& m : pid_locks_) m.Initialize();
  for (int i = 0; i < kOutputs; ++i) routes_[i] = Route{this, static_cast<IsdbDemuxerOutputType>(i)};
  time_stamps_.Initialize();
}

ISDBDemuxerImple::~ISDBDemuxerImple() {
  stop_ = true;
  if (worker_) worker_->Stop();
  input_event_.Set();
  // Cancelled waits let a worker blocked on an output block finish its sample.
  for (auto& a : output_allocators_)
    if (a) a->CancelWait();
  if (pcr_allocator_) pcr_allocator_->CancelWait();
  worker_.reset();  // joins the worker before any member goes
  {
    Hold hold(input_queue_lock_);
    for (IMediaSample* s : input_queue_) s->Release();
    input_queue_.clear();
  }
  for (int i = 0; i < kOutputs; ++i) dropQueue(i);
  Terminate();
}

bool ISDBDemuxerImple::fullSegmentMode() const {
  switch (mode_) {
    case 1: case 4: case 51: case 101: case 102: case 104:
      return true;
    default:
      return false;
  }
}

ISDBDemuxer::StreamingState ISDBDemuxerImple::streamingState() {
  Hold hold(state_lock_);
  return state_;
}

// ---- life cycle ----

StreamResult ISDBDemuxerImple::Init() {
  Hold hold(main_lock_);
  if (initialized_) return kOk;
  StreamResult r = kOk;
  {
    Hold in(input_allocator_lock_);
    if (!input_allocator_) {
      r = CreateMediaAllocator(&input_allocator_, "input");
      if (StreamFailed(r)) return r;
    }
    size_t count = 500, size = 3840;
    if (mode_ == 51) count = 2, size = 0x20000;
    if (mode_ == 50) count = 16, size = 7680;
    r = input_allocator_->SetProperties(count, size, 16);
    if (StreamSucceeded(r)) r = input_allocator_->Commit();
    if (StreamFailed(r)) return r;
  }
  {
    Hold filter(pid_filter_lock_);
    const uint32_t filter_size = (PID_Filter_getMemorySize() + 15u) & ~15u;
    const uint32_t total = filter_size + TS_PacketComposer_getMemorySize() + 16;
    filter_memory_ = static_cast<uint8_t*>(std::calloc(1, total));
    if (!filter_memory_) return Err(kCodeOutOfMemory);
    MemoryResource fm{filter_memory_, filter_size, nullptr, nullptr};
    MemoryResource cm{filter_memory_ + filter_size, total - filter_size, nullptr, nullptr};
    pid_filter_ = PID_Filter_create(&fm);
    composer_ = TS_PacketComposer_create("composer in ISDBDemuxer", &cm);
    if (!pid_filter_ || !composer_) return Err(kCodeOutOfMemory);
  }
  r = sections_.Initialize();
  for (auto& p : pes_)
    if (StreamSucceeded(r)) r = p.Initialize();
  if (StreamFailed(r)) return r;
  for (int i = 0; i < kOutputs; ++i) {
    if (output_allocators_[i]) continue;
    r = CreateMediaAllocator(&output_allocators_[i], kOutputNames[i]);
    if (StreamFailed(r)) return r;
  }
  {
    Hold pcr(GetPcrResourceMutex());
    if (!pcr_allocator_) {
      r = CreateMediaAllocator(&pcr_allocator_, "pcr");
      if (StreamFailed(r)) return r;
    }
    r = pcr_allocator_->SetProperties(mode_ == 50 ? 10 : 80, 256, 16);
    if (StreamSucceeded(r)) r = pcr_allocator_->Commit();
    if (StreamFailed(r)) return r;
  }
  if (worker_->Initialize(&ISDBDemuxerImple::ProcessTsPacket) != 0) return Err(kCodeUnexpected);
  worker_->SetName("PT 1110");
  initialized_ = true;
  return kOk;
}

StreamResult ISDBDemuxerImple::SetTsPacketType(int32_t type) {
  if (type < 0 || type > 3) return Err(kCodeInvalidArgument);
  Hold hold(main_lock_);
  packet_type_ = type;
  return kOk;
}

StreamResult ISDBDemuxerImple::decideBufferProperty() {
  switch (mode_) {
    case 1: case 4: case 51: case 101: case 102: case 104:
      audio_count_ = 400;
      video_count_ = 60;
      return kOk;
    case 0: case 2: case 50: case 100: case 103:
      audio_count_ = 80;
      video_count_ = 80;
      return kOk;
    default:
      return Err(kCodeInvalidArgument);
  }
}

StreamResult ISDBDemuxerImple::StartStreaming() {
  {
    Hold hold(state_lock_);
    state_ = kRunning;
  }
  StreamResult r = kOk;
  {
    Hold hold(main_lock_);
    if (!initialized_) r = Err(kCodeWrongState);
    if (StreamSucceeded(r)) r = decideBufferProperty();
    if (StreamSucceeded(r)) {
      Hold filter(pid_filter_lock_);
      active_packet_type_ = packet_type_;
      next_stamp_valid_ = false;
      TS_PacketComposer_clear(composer_);
      if (TS_PacketComposer_setTsPacketSize(composer_, TsPacketTypeToLength(packet_type_)) != 0)
        r = Err(kCodeUnexpected);
    }
    // Each PID lock before the PID-filter lock, as SetVideoPid and the others take them.
    for (int i = 0; i < kOutputs && StreamSucceeded(r); ++i) {
      Hold pid(pid_locks_[i]);
      Hold filter(pid_filter_lock_);
      r = pes_[i].SetReceivePesFragmentHandler(&ISDBDemuxerImple::onFragment, &routes_[i]);
      if (StreamSucceeded(r)) r = pes_[i].SetPid(pids_[i], pid_filter_);
    }
    const size_t counts[kOutputs] = {audio_count_, video_count_, kCaptionCount, kCaptionCount};
    const size_t sizes[kOutputs] = {kAudioBlock, kVideoBlock, kCaptionBlock, kCaptionBlock};
    for (int i = 0; i < kOutputs && StreamSucceeded(r); ++i) {
      Hold out(outputLock(i));
      // A pool a previous stop could not release (samples were still lent) goes now, if
      // every sample has come back since.
      output_allocators_[i]->Decommit();
      r = output_allocators_[i]->SetProperties(counts[i], sizes[i], 16);
      // Committing also lifts a cancel left by the previous stop.
      if (StreamSucceeded(r)) r = output_allocators_[i]->Commit();
      dropping_[i] = discontinuity_next_[i] = announced_full_[i] = false;
    }
    {
      Hold pcr(GetPcrResourceMutex());
      pcr_continuity_ = ContinuityState{0xFF, 1};
      pcr_discontinuity_ = true;
    }
    time_stamps_.Initialize();
  }
  if (StreamFailed(r)) {
    Hold hold(state_lock_);
    state_ = kStopped;
    return r;
  }
  stop_ = false;
  worker_->Start(this);
  busy_ = false;
  packets_ = 0;
  error_packets_ = 0;
  Hold hold(started_lock_);
  started_ = true;
  return kOk;
}

StreamResult ISDBDemuxerImple::StopStreaming() {
  {
    Hold hold(state_lock_);
    state_ = kRunning;
  }
  {
    Hold hold(started_lock_);
    started_ = false;
  }
  updateNotifier();
  // A worker waiting for a free output block holds the main lock that ClearBuffers needs:
  // cancel those waits first (the next start's commit lifts the cancel).
  for (auto& a : output_allocators_)
    if (a) a->CancelWait();
  ClearBuffers();
  bool all = true;
  for (int i = 0; i < kOutputs; ++i) {
    Hold out(outputLock(i));
    if (!output_allocators_[i] || StreamFailed(output_allocators_[i]->Decommit())) all = false;
  }
  if (all) {
    {
      Hold hold(main_lock_);
      Hold filter(pid_filter_lock_);
      for (auto& p : pes_) {
        p.SetReceivePesFragmentHandler(nullptr, nullptr);
        if (pid_filter_) p.SetPid(0xFFFF, pid_filter_);
      }
    }
    stop_ = true;
    {
      Hold hold(input_queue_lock_);
      for (IMediaSample* s : input_queue_) {
        Hold in(input_allocator_lock_);
        s->Release();
      }
      input_queue_.clear();
    }
    worker_->Complete();
    input_event_.Set();
    ClearRecPids();
  }
  Hold hold(state_lock_);
  state_ = kStopped;
  return all ? kOk : Err(kCodeWrongState);
}

void ISDBDemuxerImple::dropQueue(int type) {
  Hold hold(outputLock(type));
  for (IMediaSample* s : queues_[type]) s->Release();
  queues_[type].clear();
}

StreamResult ISDBDemuxerImple::ClearBuffers() {
  dropQueue(kIsdbOutputAudio);
  {
    Hold hold(input_queue_lock_);
    for (IMediaSample* s : input_queue_) {
      Hold in(input_allocator_lock_);
      s->Release();
    }
    input_queue_.clear();
    Hold state(state_lock_);
    if (state_ == kSuspended) state_ = kRunning;
  }
  Hold hold(main_lock_);
  for (int i = kIsdbOutputVideo; i < kOutputs; ++i) dropQueue(i);
  time_stamps_.Initialize();
  Hold filter(pid_filter_lock_);
  if (pid_filter_) PID_Filter_clear(pid_filter_);
  return kOk;
}

StreamResult ISDBDemuxerImple::Terminate() {
  StreamResult first = kOk;
  auto keep = [&first](StreamResult r) {
    if (StreamSucceeded(first) && StreamFailed(r)) first = r;
  };
  bool input_gone = false;
  {
    Hold hold(main_lock_);
    for (int i = 0; i < kOutputs; ++i) {
      Hold out(outputLock(i));
      if (output_allocators_[i]) {
        output_allocators_[i]->Decommit();
        output_allocators_[i] = nullptr;
      }
    }
    {
      Hold filter(pid_filter_lock_);
      for (int i = 0; i < kOutputs; ++i) {
        if (pid_filter_ && pes_[i].pid() != 0xFFFF) pes_[i].SetPid(0xFFFF, pid_filter_);
        keep(pes_[i].Dispose());
      }
      sections_.TerminateSectionFilter();
      sections_.Dispose();
      if (composer_) TS_PacketComposer_delete(composer_);
      if (pid_filter_) PID_Filter_delete(pid_filter_);
      composer_ = nullptr;
      pid_filter_ = nullptr;
      std::free(filter_memory_);
      filter_memory_ = nullptr;
    }
    Hold in(input_allocator_lock_);
    if (input_allocator_) {
      StreamResult r = input_allocator_->Decommit();
      keep(r);
      if (StreamSucceeded(r)) {
        input_allocator_ = nullptr;
        input_gone = true;
      }
    } else {
      input_gone = true;
    }
    initialized_ = false;
  }
  if (input_gone) {
    Hold pcr(GetPcrResourceMutex());
    if (pcr_allocator_) {
      keep(pcr_allocator_->Decommit());
      pcr_allocator_ = nullptr;
    }
  }
  return first;
}

StreamResult ISDBDemuxerImple::ActivateDecoders(bool active) {
  const bool before = decoders_active_.exchange(active);
  if (before != active) ClearBuffers();
  return kOk;
}

StreamResult ISDBDemuxerImple::SwitchStreamingState(StreamingState state) {
  {
    Hold hold(started_lock_);
    if (!started_) return Err(kCodeWrongState);
  }
  StreamingState before;
  {
    Hold hold(state_lock_);
    before = state_;
    state_ = state;
  }
  // The worker sleeps until an input or this: leaving suspension (to run, or to stop, where
  // what is queued is dropped) wakes it for what queued up meanwhile.
  if (before == kSuspended && state != kSuspended) input_event_.Set();
  return kOk;
}

// ---- PIDs ----

StreamResult ISDBDemuxerImple::SetPcrPid(uint16_t pid) {
  if (pid != 0xFFFF && pid > kMaxStreamPid) return Err(kCodeInvalidArgument);
  {
    Hold hold(pcr_pid_lock_);
    if (pid == pcr_pid_) return kOk;
    pcr_pid_ = pid;
  }
  {
    // Not nested in the PID lock: the worker takes the PCR-resource (main) lock first.
    Hold pcr(GetPcrResourceMutex());
    pcr_discontinuity_ = true;
    pcr_continuity_ = ContinuityState{0xFF, 1};
  }
  return SetPids(6, pid == 0xFFFF ? 0 : 1, &pid);
}

StreamResult ISDBDemuxerImple::setStreamPid(int type, uint16_t pid) {
  if (pid != 0xFFFF && pid > kMaxStreamPid) return Err(kCodeInvalidArgument);
  uint16_t before;
  StreamResult r;
  {
    Hold hold(pid_locks_[type]);
    Hold filter(pid_filter_lock_);
    before = pids_[type];
    pids_[type] = pid;
    r = pid_filter_ ? pes_[type].SetPid(pid, pid_filter_) : Err(kCodeWrongState);
  }
  if ((type == kIsdbOutputCaption || type == kIsdbOutputTextSuper) && before != 0xFFFF && pid == 0xFFFF) {
    // One end-of-stream sample through the normal path tells the consumer the stream ended.
    static const uint8_t kEnd[1] = {0};
    PesHeaderInfo info{};
    info.hasPesHeader = 1;
    info.complete = 1;
    info.endOfStream = 1;
    handleFragment(static_cast<IsdbDemuxerOutputType>(type), kEnd, 1, info);
  }
  return r;
}

StreamResult ISDBDemuxerImple::GetVideoPid(uint16_t* out) {
  Hold hold(pid_locks_[kIsdbOutputVideo]);
  if (out) *out = pids_[kIsdbOutputVideo];
  return kOk;
}

StreamResult ISDBDemuxerImple::GetAudioPid(uint16_t* out) {
  Hold hold(pid_locks_[kIsdbOutputAudio]);
  if (out) *out = pids_[kIsdbOutputAudio];
  return kOk;
}

// ---- input ----

StreamResult ISDBDemuxerImple::GetInputSample(IMediaSample** out) {
  if (!out) return Err(kCodeInvalidArgument);
  for (;;) {
    bool cancelled;
    IMediaBuffer* buffer = nullptr;
    StreamResult r;
    {
      Hold hold(input_allocator_lock_);
      if (!input_allocator_) return Err(kCodeWrongState);  // before Init: nothing to wait for
      r = input_allocator_->GetBuffer(&buffer, false);
      cancelled = cancel_input_.load();
    }
    if (StreamSucceeded(r) && buffer) {
      r = CreateMediaSample(out, buffer);
      buffer->Release();
      return StreamFailed(r) ? r : kOk;
    }
    if (cancelled) {
      *out = nullptr;
      return Err(kCodeCancelled);
    }
    usleep(10 * 1000);
  }
}

StreamResult ISDBDemuxerImple::CancelGetInputSample(bool flag) {
  cancel_input_ = flag;
  return kOk;
}

StreamResult ISDBDemuxerImple::InputTsData(IMediaSample* sample) {
  if (!stop_ && sample) {
    Hold hold(input_queue_lock_);
    sample->AddRef();
    input_queue_.push_back(sample);
  }
  input_event_.Set();
  return kOk;
}

bool ISDBDemuxerImple::IsEmptyTSInputBuffer() {
  Hold hold(input_queue_lock_);
  return input_queue_.empty() && !busy_;
}

StreamResult ISDBDemuxerImple::WaitSleepProcessTsPacket(int32_t ms) {
  if (ms < 0) return Err(kCodeInvalidArgument);
  while (busy_) {
    if (ms < 10) return Err(kCodeTooEarly);
    usleep(10 * 1000);
    ms -= 10;
  }
  return kOk;
}

// ---- worker ----

void ISDBDemuxerImple::ProcessTsPacket(void* argument) {
  auto* self = static_cast<ISDBDemuxerImple*>(argument);
  for (;;) {
    if (self->stop_) return;
    self->input_event_.Wait(-1);
    self->busy_ = true;
    for (;;) {
      if (self->streamingState() == kSuspended) break;
      IMediaSample* sample = nullptr;
      {
        Hold hold(self->input_queue_lock_);
        if (self->input_queue_.empty()) break;
        sample = self->input_queue_.front();
        self->input_queue_.pop_front();
      }
      self->processSample(sample);
      Hold hold(self->input_allocator_lock_);
      sample->Release();
    }
    self->busy_ = false;
  }
}

StreamResult ISDBDemuxerImple::processSample(IMediaSample* sample) {
  Hold hold(main_lock_);
  updateNotifier();
  if (!pid_filter_ || !composer_) return Err(kCodeWrongState);
  CComPtr<IMediaBuffer> buffer;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  uint8_t* data = nullptr;
  size_t max = 0, length = 0;
  r = buffer->Lock(&data, &max, &length);
  if (StreamFailed(r)) return r;
  const bool fullseg = fullseg_output_ && fullseg_state_ != 0;
  size_t copied = 0;
  if (fullseg) {
    const size_t need = (length + 188) / 188 * 188;
    if (fullseg_bytes_.size() < need) fullseg_bytes_.resize(need);
  }
  TS_PacketComposer_setBuffer(composer_, data, static_cast<uint32_t>(length));
  while (const uint8_t* packet = TS_PacketComposer_getTSPacket(composer_)) {
    ++packets_;
    uint8_t tei = 1;
    const bool error = TS_Packet_getTransportErrorIndicator(packet, kTsPacketSize, &tei) != 0 || tei;
    // The composer cuts 192-byte packets from their sync byte, so the 4 bytes after a packet
    // are the stamp of the next one when stamps come first.
    uint32_t stamp = 0;
    bool stamped = false;
    if (active_packet_type_ == kTsPacket192After) {
      std::memcpy(&stamp, packet + kTsPacketSize, 4);
      stamped = true;
    } else if (active_packet_type_ == kTsPacket192Before) {
      stamp = next_stamp_;
      stamped = next_stamp_valid_;
      if (!stamped && packet >= data + 4 && packet < data + length) {
        std::memcpy(&stamp, packet - 4, 4);  // the first packet: its stamp is in this input
        stamped = true;
      }
      std::memcpy(&next_stamp_, packet + kTsPacketSize, 4);
      next_stamp_valid_ = true;
    }
    if (error) {
      ++error_packets_;
      continue;
    }
    if (streamingState() == kStopped) continue;
    extractPcr(packet, stamped, stamp);
    {
      Hold filter(pid_filter_lock_);
      PID_Filter_setTSPacket(pid_filter_, packet, kTsPacketSize);
    }
    oneseg_filter_.InputTSPacket(packet, kTsPacketSize);
    if (fullseg) {
      uint16_t pid = 0;
      if (TS_Packet_getPid(packet, kTsPacketSize, &pid) == 0 && IsInRecordPids(pid)) {
        if (copied + kTsPacketSize > fullseg_bytes_.size()) fullseg_bytes_.resize(copied + kTsPacketSize);
        std::memcpy(fullseg_bytes_.data() + copied, packet, kTsPacketSize);
        copied += kTsPacketSize;
      }
    }
  }
  r = buffer->Unlock();
  if (oneseg_output_ && oneseg_filter_.IsRecordState()) {
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (StreamSucceeded(oneseg_filter_.GetRecordTSData(&bytes, &n)) && n > 0) {
      oneseg_output_(oneseg_user_, bytes, n);
      oneseg_filter_.RefreshOutputMemory();
    }
  }
  if (fullseg && copied > 0) fullseg_output_(fullseg_user_, fullseg_bytes_.data(), static_cast<uint32_t>(copied));
  return r;
}

void ISDBDemuxerImple::extractPcr(const uint8_t* packet, bool stamped, uint32_t stamp) {
  Hold hold(pcr_pid_lock_);
  if (pcr_pid_ == 0xFFFF) return;
  int32_t invalid = -1;
  uint16_t pid = 0;
  if (TS_Packet_checkValidity(packet, kTsPacketSize, &invalid) != 0 || invalid != 0) return;
  if (TS_Packet_getPid(packet, kTsPacketSize, &pid) != 0 || pid != pcr_pid_) return;
  bool pcr_ready = false;
  {
    Hold pcr(GetPcrResourceMutex());
    // The counter is followed on every packet of the PCR PID (it is often the video PID), so
    // that only a real gap marks the next PCR sample.
    int32_t discontinuity = 0;
    UpdateContinuityCounter(packet, &pcr_continuity_, &discontinuity);
    if (discontinuity) pcr_discontinuity_ = true;
    const uint8_t* field = nullptr;
    uint32_t field_length = 0;
    if (TS_Packet_getAdaptationField(packet, kTsPacketSize, &field, &field_length) != 0) return;
    int32_t field_invalid = -1;
    if (AdaptationField_checkValidity(field, field_length, &field_invalid) != 0 || field_invalid != 0) return;
    uint64_t base = 0;
    uint16_t extension = 0;
    if (AdaptationField_getPCR(field, field_length, &base, &extension) != 0) return;
    int64_t corrected = 0;
    if (StreamFailed(time_stamps_.CalcPcr(static_cast<int64_t>(base), &corrected))) {
      time_stamps_.Initialize();
      corrected = static_cast<int64_t>(base);
    }
    pending_pcr_ = corrected * 300 + extension;
    pcr_field_length_ = std::min<uint32_t>(field_length, sizeof pcr_field_);
    std::memcpy(pcr_field_, field, pcr_field_length_);
    pcr_stamp_ = stamp;
    pcr_stamp_present_ = stamped;
    pcr_ready = true;
  }
  if (pcr_ready && decoders_active_) notify(kIsdbOutputPcr);
}

StreamResult ISDBDemuxerImple::GetPcr(IMediaSample** out) {
  if (!out) return Err(kCodeInvalidArgument);
  Hold hold(GetPcrResourceMutex());
  if (pending_pcr_ < 0) return Err(kCodeNotFound);
  StreamResult r = pcr_allocator_ ? kOk : Err(kCodeWrongState);
  IMediaBuffer* buffer = nullptr;
  IMediaSample* sample = nullptr;
  if (StreamSucceeded(r)) r = pcr_allocator_->GetBuffer(&buffer, true);
  if (StreamSucceeded(r)) r = CreateMediaSample(&sample, buffer);
  if (StreamSucceeded(r)) {
    sample->SetSampleTime(pending_pcr_);
    sample->SetDiscontinuity(pcr_discontinuity_);
    if (pcr_stamp_present_) sample->SetUint32(kPcrTimeStamp, pcr_stamp_);
    uint8_t* data = nullptr;
    size_t max = 0, current = 0;
    r = buffer->Lock(&data, &max, &current);
    if (StreamSucceeded(r)) {
      const size_t n = std::min<size_t>(pcr_field_length_, max);
      std::memcpy(data, pcr_field_, n);
      buffer->SetCurrentLength(n);
      buffer->Unlock();
    }
  }
  if (buffer) buffer->Release();
  pending_pcr_ = -1;
  pcr_field_length_ = 0;
  pcr_discontinuity_ = false;
  pcr_stamp_present_ = false;
  pcr_stamp_ = 0;
  if (StreamFailed(r)) {
    if (sample) sample->Release();
    return r;
  }
  *out = sample;
  return kOk;
}

// ---- outputs ----

StreamResult ISDBDemuxerImple::SetOutputNotifier(IsdbOutputNotifier fn, void* user) {
  if (fn || user) {
    Hold hold(main_lock_);
    Hold n(notifier_lock_);
    notifier_ = fn;
    notifier_user_ = user;
    notifier_removal_ = false;
  } else {
    Hold n(notifier_lock_);
    notifier_removal_ = true;
  }
  return kOk;
}

void ISDBDemuxerImple::updateNotifier() {
  Hold n(notifier_lock_);
  if (notifier_removal_) {
    notifier_ = nullptr;
    notifier_user_ = nullptr;
    notifier_removal_ = false;
  }
}

void ISDBDemuxerImple::notify(IsdbDemuxerOutputType type) {
  IsdbOutputNotifier fn;
  void* user;
  {
    Hold n(notifier_lock_);
    fn = notifier_;
    user = notifier_user_;
  }
  if (fn) fn(user, type);
}

StreamResult ISDBDemuxerImple::takeOutput(int type, IMediaSample** out) {
  if (!out) return Err(kCodeInvalidArgument);
  Hold hold(outputLock(type));
  if (queues_[type].empty()) return Err(kCodeNotFound);
  *out = queues_[type].front();
  queues_[type].pop_front();
  return kOk;
}

StreamResult ISDBDemuxerImple::SetOutputOnesegRecordTS(IsdbRecordOutput fn, void* user) {
  Hold hold(main_lock_);
  oneseg_output_ = fn;
  oneseg_user_ = user;
  return kOk;
}

StreamResult ISDBDemuxerImple::SetOutputFullsegRecordTS(IsdbRecordOutput fn, void* user) {
  Hold hold(main_lock_);
  fullseg_output_ = fn;
  fullseg_user_ = user;
  return kOk;
}

StreamResult ISDBDemuxerImple::SetOnesegTSFilteringState(bool on, uint16_t pmtPid) {
  Hold hold(main_lock_);
  oneseg_filtering_ = on;
  return oneseg_filter_.SetRecordPMTPID(on ? pmtPid : 0xFFFF);
}

StreamResult ISDBDemuxerImple::SetFullsegTSFilteringState(int32_t state) {
  Hold hold(main_lock_);
  fullseg_state_ = state;
  return kOk;
}

// ---- PES fragments ----

StreamResult ISDBDemuxerImple::DeliverPendingPes() {
  // The worker's order: the main lock, the PID-filter lock, each handler's, the output locks.
  Hold hold(main_lock_);
  {
    Hold filter(pid_filter_lock_);
    for (auto& p : pes_) p.Flush();
  }
  for (int type = 0; type < kOutputs; ++type) {
    bool announce = false;
    {
      Hold hold(outputLock(type));
      if (!queues_[type].empty() && !announced_full_[type]) {
        queues_[type].back()->SetUint32(kHasPesTail, 1);
        announce = true;
      }
    }
    if (announce) notify(static_cast<IsdbDemuxerOutputType>(type));
  }
  return kOk;
}

void ISDBDemuxerImple::onFragment(const uint8_t* bytes, uint32_t length, const PesHeaderInfo& info, void* route) {
  auto* r = static_cast<Route*>(route);
  r->self->handleFragment(r->type, bytes, length, info);
}

void ISDBDemuxerImple::handleFragment(IsdbDemuxerOutputType type, const uint8_t* bytes, uint32_t length,
                                      PesHeaderInfo info) {
  Hold hold(outputLock(type));
  updateNotifier();
  if (!decoders_active_ || !bytes || length == 0) return;
  if ((type == kIsdbOutputCaption || type == kIsdbOutputTextSuper) && length > 5 && info.hasPesHeader &&
      bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
    const uint32_t packet_length = (uint32_t{bytes[4]} << 8) | bytes[5];
    if (packet_length != 0 && length >= packet_length + 6) info.complete = 1;
  }
  {
    Hold n(notifier_lock_);
    if (!notifier_) return;
  }
  const bool aligned = type == kIsdbOutputCaption || type == kIsdbOutputTextSuper || fullSegmentMode();
  if (aligned) {
    bool ready = false;
    if (StreamSucceeded(alignedAssembly(type, bytes, length, info, &ready)) && ready) notify(type);
  } else {
    fillingAssembly(type, bytes, length, info);
  }
}

StreamResult ISDBDemuxerImple::appendSample(int type) {
  IMediaBuffer* buffer = nullptr;
  StreamResult r = output_allocators_[type] ? output_allocators_[type]->GetBuffer(&buffer, true) : Err(kCodeWrongState);
  if (StreamFailed(r)) return r;
  IMediaSample* sample = nullptr;
  r = CreateMediaSample(&sample, buffer);
  buffer->Release();
  if (StreamFailed(r)) return r;
  buffer->SetCurrentLength(0);
  queues_[type].push_back(sample);
  announced_full_[type] = false;
  if (discontinuity_next_[type]) {
    sample->SetDiscontinuity(true);
    discontinuity_next_[type] = false;
  }
  return kOk;
}

void ISDBDemuxerImple::setProperties(int, IMediaSample* sample, const PesHeaderInfo& info, bool) {
  if (info.hasPts) sample->SetSampleTime(info.pts);
  bool before = false;
  if (StreamFailed(sample->GetDiscontinuity(&before)))
    sample->SetDiscontinuity(info.discontinuity != 0);
  else if (info.discontinuity && !before)
    sample->SetDiscontinuity(true);
  if (info.discontinuity == kAnnouncedBreak) sample->SetUint32(kAnnouncedDiscontinuity, 1);
  if (info.hasPesHeader) sample->SetUint32(kHasPesHeader, 1);
  if (info.complete) sample->SetUint32(kHasPesTail, 1);
  if (info.endOfStream) sample->SetUint32(kGUIDEndOfElementaryStream, 1);
}

StreamResult ISDBDemuxerImple::alignedAssembly(int type, const uint8_t* bytes, uint32_t length,
                                               const PesHeaderInfo& info, bool* ready) {
  auto& queue = queues_[type];
  if (info.hasPesHeader) dropping_[type] = false;
  if (dropping_[type]) return kOk;  // the rest of a PES packet that passed the cap
  if (info.hasPesHeader && !queue.empty()) queue.back()->SetUint32(kHasPesTail, 1);
  const bool had = !queue.empty();
  if (info.hasPesHeader || queue.empty() || info.complete) {
    StreamResult r = appendSample(type);
    if (StreamFailed(r)) return r;
  }
  IMediaSample* sample = queue.back();
  CComPtr<IMediaBuffer> buffer;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  size_t max = 0, current = 0;
  buffer->GetMaxLength(&max);
  buffer->GetCurrentLength(&current);
  const uint32_t cap = type == kIsdbOutputVideo ? kVideoSampleCap : kOtherSampleCap;
  if (current + length > cap) {
    // A stream that never starts a new PES must not grow a sample without bound: the sample
    // is dropped, the rest of its PES skipped, and the next sample marked discontinuous.
    queue.pop_back();
    sample->Release();
    dropping_[type] = true;
    discontinuity_next_[type] = true;
    *ready = had && info.hasPesHeader;
    return kOk;
  }
  if (max - current < length) {
    size_t size = max * 2;
    if (size < current + length) size = max + length;
    r = buffer->Resize(size);
    if (StreamFailed(r)) return r;
  }
  uint8_t* data = nullptr;
  r = buffer->Lock(&data, &max, &current);
  if (StreamFailed(r)) return r;
  std::memcpy(data + current, bytes, length);
  buffer->SetCurrentLength(current + length);
  buffer->Unlock();
  *ready = (had && info.hasPesHeader) || (info.hasPesHeader && info.complete);
  setProperties(type, sample, info, true);
  return kOk;
}

StreamResult ISDBDemuxerImple::fillingAssembly(int type, const uint8_t* bytes, uint32_t length,
                                               const PesHeaderInfo& first) {
  auto& queue = queues_[type];
  PesHeaderInfo info = first;
  bool first_piece = true;
  while (length > 0) {
    bool previous_announced = announced_full_[type];
    if (info.hasPesHeader && !queue.empty()) queue.back()->SetUint32(kHasPesTail, 1);
    const bool had = !queue.empty();
    bool need = queue.empty() || info.hasPesHeader;
    CComPtr<IMediaBuffer> buffer;
    size_t max = 0, current = 0;
    if (!need) {
      queue.back()->GetBuffer(&buffer);
      buffer->GetMaxLength(&max);
      buffer->GetCurrentLength(&current);
      need = current >= max;
    }
    if (need) {
      StreamResult r = appendSample(type);
      if (StreamFailed(r)) return r;
      buffer = nullptr;
      queue.back()->GetBuffer(&buffer);
    }
    IMediaSample* sample = queue.back();
    uint8_t* data = nullptr;
    StreamResult r = buffer->Lock(&data, &max, &current);
    if (StreamFailed(r)) return r;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, max - current));
    std::memcpy(data + current, bytes, n);
    buffer->SetCurrentLength(current + n);
    buffer->Unlock();
    const bool full = current + n >= max;
    // A sample already announced when it filled up is not announced again by the next start.
    const bool ready = full || (had && info.hasPesHeader && !previous_announced);
    if (full) announced_full_[type] = true;
    setProperties(type, sample, info, first_piece);
    if (ready) notify(static_cast<IsdbDemuxerOutputType>(type));
    bytes += n;
    length -= n;
    info = PesHeaderInfo{};
    first_piece = false;
  }
  return kOk;
}

// ---- sections ----

StreamResult ISDBDemuxerImple::CreateSectionFilter() {
  Hold hold(main_lock_);
  return sections_.CreateSectionFilter();
}

StreamResult ISDBDemuxerImple::TerminateSectionFilter() {
  Hold hold(main_lock_);
  return sections_.TerminateSectionFilter();
}

StreamResult ISDBDemuxerImple::SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) {
  Hold hold(main_lock_);
  Hold filter(pid_filter_lock_);
  if (!pid_filter_) return Err(kCodeWrongState);
  for (int32_t i = 0; i < list.count && list.items; ++i)
    if (list.items[i].pid > kMaxStreamPid) return Err(kCodeInvalidArgument);
  StreamResult r = sections_.SetSectionFilter(pid_filter_, list);
  if (StreamFailed(r)) return r;
  uint16_t pids[50];
  uint32_t count = 0;
  if (PID_Filter_getPIDList(pid_filter_, pids, 50, &count) != 0) return Err(kCodeInvalidArgument);
  return SetPids(0, static_cast<int32_t>(count), pids);
}

// ---- recording PIDs ----

StreamResult ISDBDemuxerImple::SetPids(int32_t kind, int32_t count, const uint16_t* pids) {
  if (kind < 0 || kind > 6) return Err(kCodeInvalidArgument);
  if (count > 0 && !pids) return Err(kCodeInvalidArgument);
  Hold hold(rec_pid_lock_);
  try {
    previous_lists_[kind] = current_lists_[kind];
    std::vector<uint16_t> fresh;
    for (int32_t i = 0; i < count; ++i)
      if (std::find(previous_lists_[kind].begin(), previous_lists_[kind].end(), pids[i]) == previous_lists_[kind].end())
        fresh.push_back(pids[i]);
    current_lists_[kind] = std::move(fresh);
  } catch (const std::bad_alloc&) {
    return Err(kCodeOutOfMemory);
  } catch (...) {
    return Err(kCodeUnexpected);
  }
  return ReconfigRecPidSet();
}

StreamResult ISDBDemuxerImple::ReconfigRecPidSet() {
  Hold hold(rec_pid_lock_);
  try {
    std::set<uint16_t> set;
    for (int k = 0; k < 7; ++k) {
      set.insert(current_lists_[k].begin(), current_lists_[k].end());
      set.insert(previous_lists_[k].begin(), previous_lists_[k].end());
    }
    rec_pids_ = std::move(set);
  } catch (const std::bad_alloc&) {
    return Err(kCodeOutOfMemory);
  }
  return kOk;
}

StreamResult ISDBDemuxerImple::ReconfigRecPidSet(std::vector<uint16_t>* added, std::vector<uint16_t>* removed) {
  if (!added || !removed) return Err(kCodeInvalidArgument);
  Hold hold(rec_pid_lock_);
  std::set<uint16_t> wanted;
  for (int k = 0; k < 7; ++k) {
    wanted.insert(current_lists_[k].begin(), current_lists_[k].end());
    wanted.insert(previous_lists_[k].begin(), previous_lists_[k].end());
  }
  added->clear();
  removed->clear();
  for (uint16_t pid : wanted)
    if (!rec_pids_.count(pid)) added->push_back(pid);
  for (uint16_t pid : rec_pids_)
    if (!wanted.count(pid)) removed->push_back(pid);
  return kOk;
}

void ISDBDemuxerImple::ClearRecPids() {
  Hold hold(rec_pid_lock_);
  for (int k = 0; k < 7; ++k) {
    current_lists_[k].clear();
    previous_lists_[k].clear();
  }
  rec_pids_.clear();
}

bool ISDBDemuxerImple::IsInRecordPids(uint16_t pid) {
  Hold hold(rec_pid_lock_);
  return rec_pids_.count(pid) != 0;
}

bool ISDBDemuxerImple::IsInStreamingPids(uint16_t pid) {
  if (pid == 0xFFFF) return false;
  {
    Hold hold(pcr_pid_lock_);
    if (pid == pcr_pid_) return true;
  }
  for (int i = 0; i < kOutputs; ++i) {
    Hold hold(pid_locks_[i]);
    if (pids_[i] == pid) return true;
  }
  Hold filter(pid_filter_lock_);
  if (!pid_filter_) return false;
  uint16_t pids[50];
  uint32_t count = 0;
  if (PID_Filter_getPIDList(pid_filter_, pids, 50, &count) != 0) return false;
  return std::find(pids, pids + count, pid) != pids + count;
}

StreamResult ISDBDemuxerImple::SetDemuxDeviceHandle(DemuxDeviceHandle* handle) {
  Hold hold(device_lock_);
  device_ = handle;
  return kOk;
}

StreamResult ISDBDemuxerImple::SetDemuxDeviceHandleForFullsegRec(DemuxDeviceHandle* handle) {
  Hold hold(device_rec_lock_);
  device_rec_ = handle;
  return kOk;
}
