// Downloads a transport stream over one HTTP GET (a live channel of a network tuner, or a
// recording of a media server) into a TsQueue, in pieces of 18048 bytes of 188-byte packets
// (TimestampStripper), on its own thread.
// libcurl's multi interface is driven by a poll() run loop on that thread, which also carries
// the 1 s polling timer (reading resumes when the queue has room and the receiver is not
// paused) and the bit-rate timer (5 s after the start, then every 2 s). Only http:// URLs are
// fetched. Status codes given to the callback: 0 other HTTP status, 2 server refused or busy
// (503, no connection, no answer within 10 s), 5 read error during a live stream, 6 end of
// stream, 7 HTTP 405, 8 HTTP 406, 9 the queue of a live stream filled (with the
// "CH_SWITCH_RESTART" notice); each at most once per connection. 10: a live body being read
// (not paused, its queue with room) has gone 10 s without a byte after its answer; the
// receiver then opens the stream again every 10 s, reporting nothing more, until bytes come,
// which it reports with 11.
//
// Lifetime: the queue outlives the receiver's thread (stop() before deleting the queue); a
// producer blocked on a full queue resumes when the consumer reads or the owner finishes or
// resets the queue.
#pragma once

#include <stdint.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/stream/source/ts_queue.h"

class BitrateRecorder {
 public:
  BitrateRecorder();
  void Record(int64_t bytes);
  // Bits per second since the previous average; restarts the count.
  uint32_t Average();
  uint32_t GetBitrate();
  void Restart();

 private:
  std::mutex mutex_;
  int64_t bytes_ = 0;
  int64_t last_us_;  // monotonic
  int64_t last_rate_ = 0;
};

// The media server sends live channels and recordings as 192-byte timestamped packets (a
// 4-byte arrival time before each 188-byte packet), while the receive queue and its demuxer
// take 188-byte packets. Told apart by the sync bytes of the body's first packets, a
// timestamped body loses its timestamps; any other body passes unchanged.
class TimestampStripper {
 public:
  // Appends what the queue should take of the next `n` bytes of the body to `out`.
  void feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out);
  // At the end of the body: what is still held (a body too short to tell passes as it came).
  void finish(std::vector<uint8_t>& out);

 private:
  static constexpr uint8_t kSync = 0x47;
  static constexpr size_t kPlainPacket = 188, kStampedPacket = 192, kStampBytes = 4;
  static constexpr size_t kLookPackets = 3;  // sync bytes looked at before deciding
  static constexpr size_t kDecideBytes = kStampBytes + (kLookPackets - 1) * kStampedPacket + 1;
  bool syncAt(size_t first, size_t step) const;

  enum Mode { kUndecided, kPlain, kTimestamped } mode_ = kUndecided;
  std::vector<uint8_t> held_;  // the bytes before the decision, or a timestamped packet's start
};

class HttpStreamReceiver : public CLThread {
 public:
  using StatusCallback = void (*)(void* user, int status);
  static constexpr int kChunkSize = 18048;  // 96 packets of 188 bytes
  static constexpr int kStatusStalled = 10, kStatusFlowing = 11;
  static constexpr unsigned kMaxUrl = 4096;

  HttpStreamReceiver();
  ~HttpStreamReceiver() override;

  // -1 for a bad argument or a URL that is not http:// (the receiver stays idle); else 0.
  int start(const char* url, unsigned length, TsQueue* queue, unsigned value);
  void stop();
  // Whether a URL is a recording's (a media server's "/rec." content): a body that ends, and
  // that a server may send faster than it plays, unlike a live channel's.
  static bool isRecording(const char* url) { return url && std::strstr(url, "/rec.") != nullptr; }
  void setOffset(uint64_t offset90kHz) { offset_.store(offset90kHz); }
  void setIsPause(bool on) { pause_.store(on); }
  bool getIsPause() const { return pause_.load(); }
  BitrateRecorder& getBitrateRecorder() { return bitrate_; }
  void setStatusCallback(StatusCallback callback, void* user);
  unsigned value() const { return value_; }

  unsigned task() override;

 private:
  struct Connection;
  static size_t onHeader(char* data, size_t size, size_t n, void* connection);
  static size_t onWrite(char* data, size_t size, size_t n, void* connection);
  // Takes every byte of one delivery into the chunk and the queue.
  size_t onBody(Connection& c, const uint8_t* wire, size_t received);
  void requestStop();
  void report(int status);

  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<uint64_t> offset_{0};
  TsQueue* queue_ = nullptr;
  unsigned value_ = 0;
  char url_[kMaxUrl + 1] = {};
  unsigned url_length_ = 0;
  bool recorded_ = false;
  BitrateRecorder bitrate_;
  uint8_t* chunk_;
  std::mutex callback_mutex_;
  StatusCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  std::mutex loop_mutex_;
  void* loop_ = nullptr;  // the thread's CURLM while it runs, for waking it
};
