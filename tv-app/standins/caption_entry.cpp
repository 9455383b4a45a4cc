// stands in for: tv-app/model/receiver_caption_entry.cpp
// The viewer's caption entry: until the viewer's caption output exists, each packet goes to the
// sink a test or stream-probe registered (the bytes are valid during the call), or is dropped.
#include <mutex>

#include "tv-app/stream/player/caption_decoder.h"

namespace {
std::mutex g_sink_mutex;
CaptionEntrySink g_sink = nullptr;
void* g_sink_user = nullptr;
}  // namespace

void SetCaptionEntrySink(CaptionEntrySink sink, void* user) {
  std::lock_guard<std::mutex> hold(g_sink_mutex);
  g_sink = sink;
  g_sink_user = user;
}

void ReceivePesPacketFrom_kelvane_lt_qv_stream(const uint8_t* data, size_t length, int32_t kind, int32_t segmentFilter) {
  std::lock_guard<std::mutex> hold(g_sink_mutex);
  if (g_sink && (kind == 1 || kind == 2)) g_sink(g_sink_user, data, length, kind, segmentFilter);
}
