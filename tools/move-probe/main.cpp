// move-probe: the move engine through its C interface (QVMC_, exported by TolvaMain), as the
// disc writer's move job drives it. One JSON line per call result
// ({"call":"QVMC_StartMove","result":"0x00000000","t":…}) and per event of the callback
// ({"event":5,"param1":…,"param2":…,"t":…}); "t" is milliseconds since the probe started.
//   move-probe drives --format T             {"index","name"} per drive
//   move-probe select N --format T           the selection and its select result
//   move-probe media N --format T            {"media":{…}} and {"av_format":{…}}
//   move-probe move N --format T [--service SID] [--title TEXT] [--format-disc] [--split MS]
//              [--chunk BYTES] [--next-disc IMAGE]... FILE...
//                                            one move per 188-byte TS file, fed in chunks of
//                                            1,925,120 bytes; QVMC_EndMove(1) after each file and
//                                            QVMC_CloseDisc (waiting for event 151) after the last;
//                                            --format-disc formats the disc at the first move (and
//                                            each further disc at its resume). When the engine
//                                            suspends for a full disc (or a play-item limit), the
//                                            disc is paused (QVMC_PauseMove(1)) and ejected, the
//                                            next --next-disc image is put into the simulated
//                                            drive (its PATH.ctl; drive N is the Nth drive of
//                                            QUARN_SIM_DRIVES, with QUARN_SIM_DRIVES_ONLY=1), and
//                                            once it is in (event 103) the move resumes on it
//   move-probe pull N --format T FILE        QVMC_PullMoveStream, waiting for its end
//   move-probe close N                       QVMC_CloseDisc, waiting for event 151
//   move-probe bdav N | bdav --image FILE    the disc summary of the BDAV database of drive N's
//                                            disc (or of a BD-RE image, read through a simulated
//                                            drive of its own): {"playlist":N,"kind":"real"|"user",
//                                            "name","first_clip","play_items","marks"} per playlist
//                                            in info.bdav's order, then {"disc":{…}} with the totals
// T is the move format type: 1 DVD-VR, 2 BDAV on DVD, 4 BDAV on BD (also dvdvr, bdav-dvd,
// bdav-bd). Exit status 1 when a call failed, 2 for a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/disc_edit.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/move/engine/qvmc.h"
#include "disc-writer/udf/front-end/od_file_system.h"
#include "platform/scsi/drive_catalog.h"
#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/logical_volume.h"
#include "tools/testing/json_text.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();
std::mutex g_out;
bool g_failed = false;

long long Ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
}

void Line(const std::string& body) {
  std::lock_guard<std::mutex> hold(g_out);
  std::printf("{%s,\"t\":%lld}\n", body.c_str(), Ms());
  std::fflush(stdout);
}

std::string Quote(const std::string& s) { return quarn::testing::json_quote(s); }

QVMC_Err Call(const char* name, QVMC_Err r, const std::string& more = "") {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", uint32_t(r));
  Line("\"call\":\"" + std::string(name) + "\",\"result\":\"" + hex + "\"" + more);
  if (r < 0) g_failed = true;
  return r;
}

// The events, and a wait for one of them.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, int64_t>> seen;  // event, param1
  // Waits for an event from the `from`th on that `match` takes.
  template <class Match>
  bool Wait(size_t from, int seconds, Match match) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
      for (size_t i = from; i < seen.size(); ++i)
        if (match(seen[i].first, seen[i].second)) return true;
      return false;
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return seen.size();
  }
} g_events;

void OnEvent(uint32_t event, int64_t param1, int64_t param2, void*) {
  Line("\"event\":" + std::to_string(event) + ",\"param1\":" + std::to_string(param1) +
       ",\"param2\":" + std::to_string(param2));
  std::lock_guard<std::mutex> hold(g_events.lock);
  g_events.seen.push_back({event, param1});
  g_events.changed.notify_all();
}

