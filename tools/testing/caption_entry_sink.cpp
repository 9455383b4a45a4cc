/*
 * Passes caption packets from the stream layer's C entry to one process-wide sink, dropping kinds
 * other than 1 and 2.
 */
#include "tools/testing/caption_entry_sink.h"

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

extern "C" void ReceivePesPacketFrom_kelvane_lt_qv_stream(const uint8_t* data, size_t length, int32_t kind,
                                                          int32_t segment) {
  // Held through the sink's call, so once SetCaptionEntrySink returns the previous sink is no
  // longer running; a sink must not call it itself.
  std::lock_guard<std::mutex> hold(g_sink_mutex);
  if (g_sink && (kind == 1 || kind == 2)) g_sink(g_sink_user, data, length, kind, segment);
}
