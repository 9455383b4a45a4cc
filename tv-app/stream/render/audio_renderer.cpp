#include "tv-app/stream/render/audio_renderer.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

using quarn::audio::AudioQueue;
using quarn::audio::AudioQueueBuffer;

namespace {

constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr StreamResult kNotImplemented = MakeStreamError(kModuleAvPlayer, kCodeNotImplemented);
constexpr StreamResult kBadArgument = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
constexpr StreamResult kWrongState = MakeStreamError(kModuleAvPlayer, kCodeWrongState);
constexpr StreamResult kOutOfMemory = MakeStreamError(kModuleAvPlayer, kCodeOutOfMemory);
constexpr StreamResult kUnexpected = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);

double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::mutex g_instance_mutex;
ThreadContext* g_instance = nullptr;

}  // namespace

// ---- AudioRenderer ----

StreamResult AudioRenderer::Init(AudioRendererInitInfo*) { return ThreadContext::GetInstance().Post(ThreadContext::Task::kOpen, this); }

StreamResult AudioRenderer::Terminate() {
  ThreadContext& context = ThreadContext::GetInstance();
  if (!context.HasWorker()) return kNotImplemented;
  return context.Post(ThreadContext::Task::kClose, this);
}

StreamResult AudioRenderer::SetDualMonoMode(DualMonoMode) { return kNotImplemented; }
StreamResult AudioRenderer::GetDualMonoMode(DualMonoMode*) { return kNotImplemented; }
StreamResult AudioRenderer::SetDevice(AudioRendererInitInfo*) { return kOk; }
StreamResult AudioRenderer::SetAudioSource(AudioSourceType, bool) { return kOk; }
StreamResult AudioRenderer::Pause() { return kOk; }
StreamResult AudioRenderer::Restart() { return kOk; }
StreamResult AudioRenderer::SetDelay(int64_t) { return kOk; }
StreamResult AudioRenderer::GetSyncInfoAudioRendering(unsigned long*, int64_t*) { return kOk; }

StreamResult AudioRenderer::DestroyInstance(AudioRenderer* renderer) {
  delete renderer;
  return kOk;
}

StreamResult AudioRenderer::getInfoFromMediaSample(IMediaSample* sample, unsigned int* channels,
                                                   unsigned int* frequency) {
  if (!sample) return kBadArgument;
  if (channels) {
    uint32_t v = 0;
    const StreamResult r = sample->GetUint32(kAudioChannel, &v);
    if (StreamFailed(r)) return r;
    *channels = v;
  }
  if (frequency) {
    uint32_t v = 0;
    const StreamResult r = sample->GetUint32(kAudioFrequency, &v);
    if (StreamFailed(r)) return r;
    *frequency = v;
  }
  return kOk;
}

// ---- ThreadContext ----

ThreadContext& ThreadContext::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = new ThreadContext();
  return *g_instance;
}

void ThreadContext::ResetInstance() {
  ThreadContext* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    old = g_instance;
    g_instance = nullptr;
  }
  // Joined outside the singleton's mutex, which GetInstance takes under a renderer's lock.
  delete old;
}

ThreadContext::ThreadContext() { thread_ = std::thread([this] { run(); }); }

ThreadContext::~ThreadContext() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = 2;
    work_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool ThreadContext::HasWorker() { return thread_.joinable(); }

StreamResult ThreadContext::Post(Task::Type type, AudioRenderer* renderer) {
  Task task{type, kOk, renderer, false};
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == 2) return kWrongState;
  state_ = 1;
  tasks_.push_back(&task);
  work_.notify_all();
  done_.wait(lock, [&] { return task.done; });
  return task.result;
}

void ThreadContext::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return state_ != 0; });
    if (state_ == 1) {
      while (!tasks_.empty()) {
        Task* t = tasks_.front();
        tasks_.pop_front();
        t->result = t->type == Task::kOpen ? t->renderer->initInternal() : t->renderer->terminateInternal();
        t->done = true;
      }
    }
    if (state_ == 2) {
      // Tasks posted before the stop still get an answer.
      for (Task* t : tasks_) {
        t->result = kWrongState;
        t->done = true;
      }
      tasks_.clear();
      done_.notify_all();
      return;
    }
    state_ = 0;
    done_.notify_all();
  }
}

