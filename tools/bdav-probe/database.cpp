// bdav-probe database and load: the BDAV database files of a new disc from clips, and every
// file of a database read back through the library's loaders.
//
//   bdav-probe database --out DIR CLIP.m2ts... [--title T] [--stream-type 0|1|3]
//              [--vpls N:S-E]... [--disc-name N] [--thumb FILE]
//
// Each clip is analysed through the bound BDAVS_ functions and becomes a title of its own (its
// clip information 0000k.clpi and real playlist 0000k.rpls, k from 1 in command-line order;
// the playlist named T, else the clip's file name). Each --vpls makes a user playlist of one
// play item of clip N from S to E (45 kHz, counted from the clip's first presentation start,
// in its first STC sequence), numbered after the real playlists. The files are made and written
// under DIR/BDAV/ in the authoring core's order: menu.tidx and mark.tidx with their picture
// files (--thumb: the disc's menu thumbnail, a picture file), PLAYLIST/, CLIPINF/, and last
// info.bdav (named N). One line {"file","bytes"} per file written, the file relative to DIR.
//
//   bdav-probe load DIR
//
// Reads every file under DIR/BDAV/ (info.bdav, the index files, PLAYLIST/, CLIPINF/) through
// CInfoBdavLoader, CMenuMarkEng, CPlayListLoader and CBDAVClipLoader, and prints one line per
// file: {"file"} and its parsed fields under the layout tables' names; picture files
// {"file","bytes","blocks"}. Exit 3 naming the file and the code when a loader refuses one
// (or a call fails while creating), 2 for a bad command line or a file that cannot be read or
// written.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/clip_info_creator.h"
#include "disc-writer/bdav/authoring/clip_loader.h"
#include "disc-writer/bdav/authoring/date_time.h"
#include "disc-writer/bdav/authoring/file_api.h"
#include "disc-writer/bdav/authoring/info_bdav.h"
#include "disc-writer/bdav/authoring/lib_func.h"
#include "disc-writer/bdav/authoring/menu_mark.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/ume_utility.h"
#include "disc-writer/bdav/authoring/virtual_playlist.h"
#include "tools/bdav-probe/analyse.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Exit status 2 also stands for clips, folders and files that cannot be used, so why may hold a
// path instead of an option.
int usage(const std::string& why) {
  std::fprintf(stderr,
               "bdav-probe: %s\n"
               "usage: bdav-probe database --out DIR CLIP.m2ts... [--title T] [--stream-type 0|1|3]\n"
               "                  [--vpls N:S-E]... [--disc-name N] [--thumb FILE]\n"
               "       bdav-probe load DIR\n",
               why.c_str());
  return 2;
}

// The failure is told twice: as a JSON line for a program reading standard output and as text on
// standard error. Exit status 3 keeps a failing library call apart from bad input, which gives 2.
int failed(const std::string& file, const char* call, int32_t code) {
  std::printf("{\"file\":\"%s\",\"call\":\"%s\",\"code\":%d}\n", file.c_str(), call, code);
  std::fprintf(stderr, "bdav-probe: %s: %s returned %d\n", file.c_str(), call, code);
  return 3;
}

bool number(const std::string& text, uint64_t high, uint64_t* out) {
  // strtoull takes a leading minus and wraps the value round, so -1 would turn into a huge number;
  // it is refused before the conversion.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value has to be
  // wiped first.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // Three separate refusals: overflow, trailing characters as in 12x, and a value above the
  // caller's limit. *out is untouched in these cases, so a default held there survives.
  if (errno || *end || v > high) return false;
  *out = v;
  return true;
}

// ---- JSON output ----

