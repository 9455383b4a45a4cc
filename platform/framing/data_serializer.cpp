/*
 * Buffers a message in fixed-size blocks and carries it over a SocketWrapper as a uint32_t length
 * followed by the bytes, with an optional descriptor sent beside the length. Write appends at
 * length and the Read methods advance position, both finding their block by dividing by
 * kBlockSize. Byte i therefore has to sit in block i / kBlockSize, with every block but the last
 * one in use full. Serialize sends the whole buffer regardless of position, and Deserialize
 * replaces the contents.
 */
#include "platform/framing/data_serializer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "platform/framing/socket_wrapper.h"

namespace TunerIFProxy {

namespace {

// Left unfilled: a block's bytes are read only up to the length written or received into it,
// and zeroing 64 KiB for every message was most of a short message's cost.
std::unique_ptr<uint8_t[]> NewBlock() { return std::unique_ptr<uint8_t[]>(new uint8_t[DataSerializer::kBlockSize]); }

}  // namespace

void DataSerializer::Write(const void* data, size_t count) {
  // length is a uint32_t and also goes on the wire, so the total is capped at its maximum. Excess
  // bytes are cut off and overflow_ makes Serialize refuse the message.
  size_t room = std::numeric_limits<uint32_t>::max() - length;
  if (count > room) {
    overflow_ = true;
    count = room;
  }
  const auto* src = static_cast<const uint8_t*>(data);
  while (count > 0) {
    uint32_t off = length % kBlockSize;
    size_t index = length / kBlockSize;
    // At a block boundary off is 0 and index is one past the last block, so a new one is added.
    // With 64 KiB blocks, 10 bytes written at length 65530 put 6 in block 0 and 4 in block 1.
    if (index >= blocks.size()) blocks.push_back(NewBlock());
    size_t n = std::min<size_t>(count, kBlockSize - off);
    std::memcpy(blocks[index].get() + off, src, n);
    src += n;
    count -= n;
    length += static_cast<uint32_t>(n);
  }
}

void DataSerializer::WriteCString(const std::string& text) {
  // The extra byte is the terminating zero that ReadCString looks for.
  Write(text.c_str(), text.size() + 1);
}

bool DataSerializer::Read(void* dest, size_t count) {
  // Checked before copying, so a short buffer leaves both dest and position unchanged.
  if (count > Remaining()) return false;
  auto* out = static_cast<uint8_t*>(dest);
  while (count > 0) {
    uint32_t off = position % kBlockSize;
    size_t n = std::min<size_t>(count, kBlockSize - off);
    std::memcpy(out, blocks[position / kBlockSize].get() + off, n);
    out += n;
    count -= n;
    position += static_cast<uint32_t>(n);
  }
  return true;
}

// Looks for the terminator block by block, since a string may straddle a boundary, and collects
// the pieces in a local. text is replaced only on success.
bool DataSerializer::ReadCString(std::string& text) {
  std::string out;
  uint32_t p = position;
  while (p < length) {
    const uint8_t* block = blocks[p / kBlockSize].get();
    uint32_t off = p % kBlockSize;
    uint32_t n = std::min<uint32_t>(length - p, kBlockSize - off);
    const void* nul = std::memchr(block + off, 0, n);
    if (nul) {
      size_t k = static_cast<const uint8_t*>(nul) - (block + off);
      out.append(reinterpret_cast<const char*>(block + off), k);
      // The next read starts just after the terminator, which is not part of text.
      position = p + static_cast<uint32_t>(k) + 1;
      text.swap(out);
      return true;
    }
    out.append(reinterpret_cast<const char*>(block + off), n);
    p += n;
  }
  // Without a terminator the rest counts as consumed, unlike a failed Read, which leaves position
  // alone.
  position = length;
  return false;
}

int DataSerializer::Serialize(SocketWrapper& socket) {
  if (overflow_) return -1;
  // The descriptor goes with the length because Deserialize asks for one only in its first recv.
  if (socket.send(&length, sizeof(length), fd) != static_cast<ssize_t>(sizeof(length))) return -1;
  uint32_t remaining = length;
  for (const auto& block : blocks) {
    if (remaining == 0) break;
    uint32_t n = std::min(remaining, kBlockSize);
    if (socket.send(block.get(), n) != static_cast<ssize_t>(n)) return -1;
    remaining -= n;
  }
  return 0;
}

int DataSerializer::Deserialize(SocketWrapper& socket, bool want_fd) {
  Clear();
  uint32_t wire_length = 0;
  int got_fd = -1;
  // Any count other than four bytes is a failure, yet a descriptor may have arrived already, so it
  // is closed on that path.
  ssize_t n = socket.recv(&wire_length, sizeof(wire_length), want_fd ? &got_fd : nullptr);
  if (n != static_cast<ssize_t>(sizeof(wire_length))) {
    if (got_fd >= 0) ::close(got_fd);
    return -1;
  }
  // Until the end the received descriptor belongs to this call, so each later failure must close
  // it and drop the partial blocks.
  auto fail = [&] {
    if (got_fd >= 0) ::close(got_fd);
    Clear();
    return -1;
  };
  // Tested before any block is allocated, so an oversized length from the peer costs no memory.
  if (wire_length > max_length_) return fail();
  uint32_t remaining = wire_length;
  while (remaining > 0) {
    // Blocks are added as the bytes arrive: with 64 KiB blocks, a length of 70000 reads 65536 and
    // then 4464.
    blocks.push_back(NewBlock());
    uint32_t want = std::min(remaining, kBlockSize);
    if (socket.recv(blocks.back().get(), want) != static_cast<ssize_t>(want)) return fail();
    remaining -= want;
  }
  // Set only once everything has arrived, so length does not cover bytes that were not received.
  // From here the descriptor passes to fd.
  length = wire_length;
  position = 0;
  if (want_fd) fd = got_fd;
  return 0;
}

// Copies the whole contents into one contiguous vector, whatever has been read so far; position
// does not move.
std::vector<uint8_t> DataSerializer::Bytes() const {
  std::vector<uint8_t> out(length);
  uint32_t done = 0;
  for (const auto& block : blocks) {
    if (done == length) break;
    uint32_t n = std::min(length - done, kBlockSize);
    std::memcpy(out.data() + done, block.get(), n);
    done += n;
  }
  return out;
}

void DataSerializer::Clear() {
  blocks.clear();
  length = 0;
  position = 0;
  // The descriptor number is only forgotten here, not closed. max_length_ is kept for the next
  // message.
  fd = -1;
  overflow_ = false;
}

}  // namespace TunerIFProxy
