// bdav-probe author --disc DIR --clip CLIP.m2ts [--title T] [--channel N] [--start UTC]
//                   [--marks MS,...] [--user-playlist S-E]...
// One recording onto a disc folder by the steps of the move path: DIR is loaded into the disc's
// file system in memory (empty for a new disc), the clip is written as \BDAV\STREAM\NNNNN.m2ts
// with the lowest free clip number, analysed, the database on the disc is read, the authoring
// wrapper builds the database with the recording appended (record way 1 when the disc has an
// info.bdav), the directory writer writes it and DIR is saved. Prints
// {"clip":N,"record_way":W,"files":[{"path":P,"bytes":B},...]}.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_wrapper.h"
#include "disc-writer/bdav/authoring/ume_utility.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/udf/testing/mem_file_system.h"
#include "tools/bdav-probe/analyse.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
namespace fs = std::filesystem;

// The complaint goes to standard error, so standard output carries nothing but JSON. Exit status 2
// covers unreadable or unwritable paths as well as a bad command line.
int usage(const std::string& why) {
  std::fprintf(stderr,
               "bdav-probe author: %s\nusage: bdav-probe author --disc DIR --clip CLIP.m2ts [--title T] [--channel N] "
               "[--start UTC] [--marks MS,...] [--user-playlist S-E]...\n",
               why.c_str());
  return 2;
}

// The code is widened to 64 bits so that an HRESULT and an int32_t result share one report. It is
// printed in decimal, not as the hexadecimal form HRESULTs are usually listed in.
int failed(const std::string& step, int64_t code) {
  std::printf("{\"error\":\"%s\",\"code\":%lld}\n", step.c_str(), static_cast<long long>(code));
  return 1;
}

// Accepts plain decimal digits, so a sign, a space or a 0x prefix is refused. The 18 digit cap
// keeps std::stoll from throwing, since 999999999999999999 still fits in int64_t. The value is
// stored before it is compared with high, so *out means something only when the result is true.
bool number(const std::string& text, int64_t high, int64_t* out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoll(text);
  return *out <= high;
}

// Cuts the text at capacity bytes (not characters) and records the length kept. No terminator is
// written, so a reader has to go by the length.
void set_text(uint8_t* field, uint32_t* length, size_t capacity, const std::string& text) {
  const size_t n = std::min(capacity, text.size());
  std::copy_n(text.begin(), n, field);
  *length = static_cast<uint32_t>(n);
}

}  // namespace

