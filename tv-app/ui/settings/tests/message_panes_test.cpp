// The messages pane's controllers against a fake tuner: the board scan's sheet through its
// states (a refused start, a started report, an end with boards and without), its reports from
// another thread, the tunnel; the tabs of the NTX-A150; the receiver messages' 30-day store,
// the notification replacing the list and a failed read keeping it; the mail pane mirroring
// the store and marking the last selected mail read.
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/strings.h"
#include "tv-app/ui/settings/message_panes.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"

using namespace mirsk;
using mirsk::testing::FakeWorld;

namespace {

// Receive times are in seconds, so day offsets are multiplied by this before they are added.
constexpr double kDay = 86400;

// The mail receiver is a singleton and the defaults are process-wide, so both are reset before and
// after a test. Without this, mails or stored messages from one test would show up in the lists of
// the next.
class MessagePanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    BroadcastMailReceiver::resetForTesting();
  }
  void TearDown() override {
    BroadcastMailReceiver::resetForTesting();
    quarn::UserDefaults::reset_standard();
  }
  // The post runs on the calling thread, but the controller handles the report when the main queue
  // runs. A test must therefore call runPosted on its clock before it looks for the effect.
  static void postBoardState(int64_t state) {
    quarn::NotificationCenter::default_center().post(kBoardStateNotification, nullptr,
                                                     quarn::Value(quarn::Dictionary{{"state", state}}));
  }
  FakeWorld world;
};

// The record is built from a dictionary, the same form that info() gives back and the defaults
// store, so these messages can serve both as the tuner's answer and as stored entries.
ReceiverMessageRef message(double received, const std::string& text) {
  return ReceiverMessage::ReceiverMessageWithInfo(
      quarn::Dictionary{{"receiveTime", quarn::Value(quarn::Date{received})}, {"message", text}, {"messageType", 1}});
}

std::vector<std::string> texts(const std::vector<ReceiverMessageRef>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m->message().value_or(""));
  return out;
}

}  // namespace

