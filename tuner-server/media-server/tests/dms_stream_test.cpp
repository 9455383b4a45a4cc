// quarn-dms with the real programs (UsbOstraDriver on the simulated tuner, quarn-server "-p 0")
// in a private network namespace: a GUPnP control point takes a channel's resource URL from
// the content directory and ffprobe finds video and audio in its live stream; from the far end
// of a veth pair the vendor service answers, but a reset of all settings and the remote-viewing
// account are refused (606); with saved channel lists the recorder loads its reservations and a
// record schedule created and deleted through the scheduled-recording service raises StateChange
// each time; a title that the running quarn-server recorded streams from a TimeSeekRange byte
// for byte from where its time begins, with the DLNA headers, and ffprobe finds video and audio
// in it; the content directory's recorded-titles container lists that title with its stream
// URL, and its DestroyObject removes it with an evented update id that the container's Browse
// answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/models/recorder/tests/process_recording.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/end_of_data.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"
#include "tuner-server/media-server/tests/title_time.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DMS_STREAM_NETNS";

class DmsStream : public ::testing::Test {
 protected:
  void SetUp() override {}
  // Starts the programs; quarn-dms listens on the address given. With saved lists the
  // broadcast's channel lists are in the store first, so quarn-server takes the date from a
  // service and its recorder loads its reservation lists.
  void Start(const std::string& listen = "", bool saved_lists = false) {
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    home_ = quarn::testing::home();
    if (!listen.empty()) {
      quarn::UserDefaults own("tavrel.Kelvane-DMS", quarn::paths::defaults_dir());
      own.set("ListenAddress", listen);
      ASSERT_TRUE(own.synchronize());
    }
    const std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 4 --cache '" + bin_dir() + "/tsgen-cache' --out " + broadcast +
                           " > /dev/null 2>&1").c_str()),
              0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    if (saved_lists) ASSERT_TRUE(rec_test::save_instance0_lists());
    const std::string runtime = quarn::paths::runtime_dir();
    driver_ = spawn({bin_dir() + "/UsbOstraDriver"}, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] { return exists(runtime + "/usbdriver_if_proxy_private_socket_" +
                                             std::to_string(::geteuid())); }));
    // The tuner server on a shared test clock kClockRate times as fast: its start-up's pause
    // after the clock adjustment, which quarn-dms waits out before it publishes, and a scan's
    // waits for the tables take a fraction of their time; the broadcast stays paced.
    quarn::testing::use_test_clock(kClockRate);
    server_ = spawn({bin_dir() + "/quarn-server", "-p 0"}, home_ + "/server.log");
    unsetenv("QUARN_TEST_CLOCK");
    StartDms();
  }
  // quarn-dms in front of the tuner server that runs.
  void StartDms() {
    dms_ = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home_ + "/dms.log");
    ASSERT_GT(dms_, 0);
    ASSERT_TRUE(wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; },
                         60))
        << log("dms.log");
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
    recorder_.reset();  // after quarn-dms, whose tuner server it runs
  }
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }

  static constexpr int kClockRate = 5;
  std::string home_;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
  std::unique_ptr<rec_test::ProcessRecorder> recorder_;
};

TEST_F(DmsStream, FfprobeFindsVideoAndAudioInALiveUrl) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start();
  if (HasFatalFailure()) return;
  const std::string out = home_ + "/stream.json";
  pid_t cp = spawn({"/usr/bin/python3",
                    quarn::testing::source_dir() + "/tuner-server/media-server/tests/dms_stream.py",
                    out},
                   home_ + "/stream.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 170), 0) << log("stream.log") << quarn::testing::read_text(out)
                                   << log("dms.log") << log("server.log").substr(0, 20000);
}

TEST_F(DmsStream, CreatingAndDeletingARecordScheduleRaisesStateChange) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start("", true);
  if (HasFatalFailure()) return;
  // A timer reservation on the first service of the first stream, a few hours ahead, so
  // nothing records while the test runs.
  const std::vector<live_lists::MapStream> map = live_lists::read_map(getenv("QUARN_TUNER_MAP"));
  ASSERT_FALSE(map.empty());
  ASSERT_FALSE(map[0].services.empty());
  const char* wave = map[0].wave == 2 ? "bs" : map[0].wave == 3 ? "cs" : "tb";
  const std::string out = home_ + "/schedule.json";
  pid_t cp = spawn({"/usr/bin/python3",
                    quarn::testing::source_dir() + "/tuner-server/media-server/tests/dms_schedule.py",
                    out, wave, std::to_string(map[0].onid), std::to_string(map[0].tsid),
                    std::to_string(map[0].services[0].sid),
                    quarn::testing::clock_text(int64_t(pmo_time_getsystem()) + 4 * 3600)},
                   home_ + "/schedule.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 170), 0) << log("schedule.log") << quarn::testing::read_text(out)
                                   << log("dms.log") << log("server.log").substr(0, 20000);
}