struct Options {
  uint32_t format = QVMC_FORMAT_BDAV_BD;
  uint16_t service = 0;
  std::string title;
  bool formatDisc = false;
  uint32_t split = 0;
  uint32_t chunk = 1925120;  // 640 blocks of 3,008 bytes
  std::vector<std::string> nextDiscs;  // images of the further discs, in order
  std::vector<std::string> files;
};

bool ParseNumber(const char* text, uint64_t* out) {
  char* end = nullptr;
  *out = std::strtoull(text, &end, 0);
  return end && *end == 0 && end != text;
}

bool ParseFormat(const std::string& t, uint32_t* out) {
  if (t == "1" || t == "dvdvr") *out = QVMC_FORMAT_DVDVR;
  else if (t == "2" || t == "bdav-dvd") *out = QVMC_FORMAT_BDAV_DVD;
  else if (t == "4" || t == "bdav-bd") *out = QVMC_FORMAT_BDAV_BD;
  else return false;
  return true;
}

bool ParseOptions(int argc, char** argv, int from, Options* o) {
  for (int i = from; i < argc; ++i) {
    const std::string a = argv[i];
    uint64_t n = 0;
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--format") {
      const char* v = next();
      if (!v || !ParseFormat(v, &o->format)) return false;
    } else if (a == "--service") {
      const char* v = next();
      if (!v || !ParseNumber(v, &n) || n > 0xFFFF) return false;
      o->service = uint16_t(n);
    } else if (a == "--title") {
      const char* v = next();
      if (!v) return false;
      o->title = v;
    } else if (a == "--format-disc") {
      o->formatDisc = true;
    } else if (a == "--split") {
      const char* v = next();
      if (!v || !ParseNumber(v, &n) || n > 0xFFFFFFFFu) return false;
      o->split = uint32_t(n);
    } else if (a == "--chunk") {
      const char* v = next();
      if (!v || !ParseNumber(v, &n) || n == 0 || n > 64u << 20) return false;
      o->chunk = uint32_t(n);
    } else if (a == "--next-disc") {
      const char* v = next();
      if (!v || !*v) return false;
      o->nextDiscs.push_back(v);
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      o->files.push_back(a);
    }
  }
  return true;
}

// The drive list first, as the move window reads it before it selects.
QVMC_Err Drives(QVMC_HANDLE h, const Options& o, uint32_t* count) {
  *count = 0;
  const QVMC_Err r = QVMC_GetAvailableDrives(h, o.format, count);
  return Call("QVMC_GetAvailableDrives", r, ",\"count\":" + std::to_string(*count));
}

QVMC_Err Select(QVMC_HANDLE h, uint32_t index, const Options& o) {
  uint32_t count = 0;
  if (Drives(h, o, &count) < 0) return QVMC_E_FAIL;
  QVMC_SELECT_RESULT_TYPE select = -1;
  const QVMC_Err r = QVMC_SelectDrive(h, o.format, index, 0, &select);
  return Call("QVMC_SelectDrive", r, ",\"select_result\":" + std::to_string(select));
}

