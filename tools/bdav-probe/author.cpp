// bdav-probe author --disc DIR --clip CLIP.m2ts [--title T] [--channel N] [--start UTC]
//                   [--marks MS,...] [--user-playlist S-E]...
// One recording onto a disc folder by the steps of the move path: DIR is loaded into the disc's
// file system in memory (empty for a new disc), the clip is written as \BDAV\STREAM\NNNNN.m2ts
// with the lowest free clip number, analysed, the database on the disc is read, the authoring
// wrapper builds the database with the recording appended (record way 1 when the disc has an
// info.bdav), the directory writer writes it and DIR is saved. Prints
// {"clip":N,"record_way":W,"files":[{"path":P,"bytes":B},...]}.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_wrapper.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/udf/testing/mem_file_system.h"
#include "tools/bdav-probe/analyse.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
namespace fs = std::filesystem;

int usage(const std::string& why) {
  std::fprintf(stderr,
               "bdav-probe author: %s\nusage: bdav-probe author --disc DIR --clip CLIP.m2ts [--title T] [--channel N] "
               "[--start UTC] [--marks MS,...] [--user-playlist S-E]...\n",
               why.c_str());
  return 2;
}

int failed(const std::string& step, int64_t code) {
  std::printf("{\"error\":\"%s\",\"code\":%lld}\n", step.c_str(), static_cast<long long>(code));
  return 1;
}

bool number(const std::string& text, int64_t high, int64_t* out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoll(text);
  return *out <= high;
}

void set_text(uint8_t* field, uint32_t* length, size_t capacity, const std::string& text) {
  const size_t n = std::min(capacity, text.size());
  std::copy_n(text.begin(), n, field);
  *length = static_cast<uint32_t>(n);
}

}  // namespace

int bdav_probe_author(int argc, char** argv) {
  std::string dir, clip, title;
  int64_t channel = -1, start = -1;
  std::vector<int64_t> marks;
  std::vector<std::pair<int64_t, int64_t>> users;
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
      if (!number(value, int64_t{1} << 40, &start)) return usage("bad --start");
    } else if (a == "--marks") {
      size_t at = 0;
      while (at <= value.size()) {
        const size_t comma = std::min(value.find(',', at), value.size());
        int64_t ms = 0;
        if (!number(value.substr(at, comma - at), int64_t{1} << 40, &ms)) return usage("bad --marks");
        marks.push_back(ms);
        at = comma + 1;
      }
    } else if (a == "--user-playlist") {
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
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!disc.load_tree(dir)) return usage("cannot read " + dir);
  for (const char* d : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(d);

  // 2. The clip as the next stream file.
  CBDAVDirectoryLoader names;
  _BDAV_CREATED_DISC_INFO* listed = nullptr;
  if (const HRESULT hr = names.GetBDAVClipInfoFileNameList(&disc, &listed); hr != S_OK)
    return failed("GetBDAVClipInfoFileNameList", hr);
  const uint32_t number = names.GetEmptyClipID();
  char name[11];
  CBDAVNameTool::From_ul_to_ISO646(name, number, ".m2ts");
  const std::string streamPath = std::string("\\BDAV\\STREAM\\") + name;
  std::ifstream in(clip, std::ios::binary);
  if (!in) return usage("cannot read " + clip);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  IQvFileObject* file = nullptr;
  if (const HRESULT hr = disc.GetFileObject(streamPath.c_str(), QV_FILE_CREATE | QV_FILE_REALTIME, &file); hr != S_OK)
    return failed("GetFileObject", hr);
  uint32_t written = 0;
  const HRESULT wr = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  file->Release();
  if (wr != S_OK || written != bytes.size()) return failed("Write", wr);

  // 3. Its analysis.
  CLibFunc seek;
  if (const int32_t r = seek.DyncLoadSeekLib(); r != 0) return failed("DyncLoadSeekLib", r);
  ClipAnalysis analysis;
  if (!analyse_clip(seek, clip, _BDAVS_CONFIGURE{}, 196608, &analysis))
    return analysis.call ? failed(analysis.call, analysis.code) : usage(analysis.why);

  // 4. The database on the disc.
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* existing = nullptr;
  if (const HRESULT hr = loader.GetBDAVInfoFileList(&disc, &existing); hr != S_OK)
    return failed("GetBDAVInfoFileList", hr);
  const uint32_t recordWay = existing->info_bdav.data.empty() ? 0 : 1;

  // 5. The wrapper.
  BDAVWP_HANDLE w = nullptr;
  if (const int32_t r = BDAVWP_createHandle(&w); r != 0) return failed("BDAVWP_createHandle", r);
  _BDAVWP_DISC_INFO info;
  BDAVWP_setDefaultDiscInfo(&info);
  info.record_way = recordWay;
  info.existing = existing;
  BDAVWP_setConfigure(w, BDAVWP_ITEM_DISC, &info, 0);
  _BDAVWP_RECORD_CONTENTS_INFO contents;
  BDAVWP_setDefaultPLParams(&contents.playlist);
  set_text(contents.playlist.name, &contents.playlist.name_length, 255, title);
  if (channel >= 0) contents.playlist.channel_number = static_cast<uint16_t>(channel);
  if (start > 0) {
    // The recording's start in Japan time.
    const std::time_t japan = static_cast<std::time_t>(start + 9 * 3600);
    std::tm tm{};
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
    user.user_playlist_id = static_cast<uint32_t>(u + 1);
    user.playlist = contents.playlist;
    user.play_units.push_back({users[u].first, users[u].second, {}});
    BDAVWP_setConfigure(w, BDAVWP_ITEM_USER_PLAYLIST, &user, 0);
  }
  _BDAV_CREATED_DISC_INFO* created = nullptr;
  int32_t r = BDAVWP_detectConfigure(w);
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
    for (char c : path) files += c == '\\' ? std::string("\\\\") : std::string(1, c);
    files += "\",\"bytes\":" + std::to_string(n) + "}";
  };
  add(streamPath, bytes.size());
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
  if (!disc.save_tree(dir)) return usage("cannot write " + dir);
  std::printf("{\"clip\":%u,\"record_way\":%u,\"files\":[%s]}\n", number, recordWay, files.c_str());
  return 0;
}
