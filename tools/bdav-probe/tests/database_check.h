// bdav-probe database and load as the tests run them, and the check of a database written from
// clips: info.bdav, the playlists and the clip information files read by the layout reader
// (plain byte offsets from the layout tables) against the clips' analysis and ffprobe's key
// frames, and `bdav-probe load` reading every file back with the same values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/tests/layout_reader.h"
#include "platform/foundation/json_read.h"
#include "tools/bdav-probe/tests/analyse_compare.h"
#include "tools/testing/testing.h"

namespace database_check {

using analyse_compare::field;

// One clip of the database: its path, its analysis and ffprobe's runs of its video.
struct Clip {
  std::string path;
  analyse_compare::Reading analysis;
  std::vector<std::vector<analyse_compare::Packet>> runs;
  bool avc = false;
};

inline Clip read_clip(const std::string& path) {
  Clip c;
  c.path = path;
  c.analysis = analyse_compare::analyse(path);
  c.runs = analyse_compare::ffprobe_runs(path);
  c.avc = !c.analysis.videos.empty() && field(c.analysis.videos[0], "type") == 0x1B;
  return c;
}

// `bdav-probe MODE ARGS`: its standard output, and its exit status in *status.
inline std::string run(const std::string& args, int* status) {
  return quarn::testing::command_output(analyse_compare::probe() + " " + args + " 2>/dev/null", status);
}

inline std::vector<picojson::value> json_lines(const std::string& out) {
  std::vector<picojson::value> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    picojson::value v;
    if (quarn::json_parse(line, &v)) lines.push_back(v);
  }
  return lines;
}

inline int64_t num(const picojson::value& v, const char* key) {
  return v.contains(key) && v.get(key).is<double>() ? static_cast<int64_t>(v.get(key).get<double>()) : -1;
}
inline std::string text(const picojson::value& v, const char* key) {
  return v.contains(key) && v.get(key).is<std::string>() ? v.get(key).get<std::string>() : std::string("?");
}
inline const picojson::array& list(const picojson::value& v, const char* key) {
  static const picojson::array none;
  return v.contains(key) && v.get(key).is<picojson::array>() ? v.get(key).get<picojson::array>() : none;
}

// Every file under dir, by its path relative to dir, with its bytes.
inline std::map<std::string, std::vector<uint8_t>> tree(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), dir).string()] = quarn::testing::read_bytes(e.path().string());
  return out;
}

inline std::string five(size_t number, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof name, "%05zu%s", number, extension);
  return name;
}

// The main video's PID, and its EP map in the clip information (null when it has none).
inline uint32_t main_video_pid(const Clip& c) {
  return static_cast<uint32_t>(field(c.analysis.sequences[0], "main_video_pid"));
}
inline const bdav_layout::EpStream* main_ep(const bdav_layout::Clpi& ci, const Clip& c) {
  for (const bdav_layout::EpStream& e : ci.ep)
    if (e.pid == main_video_pid(c)) return &e;
  return nullptr;
}

// The EP map of a clip's main video in its clip information: one fine entry per ffprobe key
// frame (PTS bits 9 to 19, the SPN's low 17 bits); each coarse entry the PTS bits 19 to 32 and
// the whole SPN of the key frame its fine entry is.
inline void expect_ep_map(const bdav_layout::Clpi& ci, const Clip& c) {
  std::vector<analyse_compare::Packet> keys;
  for (const auto& r : c.runs)
    for (const analyse_compare::Packet& k2 : r)
      if (k2.key) keys.push_back(k2);
  const bdav_layout::EpStream* ep = main_ep(ci, c);
  ASSERT_NE(ep, nullptr);
  ASSERT_GE(keys.size(), 2u);
  ASSERT_EQ(ep->fine.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(ep->fine[i].pts, static_cast<uint32_t>((keys[i].pts >> 9) & 0x7FF)) << "fine " << i;
    EXPECT_EQ(ep->fine[i].spn, static_cast<uint32_t>((keys[i].pos / 192) & 0x1FFFF)) << "fine " << i;
  }
  ASSERT_FALSE(ep->coarse.empty());
  EXPECT_EQ(ep->coarse[0].ref, 0u);
  for (const bdav_layout::Coarse& co : ep->coarse) {
    ASSERT_LT(co.ref, keys.size());
    EXPECT_EQ(co.pts, static_cast<uint32_t>((keys[co.ref].pts >> 19) & 0x3FFF));
    EXPECT_EQ(co.spn, static_cast<uint32_t>(keys[co.ref].pos / 192));
  }
}

