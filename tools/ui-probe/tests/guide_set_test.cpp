// ui-probe guide --dump beside the set the launcher's run script starts (every wave scanned,
// the setup done), in a private network namespace: once the terrestrial guide is collected,
// the guide store holds every terrestrial full-segment service of the broadcast with eight day
// lists and programmes on days 0 to 6, and each service's programmes (id, start, length,
// title) are the EIT schedule tsgen wrote, read here from the streams with the titles decoded
// by libaribb24 (medium-size characters half-width); the saved copy ("epgItems"), loaded by a probe that has no network at all and
// so no tuner, holds the same services with the same counts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/eit_schedule.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

// One programme: start (seconds since 1970), length and title.
struct Programme {
  int64_t start = 0;
  int64_t duration = 0;
  std::string title;
  bool operator==(const Programme&) const = default;
};
void PrintTo(const Programme& p, std::ostream* os) { *os << p.start << "+" << p.duration << " " << p.title; }
using Schedule = std::map<int64_t, std::map<int64_t, Programme>>;  // service id -> event id -> programme

std::string aribb24Text(const uint8_t* text, size_t size) {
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
std::string halfwidth(const std::string& text) {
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
std::string aribb24Title(const uint8_t* text, size_t size) {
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

// The terrestrial streams' schedules.
Schedule terrestrialSchedule(const std::string& dir) {
  Schedule out;
  quarn::Value v;
  if (!quarn::from_json(read_text(dir + "/channels.json"), &v) || !v.dictionary()) return out;
  for (const quarn::Value& ts : *v.find("transport_streams")->array())
    if (*ts.find("wave")->string() == "terrestrial") {
      quarn::testing::EitSchedule eit;
      quarn::testing::read_eit_schedule(dir + "/" + *ts.find("file")->string(), &eit);
      for (const auto& [service, events] : eit)
        for (const auto& [id, e] : events)
          out[service][id] = Programme{e.start_utc(), e.duration, aribb24Title(e.name.data(), e.name.size())};
    }
  return out;
}

// The programmes of each service line of a dump.
Schedule programmesOf(const std::string& lines) {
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

// Programmes per day of each service line of a dump; -1 as a key when the dump did not end.
std::map<int64_t, std::vector<int64_t>> daysOf(const std::string& lines) {
  std::map<int64_t, std::vector<int64_t>> out;
  bool done = false;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(lines)) {
    const std::string name = *e.at("event").string();
    done = done || name == "done";
    if (name != "service") continue;
    std::vector<int64_t>& days = out[e.at("service_id").to_integer()];
    for (const quarn::Value& n : *e.at("days").array()) days.push_back(n.to_integer());
  }
  if (!done) out[-1] = {};
  return out;
}

TEST_F(BesideTheLauncherSet, TheGuideHoldsEveryTerrestrialServicesWeekAndItsSavedCopyReloadsOffline) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  // A failed run keeps the probes' output (online.err, offline.err) with the set's logs: they
  // show where the guide stopped.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());
  const std::vector<int64_t> inMap = quarn::testing::full_segment_services(home + "/broadcast/channels.json", "terrestrial");
  const std::set<int64_t> terrestrial(inMap.begin(), inMap.end());
  ASSERT_FALSE(terrestrial.empty());

  int status = -1;
  const std::string online = command_output(
      "'" + bin_dir() + "/ui-probe' guide --dump --wait-days 7 --seconds 45 2>'" + home + "/online.err'", &status);
  ASSERT_EQ(status, 0) << online << read_text(home + "/online.err");
  const auto days = daysOf(online);
  ASSERT_EQ(days.count(-1), 0u) << online;
  for (int64_t sid : terrestrial) {
    SCOPED_TRACE("service " + std::to_string(sid));
    ASSERT_EQ(days.count(sid), 1u) << online;
    const std::vector<int64_t>& perDay = days.at(sid);
    ASSERT_EQ(perDay.size(), 8u) << online;
    for (size_t d = 0; d < 7; ++d) EXPECT_GT(perDay[d], 0) << "day " << d << "\n" << online;
  }

  // Each service's programmes are the broadcast's: every one the store holds is tsgen's, and
  // every one of tsgen's within the span the store covers is held.
  const Schedule broadcast = terrestrialSchedule(home + "/broadcast");
  const Schedule held = programmesOf(online);
  for (int64_t sid : terrestrial) {
    SCOPED_TRACE("service " + std::to_string(sid));
    ASSERT_EQ(broadcast.count(sid), 1u);
    ASSERT_EQ(held.count(sid), 1u);
    const std::map<int64_t, Programme>& sent = broadcast.at(sid);
    const std::map<int64_t, Programme>& kept = held.at(sid);
    ASSERT_FALSE(kept.empty());
    int64_t from = INT64_MAX, to = 0;
    for (const auto& [id, p] : kept) {
      from = std::min(from, p.start);
      to = std::max(to, p.start + p.duration);
      ASSERT_EQ(sent.count(id), 1u) << "event " << id;
      EXPECT_EQ(p, sent.at(id)) << "event " << id;
    }
    for (const auto& [id, p] : sent)
      if (p.start >= from && p.start + p.duration <= to) EXPECT_EQ(kept.count(id), 1u) << "event " << id;
  }

  // Without any network the probe finds no tuner: what it shows is the saved copy alone.
  const std::string offline = command_output("unshare -n '" + bin_dir() +
                                                 "/ui-probe' guide --dump --offline --seconds 20 2>'" + home +
                                                 "/offline.err'",
                                             &status);
  ASSERT_EQ(status, 0) << offline << read_text(home + "/offline.err");
  EXPECT_EQ(daysOf(offline), days) << offline;
}

}  // namespace