// ---- OpenSlesRenderer ----

OpenSlesRenderer::~OpenSlesRenderer() {
  Close();
  for (auto* list : {&reserved_, &queued_, &in_play_}) {
    for (AudioPlayerBuf* b : *list) delete b;
    list->clear();
  }
}

int OpenSlesRenderer::Open() {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  std::lock_guard<std::mutex> blocks(block_mutex_);
  for (int i = 0; i < kBlockCount; ++i) {
    auto* b = new (std::nothrow) AudioPlayerBuf;
    if (!b) {
      for (AudioPlayerBuf* f : free_) delete f;
      free_.clear();
      return kNoMemory;
    }
    b->length = b->frames = 0;
    free_.push_back(b);
  }
  block_size_ = kBlockSize;
  return kOk;
}

int OpenSlesRenderer::Close() {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  {
    std::lock_guard<std::mutex> blocks(block_mutex_);
    for (AudioPlayerBuf* b : free_) delete b;
    free_.clear();
  }
  termAudioQueue();
  return kOk;
}

int OpenSlesRenderer::Init(int frequency, int channels, int bits, int, bool useStartThreshold) {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  format_.sample_rate = frequency;
  format_.channels = static_cast<uint32_t>(channels);
  format_.bits_per_channel = static_cast<uint32_t>(bits);
  const int r = initAudioQueue();
  frequency_ = frequency;
  bytes_per_frame_ = channels * bits / 8;
  {
    std::lock_guard<std::mutex> blocks(block_mutex_);
    queued_frames_ = 0;
    total_frames_ = 0;
    closing_ = true;
    reference_buffer_ = nullptr;
    accumulated_ = 0;
  }
  latency_ms_ = 0;
  use_start_threshold_ = useStartThreshold;
  return r;
}

float OpenSlesRenderer::gain() const { return muted_ ? 0.0f : static_cast<float>(volume_) / 255.0f; }

void OpenSlesRenderer::disposeQueue_locked() {
  if (!queue_) return;
  // Stop is synchronous: no callback runs once it returned, so the buffers can go.
  queue_->Stop(true);
  for (auto*& b : buffers_) {
    if (b) queue_->FreeBuffer(b);
    b = nullptr;
  }
  queue_->Dispose();
  queue_ = nullptr;
  started_ = false;
  // Blocks whose parts sat in the old queue's buffers are done with.
  std::lock_guard<std::mutex> blocks(block_mutex_);
  free_.splice(free_.end(), in_play_);
  for (auto*& tag : buffer_tags_) tag = nullptr;
  for (bool& held : holds_sound_) held = false;
  block_cond_.notify_all();
}

int OpenSlesRenderer::initAudioQueue_locked() {
  disposeQueue_locked();
  AudioQueue* q = nullptr;
  if (AudioQueue::NewOutput(format_, &OpenSlesRenderer::outputCallback, this, &q) != 0) return kQueueFailed;
  q->SetVolume(gain());
  for (auto*& b : buffers_) {
    if (q->AllocateBuffer(kQueueBufferSize, &b) != 0) {
      queue_ = q;
      disposeQueue_locked();
      return kQueueFailed;
    }
  }
  queue_ = q;
  std::lock_guard<std::mutex> blocks(block_mutex_);
  starved_ = false;
  reference_buffer_ = nullptr;
  accumulated_ = 0;
  last_callback_ = 0;
  return kOk;
}

int OpenSlesRenderer::initAudioQueue() {
  std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
  return initAudioQueue_locked();
}

int OpenSlesRenderer::termAudioQueue() {
  std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
  disposeQueue_locked();
  return kOk;
}

int OpenSlesRenderer::Stop() {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
  if (!queue_) return kOk;
  const int r = queue_->Stop(true);
  started_ = false;
  {
    std::lock_guard<std::mutex> blocks(block_mutex_);
    for (bool& held : holds_sound_) held = false;
  }
  return r == 0 ? kOk : kQueueFailed;
}

