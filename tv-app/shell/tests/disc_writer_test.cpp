// The hand-off to the disc writer: the recording dictionary, and the bridge's requests against
// a disc-writer stand-in process installed under the disc writer's program name (launched when
// absent, the waiting dictionaries delivered when it announces its main window, sent at once
// while it runs, the pages told when it quits).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/process/supervisor.h"
#include "tools/testing/disc_writer_peer.h"
#include "tools/testing/testing.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/shell/tests/bridge_test_support.h"
#include "tv-app/shell/ui_utility.h"

namespace {

using mirsk::DiscBurnFileBytes;
using mirsk::discBurnInfo;
using mirsk::MediaContent;
using mirsk::MediaContentRef;

// 2026-12-19 21:00 Japan time.
constexpr double kNineInTheEvening = 1797681600;

MediaContentRef recording(quarn::Dictionary info) {
  info.emplace("object_id", "r1");
  return MediaContent::initWithInfo(info);
}

int64_t fileBytes(const quarn::Dictionary& d) { return d.at("FileBytes").to_integer(); }

TEST(DiscBurnInfo, FileBytesAreEstimatedFromTheQualityForTheBridgeAndTheTotalSizeForThePane) {
  struct Case {
    int quality;
    int wave;
    int seconds;
    int64_t bytes;
  } cases[] = {
      {1, 0, 3600, 4105175039LL},  // one byte below 8.7 Mibit/s for an hour
      {2, 1, 3600, 2123366400LL},
      {3, 0, 3600, 1038090240LL},
      {4, 2, 3600, 754974720LL},
      {0, 1, 1800, 5637144576LL},   // BS at an unlisted quality: 10.5 GiB an hour
      {7, 0, 3600, 8053063680LL},   // terrestrial: 7.5 GiB an hour
      {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const MediaContentRef r = recording({{"recordedQuality", c.quality},
                                         {"broadcastWave", c.wave},
                                         {"res_duration", c.seconds},
                                         {"recordedTotalSize", int64_t{123456789}}});
    EXPECT_EQ(fileBytes(discBurnInfo(*r, DiscBurnFileBytes::EstimatedFromQuality)), c.bytes)
        << "quality " << c.quality << " wave " << c.wave;
    EXPECT_EQ(fileBytes(discBurnInfo(*r, DiscBurnFileBytes::RecordedTotalSize)), 123456789);
  }
}

TEST(DiscBurnInfo, KeysAndTheirKinds) {
  quarn::UserDefaults::reset_standard();
  const MediaContentRef full = recording({{"res", "http://127.0.0.1:50125/r1"},
                                          {"res_duration", 5400},
                                          {"dc_date", quarn::Date{kNineInTheEvening}},
                                          {"broadcastWave", 1},
                                          {"threeDigitNumber", 101},
                                          {"serviceName", "ＢＳテスト"},
                                          {"original_mpeg2", 1},
                                          {"recordingState", true},
                                          {"detachable", false},
                                          {"program", quarn::Dictionary{{"eventName", "映画"},
                                                                        {"eventDescription", "あらすじ"},
                                                                        {"eventExtendedDescriptions",
                                                                         quarn::Array{"出演", "者"}}}}});
  const quarn::Dictionary d = discBurnInfo(*full, DiscBurnFileBytes::EstimatedFromQuality);
  EXPECT_EQ(d.size(), 14u);
  EXPECT_EQ(d.at("Url"), quarn::Value("http://127.0.0.1:50125/r1"));
  EXPECT_EQ(d.at("BroadcastType"), quarn::Value(1));
  EXPECT_EQ(d.at("DirectSelectionNumber"), quarn::Value(101));
  EXPECT_EQ(d.at("ServiceName"), quarn::Value("ＢＳテスト"));
  EXPECT_EQ(d.at("Title"), quarn::Value("映画"));
  EXPECT_EQ(d.at("EventDetailInfo"), quarn::Value("あらすじ出演者"));
  ASSERT_TRUE(d.at("GenreMainName").is_string());
  // A 90-minute recording from 21:00 ends at 22:30 of the same day.
  ASSERT_TRUE(d.at("RecordStartTime").is_date() && d.at("RecordEndTime").is_date());
  EXPECT_EQ(mirsk::japanDateString(d.at("RecordEndTime").date()->seconds, "%Y-%m-%d %H:%M"), "2026-12-19 22:30");
  EXPECT_EQ(d.at("TempVolumePath"), quarn::Value("/"));  // never chosen
  EXPECT_EQ(d.at("VideoQuality"), quarn::Value("DR"));
  EXPECT_EQ(d.at("IsRecording"), quarn::Value(true));
  EXPECT_EQ(d.at("detachable"), quarn::Value(false));

  // Without URL, start, names or description: those keys are left out.
  quarn::UserDefaults::standard().set(mirsk::kMoveTempVolumePathKey, quarn::Value("/media/work"));
  const quarn::Dictionary bare = discBurnInfo(*recording({{"res_duration", 60}}), DiscBurnFileBytes::RecordedTotalSize);
  for (const char* key : {"Url", "ServiceName", "Title", "RecordStartTime", "RecordEndTime", "EventDetailInfo"})
    EXPECT_FALSE(bare.count(key)) << key;
  EXPECT_EQ(bare.at("TempVolumePath"), quarn::Value("/media/work"));
  EXPECT_EQ(bare.at("VideoQuality"), quarn::Value("DR以外"));
  EXPECT_EQ(bare.at("IsRecording"), quarn::Value(false));
  quarn::UserDefaults::reset_standard();
}

// A recording still being recorded, as the tuner lists it: no date yet (the epoch), no length,
// no total size, the bytes recorded so far. Its start and end come from the reservation that
// records it, FileBytes is what it recorded; one whose length is written ends at start plus
// length; a direct recording with its date ends where it is now; without a date or a
// reservation its start is unknown and it is not handed over.
TEST(DiscBurnInfo, ARecordingInProgressHasItsRealTimesAndBytesOrIsHeldBack) {
  const quarn::Dictionary inProgress{{"recordingState", true},
                                     {"dc_date", quarn::Date{0}},
                                     {"res_duration", 0},
                                     {"recordedSize", int64_t{987654321}},
                                     {"recordedQuality", 1},
                                     {"originalNetworkId", 0x7FE0},
                                     {"serviceId", 0x400}};
  const mirsk::ReservationItemRef reservation = mirsk::ReservationItem::reservationItemWithInfo(
      {{"type", int64_t{2}}, {"originalNetworkId", 0x7FE0}, {"serviceId", 0x400},
       {"startTime", quarn::Value(quarn::Date{kNineInTheEvening})}, {"duration", 5400}});
  const mirsk::ReservationItemRef elsewhere = mirsk::ReservationItem::reservationItemWithInfo(
      {{"type", int64_t{2}}, {"originalNetworkId", 0x7FE0}, {"serviceId", 0x408},
       {"startTime", quarn::Value(quarn::Date{kNineInTheEvening - 3600})}, {"duration", 600}});
  const MediaContentRef r = recording(inProgress);
  const std::vector<mirsk::ReservationItemRef> recordingNow{elsewhere, reservation};

  ASSERT_TRUE(mirsk::discBurnHandOverAllowed(*r, recordingNow));
  for (const DiscBurnFileBytes mode : {DiscBurnFileBytes::RecordedTotalSize, DiscBurnFileBytes::EstimatedFromQuality}) {
    const quarn::Dictionary d = discBurnInfo(*r, mode, recordingNow);
    ASSERT_TRUE(d.at("RecordStartTime").is_date() && d.at("RecordEndTime").is_date());
    EXPECT_EQ(d.at("RecordStartTime").date()->seconds, kNineInTheEvening);
    EXPECT_EQ(d.at("RecordEndTime").date()->seconds, kNineInTheEvening + 5400);  // the reserved end
    EXPECT_EQ(d.at("IsRecording"), quarn::Value(true));
    // The bytes recorded; the bridge's estimate over the reserved 90 minutes.
    EXPECT_EQ(fileBytes(d), mode == DiscBurnFileBytes::RecordedTotalSize ? 987654321 : 6157762559LL);
  }
  // The length recorded so far written: the end so far.
  quarn::Dictionary written = inProgress;
  written["res_duration"] = 1200;
  written["dc_date"] = quarn::Date{kNineInTheEvening + 60};
  const quarn::Dictionary w = discBurnInfo(*recording(written), DiscBurnFileBytes::RecordedTotalSize, recordingNow);
  EXPECT_EQ(w.at("RecordStartTime").date()->seconds, kNineInTheEvening + 60);
  EXPECT_EQ(w.at("RecordEndTime").date()->seconds, kNineInTheEvening + 60 + 1200);

  // A direct recording (no reservation) whose date the tuner gives: its end so far.
  quarn::Dictionary direct = inProgress;
  direct["dc_date"] = quarn::Date{kNineInTheEvening};
  const quarn::Dictionary d = discBurnInfo(*recording(direct), DiscBurnFileBytes::RecordedTotalSize, {},
                                           kNineInTheEvening + 600);
  EXPECT_EQ(d.at("RecordStartTime").date()->seconds, kNineInTheEvening);
  EXPECT_EQ(d.at("RecordEndTime").date()->seconds, kNineInTheEvening + 600);
  EXPECT_TRUE(mirsk::discBurnHandOverAllowed(*recording(direct), {}));

  // No date and no reservation on its service: held back until it ends; a finished one goes.
  EXPECT_FALSE(mirsk::discBurnHandOverAllowed(*r, {elsewhere}));
  EXPECT_FALSE(mirsk::discBurnHandOverAllowed(*r, {}));
  quarn::Dictionary finished = inProgress;
  finished["recordingState"] = false;
  EXPECT_TRUE(mirsk::discBurnHandOverAllowed(*recording(finished), {}));
  EXPECT_FALSE(discBurnInfo(*recording(finished), DiscBurnFileBytes::RecordedTotalSize).count("RecordStartTime"));
}

// The bridge over a list of three recordings, with the disc-writer stand-in installed as the
// disc writer (or not yet) and the main loop run by the test while it waits.
class BridgeDiscWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_test::resetBridgeAndStores();
    quarn::UserDefaults::reset_standard();
    home_ = quarn::testing::home();
    // An empty libexec: no disc writer until a test installs the stand-in.
    const std::string empty = home_ + "/empty-libexec";
    ::mkdir(empty.c_str(), 0700);
    ::setenv("QUARN_LIBEXEC_DIR", empty.c_str(), 1);
    for (const char* id : {"a", "b", "c"})
      list_.push_back(MediaContent::initWithInfo(
          {{"object_id", id}, {"res", std::string("http://127.0.0.1:50125/") + id}, {"res_duration", 60}}));
    mirsk::MirskController::Links links;
    links.mediaContentList = [this] { return std::optional<std::vector<MediaContentRef>>(list_); };
    links.push = [this](const std::string& bytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      pushes_.push_back(bridge_test::parse(bytes));
    };
    mirsk::MirskController::sharedInstance().setLinks(std::move(links));
  }
  void TearDown() override {
    mirsk::MirskController::resetForTesting();
    quarn::testing::stop_disc_writer_peers(home_);
    ::unsetenv("QUARN_LIBEXEC_DIR");
  }

