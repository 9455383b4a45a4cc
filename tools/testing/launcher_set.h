// The fixture of process tests beside the set that the launcher's run script starts (without a
// display it starts the driver proxy, both tuner servers and quarn-dms, and scans every wave),
// brought up once for all tests of the suite inside their private network namespace, with
// multicast on the loopback, the suite's home on a large tmpfs of its own (see homeOnTmpfs)
// and the TV application's setup marked done.
//
// The set's first start on a blank home scans every wave (about 20 s); a home scanned before
// keeps its lists and starts in about a second. The first suite of the build that needs a
// broadcast scans as the product does, stops the set and keeps what the scan left in the home
// beside the test programs (bin_dir()/launcher-set-homes, named by the broadcast's options and
// the set's programs); every later suite starts its set on a copy of it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"

// The first lines of every test of the suite: libupnp's descriptor handling is not
// ThreadSanitizer-clean, so the suite skips itself there; elsewhere the test runs inside the
// suite's namespace, once the set runs.
#if defined(__SANITIZE_THREAD__)
#define QUARN_ENTER_LAUNCHER_SET() GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean"
#else
#define QUARN_ENTER_LAUNCHER_SET()                 \
  do {                                             \
    QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside); \
    ASSERT_EQ(setError(), "");                     \
  } while (0)
#endif

class BesideTheLauncherSet : public ::testing::Test {
 public:
  static constexpr const char* kInside = "QUARN_LAUNCHER_SET_NETNS";
  // Without a --time of its own, the set's broadcast holds each programme on air at its start
  // this many seconds at the least (tsgen --hold-present): its streams loop the
  // present/following they were made with, and a programme that ended while a suite ran would
  // stay on air in them, so that a direct recording of it would be refused as over.
  static constexpr int64_t kPresentHoldSeconds = 1200;

 protected:
  static void SetUpTestSuite() { startSet(4); }
  // The set on a test broadcast whose streams last broadcastSeconds (before they loop): a
  // suite that measures recordings longer than 4 s calls it from its own SetUpTestSuite. A
  // clockRate above 1 runs the set's tuner servers, and the tools the suite starts after it
  // (rec-client, the probes), on a shared test clock that many times as fast, for a suite
  // whose timer recordings (a minute at the least) need not last their length in real time.
  // tsgenOptions go to the broadcast's generator as they stand (its time, programme changes);
  // a suite that gives a --time lays its programmes out itself and gets no hold.
  static void startSet(int broadcastSeconds, int clockRate = 1, const std::string& tsgenOptions = "") {
    if (!std::getenv(kInside)) return;
    suiteHome_ = quarn::testing::home();
    if (clockRate > 1) quarn::testing::use_test_clock(clockRate);
    error_ = start(broadcastSeconds, clockRate, tsgenOptions);
  }
  // Every test of the suite works in the set's home, as quarn-tv beside it would: the setup
  // marked done there, the set's files beside the test's.
  void SetUp() override {
    if (std::getenv(kInside) && !suiteHome_.empty()) setenv("QUARN_HOME", suiteHome_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (run_ > 0) quarn::testing::stop_run_script(run_, suiteHome_, 30);
    run_ = -1;
    unsetenv("QUARN_TEST_CLOCK");
    if (homeMounted_ && ::testing::UnitTest::GetInstance()->failed_test_count() > 0) keepLogs();
    // The home's own file system goes with the set, so that the home's folder below it can be
    // removed at the exit.
    if (homeMounted_) ::umount2(suiteHome_.c_str(), MNT_DETACH);
    homeMounted_ = false;
  }
  // The recordings container ("20") of the set's media server as a GUPnP control point browses
  // it: an array of items (id, title, url, duration in seconds), or null when the browse failed
  // (its errors in the home's gupnp.err).
  static quarn::Value gupnpRecordings() {
    const std::string out = quarn::testing::command_output(
        "/usr/bin/python3 '" + quarn::testing::source_dir() + "/tools/tv-probe/tests/gupnp_recordings.py' '" +
        quarn::testing::source_dir() + "/tuner-server/media-server/tests' 2>'" + home() + "/gupnp.err'");
    quarn::Value v;
    if (!quarn::from_json(out, &v) || !v.array()) return quarn::Value();
    return v;
  }
  // Empty once the set runs, else what failed.
  static const std::string& setError() { return error_; }
  // A finished direct recording of `seconds` made through Control (tv-probe recordings
  // --direct-record) and its entry as tv-probe lists it (object_id, res, ...); empty, with
  // tv-probe's output and errors in *log, when none was made.
  static quarn::Dictionary directRecording(int seconds, std::string* log) {
    int status = -1;
    *log = quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/tv-probe' recordings --seconds 60 "
                                          "--direct-record " + std::to_string(seconds) + " 2>'" + home() +
                                              "/record.err'",
                                          &status);
    quarn::Dictionary finished;
    if (status == 0)
      for (const quarn::Dictionary& line : quarn::testing::json_lines(*log))
        if (line.count("after"))
          for (const quarn::Value& v : *line.at("after").array())
            if (v.find("recordingState")->to_integer() != 1 && v.find("res_duration")->to_integer() > 0)
              finished = *v.dictionary();
    if (finished.empty()) *log += quarn::testing::read_text(home() + "/record.err");
    return finished;
  }
  static std::string home() { return suiteHome_.empty() ? quarn::testing::home() : suiteHome_; }
  // The TV application's launch (quarn-tv, ui-probe) beside the set finds a quarn-helper that
  // does nothing, as the set runs already; false when it cannot be written.
  static bool useIdleHelper() { return quarn::testing::use_idle_helper(home()); }

