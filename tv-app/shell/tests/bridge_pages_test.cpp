// The management pages and the player page in the real web engine (Qt WebEngine, offscreen),
// loaded by the application's own views (the management window's changeHtml, the player
// overlay's changeToPlayerHtml) against the real bridge and its web-socket server, over the
// recordings store, the reservation manager before a fake tuner, and a guide of two
// programmes: what each page lists with its data-object-id, what its controls send and do, the
// reload that follows each push, the remote-reservation variants without playback and live
// controls, and the rows on screen at their positions.
#include <thread>
#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QMessageBox>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/ui/strings.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/shell/alerts.h"
#include "tools/testing/ws_client.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/ui/application.h"
#include "platform/ui/plain_window.h"
#include "platform/ui/web_view.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/tests/reservation_fixture.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/web_socket_server_controller.h"
#include "tv-app/shell/window_controllers.h"

namespace {

using mirsk::MediaContentRef;
using mirsk::MirskController;
using reservation_test::jst;
using reservation_test::kOnid;
using reservation_test::kSid;

// The one application object of the program (the web engine wants it made once).
quarn::ui::Application& application() {
  static int argc = 1;
  static char name[] = "tv_bridge_pages_test";
  static char* argv[] = {name, nullptr};
  static quarn::ui::Application* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    quarn::ui::prepare_web_engine();
    return new quarn::ui::Application(argc, argv);
  }();
  return *app;
}

struct Osd : mirsk::OsdController {
  std::vector<std::string> calls;
  Kind kind() const override { return Kind::kRecordedPlayback; }
  void setAudioVolume(float) override {}
  void muteButtonPressed() override {}
  void unmuteButtonPressed() override {}
  void searchButtonPressed() override {}
  void playButtonPressed() override { calls.push_back("play"); }
  void pauseButtonPressed() override { calls.push_back("pause"); }
  void skipForwardButtonPressed() override { calls.push_back("forward"); }
  void skipBackButtonPressed() override { calls.push_back("back"); }
  void stopButtonPressed() override { calls.push_back("stop"); }
  void startDraggingSeekbarWithNormalizedPos(double) override { calls.push_back("start"); }
  void seekbarValueChangeWithNormalizedPos(double) override { calls.push_back("change"); }
  void endDraggingSeekbarWithNormalizedPos(double) override { calls.push_back("end"); }
};

// The main window as the bridge drives it (main thread only).
struct Main : mirsk::MainWindowController {
  Osd osd;
  MediaContentRef playing;
  std::vector<std::string> played;
  std::vector<uint16_t> selected;
  void showWindow() override {}
  void close() override {}
  void stopPlaying() override {}
  void setLevel(int) override {}
  void selectChannel(mirsk::ChannelRef c, bool, bool) override {
    if (c) selected.push_back(c->serviceId());
  }
  mirsk::OsdController* osdController() override { return &osd; }
  void playMediaContent(const MediaContentRef& c, bool) override {
    if (c) played.push_back(c->object_id());
    playing = c;
  }
  MediaContentRef playingMediaContent() override { return playing; }
};

MediaContentRef recording(const std::string& id, const std::string& title, quarn::Dictionary extra = {}) {
  quarn::Dictionary info{{"object_id", id},
                         {"dc_title", title},
                         {"res", "http://127.0.0.1:50125/content/" + id + ".ts"},
                         {"res_duration", 1800},
                         {"serviceId", static_cast<int64_t>(kSid)},
                         {"originalNetworkId", static_cast<int64_t>(kOnid)},
                         {"dc_date", quarn::Date{jst(0, 20)}},
                         {"program", quarn::Dictionary{{"eventId", 0x100}, {"eventName", title}}}};
  for (auto& [k, v] : extra) info[k] = v;
  return mirsk::MediaContent::initWithInfo(info);
}

// JSON text of a value as the page wrote it (picojson writes "/" as "\/").
std::string text(const picojson::value& v) {
  std::string s = v.serialize();
  for (size_t at; (at = s.find("\\/")) != std::string::npos;) s.erase(at, 1);
  return s;
}

picojson::value parsed(const std::string& text) {
  picojson::value v;
  quarn::json_parse(text, &v);
  return v;
}

// A request as the bridge received it.
struct Received {
  std::string api;
  picojson::value data;
};