  // Runs the main loop until the condition holds or 20 s have passed.
  bool runUntil(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      quarn::RunLoop::main().run_once(10);
    }
    return true;
  }
  mirsk::Json startWriter(const std::string& ids) {
    return bridge_test::ask(R"({"ApiName":"reqStartWriter","SessionId":"s","Data":{"objectIds":)" + ids + "}}");
  }
  int64_t writerState() {
    const mirsk::Json reply = bridge_test::ask(R"({"ApiName":"reqWriterState","SessionId":"w"})");
    return reply.get("Data").get("state").get<int64_t>();
  }
  // The "state" of every "repWriterStateChanged" so far.
  std::vector<int64_t> statePushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int64_t> out;
    for (const mirsk::Json& p : pushes_)
      if (p.get("ApiName").to_str() == "repWriterStateChanged") {
        EXPECT_EQ(p.get("SessionId").to_str(), "0");
        out.push_back(p.get("Data").get("state").get<int64_t>());
      }
    return out;
  }
  // The recordings' URLs of each notification the stand-in received.
  std::vector<std::vector<std::string>> receivedUrls() {
    std::vector<std::vector<std::string>> out;
    for (const quarn::Value& info : quarn::testing::disc_writer_peer_received(home_)) {
      std::vector<std::string> urls;
      const quarn::Value* contents = info.find("contents");
      if (contents && contents->array())
        for (const quarn::Value& d : *contents->array()) urls.push_back(d.find("Url") ? *d.find("Url")->string() : "?");
      out.push_back(urls);
    }
    return out;
  }

  std::string home_;
  std::vector<MediaContentRef> list_;
  std::mutex mutex_;
  std::vector<mirsk::Json> pushes_;
};

