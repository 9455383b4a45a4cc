// Fuzz target: what a media server sends the disc writer's download, and the cache index it
// reads back: the body as chunked coding and as a body of its own length, cut into reads of a
// size the first byte chooses; the bytes as a time-seek range; and as a cache index file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "disc-writer/app/download/http_detail.h"
#include "disc-writer/app/move/local_contents.h"
#include "fuzz/memfd_input.h"

using namespace tavrel::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const size_t step = size_t{data[0]} + 1;
  uint64_t delivered = 0;
  int ended = 0;
  ClientCallback callback = [&](const uint8_t* bytes, uint64_t length, int32_t event, uint32_t) {
    if (event == CLIENT_EVENT_RECEIVING) {
      volatile uint8_t first = length ? bytes[0] : 0, last = length ? bytes[length - 1] : 0;
      (void)first, (void)last;
      delivered += length;
    } else {
      ++ended;
    }
    return true;
  };
  {
    detail::BodyBuffer buffer;
    detail::ChunkedReceivedDataPasser chunked(callback, buffer);
    for (size_t at = 1; at < size && !chunked.IsReceiveEnd(); at += step) {
      buffer.append(data + at, std::min(step, size - at));
      chunked.ReceiveDataCallback();
    }
    if (ended > 1) __builtin_trap();  // one final event at most
  }
  {
    detail::BodyBuffer buffer;
    detail::RawReceivedDataPasser raw(callback, buffer);
    raw.set_total(size - 1);
    delivered = 0;
    for (size_t at = 1; at < size; at += step) {
      buffer.append(data + at, std::min(step, size - at));
      raw.ReceiveDataCallback();
    }
    if (delivered != size - 1 && size > 1) __builtin_trap();  // the whole body, once
  }
  try {
    detail::TimeSeekRangeValues values;
    detail::timeSeekRangeParser(std::string(reinterpret_cast<const char*>(data), size), values);
  } catch (const std::out_of_range&) {
    // A digit run too long for 64 bits: the client's header-failure path.
  }
  std::string path;
  const int fd = fuzz::memfd_input(data, size, "dw_fetch_index", &path);
  if (fd < 0) return 0;
  {
    tolva::LocalContentsParser reader(path.c_str(), path.size());
    volatile size_t pairs = reader.pairs().size();
    (void)pairs;
  }
  close(fd);
  return 0;
}
