// The probe's test transport (never in the product): a native transport whose player queue is
// filled, at the pace of its PCR, from the transport-stream file that a channels.json map gives
// for the tuned frequency, or from an HTTP URL through the HTTP stream receiver. A frequency the map has no file for
// reports no lock and delivers nothing.
//
// Map key: the value the tuner hands the transport (the channel record's frequency): for the
// terrestrial wave frequency_khz × 1000, for BS and CS frequency_khz (the Hz value would not fit
// the 32-bit field). A terrestrial frequency that is not a key selects the entry within half a
// kHz of it (the channel tables' exact centre frequencies).
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/native_transport.h"
#include "tv-app/stream/source/ts_queue.h"

namespace quarn::receiver_probe {

struct MappedStream {
  std::string path;
  int wave = 0;  // 0 terrestrial, 2 BS, 3 CS (the broadcast type)
  int32_t frequency = 0;
  uint16_t tsid = 0;
};

// The transport streams of a channels.json, keyed by the tuning value above; false when the
// file cannot be read. Paths are made absolute against the map's folder.
bool load_channel_map(const std::string& channelsJson, std::map<int32_t, MappedStream>* out);

class ProbeTransport : public INativeTransport {
 public:
  static constexpr int kUnit = 3008;
  // File mode: the map; URL mode: the URL (every tuning locks).
  explicit ProbeTransport(std::map<int32_t, MappedStream> map);
  explicit ProbeTransport(std::string url);
  ~ProbeTransport();
  ProbeTransport(const ProbeTransport&) = delete;
  ProbeTransport& operator=(const ProbeTransport&) = delete;

  uint32_t getStreamQueue(iTsQueueOut** out, void* context) override;
  uint32_t selectChannel(int32_t value, bool a, bool b, bool lowBand) override;
  uint32_t GetTunerState(bool* locked, int8_t* cn, int16_t* level, ErrorRate* e1, ErrorRate* e2, bool flag,
                         uint16_t value) override;
  int32_t GetPacketSize() override { return 188; }
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t PrepareToDecode(size_t size) override;

 private:
  void stopProducer();

  std::map<int32_t, MappedStream> map_;
  std::string url_;
  std::mutex mutex_;
  std::string selected_;  // the file of the tuned frequency; empty: no lock
  bool locked_ = false;
  TsQueue queue_;
  std::thread producer_;
  std::atomic<bool> stop_{false};
  HttpStreamReceiver http_;
  bool http_started_ = false;
};

}  // namespace quarn::receiver_probe
