/*
 * Keeps one shared-memory segment per stream and serves reads from it. Opening stores a client in
 * the stream's slot, discarding clears it, and a read asks the driver through the relay and copies
 * the bytes out. The slot's mutex is held for the whole read, so the segment cannot vanish under
 * the copy.
 */
#include "tuner-server/runtime/macpd/macpd_streams.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/framing/shared_memory.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

struct StreamSlot {
  std::mutex mutex;
  std::unique_ptr<SharedMemoryClient> segment;
};

StreamSlot g_slots[3];  // mSharedMemoryClientForSys1Stream, ...Sys2Stream, ...PlayStream

}  // namespace

void MacPD_openStreamSegment(MacPDStream stream, UsbDriverSegment& from) {
  auto client = std::make_unique<SharedMemoryClient>();
  int fd = from.fd;
  // Marks the descriptor as taken, whether or not the open below succeeds.
  from.fd = -1;
  int r = fd >= 0 ? client->InitializeSharedMemory(from.name, fd)
                  : client->InitializeSharedMemory(from.name);
  StreamSlot& slot = g_slots[stream];
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.segment.reset();
  if (r == 0) slot.segment = std::move(client);
}

void MacPD_discardStreamSegment(MacPDStream stream) {
  StreamSlot& slot = g_slots[stream];
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.segment.reset();
}

bool MacPD_hasStreamSegment(MacPDStream stream) {
  StreamSlot& slot = g_slots[stream];
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.segment != nullptr;
}

MacPDret_t MacPD_readStream(MacPDStream stream, MacPDReadRelay relay, uint32_t tunerIndex,
                            uint8_t flag, uint8_t* buffer, uint64_t length, uint64_t* count) {
  if (count) *count = 0;
  StreamSlot& slot = g_slots[stream];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.segment) return MacPD_RET_NO_DATA_PLEASE_WAIT;
  if (!buffer || !count) return MacPD_RET_INTERNAL_ERROR;
  length = std::min<uint64_t>(length, SharedMemory::kSegmentSize);
  uint64_t n = 0;
  uint64_t offset = 0;
  MacPDret_t r = KQ730RetToMacPDret(relay(tunerIndex, length, &n, flag, &offset));
  // The end of the data can still bring some last bytes, so both results go on to the copy.
  if (r != MacPD_RET_NOERROR && r != MacPD_RET_NO_MORE_DATA) return r;
  // The peer's count and offset never make us read past the segment or write past the
  // caller's buffer.
  const uint64_t size = SharedMemory::kSegmentSize;
  if (offset > size) offset = size;
  // With 100 bytes left after the offset, a reported 500 and a length of 300 give 100. Clamping
  // the offset first keeps the subtraction from wrapping.
  n = std::min({n, length, size - offset});
  if (n) std::memcpy(buffer, static_cast<const uint8_t*>(slot.segment->address()) + offset, n);
  *count = n;
  return r;
}

void MacPD_resetStreams(void) {
  for (auto& slot : g_slots) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.segment.reset();
  }
}