// The work happens on the disc in memory, and DIR gets its files from save_tree near the end. A
// step that fails before that leaves the files already in DIR as they were. Returns 0 after the
// JSON line, 1 when a library call fails and 2 for bad input.
int bdav_probe_author(int argc, char** argv) {
  std::string dir, clip, title;
  // -1 stands for an option that was not given. Channel 0 is a valid value, so 0 could not serve
  // as that sign.
  int64_t channel = -1, start = -1;
  std::vector<int64_t> marks;
  std::vector<std::pair<int64_t, int64_t>> users;
  // argv[1] is the mode, so options begin at 2. The options of this mode all take a value, and the
  // next argument is used as that value even if it begins with two dashes.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(a + " needs a value");
    const std::string value = argv[++i];
    if (a == "--disc") {
      dir = value;
    } else if (a == "--clip") {
      clip = value;
    } else if (a == "--title") {
      title = value;
    } else if (a == "--channel") {
      if (!number(value, 999, &channel)) return usage("bad --channel");
    } else if (a == "--start") {
      // The bound of 2^40 seconds leaves ample room for the nine hours added to start further
      // down.
      if (!number(value, int64_t{1} << 40, &start)) return usage("bad --start");
    } else if (a == "--marks") {
      size_t at = 0;
      // For 1000,2500 the first round reads 1000 and moves at to 5. The second finds no comma, so
      // min gives the text's size 9; it reads 2500 and at becomes 10, which ends the loop. Because
      // at may equal the size, a trailing comma yields an empty piece, which number refuses.
      while (at <= value.size()) {
        const size_t comma = std::min(value.find(',', at), value.size());
        int64_t ms = 0;
        if (!number(value.substr(at, comma - at), int64_t{1} << 40, &ms)) return usage("bad --marks");
        marks.push_back(ms);
        at = comma + 1;
      }
    } else if (a == "--user-playlist") {
      // The split is at the first dash, so a range with a negative start has an empty first half
      // and is refused. S equal to E passes, and E below S does not.
      const size_t dash = value.find('-');
      int64_t s = 0, e = 0;
      if (dash == std::string::npos || !number(value.substr(0, dash), int64_t{1} << 40, &s) ||
          !number(value.substr(dash + 1), int64_t{1} << 40, &e) || e < s)
        return usage("bad --user-playlist " + value);
      users.emplace_back(s, e);
    } else {
      return usage("unknown option " + a);
    }
  }
  if (dir.empty() || clip.empty()) return usage("author needs --disc and --clip");

  // 1. The disc folder into the file system in memory.
  MemFileSystem disc;
  // An error here is not examined, because load_tree is the test of whether the folder can be
  // used.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!disc.load_tree(dir)) return usage("cannot read " + dir);
  // A new, empty disc gets the standard folders here, so the steps below need no separate path for
  // it.
  for (const char* d : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(d);

  // 2. The clip as the next stream file.
  CBDAVDirectoryLoader names;
  _BDAV_CREATED_DISC_INFO* listed = nullptr;
  // This listing has to come before GetEmptyClipID, which takes no argument and answers from what
  // names has gathered.
  if (const HRESULT hr = names.GetBDAVClipInfoFileNameList(&disc, &listed); hr != S_OK)
    return failed("GetBDAVClipInfoFileNameList", hr);
  // From here on number is the clip number and hides the parsing function of the same name.
  const uint32_t number = names.GetEmptyClipID();
  // Room for five digits, the five characters of .m2ts and the terminator, as in 00001.m2ts.
  char name[11];
  CBDAVNameTool::From_ul_to_ISO646(name, number, ".m2ts");
  const std::string streamPath = std::string("\\BDAV\\STREAM\\") + name;
  std::ifstream in(clip, std::ios::binary);
  if (!in) return usage("cannot read " + clip);
  // The extra parentheses round the first iterator keep the line from being parsed as a function
  // declaration. The whole clip is held in memory, and its size is used again for the report.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  IQvFileObject* file = nullptr;
  if (const HRESULT hr = disc.GetFileObject(streamPath.c_str(), QV_FILE_CREATE | QV_FILE_REALTIME, &file); hr != S_OK)
    return failed("GetFileObject", hr);
  uint32_t written = 0;
  const HRESULT wr = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  // Released before the result is checked, so the file object is let go on success and on failure
  // alike.
  file->Release();
  // A short write is a failure too, even when Write itself returned S_OK.
  if (wr != S_OK || written != bytes.size()) return failed("Write", wr);

  // 3. Its analysis.
  CLibFunc seek;
  // The seek functions must be bound before analyse_clip is handed this object.
  if (const int32_t r = seek.DyncLoadSeekLib(); r != 0) return failed("DyncLoadSeekLib", r);
  ClipAnalysis analysis;
  // The analysis reads the clip at its source path, not the copy on the disc in memory. When it
  // fails, a set call names the library function to report with exit status 1; without one, the
  // input itself is at fault and the status is 2.
  if (!analyse_clip(seek, clip, _BDAVS_CONFIGURE{}, 196608, &analysis))
    return analysis.call ? failed(analysis.call, analysis.code) : usage(analysis.why);

  // 4. The database on the disc.
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* existing = nullptr;
  if (const HRESULT hr = loader.GetBDAVInfoFileList(&disc, &existing); hr != S_OK)
    return failed("GetBDAVInfoFileList", hr);
  // existing is read for a new disc as well; there the data of info.bdav is empty, which selects
  // record way 0.
  const uint32_t recordWay = existing->info_bdav.data.empty() ? 0 : 1;

  // 5. The wrapper.
  BDAVWP_HANDLE w = nullptr;
  if (const int32_t r = BDAVWP_createHandle(&w); r != 0) return failed("BDAVWP_createHandle", r);
  _BDAVWP_DISC_INFO info;
  // The defaults go in first, because filling them later would overwrite the fields set below.
  BDAVWP_setDefaultDiscInfo(&info);
  info.record_way = recordWay;
  info.existing = existing;
  BDAVWP_setConfigure(w, BDAVWP_ITEM_DISC, &info, 0);
  _BDAVWP_RECORD_CONTENTS_INFO contents;
  BDAVWP_setDefaultPLParams(&contents.playlist);
  set_text(contents.playlist.name, &contents.playlist.name_length, 255, title);
  // The option was limited to 999, so the cast to 16 bits loses nothing.
  if (channel >= 0) contents.playlist.channel_number = static_cast<uint16_t>(channel);
  // Both a missing --start (-1) and --start 0 keep the default record time.
  if (start > 0) {
    // The recording's start in Japan time.
    const std::time_t japan = static_cast<std::time_t>(start + 9 * 3600);
    std::tm tm{};
    // tm counts years from 1900 and months from 0, hence the two additions. If the conversion
    // fails, the default record time stays.
    if (gmtime_r(&japan, &tm))
      contents.playlist.record_time = {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                                       static_cast<uint8_t>(tm.tm_mday),         static_cast<uint8_t>(tm.tm_hour),
                                       static_cast<uint8_t>(tm.tm_min),          static_cast<uint8_t>(tm.tm_sec)};
  }
  contents.clip_number = number;
  contents.stream_info = analysis.info;
  for (int64_t ms : marks) contents.marks.push_back({ms, {}, 0, 0});
  BDAVWP_setConfigure(w, BDAVWP_ITEM_CONTENTS, &contents, 0);
  for (size_t u = 0; u < users.size(); ++u) {
    _BDAVWP_USER_PLAYLIST_INFO user;
    // The ids count from 1 in command-line order.
    user.user_playlist_id = static_cast<uint32_t>(u + 1);
    // The user playlist takes over the title, channel and record time of the recording, so this
    // copy has to follow the code that fills them.
    user.playlist = contents.playlist;
    user.play_units.push_back({users[u].first, users[u].second, {}});
    BDAVWP_setConfigure(w, BDAVWP_ITEM_USER_PLAYLIST, &user, 0);
  }
  _BDAV_CREATED_DISC_INFO* created = nullptr;
  int32_t r = BDAVWP_detectConfigure(w);
  // Runs only when the configuration was accepted. r keeps the first nonzero code, and one report
  // serves both calls.
  if (r == 0) r = BDAVWP_createInformationFiles(w, &created);
  if (r != 0) {
    BDAVWP_deleteHandle(w);
    return failed("BDAVWP_createInformationFiles", r);
  }

  // 6. The files onto the disc, the disc into DIR.
  const HRESULT hr = CBDAVDirectoryWriter::WriteBDAVInfoFiles(&disc, created);
  std::string files;
  const auto add = [&files](const std::string& path, size_t n) {
    files += std::string(files.empty() ? "" : ",") + "{\"path\":\"";
    // A backslash must be doubled inside a JSON string, so \BDAV\info.bdav is printed with two at
    // each place.
    for (char c : path) files += c == '\\' ? std::string("\\\\") : std::string(1, c);
    files += "\",\"bytes\":" + std::to_string(n) + "}";
  };
  add(streamPath, bytes.size());
  // One picture file with data is enough to list the whole group, including the index files and
  // picture files of 0 bytes. With no picture data the group is left out of the report.
  const bool pictures = [&] {
    for (const auto& p : created->picture_files)
      if (!p.data.empty()) return true;
    return false;
  }();
  if (pictures) {
    for (const auto& p : created->picture_files) add(std::string("\\BDAV\\") + p.name, p.data.size());
    for (const auto& p : created->index_files) add(std::string("\\BDAV\\") + p.name, p.data.size());
  }
  for (const auto& p : created->playlist_files) add(std::string("\\BDAV\\PLAYLIST\\") + p.name, p.data.size());
  for (const auto& p : created->clip_files) add(std::string("\\BDAV\\CLIPINF\\") + p.name, p.data.size());
  add("\\BDAV\\info.bdav", created->info_bdav.data.size());
  BDAVWP_deleteHandle(w);
  if (hr != S_OK) return failed("WriteBDAVInfoFiles", hr);
  // Comes last, so DIR receives the clip and its database together.
  if (!disc.save_tree(dir)) return usage("cannot write " + dir);
  std::printf("{\"clip\":%u,\"record_way\":%u,\"files\":[%s]}\n", number, recordWay, files.c_str());
  return 0;
}

