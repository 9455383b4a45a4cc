#include "tools/receiver-probe/probe_transport.h"

#include <picojson.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "tv-app/stream/ts/ts_packet.h"

namespace quarn::receiver_probe {

bool load_channel_map(const std::string& channelsJson, std::map<int32_t, MappedStream>* out) {
  std::ifstream in(channelsJson);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  picojson::value root;
  if (!picojson::parse(root, text.str()).empty() || !root.is<picojson::object>()) return false;
  const auto& streams = root.get("transport_streams");
  if (!streams.is<picojson::array>()) return false;
  const size_t slash = channelsJson.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : channelsJson.substr(0, slash);
  for (const auto& ts : streams.get<picojson::array>()) {
    if (!ts.get("file").is<std::string>() || !ts.get("frequency_khz").is<double>()) continue;
    MappedStream m;
    m.path = folder + "/" + ts.get("file").get<std::string>();
    const std::string wave = ts.get("wave").is<std::string>() ? ts.get("wave").get<std::string>() : "";
    m.wave = wave == "bs" ? 2 : wave == "cs" ? 3 : 0;
    const double khz = ts.get("frequency_khz").get<double>();
    m.frequency = static_cast<int32_t>(m.wave == 0 ? khz * 1000 : khz);
    if (ts.get("transport_stream_id").is<double>()) {
      m.tsid = static_cast<uint16_t>(ts.get("transport_stream_id").get<double>());
    }
    (*out)[m.frequency] = m;
  }
  return true;
}

ProbeTransport::ProbeTransport(std::map<int32_t, MappedStream> map) : map_(std::move(map)), queue_(kUnit, 1024) {}

ProbeTransport::ProbeTransport(std::string url) : url_(std::move(url)), queue_(kUnit, 1024) {}

ProbeTransport::~ProbeTransport() {
  stopProducer();
  queue_.finish();
}

uint32_t ProbeTransport::getStreamQueue(iTsQueueOut** out, void*) {
  if (!out) return 0x80000002u;
  *out = &queue_;
  return 0;
}

uint32_t ProbeTransport::selectChannel(int32_t value, bool, bool, bool) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!url_.empty()) {
    locked_ = true;
    return 0;
  }
  auto it = map_.find(value);
  if (it == map_.end()) {
    // Terrestrial channel tables tune the exact centre frequency (a whole number of MHz plus
    // 142857 Hz); channels.json holds it rounded to the kHz. The entry within half a kHz is
    // that channel.
    for (auto e = map_.begin(); e != map_.end(); ++e) {
      const int64_t d = static_cast<int64_t>(e->first) - value;
      if (e->second.wave == 0 && d > -500 && d < 500) {
        it = e;
        break;
      }
    }
  }
  selected_ = it == map_.end() ? std::string() : it->second.path;
  locked_ = !selected_.empty();
  return 0;
}

uint32_t ProbeTransport::GetTunerState(bool* locked, int8_t* cn, int16_t* level, ErrorRate* e1, ErrorRate* e2, bool,
                                       uint16_t) {
  if (!locked || !cn || !e1) return 0xE002u;
  std::lock_guard<std::mutex> hold(mutex_);
  *locked = locked_;
  *cn = locked_ ? 25 : 0;
  if (level) *level = locked_ ? 80 : 0;
  e1->value = 0;
  if (e2) e2->value = 0;
  return 0;
}

uint32_t ProbeTransport::StartStreaming() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!url_.empty()) {
    if (http_started_) return 0;
    if (http_.start(url_.c_str(), static_cast<unsigned>(url_.size()), &queue_, 0) != 0) return 0x80000002u;
    http_started_ = true;
    return 0;
  }
  if (selected_.empty()) return 0;
  // A start after a re-tune plays the newly selected file from its beginning: the earlier
  // producer (done, or blocked on a full queue, which the reset frees) ends first, and the
  // queue starts empty.
  if (producer_.joinable()) {
    stop_.store(true);
    queue_.reset();
    producer_.join();
    queue_.reset();
  }
  stop_.store(false);
  producer_ = std::thread([this, path = selected_] {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> unit(kUnit);
    // A file is delivered at the pace of its PCR, as a tuner delivers the broadcast, whether or
    // not the player has been told the PCR PID yet.
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin;
    int64_t pcr0 = -1;
    while (!stop_.load() && in) {
      in.read(unit.data(), kUnit);
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      int64_t pcr = -1;
      TS_findLastPcr(reinterpret_cast<const uint8_t*>(unit.data()), static_cast<size_t>(n), kTsPacketSize, 0, &pcr);
      if (pcr >= 0 && pcr0 < 0) {
        pcr0 = pcr;
        begin = Clock::now();
      } else if (pcr > pcr0 && pcr0 >= 0) {
        const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(pcr - pcr0) / 27e6));
        while (!stop_.load() && Clock::now() < due)
          std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
      }
      // The queue blocks this thread while the consumer is behind.
      // Level reports (1, 2) are not failures; a finished queue answers with the top bit set.
      if (queue_.addData(reinterpret_cast<const uint8_t*>(unit.data()), static_cast<int>(n), false) & 0x80000000u) {
        return;
      }
    }
    queue_.setEofFlag();
  });
  return 0;
}

void ProbeTransport::stopProducer() {
  stop_.store(true);
  if (http_started_) {
    http_.stop();
    http_started_ = false;
  }
  if (producer_.joinable()) {
    queue_.finish();
    producer_.join();
  }
}

uint32_t ProbeTransport::StopStreaming() { return 0; }

uint32_t ProbeTransport::PrepareToDecode(size_t) {
  queue_.reset();
  return 0;
}

}  // namespace quarn::receiver_probe