 private:
  static std::string start(int broadcastSeconds, int clockRate, const std::string& tsgenOptions) {
    using quarn::testing::bin_dir;
    if (std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
      return "no loopback with multicast";
    if (const std::string e = homeOnTmpfs(); !e.empty()) return e;
    // The broadcast's media (what ffmpeg encodes, most of tsgen's time) are shared with the
    // other test programs of the build beside them.
    const std::string hold = tsgenOptions.find("--time") == std::string::npos
                                 ? " --hold-present " + std::to_string(kPresentHoldSeconds) + " "
                                 : " ";
    const std::string broadcast = "--preset default --seconds " + std::to_string(broadcastSeconds) + hold + tsgenOptions;
    if (std::system((bin_dir() + "/tsgen " + broadcast + " --cache '" + bin_dir() + "/tsgen-cache' --out '" + home() +
                     "/broadcast' > /dev/null 2>&1").c_str()) != 0)
      return "tsgen failed";
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // A suite that lays out its own --time gets a broadcast of its own each run: its set
    // scans, as a copy kept under a name no later run asks for would only pile up.
    if (tsgenOptions.find("--time") == std::string::npos) {
      const std::string e = useScannedHome(broadcast + " --clock-rate " + std::to_string(clockRate));
      if (!e.empty()) return e;
    }
    if (const std::string e = runSet(); !e.empty()) return e;
    quarn::UserDefaults app("tavrel.Kelvane");
    app.set("EasySettingIsDone", quarn::Value(true));
    if (!app.synchronize()) return "the setup could not be marked done";
    return "";
  }

  // The suite's home on a file system of its own, seen only in a mount namespace of the
  // suite's (the set's processes start in it): a tmpfs of a large nominal size, which takes
  // memory only for what is written to it. The tuner server tells the TV application the free
  // space of the file system that holds the recording folder (in the home), and the
  // application refuses a reservation that would not fit in it: with the home on the host's
  // disk, a suite that reserves hours of programmes would pass or fail by the free space of
  // the machine it runs on.
  // QUARN_KEEP_HOME=1 keeps the home for a look after the run: it stays on the host's disk then.
  static std::string homeOnTmpfs() {
    if (quarn::testing::keep_home_asked()) return "";
    const std::string dir = home();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return "no home " + dir;
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of the suite's: ") + std::strerror(errno);
    // Nothing mounted here reaches the host's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("the mounts could not be made private: ") + std::strerror(errno);
    char options[96];
    std::snprintf(options, sizeof options, "size=%dG,mode=%o,uid=%u,gid=%u", kHomeGigabytes,
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid));
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0)
      return "no tmpfs on the home " + dir + ": " + std::strerror(errno);
    homeMounted_ = true;
    return "";
  }

  // A failed suite's set logs, the run's output and the probes' error output, copied from the
  // home's own file system (which goes at the unmount) to <home>.logs beside it, and the
  // temporary folders kept, so that the failure can be looked into.
  static void keepLogs() {
    namespace fs = std::filesystem;
    const fs::path to = suiteHome_ + ".logs";
    std::error_code ec;
    fs::create_directories(to, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(suiteHome_, ec)) {
      const fs::path name = e.path().filename();
      const std::string ext = name.extension().string();
      if (name == "logs" || name == "run.out" || ext == ".err" || ext == ".log" || ext == ".out")
        fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    quarn::testing::keep_temp_dirs();
    std::fprintf(stderr, "the set's logs are kept in %s\n", to.c_str());
    // The end of each log too, for a run whose folders are gone afterwards (CI).
    for (const fs::directory_entry& e : fs::directory_iterator(to / "logs", ec)) {
      const std::string text = quarn::testing::read_text(e.path().string());
      size_t from = text.size();
      for (int lines = 0; from > 0 && lines <= 120; --from)
        if (text[from - 1] == '\n') ++lines;
      std::fprintf(stderr, "--- the end of %s:\n%s\n", e.path().filename().c_str(), text.c_str() + from);
    }
  }

  // Starts the run script in the home and waits until its first start printed a live
  // channel and both tuner servers are through their start-up in standby.
  static std::string runSet() {
    using quarn::testing::bin_dir;
    using quarn::testing::read_text;
    const std::string out = home() + "/run.out";
    run_ = quarn::testing::spawn_program(quarn::testing::source_dir() + "/scripts/run.d/main",
                                         (bin_dir() + "/..").c_str(), out);
    if (run_ <= 0) return "the run script did not start";
    auto count = [](const std::string& text, const std::string& what) {
      int n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
      return n;
    };
    const std::string log = home() + "/logs/quarn-helper.log";
    if (!quarn::testing::wait_for(
            [&] {
              if (read_text(out).find("A live channel:") == std::string::npos) return false;
              const std::string text = read_text(log);
              return count(text, "### Pemmo start") >= 2 && count(text, "status: -> STANDBY") >= 2;
            },
            120))
      return "the set did not come up:\n" + read_text(out);
    return "";
  }

  // What the run leaves in a home beside the state of the set: the broadcast, the logs, the
  // run's locks and its output. A scanned home is kept without them.
  static bool runOnly(const std::filesystem::path& name) {
    return name == "broadcast" || name == "logs" || name == "run" || name == "run.out";
  }

  // Copies the entries of `from` into `to`, leaving out what runOnly names.
  static bool copyState(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(to, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
      if (runOnly(e.path().filename())) continue;
      fs::copy(e.path(), to / e.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, ec);
      if (ec) return false;
    }
    return !ec;
  }

  // Puts the state of a home whose set has scanned the broadcast (`broadcast`: its options)
  // into the suite's home. The first suite of the build to ask scans it here: it runs the
  // set, stops it and keeps the state, while suites of other programs that ask for the same
  // wait for it. "" when done, else what failed.
  static std::string useScannedHome(const std::string& broadcast) {
    namespace fs = std::filesystem;
    using quarn::testing::bin_dir;
    // The set's programs and scripts as built: a scan kept by others is not used.
    std::string key = "scanned home 1: " + broadcast;
    // The guide the scan collects is of the broadcast made then, and a broadcast made later
    // with the same options may hold the programme on air longer (--hold-present: programmes
    // end on half hours, so it decides from 20 minutes before one, at :10 and :40) and so move
    // the rest of its week under the same schedule version, which the tuner keeps. A scan
    // serves the broadcasts made in the same part of the same half hour.
    if (broadcast.find("--hold-present") != std::string::npos) {
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      key += " | half hour " + std::to_string(now / 1800) + (now % 1800 >= 600 ? " late" : " early");
    }
    for (const std::string& file :
         {bin_dir() + "/quarn-server", bin_dir() + "/quarn-dms", bin_dir() + "/quarn-helper",
          bin_dir() + "/UsbOstraDriver", bin_dir() + "/tsgen", quarn::testing::source_dir() + "/scripts/run.d/main",
          quarn::testing::source_dir() + "/scripts/run.d/first-start"}) {
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      const auto time = fs::last_write_time(file, ec).time_since_epoch().count();
      key += "|" + file + " " + std::to_string(ec ? 0 : size) + " " + std::to_string(ec ? 0 : time);
    }
    const std::string kept = quarn::testing::fixture_path("launcher-set-homes", key, "");
    std::error_code ec;
    if (!fs::is_directory(kept, ec)) {
      const int lock = ::open((kept + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (lock < 0) return "no lock for the scanned home " + kept;
      while (flock(lock, LOCK_EX) < 0 && errno == EINTR) {}
      std::string e;
      if (!fs::is_directory(kept, ec)) e = scanInto(kept);
      ::close(lock);  // releases the lock
      if (!e.empty()) return e;
    }
    return copyState(kept, home()) ? "" : "the scanned home " + kept + " could not be copied";
  }

  // The product's own first start in the suite's (blank) home, then the set stopped, its
  // run's files cleared and the state kept at `kept` whole.
  static std::string scanInto(const std::string& kept) {
    namespace fs = std::filesystem;
    if (const std::string e = runSet(); !e.empty()) return e;
    const int stopped = quarn::testing::stop_run_script(run_, home(), 30);
    run_ = -1;
    if (stopped == -1) return "the set did not stop after its first start";
    std::error_code ec;
    if (!fs::exists(home() + "/first-start.done", ec)) return "the first start did not mark the home scanned";
    for (const fs::directory_entry& e : fs::directory_iterator(home(), ec))
      if (runOnly(e.path().filename()) && e.path().filename() != "broadcast") fs::remove_all(e.path(), ec);
    const std::string tmp = kept + ".tmp" + std::to_string(::getpid());
    fs::remove_all(tmp, ec);
    if (!copyState(home(), tmp)) {
      fs::remove_all(tmp, ec);
      return "the scanned home could not be kept at " + tmp;
    }
    fs::rename(tmp, kept, ec);
    if (ec) {
      fs::remove_all(tmp, ec);
      return "the scanned home could not be kept at " + kept;
    }
    return "";
  }

  // The nominal size of the home's tmpfs: far above what any suite reserves.
  static constexpr int kHomeGigabytes = 1024;

  static inline pid_t run_ = -1;
  static inline bool homeMounted_ = false;
  static inline std::string error_;
  static inline std::string suiteHome_;
};