void Media(QVMC_HANDLE h) {
  QVMC_MEDIA_INFO m{};
  if (Call("QVMC_GetMediaInformation", QVMC_GetMediaInformation(h, &m)) >= 0)
    Line("\"media\":{\"disc_type\":" + std::to_string(m.discType) + ",\"disc_status\":" + std::to_string(m.discStatus) +
         ",\"udf_revision\":" + std::to_string(m.udfRevision) + ",\"needs_format\":" + std::to_string(m.needsFormat) +
         ",\"can_format\":" + std::to_string(m.canFormat) + ",\"free_bytes\":" + std::to_string(m.freeBytes) +
         ",\"total_bytes\":" + std::to_string(m.totalBytes) + ",\"write_speeds\":" + std::to_string(m.writeSpeeds) +
         ",\"physical_size\":" + std::to_string(m.physicalSize) + ",\"layer_count\":" + std::to_string(m.layerCount) +
         "}");
  QVMC_AVFORMAT_INFO a{};
  if (Call("QVMC_GetAVFormatInformation", QVMC_GetAVFormatInformation(h, &a)) >= 0) {
    const std::string ascii(reinterpret_cast<char*>(a.titleAscii), std::min<uint32_t>(a.titleAsciiLength, 256));
    const std::string text(reinterpret_cast<char*>(a.titleText), std::min<uint32_t>(a.titleTextLength, 256));
    Line("\"av_format\":{\"av_format_type\":" + std::to_string(a.avFormatType) + ",\"title_ascii\":" + Quote(ascii) +
         ",\"title_text\":" + Quote(text) + ",\"title_char_set\":" + std::to_string(a.titleCharSet) +
         ",\"original_playlist_count\":" + std::to_string(a.originalPlaylistCount) +
         ",\"original_play_item_count\":" + std::to_string(a.originalPlayItemCount) +
         ",\"original_chapter_count\":" + std::to_string(a.originalChapterCount) +
         ",\"user_playlist_count\":" + std::to_string(a.userPlaylistCount) +
         ",\"user_play_item_count\":" + std::to_string(a.userPlayItemCount) +
         ",\"user_chapter_count\":" + std::to_string(a.userChapterCount) +
         ",\"can_append_title\":" + std::to_string(a.canAppendTitle) + "}");
  }
}

void SetText(QV_REPR_TEXT_INFO* t, const std::string& text) {
  *t = {};
  const size_t n = std::min<size_t>(text.size(), sizeof t->bLocalizedBuf);
  std::memcpy(t->bAsciiBuf, text.data(), std::min<size_t>(n, 4));
  t->asciiLength = uint32_t(std::min<size_t>(n, 4));
  std::memcpy(t->bLocalizedBuf, text.data(), n);  // ASCII is 8-unit code as it stands
  t->localizedLength = uint32_t(n);
  t->charSet = 1;
}

// Waits for the close's result (event 151).
void CloseAndWait(QVMC_HANDLE h) {
  const size_t from = g_events.Count();
  if (Call("QVMC_CloseDisc", QVMC_CloseDisc(h)) >= 0 &&
      !g_events.Wait(from, 900, [](uint32_t e, int64_t) { return e == QVMC_EVT_CLOSE_DISC_RESULT; })) {
    Line("\"timeout\":151");
    g_failed = true;
  }
}

// The simulated drive behind drive `index`: the index-th declaration of QUARN_SIM_DRIVES, as the
// drive list holds exactly those with QUARN_SIM_DRIVES_ONLY=1. False when there is none.
bool SimulatedDrive(uint32_t index, quarn::scsi::SimDeclaration* out) {
  const char* only = std::getenv("QUARN_SIM_DRIVES_ONLY");
  const char* declared = std::getenv("QUARN_SIM_DRIVES");
  if (!only || std::string(only) != "1" || !declared) return false;
  std::vector<quarn::scsi::SimDeclaration> drives;
  std::string error;
  if (!quarn::scsi::parse_sim_declaration(declared, &drives, &error) || index >= drives.size()) return false;
  *out = drives[index];
  return true;
}

// Takes the disc out of the simulated drive and puts the disc of `image` in, as a user changes
// discs: the eject through the engine, the insertion through the drive's control file. True once
// the file system reports the new medium (event 103).
bool ChangeDisc(QVMC_HANDLE h, uint32_t index, const std::string& image) {
  quarn::scsi::SimDeclaration drive;
  if (!SimulatedDrive(index, &drive)) {
    Line("\"next_disc\":" + Quote(image) + ",\"result\":\"no simulated drive\"");
    return false;
  }
  if (Call("QVMC_LoadEjectDisc", QVMC_LoadEjectDisc(h, 1)) < 0) return false;
  const size_t from = g_events.Count();
  FILE* ctl = std::fopen((drive.path + ".ctl").c_str(), "a");
  if (!ctl) {
    Line("\"next_disc\":" + Quote(image) + ",\"result\":\"no control file\"");
    return false;
  }
  const std::string line = "{\"insert\":" + Quote(quarn::scsi::kind_info(drive.kind).name) +
                           ",\"image\":" + Quote(image) + "}\n";
  const bool written = std::fputs(line.c_str(), ctl) >= 0;
  if (std::fclose(ctl) != 0 || !written) return false;
  Line("\"next_disc\":" + Quote(image));
  if (!g_events.Wait(from, 120, [](uint32_t e, int64_t) { return e == QVMC_EVT_MEDIUM_INSERTED; })) {
    Line("\"timeout\":103");
    return false;
  }
  return true;
}