int OpenSlesRenderer::Clear() {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  {
    std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
    if (!queue_) return kOk;
    if (queue_->Stop(true) != 0) return kQueueFailed;
    started_ = false;
  }
  {
    std::lock_guard<std::mutex> blocks(block_mutex_);
    free_.splice(free_.end(), reserved_);
    free_.splice(free_.end(), queued_);
    free_.splice(free_.end(), in_play_);
    for (auto*& tag : buffer_tags_) tag = nullptr;
    for (bool& held : holds_sound_) held = false;
    queued_frames_ = 0;
    queued_offset_ = 0;
    closing_ = true;
  }
  const int r = initAudioQueue();
  block_cond_.notify_all();
  return r;
}

int OpenSlesRenderer::GetBuf(QVSNDBufStr* region, uint32_t bytes) {
  *region = QVSNDBufStr{};
  if (bytes == 0) return kOk;
  const size_t n = (bytes + kBlockSize - 1) / kBlockSize;
  int64_t stepUs = 0;
  {
    std::lock_guard<std::recursive_mutex> main(main_mutex_);
    // One block's playing time per step: the wait lasts until the output can have freed one.
    const int64_t bytesPerSecond = static_cast<int64_t>(std::max(frequency_, 1)) * std::max(bytes_per_frame_, 1);
    stepUs = std::max<int64_t>(1000, static_cast<int64_t>(kBlockSize) * 1000000 / bytesPerSecond);
  }
  std::unique_lock<std::mutex> lock(block_mutex_);
  while (free_.size() < n && !closing_) {
    const size_t before = free_.size();
    const bool woke = block_cond_.wait_for(lock, std::chrono::microseconds(stepUs),
                                           [&] { return free_.size() >= n || closing_; });
    // A whole step without a block coming back: the output is stalled, the caller drops.
    if (!woke && free_.size() == before) break;
  }
  if (free_.size() < n || n > 2) return kOk;
  AudioPlayerBuf* first = free_.front();
  free_.pop_front();
  reserved_.push_back(first);
  region->first = first->data;
  region->first_length = static_cast<int32_t>(kBlockSize);
  if (n == 2) {
    AudioPlayerBuf* second = free_.front();
    free_.pop_front();
    reserved_.push_back(second);
    region->second = second->data;
  }
  return kOk;
}

bool OpenSlesRenderer::fillFromQueued_locked(AudioQueueBuffer* buffer, AudioPlayerBuf** finished) {
  *finished = nullptr;
  if (queued_.empty()) return false;
  AudioPlayerBuf* b = queued_.front();
  const uint32_t part = std::min(b->length - queued_offset_, kQueueBufferSize);
  std::memcpy(buffer->audio_data, b->data + queued_offset_, part);
  buffer->audio_data_byte_size = part;
  queued_offset_ += part;
  const int32_t frames = static_cast<int32_t>(part / static_cast<uint32_t>(std::max(bytes_per_frame_, 1)));
  queued_frames_ -= frames;
  if (queued_offset_ >= b->length) {
    // The block's last part is in this buffer: it returns to the pool when the buffer played.
    queued_.pop_front();
    in_play_.push_back(b);
    queued_offset_ = 0;
    *finished = b;
  }
  return true;
}

int OpenSlesRenderer::bufferIndex(AudioQueueBuffer* buffer) const {
  for (int i = 0; i < kQueueBufferCount; ++i)
    if (buffers_[i] == buffer) return i;
  return -1;
}

