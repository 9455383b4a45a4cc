// The disc writer's road from outside, as a viewer takes it: beside the set the launcher's run
// script starts (a private network namespace, quarn-dms on the test broadcast, a tenfold test
// clock), two timer recordings of different lengths made with rec-client go from quarn-tv's
// recordings tab to the disc burn (ui-probe recordings --disc-burn 2), which launches
// quarn-disc-writer on the test's X server over a simulated BD-RE drive whose blank discs hold
// one recording and part of the other. Ctrl+Return starts the move, Y confirms the format; the
// move fetches each recording from quarn-dms and fills the first disc while writing the second;
// the change-disc window comes up; a second blank disc goes in through the drive's control file
// and Return resumes; the move ends with result 1000 and the end alert. Both images then hold
// the BDAV database and clips that 7zz lists and ffprobe reads with the recordings' streams, the
// clips as long as the recordings.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/value_json.h"
#include "tools/testing/dw_events.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"

namespace {

namespace fs = std::filesystem;
using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;
using quarn::testing::wait_for;

constexpr int kClockRate = 10;

class DiscWriterRoadSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(130, kClockRate); }
};

using quarn::testing::dw::events;
using quarn::testing::dw::last;
using quarn::testing::dw::text;

// The object ids of the tuner's finished recordings, as tv-probe (Control alone) reads them.
std::set<std::string> finishedOnTheTuner(const std::string& home, std::string* out) {
  int status = -1;
  *out = command_output("'" + bin_dir() + "/tv-probe' recordings --seconds 60 2>'" + home + "/tv-probe.err'", &status);
  std::set<std::string> ids;
  quarn::Value v;
  if (status != 0 || !quarn::from_json(*out, &v) || !v.find("contents") || !v.find("contents")->array()) return ids;
  for (const quarn::Value& c : *v.find("contents")->array())
    if (c.find("recordingState")->to_integer() != 1) ids.insert(*c.find("object_id")->string());
  return ids;
}

// ffprobe's duration of a file (-1 without one) and its streams' codec names in order.
double duration(const std::string& file) {
  const std::string out =
      command_output("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file + "' 2>/dev/null");
  return out.empty() ? -1 : std::atof(out.c_str());
}
std::string codecs(const std::string& file) {
  std::string out = command_output("ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 '" + file +
                                   "' 2>/dev/null");
  std::istringstream lines(out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += n + " ";
  return joined;
}

// A file of the disc image read whole by libudfread into `out`; false when it is not there.
bool readFromImage(const std::string& image, const std::string& path, const std::string& out) {
  udfread* u = udfread_init();
  if (udfread_open(u, image.c_str()) < 0) {
    udfread_close(u);
    return false;
  }
  std::vector<char> bytes;
  if (UDFFILE* f = udfread_file_open(u, path.c_str())) {
    const int64_t size = udfread_file_size(f);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = udfread_file_read(f, bytes.data() + got, bytes.size() - got)) > 0;)
      got += static_cast<size_t>(n);
    bytes.resize(got);
    udfread_file_close(f);
  }
  udfread_close(u);
  if (bytes.empty()) return false;
  std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return true;
}