// One file as one move (formatting the disc first when `format` is set), going on to the next
// discs of `o.nextDiscs` from `*nextDisc` on when a disc fills; false when the move could not go
// on.
bool MoveFile(QVMC_HANDLE h, uint32_t index, const Options& o, const std::string& path, bool format,
              size_t* nextDisc) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    Line("\"open\":" + Quote(path) + ",\"result\":\"failed\"");
    g_failed = true;
    return false;
  }
  QVMC_STREAM_CONFIG c{};
  SetText(&c.programTitle, o.title);
  c.serviceId = o.service;
  if (o.format == QVMC_FORMAT_DVDVR) {
    c.format.dvdvr.videoBitRateKbps = 6000;
    c.format.dvdvr.audioComponentTag = 255;
  }
  if (o.split) Call("QVMC_SetSplitPoint", QVMC_SetSplitPoint(h, o.split));
  _QVMC_MoveHandle_tag* move = nullptr;
  if (Call("QVMC_StartMove", QVMC_StartMove(h, format ? 1 : 0, &c, o.format, &move)) < 0) {
    std::fclose(f);
    return false;
  }
  std::vector<uint8_t> chunk(o.chunk);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    if (n == 0) break;
    QVMC_EVENT event = 0;
    int64_t p1 = 0, p2 = 0;
    const QVMC_Err r = QVMC_MoveStream(move, chunk.data(), uint32_t(n), &event, &p1, &p2);  // before the line
    Call("QVMC_MoveStream", r,
         ",\"event\":" + std::to_string(event) + ",\"param1\":" + std::to_string(p1) + ",\"param2\":" + std::to_string(p2));
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == QVMC_S_SUSPENDED) {
      // This disc is finished; a full disc or a play-item limit goes on to the next disc, when
      // there is one. The chunk in flight stays inside the engine and is written there.
      const bool full = event == QVMC_EVT_DISC_FULL || event == QVMC_EVT_ORIGINAL_PLAYITEM_MAX ||
                        event == QVMC_EVT_USER_DEFINED_PLAYITEM_MAX || event == QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC;
      if (Call("QVMC_PauseMove", QVMC_PauseMove(move, 1)) < 0 || !full || *nextDisc >= o.nextDiscs.size() ||
          !ChangeDisc(h, index, o.nextDiscs[(*nextDisc)++]) ||
          Call("QVMC_ResumeMove", QVMC_ResumeMove(move, o.formatDisc ? 1 : 0)) < 0) {
        ok = false;
        break;
      }
    }
  }
  std::fclose(f);
  Call("QVMC_EndMove", QVMC_EndMove(move, ok ? 1 : 0));
  return ok;
}