int OpenSlesRenderer::PlayBuf(uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  last_play_ = nowSeconds();
  const size_t n = (bytes + kBlockSize - 1) / kBlockSize;
  bool starved = false;
  {
    std::lock_guard<std::mutex> blocks(block_mutex_);
    starved = starved_;
  }
  if (starved) {
    // A fresh queue after an underrun; it starts again at the threshold.
    const int r = initAudioQueue();
    if (r != kOk) return r;
  }
  std::unique_lock<std::mutex> blocks(block_mutex_);
  if (reserved_.size() < n) return kNotEnoughReserved;
  closing_ = false;
  uint32_t left = bytes;
  for (size_t i = 0; i < n; ++i) {
    AudioPlayerBuf* b = reserved_.front();
    reserved_.pop_front();
    // Each block carries its own part of the region, not the whole length.
    b->length = std::min(left, kBlockSize);
    left -= b->length;
    b->frames = b->length / static_cast<uint32_t>(std::max(bytes_per_frame_, 1));
    queued_.push_back(b);
    queued_frames_ += static_cast<int32_t>(b->frames);
    total_frames_ += b->frames;
  }
  const int32_t queuedFrames = queued_frames_;
  blocks.unlock();

  std::lock_guard<std::recursive_mutex> q(queue_mutex_);
  if (!queue_) return kQueueFailed;
  bool running = false;
  if (queue_->IsRunning(&running) != 0) return kQueueFailed;
  int32_t threshold = 1;
  if (use_start_threshold_) {
    std::lock_guard<std::mutex> t(threshold_mutex_);
    threshold = threshold_frames_;
  }
  if (queuedFrames < threshold) return kOk;
  if (!running && !started_) {
    for (int i = 0; i < 2; ++i) {
      std::memset(buffers_[i]->audio_data, 0, 4);
      buffers_[i]->audio_data_byte_size = 4;
      queue_->EnqueueBuffer(buffers_[i]);
    }
    {
      std::lock_guard<std::mutex> lock(block_mutex_);
      holds_sound_[0] = holds_sound_[1] = false;
      AudioPlayerBuf* finished = nullptr;
      const bool sound = in_play_.empty() && fillFromQueued_locked(buffers_[2], &finished);
      if (!sound) {
        std::memset(buffers_[2]->audio_data, 0, 4096);
        buffers_[2]->audio_data_byte_size = 4096;
      }
      buffer_tags_[2] = finished;
      holds_sound_[2] = sound;
    }
    queue_->EnqueueBuffer(buffers_[2]);
    if (queue_->Start() != 0) return kQueueFailed;
    started_ = true;
    restart_pending_ = false;
  } else if (restart_pending_) {
    if (queue_->Start() != 0) return kQueueFailed;
    restart_pending_ = false;
  }
  return kOk;
}

void OpenSlesRenderer::outputCallback(void* self, AudioQueue* queue, AudioQueueBuffer* buffer) {
  static_cast<OpenSlesRenderer*>(self)->onOutput(queue, buffer);
}

void OpenSlesRenderer::onOutput(AudioQueue* queue, AudioQueueBuffer* buffer) {
  const double now = nowSeconds();
  // The block mutex also guards the latency measurement, which Pause and Restart reset.
  std::lock_guard<std::mutex> lock(block_mutex_);
  if (last_callback_ != 0) accumulated_ += now - last_callback_;
  last_callback_ = now;
  if (reference_buffer_ == buffer) {
    latency_ms_ = static_cast<int32_t>(accumulated_ * 1000);
    latency_ring_[latency_index_] = latency_ms_;
    latency_index_ = (latency_index_ + 1) % 5;
  }
  if (!reference_buffer_ || reference_buffer_ == buffer) {
    reference_buffer_ = buffer;
    accumulated_ = 0;
    last_callback_ = 0;
  }
  const int index = bufferIndex(buffer);
  if (index < 0) return;
  if (AudioPlayerBuf* done = buffer_tags_[index]) {
    in_play_.remove(done);
    done->length = done->frames = 0;
    free_.push_back(done);
    buffer_tags_[index] = nullptr;
    block_cond_.notify_all();
  }
  AudioPlayerBuf* finished = nullptr;
  holds_sound_[index] = fillFromQueued_locked(buffer, &finished);
  if (holds_sound_[index]) {
    buffer_tags_[index] = finished;
  } else {
    // Starved only once no queued buffer holds sound: rebuilding the queue while one does
    // would drop that sound unplayed. Until then this buffer plays silence after it.
    starved_ = std::none_of(std::begin(holds_sound_), std::end(holds_sound_), [](bool held) { return held; });
    std::memset(buffer->audio_data, 0, 8192);
    buffer->audio_data_byte_size = 8192;
  }
  queue->EnqueueBuffer(buffer);
}

int OpenSlesRenderer::GetLatency(int32_t* ms) {
  *ms = latency_ms_.load();
  return kOk;
}

int OpenSlesRenderer::Pause() {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  std::lock_guard<std::recursive_mutex> q(queue_mutex_);
  if (!queue_) return kOk;
  if (queue_->Pause() != 0) return kQueueFailed;
  std::lock_guard<std::mutex> blocks(block_mutex_);
  reference_buffer_ = nullptr;
  return kOk;
}

