#include "tools/live-probe/live_probe_download.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "tools/probe-harness/probe_harness.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/epg/board_model.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"

namespace live_probe {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<_event_t> g_heard;  // completions and progress notices, in arrival order

std::string json_text(const char* s) {
  std::string o = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      o += '\\';
      o += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", *p);
      o += b;
    } else {
      o += static_cast<char>(*p);
    }
  }
  return o + "\"";
}

std::string hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string o;
  for (size_t i = 0; i < n; ++i) {
    o += kDigits[p[i] >> 4];
    o += kDigits[p[i] & 15];
  }
  return o;
}

std::string utf8(const uint8_t* p, size_t n) {
  char text[1201] = {};
  EightUnitCodeToUTF8(text, int(sizeof text), p, int(n));
  return text;
}

bool parse_wave(const std::string& w, int* out) {
  if (w == "terrestrial") return *out = 1, true;
  if (w == "bs") return *out = 2, true;
  if (w == "cs") return *out = 3, true;
  uint32_t n = 0;
  if (!quarn::probe::parse_number(w, &n) || n < 1 || n > 3) return false;
  *out = int(n);
  return true;
}

// The first heard event of that type from index `from` on, within ms.
bool wait_heard(uint32_t type, size_t from, int ms, _event_t* out) {
  std::unique_lock<std::mutex> lk(g_mu);
  return g_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
    for (size_t i = from; i < g_heard.size(); ++i)
      if (g_heard[i].header.type == type) {
        *out = g_heard[i];
        return true;
      }
    return false;
  });
}
size_t heard_count() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_heard.size();
}

_event_t request(quarn::probe::LiveHarness& harness, uint32_t type, uint16_t* txn, uint64_t p0 = 0,
                 uint64_t p1 = 0) {
  _event_t e;
  drtpfevent_initialize(&e, type, ++*txn, uint16_t(harness.queue()), p0, p1, 0, 0, 0);
  drtpfevent_post(gDtvQueue.load(), e);
  return e;
}

int run_logos(const DownloadVerb& v, const std::function<void(const std::string&)>& print) {
  mkdir(v.out.c_str(), 0755);
  uint32_t files = 0;
  bool failed = false;
  for (uint32_t sid = 0; sid <= 0xFFFF && !failed; ++sid) {
    for (uint32_t type : {2u, 5u}) {
      const uint8_t* data = nullptr;
      const uint32_t n = DRT_Model_Download_GetLogoData(uint16_t(sid), type, &data, v.wave);
      if (n != 0 && data != nullptr) {
        const std::string path = v.out + "/" + std::to_string(sid) + "-" + std::to_string(type) + ".png";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, n, f) != n) failed = true;
        if (f != nullptr) std::fclose(f);
        if (!failed) files++;
      }
      DRT_Model_Download_ReleaseLogoData(v.wave);
    }
  }
  if (failed) std::fprintf(stderr, "live-probe: cannot write logos into %s\n", v.out.c_str());
  print("{\"summary\":\"logos\",\"wave\":" + std::to_string(v.wave) + ",\"files\":" + std::to_string(files) + "}");
  return failed ? 1 : 0;
}

int run_board(quarn::probe::LiveHarness& harness, const DownloadVerb& v,
              const std::function<void(const std::string&)>& print, uint16_t* txn) {
  const size_t from = heard_count();
  request(harness, M_BOARD_REQUEST_START, txn, v.network, v.tsid);
  _event_t reply{};
  if (!harness.wait_reply(M_BOARD_REPLY_START, &reply, 20000)) {
    std::fprintf(stderr, "live-probe: no reply to the board scan\n");
    return 1;
  }
  uint32_t result = uint32_t(reply.params[0]);
  if (result == 0) {
    _event_t done{};
    if (!wait_heard(M_NOTIFY_BOARD_COMPLETED, from, 120000, &done)) {
      std::fprintf(stderr, "live-probe: the board scan did not complete\n");
      return 1;
    }
    result = uint32_t(done.params[0]);
  }
  std::string boards;
  const BoardInfoList_t* list = nullptr;
  if (DRTPF_Model_Board_GetBoardInfoList(&list) == 0) {
    for (uint32_t i = 0; i < list->numberOfBoards && i < kBoards; ++i) {
      const BoardInfo_t& b = list->board[i];
      if (b.information_id == 0) continue;  // an empty slot
      const size_t tl = b.title_length > kBoardTitleBytes ? kBoardTitleBytes : b.title_length;
      const size_t xl = b.text_length > kBoardTextBytes ? kBoardTextBytes : b.text_length;
      if (!boards.empty()) boards += ",";
      boards += "{\"information_id\":" + std::to_string(b.information_id) + ",\"title_hex\":\"" +
                hex(b.title, tl) + "\",\"text_hex\":\"" + hex(b.text, xl) + "\",\"title\":" +
                json_text(utf8(b.title, tl).c_str()) + ",\"text\":" + json_text(utf8(b.text, xl).c_str()) + "}";
    }
    DRTPF_Model_Board_ReleaseBoardInfoList();
  }
  print("{\"summary\":\"board\",\"result\":" + std::to_string(result) + ",\"boards\":[" + boards + "]}");
  return result == 0 ? 0 : 1;
}