class BridgePagesTest : public reservation_test::Reservations {
 protected:
  void SetUp() override {
    application();
    Reservations::SetUp();
    // The pages in Japanese, as a Japanese viewer reads them (a test names another language).
    quarn::ui::set_string_language("ja");
    // The manager's main-thread work on the real main queue, where the bridge's changes run.
    mirsk::ReservationItemManager::setHooksForTesting(
        {[](std::function<void()> f) { quarn::DispatchQueue::main().async(std::move(f)); },
         [this](const std::string& key) {
           std::lock_guard<std::mutex> lock(mutex_);
           alerts.push_back(key);
         }});
    quarn::UserDefaults::standard().set("UDKeyForPairedInLocalTuner", quarn::Value(true));
    // The fixture's channels, ticked, as the search takes only ticked channels.
    auto ticked = [](uint16_t sid, int64_t number) {
      return mirsk::Channel::channelWithInfo({{"originalNetworkId", static_cast<int64_t>(kOnid)},
                                              {"transportStreamId", 0x7FE0},
                                              {"serviceId", static_cast<int64_t>(sid)},
                                              {"serviceType", 1},
                                              {"threeDigitNumbr", number},
                                              {"serviceName", "局"},
                                              {"checked", true},
                                              {"frequency", 473142857}});
    };
    mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{ticked(kSid, 11), ticked(0x0408, 21)});

    mirsk::MediaContentList::destroySharedInstance();
    mirsk::MediaContentList::Hooks hooks;
    hooks.mainAsync = [](std::function<void()>) {};
    hooks.mainAfter = [](std::chrono::milliseconds, std::function<void()>) {};
    hooks.background = [](std::function<void()>) {};
    mirsk::MediaContentList::setHooksForTesting(hooks);
    mirsk::MediaContentList::Sources sources;
    sources.removeMediaContent = [this](const mirsk::MediaContent& c) {
      std::lock_guard<std::mutex> lock(mutex_);
      removed.push_back(c.object_id());
      std::vector<MediaContentRef> left;
      for (const MediaContentRef& r : listed)
        if (r->object_id() != c.object_id()) left.push_back(r);
      listed = left;
      return 0;
    };
    mirsk::MediaContentList::setSources(sources);