TEST_F(DmsStream, ATitleStreamsFromATimeSeekRange) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  // One short title recorded by the running quarn-server, read by the media server in front
  // of it.
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  home_ = quarn::testing::home();
  recorder_ = std::make_unique<rec_test::ProcessRecorder>();
  std::string error;
  ASSERT_TRUE(recorder_->start(&error)) << error << recorder_->log();
  rec_test::ProcessTitle recorded;
  ASSERT_TRUE(rec_test::record_short_title(*recorder_, &recorded, &error)) << error << recorder_->log();
  StartDms();
  if (HasFatalFailure()) return;
  const uint32_t uid = recorded.uid;
  const std::string& file = recorded.file;
  const std::vector<uint8_t> title = quarn::testing::read_bytes(file);
  ASSERT_EQ(title.size() % quarn::tuner_device::kTtsPacket, 0u);
  // Two starts within the title (some 6.5 s), on half seconds, asked for one right after the
  // other, each of the URL exactly as the directory lists it.
  const uint32_t span = dms_test::title_span_ms(title);
  ASSERT_GE(span, 2000u) << "a title of " << span << " ms";
  const std::vector<uint32_t> seeks{span * 9 / 20 / 500 * 500, span * 7 / 10 / 500 * 500};
  std::vector<size_t> from;
  for (uint32_t ms : seeks) {
    from.push_back(dms_test::title_offset_at(title, ms));
    ASSERT_LT(from.back(), title.size()) << "the title is shorter than " << ms << " ms";
  }
  ASSERT_GT(from[0], 0u);

  // The stream port is the one quarn-dms serves its files on.
  const std::string text = log("dms.log");
  const size_t at = text.find("files on port ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(text.c_str() + at + 14)) +
                          "/rec." + std::to_string(uid) + "." + kDmsDeliveryToken;
  const std::string out = home_ + "/title.json", body = home_ + "/seeked.m2ts";
  pid_t cp = spawn({"/usr/bin/python3",
                    quarn::testing::source_dir() + "/tuner-server/media-server/tests/dms_title.py",
                    out, url, std::to_string(seeks[0]) + "," + std::to_string(seeks[1]), body,
                    "20_" + std::to_string(uid)},
                   home_ + "/title.log");
  ASSERT_GT(cp, 0);
  EXPECT_EQ(wait_exit(cp, 170), 0) << log("title.log") << quarn::testing::read_text(out)
                                   << log("dms.log") << recorder_->log().substr(0, 20000);
  picojson::value report;
  ASSERT_TRUE(quarn::json_parse(quarn::testing::read_text(out), &report)) << quarn::testing::read_text(out);
  // The recorded-titles container lists the title with that URL as its resource.
  const picojson::value& listed = report.get("recorded");
  bool found = false;
  if (listed.is<picojson::array>())
    for (const picojson::value& item : listed.get<picojson::array>())
      if (item.get("id").is<std::string>() && item.get("id").get<std::string>() ==
                                                  "20_" + std::to_string(uid)) {
        found = true;
        EXPECT_EQ(item.get("res").get<std::string>(), url);
        EXPECT_FALSE(item.get("title").get<std::string>().empty());
      }
  EXPECT_TRUE(found) << quarn::testing::read_text(out);
  const picojson::value& answers = report.get("seeks");
  ASSERT_TRUE(answers.is<picojson::array>() && answers.get<picojson::array>().size() == seeks.size())
      << quarn::testing::read_text(out);
  for (size_t n = 0; n < seeks.size(); n++) {
    SCOPED_TRACE("from " + std::to_string(seeks[n]) + " ms");
    const picojson::value& seek = answers.get(n);
    const picojson::value& h = seek.get("headers");
    auto header = [&](const char* name) {
      return h.get(name).is<std::string>() ? h.get(name).get<std::string>() : std::string("(none)");
    };
    EXPECT_EQ(seek.get("status").get<double>(), 200);
    EXPECT_EQ(header("transfermode.dlna.org"), "Streaming");
    // The range sent: from that time to the title's end, of the title's length.
    char npt[32];
    std::snprintf(npt, sizeof npt, "npt=%u.%03u-", seeks[n] / 1000, seeks[n] % 1000);
    EXPECT_EQ(header("timeseekrange.dlna.org").rfind(npt, 0), 0u) << header("timeseekrange.dlna.org");
    EXPECT_NE(header("timeseekrange.dlna.org").find("/"), std::string::npos) << header("timeseekrange.dlna.org");
    // Time seek and, the recording being over, byte ranges.
    EXPECT_NE(header("contentfeatures.dlna.org").find("DLNA.ORG_OP=11"), std::string::npos)
        << header("contentfeatures.dlna.org");
    EXPECT_EQ(header("content-type"), "video/mpeg");
    // The answer is the title from the packet where playback from that time begins, to its
    // last byte, and then the two packets on the DIT's PID that mark the end of the data.
    const std::vector<uint8_t> got = quarn::testing::read_bytes(body + "." + std::to_string(n));
    EXPECT_TRUE(quarn::testing::played_then_end(got, title.data() + from[n], title.size() - from[n]));
  }
  // DestroyObject of the title: answered without error, the recordings container's update is
  // evented, the container no longer lists it and the recorder no longer has it.
  const picojson::value& destroyed = report.get("destroy");
  ASSERT_TRUE(destroyed.is<picojson::object>()) << quarn::testing::read_text(out);
  EXPECT_FALSE(destroyed.contains("error")) << destroyed.serialize();
  bool evented = false;
  if (report.get("events").is<picojson::array>())
    for (const picojson::value& e : report.get("events").get<picojson::array>())
      if (e.is<std::string>() && ("," + e.get<std::string>()).find(",20,") != std::string::npos) evented = true;
  EXPECT_TRUE(evented) << report.get("events").serialize();
  // The update id evented for the recordings container is the one a Browse of it answers: the
  // TV application's content finder reads the container for the evented id and drops the read
  // when the container answers another (other containers' changes must not move it).
  const picojson::value& ids = report.get("update_ids");
  ASSERT_TRUE(ids.is<picojson::object>()) << quarn::testing::read_text(out);
  EXPECT_TRUE(ids.get("evented").is<std::string>()) << ids.serialize();
  EXPECT_EQ(ids.get("children").to_str(), ids.get("evented").to_str()) << ids.serialize();
  EXPECT_EQ(ids.get("metadata").to_str(), ids.get("evented").to_str()) << ids.serialize();
  const picojson::value& after = report.get("recorded_after");
  ASSERT_TRUE(after.is<picojson::array>()) << quarn::testing::read_text(out);
  for (const picojson::value& item : after.get<picojson::array>())
    EXPECT_NE(item.get("id").to_str(), "20_" + std::to_string(uid)) << after.serialize();
}

