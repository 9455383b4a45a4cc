// bdav-probe analyse as the tests run it, and ffprobe's reading of the same clip, with the
// comparison of the two: one sequence per run of PTS that ffprobe reads between jumps, and in
// each the entry points as its key frames (PTS and source packet number) and the presentation
// start and end as its first key-frame PTS and largest PTS.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/testing/testing.h"

namespace analyse_compare {

inline std::string probe() { return quarn::testing::bin_dir() + "/bdav-probe"; }

inline int64_t field(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtoll(line.c_str() + at + key.size() + 3, nullptr, 10);
}

struct Reading {
  std::vector<std::string> sequences, videos, entries;
  std::string summary;
  int status = -1;
};

inline Reading analyse(const std::string& clip, const std::string& options = "") {
  Reading r;
  const std::string out = quarn::testing::command_output(probe() + " analyse '" + clip + "' " + options, &r.status);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"spn_start\"") != std::string::npos) r.sequences.push_back(line);
    else if (line.find("\"frame_rate\"") != std::string::npos) r.videos.push_back(line);
    else if (line.find("\"i_end_all\"") != std::string::npos) r.entries.push_back(line);
    else if (line.find("\"packets\"") != std::string::npos) r.summary = line;
  }
  return r;
}

struct Packet {
  int64_t pts, pos, duration;
  bool key;
};

// The value of key=value in ffprobe's compact output (-1 when absent).
inline int64_t value_of(const std::string& line, const std::string& key) {
  const size_t at = ("|" + line).find("|" + key + "=");
  return at == std::string::npos ? -1 : std::strtoll(line.c_str() + at + key.size() + 1, nullptr, 10);
}

// ffprobe's video packets, cut into runs where the PTS jumps by more than ten seconds.
inline std::vector<std::vector<Packet>> ffprobe_runs(const std::string& clip) {
  const std::string out = quarn::testing::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos,flags,duration -of compact=p=0 '" + clip + "'");
  std::vector<std::vector<Packet>> runs;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Packet p{value_of(line, "pts"), value_of(line, "pos"), value_of(line, "duration"),
             line.find("flags=K") != std::string::npos};
    if (p.pts < 0 || p.pos < 0) continue;
    if (runs.empty() || std::llabs(p.pts - runs.back().back().pts) > 900000) runs.emplace_back();
    runs.back().push_back(p);
  }
  return runs;
}

// The sequences and entry points of the reading against ffprobe's runs of the clip.
inline void expect_runs(const Reading& r, const std::vector<std::vector<Packet>>& runs) {
  ASSERT_EQ(r.sequences.size(), runs.size());
  ASSERT_EQ(r.videos.size(), runs.size());
  for (size_t s = 0; s < runs.size(); ++s) {
    std::vector<std::pair<int64_t, int64_t>> keys, ours;
    int64_t largest = 0;
    for (const Packet& p : runs[s]) {
      if (p.key) keys.push_back({p.pts, p.pos / 192});
      largest = std::max(largest, p.pts);
    }
    for (const std::string& e : r.entries)
      if (field(e, "seq") == static_cast<int64_t>(s)) ours.push_back({field(e, "pts"), field(e, "spn")});
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(ours, keys) << "sequence " << s;
    EXPECT_EQ(field(r.sequences[s], "pts_start"), keys.front().first) << "sequence " << s;
    EXPECT_EQ(field(r.sequences[s], "pts_end"), largest) << "sequence " << s;
  }
}

// ffprobe's width and height of the clip's video, and the commonest frame duration of its runs.
struct VideoSize {
  int width = 0, height = 0;
  int64_t duration = 0;
};
inline VideoSize ffprobe_video(const std::string& clip, const std::vector<std::vector<Packet>>& runs) {
  VideoSize v;
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + clip + "'");
  std::sscanf(streams.c_str(), "%d,%d", &v.width, &v.height);
  std::map<int64_t, int> durations;
  for (const auto& run : runs)
    for (const Packet& p : run) ++durations[p.duration];
  if (!durations.empty())
    v.duration = std::max_element(durations.begin(), durations.end(),
                                  [](auto& x, auto& y) { return x.second < y.second; })->first;
  return v;
}

}  // namespace analyse_compare
