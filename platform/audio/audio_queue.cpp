/*
 * Plays queued 16-bit buffers in order on one worker thread, scales them by the volume and hands
 * each back through the callback. The owner's calls change state under one mutex and wake the
 * worker through wake_; the worker announces through idle_ that it has let go of its buffer. The
 * mutex is released during the sink write and the callback, so the callback can enqueue again,
 * while in_flight_ protects the buffer in use. A generation counter tells the worker that a stop
 * came while it was unlocked.
 */
#include "platform/audio/audio_queue.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_sink.h"

namespace quarn::audio {
namespace {

int64_t monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class OutputQueue final : public AudioQueue {
 public:
  OutputQueue(const AudioStreamFormat& format, std::unique_ptr<AudioSink> sink, AudioQueueOutputCallback callback,
              void* user)
      : format_(format), sink_(std::move(sink)), callback_(callback), user_(user) {
    // Started in the body, when every member the worker touches has been constructed; run() then
    // sleeps until the queue is started and holds a buffer.
    thread_ = std::thread([this] { run(); });
  }

  int AllocateBuffer(uint32_t bytes, AudioQueueBuffer** out) override {
    if (!out || bytes == 0) return kAudioQueueErrParam;
    auto* b = new (std::nothrow) AudioQueueBuffer;
    // The trailing () zeroes the bytes, so a new buffer holds silence.
    uint8_t* data = b ? new (std::nothrow) uint8_t[bytes]() : nullptr;
    if (!data) {
      delete b;
      return kAudioQueueErrMemory;
    }
    b->audio_data = data;
    b->audio_data_bytes_capacity = bytes;
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.push_back(b);
    *out = b;
    return kAudioQueueOk;
  }

  // The callback must not free the buffer it was just given: in_flight_ names it until the
  // callback returns, so the wait below would never end.
  int FreeBuffer(AudioQueueBuffer* buffer) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find(buffers_.begin(), buffers_.end(), buffer);
    if (it == buffers_.end()) return kAudioQueueErrParam;
    // Never free the buffer the thread plays or hands back now.
    idle_.wait(lock, [&] { return in_flight_ != buffer; });
    // The same buffer may have been enqueued more than once; every entry goes.
    pending_.erase(std::remove(pending_.begin(), pending_.end(), buffer), pending_.end());
    buffers_.erase(it);
    lock.unlock();
    freeOne(buffer);
    return kAudioQueueOk;
  }

  int EnqueueBuffer(AudioQueueBuffer* buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(buffers_.begin(), buffers_.end(), buffer) == buffers_.end()) return kAudioQueueErrParam;
    // The owner sets the byte size; the worker trusts it when copying, so a size past the
    // allocation is refused here.
    if (buffer->audio_data_byte_size > buffer->audio_data_bytes_capacity) return kAudioQueueErrParam;
    pending_.push_back(buffer);
    wake_.notify_all();
    return kAudioQueueOk;
  }

