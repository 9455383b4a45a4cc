// Recording in the running tuner server, for process tests: UsbOstraDriver and quarn-server -p 0
// started beside the test with instance 0's channel lists saved, on a fast test clock that this
// process and rec-client share, over a paced tsgen broadcast with video and audio. A reservation
// made with rec-client records on the simulated tuner; its title is read back from the title
// store below $QUARN_HOME.
//
//   rec_test::ProcessRecorder p;
//   ASSERT_TRUE(p.start(&error)) << error;
//   rec_test::ProcessTitle t;
//   ASSERT_TRUE(rec_test::record_short_title(p, &t, &error)) << error << p.log();
//
// The caller's CMake target needs quarn-server, UsbOstraDriver, rec-client, tsgen,
// settinginfo_default, store_defaults and io_preset_defaults built (add_dependencies) and
// links tuner_server_models_live, tuner_server_runtime, platform_foundation and
// platform_defaults.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/records/driver_records.h"
#include "platform/foundation/json_read.h"
#include "tuner-server/proxy/dms-client/dms_client.h"
#include "tools/testing/testing.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace rec_test {

// The shortest reservation the scheduler accepts, in seconds of the server's clock.
inline constexpr int kShortestReservation = 60;

// A finished title as the test finds it: its unique id, its stream file and its length as
// recorded (seconds).
struct ProcessTitle {
  uint32_t uid = 0;
  std::string file;
  double length = 0;
};

class ProcessRecorder {
 public:
  // rate: how much faster than the host the shared test clock runs.
  explicit ProcessRecorder(int rate = 10) : rate_(rate) {}
  ~ProcessRecorder() { stop(); }
  ProcessRecorder(const ProcessRecorder&) = delete;
  ProcessRecorder& operator=(const ProcessRecorder&) = delete;

  // Makes the broadcast (its media cached beside the test programs): tsgen's default of 40 s,
  // or what make_broadcast writes into the folder it is given (the streams and channels.json;
  // it returns "" or why it failed). Then saves the lists, starts the driver and the server
  // and waits until the server lists its reservations.
  bool start(std::string* error, const std::function<std::string(const std::string& dir)>& make_broadcast = {}) {
    bin_ = quarn::testing::bin_dir();
    home_ = quarn::testing::home();
    const std::string dir = home_ + "/broadcast";
    const std::string cache = bin_ + "/../test-broadcasts/ffmpeg-cache";
    const std::string gen = bin_ + "/tsgen --preset default --seconds 40 --cache '" + cache + "' --out '" + dir +
                            "' > /dev/null 2>&1";
    if (make_broadcast) {
      if (const std::string why = make_broadcast(dir); !why.empty()) return fail(error, "no broadcast: " + why);
    } else if (std::system(gen.c_str()) != 0) {
      return fail(error, "tsgen failed");
    }
    setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
    unsetenv("QUARN_TUNER_FAST");  // paced, as a real tuner delivers
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    if (!save_instance0_lists()) return fail(error, "the channel lists were not saved");
    clock_ = std::to_string(static_cast<long long>(::time(nullptr))) + "," + std::to_string(rate_);
    pmo_clock_from_text(clock_.c_str());
    driver_ = quarn::testing::spawn_program(bin_ + "/UsbOstraDriver", nullptr, home_ + "/driver.out");
    if (driver_ <= 0) return fail(error, "the driver did not start");
    return start_server(error);
  }

  // Starts quarn-server -p 0 (again) and waits until it lists its reservations.
  bool start_server(std::string* error) {
    out_ = home_ + "/server" + std::to_string(runs_++) + ".out";
    setenv("QUARN_TEST_CLOCK", clock_.c_str(), 1);
    server_ = quarn::testing::spawn_program(bin_ + "/quarn-server", "-p 0", out_);
    unsetenv("QUARN_TEST_CLOCK");
    if (server_ <= 0) return fail(error, "quarn-server did not start");
    if (!quarn::testing::wait_for([&] { return answer("list").has_value(); }, 60))
      return fail(error, "the server's lists never answered");
    return true;
  }

