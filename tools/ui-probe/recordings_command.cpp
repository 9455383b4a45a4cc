// ui-probe recordings [--wait-added N] [--delete OBJECT_ID] [--disc-burn N] [--play-first --grab PATH]
// [--seconds S]: once the tuner is connected, opens the main window's recordings tab
// ("RecordList") as its segment button does and prints each notification of the recordings list
// as {"event":"added"|"updated"|"deleted","recordings":[{"object_id","title"}]}, then the pane's
// rows as {"event":"rows","recordings":[...]}. With --wait-added N it waits (at most S seconds,
// 120) until N recordings were announced as added. With --delete it removes that recording as
// the recordings pane's delete does (removeMediaContentWithoutProtectedCheck), prints
// {"event":"removed","object_id":...,"result":R}, waits for the refresh the tuner's change event
// leads to and prints the list's recordings after it as {"event":"refreshed","recordings":[...]}.
// With --play-first it double-clicks the table's first row (once the live channel the window
// tunes at its start was answered), prints {"event":"selected","object_id":...,"err":E} when the
// player answers the selection, and with --grab PATH writes the player's picture as the screen
// shows it to PATH (PNG) once it is not one flat colour, printing
// {"event":"grab","path":...,"width":W,"height":H}. With --disc-burn N, once N recordings are
// listed, it selects the pane's first N rows and triggers its "ADD_DISC_BURN" item, printing
// {"event":"disc-burn","count":N,"result":"Sent"|"Waiting"|"LaunchFailed"}, and when the disc
// writer had to be launched waits until the recordings went to its shown window
// ({"event":"delivered"}). Exit status 0 when each asked step happened.
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QAction>
#include <QItemSelectionModel>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include "platform/foundation/notification_center.h"
#include "platform/gl/video_layer.h"
#include "tools/testing/json_text.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/ui/reservations/record_list_pane.h"

namespace uiprobe {

namespace {

constexpr const char* kPane = "RecordListViewController";

std::string recordingsJson(const std::vector<mirsk::MediaContentRef>& contents) {
  std::string out = "[";
  for (const mirsk::MediaContentRef& c : contents) {
    if (!c) continue;
    if (out.size() > 1) out += ",";
    out += "{\"object_id\":" + quarn::testing::json_quote(c->object_id()) +
           ",\"title\":" + quarn::testing::json_quote(c->dc_title()) + "}";
  }
  return out + "]";
}

// Whether every pixel of the image has the same colour.
bool flat(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const QRgb first = rgb.pixel(0, 0);
  for (int y = 0; y < rgb.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x)
      if (line[x] != first) return false;
  }
  return true;
}

// What the screen shows of the widget (the X server's pixels of its window's area).
QImage grabShown(QWidget* w) {
  QWidget* top = w->window();
  QScreen* screen = top->screen();
  if (!screen) return {};
  const QPoint at = w->mapTo(top, QPoint(0, 0));
  return screen->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
}

QTableView* table() { return qobject_cast<QTableView*>(Probe::find(std::string("MainWindowController/") + kPane + "/tableView")); }

}  // namespace

