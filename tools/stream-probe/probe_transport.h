// The transport of stream-probe's demux and play modes for the local tuner source: the
// player queue of 3,008-byte units, filled from a file or from the HTTP stream receiver
// (an http:// URL) through a relay thread; the tuner is always locked. A looped file is played
// as the simulated tuner plays it: in real time by its PCR, again from its start at its end, as
// 192-byte timestamped packets.
//
// A file, and a recording's URL (whose server sends it as fast as it is read), can be held at a
// gate while the player reads its tables: what passes the gate before it opens is kept, and
// played again from its first byte once it opens, so that a stream that comes faster than it
// plays loses none of its start to the wait for the PIDs. A live URL is never held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/tuner-device/ts_stream.h"
#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/native_transport.h"
#include "tv-app/stream/source/ts_queue.h"

class ProbeTransport : public INativeTransport {
 public:
  static constexpr int kUnit = 3008;

  ProbeTransport(std::string input, int packetSize, bool loop = false)
      : input_(std::move(input)),
        packet_size_(loop ? 192 : packetSize),
        loop_(loop),
        holdable_(input_.rfind("http://", 0) != 0 || HttpStreamReceiver::isRecording(input_.c_str())),
        queue_(kUnit, 1024) {}
  ~ProbeTransport() { stop(); }