  void kill_server() {
    index_.Close();
    if (server_ <= 0) return;
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
  }

  // Ends the server (SIGTERM) and the driver; the test clock of this process is released.
  void stop() {
    index_.Close();
    if (server_ > 0) quarn::testing::stop_program(server_, 30);
    server_ = -1;
    if (driver_ > 0) quarn::testing::stop_program(driver_);
    driver_ = -1;
    pmo_clock_release();
    quarn::Bundle::reset_main();
  }

  // Another shared test clock ("<origin>,<rate>") for the server's next start and for this
  // process, e.g. to bring a time of day near.
  void set_clock(const std::string& text) {
    clock_ = text;
    pmo_clock_from_text(clock_.c_str());
  }

  // The server's clock (seconds of Japan time), as rec-client reads it.
  int64_t now() const { return int64_t(pmo_time_getsystem()); }
  int rate() const { return rate_; }
  // The QUARN_TEST_CLOCK text the server runs on, for further processes on the same clock.
  const std::string& clock() const { return clock_; }
  pid_t server() const { return server_; }

  // rec-client's first answer line when it exited 0 with result 0.
  std::optional<picojson::value> answer(const std::string& args, std::string* raw = nullptr) const {
    int rc = -1;
    const std::string out = quarn::testing::command_output(
        "QUARN_TEST_CLOCK=" + clock_ + " " + bin_ + "/rec-client " + args + " 2>&1", &rc);
    if (raw) *raw = out;
    picojson::value v;
    if (rc != 0 || !quarn::json_parse(out.substr(0, out.find('\n')), &v) || !v.is<picojson::object>() ||
        !v.get("result").is<double>() || v.get("result").get<double>() != 0)
      return std::nullopt;
    return v;
  }

  // Every server run's output, for failure messages.
  std::string log() const {
    std::string all;
    for (int i = 0; i < runs_; i++) {
      const std::string f = home_ + "/server" + std::to_string(i) + ".out";
      all += "---- " + f + "\n" + quarn::testing::read_text(f);
    }
    return all;
  }

  const std::string& home() const { return home_; }

  // What the server's title index answers for a title (the media server's recorder connection,
  // type 3): its length in seconds and its service; false when the index does not list it.
  // The server keeps one connection of a type per client process, so this one stays open and
  // is opened again only when the server went.
  bool index_title(uint32_t uid, uint32_t* length = nullptr, uint32_t* service = nullptr) {
    for (int attempt = 0; attempt < 3; attempt++) {
      if (!index_.is_open() && index_.Open(TUNER_IF_PROXY_TYPE_RECODER) != 0) {
        usleep(200000);
        continue;
      }
      dms::Request request;
      request.words({uid, 0, 0, 0, 0, 0, 20});
      dms::DataSerializer reply;
      const uint32_t result = index_.Call(TunerIFProxy::kRecGetTitleInfo, request, reply);
      if (result == 0xFFFFFFFFu) continue;  // the exchange failed: the connection was closed
      uint32_t words[7] = {};
      if (result != 0 || reply.length != sizeof words || !reply.Read(words, sizeof words) || words[0] != uid)
        return false;
      if (length) *length = words[1];
      if (service) *service = words[3];
      return true;
    }
    return false;
  }
  // The output of the server's current run.
  const std::string& server_output() const { return out_; }
  // The title store: the storage manager's start-up volume below the data directory.
  std::string title_dir() const { return home_ + "/Quarn Server/Rec"; }

 private:
  static bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }
  int rate_;
  std::string bin_, home_, clock_, out_;
  pid_t driver_ = -1, server_ = -1;
  int runs_ = 0;
  dms::Connection index_;
};

// A timer reservation of terrestrial service 0x0400 through rec-client; its id, 0 when refused
// (*raw then holds rec-client's answer).
inline uint32_t reserve(const ProcessRecorder& p, int64_t start, int64_t end, std::string* raw = nullptr) {
  const auto v = p.answer("add --wave 1 --service 0x0400 --start " + quarn::testing::clock_text(start) +
                              " --end " + quarn::testing::clock_text(end),
                          raw);
  return v && v->get("id").is<double>() ? uint32_t(v->get("id").get<double>()) : 0;
}

