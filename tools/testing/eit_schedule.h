// The EIT schedule a test broadcast carries, read from its transport stream files with the
// titles decoded by libaribb24 (an independent reader), and the programmes of the guide dumps
// of `ui-probe guide --dump`, for tests that compare the application's guide with the
// broadcast. Link aribb24.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

namespace quarn::testing {

// One programme: start (seconds since 1970), length and title.
struct Programme {
  int64_t start = 0;
  int64_t duration = 0;
  std::string title;
  bool operator==(const Programme&) const = default;
};
inline void PrintTo(const Programme& p, std::ostream* os) { *os << p.start << "+" << p.duration << " " << p.title; }
using Schedule = std::map<int64_t, std::map<int64_t, Programme>>;  // service id -> event id -> programme

inline std::string aribb24Text(const uint8_t* text, size_t size) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  char out[1024] = {};
  arib_initialize_decoder(decoder);
  const size_t n = arib_decode_buffer(decoder, text, size, out, sizeof out - 1);
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  return std::string(out, n);
}

// Full-width alphanumerics and the ideographic space as ASCII.
inline std::string halfwidth(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (i + 2 < text.size() && b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
      out += ' ';
      i += 3;
    } else if (i + 2 < text.size() && b(0) == 0xEF && (b(1) == 0xBC || b(1) == 0xBD)) {
      const uint32_t cp = 0xF000 | (uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        out += static_cast<char>(cp - 0xFF01 + 0x21);
      } else {
        out.append(text, i, 3);
      }
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// libaribb24's title, with what it draws at medium size (between MSZ 0x89 and NSZ 0x8A, both
// C1 codes that no character's bytes contain) made half-width, as the ARIB display rule
// shows it; libaribb24 ignores the character size. The decoder is fed the text up to each
// size code, which gives where each size's characters end.
inline std::string aribb24Title(const uint8_t* text, size_t size) {
  std::string out;
  size_t emitted = 0;
  bool medium = false;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && text[i] != 0x89 && text[i] != 0x8A) continue;
    const std::string upto = aribb24Text(text, i);
    const std::string piece = upto.substr(std::min(emitted, upto.size()));
    out += medium ? halfwidth(piece) : piece;
    emitted = upto.size();
    if (i < size) medium = text[i] == 0x89;
  }
  return out;
}

inline int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// The events of one EIT schedule section of the actual stream (table 0x50 to 0x5F) into the
// schedule: ids, start (Japan time in the section), length and the short event's title.
inline void readScheduleSection(const std::vector<uint8_t>& s, Schedule* out) {
  if (s.size() < 18 || s[0] < 0x50 || s[0] > 0x5F) return;
  const size_t end = s.size() - 4;  // the CRC
  const int64_t service = s[3] << 8 | s[4];
  for (size_t at = 14; at + 12 <= end;) {
    const int64_t eventId = s[at] << 8 | s[at + 1];
    const int64_t mjd = s[at + 2] << 8 | s[at + 3];
    Programme p;
    p.start = (mjd - 40587) * 86400 + bcd(s[at + 4]) * 3600 + bcd(s[at + 5]) * 60 + bcd(s[at + 6]) - 9 * 3600;
    p.duration = bcd(s[at + 7]) * 3600 + bcd(s[at + 8]) * 60 + bcd(s[at + 9]);
    const size_t loop = (s[at + 10] & 0x0F) << 8 | s[at + 11];
    size_t d = at + 12;
    at = d + loop;
    if (at > end) return;
    bool titled = false;
    for (; d + 2 <= at; d += 2 + s[d + 1]) {
      if (s[d] != 0x4D || d + 6 > at || titled) continue;  // short event: language, name length, name
      const size_t nameLength = s[d + 5];
      if (d + 6 + nameLength > at) return;
      p.title = aribb24Title(&s[d + 6], nameLength);
      titled = true;
    }
    if (titled) (*out)[service][eventId] = p;
  }
}

// The EIT schedule of a transport stream file (188-byte packets, PID 0x0012).
inline void readSchedule(const std::string& file, Schedule* out) {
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
      readScheduleSection(std::vector<uint8_t>(section.begin(), section.begin() + total), out);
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

// The terrestrial streams' schedules.
inline Schedule terrestrialSchedule(const std::string& dir) {
  Schedule out;
  quarn::Value v;
  if (!quarn::from_json(read_text(dir + "/channels.json"), &v) || !v.dictionary()) return out;
  for (const quarn::Value& ts : *v.find("transport_streams")->array())
    if (*ts.find("wave")->string() == "terrestrial") readSchedule(dir + "/" + *ts.find("file")->string(), &out);
  return out;
}

// The programmes of each service line of a dump.
inline Schedule programmesOf(const std::string& lines) {
  Schedule out;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(lines)) {
    if (*e.at("event").string() != "service") continue;
    std::map<int64_t, Programme>& service = out[e.at("service_id").to_integer()];
    for (const quarn::Value& p : *e.at("programmes").array())
      service[p.find("event_id")->to_integer()] = Programme{p.find("start")->to_integer(),
                                                            p.find("duration")->to_integer(),
                                                            *p.find("title")->string()};
  }
  return out;
}

}  // namespace quarn::testing
