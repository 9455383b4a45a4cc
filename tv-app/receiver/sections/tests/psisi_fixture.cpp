/*
 * Generates the default broadcast with tsgen and cuts its packets into sections for one PID,
 * dropping repeats but keeping arrival order. The default streams are made once per index and
 * cached, while a call with its own options generates a new stream each time. A packet split that
 * fails gives an empty list, so callers must check for one.
 */
#include "tv-app/receiver/sections/tests/psisi_fixture.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "tools/tsgen/tests/ts_reader.h"

namespace psisi {

namespace {
constexpr int64_t kStartUtc = 1797415200;  // 2026-12-15 09:00 UTC, 18:00 in Japan

quarn::tsgen::GenerateOptions default_options() {
  quarn::tsgen::GenerateOptions o;
  o.seconds = 4;
  o.media = false;
  return o;
}
}  // namespace

const quarn::tsgen::BroadcastSpec& default_spec() {
  static const quarn::tsgen::BroadcastSpec spec = quarn::tsgen::default_preset(kStartUtc);
  return spec;
}

namespace {
std::vector<Bytes> distinct_sections(const Bytes& data, int packet_size, uint16_t pid) {
  std::vector<quarn::tsgen::testing::Packet> packets;
  if (!quarn::tsgen::testing::split_packets(data, packet_size, packets)) return {};
  std::vector<Bytes> out;
  for (auto& s : quarn::tsgen::testing::sections_of(packets, pid))
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}
}  // namespace

std::vector<Bytes> sections_of(size_t index, uint16_t pid, const quarn::tsgen::GenerateOptions& options) {
  const quarn::tsgen::GeneratedStream stream = quarn::tsgen::generate_transport_stream(default_spec(), index, options);
  if (!stream.error.empty()) return {};
  return distinct_sections(stream.data, options.packet_size, pid);
}

const Bytes& stream_of(size_t index) {
  static std::mutex lock;
  static std::map<size_t, Bytes> streams;
  // The lock covers both the search and the generation, so one index is never generated twice at
  // once. Inserting into a std::map leaves its elements in place, so the returned reference
  // outlives the lock.
  std::lock_guard<std::mutex> hold(lock);
  auto it = streams.find(index);
  if (it == streams.end())
    it = streams.emplace(index, quarn::tsgen::generate_transport_stream(default_spec(), index, default_options()).data)
             .first;
  return it->second;
}

std::vector<Bytes> sections_of(size_t index, uint16_t pid) {
  return distinct_sections(stream_of(index), default_options().packet_size, pid);
}

Bytes first_with_table(size_t index, uint16_t pid, uint8_t table_id) {
  for (const Bytes& s : sections_of(index, pid))
    if (!s.empty() && s[0] == table_id) return s;
  return {};
}

// s must already end in its four CRC bytes, since the length counts them. The length is set first
// because the CRC covers it.
void seal(Bytes& s) {
  const size_t length = s.size() - 3;
  s[1] = static_cast<uint8_t>((s[1] & 0xF0) | ((length >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(length);
  quarn::tsgen::reseal(s);
}

}  // namespace psisi