// A title of the title store: the device's record beside its stream file.
// The programme part of a title record in the driver's store.
struct StoredProgramme {
  bool found = false;
  std::string title;
  int64_t start = 0;   // Japan-time seconds
  int32_t length = 0;  // seconds
};

inline StoredProgramme stored_programme(const std::string& record_file) {
  StoredProgramme out;
  const std::vector<uint8_t> bytes = quarn::testing::read_bytes(record_file);
  if (bytes.size() != sizeof(KQ730_ContentInfo_t)) return out;
  auto rec = std::make_unique<KQ730_ContentInfo_t>();
  std::memcpy(rec.get(), bytes.data(), sizeof *rec);
  out.found = true;
  out.title.assign(rec->text4424, strnlen(rec->text4424, sizeof rec->text4424));
  out.start = rec->value4640;
  out.length = rec->value4648;
  return out;
}

struct StoredTitle {
  ProcessTitle title;
  bool finished = false;  // its recording ended: the length is recorded
  uint32_t service = 0;   // the recorded service's id
};

// The titles of the title store, by unique id.
inline std::vector<StoredTitle> stored_titles(const ProcessRecorder& p) {
  std::vector<StoredTitle> out;
  DIR* d = opendir(p.title_dir().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < 5 || n.compare(n.size() - 4, 4, ".rec") != 0) continue;
    const std::vector<uint8_t> bytes = quarn::testing::read_bytes(p.title_dir() + "/" + n);
    if (bytes.size() != sizeof(KQ730_ContentInfo_t)) continue;
    KQ730_ContentInfo_t rec;
    std::memcpy(&rec, bytes.data(), sizeof rec);
    StoredTitle t;
    t.title.uid = rec.uniqueId;
    t.title.file = p.title_dir() + "/" + std::to_string(rec.uniqueId) + ".ts";
    t.title.length = rec.recordedSeconds;
    t.finished = rec.titleLength90k > 0;
    t.service = rec.serviceId;
    out.push_back(t);
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const StoredTitle& a, const StoredTitle& b) { return a.title.uid < b.title.uid; });
  return out;
}

// What ffprobe finds in a stream file.
struct Probe {
  bool video = false, audio = false;
  double duration = -1;
};
inline Probe probe(const std::string& file) {
  Probe r;
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "' 2>/dev/null");
  r.video = streams.find("video") != std::string::npos;
  r.audio = streams.find("audio") != std::string::npos;
  const std::string duration = quarn::testing::command_output(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' 2>/dev/null");
  if (!duration.empty()) r.duration = std::atof(duration.c_str());
  return r;
}

// Records the shortest title the recorder accepts: a timer reservation of kShortestReservation
// seconds starting 20 s ahead (channel selection at once), waited for until its reservation is
// gone, its title is finished and the server's title index lists it. About 10 s at the default rate.
inline bool record_short_title(ProcessRecorder& p, ProcessTitle* out, std::string* error,
                               uint32_t* reservation = nullptr) {
  const size_t before = stored_titles(p).size();
  const int64_t start = p.now() + 20, end = start + kShortestReservation;
  std::string raw;
  const uint32_t id = reserve(p, start, end, &raw);
  if (reservation) *reservation = id;
  if (id == 0) {
    if (error) *error = "the reservation was refused: " + raw;
    return false;
  }
  const int seconds = int((end - p.now()) / p.rate()) + 30;
  std::vector<StoredTitle> titles;
  const bool done = quarn::testing::wait_for([&] {
    titles = stored_titles(p);
    if (titles.size() <= before || !titles.back().finished || !p.index_title(titles.back().title.uid)) return false;
    const auto v = p.answer("list");
    return v && v->get("reservations").is<picojson::array>() && v->get("reservations").get<picojson::array>().empty();
  }, seconds);
  if (!done) {
    if (error) *error = "no finished title within " + std::to_string(seconds) + " s (" +
                        std::to_string(titles.size()) + " titles)";
    return false;
  }
  *out = titles.back().title;
  return true;
}

}  // namespace rec_test
