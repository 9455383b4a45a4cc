// A bounded ring of fixed-size units between one producer thread and one consumer thread. The
// producer writes pieces of any length, packed into units of exactly unitSize bytes; the
// consumer takes one whole unit per getData (after the end of the stream, the last partly
// filled unit once, with its own length). The owner deletes the queue after its producer and
// consumer have stopped; reset and finish may come from a third thread.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/cl_thread.h"

// Read side, the only part the consumer sees. No virtual destructor: the owner deletes the
// queue through TsQueue.
class iTsQueueOut {
 public:
  virtual uint32_t getData(uint8_t* dst, int capacity, unsigned long* outLength, bool wait, int timeoutMs) = 0;
  virtual bool hasTsStream() = 0;

 protected:
  ~iTsQueueOut() = default;
};

class TsQueue : public iTsQueueOut {
 public:
  static constexpr uint32_t kOk = 0;
  static constexpr uint32_t kLevelHigh = 1;  // the consumer keeps pace and the ring stays nearly full
  static constexpr uint32_t kLevelLow = 2;   // drained again after a high report
  static constexpr uint32_t kEndOfStream = 3;
  static constexpr uint32_t kBadArgument = 0x80000002;
  static constexpr uint32_t kNothing = 0x80000003;

  // Whole seconds for the fill-level bookkeeping; monotonic, so a host clock step never fakes
  // a report.
  using SecondsClock = int64_t (*)();
  static int64_t monotonicSeconds();

  TsQueue(int unitSize, int count, SecondsClock clock = &TsQueue::monotonicSeconds);
  ~TsQueue();
  TsQueue(const TsQueue&) = delete;
  TsQueue& operator=(const TsQueue&) = delete;

  void reset();
  uint32_t addData(const uint8_t* bytes, int length, bool dropOldest);
  uint32_t getData(uint8_t* dst, int capacity, unsigned long* outLength, bool wait, int timeoutMs) override;
  bool hasTsStream() override;
  bool hasSpace();
  int getOutDataLength() const { return unit_size_; }
  void finish();
  void setEofFlag();
  bool isEof();
  bool isNearToDrop();  // fewer than 100 units free
  bool isSafeToDrop();  // more than 500 units free, or empty

 private:
  struct Unit {
    uint8_t* bytes;
    int32_t fill;
  };
  int freeUnits_locked() const;
  bool empty_locked() const { return write_index_ == read_index_ && !full_; }
  void addDataQueue();
  void deleteDataQueue();
  // After the end of the stream on an empty ring: hands out the partly filled unit once.
  bool deliverTail_locked(uint8_t* dst, unsigned long* outLength);

  Unit* units_;
  int32_t unit_size_;
  int32_t count_;
  int32_t write_index_ = 0;
  int32_t read_index_ = 0;
  bool full_ = false;
  CLMutex mutex_;
  CLSignal data_signal_;
  CLSignal space_signal_;
  bool finished_ = false;
  int64_t last_get_time_ = 0;
  int64_t last_level_report_ = 0;
  bool level_reported_ = false;  // last_level_report_ holds a report since the last reset
  bool end_of_stream_ = false;
  SecondsClock clock_;
};
