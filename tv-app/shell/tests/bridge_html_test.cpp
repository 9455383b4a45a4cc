// The preview page in the real web engine (Qt WebEngine, offscreen), against the real bridge
// and its server, over a channel store filled from quarn-dms's channel lists as the control
// point reads them: one entry per ticked terrestrial channel with the store's names and
// numbers, the channel on view marked, a click reaching the main window's selection with that
// service, and the marked entry's highlight on screen at the entry's rectangle.
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/ui/application.h"
#include "platform/ui/plain_window.h"
#include "platform/ui/web_view.h"
#include "tools/testing/dms_channels.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tools/testing/launcher_set.h"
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

// Runs a script and waits for its JSON result.
picojson::value evaluate(quarn::ui::WebView& view, const std::string& script) {
  std::optional<std::string> result;
  view.runJavaScript(script, [&](const std::string& json) { result = json; });
  if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000)) return {};
  picojson::value v;
  quarn::json_parse(*result, &v);
  return v;
}

// An entry as the page shows it: service id, network id, number, name, marked.
picojson::value entryOf(const mirsk::Channel& c, bool marked) {
  std::string number = std::to_string(c.threeDigitNumbr());
  if (c.branchNumber()) number += "-" + std::to_string(c.branchNumber());
  return picojson::value(picojson::array{picojson::value(double(c.serviceId())),
                                         picojson::value(double(c.originalNetworkId())), picojson::value(number),
                                         picojson::value(c.serviceName().value_or("")), picojson::value(marked)});
}

TEST_F(BesideTheLauncherSet, PreviewPageListsMarksSelectsAndHighlightsTheDmsChannels) {
  QUARN_ENTER_LAUNCHER_SET();

  // The store, from quarn-dms's lists.
  mirsk::ChannelArray read;
  std::string error;
  ASSERT_EQ(quarn::testing::read_dms_channels("127.0.0.1", 20, &read, &error), 0) << error;
  auto& store = mirsk::ChannelList::sharedInstance();
  store.reset();
  store.setChannelList(read, 13);
  const mirsk::ChannelArray ticked = store.checkedChannelListTR();
  ASSERT_GE(ticked.size(), 2u) << "fewer than two ticked terrestrial channels of " << read.size();
  store.setCurrentChannel(ticked[1]);
  const mirsk::ChannelRef chosen = ticked.back() == ticked[1] ? ticked[0] : ticked.back();

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("DISPLAY");
  int argc = 1;
  char name[] = "tv_bridge_process_test";
  char* argv[] = {name, nullptr};
  quarn::ui::Application app(argc, argv);
  quarn::UserDefaults::standard().set("UDKeyForPairedInLocalTuner", quarn::Value(true));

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

  // The entries, once the page has asked the bridge: the ticked terrestrial channels in the
  // store's order.
  const std::string entries =
      "Array.from(document.querySelectorAll('#channels li')).map(e => [Number(e.dataset.serviceId), "
      "Number(e.dataset.networkId), e.querySelector('.number').textContent, "
      "e.querySelector('.name').firstChild ? e.querySelector('.name').firstChild.textContent : '', "
      "e.classList.contains('previewing')])";
  picojson::array expected;
  for (size_t i = 0; i < ticked.size(); ++i) expected.push_back(entryOf(*ticked[i], i == 1));
  picojson::value list;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    list = evaluate(view, entries);
    return list.is<picojson::array>() && list.get<picojson::array>().size() == ticked.size();
  }, 30000)) << list.serialize();
  EXPECT_EQ(list.serialize(), picojson::value(expected).serialize());
  // Paired with the local tuner: the "mactv" folder, with the bridge's port and token.
  EXPECT_NE(view.url().find("/html/mactv/preview/index.html?port=" + std::to_string(server.port()) +
                            "&token=" + server.token()),
            std::string::npos)
      << view.url();

  // A click on an entry reaches the main window's selection with that service.
  const std::string sid = std::to_string(chosen->serviceId());
  evaluate(view, "document.querySelector('#channels li[data-service-id=\"" + sid + "\"]').click(); true");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main.selected.empty(); }, 10000));
  EXPECT_EQ(main.selected[0].first, chosen->serviceId());
  EXPECT_FALSE(main.selected[0].second);
  // The page asks again and marks the new channel.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return evaluate(view, "document.querySelector('#channels li.previewing').dataset.serviceId").serialize() ==
           "\"" + sid + "\"";
  }, 10000));

  // The marked entry's highlight is on screen at its rectangle.
  const picojson::value rect = evaluate(
      view, "(() => { const r = document.querySelector('#channels li.previewing').getBoundingClientRect(); "
            "return [r.left, r.top, r.width, r.height]; })()");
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
  const int otherY = static_cast<int>(r[1].get<double>() > r[3].get<double>() ? r[1].get<double>() - r[3].get<double>() / 2
                                                                             : r[1].get<double>() + r[3].get<double>() * 1.5);
  const QColor other = shot.pixelColor(x, otherY);
  EXPECT_FALSE(std::abs(other.blue() - 215) < 12 && std::abs(other.green() - 120) < 12);

  window->close();
  mirsk::MirskController::resetForTesting();
  store.reset();
}

}  // namespace
