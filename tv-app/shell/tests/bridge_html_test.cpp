// The preview page in the real web engine (Qt WebEngine), against the real bridge and its
// server: one entry per ticked channel with the store's names and numbers, the channel on view
// marked, a click reaching the main window's selection with that service, and the marked
// entry's highlight on screen at the entry's rectangle.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/ui/application.h"
#include "platform/ui/plain_window.h"
#include "platform/ui/web_view.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/web_socket_server_controller.h"

namespace {

struct RecordingMain : mirsk::MainWindowController {
  std::vector<std::pair<uint16_t, bool>> selected;
  void showWindow() override {}
  void close() override {}
  void stopPlaying() override {}
  void setLevel(int) override {}
  void selectChannel(mirsk::ChannelRef c, bool gotoViewer, bool) override {
    if (!c) return;
    selected.emplace_back(c->serviceId(), gotoViewer);
    mirsk::ChannelList::sharedInstance().setCurrentChannel(c);
  }
};

mirsk::ChannelRef channel(int onid, int sid, int number, const char* name, bool ticked = true) {
  return mirsk::Channel::channelWithInfo(quarn::Dictionary{{"originalNetworkId", onid}, {"serviceId", sid},
                                                          {"threeDigitNumbr", number}, {"serviceType", 1},
                                                          {"checked", ticked}, {"serviceName", name}});
}

// Runs a script and waits for its JSON result.
picojson::value evaluate(quarn::ui::WebView& view, const std::string& script) {
  std::optional<std::string> result;
  view.runJavaScript(script, [&](const std::string& json) { result = json; });
  if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000)) return {};
  picojson::value v;
  quarn::json_parse(*result, &v);
  return v;
}

TEST(BridgeHtmlTest, PreviewPageListsMarksSelectsAndHighlights) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "tv_bridge_html_test";
  char* argv[] = {name, nullptr};
  quarn::ui::Application app(argc, argv);

  quarn::UserDefaults::standard().set("UDKeyForPairedInLocalTuner", quarn::Value(true));
  auto& store = mirsk::ChannelList::sharedInstance();
  store.reset();
  store.setChannels(mirsk::ChannelArray{channel(0x7FE1, 0x0400, 11, "クオーン総合"), channel(0x7FE2, 0x0408, 21, "Two"),
                                        channel(0x7FE3, 0x0410, 31, "Unticked", false), channel(0x7FE4, 0x0418, 41, "Four")});
  store.setCurrentChannel(channel(0x7FE2, 0x0408, 21, "Two"));

  RecordingMain main;
  mirsk::MirskController::resetForTesting();
  mirsk::WebSocketServerController server(0, mirsk::makeBridgeToken(), [](const std::string& bytes) {
    return mirsk::MirskController::sharedInstance().makeSendData(bytes);
  });
  ASSERT_TRUE(server.hasServer());
  mirsk::MirskController::Links links;
  links.push = [&server](const std::string& bytes) { server.writeWebSocketFrame(bytes); };
  links.mainWindow = [&main] { return &main; };
  links.sleep = [](std::chrono::milliseconds) {};
  mirsk::MirskController::sharedInstance().setLinks(links);
  mirsk::setBridgeEndpoint({server.port(), server.token()});
  mirsk::HtmlViewLinks viewLinks;
  viewLinks.receiverCommand = [](const std::string&) {};
  mirsk::setHtmlViewLinks(viewLinks);

  auto window = quarn::ui::PlainWindow::create("Quarn", 1280, 720, "MainWindow");
  mirsk::PlayerHtmlView html(window->widget());
  window->show();
  quarn::ui::WebView& view = html.webView();

  // The entries, once the page has asked the bridge.
  const std::string entries =
      "Array.from(document.querySelectorAll('#channels li')).map(e => [Number(e.dataset.serviceId), "
      "Number(e.dataset.networkId), e.querySelector('.number').textContent, "
      "e.querySelector('.name').firstChild.textContent, e.classList.contains('previewing')])";
  picojson::value list;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    list = evaluate(view, entries);
    return list.is<picojson::array>() && list.get<picojson::array>().size() == 3;
  }, 30000)) << list.serialize();
  EXPECT_EQ(list.serialize(), R"([[1024,32737,"11","クオーン総合",false],[1032,32738,"21","Two",true],)"
                              R"([1048,32740,"41","Four",false]])");
  // Paired with the local tuner: the "mactv" folder, with the bridge's port and token.
  EXPECT_NE(view.url().find("/html/mactv/preview/index.html?port=" + std::to_string(server.port()) +
                            "&token=" + server.token()),
            std::string::npos)
      << view.url();

  // A click on an entry reaches the main window's selection with that service.
  evaluate(view, "document.querySelector('#channels li[data-service-id=\"1048\"]').click(); true");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main.selected.empty(); }, 10000));
  EXPECT_EQ(main.selected[0].first, 0x0418);
  EXPECT_FALSE(main.selected[0].second);
  // The page asks again and marks the new channel.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return evaluate(view, "document.querySelector('#channels li.previewing').dataset.serviceId").serialize() ==
           "\"1048\"";
  }, 10000));

  // The marked entry's highlight is on screen at its rectangle.
  const picojson::value rect = evaluate(
      view, "(() => { const r = document.querySelector('#channels li.previewing').getBoundingClientRect(); "
            "return [r.left, r.top, r.width, r.height, window.devicePixelRatio]; })()");
  ASSERT_TRUE(rect.is<picojson::array>()) << rect.serialize();
  const auto& r = rect.get<picojson::array>();
  QTest::qWait(300);  // a frame after the last change
  const QImage shot = static_cast<QWidget*>(view.widget())->grab().toImage();
  const int x = static_cast<int>(r[0].get<double>() + 6), y = static_cast<int>(r[1].get<double>() + r[3].get<double>() / 2);
  ASSERT_TRUE(shot.valid(x, y)) << x << "," << y;
  const QColor marked = shot.pixelColor(x, y);
  EXPECT_NEAR(marked.red(), 0, 12);
  EXPECT_NEAR(marked.green(), 120, 12);
  EXPECT_NEAR(marked.blue(), 215, 12);
  // An entry that is not marked does not carry it.
  const QColor other = shot.pixelColor(x, static_cast<int>(r[1].get<double>() - r[3].get<double>()));
  EXPECT_FALSE(std::abs(other.blue() - 215) < 12 && std::abs(other.green() - 120) < 12);

  window->close();
  mirsk::MirskController::resetForTesting();
  store.reset();
}

}  // namespace