int run_download(quarn::probe::LiveHarness& harness, const DownloadVerb& v,
                 const std::function<void(const std::string&)>& print, uint16_t* txn) {
  const size_t from = heard_count();
  request(harness, M_DOWNLOAD_REQUEST_START_DOWNLOAD, txn, v.dl_kind);
  _event_t reply{};
  if (!harness.wait_reply(M_DOWNLOAD_REPLY_START_DOWNLOAD, &reply, 20000)) {
    std::fprintf(stderr, "live-probe: no reply to the download request\n");
    return 1;
  }
  const uint32_t result = uint32_t(reply.params[0]);
  int64_t progress = -1;
  _event_t p{};
  // Progress 4 ends a download, 1 a failed one; other notices report on the way.
  size_t at = from;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(v.seconds);
  while (result == 0 && progress < 0 && std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!wait_heard(M_NOTIFY_DOWNLOAD_PROGRESS, at, int(left.count()), &p)) break;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      while (at < g_heard.size() && g_heard[at].header.type != M_NOTIFY_DOWNLOAD_PROGRESS) ++at;
      ++at;
    }
    if (p.params[0] == 4 || p.params[0] == 1) progress = int64_t(p.params[0]);
  }
  print("{\"summary\":\"download\",\"kind\":" + std::to_string(v.dl_kind) + ",\"result\":" +
        std::to_string(result) + ",\"progress\":" + std::to_string(progress) + "}");
  return result == 0 && progress == 4 ? 0 : 1;
}

}  // namespace

bool is_download_verb(const std::string& w) {
  return w == "logos" || w == "board" || w == "download" || w == "oad";
}

bool parse_download_verb(const std::string& verb, int argc, char** argv, int* i,
                         const std::function<bool(const std::string&)>& is_verb, DownloadVerb* out,
                         std::string* why) {
  *out = DownloadVerb{};
  out->kind = verb == "logos" ? DownloadVerb::Logos
              : verb == "board" ? DownloadVerb::Board
              : verb == "download" ? DownloadVerb::Download
                                   : DownloadVerb::Oad;
  bool have_network = false, have_tsid = false, have_kind = false;
  while (*i < argc && !is_verb(argv[*i])) {
    const std::string a = argv[(*i)++];
    if (*i >= argc) return *why = "missing value of " + a, false;
    const std::string value = argv[(*i)++];
    uint32_t n = 0;
    const bool number = quarn::probe::parse_number(value, &n);
    if (out->kind == DownloadVerb::Logos && a == "--wave") {
      if (!parse_wave(value, &out->wave)) return *why = "bad --wave", false;
    } else if (out->kind == DownloadVerb::Logos && a == "--out") {
      if (value.empty()) return *why = "bad --out", false;
      out->out = value;
    } else if (out->kind == DownloadVerb::Board && a == "--network") {
      if (!number || n > 0xFFFF) return *why = "bad --network", false;
      out->network = n, have_network = true;
    } else if (out->kind == DownloadVerb::Board && a == "--tsid") {
      if (!number || n > 0xFFFF) return *why = "bad --tsid", false;
      out->tsid = n, have_tsid = true;
    } else if (out->kind == DownloadVerb::Download && a == "--kind") {
      if (!number || n > 1) return *why = "bad --kind", false;
      out->dl_kind = n, have_kind = true;
    } else if (out->kind == DownloadVerb::Download && a == "--seconds") {
      if (!number || n == 0 || n > 3600) return *why = "bad --seconds", false;
      out->seconds = n;
    } else {
      return *why = "unknown option " + a + " of " + verb, false;
    }
  }
  if (out->kind == DownloadVerb::Logos && (out->wave == 0 || out->out.empty()))
    return *why = "logos needs --wave and --out", false;
  if (out->kind == DownloadVerb::Board && !(have_network && have_tsid))
    return *why = "board needs --network and --tsid", false;
  if (out->kind == DownloadVerb::Download && !have_kind) return *why = "download needs --kind", false;
  return true;
}

void register_download_models() { Download_RegisterModels(); }

void note_download_event(const _event_t& e) {
  if (e.header.type != M_NOTIFY_BOARD_COMPLETED && e.header.type != M_NOTIFY_DOWNLOAD_PROGRESS) return;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_heard.push_back(e);
  }
  g_cv.notify_all();
}

int run_download_verb(quarn::probe::LiveHarness& harness, const DownloadVerb& v,
                      const std::function<void(const std::string&)>& print, uint16_t* txn) {
  switch (v.kind) {
    case DownloadVerb::Logos: return run_logos(v, print);
    case DownloadVerb::Board: return run_board(harness, v, print, txn);
    case DownloadVerb::Download: return run_download(harness, v, print, txn);
    case DownloadVerb::Oad:
      print(std::string("{\"summary\":\"oad\",\"oad\":") + (DRTPF_Model_Download_IsOadPhase() ? "1" : "0") + "}");
      return 0;
  }
  return 1;
}

}  // namespace live_probe