// Whether the bytes are well-formed UTF-8 (then they stand in the JSON text as they are).
bool utf8(const uint8_t* b, size_t n) {
  // Moves one character at a time: the lead byte gives the number of bytes that must follow, and i
  // then jumps past them.
  for (size_t i = 0; i < n;) {
    const uint8_t c = b[i];
    // The high bits of the lead byte select 0 to 3 following bytes; 9 marks a byte that cannot
    // start a character, such as a stray continuation byte 0x80.
    const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    // 0xC0 and 0xC1 could only start overlong forms, hence the 0xC2 limit. The last test refuses a
    // character cut off by the end: with n 3, a two-byte lead at index 2 gives 2 + 1 >= 3. For a
    // single byte the limit is n + 1, so that test does not fire.
    if (more == 9 || (more && c < 0xC2) || i + more >= n + (more ? 0 : 1)) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// A JSON string of the bytes: control characters escaped, and every byte past ASCII as \u00XX
// unless the whole text is UTF-8.
std::string quoted(const uint8_t* bytes, size_t n) {
  const bool as_is = utf8(bytes, n);
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !as_is)) {
      // An escape is six characters plus the terminator, which fits in eight bytes.
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
// Goes by the string's size, so a zero byte inside it is escaped and does not end the text.
std::string quoted(const std::string& s) { return quoted(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
// A fixed field's bytes up to its first zero.
template <size_t N>
std::string field_text(const uint8_t (&bytes)[N], size_t limit = N) {
  // A field filled to its last byte has no terminator, so the search is bounded by the array's
  // size; a smaller limit shortens it further.
  const size_t n = std::min(limit, N);
  return quoted(bytes, strnlen(reinterpret_cast<const char*>(bytes), n));
}
// Turns an array with one decimal digit per byte into a quoted string, so 2, 0, 2, 4 becomes
// "2024". The remainder keeps the output to one digit character per byte: a byte of 12 prints as
// 2.
std::string digits(const uint8_t* d, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (d[i] % 10));
  return "\"" + s + "\"";
}

// One JSON object, built key by key.
class Line {
 public:
  // The value must be finished JSON already, and the key is inserted without escaping, so callers
  // pass literals. The first call opens the brace and later ones add a comma. Returning the object
  // lets calls be chained in the order the keys should appear.
  Line& raw(const char* key, const std::string& value) {
    text_ += (text_.empty() ? "{\"" : ",\"") + std::string(key) + "\":" + value;
    return *this;
  }
  Line& num(const char* key, int64_t value) { return raw(key, std::to_string(value)); }
  // The closing brace is added to the returned copy and not to text_, so more keys can still
  // follow. A line without keys gives an empty object.
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }
  void print() const { std::printf("%s\n", str().c_str()); }

 private:
  std::string text_;
};

template <typename T, typename F>
std::string array(const std::vector<T>& items, F&& each) {
  // The callback returns the finished JSON of one element. It has to return a std::string, since
  // the separator in front is a plain character pointer and two of those cannot be added.
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + each(items[i]);
  return out + "]";
}

// ---- files ----

bool read_file(const fs::path& path, Bytes* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Drops what the caller's vector held, since the loop below appends.
  out->clear();
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and must
  // be asked before the file is closed.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  // The loaders take 32-bit lengths, so a file too large for one is refused here and the cast in
  // bdav_probe_load cannot cut its size.
  return ok && out->size() <= UINT32_MAX;
}

bool write_file(const fs::path& path, const uint8_t* data, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Empty data may come with a null pointer, so fwrite is skipped for it and an empty file is
  // left.
  const bool ok = (n == 0 || std::fwrite(data, 1, n, f) == n);
  // fclose stands first so that the file is closed even after a failed write. Its result counts as
  // well, because buffered bytes may reach the disk only at that point.
  return std::fclose(f) == 0 && ok;
}

bool make_directory(const fs::path& path) {
  std::error_code e;
  // create_directories returns false when the folder is there already, so the answer comes from
  // is_directory instead.
  fs::create_directories(path, e);
  return fs::is_directory(path, e);
}

// A user playlist as asked for on the command line: clip counts from 1, and start and end are
// offsets in 45 kHz units with end not below start.
struct Virtual {
  uint64_t clip = 0, start = 0, end = 0;
};

// A file of the database: written under DIR and reported.
class Output {
 public:
  explicit Output(fs::path dir) : dir_(std::move(dir)) {}
  bool put(const std::string& relative, const uint8_t* data, size_t n) {
    // The file is closed before report runs, which asks the file system for its size. On false the
    // message is already out, and callers just return 2.
    if (!write_file(dir_ / relative, data, n)) {
      std::fprintf(stderr, "bdav-probe: cannot write %s\n", (dir_ / relative).c_str());
      return false;
    }
    report(relative);
    return true;
  }
  // A container without data counts as 0 bytes whatever its length field says.
  bool put(const std::string& relative, const _dataCONTAINTER& c) { return put(relative, c.data, c.data ? c.length : 0); }
  // Kept apart from put because the picture files are written by the library and only need a line
  // here. The size is read from the disk, and -1 is printed when that fails.
  void report(const std::string& relative) const {
    std::error_code e;
    const uintmax_t bytes = fs::file_size(dir_ / relative, e);
    Line().raw("file", quoted(relative)).num("bytes", e ? -1 : static_cast<int64_t>(bytes)).print();
  }

 private:
  fs::path dir_;
};

// Text beyond capacity is cut by bytes. The length is the sole sign of where the text ends, since
// no terminator is added.
void set_text(uint8_t* field, uint32_t* length, size_t capacity, const std::string& text) {
  const size_t n = std::min(capacity, text.size());
  std::memcpy(field, text.data(), n);
  *length = static_cast<uint32_t>(n);
}

}  // namespace

// Files are written as soon as they are made, so a failure part-way leaves the earlier ones in
// place. A run that stops before its last step has not written info.bdav.
int bdav_probe_database(int argc, char** argv) {
  std::string out_dir, title_name, disc_name, thumb;
  uint64_t stream_type = BDAV_STREAM_BROADCAST;
  std::vector<std::string> clips;
  std::vector<Virtual> user_playlists;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An argument without leading dashes is a clip, wherever it stands among the options.
    // Searching backwards from position 0 makes rfind test the prefix and nothing else.
    if (a.rfind("--", 0) != 0) {
      clips.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return usage(a + " needs a value");
    const std::string value = argv[++i];
    if (a == "--out") {
      out_dir = value;
    } else if (a == "--title") {
      title_name = value;
    } else if (a == "--disc-name") {
      disc_name = value;
    } else if (a == "--thumb") {
      thumb = value;
    } else if (a == "--stream-type") {
      // 2 lies inside the numeric range but is not a stream type this mode takes, so it has its
      // own test.
      if (!number(value, 3, &stream_type) || stream_type == 2) return usage("bad --stream-type");
    } else if (a == "--vpls") {
      // The dash is looked for from the colon on. In 2:90000-180000 the colon is at 1 and the dash
      // at 7, giving clip 2, start 90000 and end 180000, which is 2 to 4 seconds at 45 kHz.
      const size_t colon = value.find(':'), dash = value.find('-', colon == std::string::npos ? 0 : colon);
      Virtual v;
      if (colon == std::string::npos || dash == std::string::npos || !number(value.substr(0, colon), 99999, &v.clip) ||
          !number(value.substr(colon + 1, dash - colon - 1), 0xFFFFFFFF, &v.start) ||
          !number(value.substr(dash + 1), 0xFFFFFFFF, &v.end) || v.clip == 0 || v.end < v.start)
        return usage("bad --vpls " + value);
      user_playlists.push_back(v);
    } else {
      return usage("unknown option " + a);
    }
  }
  if (out_dir.empty()) return usage("database needs --out");
  if (clips.empty()) return usage("database needs a clip");
  // Title ids are stored in 8 bits and run from 1 to the number of clips, so the limit keeps them
  // from wrapping.
  if (clips.size() > 200) return usage("at most 200 clips");
  // Checked after the loop, because clips may follow the --vpls that names them. Later code
  // indexes with v.clip - 1 and relies on this test.
  for (const Virtual& v : user_playlists)
    if (v.clip > clips.size()) return usage("--vpls names clip " + std::to_string(v.clip) + " of " + std::to_string(clips.size()));

  // 1. The analysis of each clip.
  CLibFunc seek;
  // The file name is empty because no clip is involved yet.
  if (const int32_t r = seek.DyncLoadSeekLib(); r != 0) return failed("", "DyncLoadSeekLib", r);
  // The titles built below keep the info pointers of these analyses until the clip information is
  // made, so analyses must outlive params. Holding them through unique_ptr also keeps the objects
  // in place while the vector grows.
  std::vector<std::unique_ptr<ClipAnalysis>> analyses;
  for (const std::string& clip : clips) {
    analyses.push_back(std::make_unique<ClipAnalysis>());
    // A set call names the library function that failed and leads to exit status 3; without one,
    // why describes an unusable input and the status is 2.
    if (!analyse_clip(seek, clip, _BDAVS_CONFIGURE{}, 196608, analyses.back().get()))
      return analyses.back()->call ? failed(clip, analyses.back()->call, analyses.back()->code) : usage(analyses.back()->why);
    // Later steps read stc[0] without a test, so a clip with no STC sequence is turned away here.
    if (analyses.back()->info->stc.empty()) return failed(clip, "BDAVS_getProperty", kBdavNothing);
  }

  // 2. A title per clip.
  _BDAV_AUTHORING_PARAMS params;
  params.other.output_folder = out_dir;
  params.disc.character_set = 1;
  set_text(params.disc.name, &params.disc.name_length, sizeof params.disc.name, disc_name);
  params.disc.thumbnail_path = thumb;
  // The clock is read once, so the titles and user playlists of one run share a single record
  // time.
  CDateTime now;
  now.LocalTime();
  std::vector<_BDAV_INFO_NAME_MAP> clip_names, playlist_names;
  for (size_t k = 0; k < clips.size(); ++k) {
    const _BDAVS_ATC_STREAM_INFO* info = analyses[k]->info;
    _BDAV_TITLE_INFO t;
    t.title_id = static_cast<uint8_t>(k + 1);
    _BDAV_PLAYLIST_ITEM& p = t.playlist;
    p.character_set = 1;
    // One --title applies to all clips of the run. Without it, shows/news.m2ts gets the name news.
    set_text(p.name, &p.name_length, sizeof p.name, title_name.empty() ? fs::path(clips[k]).stem().string() : title_name);
    p.record_time = {now.year, now.month, now.day, now.hour, now.minute, now.second};
    _BDAV_FILE_INFO f;
    f.title_id = t.title_id;
    f.source_path = clips[k];
    f.stream_type = static_cast<uint32_t>(stream_type);
    f.stream_info = info;
    // Judged by the first video stream of the first STC sequence; 0x1B is the MPEG-2 systems
    // stream type for H.264. A clip without video fails the first test, which protects the index,
    // and counts as not AVC.
    f.mpeg4_avc = !info->stc[0].video.empty() && info->stc[0].video[0].stream_coding_type == 0x1B;
    p.mpeg4_avc = f.mpeg4_avc;
    t.files.push_back(std::move(f));
    // p refers into t, so the playlist has to be complete before this move.
    params.titles.push_back(std::move(t));
    _BDAV_INFO_NAME_MAP clip_name, playlist_name;
    // The owner id is the title id, which ties a file name to its title. The first clip has id 1
    // and the names 00001.clpi and 00001.rpls.
    clip_name.owner_id = playlist_name.owner_id = static_cast<uint8_t>(k + 1);
    CUMEUtility::CreateInfoNameISO646(clip_name.name, static_cast<uint32_t>(k + 1), ".clpi");
    CUMEUtility::CreateInfoNameISO646(playlist_name.name, static_cast<uint32_t>(k + 1), ".rpls");
    clip_names.push_back(clip_name);
    playlist_names.push_back(playlist_name);
  }
  // 3. The user playlists, numbered after the real ones.
  for (size_t u = 0; u < user_playlists.size(); ++u) {
    const Virtual& v = user_playlists[u];
    // Clip numbers count from 1 and the vector from 0; the range was checked after the command
    // line was read.
    const _BDAVS_STC_STREAM_INFO& first = analyses[v.clip - 1]->info->stc[0];
    _BDAV_VIRTUAL_PLAYLIST_ITEM item;
    item.playlist_id = static_cast<uint8_t>(u + 1);
    item.playlist.character_set = 1;
    set_text(item.playlist.name, &item.playlist.name_length, sizeof item.playlist.name, "User " + std::to_string(u + 1));
    item.playlist.record_time = params.titles[0].playlist.record_time;
    item.playlist.mpeg4_avc = params.titles[v.clip - 1].playlist.mpeg4_avc;
    _BDAV_VIRTUAL_PLAYITEM pi;
    pi.clip_number = static_cast<uint32_t>(v.clip);
    // Halving brings the clip's start to the 45 kHz units of the option. With a presentation start
    // of 180000 the base is 90000, so a start of 45000 gives an IN_time of 135000.
    const uint64_t base = static_cast<uint64_t>(first.presentation_start / 2);
    pi.IN_time = base + v.start;
    pi.OUT_time = base + v.end;
    item.play_items.push_back(pi);
    params.user_playlists.push_back(std::move(item));
    _BDAV_INFO_NAME_MAP name;
    name.owner_id = static_cast<uint8_t>(u + 1);
    // File numbers go on after the real playlists, so with three clips the first user playlist is
    // 00004.vpls. Its owner id still counts from 1 among the user playlists.
    CUMEUtility::CreateInfoNameISO646(name.name, static_cast<uint32_t>(clips.size() + u + 1), ".vpls");
    playlist_names.push_back(name);
  }

  const fs::path bdav = fs::path(out_dir) / "BDAV";
  // Making the two subfolders also makes BDAV itself, where the index files and info.bdav go.
  if (!make_directory(bdav / "PLAYLIST") || !make_directory(bdav / "CLIPINF"))
    return usage("cannot make the folders under " + bdav.string());
  Output out(out_dir);

  // 4. The thumbnails (menu, then mark).
  CMenuMarkCreator thumbnails;
  // One creator serves both kinds, so the output and report of the menu round must be finished
  // before the mark round reuses it.
  for (const uint32_t kind : {THUMBNAIL_MENU, THUMBNAIL_MARK}) {
    const bool menu = kind == THUMBNAIL_MENU;
    const std::string index = menu ? "BDAV/menu.tidx" : "BDAV/mark.tidx";
    // The last argument is 1 only in the menu round and only when --thumb gave a picture.
    int32_t r = thumbnails.CreateTidx(&params, kind, nullptr, menu && !thumb.empty() ? 1 : 0);
    if (r != 0) return failed(index, "CreateTidx", r);
    // WriteTidx turns the table just created into the bytes that Output returns, so it has to run
    // between CreateTidx and put.
    if ((r = thumbnails.WriteTidx(&thumbnails.Tidx())) != 0) return failed(index, "WriteTidx", r);
    if (!out.put(index, thumbnails.Output())) return 2;
    // This call writes the picture files into the BDAV folder by itself, which is why they are
    // only reported and not put.
    if ((r = thumbnails.CreateTdtFile(bdav.c_str(), &params, kind, nullptr, nullptr, nullptr)) != 0)
      return failed(index, "CreateTdtFile", r);
    out.report(std::string("BDAV/") + CMenuMarkCreator::PictureFileName(kind, false));
    // The second picture file is reported only when the table lists entries for it.
    if (!thumbnails.Tidx().second.empty()) out.report(std::string("BDAV/") + CMenuMarkCreator::PictureFileName(kind, true));
  }
  // A reference into thumbnails, used down to info.bdav. It is taken after both rounds, and the
  // creator is not run again after this.
  const std::vector<bdav_THUMBNAIL_INFO>& menus = thumbnails.Thumbnails(THUMBNAIL_MENU);

  // 5. The playlists and the clip information, and last info.bdav, in the authoring core's order.
  // Each title's thumbnail lists: its first menu thumbnail and its mark thumbnails (the user
  // playlists keep the last title's).
  CPlayListCreator real;
  CVirtualPlayListCreator user;
  for (size_t k = 0; k < params.titles.size(); ++k) {
    std::vector<bdav_THUMBNAIL_INFO> menu, marks;
    // The empty test keeps the first match alone, whereas the mark loop below collects every
    // match.
    for (const bdav_THUMBNAIL_INFO& t : menus)
      if (menu.empty() && t.source == THUMBNAIL_OF_TITLE && t.title_number == params.titles[k].title_id) menu.push_back(t);
    for (const bdav_THUMBNAIL_INFO& t : thumbnails.Thumbnails(THUMBNAIL_MARK))
      if (t.title_number == params.titles[k].title_id) marks.push_back(t);
    // The casts give both entries one type, which the braced list needs, as the two creators are
    // different classes.
    for (CPlayListWriter* w : {static_cast<CPlayListWriter*>(&real), static_cast<CPlayListWriter*>(&user)}) {
      w->SetThumCtn(menu, THUMBNAIL_MENU);
      w->SetThumCtn(marks, THUMBNAIL_MARK);
    }
    const std::string name = std::string("BDAV/PLAYLIST/") + playlist_names[k].name;
    // Creating fills the playlist table and writing turns it into bytes; the second runs only when
    // the first returned 0, and r holds the code of the one that failed.
    int32_t r = real.CreateRPlayListFile(&params.titles[k], clip_names);
    if (r == 0) r = real.WritePlayListInfo(&real.PlayList());
    if (r != 0) return failed(name, "CreateRPlayListFile", r);
    // The creator is used again for the next title, so its bytes go to disk within the round.
    if (!out.put(name, real.Output())) return 2;
  }
  for (size_t u = 0; u < params.user_playlists.size(); ++u) {
    // playlist_names holds the real playlists first, so the user playlists start at index
    // titles.size().
    const std::string name = std::string("BDAV/PLAYLIST/") + playlist_names[params.titles.size() + u].name;
    int32_t r = user.CreateVPlayListFile(&params.user_playlists[u]);
    if (r == 0) r = user.WritePlayListInfo(&user.PlayList());
    if (r != 0) return failed(name, "CreateVPlayListFile", r);
    if (!out.put(name, user.Output())) return 2;
  }
  CClipInfoCreator clpi;
  for (size_t k = 0; k < params.titles.size(); ++k) {
    const std::string name = std::string("BDAV/CLIPINF/") + clip_names[k].name;
    int32_t r = clpi.CreateClpiInfo(&params.titles[k], 0, params.titles[k].playlist.record_map_type);
    // The stream type is passed again when writing, and it must be that of the title's own file,
    // which is the first and only one here.
    if (r == 0) r = clpi.WriteClip(&clpi.Clpi(), params.titles[k].files[0].stream_type);
    if (r != 0) return failed(name, "CreateClpiInfo", r);
    if (!out.put(name, clpi.Output())) return 2;
  }
  // The disc's own thumbnail is looked for in the first place of the menu list. If that entry
  // belongs to a title, or the list is empty, info.bdav is made with a null pointer.
  const bdav_THUMBNAIL_INFO* disc_thumbnail = !menus.empty() && menus[0].source == THUMBNAIL_OF_DISC ? &menus[0] : nullptr;
  CInfoBdavCreator info;
  if (const int32_t r = info.CreateInfoBdav(&params, playlist_names, disc_thumbnail, nullptr); r != 0)
    return failed("BDAV/info.bdav", "CreateInfoBdav", r);
  // Table holds what CreateInfoBdav has just filled, and Output is valid for put after this call.
  if (const int32_t r = info.WriteInfoBdav(&info.Table()); r != 0) return failed("BDAV/info.bdav", "WriteInfoBdav", r);
  if (!out.put("BDAV/info.bdav", info.Output())) return 2;
  return 0;
}

// ---- load ----

namespace {

std::string info_line(const std::string& file, const _BDAV_INFO_TBL& t) {
  return Line()
      .raw("file", quoted(file))
      .raw("type_indicator", field_text(t.type_indicator))
      .raw("version_number", field_text(t.version_number))
      .num("TableOfPlayLists_start_address", t.TableOfPlayLists_start_address)
      .num("MakersPrivateData_start_address", t.MakersPrivateData_start_address)
      .num("BDAV_character_set", t.ui.BDAV_character_set)
      .num("ref_to_menu_thumbnail_index", t.ui.ref_to_menu_thumbnail_index)
      .num("BDAV_name_length", t.ui.BDAV_name_length)
      .raw("BDAV_name", quoted(t.ui.BDAV_name, t.ui.BDAV_name_length))
      .num("number_of_PlayLists", t.table.number_of_PlayLists)
      .raw("PlayList_file_name", array(t.table.names, [](const BDAV_PLAYLIST_NAME& n) {
             // Ten bytes are exactly a name such as 00001.rpls, so a name that fills its field
             // needs no terminator.
             return quoted(reinterpret_cast<const uint8_t*>(n.data()), strnlen(n.data(), 10));
           }))
      .str();
}

// The playlist name is cut by its stored length, while the type, version and clip name fields end
// at their first zero. Date and duration hold a digit per byte and go through digits. Play items
// and marks become nested objects in file order.
std::string playlist_line(const std::string& file, const _BDAV_PLAYLIST_FILE& f) {
  const _BDAV_UIAPPINFOPLAYLIST& ui = f.ui;
  return Line()
      .raw("file", quoted(file))
      .raw("type_indicator", field_text(f.type_indicator))
      .raw("version_number", field_text(f.version_number))
      .num("PlayList_start_address", f.PlayList_start_address)
      .num("PlayListMark_start_address", f.PlayListMark_start_address)
      .raw("record_time_and_date", digits(ui.record_time_and_date, sizeof ui.record_time_and_date))
      .raw("duration", digits(ui.duration, sizeof ui.duration))
      .num("maker_ID", ui.maker_ID)
      .num("channel_number", ui.channel_number)
      .raw("PlayList_name", quoted(ui.PlayList_name, ui.PlayList_name_length))
      .num("CPI_type", f.playlist.CPI_type)
      .num("number_of_PlayItems", f.playlist.number_of_PlayItems)
      .raw("PlayItems", array(f.playlist.items, [](const _BDAV_PLAYITEM& p) {
             return Line()
                 .raw("Clip_Information_file_name", field_text(p.Clip_Information_file_name))
                 .raw("Clip_codec_identifier", field_text(p.Clip_codec_identifier))
                 .num("connection_condition", p.connection_condition)
                 .num("ref_to_STC_id", p.ref_to_STC_id)
                 .num("IN_time", p.IN_time)
                 .num("OUT_time", p.OUT_time)
                 .str();
           }))
      .num("number_of_PlayList_marks", f.mark.number_of_PlayList_marks)
      .raw("PlayListMarks", array(f.mark.marks, [](const _BDAV_PLAYLISTMARK_INFO& m) {
             return Line()
                 .num("mark_type", m.mark_type)
                 .num("ref_to_PlayItem_id", m.ref_to_PlayItem_id)
                 .num("mark_time_stamp", m.mark_time_stamp)
                 .num("entry_ES_PID", m.entry_ES_PID)
                 .num("ref_to_thumbnail_index", m.ref_to_thumbnail_index)
                 .str();
           }))
      .str();
}

// Sequences and programs are nested with array, one level inside the other. The EP map is built by
// hand at the end, because its entries and their maps lie in two parallel vectors and array walks
// only one.
std::string clip_line(const std::string& file, const _BDAV_CLPI& c) {
  const _BDAV_CLIPINFO& ci = c.clip_info;
  const _BDAV_TS_TYPE_INFO_BLOCK& ts = ci.TS_type_info_block;
  Line line;
  line.raw("file", quoted(file))
      .raw("type_indicator", field_text(c.type_indicator))
      .raw("version_number", field_text(c.version_number))
      .num("Clip_stream_type", ci.Clip_stream_type)
      .num("TS_recording_rate", ci.TS_recording_rate)
      .num("number_of_source_packets", ci.number_of_source_packets)
      .num("Validity_flags", ts.Validity_flags)
      .raw("Format_identifier", field_text(ts.Format_identifier))
      .raw("Network_information", quoted(ts.Network_information, sizeof ts.Network_information))
      .num("number_of_ATC_sequences", c.sequence_info.number_of_ATC_sequences)
      .raw("ATC_sequences", array(c.sequence_info.atc, [](const _BDAV_ATC_SEQUENCE& a) {
             return Line()
                 .num("SPN_ATC_start", a.SPN_ATC_start)
                 .num("number_of_STC_sequences", a.number_of_STC_sequences)
                 .raw("STC_sequences", array(a.stc, [](const _BDAV_STC_SEQUENCE& s) {
                        return Line()
                            .num("PCR_PID", s.PCR_PID)
                            .num("SPN_STC_start", s.SPN_STC_start)
                            .num("presentation_start_time", s.presentation_start_time)
                            .num("presentation_end_time", s.presentation_end_time)
                            .str();
                      }))
                 .str();
           }))
      .num("number_of_program_sequences", c.program_info.number_of_program_sequences)
      .raw("program_sequences", array(c.program_info.programs, [](const _BDAV_PROGRAM_SEQUENCE& p) {
             return Line()
                 .num("SPN_program_sequence_start", p.SPN_program_sequence_start)
                 .num("program_map_PID", p.program_map_PID)
                 .num("number_of_streams_in_ps", p.number_of_streams_in_ps)
                 .raw("streams", array(p.streams, [](const _BDAV_PROGRAM_STREAM& s) {
                        return Line()
                            .num("stream_PID", s.stream_PID)
                            .num("stream_coding_type", s.coding.stream_coding_type)
                            .num("video_format", s.coding.video_format)
                            .num("frame_rate", s.coding.frame_rate)
                            .num("aspect_ratio", s.coding.aspect_ratio)
                            .num("audio_presentation_type", s.coding.audio_presentation_type)
                            .num("sampling_frequency", s.coding.sampling_frequency)
                            .str();
                      }))
                 .str();
           }))
      .num("CPI_type", c.cpi.CPI_type)
      .num("number_of_stream_PID_entries", c.cpi.ep_map.number_of_stream_PID_entries);
  std::string maps = "[";
  // Entry i describes map i. Stopping at the shorter vector keeps both indexes in range when their
  // sizes differ.
  for (size_t i = 0; i < c.cpi.ep_map.entries.size() && i < c.cpi.ep_map.maps.size(); ++i) {
    const _BDAV_EP_MAP_ENTRY_INFO& e = c.cpi.ep_map.entries[i];
    const _BDAV_EP_MAP_FOR_ONE_STREAM_PID& m = c.cpi.ep_map.maps[i];
    maps += (i ? "," : "") + Line()
                                 .num("stream_PID", e.stream_PID)
                                 .num("EP_stream_type", e.EP_stream_type)
                                 .num("number_of_EP_coarse_entries", e.number_of_EP_coarse_entries)
                                 .num("number_of_EP_fine_entries", e.number_of_EP_fine_entries)
                                 .raw("EP_coarse", array(m.coarse, [](const _BDAV_EP_COARSE& x) {
                                        // Coarse entries are printed as bare triples of fine id,
                                        // PTS and SPN, without keys, which keeps a long map short.
                                        return "[" + std::to_string(x.ref_to_EP_fine_id) + "," +
                                               std::to_string(x.PTS_EP_coarse) + "," + std::to_string(x.SPN_EP_coarse) + "]";
                                      }))
                                 .raw("EP_fine", array(m.fine, [](const _BDAV_EP_FINE& x) {
                                        // Fine entries are triples as well, but start with the
                                        // I-picture end offset in place of an id.
                                        return "[" + std::to_string(x.I_end_position_offset) + "," +
                                               std::to_string(x.PTS_EP_fine) + "," + std::to_string(x.SPN_EP_fine) + "]";
                                      }))
                                 .str();
  }
  return line.raw("EP_map", maps + "]").str();
}

// DV clips are kept by the loader in a list of their own with a different record type, so they get
// a line with fewer fields.
std::string dv_clip_line(const std::string& file, const _BDAV_DV_CLPI& c) {
  return Line()
      .raw("file", quoted(file))
      .raw("type_indicator", field_text(c.type_indicator))
      .raw("version_number", field_text(c.version_number))
      .num("Clip_stream_type", c.clip_info.Clip_stream_type)
      .num("number_of_entries", c.sequence_info.number_of_entries)
      .str();
}

// A picture is printed as five bare numbers: thumbnail index, block number, size, width and
// height. The same callback serves both thumbnail lists, whose counts are printed separately as
// stored in the file.
std::string tidx_line(const std::string& file, const _BDAV_MENU_OR_MARK_TIDX& t) {
  auto entries = [](const _BDAV_PICTURE_INFO& e) {
    return "[" + std::to_string(e.thumbnail_index) + "," + std::to_string(e.block_number) + "," +
           std::to_string(e.picture_size) + "," + std::to_string(e.picture_width) + "," +
           std::to_string(e.picture_height) + "]";
  };
  return Line()
      .raw("file", quoted(file))
      .raw("type_indicator", field_text(t.type_indicator))
      .raw("version_number", field_text(t.version_number))
      .num("length", t.table_length)
      .num("number_of_thumbnails_1", t.number_of_thumbnails_1)
      .num("number_of_blocks_1", t.number_of_blocks_1)
      .num("number_of_thumbnails_2", t.number_of_thumbnails_2)
      .num("number_of_blocks_2", t.number_of_blocks_2)
      .num("block_size", t.block_size_kib)
      .raw("thumbnails_1", array(t.first, entries))
      .raw("thumbnails_2", array(t.second, entries))
      .str();
}

}  // namespace

// Files are read and printed one after another, and the first one refused ends the run. The lines
// before it are then out already, so output followed by status 3 is a partial listing.
int bdav_probe_load(int argc, char** argv) {
  if (argc != 3) return usage("load needs DIR");
  const fs::path dir = argv[2], bdav = dir / "BDAV";
  std::error_code e;
  if (!fs::is_directory(bdav, e)) return usage("no BDAV folder in " + dir.string());
  // The files in a fixed order: info.bdav, the index and picture files, the playlists, the
  // clip information.
  std::vector<std::string> files;
  // A file of this list that does not exist is passed over without a message, since a database
  // need not have thumbnails.
  for (const char* name : {"info.bdav", "menu.tidx", "mark.tidx", "menu.tdt1", "menu.tdt2", "mark.tdt1", "mark.tdt2"})
    if (fs::is_regular_file(bdav / name, e)) files.push_back(std::string("BDAV/") + name);
  for (const char* folder : {"PLAYLIST", "CLIPINF"}) {
    std::vector<std::string> names;
    if (fs::is_directory(bdav / folder, e))
      for (const fs::directory_entry& f : fs::directory_iterator(bdav / folder, e))
        if (f.is_regular_file(e)) names.push_back(f.path().filename().string());
    // A directory iterator gives no particular order. Sorting makes the output repeatable, and the
    // zero-padded numbers make text order the same as number order.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) files.push_back(std::string("BDAV/") + folder + "/" + n);
  }
  // These three loaders live through the whole loop and gather what they load, so the newest entry
  // is the last one in their lists. info.bdav gets a fresh loader of its own.
  CMenuMarkEng thumbnails;
  CPlayListLoader playlists;
  CBDAVClipLoader clips;
  for (const std::string& file : files) {
    Bytes b;
    if (!read_file(dir / file, &b)) return usage("cannot read " + (dir / file).string());
    const std::string name = fs::path(file).filename().string();
    const uint32_t n = static_cast<uint32_t>(b.size());
    const uint8_t* data = b.empty() ? nullptr : b.data();
    static const uint8_t kEmpty[1] = {0};
    // An empty file has no bytes to point at; the loaders still receive a valid pointer, together
    // with length 0.
    if (!data) data = kEmpty;
    // Taken from the file name, so 00002.clpi gives 2. It is passed on for playlists and clip
    // information alone.
    const uint32_t number = CUMEUtility::Change_ISO646_to_ul(name.c_str());
    if (name == "info.bdav") {
      CInfoBdavLoader loader;
      if (const int32_t r = loader.LoadInfo_bdav(data, n); r != 0) return failed(file, "LoadInfo_bdav", r);
      std::printf("%s\n", info_line(file, loader.Table()).c_str());
    } else if (name == "menu.tidx" || name == "mark.tidx") {
      // The second letter tells the two names apart: a in mark.tidx, e in menu.tidx.
      const uint32_t kind = name[1] == 'a' ? THUMBNAIL_MARK : THUMBNAIL_MENU;
      if (const int32_t r = thumbnails.LoadMenuMarkTIDX(data, n, kind, 0); r != 0) return failed(file, "LoadMenuMarkTIDX", r);
      std::printf("%s\n", tidx_line(file, thumbnails.Loaded().back().tidx).c_str());
    } else if (CUMEUtility::DecideNameType(name.c_str()) >= 0) {
      // Picture files are not parsed. The division drops a remainder, so a partial block at the
      // end is not counted.
      Line().raw("file", quoted(file)).num("bytes", n).num("blocks", n / CUMEUtility::kBlockBytes).print();
    } else if (file.find("/PLAYLIST/") != std::string::npos) {
      // Type 2 is a user playlist, and whatever else lies in PLAYLIST is loaded as a real one.
      const uint32_t type = CUMEUtility::DecideType(name.c_str(), 0) == 2 ? BDAV_PLAYLIST_VIRTUAL : BDAV_PLAYLIST_REAL;
      if (const int32_t r = playlists.LoadPlayListFile(data, n, type, number); r != 0)
        return failed(file, "LoadPlayListFile", r);
      std::printf("%s\n", playlist_line(file, playlists.Entries().back().file).c_str());
    } else {
      // LoadClpi does not tell which list it filled, so the count of DV clips is noted beforehand.
      // If it has grown, the clip is the last of DVClips, otherwise the last of Clips.
      const size_t before = clips.DVClips().size();
      if (const int32_t r = clips.LoadClpi(data, n, number); r != 0) return failed(file, "LoadClpi", r);
      if (clips.DVClips().size() > before) std::printf("%s\n", dv_clip_line(file, clips.DVClips().back().clpi).c_str());
      else std::printf("%s\n", clip_line(file, clips.Clips().back().clpi).c_str());
    }
  }
  return 0;
}