// bdav-probe summary DIR: the database of the disc folder DIR in the library's load-info mode
// (the whole disc from DIR/BDAV): a line for the disc (query 1), lines for the general
// information, play items and marks of every playlist (queries 30, 32, 33), and the capacity
// an appended recording has left ({"limits":{...}}).
int bdav_probe_summary(int argc, char** argv) {
  if (argc != 3) return usage("summary needs DIR");
  const std::string dir = argv[2];
  BDAV_HANDLE h = nullptr;
  BDAV_createHandle(&h);
  // These options carry a small integer inside the pointer argument itself; the step through
  // uintptr_t widens it to pointer size. BDAV_ITEM_OTHER below takes the address of a real record
  // instead.
  const auto value = [](uint32_t v) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(v)); };
  BDAV_setConfigure(h, BDAV_ITEM_MODE, value(10), 0);
  BDAV_setConfigure(h, BDAV_ITEM_LOAD_FILE, value(BDAV_LOAD_FOLDER), 0);
  _BDAV_OTHER_INFO other;
  other.record_way = BDAV_RECORDWAY_APPEND;
  other.existing_folder = dir + "/BDAV";
  BDAV_setConfigure(h, BDAV_ITEM_OTHER, &other, 0);
  int32_t r = BDAV_detectConfigure(h);
  // Loading is tried only when the configuration passed, and r keeps whichever code failed.
  if (r == 0) r = BDAV_loadInfo(h, nullptr, 0);
  if (r != 0) {
    BDAV_deleteHandle(h);
    return failed("BDAV_loadInfo", r);
  }
  // One query record serves the whole function, so its id and playlist fields are set again before
  // the queries that need them.
  _BDAV_DISC_INFO_PARMAS q;
  q.query_id = 1;
  _BDAV_DISC_GENERAL_INFO disc;
  if ((r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &disc)) != 0) {
    BDAV_deleteHandle(h);
    return failed("query 1", r);
  }
  std::string names;
  // The names are fixed arrays, so strnlen stops at the array's size when there is no terminator.
  for (const BDAV_PLAYLIST_NAME& n : disc.playlists)
    names += std::string(names.empty() ? "" : ",") + "\"" + std::string(n.data(), strnlen(n.data(), n.size())) + "\"";
  std::printf("{\"query\":1,\"character_set\":%u,\"menu_thumbnail_index\":%u,\"number_of_playlists\":%u,\"playlists\":[%s]}\n",
              disc.character_set, disc.menu_thumbnail_index, disc.number_of_playlists, names.c_str());
  for (const BDAV_PLAYLIST_NAME& n : disc.playlists) {
    const std::string file(n.data(), strnlen(n.data(), n.size()));
    q.playlist_number = CUMEUtility::Change_ISO646_to_ul(file.c_str());
    // Index 6 is the first letter of the extension, after five digits and the dot: v in 00004.vpls
    // gives 1, r in 00001.rpls gives 0. The size test guards against shorter names.
    q.playlist_kind = file.size() > 6 && file[6] == 'v' ? 1 : 0;
    q.query_id = 30;
    _BDAV_DISC_PLAYLIST_GENERAL_INFO general;
    if ((r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &general)) != 0) return failed("query 30 " + file, r);
    std::printf("{\"query\":30,\"file\":\"%s\",\"channel_number\":%u,\"time_zone\":%u,\"record_time\":\"%04u-%02u-%02u "
                "%02u:%02u:%02u\",\"play_items\":%u,\"marks\":%u}\n",
                general.file_name, general.channel_number, general.time_zone, general.year, general.month, general.day,
                general.hour, general.minute, general.second, general.play_items, general.marks);
    q.query_id = 32;
    _BDAV_DISC_PLAYLIST_PLAYITEM_INFO items;
    if ((r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &items)) != 0) return failed("query 32 " + file, r);
    std::string list;
    for (const _BDAV_DISC_PLAYITEM& i : items.items)
      list += std::string(list.empty() ? "" : ",") + "{\"clip\":\"" + std::string(i.clip, 5) + "\",\"in\":" +
              std::to_string(i.IN_time) + ",\"out\":" + std::to_string(i.OUT_time) + ",\"spn_start\":" +
              std::to_string(i.SPN_start) + ",\"spn_next\":" + std::to_string(i.SPN_next) + "}";
    std::printf("{\"query\":32,\"file\":\"%s\",\"items\":[%s]}\n", file.c_str(), list.c_str());
    // Released once the line is printed. The first argument goes with the kind of record: 1 for
    // the disc, 2 for play items and 3 for marks.
    BDAV_releaseMemory(2, &items);
    q.query_id = 33;
    _BDAV_DISC_PLAYLIST_MARK_INFO marks;
    if ((r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &marks)) != 0) return failed("query 33 " + file, r);
    list.clear();
    for (const _BDAV_PLAYLISTMARK_INFO& m : marks.marks)
      list += std::string(list.empty() ? "" : ",") + "{\"type\":" + std::to_string(m.mark_type) + ",\"item\":" +
              std::to_string(m.ref_to_PlayItem_id) + ",\"time\":" + std::to_string(m.mark_time_stamp) + "}";
    std::printf("{\"query\":33,\"file\":\"%s\",\"marks\":[%s]}\n", file.c_str(), list.c_str());
    BDAV_releaseMemory(3, &marks);
  }
  // Has to wait until here, because the loop above walks disc.playlists.
  BDAV_releaseMemory(1, &disc);
  // The limits query takes the address of the record way instead of a query record, so the
  // constant needs a variable.
  const uint32_t append = BDAV_RECORDWAY_APPEND;
  _BDAV_DISC_LIMITED_INFO l;
  r = BDAV_getDiscInfo(h, BDAV_DISCINFO_LIMITS, &append, &l);
  // The handle is deleted before r is examined, so success and failure share this call; l is a
  // local record and is printed afterwards.
  BDAV_deleteHandle(h);
  if (r != 0) return failed("limits", r);
  std::printf("{\"limits\":{\"next_stream_file\":\"%s\",\"playlists_left\":%d,\"play_items_left\":%d,"
              "\"play_items_per_playlist\":%d,\"marks_per_playlist\":%d,\"marks_left\":%d,\"clips_left\":%d,"
              "\"menu_thumbnails_left\":%d,\"mark_thumbnails_left\":%d,\"disc_has_menu_thumbnail\":%u,"
              "\"character_set\":%u,\"next_playlist_number\":%u}}\n",
              l.next_stream_file, l.playlists_left, l.play_items_left, l.play_items_per_playlist, l.marks_per_playlist,
              l.marks_left, l.clips_left, l.menu_thumbnails_left, l.mark_thumbnails_left, l.disc_has_menu_thumbnail,
              l.character_set, l.next_playlist_number);
  return 0;
}
