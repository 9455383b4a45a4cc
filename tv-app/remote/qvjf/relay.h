// One carried connection of a tunnel: side 0 the local TCP socket's stream, side 1 the tunnel
// stream. Ring k (131,072 bytes) holds what was read from side k and not yet written to the
// other side. Each event of a side's stream forwards what both sides take; a side that cannot
// be written is no longer read, the end of a side's data is passed on once everything read from
// it was written, and a side is closed once it can be neither read nor written. Runs on the
// engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tv-app/remote/qvjf/stream.h"

namespace qvjf {

class Relay {
 public:
  static constexpr size_t kRing = 131072;
  // Owns both streams.
  Relay(StreamInterface* local, StreamInterface* tunnel);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  StreamInterface* stream(int side) const { return stream_[side]; }
  // The events of side `side`'s stream; true once both streams are closed (the relay is done).
  bool OnEvent(int side, int events);
  // Bytes read from `side` and not yet written to the other.
  size_t buffered(int side) const;
  bool disposed = false;  // handed to its thread's disposal (its owner's mark)

 private:
  bool empty(int k) const { return wpos_[k] < 0; }
  bool full(int k) const { return wpos_[k] >= 0 && static_cast<size_t>(wpos_[k]) == rpos_[k]; }
  void Forward(int from, int to);
  bool BothClosed() const;

  std::unique_ptr<uint8_t[]> buf_[2] = {std::make_unique<uint8_t[]>(kRing), std::make_unique<uint8_t[]>(kRing)};
  size_t rpos_[2] = {0, 0};
  long wpos_[2] = {-1, -1};
  StreamInterface* stream_[2];
  int rres_[2] = {SR_SUCCESS, SR_SUCCESS};
  int wres_[2] = {SR_SUCCESS, SR_SUCCESS};
};

}  // namespace qvjf