    MirskController::resetForTesting();
    server_ = std::make_unique<mirsk::WebSocketServerController>(0, mirsk::makeBridgeToken(), [this](const std::string& bytes) {
      const picojson::value v = parsed(bytes);
      if (v.is<picojson::object>()) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back({v.get("ApiName").to_str(), v.get("Data")});
      }
      return MirskController::sharedInstance().makeSendData(bytes);
    });
    ASSERT_TRUE(server_->hasServer());
    MirskController::Links links;
    links.push = [this](const std::string& bytes) { server_->writeWebSocketFrame(bytes); };
    links.mainWindow = [this] { return &main; };
    links.showManagementWindow = [this](int type) { shown.push_back(type); };
    links.sleep = [](std::chrono::milliseconds) {};
    links.mediaContentList = [this]() -> std::optional<std::vector<MediaContentRef>> {
      std::lock_guard<std::mutex> lock(mutex_);
      return listed;
    };
    links.getStorageState = [](uint8_t* state) {
      *state = 2;
      return uint32_t{0};
    };
    links.thumbnailData = [](const std::string& id) -> std::optional<quarn::Data> {
      if (id != "r1") return std::nullopt;
      return quarn::Data{0xFF, 0xD8, 0xFF, 0xD9};
    };
    links.editMediaContent = [this](const mirsk::MediaContent& c, const quarn::Dictionary& edited) {
      std::lock_guard<std::mutex> lock(mutex_);
      edits.push_back(c.object_id() + (edited.at("protection").to_bool() ? " on" : " off"));
      return 0;
    };
    links.cloudPlanStatus = [] { return quarn::Dictionary{}; };
    links.cloudDownloadQuota = [] { return quarn::Dictionary{}; };
    links.recordingReservationItems = [] { return std::vector<mirsk::ReservationItemRef>{}; };
    links.preparingRecordingReservationItems = [] { return std::vector<mirsk::ReservationItemRef>{}; };
    links.alert = [this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      alerts.push_back(key);
    };
    links.epgItems = [this](int, size_t day) { return day == 0 ? tuner.guide[kSid] : mirsk::EPGDayList{}; };
    links.epgItemsWithGenre = [this](uint8_t) { return std::vector<mirsk::EPGDayList>{tuner.guide[kSid]}; };
    links.epgItem = [this](uint16_t onid, uint16_t sid, uint16_t eventId) -> mirsk::EPGItemRef {
      if (onid != kOnid) return nullptr;
      for (const mirsk::EPGItemRef& item : tuner.guide[sid])
        if (item->eventId() == eventId) return item;
      return nullptr;
    };
    links.thumbnail = [](uint16_t, int, uint16_t eventId) -> std::optional<quarn::Data> {
      if (eventId != 0x101) return std::nullopt;
      return quarn::Data{0xFF, 0xD8, 0xFF, 0xD9};
    };
    MirskController::sharedInstance().setLinks(links);
    mirsk::setBridgeEndpoint({server_->port(), server_->token()});
    mirsk::HtmlViewLinks viewLinks;
    viewLinks.isLinked = [] { return false; };  // no start tasks after the player page loads
    mirsk::setHtmlViewLinks(viewLinks);

    tuner.guide[kSid] = {reservation_test::programme(jst(0, 20), 1800, 0x100, "News"),
                         reservation_test::programme(jst(0, 21), 3600, 0x101, "Film")};
  }

  void TearDown() override {
    management_.reset();
    player_.reset();
    window_.reset();
    mirsk::setHtmlViewLinks({});
    MirskController::resetForTesting();
    server_.reset();
    mirsk::MediaContentList::destroySharedInstance();
    mirsk::MediaContentList::setSources({});
    mirsk::MediaContentList::setHooksForTesting({});
    quarn::ui::set_string_language("");
    Reservations::TearDown();
  }

  // The recordings the tuner lists, also held by the store.
  void hold(const std::vector<MediaContentRef>& contents) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listed = contents;
    }
    for (const auto& c : contents) mirsk::MediaContentList::sharedInstance().addMediaContent(c);
  }

  // The management window on the page of a window type, as the application shows it.
  QWebEngineView* openManagement(int windowType) {
    if (!management_) management_ = mirsk::makeManagementHtmlWindowController();
    management_->showWindow();
    management_->changeHtml(windowType);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "ManagementHtmlWindow") return w->findChild<QWebEngineView*>();
    return nullptr;
  }
  // The player overlay switched to the player page, as the application's controller does it.
  QWebEngineView* openPlayer() {
    window_ = quarn::ui::PlainWindow::create("Quarn", 1280, 720, "MainWindow");
    player_ = std::make_unique<mirsk::PlayerHtmlView>(window_->widget());
    window_->show();
    player_->changeToPlayerHtml();
    return static_cast<QWebEngineView*>(player_->webView().widget());
  }

  // Runs an expression in the page; its value through JSON (null when it did not answer).
  static picojson::value eval(QWebEngineView* view, const std::string& expression) {
    std::optional<std::string> result;
    view->page()->runJavaScript(QString::fromStdString("JSON.stringify((() => (" + expression + "))())"),
                                [&](const QVariant& v) { result = v.toString().toStdString(); });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000)) return {};
    return parsed(*result);
  }
  // Waits until the expression's value, as JSON text, is `expected`; the last value otherwise.
  static std::string waitFor(QWebEngineView* view, const std::string& expression, const std::string& expected,
                             int ms = 15000) {
    std::string last;
    (void)QTest::qWaitFor([&] { return (last = text(eval(view, expression))) == expected; }, ms);
    return last;
  }
  static void click(QWebEngineView* view, const std::string& selector) {
    eval(view, "document.querySelector('" + selector + "').click(), true");
  }

  std::vector<Received> received(const std::string& api) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> out;
    for (const Received& r : received_)
      if (r.api == api) out.push_back(r);
    return out;
  }
  bool waitReceived(const std::string& api, size_t count = 1, int ms = 10000) {
    return QTest::qWaitFor([&] { return received(api).size() >= count; }, ms);
  }
  template <typename T>
  T locked(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }
  uint32_t programRefId(uint16_t eventId) {
    const auto channel = mirsk::ChannelList::sharedInstance().channelWithServiceId(kSid, kOnid);
    return MirskController::createProgramRefIdFromShortChannelRefId(channel->shortChannelRefId(), eventId);
  }

  // What the view shows, as the screen would.
  static QImage shot(QWebEngineView* view) {
    QTest::qWait(300);  // a frame after the last change
    return view->grab().toImage();
  }

  Main main;
  std::vector<int> shown;
  std::vector<MediaContentRef> listed;
  std::vector<std::string> removed, edits;
  std::vector<std::string> alerts;

  // The pages the bridge's server counts as connected.
  size_t connectedPages() const { return server_->connectedCount(); }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
  std::unique_ptr<mirsk::WebSocketServerController> server_;
  std::unique_ptr<mirsk::ManagementHtmlWindowController> management_;
  std::unique_ptr<quarn::ui::PlainWindow> window_;
  std::unique_ptr<mirsk::PlayerHtmlView> player_;
};

const char* kRowIds = "Array.from(document.querySelectorAll('tr.row')).map(r => r.dataset.objectId)";