TEST_F(DmsStream, FromTheFarEndOfAVethPairTheResetAnswers606) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(std::system("ip link add qdms0 type veth peer name qdms1 && "
                        "ip addr add 10.77.0.1/24 dev qdms0 && ip addr add 10.77.0.2/24 dev qdms1 && "
                        "ip link set qdms0 up && ip link set qdms1 up && "
                        "ip link set qdms0 multicast on"),
            0);
  Start("10.77.0.1");
  if (HasFatalFailure()) return;
  const std::string text = log("dms.log");
  const size_t at = text.find("http://10.77.0.1:");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string base = text.substr(at, text.find("/dms/", at) - at);
  const std::string control = base + "/dms/X_BriscaControl/control";
  // The far end is served...
  const std::string udn = vendor_soap(control, "X_GetUDN", "", "", "--interface 10.77.0.2");
  EXPECT_NE(udn.find("<UDN>uuid:"), std::string::npos) << udn;
  EXPECT_EQ(udn.substr(udn.size() - 3), "200") << udn;
  // ...but whatever would wipe the tuner is refused, and the tuner server goes on.
  const std::string reset =
      vendor_soap(control, "X_ResetAll", "<ResetMode>initial</ResetMode>", "", "--interface 10.77.0.2");
  EXPECT_NE(reset.find("<errorCode>606</errorCode>"), std::string::npos) << reset;
  const std::string format = vendor_soap(control, "X_FormatDrive", "", "", "--interface 10.77.0.2");
  EXPECT_NE(format.find("<errorCode>606</errorCode>"), std::string::npos) << format;
  EXPECT_EQ(::kill(server_, 0), 0) << "the tuner server still runs";
  // The remote-viewing account is a credential: refused to the far end, as those are.
  const std::string xmpp = vendor_soap(control, "X_GetXmppAccount", "", "", "--interface 10.77.0.2");
  EXPECT_NE(xmpp.find("<errorCode>606</errorCode>"), std::string::npos) << xmpp;
  // An action of the vocabulary that nothing here serves.
  const std::string relay = vendor_soap(control, "X_StartRelayStationSearch", "<PauseSearchCn>0</PauseSearchCn>", "",
                                        "--interface 10.77.0.2");
  EXPECT_NE(relay.find("<errorCode>602</errorCode>"), std::string::npos) << relay;
}

}  // namespace