  int Start() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A Start while playing keeps the planned start time. After a stop or pause, zero lets the
    // next buffer begin at once instead of at a time planned earlier.
    if (!running_ || paused_) next_start_us_ = 0;
    running_ = true;
    paused_ = false;
    wake_.notify_all();
    return kAudioQueueOk;
  }

  // The buffer in play finishes (its bytes are already with the sink) and is handed back;
  // the next waits for Start.
  int Pause() override {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    return kAudioQueueOk;
  }

  int Stop(bool immediate) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Buffers the callback enqueues during this wait are played too, so the owner has to cease
    // refilling for it to end.
    if (!immediate) {
      // Plays out what is queued, then stops.
      idle_.wait(lock, [&] { return pending_.empty() && !in_flight_; });
    }
    running_ = false;
    paused_ = false;
    // running_ alone would not do: a Start that follows before the worker locks again would hide
    // the stop, while the changed count still shows it.
    ++generation_;
    pending_.clear();
    wake_.notify_all();
    // Stop is synchronous: when it returns no callback runs and no buffer is in use, so the
    // owner may free the buffers. The callback itself must not call Stop.
    if (std::this_thread::get_id() != thread_.get_id()) idle_.wait(lock, [&] { return !in_flight_; });
    return kAudioQueueOk;
  }

  int SetVolume(float volume) override {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    return kAudioQueueOk;
  }

  int IsRunning(bool* running) override {
    if (!running) return kAudioQueueErrParam;
    std::lock_guard<std::mutex> lock(mutex_);
    *running = running_;
    return kAudioQueueOk;
  }

  int Dispose() override {
    Stop(true);
    {
      // Set under the mutex so that the worker cannot miss the wake-up between testing its
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    // Only after the join, since until then the worker may still read the list and the buffers.
    for (AudioQueueBuffer* b : buffers_) freeOne(b);
    buffers_.clear();
    delete this;
    return kAudioQueueOk;
  }

 private:
  ~OutputQueue() override = default;

  static void freeOne(AudioQueueBuffer* b) {
    // Cast back to the type it was allocated as, because delete[] on a void pointer is not valid.
    delete[] static_cast<uint8_t*>(b->audio_data);
    delete b;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || (running_ && !paused_ && !pending_.empty()); });
      if (quit_) return;
      AudioQueueBuffer* b = pending_.front();
      pending_.pop_front();
      in_flight_ = b;
      // Both are taken once per buffer under the mutex, so a volume change is heard from the next
      // buffer on.
      const uint64_t generation = generation_;
      const float volume = volume_;
      const int64_t now = monotonicUs();
      // A buffer taken up early starts where the last one ends, a late one starts now: with
      // next_start_us_ at 1010000, a now of 1009900 gives 1010000 and 1010300 gives 1010300.
      const int64_t start = std::max(now, next_start_us_);
      // Drops an odd last byte, so that only whole samples are handled: 961 becomes 960.
      const size_t n = b->audio_data_byte_size & ~static_cast<size_t>(1);
      scratch_.resize(n);
      const auto* in = static_cast<const int16_t*>(b->audio_data);
      auto* out = reinterpret_cast<int16_t*>(scratch_.data());
      if (volume >= 1.0f) {
        std::memcpy(out, in, n);
      } else {
        // The gain is below 1 here, so the product stays within 16 bits; the cast truncates toward
        // zero, -5 at 0.5 giving -2.
        for (size_t i = 0; i < n / 2; ++i) out[i] = static_cast<int16_t>(static_cast<float>(in[i]) * volume);
      }
      lock.unlock();
      int64_t pace = 0;
      sink_->Write(scratch_.data(), n, start, &pace);
      lock.lock();
      // A device sink reports 0, as its blocking write has already set the pace.
      if (pace > 0) {
        next_start_us_ = start + pace;
        // Waits out the buffer's playing time; a stop or pause ends the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(next_start_us_ - monotonicUs());
        wake_.wait_until(lock, deadline, [&] { return quit_ || generation_ != generation; });
      }
      if (generation_ != generation) {
        // Stopped: what the device holds goes, and the buffer is not handed back.
        sink_->Drop();
        in_flight_ = nullptr;
        idle_.notify_all();
        continue;
      }
      lock.unlock();
      callback_(user_, this, b);
      lock.lock();
      in_flight_ = nullptr;
      idle_.notify_all();
    }
  }

  const AudioStreamFormat format_;
  std::unique_ptr<AudioSink> sink_;
  AudioQueueOutputCallback callback_;
  void* user_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<AudioQueueBuffer*> buffers_;
  std::deque<AudioQueueBuffer*> pending_;
  // Set from the moment a buffer leaves pending_ until its callback has returned, even if the
  // callback has enqueued it again.
  AudioQueueBuffer* in_flight_ = nullptr;
  bool running_ = false;
  bool paused_ = false;
  bool quit_ = false;
  uint64_t generation_ = 0;
  float volume_ = 1.0f;
  int64_t next_start_us_ = 0;
  // The scaled copy given to the sink; the owner's samples are left unchanged.
  std::vector<uint8_t> scratch_;
  std::thread thread_;
};

}  // namespace

int AudioQueue::NewOutput(const AudioStreamFormat& format, AudioQueueOutputCallback callback, void* user,
                          AudioQueue** out) {
  if (!out || !callback || format.bits_per_channel != 16 || format.channels < 1 || format.channels > 8 ||
      format.sample_rate < 1)
    return kAudioQueueErrParam;
  *out = nullptr;
  // From here a failure leaves *out null, whereas a refused parameter leaves it untouched.
  std::unique_ptr<AudioSink> sink = OpenAudioSink(format);
  if (!sink) return kAudioQueueErrSink;
  *out = new OutputQueue(format, std::move(sink), callback, user);
  return kAudioQueueOk;
}

}  // namespace quarn::audio
