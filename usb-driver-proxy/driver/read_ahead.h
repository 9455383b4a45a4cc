// Read-ahead of one stream into its segment, split into two halves. A reply hands the client
// a part of one half; while the client copies it out, a worker thread has the library fill the
// other half, so the next read is usually answered at once from bytes already in place. The
// client's next read is its word that the part it was given is free again: only then is that
// half filled anew. At most one fill runs at a time, and one fill is made per read, so a
// stream nobody reads pulls nothing from the library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace usb_driver {

class StreamReadAhead {
 public:
  // The library call of one fill: up to `length` bytes to dst, their number to *count.
  using Fill = std::function<int32_t(uint8_t* dst, uint64_t length, uint64_t* count)>;

  // base: the segment, two halves of half_size bytes each. The segment outlives this object.
  StreamReadAhead(uint8_t* base, uint64_t half_size);
  // Waits for a fill in progress and joins the worker; what was read ahead is dropped.
  ~StreamReadAhead();
  StreamReadAhead(const StreamReadAhead&) = delete;
  StreamReadAhead& operator=(const StreamReadAhead&) = delete;

  // One read of up to `length` bytes (cut to the half). The part handed over by the previous
  // read is free again. Answers the bytes read ahead when there are any; otherwise (the first
  // read, or a fill that found nothing, whose answer may be stale by now) fills at once and
  // answers that. Then starts filling the other half with `fill` for the read after.
  int32_t Read(const Fill& fill, uint64_t length, uint64_t* offset, uint64_t* count);

  // For a plain read (bytes at offset 0): waits for a fill in progress; when bytes read ahead
  // are left, moves up to `length` of them to the start of the segment and answers true with
  // their count and the fill's result. Nothing further is read ahead.
  bool TakeAtStart(uint64_t length, uint64_t* count, int32_t* result);

 private:
  void worker();
  // Under mutex_: asks the worker to fill `half`, and waits until it has.
  void schedule(std::unique_lock<std::mutex>& lk, const Fill& fill, uint32_t half, uint64_t length);
  void wait_idle(std::unique_lock<std::mutex>& lk);

  uint8_t* const base_;
  const uint64_t half_size_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  // The fill asked of the worker, and whether it is still to run or running.
  bool pending_ = false;
  Fill fill_;
  uint32_t fill_half_ = 0;
  uint64_t fill_length_ = 0;
  // The last finished fill: its half, its bytes, how many of them are handed over already,
  // its result. ready_ is cleared once every byte is handed over.
  bool ready_ = false;
  uint32_t ready_half_ = 0;
  uint64_t ready_count_ = 0;
  uint64_t ready_taken_ = 0;
  int32_t ready_result_ = 0;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace usb_driver