TEST_F(BridgePagesTest, RecordListShowsTheRecordingsAndItsControlsReachTheBridge) {
  hold({recording("r1", "Film"), recording("r2", "News", {{"protection", true}, {"recordedState", 1}})});
  QWebEngineView* view = openManagement(4);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(waitFor(view, kRowIds, R"(["r1","r2"])"), R"(["r1","r2"])");
  EXPECT_NE(view->url().toString().toStdString().find("/html/mactv/recordList/index.html?port="), std::string::npos);

  // Title, Japan-time date, length, channel, error state, protection and the picture.
  const std::string cells =
      "Array.from(document.querySelectorAll('tr.row')).map(r => ['title', 'date', 'duration', 'channel', 'state', "
      "'protection'].map(c => r.querySelector('td.' + c).textContent))";
  EXPECT_EQ(text(eval(view, cells)),
            R"([["Film","2026/12/14(月) 20:00","30:00","11 局","",""],)"
            R"(["News","2026/12/14(月) 20:00","30:00","11 局","録画失敗","保護"]])");
  EXPECT_EQ(waitFor(view, "document.querySelector('tr.row[data-object-id=\"r1\"] img').src.slice(0, 23)",
                    R"("data:image/jpeg;base64,")"),
            R"("data:image/jpeg;base64,")");
  // A protected recording cannot be removed from the page.
  EXPECT_EQ(text(eval(view, "document.querySelector('tr.row[data-object-id=\"r2\"] .remove').disabled")), "true");

  // Each row on screen at its position, in the rows' colour; the gap between rows is not.
  const picojson::value rects = eval(
      view, "Array.from(document.querySelectorAll('tr.row')).map(r => { const b = r.getBoundingClientRect(); "
            "return [b.left, b.top, b.width, b.height]; })");
  ASSERT_TRUE(rects.is<picojson::array>() && rects.get<picojson::array>().size() == 2) << rects.serialize();
  const QImage image = shot(view);
  const double ratio = image.width() / double(view->width());
  for (const picojson::value& r : rects.get<picojson::array>()) {
    const auto& b = r.get<picojson::array>();
    const int x = int((b[0].get<double>() + b[2].get<double>() - 4) * ratio);
    const int y = int((b[1].get<double>() + 2) * ratio);
    ASSERT_TRUE(image.valid(x, y)) << x << "," << y;
    const QColor c = image.pixelColor(x, y);
    EXPECT_NEAR(c.red(), 46, 6) << y;
    EXPECT_NEAR(c.green(), 64, 6) << y;
    EXPECT_NEAR(c.blue(), 92, 6) << y;
    const QColor gap = image.pixelColor(x, int((b[1].get<double>() - 1) * ratio));
    EXPECT_NEAR(gap.blue(), 28, 6) << "no gap above the row at " << y;
  }

  // Play hands the recording to the main window's player.
  click(view, "tr.row[data-object-id=\"r1\"] .play");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main.played.empty(); }, 10000));
  EXPECT_EQ(main.played, std::vector<std::string>{"r1"});
  // Protect, write to disc and remove reach the bridge with the row's recording.
  click(view, "tr.row[data-object-id=\"r1\"] .protect");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !locked(edits).empty(); }, 10000));
  EXPECT_EQ(locked(edits), std::vector<std::string>{"r1 on"});
  click(view, "tr.row[data-object-id=\"r1\"] .write");
  ASSERT_TRUE(waitReceived("reqStartWriter"));
  EXPECT_EQ(received("reqStartWriter")[0].data.serialize(), R"({"objectIds":["r1"]})");
  click(view, "tr.row[data-object-id=\"r1\"] .remove");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !locked(removed).empty(); }, 10000));
  EXPECT_EQ(locked(removed), std::vector<std::string>{"r1"});
  // The removal's push reloads the list without it.
  EXPECT_EQ(waitFor(view, kRowIds, R"(["r2"])"), R"(["r2"])");

  // A recording added on the tuner appears with the push that announces it.
  hold({recording("r2", "News"), recording("r3", "Drama")});
  MirskController::sharedInstance().notifyRepUpdateContent("r3", 2);
  EXPECT_EQ(waitFor(view, kRowIds, R"(["r2","r3"])"), R"(["r2","r3"])");
}

