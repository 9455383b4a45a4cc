/*
 * Carries out the recorder verbs: a reservation is posted to the model queue and its reply
 * awaited, titles are read straight from the recorded contents, and play pulls a title's stream
 * into a file. The wait verb works on g_seen, which note_event fills under g_mu with the name of
 * each event it is given. Parsing checks the ranges that the later casts rely on, and relative
 * times are turned into seconds only when the reservation is made.
 */
#include "tools/live-probe/live_probe_recorder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/paths.h"
#include "tools/probe-harness/probe_harness.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace live_probe {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
// Holds one entry per event heard and not yet consumed. An event that came before its wait
// therefore still satisfies it, and two waits for the same name need two events.
std::multiset<std::string> g_seen;

std::string json_text(const char* s) { return "\"" + quarn::probe::json_escape(s) + "\""; }

// Searches depth first and returns the first match in directory order, or an empty string when
// nothing matches or the directory can't be opened. With the limit of 6 it looks in dir itself and
// six levels below it.
std::string find_file(const std::string& dir, const std::string& name, int depth = 0) {
  if (depth > 6) return "";
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n;
    struct stat st{};
    // lstat does not follow symbolic links, so a link to a directory is not descended into and
    // can't lead the search round in a loop.
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) found = find_file(p, name, depth + 1);
    else if (n == name) found = p;
    // Leaves the loop rather than the function, so that closedir still runs at each level of the
    // recursion.
    if (!found.empty()) break;
  }
  closedir(d);
  return found;
}

}  // namespace

bool is_recorder_verb(const std::string& w) {
  return w == "reserve" || w == "wait" || w == "titles" || w == "play";
}

// Takes a +N offset or a full date and time. With now at 1000, "+90" gives 1090, and "+0x10" gives
// 1016 where parse_number reads hex.
bool parse_rec_time(const std::string& text, int64_t now, int64_t* out) {
  if (!text.empty() && text[0] == '+') {
    uint32_t n = 0;
    if (!quarn::probe::parse_number(text.substr(1), &n)) return false;
    *out = now + n;
    return true;
  }
  _pmo_datetime_t dt{};
  char tail = 0;
  // The extra %c catches trailing text: a complete time converts exactly 6 fields, while one
  // followed by a "Z" converts 7 and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &dt.year, &dt.month, &dt.day, &dt.hour,
                  &dt.minute, &dt.second, &tail) != 6)
    return false;
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 || dt.hour > 23 || dt.minute > 59 ||
      dt.second > 59)
    return false;
  pmo_time_t t = 0;
  pmo_datetime_to_time(&dt, &t);  // runtime seconds count Japan time as it is written
  *out = t;
  return true;
}

// Each option is tied to its verb, so one that belongs to another verb is reported as unknown. On
// failure *why holds the message and *out may be partly filled.
bool parse_recorder_verb(const std::string& verb, int argc, char** argv, int* i,
                         const std::function<bool(const std::string&)>& is_verb, RecorderVerb* out,
                         std::string* why) {
  out->kind = verb == "reserve" ? RecorderVerb::Reserve
              : verb == "wait"  ? RecorderVerb::Wait
              : verb == "play"  ? RecorderVerb::Play
                                : RecorderVerb::Titles;
  if (out->kind == RecorderVerb::Play) {
    // Replaces the struct's default of 60, which is meant for wait; it has to come before the
    // option loop so that --seconds can still override it.
    out->seconds = 120;
    if (*i >= argc || !quarn::probe::parse_number(argv[*i], &out->uid) || out->uid == 0)
      return *why = "play needs a title's unique id", false;
    ++*i;
  }
  if (out->kind == RecorderVerb::Wait) {
    // The name must be there and must not look like a verb or an option, otherwise the next verb
    // on the line would be swallowed as an event name.
    if (*i >= argc || is_verb(argv[*i]) || argv[*i][0] == '-') return *why = "wait needs an event name", false;
    out->event_name = argv[(*i)++];
  }
  bool have_wave = false, have_service = false;
  while (*i < argc && !is_verb(argv[*i])) {
    const std::string a = argv[*i];
    if (*i + 1 >= argc) return *why = "missing value for " + a, false;
    const std::string v = argv[*i + 1];
    *i += 2;
    uint32_t n = 0;
    if (out->kind == RecorderVerb::Play && a == "--out") {
      if (v.empty()) return *why = "bad --out", false;
      out->out = v;
    } else if ((out->kind == RecorderVerb::Wait || out->kind == RecorderVerb::Play) && a == "--seconds") {
      if (!quarn::probe::parse_number(v, &out->seconds) || out->seconds > 86400) return *why = "bad --seconds", false;
    } else if (out->kind == RecorderVerb::Reserve && a == "--class") {
      if (!quarn::probe::parse_number(v, &out->recClass)) return *why = "bad --class", false;
    } else if (out->kind == RecorderVerb::Reserve && a == "--wave") {
      if (!quarn::probe::parse_wave(v, &out->wave)) return *why = "bad --wave", false;
      have_wave = true;
    } else if (out->kind == RecorderVerb::Reserve && a == "--service") {
      // Checked in the 32-bit n before it is stored, so the 16-bit cast in the reservation can't
      // turn a large number into another service.
      if (!quarn::probe::parse_number(v, &n) || n == 0 || n > 0xFFFF) return *why = "bad --service", false;
      out->service = n;
      have_service = true;
    } else if (out->kind == RecorderVerb::Reserve && a == "--event") {
      if (!quarn::probe::parse_number(v, &n) || n > 0xFFFF) return *why = "bad --event", false;
      out->event = n;
    } else if (out->kind == RecorderVerb::Reserve && (a == "--start" || a == "--end")) {
      int64_t t = 0;
      // Parsed only to reject bad text early; the result is dropped and the text kept. "+30" thus
      // counts from the moment the reservation is made, not from the reading of the command line.
      if (!parse_rec_time(v, 0, &t)) return *why = "bad " + a, false;
      (a == "--start" ? out->start : out->end) = v;
    } else {
      return *why = "unknown option " + a, false;
    }
  }
  if (out->kind == RecorderVerb::Play && out->out.empty()) return *why = "play needs --out FILE", false;
  if (out->kind == RecorderVerb::Reserve &&
      (!have_wave || !have_service || out->start.empty() || out->end.empty()))
    return *why = "reserve needs --wave, --service, --start and --end", false;
  return true;
}

