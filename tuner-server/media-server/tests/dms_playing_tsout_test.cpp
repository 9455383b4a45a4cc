// The schedule model's EPG timer beside a recording that streams, in the running programs
// (UsbOstraDriver, quarn-server -p 0 on a fast test clock, quarn-dms) inside a private network
// namespace: a title recorded with rec-client is streamed by quarn-dms to an HTTP client that
// keeps asking for it, the server's clock is brought to just before the afternoon EPG
// collection time, and when the timer fires in standby the server leaves the collection out, logging
// "skip epg correct is_rec_playing_tsout = 1": the recorder's play-out state reaches the
// schedule model through the peer installed at start-up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/models/recorder/tests/process_recording.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::read_text;

constexpr const char* kInside = "QUARN_DMS_PLAYING_TSOUT_NETNS";
constexpr int kRate = 10;
// The afternoon EPG collection time, 16:37:00 Japan time, in seconds of the day.
constexpr int64_t kEpgTimeOfDay = 59820;
// How far ahead of it the server starts again, in seconds of its clock (12 s of the host's):
// its start-up, quarn-dms's and the stream's opening fit in it.
constexpr int64_t kLead = 12 * kRate;

// A shared test clock at kRate that reads `time_of_day` - up to kRate seconds (Japan time) now:
// runtime time is origin + rate x (host - origin), so the origin lies before now.
std::string clock_before(int64_t time_of_day) {
  const int64_t now = int64_t(::time(nullptr));
  const int64_t ahead = ((time_of_day - (now + PMO_TIME_JST_OFFSET)) % 86400 + 86400) % 86400;
  const int64_t origin = now - ahead / (kRate - 1);
  return std::to_string(origin) + "," + std::to_string(kRate);
}

// A client that keeps the title streaming: it reads the title to its end and asks for it again
// at once on a new connection, printing each answer's status line. (Letting a connection go
// while the next one streams would have quarn-dms close the title, its close pending while the
// next request holds it open.)
pid_t streaming_client(const std::string& url, const std::string& log) {
  const std::string script =
      "import socket,urllib.parse\n"
      "u=urllib.parse.urlparse('" + url + "')\n"
      "while True:\n"
      "  s=socket.socket()\n"
      "  s.connect((u.hostname,u.port))\n"
      "  s.sendall(('GET %s HTTP/1.1\\r\\nHost: %s\\r\\n\\r\\n'%(u.path,u.netloc)).encode())\n"
      "  print(s.recv(1024)[:12],flush=True)\n"
      "  while s.recv(65536):\n"
      "    pass\n"
      "  s.close()\n";
  const std::string path = quarn::testing::home() + "/streaming_client.py";
  std::ofstream(path) << script;
  return quarn::testing::spawn_program("/usr/bin/python3", path.c_str(), log);
}

TEST(DmsPlayingTsOut, TheEpgTimerSkipsItsCollectionWhileQuarnDmsStreamsARecording) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  ASSERT_EQ(pmo_libinit(), 0);
  // The simulated disc gives a title at its recorded pace: read as fast as it is taken, the
  // short title would leave the recorder (its end reached, the title closed) within a moment
  // of each request, and the timer would find none streaming.
  setenv("QUARN_TUNER_PLAY_PACED", "1", 1);
  rec_test::ProcessRecorder p(kRate);
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  rec_test::ProcessTitle title;
  ASSERT_TRUE(rec_test::record_short_title(p, &title, &error)) << error << p.log();

  // Again with the schedule model's information lines, its clock just before 16:37.
  p.kill_server();
  ASSERT_TRUE(rec_test::save_model_log_levels(0, "0x88:3"));
  p.set_clock(clock_before(kEpgTimeOfDay - kLead));
  ASSERT_TRUE(p.start_server(&error)) << error << p.log();
  const std::string dms_log = p.home() + "/dms.out";
  const pid_t dms = quarn::testing::spawn_program(bin_dir() + "/quarn-dms", "-p 2", dms_log);
  ASSERT_GT(dms, 0);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return read_text(dms_log).find("files on port ") != std::string::npos; },
                                       60))
      << read_text(dms_log);
  const std::string text = read_text(dms_log);
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(text.c_str() + text.find("files on port ") + 14)) +
                          "/rec." + std::to_string(title.uid) + "." + kDmsDeliveryToken;
  const std::string client_log = p.home() + "/client.out";
  const pid_t client = streaming_client(url, client_log);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return read_text(client_log).find("200") != std::string::npos; }, 30))
      << read_text(client_log) << read_text(dms_log);
  const int64_t left = kEpgTimeOfDay - ((p.now() % 86400) + 86400) % 86400;
  ASSERT_GT(left, 0) << "the server's start took the whole lead: raise kLead";

  // The timer fires while the title streams: the collection is skipped.
  const bool skipped = quarn::testing::wait_for(
      [&] { return read_text(p.server_output()).find("skip epg correct") != std::string::npos; },
      int(left / kRate) + 30);
  const std::string log = read_text(p.server_output());
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
  quarn::testing::stop_program(dms, 20);
  ASSERT_TRUE(skipped) << log;
  EXPECT_NE(log.find("skip epg correct is_rec_playing_tsout = 1"), std::string::npos) << log;
  EXPECT_NE(log.find("EPG timer timeup on system status 11"), std::string::npos) << log;
  p.stop();
  pmo_runtime_reset();
}

}  // namespace