// An English-speaking viewer: the page is asked in English and shows its texts in English.
TEST_F(BridgePagesTest, ThePagesSpeakTheViewersLanguage) {
  quarn::ui::set_string_language("en");
  hold({recording("r2", "News", {{"protection", true}, {"recordedState", 1}})});
  QWebEngineView* view = openManagement(4);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(waitFor(view, kRowIds, R"(["r2"])"), R"(["r2"])");
  EXPECT_NE(view->url().toString().toStdString().find("&lang=en"), std::string::npos) << view->url().toString().toStdString();
  EXPECT_EQ(text(eval(view, "[document.documentElement.lang, document.querySelector('h1') ? "
                            "document.querySelector('h1').textContent : '', Array.from(document.querySelectorAll('th'))"
                            ".map(h => h.textContent).filter(t => t).join('|'), "
                            "['date', 'state', 'protection'].map(c => document.querySelector('tr.row td.' + c).textContent)"
                            ".join('|')]")),
            R"(["en","Recordings","Title|Recorded|Length|Channel|State|Protect","2026/12/14(Mon) 20:00|Failed|Protect"])");
  // No Japanese text is left on the page but the broadcast's own (the channel's name).
  EXPECT_EQ(text(eval(view, "/[\u3040-\u30ff\u4e00-\u9fff]/.test(document.body.innerText.replaceAll('局', ''))")),
            "false");
}

// A programme reservation the manager refuses (no storage), asked by a page over the server as
// the application runs it: the page has its answer while the refusal's alert shows, as the alert
// runs on the main thread only once the answer is sent (a modal alert run inside the request held
// the main thread, and the answer waiting on it, until the viewer closed it).
TEST_F(BridgePagesTest, ARefusedReservationIsAnsweredBeforeItsAlertShows) {
  tuner.storageState = 0;
  MirskController::Links links = *MirskController::sharedInstance().links();
  links.alert = nullptr;  // the shell's own alerts
  MirskController::sharedInstance().setLinks(links);
  mirsk::WebSocketServerController server(
      0, mirsk::makeBridgeToken(), [](const std::string& bytes) { return MirskController::sharedInstance().makeSendData(bytes); },
      [] { MirskController::sharedInstance().showDeferredAlerts(); });
  quarn::testing::WsClient page;
  ASSERT_TRUE(page.connect(server.port()));
  ASSERT_EQ(page.handshake("/?port=" + std::to_string(server.port()) + "&token=" + server.token()), 101);

  std::atomic<bool> answered{false};
  std::string answer;
  std::thread reader([&] {
    if (std::optional<std::string> text = page.readText(20000)) {
      answer = *text;
      answered = true;
    }
  });
  // When the alert shows: was the page answered (waiting a little, in the alert's own loop)?
  bool shown = false, answeredWhileShown = false;
  std::string alertText;
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      mirsk::kAlertNotificationName, nullptr, [&](const quarn::Notification& n) {
        const quarn::Value* on = n.user_info.find(mirsk::kAlertNotificationValueKey);
        if (!on || !on->to_bool()) return;
        QTimer::singleShot(0, qApp, [&] {
          answeredWhileShown = QTest::qWaitFor([&] { return answered.load(); }, 3000);
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alertText = box->text().toStdString();
            box->done(QDialog::Rejected);
          }
          shown = true;
        });
      });
  const auto channel = mirsk::ChannelList::sharedInstance().channelWithServiceId(kSid, kOnid);
  const uint32_t target = MirskController::createProgramRefIdFromShortChannelRefId(channel->shortChannelRefId(), 0x100);
  ASSERT_TRUE(page.sendText(R"({"ApiName":"reqSetProgramReservation","SessionId":3,"Data":{"recordTargetId":)" +
                            std::to_string(target) + "}}"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }, 15000));
  reader.join();
  quarn::NotificationCenter::default_center().remove_observer(observer);
  EXPECT_TRUE(answeredWhileShown);
  EXPECT_NE(answer.find("\"failure\""), std::string::npos) << answer;
  EXPECT_EQ(alertText, mirsk::localizedString("RS-EA-002"));
}

TEST_F(BridgePagesTest, RemoteReservationPagesHaveNoPlaybackOrLiveControls) {
  quarn::UserDefaults::standard().set("RemoteReservation", quarn::Value(true));
  quarn::UserDefaults::standard().set("viaTunnel", quarn::Value(true));
  hold({recording("r1", "Film")});
  QWebEngineView* view = openManagement(4);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(waitFor(view, kRowIds, R"(["r1"])"), R"(["r1"])");
  EXPECT_NE(view->url().toString().toStdString().find("/recordList_ohd/index.html?"), std::string::npos);
  EXPECT_EQ(text(eval(view, "[document.querySelectorAll('.play').length, document.querySelectorAll('.protect').length]")),
            "[0,1]");

  view = openManagement(6);
  const std::string film = std::to_string(programRefId(0x101));
  ASSERT_EQ(waitFor(view, "document.querySelectorAll('tr.row').length", "2"), "2");
  click(view, "tr.row[data-object-id=\"" + film + "\"]");
  ASSERT_EQ(waitFor(view, "document.querySelector('#detail .title') && document.querySelector('#detail .title').textContent",
                    R"("Film")"),
            R"("Film")");
  EXPECT_EQ(text(eval(view, "[!!document.querySelector('#detail .reserve'), !!document.querySelector('#detail .watch')]")),
            "[true,false]");
}