int runRecordings(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "120").c_str());
  const int waitAdded = std::atoi(option(args, "wait-added", "0").c_str());
  const std::string grabPath = option(args, "grab", "");
  const std::string deleteId = option(args, "delete", "");
  const int discBurn = std::atoi(option(args, "disc-burn", "0").c_str());
  bool playFirst = false;
  for (const std::string& a : args)
    if (a == "--play-first") playFirst = true;

  // Observed from the start: the first load of the list may come with the connection.
  int added = 0;
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  std::vector<quarn::NotificationCenter::ObserverId> observers;
  const std::pair<const char*, const char*> kinds[] = {{mirsk::kMediaContentAddedNotification, "added"},
                                                       {mirsk::kMediaContentUpdatedNotification, "updated"},
                                                       {mirsk::kMediaContentDeletedNotification, "deleted"}};
  for (const auto& [name, event] : kinds) {
    const std::string kind = event;
    observers.push_back(center.add_observer(name, nullptr, [&probe, &added, kind](const quarn::Notification& n) {
      const std::vector<mirsk::MediaContentRef> contents = mirsk::MediaContentList::contentsOf(n);
      if (kind == "added") added += int(contents.size());
      probe.print(Event(kind).addJson("recordings", recordingsJson(contents)));
    }));
  }
  // The live channel the main window tunes at its start: a recording is played once it is
  // answered, as a user would after the first picture.
  bool liveAnswered = false;
  observers.push_back(center.add_observer(mirsk::kDidSelectChannelNotification, nullptr,
                                          [&](const quarn::Notification&) { liveAnswered = true; }));
  auto done = [&](int status) {
    for (auto id : observers) center.remove_observer(id);
    return status;
  };

  // The tuner connected and the connection window gone, as when the user picks the tab.
  if (!probe.waitFor([] {
        return Probe::tunerConnected() && Probe::window("MainWindowController");
      }, seconds)) {
    probe.error("no connection to the tuner");
    return done(1);
  }

  if (!probe.click("MainWindowController/SelectTab1") ||
      !probe.waitFor([] { return table() && table()->isVisible(); }, 10)) {
    probe.error("the recordings tab did not open");
    return done(1);
  }
  if (waitAdded > 0 && !probe.waitFor([&] { return added >= waitAdded; }, seconds)) {
    probe.error("fewer recordings were added than asked (the list holds " +
                std::to_string(mirsk::MediaContentList::sharedInstance().count()) + ")");
    return done(1);
  }
  // The pane's row count and the recordings of the store it shows, once its table holds them.
  QTableView* view = table();
  probe.waitFor([&] { return view->model()->rowCount() >= (waitAdded > 0 ? 1 : 0); }, 10);
  const std::vector<mirsk::MediaContentRef> shown = mirsk::MediaContentList::sharedInstance().contents();
  probe.print(Event("rows").add("count", int64_t(view->model()->rowCount())).addJson("recordings",
                                                                                     recordingsJson(shown)));
  if (!deleteId.empty()) {
    mirsk::MediaContentList& list = mirsk::MediaContentList::sharedInstance();
    mirsk::MediaContentRef content;
    for (const mirsk::MediaContentRef& c : list.contents())
      if (c && c->object_id() == deleteId) content = c;
    if (!content) {
      probe.error("no recording " + deleteId + " to delete");
      return done(1);
    }
    int refreshes = 0;
    observers.push_back(center.add_observer(mirsk::kMediaContentListUpdatedNotification, nullptr,
                                            [&](const quarn::Notification&) { ++refreshes; }));
    const int result = list.removeMediaContentWithoutProtectedCheck(content);
    probe.print(Event("removed").add("object_id", deleteId).add("result", int64_t(result)));
    if (result != 0) return done(1);
    if (!probe.waitFor([&] { return refreshes > 0; }, seconds)) {
      probe.error("no refresh followed the removal");
      return done(1);
    }
    probe.print(Event("refreshed").addJson("recordings", recordingsJson(list.contents())));
  }
  if (discBurn > 0) {
    auto* pane = dynamic_cast<mirsk::RecordListViewController*>(Probe::find(std::string("MainWindowController/") + kPane));
    if (!pane || !pane->discBurnAction()) {
      probe.error("the recordings pane offers no disc burn");
      return done(1);
    }
    if (!probe.waitFor([&] { return view->model()->rowCount() >= discBurn; }, seconds)) {
      probe.error("fewer rows than asked for the disc burn");
      return done(1);
    }
    // The first N rows selected, as the user selects them before the context menu's item.
    QItemSelectionModel* selection = view->selectionModel();
    selection->clearSelection();
    for (int row = 0; row < discBurn; ++row)
      selection->select(view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (!pane->discBurnAction()->isEnabled()) {
      probe.error("the disc burn item is not enabled");
      return done(1);
    }
    pane->discBurnAction()->trigger();
    const std::optional<int> result = pane->lastDiscBurnResult();
    using Result = mirsk::DiscWriterHandOff::Result;
    const char* name = !result ? "none"
                       : *result == static_cast<int>(Result::Sent)    ? "Sent"
                       : *result == static_cast<int>(Result::Waiting) ? "Waiting"
                                                                      : "LaunchFailed";
    probe.print(Event("disc-burn").add("count", int64_t(discBurn)).add("result", name));
    if (!result || *result == static_cast<int>(Result::LaunchFailed)) return done(1);
    if (*result == static_cast<int>(Result::Waiting)) {
      if (!probe.waitFor([&] { return !pane->discWriter().waitingContents(); }, seconds)) {
        probe.error("the disc writer's window never took the recordings");
        return done(1);
      }
      probe.print(Event("delivered"));
    }
  }
  if (!playFirst) return done(0);

  if (view->model()->rowCount() == 0) {
    probe.error("no row to play");
    return done(1);
  }
  if (!probe.waitFor([&] { return liveAnswered; }, seconds)) {
    probe.error("the live channel was never answered");
    return done(1);
  }
  bool answered = false;
  observers.push_back(center.add_observer(
      mirsk::kDidSelectMediaContentNotification, nullptr, [&](const quarn::Notification& n) {
        const quarn::Dictionary* info = n.user_info.dictionary();
        const int64_t err = info && info->count("err") ? info->at("err").to_integer() : -1;
        const mirsk::MediaContentRef playing = mirsk::Control::sharedInstance().playController()->playingContent();
        probe.print(Event("selected").add("object_id", playing ? playing->object_id() : "").add("err", err));
        answered = true;
      }));
  // A click and a double-click on the first row's date (a cell without hover buttons), as the
  // user plays a recording.
  view->scrollToTop();
  const QRect cell = view->visualRect(view->model()->index(0, 3));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  if (!probe.waitFor([&] { return answered; }, seconds)) {
    probe.error("the player did not answer the selection");
    return done(1);
  }
  if (grabPath.empty()) return done(0);

  QWidget* main = Probe::window("MainWindowController");
  auto* layer = main ? main->findChild<quarn::gl::VideoLayer*>() : nullptr;
  if (!layer || !layer->isSetUp()) {
    probe.error("no video layer to grab");
    return done(1);
  }
  // The framebuffer once it shows a picture: not one flat colour, as the black before the
  // recording's first frame is.
  QImage image;
  const bool picture = probe.waitFor(
      [&] {
        image = grabShown(layer);
        return !image.isNull() && !flat(image);
      },
      seconds);
  if (!picture) {
    probe.error("the player showed no picture");
    return done(1);
  }
  if (image.isNull() || !image.save(QString::fromStdString(grabPath), "PNG")) {
    probe.error("the framebuffer could not be written to " + grabPath);
    return done(1);
  }
  probe.print(Event("grab").add("path", grabPath).add("width", int64_t(image.width())).add("height",
                                                                                          int64_t(image.height())));
  return done(0);
}

}  // namespace uiprobe
