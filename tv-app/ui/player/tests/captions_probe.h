// What the caption process tests share: tsgen's default broadcast and ui-probe captions on it,
// its caption lines read back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/foundation/value_json.h"
#include "tools/testing/testing.h"

namespace captions_process {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::home;
using quarn::testing::read_text;

constexpr int kViewWidth = 960, kViewHeight = 540;

struct Caption {
  std::string text;
  int64_t clock = 0, pts = 0;
  std::string shot;
  std::vector<std::vector<int64_t>> cells;
};

inline std::vector<Caption> captions_of(const std::string& lines, int* finished) {
  std::vector<Caption> out;
  *finished = -1;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    quarn::Value v;
    if (quarn::from_json(lines.substr(at, end == std::string::npos ? std::string::npos : end - at), &v) &&
        v.dictionary()) {
      const quarn::Dictionary& d = *v.dictionary();
      const std::string* event = d.count("event") ? d.at("event").string() : nullptr;
      if (event && *event == "caption") {
        Caption c;
        c.text = *d.at("text").string();
        c.clock = d.at("clock_us").to_integer();
        c.pts = d.at("pts_us").to_integer();
        c.shot = *d.at("shot").string();
        for (const quarn::Value& cell : *d.at("cells").array()) {
          std::vector<int64_t> r;
          for (const quarn::Value& n : *cell.array()) r.push_back(n.to_integer());
          if (r.size() == 4) c.cells.push_back(r);
        }
        out.push_back(c);
      } else if (event && *event == "finished") {
        *finished = static_cast<int>(d.at("captions").to_integer());
      }
    }
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  return out;
}

// The default broadcast of that length in dir (tsgen's cache kept beside the programs).
inline bool make_broadcast(const std::string& dir, int seconds) {
  return std::system((bin_dir() + "/tsgen --preset default --seconds " + std::to_string(seconds) + " --cache " +
                      bin_dir() + "/tsgen-cache --out " + dir + " > /dev/null 2>&1").c_str()) == 0;
}

// The name channels.json gives the service.
inline std::string service_name(const std::string& dir, int64_t service_id) {
  quarn::Value map;
  if (!quarn::from_json(read_text(dir + "/channels.json"), &map) || !map.dictionary()) return "";
  for (const quarn::Value& ts : *map.dictionary()->at("transport_streams").array())
    for (const quarn::Value& service : *ts.dictionary()->at("services").array())
      if (service.dictionary()->at("service_id").to_integer() == service_id)
        return *service.dictionary()->at("name").string();
  return "";
}

// ui-probe captions on the file's service 1024 for 10 s, two more than the broadcast lasts, so
// that a player slowed by a sanitizer still reaches the last statement (7.5 s); its shots in
// `shots`. The probe runs the
// application's start-up first: in a home of its own (the caller's settings stay untouched),
// with no helper to start and a fast test clock, so the start-up gives the tuner link up at
// once (the clock of the shell's waits only; captions run on the stream's clock).
inline std::vector<Caption> probe_captions(const std::string& ts, const std::string& shots, int* status, int* finished,
                                           std::string* out) {
  const std::string dir = home() + "/ui-probe";
  std::system(("mkdir -p '" + dir + "/home' '" + dir + "/libexec' '" + shots + "'").c_str());
  *out = command_output("QUARN_HOME='" + dir + "/home' QUARN_LIBEXEC_DIR='" + dir + "/libexec' QUARN_TEST_CLOCK=" +
                            std::to_string(std::time(nullptr)) + ",1000 QT_QPA_PLATFORM=offscreen " +
                            "QUARN_AUDIO_SINK=null '" + bin_dir() + "/ui-probe' captions --ts '" + ts +
                            "' --service 1024 --seconds 10 --shots '" + shots + "' 2>'" + dir + "/probe.err'",
                        status);
  *out += read_text(dir + "/probe.err");
  return captions_of(*out, finished);
}

}  // namespace captions_process