TEST_F(BridgePagesTest, ProgrammeListReservesAndTheReservationListShowsAndRemovesIt) {
  QWebEngineView* view = openManagement(6);
  ASSERT_NE(view, nullptr);
  const std::string news = std::to_string(programRefId(0x100)), film = std::to_string(programRefId(0x101));
  ASSERT_EQ(waitFor(view, kRowIds, "[\"" + news + "\",\"" + film + "\"]"), "[\"" + news + "\",\"" + film + "\"]");
  EXPECT_EQ(text(eval(view, "Array.from(document.querySelectorAll('tr.row td.title')).map(t => t.textContent)")),
            R"(["News","Film"])");
  EXPECT_EQ(received("reqGetProgramList").at(0).data.serialize(), R"({"broadcastType":1,"dateSegment":0})");
  // Another day asks for its segment.
  click(view, "#days button[data-date-segment=\"1\"]");
  ASSERT_EQ(waitFor(view, "document.querySelectorAll('tr.row').length", "0"), "0");
  EXPECT_EQ(received("reqGetProgramList").back().data.serialize(), R"({"broadcastType":1,"dateSegment":1})");
  click(view, "#days button[data-date-segment=\"0\"]");
  ASSERT_EQ(waitFor(view, "document.querySelectorAll('tr.row').length", "2"), "2");

  // The detail of a programme with its picture; its live control selects its channel.
  click(view, "tr.row[data-object-id=\"" + film + "\"]");
  ASSERT_EQ(waitFor(view, "document.querySelector('#detail img.thumbnail:not(.hidden)') !== null", "true"), "true");
  EXPECT_EQ(text(eval(view, "document.querySelector('#detail .title').textContent")), R"("Film")");
  click(view, "#detail .watch");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main.selected.empty(); }, 10000));
  EXPECT_EQ(main.selected[0], kSid);

  // Reserving it, every Wednesday: the tuner is asked to store it.
  eval(view, "document.querySelector('#detail select[name=repeat]').value = 'day3', true");
  click(view, "#detail .reserve");
  ASSERT_TRUE(waitReceived("reqSetProgramReservation"));
  EXPECT_EQ(received("reqSetProgramReservation")[0].data.serialize(),
            "{\"detachable\":false,\"recordQuality\":1,\"recordTargetId\":" + film + ",\"reserveDayOfWeek\":[3]}");
  ASSERT_TRUE(QTest::qWaitFor([&] { return manager().reservationItems().size() == 1; }, 10000)) << tuner.calls.size();
  const mirsk::ReservationItemRef made = manager().reservationItems()[0];
  EXPECT_EQ(made->eventId(), 0x101);
  EXPECT_EQ(made->repeatWeekDay(), 8);
  const std::string id = std::to_string(std::stoul(made->object_id().value_or("0"), nullptr, 16));

  // The reservation page lists it, with the programme's title.
  view = openManagement(5);
  ASSERT_EQ(waitFor(view, kRowIds, "[\"" + id + "\"]"), "[\"" + id + "\"]");
  EXPECT_EQ(text(eval(view, "[document.querySelector('tr.row td.title').textContent, "
                       "document.querySelector('tr.row td.repeat').textContent]")),
            R"(["Film","毎週水"])");
  // Removal: the tuner deletes it and the push empties the list.
  click(view, "tr.row .remove");
  ASSERT_TRUE(waitReceived("reqRemoveReservations"));
  EXPECT_EQ(received("reqRemoveReservations")[0].data.serialize(), "{\"objectIds\":[" + id + "]}");
  EXPECT_EQ(waitFor(view, "document.querySelectorAll('tr.row').length", "0"), "0");
  EXPECT_TRUE(manager().reservationItems().empty());
}