std::string url(const char* id) { return std::string("http://127.0.0.1:50125/") + id; }

TEST_F(BridgeDiscWriter, AFailedLaunchKeepsTheRecordingsAndTheNextRequestLaunchesAndSendsBoth) {
  mirsk::MirskController& bridge = mirsk::MirskController::sharedInstance();
  // No disc writer to launch: failure, the recordings (in the list's order) wait.
  mirsk::Json reply = startWriter(R"(["c","a","zz"])");
  EXPECT_EQ(reply.get("ApiName").to_str(), "resStartWriter");
  EXPECT_EQ(reply.get("Result").to_str(), "failure");
  EXPECT_EQ(reply.get("Data").serialize(), R"({"objectIds":["c","a","zz"]})");
  ASSERT_TRUE(bridge.contentsForDidLaunchDiscBurnApp());
  EXPECT_EQ(bridge.contentsForDidLaunchDiscBurnApp()->size(), 2u);

  ASSERT_TRUE(quarn::testing::install_disc_writer_peer(home_));
  EXPECT_EQ(startWriter(R"(["b"])").get("Result").to_str(), "success");
  ASSERT_TRUE(runUntil([&] { return !receivedUrls().empty(); }));
  EXPECT_EQ(receivedUrls(), (std::vector<std::vector<std::string>>{{url("a"), url("c"), url("b")}}));
  EXPECT_EQ(quarn::testing::disc_writer_peer_started(home_).size(), 1u);
  EXPECT_FALSE(bridge.contentsForDidLaunchDiscBurnApp());
  // The shown window starts the watch, which tells the pages that the disc writer runs.
  ASSERT_TRUE(runUntil([&] { return !statePushes().empty(); }));
  EXPECT_EQ(statePushes(), std::vector<int64_t>{2});
  EXPECT_TRUE(bridge.discBurnAppLaunchedState());
}