TEST_F(MessagePanesTest, BoardScanSheetThroughItsStates) {
  // A start answer of 0 means accepted; 5 is a refusal. The last four fields describe the
  // controller after the reports and before the sheet's button is pressed. Report 1 leaves the
  // scan running, while 0, 2 and 3 end it: with boards the sheet closes and the channel plays
  // again, without boards the sheet stays with CSM-IM-002 and OK, and playing waits for the
  // button.
  struct Case {
    const char* name;
    int startAnswer;
    std::vector<int64_t> reports;
    std::vector<std::string> boards;
    bool sheetAfter;
    const char* messageKey;
    const char* buttonKey;
    int stops, plays;
  } cases[] = {
      {"refused start", 5, {}, {}, false, "BoardScanSheetMessage", "Cancel", 1, 1},
      {"started report only", 0, {1}, {}, true, "BoardScanSheetMessage", "Cancel", 0, 0},
      {"finished with a board", 0, {1, 2}, {"お知らせ"}, false, "BoardScanSheetMessage", "Cancel", 1, 1},
      {"finished without boards", 0, {2}, {}, true, "CSM-IM-002", "OK", 1, 0},
      {"stopped without boards", 0, {3}, {}, true, "CSM-IM-002", "OK", 1, 0},
      {"other report", 0, {0}, {"b"}, false, "BoardScanSheetMessage", "Cancel", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own world, so the counters for starts, stops and plays begin at zero.
    FakeWorld w;
    w.boardStartAnswer = c.startAnswer;
    w.boards = c.boards;
    BoardMessageViewController board(w.context());
    board.awake();
    EXPECT_TRUE(board.scanButtonEnabled());
    board.startScan();
    EXPECT_EQ(w.boardStarts, 1);
    // The view is stopped as the scan is started, even when the start is then refused; this is why
    // the refused case must also play the last channel again.
    EXPECT_EQ(w.stopViews, 1);
    for (int64_t state : c.reports) postBoardState(state);
    w.clock.runPosted();
    EXPECT_EQ(board.sheetShown(), c.sheetAfter);
    EXPECT_EQ(board.sheetMessageKey(), c.messageKey);
    EXPECT_EQ(board.sheetButtonKey(), c.buttonKey);
    EXPECT_EQ(w.boardStops, c.stops);
    EXPECT_EQ(w.lastChannelPlays, c.plays);
    // The board list is filled when a report ends the scan. It stays empty after a refused start,
    // which has no reports, and while the last report is 1; for the reports {1, 2} the last is 2,
    // so the boards appear.
    EXPECT_EQ(board.boards(), c.reports.empty() || c.reports.back() == 1 ? std::vector<std::string>{} : c.boards);
    if (board.sheetShown()) {
      // The indicator turns while the button still says Cancel and has stopped once it says OK.
      EXPECT_EQ(board.indicatorRunning(), std::string(c.buttonKey) == "Cancel");
      // The sheet's button: cancels a running scan, closes the sheet, plays again.
      const int stops = w.boardStops;
      // This is read before cancelScan, which clears it. After report 1 the scan is running, so
      // the stops go from 0 to 1; after report 2 without boards it was already stopped, so they
      // stay at 1 and the press just closes the sheet and plays.
      const bool scanning = board.isScanning();
      board.cancelScan();
      EXPECT_FALSE(board.sheetShown());
      EXPECT_FALSE(board.isScanning());
      EXPECT_EQ(w.boardStops, stops + (scanning ? 1 : 0));
      EXPECT_EQ(w.lastChannelPlays, 1);
    }
  }
}

// A busy tuner: the control point's start retries for seconds. It runs off the main thread,
// which shows the sheet at once and takes the answer when it comes: a refusal closes the sheet;
// a start that succeeds after the viewer cancelled is stopped again.
TEST_F(MessagePanesTest, ABusyBoardScanStartLeavesTheMainThreadFree) {
  for (const bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancelled while starting" : "refused after its retries");
    FakeWorld w;
    std::mutex lock;
    std::condition_variable changed;
    bool release = false, started = false;
    std::thread worker;
    SettingsContext c = w.context();
    // Background work gets a real thread here, kept in worker so that the test can join it before
    // it looks at the result.
    c.background = [&](std::function<void()> work) { worker = std::thread(std::move(work)); };
    c.startBoardScan = [&] {
      std::unique_lock<std::mutex> g(lock);
      started = true;
      changed.notify_all();
      // The predicate covers both a spurious wakeup and a release that was set before this wait
      // began.
      changed.wait(g, [&] { return release; });  // the retries, as long as the test holds them
      // The answer 0 lets the start succeed after the cancel; the other value is non-zero and so
      // counts as a refusal.
      return cancelFirst ? 0 : 0x80000004;
    };
    BoardMessageViewController board(c);
    board.awake();
    board.startScan();  // returns while the start still waits
    {
      std::unique_lock<std::mutex> g(lock);
      // The test goes on once the worker is really inside the start, so the checks below describe
      // a start still in progress. The limit of 10 s turns a start that never happens into a
      // failure instead of a hang.
      ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return started; }));
    }
    EXPECT_TRUE(board.sheetShown());
    EXPECT_TRUE(board.isScanning());
    EXPECT_EQ(board.sheetMessageKey(), "BoardScanSheetMessage");
    if (cancelFirst) board.cancelScan();
    // The count is taken after the possible cancel, so the one extra stop expected below must come
    // from handling the start's answer and not from the cancel itself.
    const int stops = w.boardStops;
    {
      std::lock_guard<std::mutex> g(lock);
      release = true;
    }
    changed.notify_all();
    // Joining first ensures that the worker has handed over its answer before the main queue is
    // run; in the other order runPosted could find nothing to do.
    worker.join();
    w.clock.runPosted();
    EXPECT_FALSE(board.sheetShown());
    EXPECT_FALSE(board.isScanning());
    // The refused start closed the sheet as a cancel does; the late start was stopped again.
    EXPECT_EQ(w.boardStops, stops + 1);
    // In both rounds the channel plays again exactly once. When the cancel came first, stopping
    // the late start must not play it a second time.
    EXPECT_EQ(w.lastChannelPlays, 1);
  }
}