TEST_F(BridgePagesTest, TimerReservationFromTheProgrammeDetailAndItsChange) {
  QWebEngineView* view = openManagement(6);
  ASSERT_NE(view, nullptr);
  const std::string film = std::to_string(programRefId(0x101));
  ASSERT_EQ(waitFor(view, "document.querySelectorAll('tr.row').length", "2"), "2");
  click(view, "tr.row[data-object-id=\"" + film + "\"]");
  ASSERT_EQ(waitFor(view, "document.querySelector('#detail .timer-reserve') !== null", "true"), "true");
  // The form starts at the programme's Japan-time start and length; ten minutes more.
  EXPECT_EQ(text(eval(view, "[document.querySelector('#detail .timer input[name=start]').value, "
                       "document.querySelector('#detail .timer input[name=minutes]').value]")),
            R"(["2026-12-14T21:00","60"])");
  eval(view, "document.querySelector('#detail .timer input[name=minutes]').value = '70', true");
  click(view, "#detail .timer-reserve");
  ASSERT_TRUE(waitReceived("reqSetTimerReservation"));
  const uint32_t channelRefId = mirsk::ChannelList::sharedInstance().channelWithServiceId(kSid, kOnid)->channelRefId();
  EXPECT_EQ(received("reqSetTimerReservation")[0].data.serialize(),
            "{\"detachable\":false,\"duration\":4200,\"recordQuality\":1,\"recordTargetId\":" +
                std::to_string(channelRefId) + ",\"reserveDayOfWeek\":[],\"startDate\":" +
                std::to_string(static_cast<int64_t>(jst(0, 21))) + "}");
  ASSERT_TRUE(QTest::qWaitFor([&] { return manager().reservationItems().size() == 1; }, 10000));
  const mirsk::ReservationItemRef made = manager().reservationItems()[0];
  EXPECT_EQ(made->type(), 1);
  EXPECT_EQ(made->duration(), 4200);
  const std::string id = std::to_string(std::stoul(made->object_id().value_or("0"), nullptr, 16));

  // The reservation page: its detail, then a change to 90 minutes, Monday to Friday.
  view = openManagement(5);
  ASSERT_EQ(waitFor(view, kRowIds, "[\"" + id + "\"]"), "[\"" + id + "\"]");
  EXPECT_EQ(text(eval(view, "[document.querySelector('tr.row td.title').textContent, "
                            "document.querySelector('tr.row td.duration').textContent]")),
            R"(["時間指定予約","1:10:00"])");
  click(view, "tr.row");
  ASSERT_EQ(waitFor(view, "document.querySelector('#detail .change') !== null", "true"), "true");
  EXPECT_EQ(text(eval(view, "document.querySelector('#detail input[name=start]').value")), R"("2026-12-14T21:00")");
  eval(view, "document.querySelector('#detail input[name=minutes]').value = '90', "
             "document.querySelector('#detail select[name=repeat]').value = 'weekdays', true");
  click(view, "#detail .change");
  ASSERT_TRUE(waitReceived("reqChangeTimerReservation"));
  EXPECT_EQ(received("reqChangeTimerReservation")[0].data.serialize(),
            "{\"cloudRecording\":false,\"detachable\":false,\"duration\":5400,\"objectId\":" + id +
                ",\"recordQuality\":1,\"recordTargetId\":" + std::to_string(channelRefId) +
                ",\"reserveDayOfWeek\":[1,2,3,4,5],\"startDate\":" + std::to_string(static_cast<int64_t>(jst(0, 21))) +
                "}");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto items = manager().reservationItems();
    return items.size() == 1 && items[0]->duration() == 5400 && items[0]->repeatWeekDay() == 62;
  }, 10000)) << testing::PrintToString(tuner.calls) << testing::PrintToString(locked(alerts));
  // The change's push reloads the row.
  EXPECT_EQ(waitFor(view, "[document.querySelector('tr.row td.duration').textContent, "
                          "document.querySelector('tr.row td.repeat').textContent]",
                    R"(["1:30:00","月〜金"])"),
            R"(["1:30:00","月〜金"])");
}

TEST_F(BridgePagesTest, SearchRegistersTheConditionAndShowsItsResults) {
  QWebEngineView* view = openManagement(9);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(waitFor(view, "document.querySelector('#search') !== null", "true"), "true");
  // Case-sensitive keyword: "fil" finds nothing, "Fil" the film.
  for (const auto& [keyword, rows] : std::vector<std::pair<std::string, std::string>>{
           {"fil", "[]"}, {"Fil", "[\"" + std::to_string(programRefId(0x101)) + "\"]"}}) {
    const size_t asked = received("reqSearchProgramList").size();
    eval(view, "document.querySelector('#keyword').value = '" + keyword + "', true");
    click(view, "#search");
    ASSERT_TRUE(waitReceived("reqSearchProgramList", asked + 1));
    EXPECT_EQ(waitFor(view, kRowIds, rows), rows) << keyword;
  }
  EXPECT_EQ(received("reqRegistProgramSearchCondition").back().data.serialize(),
            R"({"broadcastType":0,"genre":{"main":255},"key":"searchResult","keywords":["Fil"]})");
  // Opened again, the page shows the kept condition and its results.
  view = openManagement(9);
  EXPECT_EQ(waitFor(view, "document.querySelector('#keyword') && document.querySelector('#keyword').value", R"("Fil")"),
            R"("Fil")");
  EXPECT_EQ(waitFor(view, "document.querySelectorAll('tr.row').length", "1"), "1");
}