TEST_F(DiscWriterRoadSet, TwoRecordingsFromTheTvGoOntoTwoSimulatedBdRes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the TV application's windows under AddressSanitizer are not ready for this road";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  std::string listed;
  const std::set<std::string> before = finishedOnTheTuner(home, &listed);
  // The media server's items before, to tell the new ones.
  std::set<std::string> servedBefore;
  if (const quarn::Value items = gupnpRecordings(); items.array())
    for (const quarn::Value& item : *items.array())
      if (item.find("id") && item.find("id")->string()) servedBefore.insert(*item.find("id")->string());
  // Two programmes one after the other, twenty minutes and one of the fast clock (the long one
  // about 17 MiB on a disc, past the 12 MiB before which a BD-RE's move never pauses): the
  // recordings tab lists the newer one first, which goes onto the disc first.
  struct Timer {
    const char* service;
    const char* start;
    const char* end;
  };
  for (const Timer& timer : {Timer{"0x0400", "+20", "+1220"}, Timer{"0x0401", "+1222", "+1282"}}) {
    std::string out;
    ASSERT_TRUE(wait_for([&] {
      int added = -1;
      out = command_output("'" + bin_dir() + "/rec-client' add --wave 1 --service " + timer.service + " --start " +
                               timer.start + " --end " + timer.end,
                           &added);
      if (added != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return added == 0;
    }, 60)) << out;
  }
  std::set<std::string> made;
  ASSERT_TRUE(wait_for([&] {
    made.clear();
    for (const std::string& id : finishedOnTheTuner(home, &listed))
      if (!before.count(id)) made.insert(id);
    return made.size() == 2;
  }, 300)) << listed;

  // The recordings as quarn-dms serves them: their bytes and lengths size the discs.
  quarn::Value items;
  ASSERT_TRUE(wait_for([&] {
    items = gupnpRecordings();
    size_t fresh = 0;
    if (items.array())
      for (const quarn::Value& item : *items.array())
        if (item.find("id") && item.find("id")->string() && !servedBefore.count(*item.find("id")->string())) ++fresh;
    return fresh == 2;
  }, 60)) << quarn::to_json(items) << read_text(home + "/gupnp.err");
  struct Source {
    std::string title, file;
    uint64_t bytes = 0;
    double seconds = 0;
  };
  std::vector<Source> sources;
  for (const quarn::Value& item : *items.array()) {
    if (!item.find("id") || !item.find("id")->string() || servedBefore.count(*item.find("id")->string())) continue;
    Source s;
    s.title = *item.find("title")->string();
    s.file = home + "/source" + std::to_string(sources.size()) + ".ts";
    command_output("curl -s -o '" + s.file + "' '" + *item.find("url")->string() + "'");
    s.bytes = fs::exists(s.file) ? fs::file_size(s.file) : 0;
    s.seconds = duration(s.file);
    ASSERT_GT(s.bytes, 0u) << s.title;
    sources.push_back(s);
  }
  ASSERT_EQ(sources.size(), 2u) << quarn::to_json(items);
  // The disc writer's own download client takes them from quarn-dms as well.
  std::string fetches;
  fs::create_directories(home + "/fetch-check");
  for (const quarn::Value& item : *items.array())
    if (item.find("url") && item.find("url")->string())
      fetches += command_output("'" + bin_dir() + "/dw-fetch' '" + *item.find("url")->string() + "' --cache '" + home +
                                "/fetch-check' 2>&1") + "\n";
  ASSERT_NE(sources[0].title, sources[1].title);
  // The discs: the engine opens a recording's file on more than 128 MiB free and pauses it
  // where the free space would fall below 128 MiB, but never before 12 MiB of it on a BD-RE.
  // Sized so that about 133 MiB are free after the short recording: the short one fits, the
  // long one starts and pauses at its 12 MiB, its rest going onto the next disc. What each
  // recording takes on a disc is measured with move-probe, which writes it as the move job
  // does: the free space after the short one on a 192 MiB disc, and the long one's as the free
  // space it takes after the short one on a larger disc. Each MiB of disc more or less gives
  // 0.9678 MiB (the spare area takes the rest).
  const uint64_t mib = 1 << 20;
  const Source& shorter = sources[0].seconds < sources[1].seconds ? sources[0] : sources[1];
  const Source& longer = sources[0].seconds < sources[1].seconds ? sources[1] : sources[0];
  auto freeAfter = [&](const std::string& image, int discMib, const std::string& file, bool format) -> double {
    const std::string probe = "QUARN_SIM_DRIVES_ONLY=1 QUARN_SIM_DRIVES='bd-re:" + image + ":" + std::to_string(discMib) +
                              "' '" + bin_dir() + "/move-probe' ";
    int moved = -1;
    const std::string out =
        command_output(probe + "move 0 --format 4 " + (format ? "--format-disc " : "") + "'" + file + "' 2>&1", &moved);
    if (moved != 0) {
      ADD_FAILURE() << "move-probe moving " << file << ": " << out;
      return -1;
    }
    const std::string media = command_output(probe + "media 0 --format 4 2>&1");
    const size_t at = media.find("\"free_bytes\":");
    if (at == std::string::npos) {
      ADD_FAILURE() << media;
      return -1;
    }
    return std::atof(media.c_str() + at + 13);
  };
  const double freeAfterShort = freeAfter(home + "/cal.img", 192, shorter.file, true);
  const double beforeLong = freeAfter(home + "/cal2.img", 512, shorter.file, true);
  const double longOnDisc = beforeLong - freeAfter(home + "/cal2.img", 512, longer.file, false);
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(longOnDisc, 14.0 * mib) << "the long recording ends before the disc's pause";
  const double target = 133.0 * mib;
  const int64_t discMib = 192 + static_cast<int64_t>(std::lround((target - freeAfterShort) / (0.9678 * mib)));
  ASSERT_GT(discMib, 170) << "free after the short recording " << freeAfterShort;
  // The sizes behind the disc, for any failure below.
  SCOPED_TRACE("short " + std::to_string(shorter.seconds) + " s; long " + std::to_string(longer.seconds) + " s, " +
               std::to_string(longOnDisc / mib) + " MiB on a disc; free after the short " +
               std::to_string(freeAfterShort / mib) + " MiB on 192 MiB; discs of " + std::to_string(discMib) + " MiB");
  for (const char* name : {"/cal.img", "/cal.img.state", "/cal2.img", "/cal2.img.state"}) fs::remove(home + name);

  // The disc writer's temporary folder must be on a local disk, not the set's tmpfs: a folder
  // of the build's disk mounted into the suite's namespace, handed over as the TV application
  // hands over its choice.
  const std::string disk = bin_dir() + "/dw-road-" + std::to_string(getpid());
  const std::string volume = home + "/tempvolume";
  fs::create_directories(disk);
  fs::create_directories(volume);
  ASSERT_EQ(::mount(disk.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // However the test ends: the disc writer stopped, the folder unmounted and removed.
  struct Cleanup {
    std::string home, volume, disk;
    ~Cleanup() {
      for (pid_t p : quarn::testing::processes_of_home("quarn-disc-writer", home))
        quarn::testing::signal_process_of_home(p, home, SIGTERM);
      ::umount2(volume.c_str(), MNT_DETACH);
      std::error_code ec;
      fs::remove_all(disk, ec);
    }
  } cleanup{home, volume, disk};

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(useIdleHelper());
  // The TV application launches the disc writer from the libexec folder the helper went to.
  fs::create_symlink(bin_dir() + "/quarn-disc-writer", home + "/libexec/quarn-disc-writer");
  const std::string log = home + "/dw-events.jsonl";
  const std::string image = home + "/bd1.img", image2 = home + "/bd2.img";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_SIM_DRIVES", ("bd-re:" + image + ":" + std::to_string(discMib)).c_str(), 1);
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  setenv("QUARN_DW_EVENTS", log.c_str(), 1);

  // The probe runs on beside the disc writer it launches (which keeps the probe's output
  // files); it is stopped at the end.
  const std::string probeOut = home + "/ui-probe.out";
  const pid_t uiProbe = static_cast<pid_t>(std::atol(
      command_output("'" + bin_dir() + "/ui-probe' recordings --wait-added 2 --disc-burn 2 --seconds 120 >'" + probeOut +
                     "' 2>'" + home + "/ui-probe.err' & echo $!")
          .c_str()));
  ASSERT_GT(uiProbe, 0);
  struct StopProbe {
    pid_t pid;
    std::string home;
    ~StopProbe() { quarn::testing::signal_process_of_home(pid, home, SIGTERM); }
  } stopProbe{uiProbe, home};
  bool waiting = false;
  ASSERT_TRUE(wait_for([&] {
    for (const quarn::Dictionary& line : quarn::testing::json_lines(read_text(probeOut)))
      if (text(line, "event") == "disc-burn")
        waiting = text(line, "result") == "Waiting" && line.at("count").to_integer() == 2;
    return waiting;
  }, 150)) << read_text(probeOut) << read_text(home + "/ui-probe.err");

  std::vector<pid_t> writers;
  ASSERT_TRUE(wait_for([&] { return !(writers = quarn::testing::processes_of_home("quarn-disc-writer", home)).empty(); }, 30));
  const pid_t pid = writers.front();
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = quarn::testing::windowWithRole(pid, "MoveWindowController")).empty(); }, 60));
  // Both recordings listed, the disc ready to be formatted and written.
  std::vector<std::string> order;
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "list");
    if (!e || !e->at("titles").array() || e->at("titles").array()->size() != 2) return false;
    order.clear();
    for (const quarn::Value& t : *e->at("titles").array()) order.push_back(t.string() ? *t.string() : "");
    return true;
  }, 30)) << read_text(log);
  ASSERT_EQ(order.at(0), shorter.title) << "the short recording is listed first";
  // The probe tells the delivery once its window's loop turns again.
  wait_for([&] { return read_text(probeOut).find("\"delivered\"") != std::string::npos; }, 10);
  if (read_text(probeOut).find("\"delivered\"") == std::string::npos) std::fprintf(stderr, "ui-probe: no delivered line yet\n");
  // The TV application closed: its live picture no longer holds the tuner, whose recordings
  // quarn-dms then streams to the disc writer.
  quarn::testing::signal_process_of_home(uiProbe, home, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return ::kill(uiProbe, 0) != 0; }, 30));
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "start_button");
    return e && e->at("enabled").to_bool();
  }, 30)) << read_text(log);
  int status2 = -1;
  command_output("'" + bin_dir() + "/dw-post' temp-volume '" + volume + "'", &status2);
  EXPECT_EQ(status2, 0);

  // Ctrl+Return starts the move; Y answers the format's confirmation.
  command_output("timeout 20 xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+Return");
  std::string alert;
  ASSERT_TRUE(wait_for([&] { return !(alert = quarn::testing::windowWithRole(pid, "DiscWriterAlert")).empty(); }, 30))
      << read_text(log);
  command_output("timeout 20 xdotool windowfocus --sync " + alert + " key y");
  ASSERT_TRUE(wait_for([&] { return last(log, "move_started").has_value(); }, 30)) << read_text(log);
  EXPECT_TRUE(wait_for([&] { return !quarn::testing::windowWithRole(pid, "MoveProgressController").empty(); }, 30));

  // The first disc full: the change-disc window; a second blank disc goes in, Return resumes.
  std::string change;
  ASSERT_TRUE(wait_for([&] {
    return last(log, "alert").has_value() ||
           (last(log, "change_disc").has_value() &&
            !(change = quarn::testing::windowWithRole(pid, "MoveChangeDiscController")).empty());
  }, 240)) << read_text(log);
  if (last(log, "alert")) {
    // What the TV application hands over as "Url" (its res) and what the download client says.
    quarn::Value tv;
    finishedOnTheTuner(home, &listed);
    if (quarn::from_json(listed, &tv) && tv.find("contents") && tv.find("contents")->array())
      for (const quarn::Value& c : *tv.find("contents")->array())
        if (c.find("res") && c.find("res")->string())
          fetches += *c.find("res")->string() + ": " +
                     command_output("'" + bin_dir() + "/dw-fetch' '" + *c.find("res")->string() + "' --cache '" + home +
                                    "/fetch-check' 2>&1") + "\n";
  }
  ASSERT_FALSE(last(log, "alert")) << read_text(log) << fetches << listed;
  EXPECT_EQ(last(log, "change_disc")->at("finished").to_integer(), 1);
  const size_t inserted = quarn::testing::dw::events(log).size();
  std::ofstream(image + ".ctl", std::ios::app) << R"({"insert":"bd-re","image":")" << image2 << "\"}\n";
  // Return once the window shows the new disc as the user sees it: its state, the format box on
  // (a blank disc), the resume button enabled.
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "change_disc_state", inserted);
    return e && e->at("resume").to_bool() && e->at("format").to_bool() && text(*e, "key") != "MSG_MOVE_DRIVE_STATE_NO_DISC" &&
           text(*e, "key") != "MSG_MOVE_SELECTDRIVE" && text(*e, "key") != "MSG_MOVE_ENUMDRIVE";
  }, 60)) << read_text(log);
  ASSERT_TRUE(wait_for([&] {
    command_output("timeout 20 xdotool windowfocus --sync " + change + " key Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return quarn::testing::windowWithRole(pid, "MoveChangeDiscController").empty();
  }, 60)) << read_text(log);

  // The move's end: result 1000 and the end alert, which Return closes.
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "move_result");
    return e && e->at("result").to_integer() != 1003;
  }, 240)) << read_text(log);
  EXPECT_EQ(last(log, "move_result")->at("result").to_integer(), 1000) << read_text(log);
  const auto fetched = last(log, "fetch");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(text(*fetched, "status"), "done");
  ASSERT_TRUE(wait_for([&] { return !(alert = quarn::testing::windowWithRole(pid, "DiscWriterAlert")).empty(); }, 30));
  command_output("timeout 20 xdotool windowfocus --sync " + alert + " key Return");
  EXPECT_TRUE(wait_for([&] { return quarn::testing::windowWithRole(pid, "DiscWriterAlert").empty(); }, 30));
  command_output("timeout 20 xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+w");
  EXPECT_TRUE(wait_for([&] { return quarn::testing::processes_of_home("quarn-disc-writer", home).empty(); }, 30));

  // Both images: the BDAV database and clips, MPEG-TS with the recordings' streams, as long as
  // the recordings (the first disc's first clip the first recording; its second clip and the
  // second disc's clip the second).
  const Source& first = shorter;
  const Source& second = longer;
  std::vector<double> clips[2];
  const std::string images[2] = {image, image2};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(images[i]);
    const std::string listing = command_output("7zz l -tUdf '" + images[i] + "' 2>&1");
    for (const char* name : {"BDAV/info.bdav", "BDAV/PLAYLIST/", "BDAV/CLIPINF/", "BDAV/STREAM/00001.m2ts"})
      EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_NE(listing.find(".rpls"), std::string::npos) << listing;
    EXPECT_NE(listing.find(".clpi"), std::string::npos) << listing;
    for (int clip = 1; clip <= 2; ++clip) {
      const std::string name = "/BDAV/STREAM/0000" + std::to_string(clip) + ".m2ts";
      const std::string out = home + "/disc" + std::to_string(i) + "-" + std::to_string(clip) + ".m2ts";
      if (!readFromImage(images[i], name, out)) continue;
      // The first disc's first clip is the first recording, every other clip the second. The
      // move drops the EIT (ffprobe's "epg" stream): the disc's SIT carries the present event.
      const Source& source = i == 0 && clip == 1 ? first : second;
      std::string expected = codecs(source.file);
      for (size_t at; (at = expected.find("epg ")) != std::string::npos;) expected.erase(at, 4);
      EXPECT_EQ(codecs(out), expected) << name;
      clips[i].push_back(duration(out));
    }
  }
  ASSERT_EQ(clips[0].size(), 2u);
  ASSERT_EQ(clips[1].size(), 1u);
  EXPECT_NEAR(clips[0][0], first.seconds, 0.5);
  EXPECT_NEAR(clips[0][1] + clips[1][0], second.seconds, 1.0);
}

}  // namespace