// The disc summary of the BDAV database on drive `index`'s disc, read as the format object reads
// it: the directory loader's images of info.bdav and the playlists, summed up by BDAVGDI_.
void Bdav(uint32_t index) {
  void* made = nullptr;
  if (Call("CreateODFSInstance", CreateODFSInstance(nullptr, &made)) < 0 || !made) return;
  IQvFileSystem* fs = static_cast<IQvFileSystem*>(made);
  uint32_t reserved = 0, status = 0, count = 0;
  fs->GetAvailableDrives(QVMC_FORMAT_BDAV_BD, &count);  // the list that selection indexes
  const HRESULT selected = fs->SelectDrive(QVMC_FORMAT_BDAV_BD, 0, index, &reserved, &status);
  Call("SelectDrive", selected, ",\"mount_status\":" + std::to_string(status));
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  BDAVGDI_HANDLE summary = nullptr;
  BDAVGDI_DISC_INFORMATION* info = nullptr;
  const bool loaded = selected >= 0 && Call("GetBDAVInfoFileList", loader.GetBDAVInfoFileList(fs, &images)) >= 0 && images;
  if (loaded && images->info_bdav.data.empty()) {
    Line("\"disc\":null");  // no BDAV database on the disc
  } else if (loaded && Call("BDAVGDI_createHandle", BDAVGDI_createHandle(&summary)) >= 0 &&
      Call("BDAVGDI_getDiscInformation", BDAVGDI_getDiscInformation(summary, images, &info)) >= 0 && info) {
    auto text = [](const uint8_t* bytes, uint32_t length, size_t most) {
      return Quote(std::string(reinterpret_cast<const char*>(bytes), std::min<size_t>(length, most)));
    };
    for (const BDAVGDI_PLAYLIST_INFORMATION& p : info->playlists)
      Line("\"playlist\":" + std::to_string(p.playlist_number) + ",\"kind\":\"" +
           (p.user_playlist ? "user" : "real") + "\",\"name\":" + text(p.name, p.name_length, sizeof p.name) +
           ",\"first_clip\":" + std::to_string(p.first_clip_number) + ",\"play_items\":" +
           std::to_string(p.play_items) + ",\"marks\":" + std::to_string(p.marks));
    Line("\"disc\":{\"name\":" + text(info->name, info->name_length, sizeof info->name) +
         ",\"playlists\":" + std::to_string(info->number_of_playlists) +
         ",\"real_playlists\":" + std::to_string(info->real_playlists) +
         ",\"user_playlists\":" + std::to_string(info->user_playlists) +
         ",\"play_items\":" + std::to_string(info->total_play_items) +
         ",\"marks\":" + std::to_string(info->total_marks) + "}");
  }
  if (summary) BDAVGDI_deleteHandle(summary);
  fs->SelectDrive(QVMC_FORMAT_BDAV_BD, 0, 0xFFFFFFFFu, &reserved, &status);
  fs->Release();
}

// A BD-RE image as the disc of a simulated drive of the probe's own: a folder of its own holds a
// link to the image and the disc's state (a disc of the image's size, formatted over all of it),
// so the image's own drive state is left alone. The folder, or "" when it cannot be made.
std::string SimulateImage(const std::string& image) {
  struct stat st {};
  if (image.empty() || stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 2048 * 512) return "";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/move-probe-XXXXXX";
  if (!mkdtemp(dir.data())) return "";
  char* absolute = realpath(image.c_str(), nullptr);
  const bool linked = absolute && symlink(absolute, (dir + "/disc.img").c_str()) == 0;
  std::free(absolute);
  FILE* state = linked ? std::fopen((dir + "/disc.img.state").c_str(), "w") : nullptr;
  if (!state) {
    rmdir(dir.c_str());
    return "";
  }
  std::fprintf(state,
               "{\"drive\":{},\"disc\":{\"kind\":\"bd-re\",\"sectors\":%lld,\"formatted\":true,"
               "\"format_type\":0,\"formatted_blocks\":%lld}}\n",
               static_cast<long long>(st.st_size / 2048), static_cast<long long>(st.st_size / 2048));
  std::fclose(state);
  setenv("QUARN_SIM_DRIVES", ("bd-re:" + dir + "/disc.img").c_str(), 1);
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  return dir;
}

// Removes SimulateImage's folder and what the drive left in it (never the image itself).
void RemoveSimulation(const std::string& dir) {
  for (const char* name : {"/disc.img", "/disc.img.state", "/disc.img.ctl", "/disc.img.disc.state", "/disc.img.cmdlog"})
    unlink((dir + name).c_str());
  rmdir(dir.c_str());
}