TEST_F(BridgePagesTest, PlayerPageControlsSeekDragAndPosition) {
  const MediaContentRef content = recording("r1", "Film");
  hold({content});
  QWebEngineView* view = openPlayer();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(waitFor(view, "window.QuarnBridge && window.QuarnBridge.isOpen()", "true"), "true");
  // The page's socket is open once the handshake's answer reaches it, and the server counts the
  // page just after: the one push below goes to the pages counted then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return connectedPages() == 1; }, 10000)) << connectedPages();
  EXPECT_NE(view->url().toString().toStdString().find("/html/player.html?port="), std::string::npos);

  // The position pushed by the application: time, bar and the pause control while it plays.
  MirskController::sharedInstance().notifyRepFilePlayInfoUpdate(content, 600000, 2);
  EXPECT_EQ(waitFor(view, "document.querySelector('#time').textContent", R"("10:00 / 30:00")"), R"("10:00 / 30:00")");
  EXPECT_EQ(text(eval(view, "[document.querySelector('#seek-fill').style.width, "
                       "document.querySelector('#play').classList.contains('hidden'), "
                       "document.querySelector('#pause').classList.contains('hidden'), "
                       "document.querySelector('#player').dataset.objectId]")),
            R"(["33.333%",true,false,"r1"])");

  // The buttons' trick-play codes.
  for (const auto& [button, code] : std::vector<std::pair<std::string, int>>{
           {"#pause", 1}, {"#play", 2}, {"#skip-forward", 3}, {"#skip-back", 4}, {"#head", 7}, {"#stop", 10}}) {
    const size_t before = received("reqTrickPlay").size();
    click(view, button);
    ASSERT_TRUE(waitReceived("reqTrickPlay", before + 1)) << button;
    EXPECT_EQ(received("reqTrickPlay").back().data.serialize(), "{\"trickPlay\":" + std::to_string(code) + "}");
  }

  // A drag of the seek bar with the mouse, from a fifth to half and let go there.
  const picojson::value bar =
      eval(view, "(() => { const b = document.querySelector('#seekbar').getBoundingClientRect(); "
                 "return [b.left, b.top, b.width, b.height]; })()");
  ASSERT_TRUE(bar.is<picojson::array>()) << bar.serialize();
  const auto& b = bar.get<picojson::array>();
  const double left = b[0].get<double>(), width = b[2].get<double>();
  const int y = int(b[1].get<double>() + b[3].get<double>() / 2);
  QWidget* input = view->focusProxy();
  ASSERT_NE(input, nullptr);
  const size_t before = received("reqTrickPlay").size();
  const auto at = [&](double f) { return QPoint(int(left + width * f + 0.5), y); };
  QTest::mousePress(input, Qt::LeftButton, Qt::NoModifier, at(0.2));
  QTest::mouseMove(input, at(0.35));
  QTest::mouseMove(input, at(0.5));
  QTest::mouseRelease(input, Qt::LeftButton, Qt::NoModifier, at(0.5));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto r = received("reqTrickPlay");
    return r.size() > before && r.back().data.get("seekType").to_str() == "3";
  }, 10000));
  std::vector<Received> seeks = received("reqTrickPlay");
  seeks.erase(seeks.begin(), seeks.begin() + before);
  ASSERT_GE(seeks.size(), 3u);
  EXPECT_EQ(seeks.front().data.get("seekType").to_str(), "1");
  EXPECT_NEAR(seeks.front().data.get("seekPosition").get<double>(), 0.2, 0.01);
  for (size_t i = 1; i + 1 < seeks.size(); ++i) EXPECT_EQ(seeks[i].data.get("seekType").to_str(), "2");
  EXPECT_EQ(seeks.back().data.get("trickPlay").to_str(), "5");
  EXPECT_NEAR(seeks.back().data.get("seekPosition").get<double>(), 0.5, 0.01);
}

}  // namespace
