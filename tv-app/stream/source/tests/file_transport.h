// A test transport for the local tuner source: a player queue of 3,008-byte units filled on
// a thread of its own from bytes in memory (a file's), then marked as ended; the tuner state
// is whatever the test sets. Tuning calls are recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tv-app/stream/source/native_transport.h"
#include "tv-app/stream/source/ts_queue.h"

class FileTransport : public INativeTransport {
 public:
  static constexpr int kUnit = 3008;

  explicit FileTransport(std::vector<uint8_t> bytes, int packetSize = 188)
      : bytes_(std::move(bytes)), packet_size_(packetSize), queue_(kUnit, 1024) {}
  ~FileTransport() {
    queue_.finish();
    if (producer_.joinable()) producer_.join();
  }

  uint32_t getStreamQueue(iTsQueueOut** out, void*) override {
    if (!out) return 0x80000002;
    *out = &queue_;
    return 0;
  }
  uint32_t selectChannel(int32_t value, bool a, bool b, bool lowBand) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tuned.push_back({value, a, b, lowBand});
    return select_answer;
  }
  uint32_t GetTunerState(bool* locked, int8_t* cn, int16_t*, ErrorRate* e1, ErrorRate* e2, bool, uint16_t) override {
    if (!locked || !cn || !e1) return 0xE002;
    *locked = lock;
    *cn = this->cn;
    e1->value = error1;
    if (e2) e2->value = error2;
    return state_answer;
  }
  int32_t GetPacketSize() override { return packet_size_; }
  uint32_t StartStreaming() override {
    if (producer_.joinable()) return 0;
    producer_ = std::thread([this] {
      // Whole units; the queue blocks this thread while the consumer is behind.
      for (size_t at = 0; at < bytes_.size(); at += kUnit) {
        const int n = static_cast<int>(std::min<size_t>(kUnit, bytes_.size() - at));
        if (queue_.addData(bytes_.data() + at, n, false) != TsQueue::kOk) return;
      }
      queue_.setEofFlag();
    });
    return 0;
  }
  uint32_t StopStreaming() override { return 0; }
  uint32_t PrepareToDecode(size_t) override {
    queue_.reset();
    return 0;
  }

  struct Tune {
    int32_t value;
    bool a, b, lowBand;
  };
  std::vector<Tune> tuned;
  uint32_t select_answer = 0;
  bool lock = true;
  int8_t cn = 20;
  double error1 = 0, error2 = 0;
  uint32_t state_answer = 0;

 private:
  std::vector<uint8_t> bytes_;
  int packet_size_;
  TsQueue queue_;
  std::thread producer_;
  std::mutex mutex_;
};