int OpenSlesRenderer::Restart() {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  if (!queue_) return kOk;
  restart_pending_ = true;
  std::lock_guard<std::mutex> blocks(block_mutex_);
  reference_buffer_ = nullptr;
  return kOk;
}

void OpenSlesRenderer::SetAudioDeviceCapabilities(int frequency, int frames) {
  std::lock_guard<std::mutex> lock(threshold_mutex_);
  threshold_frames_ = frames;
  threshold_ms_ = frequency > 0 ? static_cast<int32_t>(static_cast<int64_t>(frames) * 1000 / frequency) : 0;
}

int OpenSlesRenderer::SetVolume(int v) {
  std::lock_guard<std::recursive_mutex> q(queue_mutex_);
  if (v == volume_) return kOk;
  volume_ = v;
  if (queue_ && !muted_) queue_->SetVolume(gain());
  return kOk;
}

int OpenSlesRenderer::SetMute(bool m) {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  std::lock_guard<std::recursive_mutex> q(queue_mutex_);
  if (m == muted_) return kOk;
  muted_ = m;
  if (queue_) {
    const int r = initAudioQueue_locked();
    if (queue_) queue_->SetVolume(gain());
    return r;
  }
  return kOk;
}

void OpenSlesRenderer::ChangeAudioSource(bool flag) {
  std::lock_guard<std::recursive_mutex> main(main_mutex_);
  audio_source_ = flag;
}

int32_t OpenSlesRenderer::start_threshold_frames() {
  std::lock_guard<std::mutex> lock(threshold_mutex_);
  return threshold_frames_;
}
int32_t OpenSlesRenderer::start_threshold_ms() {
  std::lock_guard<std::mutex> lock(threshold_mutex_);
  return threshold_ms_;
}
bool OpenSlesRenderer::started() {
  std::lock_guard<std::recursive_mutex> q(queue_mutex_);
  return started_;
}
size_t OpenSlesRenderer::free_blocks() {
  std::lock_guard<std::mutex> lock(block_mutex_);
  return free_.size();
}
float OpenSlesRenderer::queue_gain() {
  std::lock_guard<std::recursive_mutex> q(queue_mutex_);
  return gain();
}

// ---- AudioRendererX ----

AudioRendererX::~AudioRendererX() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Terminate();
}

StreamResult AudioRendererX::Init(AudioRendererInitInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialised_) return kOk;
  if (!info || !info->first_sample) return kBadArgument;
  StreamResult r = getInfoFromMediaSample(info->first_sample, &channels_, &frequency_);
  if (StreamFailed(r)) return r;
  r = AudioRenderer::Init(info);
  if (StreamFailed(r)) return r;
  initialised_ = true;
  first_ticks_ = 0;
  first_time_ = 0;
  first_seen_ = false;
  return kOk;
}

StreamResult AudioRendererX::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialised_) return kOk;
  StopRendering();
  const StreamResult r = AudioRenderer::Terminate();
  if (StreamFailed(r)) return r;
  initialised_ = false;
  return kOk;
}

StreamResult AudioRendererX::StartRendering() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialised_) return kWrongState;
  rendering_ = true;
  return kOk;
}

StreamResult AudioRendererX::StopRendering() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rendering_ = false;
  return kOk;
}

StreamResult AudioRendererX::update(IMediaSample* sample) {
  unsigned int channels = 0, frequency = 0;
  if (StreamFailed(getInfoFromMediaSample(sample, &channels, &frequency))) return kOk;
  if (channels == channels_ && frequency == frequency_ && !rebuild_) return kOk;
  ThreadContext& context = ThreadContext::GetInstance();
  if (!context.HasWorker()) return kOk;
  StreamResult r = context.Post(ThreadContext::Task::kClose, this);
  if (StreamFailed(r)) return r;
  channels_ = channels;
  frequency_ = frequency;
  rebuild_ = false;
  return context.Post(ThreadContext::Task::kOpen, this);
}