int Usage() {
  std::fprintf(stderr,
               "usage: move-probe drives|select N|media N|move N|pull N|close N|bdav N|bdav --image FILE [--format T] "
               "[--service SID] "
               "[--title TEXT] [--format-disc] [--split MS] [--chunk BYTES] [--next-disc IMAGE]... [FILE...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  uint64_t index = 0;
  int from = 2;
  std::string simulation;
  if (command == "bdav" && argc == 4 && std::string(argv[2]) == "--image") {
    // Before anything finds the drives: the image's drive is the only one.
    simulation = SimulateImage(argv[3]);
    if (simulation.empty()) {
      std::fprintf(stderr, "move-probe: %s is no disc image\n", argv[3]);
      return 2;
    }
    from = argc;
  } else if (command != "drives") {
    if (argc < 3 || !ParseNumber(argv[2], &index)) return Usage();
    from = 3;
  }
  Options o;
  if (!ParseOptions(argc, argv, from, &o)) return Usage();

  // A medium's file system is the logical volume of its disc, a blank DVD-R's the disc-at-once
  // proxy, as the disc writer's start-up installs them.
  InstallLogicalVolume();
  InstallDAOFileSystem();
  QVMC_HANDLE h = nullptr;
  if (Call("QVMC_CreateHandle", QVMC_CreateHandle(&h, nullptr)) < 0) return 1;
  QVMC_SetEventSink(h, OnEvent, nullptr);
  if (command == "drives") {
    uint32_t count = 0;
    Drives(h, o, &count);
    for (uint32_t i = 0; i < count; ++i) {
      char name[256] = {};
      if (QVMC_GetDriveName(h, o.format, i, name, sizeof name) >= 0)
        Line("\"index\":" + std::to_string(i) + ",\"name\":" + Quote(name));
    }
  } else if (command == "select") {
    Select(h, uint32_t(index), o);
  } else if (command == "media") {
    if (Select(h, uint32_t(index), o) >= 0) Media(h);
  } else if (command == "move") {
    if (o.files.empty()) return Usage();
    if (Select(h, uint32_t(index), o) >= 0) {
      bool moved = true;
      size_t nextDisc = 0;
      // --format-disc formats the disc for the first move only: a later one would erase the
      // moves before it.
      for (size_t i = 0; i < o.files.size(); ++i)
        moved = MoveFile(h, uint32_t(index), o, o.files[i], o.formatDisc && i == 0, &nextDisc) && moved;
      if (moved) CloseAndWait(h);
    }
  } else if (command == "pull") {
    if (o.files.size() != 1) return Usage();
    if (Select(h, uint32_t(index), o) >= 0) {
      QVMC_STREAM_CONFIG c{};
      c.serviceId = o.service;
      _QVMC_MoveHandle_tag* move = nullptr;
      if (Call("QVMC_StartMove", QVMC_StartMove(h, o.formatDisc ? 1 : 0, &c, o.format, &move)) >= 0) {
        const std::wstring wide(o.files[0].begin(), o.files[0].end());
        const size_t seen = g_events.Count();
        if (Call("QVMC_PullMoveStream", QVMC_PullMoveStream(h, wide.c_str())) >= 0) {
          // The pull ends with 15 (100), 16 or 17.
          if (!g_events.Wait(seen, 3600, [](uint32_t e, int64_t p1) {
                return (e == QVMC_EVT_PROGRESS_SOURCE_POS && p1 == 100) || e == QVMC_EVT_TASK_ABNORMAL_CLOSE ||
                       e == QVMC_EVT_TASK_USER_ABORT;
              })) {
            Line("\"timeout\":15");
            g_failed = true;
          }
        }
        Call("QVMC_EndMove", QVMC_EndMove(move, 1));
      }
    }
  } else if (command == "close") {
    if (Select(h, uint32_t(index), o) >= 0) CloseAndWait(h);
  } else if (command == "bdav") {
    Bdav(uint32_t(index));
  } else {
    QVMC_DestroyHandle(h);
    return Usage();
  }
  Call("QVMC_DestroyHandle", QVMC_DestroyHandle(h));
  if (!simulation.empty()) RemoveSimulation(simulation);
  return g_failed ? 1 : 0;
}