TEST_F(BridgeDiscWriter, WhileItRunsTheContentsGoAtOnceAndItsEndIsPushed) {
  ASSERT_TRUE(quarn::testing::install_disc_writer_peer(home_));
  EXPECT_EQ(writerState(), 1);
  // Started from outside the bridge; its window is up once it has announced itself.
  quarn::process::Supervisor supervisor;
  const pid_t peer = supervisor.launch(mirsk::kDiscWriterProgram, {});
  ASSERT_GT(peer, 0);
  ASSERT_TRUE(runUntil([&] { return !quarn::testing::disc_writer_peer_started(home_).empty(); }));
  EXPECT_EQ(writerState(), 2);

  // Ids that match nothing still reach the disc writer, as an empty list, at once.
  EXPECT_EQ(startWriter(R"(["nothing"])").get("Result").to_str(), "success");
  EXPECT_FALSE(mirsk::MirskController::sharedInstance().contentsForDidLaunchDiscBurnApp());
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !receivedUrls().empty(); }));
  EXPECT_EQ(receivedUrls(), (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(quarn::testing::disc_writer_peer_started(home_).size(), 1u);
  ASSERT_TRUE(runUntil([&] { return statePushes().size() == 1; }));

  // The disc writer quits: the watch tells the pages within about 5 s.
  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
  const auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return statePushes().size() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(8));
  EXPECT_EQ(statePushes(), (std::vector<int64_t>{2, 1}));
  EXPECT_FALSE(mirsk::MirskController::sharedInstance().discBurnAppLaunchedState());
  EXPECT_EQ(writerState(), 1);
}

}  // namespace