StreamResult AudioRendererX::Render(IMediaSample* sample) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!rendering_) return kWrongState;
  if (!sample) return kBadArgument;
  StreamResult r = update(sample);
  if (StreamFailed(r)) return r;
  CComPtr<IMediaBuffer> buffer;
  r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  uint8_t* data = nullptr;
  size_t maxLength = 0, length = 0;
  r = buffer->Lock(&data, &maxLength, &length);
  if (StreamFailed(r)) return r;
  if (length == 0) {
    buffer->Unlock();
    return kOk;
  }
  if (render_hook_) render_hook_(render_hook_context_, sample, data, length);
  OpenSlesRenderer::QVSNDBufStr region;
  output_.GetBuf(&region, static_cast<uint32_t>(length));
  if (!region.first) {
    buffer->Unlock();
    return kWrongState;
  }
  const size_t first = std::min(length, static_cast<size_t>(region.first_length));
  std::memcpy(region.first, data, first);
  if (length > first && region.second) std::memcpy(region.second, data + first, length - first);
  buffer->Unlock();
  if (!first_seen_) {
    first_seen_ = true;
    first_ticks_ = static_cast<unsigned long>(std::clock());
    sample->GetSampleTime(&first_time_);
  }
  return output_.PlayBuf(static_cast<uint32_t>(length)) == 0 ? kOk : kUnexpected;
}

StreamResult AudioRendererX::SetMute(MuteMode mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!rendering_) return kWrongState;
  if (mode != kMuteOn && muted_) rebuild_ = true;
  output_.SetMute(mode == kMuteOn);
  muted_ = mode == kMuteOn;
  return kOk;
}

void AudioRendererX::SetRenderHook(RenderHook hook, void* context) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  render_hook_ = hook;
  render_hook_context_ = context;
}

// Writes the mute state last set (a null output is left alone).
StreamResult AudioRendererX::GetMute(MuteMode* mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (mode) *mode = muted_ ? kMuteOn : kMuteOff;
  return kOk;
}

StreamResult AudioRendererX::SetVolume(int left, int right) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!rendering_) return kWrongState;
  output_.SetVolume((left + right) / 2);
  left_ = left;
  right_ = right;
  return kOk;
}

// Writes the left and right volume last set (a null output is left alone).
StreamResult AudioRendererX::GetVolume(int* left, int* right) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (left) *left = left_;
  if (right) *right = right_;
  return kOk;
}

StreamResult AudioRendererX::GetLatency(unsigned int* ms) {
  if (!ms) return kBadArgument;
  int32_t v = 0;
  if (output_.GetLatency(&v) != 0) return kUnexpected;
  *ms = static_cast<unsigned int>(v);
  return kOk;
}

StreamResult AudioRendererX::GetSyncInfoAudioRendering(unsigned long* ticks, int64_t* time) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ticks) *ticks = first_ticks_;
  if (time) *time = first_time_;
  return kOk;
}

StreamResult AudioRendererX::SetPlayRate(unsigned int rate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (rate != play_rate_) {
    play_rate_ = rate;
    rebuild_ = true;
  }
  return kOk;
}

StreamResult AudioRendererX::ChangeAudioSource(AudioSourceType source) {
  if (source == kAudioSourceMain) output_.ChangeAudioSource(true);
  else if (source == kAudioSourceSub) output_.ChangeAudioSource(false);
  return kOk;
}

StreamResult AudioRendererX::Pause() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return output_.Pause() == 0 ? kOk : kUnexpected;
}

StreamResult AudioRendererX::Restart() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return output_.Restart() == 0 ? kOk : kUnexpected;
}

StreamResult AudioRendererX::SetDelay(int64_t ms) {
  if (ms < 0) {
    start_buffering_ms_ = 250 - ms;
    output_.SetAudioDeviceCapabilities(48000, static_cast<int>(12000 - ms * 48));
  }
  return kOk;
}

StreamResult AudioRendererX::initInternal() {
  if (output_.Open() != 0) return kOutOfMemory;
  if (output_.Init(static_cast<int>(frequency_), static_cast<int>(channels_), 16, 0, true) != 0) return kUnexpected;
  if (frequency_ != 0)
    output_.SetAudioDeviceCapabilities(static_cast<int>(frequency_),
                                       static_cast<int>(static_cast<int64_t>(frequency_) * start_buffering_ms_ / 1000));
  return kOk;
}

StreamResult AudioRendererX::terminateInternal() {
  if (output_.Clear() != 0) return kUnexpected;
  output_.Stop();
  output_.Close();
  return kOk;
}