TEST_F(MessagePanesTest, BoardReportFromAnotherThreadIsHandledOnTheMainQueue) {
  world.boards = {"board"};
  BoardMessageViewController board(world.context());
  board.awake();
  board.startScan();
  // After the join, anything the post does on the receiver's thread is finished, so the sheet
  // check that follows cannot race with it.
  std::thread receiver([] { postBoardState(2); });
  receiver.join();
  EXPECT_TRUE(board.sheetShown());  // nothing changed on the receiver's thread
  world.clock.runPosted();
  EXPECT_FALSE(board.sheetShown());
  EXPECT_EQ(board.boards(), std::vector<std::string>{"board"});
}

TEST_F(MessagePanesTest, TunnelAndModelDecideTheBoard) {
  world.tunnel = true;
  BoardMessageViewController board(world.context());
  board.awake();
  EXPECT_FALSE(board.scanButtonEnabled());
  // The call is made although the button is disabled: the controller itself must refuse the scan
  // over a tunnel, not rely on the button's state.
  board.startScan();
  EXPECT_EQ(world.boardStarts, 0);

  auto ids = [](const MessageViewController& m) {
    std::vector<std::string> out;
    for (const auto& t : m.tabs()) out.push_back(t.identifier);
    return out;
  };
  // The model is set before the controller is created and awakened, and a new controller is made
  // for the second model. The tabs of the first are not expected to follow the change.
  world.model = "NTX-A150";
  MessageViewController a150(world.context());
  a150.awake();
  EXPECT_EQ(ids(a150), (std::vector<std::string>{"BroadcastMail", "ReceiverMessage"}));
  world.model = "NTX-B900T";
  MessageViewController other(world.context());
  other.awake();
  EXPECT_EQ(ids(other), (std::vector<std::string>{"BroadcastMail", "BoardMessage", "ReceiverMessage"}));
  EXPECT_EQ(other.tabs()[1].labelKey, "BoardWindowTitle");
}