// The database under dir/BDAV written from `clips` (one title each, in order) and
// `user_playlists` user playlists: what the files hold, read by layout and through load.
inline void expect_database(const std::string& dir, const std::vector<Clip>& clips, size_t user_playlists,
                            bool menu_thumbnail) {
  const std::string bdav = dir + "/BDAV/";
  const size_t playlists = clips.size() + user_playlists;
  const bdav_layout::Bytes info_bytes = quarn::testing::read_bytes(bdav + "info.bdav");
  EXPECT_EQ(info_bytes.size(), 326 + 10 * playlists);
  const bdav_layout::Info info = bdav_layout::read_info_bdav(info_bytes);
  EXPECT_EQ(info.type, "BDAV");
  EXPECT_EQ(info.version, "0100");
  EXPECT_EQ(info.table_start, 320u);
  EXPECT_EQ(info.thumbnail, menu_thumbnail ? 0u : 0xFFFFu);
  std::vector<std::string> names;
  for (size_t k = 1; k <= clips.size(); ++k) names.push_back(five(k, ".rpls"));
  for (size_t u = 1; u <= user_playlists; ++u) names.push_back(five(clips.size() + u, ".vpls"));
  EXPECT_EQ(info.playlists, names);

  int status = -1;
  const std::vector<picojson::value> loaded = json_lines(run("load '" + dir + "'", &status));
  EXPECT_EQ(status, 0);
  auto loaded_file = [&](const std::string& file) -> picojson::value {
    for (const picojson::value& v : loaded)
      if (text(v, "file") == file) return v;
    ADD_FAILURE() << "load printed no line for " << file;
    return picojson::value();
  };
  const picojson::value info_line = loaded_file("BDAV/info.bdav");
  EXPECT_EQ(num(info_line, "number_of_PlayLists"), static_cast<int64_t>(playlists));
  EXPECT_EQ(num(info_line, "ref_to_menu_thumbnail_index"), info.thumbnail);
  for (size_t k = 0; k < names.size() && k < list(info_line, "PlayList_file_name").size(); ++k)
    EXPECT_EQ(list(info_line, "PlayList_file_name")[k].get<std::string>(), names[k]);
  EXPECT_EQ(num(loaded_file("BDAV/menu.tidx"), "number_of_thumbnails_1"), menu_thumbnail ? 1 : 0);
  EXPECT_EQ(num(loaded_file("BDAV/mark.tidx"), "length"), 0);

  for (size_t k = 0; k < clips.size(); ++k) {
    SCOPED_TRACE(clips[k].path);
    const Clip& c = clips[k];
    const analyse_compare::Reading& a = c.analysis;
    ASSERT_EQ(a.status, 0);
    ASSERT_FALSE(a.sequences.empty());

    // The real playlist: a play item per sequence of the analysis, its IN and OUT times the
    // presentation start and end at 45 kHz, and the duration in whole seconds rounded up.
    const std::string rpls = "BDAV/PLAYLIST/" + five(k + 1, ".rpls");
    const bdav_layout::Playlist p = bdav_layout::read_playlist(quarn::testing::read_bytes(dir + "/" + rpls));
    EXPECT_EQ(p.type, "PLST");
    EXPECT_EQ(p.version, c.avc ? "0110" : "0100");
    ASSERT_EQ(p.items.size(), a.sequences.size());
    int64_t ticks = 0;
    for (size_t j = 0; j < a.sequences.size(); ++j) {
      const std::string& s = a.sequences[j];
      EXPECT_EQ(p.items[j].clip, five(k + 1, ""));
      EXPECT_EQ(p.items[j].codec, "M2TS");
      EXPECT_EQ(p.items[j].stc_id, j);
      EXPECT_EQ(p.items[j].connection, j == 0 ? 1u : c.avc ? 1u : 2u);
      EXPECT_EQ(p.items[j].in, static_cast<uint32_t>(field(s, "pts_start") / 2));
      EXPECT_EQ(p.items[j].out, static_cast<uint32_t>(field(s, "pts_end") / 2));
      ticks += field(s, "pts_end") - field(s, "pts_start");
    }
    const int64_t seconds = (ticks + 89999) / 90000;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%02d%02d%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    EXPECT_EQ(p.duration, duration);
    const picojson::value pl = loaded_file(rpls);
    EXPECT_EQ(text(pl, "version_number"), p.version);
    EXPECT_EQ(text(pl, "duration"), p.duration);
    ASSERT_EQ(list(pl, "PlayItems").size(), p.items.size());
    for (size_t j = 0; j < p.items.size(); ++j) {
      const picojson::value& item = list(pl, "PlayItems")[j];
      EXPECT_EQ(num(item, "IN_time"), p.items[j].in);
      EXPECT_EQ(num(item, "OUT_time"), p.items[j].out);
      EXPECT_EQ(num(item, "connection_condition"), p.items[j].connection);
      EXPECT_EQ(text(item, "Clip_Information_file_name"), p.items[j].clip);
    }

    // The clip information: the broadcast's network ("JPN") and validity, the clip's packets,
    // a sequence per analysed sequence.
    const std::string clpi = "BDAV/CLIPINF/" + five(k + 1, ".clpi");
    const bdav_layout::Clpi ci = bdav_layout::read_clpi(quarn::testing::read_bytes(dir + "/" + clpi));
    EXPECT_EQ(ci.type, "M2TS");
    EXPECT_EQ(ci.network.substr(6), "JPN");
    EXPECT_EQ(ci.validity, 0x7Cu);
    EXPECT_EQ(ci.packets, static_cast<uint32_t>(field(a.summary, "packets")));
    EXPECT_EQ(ci.packets, quarn::testing::read_bytes(c.path).size() / 192);
    // MPEG-2: one ATC sequence of all STC sequences; H.264: an ATC sequence for each.
    std::vector<bdav_layout::Stc> sequences;
    for (const bdav_layout::Atc& atc : ci.atc) sequences.insert(sequences.end(), atc.stc.begin(), atc.stc.end());
    EXPECT_EQ(ci.atc.size(), c.avc ? a.sequences.size() : 1u);
    ASSERT_EQ(sequences.size(), a.sequences.size());
    for (size_t j = 0; j < a.sequences.size(); ++j) {
      const std::string& s = a.sequences[j];
      EXPECT_EQ(sequences[j].pcr_pid, static_cast<uint32_t>(field(s, "pcr_pid")));
      EXPECT_EQ(sequences[j].spn_start, static_cast<uint32_t>(field(s, "spn_start")));
      EXPECT_EQ(sequences[j].start, static_cast<uint32_t>(field(s, "pts_start") / 2));
      EXPECT_EQ(sequences[j].end, static_cast<uint32_t>(field(s, "pts_end") / 2));
    }

    expect_ep_map(ci, c);
    const uint32_t video_pid = main_video_pid(c);
    const bdav_layout::EpStream* ep = main_ep(ci, c);
    ASSERT_NE(ep, nullptr);

    const picojson::value cl = loaded_file(clpi);
    EXPECT_EQ(num(cl, "number_of_source_packets"), ci.packets);
    EXPECT_EQ(num(cl, "Validity_flags"), 0x7C);
    ASSERT_EQ(list(cl, "ATC_sequences").size(), ci.atc.size());
    std::vector<picojson::value> stc;
    for (const picojson::value& atc : list(cl, "ATC_sequences"))
      stc.insert(stc.end(), list(atc, "STC_sequences").begin(), list(atc, "STC_sequences").end());
    ASSERT_EQ(stc.size(), sequences.size());
    for (size_t j = 0; j < stc.size(); ++j) {
      EXPECT_EQ(num(stc[j], "SPN_STC_start"), sequences[j].spn_start);
      EXPECT_EQ(num(stc[j], "presentation_start_time"), sequences[j].start);
      EXPECT_EQ(num(stc[j], "presentation_end_time"), sequences[j].end);
    }
    const picojson::value* map = nullptr;
    for (const picojson::value& m : list(cl, "EP_map"))
      if (num(m, "stream_PID") == video_pid) map = &m;
    ASSERT_NE(map, nullptr);
    const picojson::array& fine = list(*map, "EP_fine");
    ASSERT_EQ(fine.size(), ep->fine.size());
    for (size_t i = 0; i < fine.size(); ++i) {
      EXPECT_EQ(static_cast<uint32_t>(fine[i].get<picojson::array>()[1].get<double>()), ep->fine[i].pts);
      EXPECT_EQ(static_cast<uint32_t>(fine[i].get<picojson::array>()[2].get<double>()), ep->fine[i].spn);
    }
    const picojson::array& coarse = list(*map, "EP_coarse");
    ASSERT_EQ(coarse.size(), ep->coarse.size());
    for (size_t i = 0; i < coarse.size(); ++i) {
      EXPECT_EQ(static_cast<uint32_t>(coarse[i].get<picojson::array>()[0].get<double>()), ep->coarse[i].ref);
      EXPECT_EQ(static_cast<uint32_t>(coarse[i].get<picojson::array>()[2].get<double>()), ep->coarse[i].spn);
    }
  }
}

}  // namespace database_check