  uint32_t getStreamQueue(iTsQueueOut** out, void*) override {
    if (!out) return 0x80000002;
    *out = &queue_;
    return 0;
  }
  uint32_t selectChannel(int32_t, bool, bool, bool) override { return 0; }
  uint32_t GetTunerState(bool* locked, int8_t* cn, int16_t*, ErrorRate* e1, ErrorRate* e2, bool, uint16_t) override {
    if (!locked || !cn || !e1) return 0xE002;
    *locked = true;
    *cn = 30;
    e1->value = 0;
    if (e2) e2->value = 0;
    return 0;
  }
  int32_t GetPacketSize() override { return packet_size_; }
  // A file or a recording is read as fast as it is taken; a player that sets its PIDs only
  // once its section filters have read the PMT would see much of it go by first. The relay
  // stops after `bytes` more than it has relayed until the next call, DropQueued or OpenGate,
  // and keeps what it relays from the first call to OpenGate (a live URL is not held). Before
  // StartStreaming it counts from the input's start.
  void HoldAfter(size_t bytes) {
    if (!holdable_) return;
    {
      std::lock_guard<std::mutex> hold(gate_mutex_);
      if (!opened_) keeping_ = true;
      gate_at_ = read_ + bytes;
    }
    gate_cond_.notify_all();
  }
  // Whether the relay waits at the gate.
  bool Held() {
    std::lock_guard<std::mutex> hold(gate_mutex_);
    return waiting_;
  }
  // Closes the gate and drops what the player has not taken yet (the kept bytes stay kept).
  // Dropped() says when it is done; a transport that keeps nothing has nothing to drop.
  void DropQueued() {
    {
      std::lock_guard<std::mutex> hold(gate_mutex_);
      if (!keeping_) return;
      gate_at_ = 0;
      drop_ = true;
    }
    gate_cond_.notify_all();
  }
  bool Dropped() {
    std::lock_guard<std::mutex> hold(gate_mutex_);
    return !keeping_ || (!drop_ && dropped_);
  }
  // Opens the gate for good: the kept bytes go to the player again from the first, then the
  // rest of the input.
  void OpenGate() {
    {
      std::lock_guard<std::mutex> hold(gate_mutex_);
      opened_ = true;
      gate_at_ = SIZE_MAX;
      replay_ = keeping_;
    }
    gate_cond_.notify_all();
  }
  // A URL's stream from this many seconds in (TimeSeekRange.dlna.org), as a seek asks for it.
  void SetOffsetSeconds(double seconds) { receiver_.setOffset(static_cast<uint64_t>(seconds * 90000)); }
  uint32_t StartStreaming() override {
    if (input_.rfind("http://", 0) == 0) {
      receive_ = std::make_unique<TsQueue>(30080, 64);
      if (receiver_.start(input_.c_str(), static_cast<unsigned>(input_.size()), receive_.get(), 0) != 0)
        return 0x80000002;
      relay_ = std::thread([this] {
        std::vector<uint8_t> unit(30080);
        while (!stop_) {
          unsigned long n = 0;
          const uint32_t r = receive_->getData(unit.data(), static_cast<int>(unit.size()), &n, true, 200);
          if (r == TsQueue::kEndOfStream) break;
          if (n && !(holdable_ ? relay(unit.data(), n) : add(unit.data(), n))) break;
        }
        finishRelay();
      });
      return 0;
    }
    if (loop_) {
      std::shared_ptr<quarn::tuner_device::TsFileReader> reader =
          quarn::tuner_device::TsFileReader::open(input_, /*loop=*/true, /*fast=*/false);
      if (!reader) return 0x80000002;
      relay_ = std::thread([this, reader] {
        std::vector<uint8_t> chunk(kUnit * 16);
        while (!stop_) {
          const size_t n = reader->read(chunk.data(), chunk.size());
          if (!n) continue;
          if (!relay(chunk.data(), n)) break;
        }
        finishRelay();
      });
      return 0;
    }
    FILE* f = std::fopen(input_.c_str(), "rb");
    if (!f) return 0x80000002;
    relay_ = std::thread([this, f] {
      std::vector<uint8_t> chunk(kUnit * 16);
      size_t n;
      while (!stop_ && (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        if (!relay(chunk.data(), n)) break;
      }
      std::fclose(f);
      finishRelay();
    });
    return 0;
  }
  uint32_t StopStreaming() override {
    stop();
    return 0;
  }
  uint32_t PrepareToDecode(size_t) override {
    queue_.reset();
    return 0;
  }

 private:
  bool add(const uint8_t* data, size_t n) { return queue_.addData(data, static_cast<int>(n), false) == TsQueue::kOk; }
  // Hands the input's bytes on once the gate lets them through; false when the relay is to end.
  bool relay(const uint8_t* data, size_t n) {
    std::unique_lock<std::mutex> hold(gate_mutex_);
    for (;;) {
      if (!serveGate(hold)) return false;
      if (read_ < gate_at_) break;
      waiting_ = true;
      gate_cond_.wait(hold);
      waiting_ = false;
    }
    if (keeping_) kept_.insert(kept_.end(), data, data + n);
    read_ += n;
    hold.unlock();
    return add(data, n);
  }
  // At the input's end: kept bytes wait for the gate to open (and go again) before the end is
  // marked.
  void finishRelay() {
    {
      std::unique_lock<std::mutex> hold(gate_mutex_);
      while (serveGate(hold) && keeping_) {
        waiting_ = true;
        gate_cond_.wait(hold);
        waiting_ = false;
      }
    }
    queue_.setEofFlag();
  }
  // Carries out a drop or a replay asked of the relay, on its own thread (the queue's only
  // producer); false once the relay is to end.
  bool serveGate(std::unique_lock<std::mutex>& hold) {
    if (drop_) {
      drop_ = false;
      hold.unlock();
      queue_.reset();
      hold.lock();
      dropped_ = true;
    }
    if (replay_) {
      replay_ = false;
      keeping_ = false;
      std::vector<uint8_t> kept;
      kept.swap(kept_);
      hold.unlock();
      const bool ok = kept.empty() || add(kept.data(), kept.size());
      hold.lock();
      if (!ok) return false;
    }
    return !stop_;
  }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(gate_mutex_);
      stop_ = true;
    }
    gate_cond_.notify_all();
    receiver_.stop();
    if (receive_) receive_->finish();
    queue_.finish();
    if (relay_.joinable()) relay_.join();
  }
  std::string input_;
  int packet_size_;
  bool loop_;
  const bool holdable_;  // a file or a recording
  TsQueue queue_;
  std::unique_ptr<TsQueue> receive_;
  HttpStreamReceiver receiver_;
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::mutex gate_mutex_;
  std::condition_variable gate_cond_;
  // Under the gate mutex:
  size_t gate_at_ = SIZE_MAX;
  size_t read_ = 0;  // bytes of the input relayed
  bool waiting_ = false;
  bool keeping_ = false;  // what passes the gate is kept
  bool opened_ = false;   // for good
  bool drop_ = false, dropped_ = false, replay_ = false;
  std::vector<uint8_t> kept_;
};