void note_event(const _event_t& e) {
  {
    std::lock_guard<std::mutex> l(g_mu);
    // Stored by printed name, because wait is given its event as text.
    g_seen.insert(dbg_print_event_str(e.header.type));
  }
  g_cv.notify_all();
}

namespace {

uint32_t play_status() {
  uint32_t s = 0;
  DRTPF_Model_Recorder_GetStatusPlayTsOut(&s);
  return s;
}

// play: the recorded-stream output into the TS output in read mode, as the media-server back
// end reads it, written to the file until the title's end or a failure.
int run_play(const RecorderVerb& v, const std::function<void(const std::string&)>& print) {
  // The same deadline bounds both the wait for the output to start and the reading that follows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(v.seconds);
  std::FILE* f = std::fopen(v.out.c_str(), "wb");
  uint64_t bytes = 0;
  uint32_t result = 0;
  bool started = false;
  if (f == nullptr) {
    // The code reported when the output file can't be opened; a short write below uses the same
    // one.
    result = 0x80000001u;
  } else {
    PD_TsOut_Initialize();
    DRTPF_PD_Player_EnableReadTTSData();
    const uint32_t zero = 0;
    result = DRTPF_Model_Recorder_OpenPlayTsOut(v.uid, 0, nullptr);
    if (result == 0) result = DRTPF_Model_Recorder_SeekPlayTsOut(&zero);
    // The output refuses to start until the recording volume is mounted.
    while (result == 0) {
      const uint32_t r = DRTPF_Model_Recorder_StartPlayTsOut();
      if (r == 0) {
        started = true;
        break;
      }
      // Only 0x80000002 is retried, every 50 ms. Any other refusal ends the attempt, and at the
      // deadline the last code becomes the result.
      if (r != 0x80000002u || std::chrono::steady_clock::now() >= deadline) {
        result = r;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (started && std::chrono::steady_clock::now() < deadline) {
      uint8_t* p = nullptr;
      uint64_t pos = 0;
      uint32_t len = 0;
      DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
      // A null pointer means there is nothing to read just now. The play status is looked at only
      // then, so data already waiting is written out before an end or error status stops the loop.
      if (p != nullptr) {
        if (std::fwrite(p, 1, len, f) != len) result = 0x80000001u;
        bytes += len;
        continue;
      }
      const uint32_t s = play_status();
      if (s == kRecPlayStatusEnd || s == kRecPlayStatusError) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fclose(f);
  }
  // Read before the stop and close below, so that it shows how playback ended and not the state
  // after the shutdown.
  const uint32_t status = play_status();
  if (started) DRTPF_Model_Recorder_StopPlayTsOut();
  if (result == 0 || started) DRTPF_Model_Recorder_ClosePlayTsOut();
  print("{\"summary\":\"play\",\"uid\":" + std::to_string(v.uid) + ",\"result\":" + std::to_string(result) +
        ",\"status\":" + std::to_string(status) + ",\"bytes\":" + std::to_string(bytes) + "}");
  // Success needs the title's end as well as a zero result, so a play cut short by --seconds gives
  // exit status 1.
  return result == 0 && status == kRecPlayStatusEnd ? 0 : 1;
}

}  // namespace

int run_recorder_verb(quarn::probe::LiveHarness& harness, const RecorderVerb& v,
                      const std::function<void(const std::string&)>& print, uint16_t* txn) {
  if (v.kind == RecorderVerb::Wait) {
    std::unique_lock<std::mutex> l(g_mu);
    // The predicate is tested before any waiting, so an event already heard returns at once, even
    // with --seconds 0.
    const bool seen = g_cv.wait_for(l, std::chrono::seconds(v.seconds), [&] { return g_seen.count(v.event_name) > 0; });
    // Erasing through an iterator removes one entry; erasing by name would remove every occurrence
    // and starve a later wait.
    if (seen) g_seen.erase(g_seen.find(v.event_name));
    l.unlock();
    print("{\"summary\":\"wait\",\"event\":" + json_text(v.event_name.c_str()) + ",\"seen\":" + (seen ? "1" : "0") + "}");
    return seen ? 0 : 1;
  }
  if (v.kind == RecorderVerb::Play) return run_play(v, print);
  if (v.kind == RecorderVerb::Titles) {
    std::string out = "{\"summary\":\"titles\",\"titles\":[";
    const uint32_t n = DRTPF_Model_RecContents_GetTitleCount();
    auto t = std::make_unique<rec_event_t>();
    bool first = true;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t uid = 0;
      // The count was taken once before the loop, so an index or title that no longer resolves is
      // skipped and the rest are still listed.
      if (DRTPF_Model_RecContents_GetContentIdFromIndex(k, &uid) != 0 || DRTPF_Model_RecContents_GetTitle(uid, t.get()) != 0)
        continue;
      // The stream file is looked up by unique id, so title 12 is searched for as "12.ts"; the
      // field is empty when there is none.
      const std::string file = find_file(quarn::paths::data_dir(), std::to_string(uid) + ".ts");
      out += std::string(first ? "" : ",") + "{\"uid\":" + std::to_string(uid) + ",\"title\":" + json_text(t->title) +
             ",\"service_id\":" + std::to_string(t->serviceId) + ",\"start\":" + std::to_string(t->startTime) +
             ",\"length\":" + std::to_string(t->length) + ",\"recorded_state\":" + std::to_string(t->recordedState) +
             ",\"file\":" + json_text(file.c_str()) + "}";
      // Cleared only after a title was added. Testing k instead would leave a leading comma
      // whenever the first title is skipped.
      first = false;
    }
    print(out + "]}");
    return 0;
  }
  // reserve: once the lists hold the service.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Running out of time is not an error here: the request is sent anyway and the model's reply
  // decides.
  while (!DRTPF_Model_ServiceExists(static_cast<uint8_t>(v.wave), static_cast<uint16_t>(v.service)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Read after the wait for the lists, so the time spent there does not eat into a relative start.
  const int64_t now = pmo_time_getsystem();
  int64_t start = 0, end = 0;
  parse_rec_time(v.start, now, &start);
  parse_rec_time(v.end, now, &end);
  RecRequest* rr = DRTPF_Model_Recorder_AllocateRecRequest();
  if (!rr) return 1;
  RecRequest_Initialize(rr, kReservationIdNone, v.recClass, static_cast<uint8_t>(v.wave),
                        static_cast<uint16_t>(v.service), static_cast<int32_t>(v.event),
                        static_cast<int32_t>(start), static_cast<int32_t>(end), 0, 0, 0, 0, "", 0, "", 0, 0, 0, 1,
                        nullptr, 0, 0);
  _event_t e;
  // The request travels as a pointer in the event's first parameter, and the harness queue is
  // named as the place for the reply.
  drtpfevent_initialize(&e, M_RECORDER_REQUEST_ADD_RESERVATION_EX, ++*txn, static_cast<uint16_t>(harness.queue()),
                        reinterpret_cast<uintptr_t>(rr), 0, 0, 0, 0);
  _event_t reply{};
  // The reply is awaited only if the post succeeded. Either failure is printed as result
  // 4294967295, which is 0xFFFFFFFF.
  const bool answered = drtpfevent_post(gModelQueue.load(), e) == 0 &&
                        harness.wait_reply(M_RECORDER_REPLY_ADD_RESERVATION_EX, &reply, 20000);
  const uint32_t result = answered ? static_cast<uint32_t>(reply.params[0]) : 0xFFFFFFFFu;
  // The new id is read from the request itself, so this line has to stay ahead of the free.
  print("{\"summary\":\"reserve\",\"result\":" + std::to_string(result) + ",\"id\":" +
        std::to_string(answered && result == 0 ? rr->reservationId : 0) + "}");
  DRTPF_Model_Recorder_FreeRecRequest(rr);
  return answered && result == 0 ? 0 : 1;
}

}  // namespace live_probe