TEST_F(MessagePanesTest, ReceiverMessagesKeepThirtyDaysAndSurviveAFailedRead) {
  const double now = quarn::Date::now().seconds;
  // The stored entries lie a full day on either side of the 30-day limit, so the time the test
  // takes cannot tip them over. The entry dated tomorrow has a negative age and is kept.
  quarn::UserDefaults::standard().set(
      kReceiverMessagesDefaultsKey,
      quarn::Array{message(now - 29 * kDay, "29 days")->info(), message(now - 31 * kDay, "31 days")->info(),
                   message(now + kDay, "tomorrow")->info()});
  {
    ReceiverMessageViewController pane(world.context());
    pane.awake();
    EXPECT_EQ(texts(pane.messages()), (std::vector<std::string>{"29 days", "tomorrow"}));

    // The notification replaces the list as a whole, old messages included; the store leaves
    // those out.
    world.receiverMessages = std::vector<ReceiverMessageRef>{message(now - 40 * kDay, "old"), message(now, "new")};
    quarn::NotificationCenter::default_center().post(kReceiverMessageNotification);
    // Still two, now from the old list: posting alone changes nothing. The contents, and not the
    // size, tell the lists apart, which is why the texts are compared after the queue has run.
    EXPECT_EQ(pane.messages().size(), 2u);  // handled on the main queue
    world.clock.runPosted();
    EXPECT_EQ(texts(pane.messages()), (std::vector<std::string>{"old", "new"}));
    // The list in memory and the stored one differ on purpose: the pane shows both messages, while
    // the 40-day-old one is left out of the defaults.
    auto stored = quarn::UserDefaults::standard().array(kReceiverMessagesDefaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);

    // A failed read keeps the list and its stored copy.
    world.receiverMessages = std::nullopt;
    // An empty optional means that the read failed, which is different from an empty list of
    // messages. Treating the two alike would wipe the pane and its stored copy.
    pane.update();
    EXPECT_EQ(texts(pane.messages()), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(quarn::UserDefaults::standard().array(kReceiverMessagesDefaultsKey)->size(), 1u);

    // Several rows selected: the last one is read.
    pane.tableViewSelectionDidChange({0, 1});
    EXPECT_FALSE(pane.messages()[0]->read());
    EXPECT_TRUE(pane.messages()[1]->read());
  }
  // The tuner's read still fails at this point, so what the new pane shows can come from the
  // defaults alone.
  ReceiverMessageViewController restarted(world.context());
  restarted.awake();
  ASSERT_EQ(texts(restarted.messages()), std::vector<std::string>{"new"});
  // The flag was set through a selection in the earlier pane, so selecting a row must also write
  // the store; marking the message in memory would not survive to here.
  EXPECT_TRUE(restarted.messages()[0]->read());
}

TEST_F(MessagePanesTest, MailPaneMirrorsTheStoreAndMarksTheLastSelectedRead) {
  const double now = quarn::Date::now().seconds;
  auto mail = [now](int wave, int id, const std::string& text) {
    return BroadcastMail::broadcastMessageWithInfo(quarn::Dictionary{{"broadcastWave", wave},
                                                                     {"receiveTime", quarn::Value(quarn::Date{now})},
                                                                     {"messageId", id},
                                                                     {"message", text}});
  };
  // The store is filled before the pane awakens, and its row is expected without running the
  // queue: awake reads the present mails directly, and later changes arrive through the main
  // queue.
  BroadcastMailReceiver::sharedInstance().setBroadcastMails({mail(1, 1, "first")});
  BroadcastMailViewController pane(world.context());
  pane.awake();
  ASSERT_EQ(pane.rows().size(), 1u);
  EXPECT_EQ(pane.rows()[0].waveName, quarn::ui::localized_string("BS"));

  // This is 21 characters but 63 bytes in UTF-8, so the title has to be cut by characters. Cutting
  // at 20 bytes would split the seventh character.
  const std::string long21 = "あいうえおかきくけこさしすせそたちつてとな";
  std::thread model([&] { BroadcastMailReceiver::sharedInstance().setBroadcastMails({mail(0, 2, long21), mail(3, 3, "x")}); });
  model.join();
  // The new mails are already in the store, but the rows follow when the main queue runs. They
  // replace the old row instead of joining it, so the count goes from 1 to 2, not 3.
  EXPECT_EQ(pane.rows().size(), 1u);
  world.clock.runPosted();
  ASSERT_EQ(pane.rows().size(), 2u);
  EXPECT_EQ(pane.rows()[0].title, "あいうえおかきくけこさしすせそたちつてと");
  EXPECT_EQ(pane.rows()[0].waveName, quarn::ui::localized_string("TR"));
  EXPECT_EQ(pane.rows()[1].waveName, "");  // wave 3

  pane.tableViewSelectionDidChange({0, 1});
  EXPECT_FALSE(pane.rows()[0].read);
  EXPECT_TRUE(pane.rows()[1].read);
  // The stored mails keep the order of the rows, and an unread mail is stored with an explicit
  // false. Selecting rows 0 and 1 therefore leaves false at index 0 and true at index 1.
  auto stored = quarn::UserDefaults::standard().array(BroadcastMailReceiver::kDefaultsKey);
  ASSERT_TRUE(stored && stored->size() == 2u);
  EXPECT_TRUE((*stored)[1].find("read")->to_bool());
  EXPECT_FALSE((*stored)[0].find("read")->to_bool());
}

// The mail record: its stored dictionary with keys missing, its 20-character title, its wave's
// localised name in either language (none for another wave), and its 30-day equality.
TEST(BroadcastMailRecord, FieldsTitleWaveNameAndEquality) {
  // Missing numbers read as 0 and a missing read flag as false, while the time, the message and
  // the title made from it stay absent.
  const BroadcastMailRef bare = BroadcastMail::broadcastMessageWithInfo(quarn::Dictionary{});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->broadcastWave(), 0);
  EXPECT_FALSE(bare->receiveTime());
  EXPECT_FALSE(bare->message());
  EXPECT_FALSE(bare->title());
  EXPECT_FALSE(bare->read());
  // Writing the bare record back gives the defaults for the numbers and the flag but leaves the
  // absent time and message out, so they are not turned into empty values in the store.
  EXPECT_EQ(bare->info(), (quarn::Dictionary{{"broadcastWave", int64_t{0}}, {"caBroadcasterGroupId", int64_t{0}},
                                             {"messageId", int64_t{0}}, {"read", false}}));

  auto mail = [](int wave, double received, int id, int group, const std::string& text) {
    return BroadcastMail::broadcastMessageWithInfo(quarn::Dictionary{{"broadcastWave", wave},
                                                                     {"receiveTime", quarn::Value(quarn::Date{received})},
                                                                     {"messageId", id},
                                                                     {"caBroadcasterGroupId", group},
                                                                     {"message", text},
                                                                     {"read", true}});
  };
  const std::string twenty = "あいうえおかきくけこさしすせそたちつてと";
  // Exactly 20 characters pass unchanged; a 21st is dropped with no mark to show the cut.
  EXPECT_EQ(mail(0, 0, 1, 1, twenty)->title(), twenty);
  EXPECT_EQ(mail(0, 0, 1, 1, twenty + "な")->title(), twenty);
  const BroadcastMailRef full = mail(2, 1e9, 7, 3, "x");
  // A record rebuilt from its own dictionary must give the same dictionary again, since this is
  // the form in which mails are kept between runs.
  EXPECT_EQ(BroadcastMail::broadcastMessageWithInfo(full->info())->info(), full->info());
  EXPECT_TRUE(full->read());

  for (const char* language : {"ja", "en"}) {
    SCOPED_TRACE(language);
    // The tables are reset after the language is set, so the names looked up below belong to this
    // round's language.
    quarn::ui::set_string_language(language);
    quarn::ui::reset_string_tables();
    const char* keys[] = {"TR", "BS", "CS"};
    for (int wave = 0; wave < 3; ++wave) {
      const std::string name = mail(wave, 0, 1, 1, "x")->displayBroadcastWaveName();
      EXPECT_EQ(name, quarn::ui::localized_string(keys[wave]));
      EXPECT_FALSE(name.empty());
      // The comparison above would also pass if a lookup just returned its key, so for wave 0 the
      // name must differ from the key.
      if (wave == 0) EXPECT_NE(name, "TR");
    }
    EXPECT_EQ(mail(3, 0, 1, 1, "x")->displayBroadcastWaveName(), "");
    // No lookup may have missed, so wave 3 has to get its empty name without asking the table for
    // a key it lacks.
    EXPECT_EQ(quarn::ui::string_table_miss_count(), 0u);
  }
  // The language is a global setting, so the last one used in the loop is not left in place for
  // later tests.
  quarn::ui::set_string_language("");
  quarn::ui::reset_string_tables();

  const double t = 1e9;
  // Two mails are equal when message id and group match and their times lie within 30 days; wave
  // and text do not count, as this pair differs in both and is 29 days apart. The next three fail
  // on one point each: 31 days, id 6 against 5, group 8 against 9.
  EXPECT_TRUE(mail(0, t, 5, 9, "a")->isEqualToBroadcastMail(*mail(1, t + 29 * kDay, 5, 9, "b")));
  EXPECT_FALSE(mail(0, t, 5, 9, "a")->isEqualToBroadcastMail(*mail(0, t + 31 * kDay, 5, 9, "a")));
  EXPECT_FALSE(mail(0, t, 5, 9, "a")->isEqualToBroadcastMail(*mail(0, t, 6, 9, "a")));
  EXPECT_FALSE(mail(0, t, 5, 9, "a")->isEqualToBroadcastMail(*mail(0, t, 5, 8, "a")));
}
