// The EIT schedule (tables 0x50 to 0x5F of the actual stream) of a transport stream file
// (188-byte packets, PID 0x0012), read straight from its sections for the guide checks: per
// service and event, the start in Japan time as the section gives it, the length and the short
// event's name bytes (ARIB 8-unit text, left to the caller to decode).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/testing/testing.h"

namespace quarn::testing {

struct EitEvent {
  // Japan time's calendar fields counted as seconds since 1970 (no zone applied).
  int64_t start_japan = 0;
  int64_t duration = 0;
  std::vector<uint8_t> name;
  // The UTC seconds of the start: Japan time is UTC+9.
  int64_t start_utc() const { return start_japan - 9 * 3600; }
};
using EitSchedule = std::map<int64_t, std::map<int64_t, EitEvent>>;  // service id -> event id -> event

namespace eit_detail {

inline int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// The events of one EIT schedule section into the schedule.
inline void read_section(const std::vector<uint8_t>& s, EitSchedule* out) {
  if (s.size() < 18 || s[0] < 0x50 || s[0] > 0x5F) return;
  const size_t end = s.size() - 4;  // the CRC
  const int64_t service = s[3] << 8 | s[4];
  for (size_t at = 14; at + 12 <= end;) {
    const int64_t event_id = s[at] << 8 | s[at + 1];
    const int64_t mjd = s[at + 2] << 8 | s[at + 3];
    EitEvent e;
    e.start_japan = (mjd - 40587) * 86400 + bcd(s[at + 4]) * 3600 + bcd(s[at + 5]) * 60 + bcd(s[at + 6]);
    e.duration = bcd(s[at + 7]) * 3600 + bcd(s[at + 8]) * 60 + bcd(s[at + 9]);
    const size_t loop = (s[at + 10] & 0x0F) << 8 | s[at + 11];
    size_t d = at + 12;
    at = d + loop;
    if (at > end) return;
    bool named = false;
    for (; d + 2 <= at; d += 2 + s[d + 1]) {
      if (s[d] != 0x4D || d + 6 > at || named) continue;  // short event: language, name length, name
      const size_t length = s[d + 5];
      if (d + 6 + length > at) return;
      e.name.assign(&s[d + 6], &s[d + 6] + length);
      named = true;
    }
    if (named) (*out)[service][event_id] = e;
  }
}

}  // namespace eit_detail

// Adds the file's EIT schedule events to *out.
inline void read_eit_schedule(const std::string& file, EitSchedule* out) {
  const std::vector<uint8_t> ts = read_bytes(file);
  std::vector<uint8_t> section;
  auto feed = [&](const uint8_t* p, size_t n) {
    section.insert(section.end(), p, p + n);
    while (section.size() >= 3) {
      if (section[0] == 0xFF) {  // stuffing to the packet's end
        section.clear();
        return;
      }
      const size_t total = 3 + ((section[1] & 0x0F) << 8 | section[2]);
      if (section.size() < total) return;
      eit_detail::read_section(std::vector<uint8_t>(section.begin(), section.begin() + total), out);
      section.erase(section.begin(), section.begin() + total);
    }
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* k = &ts[at];
    if (k[0] != 0x47 || ((k[1] & 0x1F) << 8 | k[2]) != 0x0012 || !(k[3] & 0x10)) continue;
    size_t payload = 4 + ((k[3] & 0x20) ? 1 + k[4] : 0);
    if (payload >= 188) continue;
    if (k[1] & 0x40) {  // a section starts after the pointer field
      const size_t pointer = k[payload];
      if (payload + 1 + pointer > 188) continue;
      feed(k + payload + 1, pointer);
      section.clear();
      feed(k + payload + 1 + pointer, 188 - payload - 1 - pointer);
    } else if (!section.empty()) {
      feed(k + payload, 188 - payload);
    }
  }
}

}  // namespace quarn::testing
