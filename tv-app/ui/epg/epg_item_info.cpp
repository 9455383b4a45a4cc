/*
 * Reserves a programme at once after a fixed sequence of checks by the reservation manager, and
 * builds the popup from which this, the reservation window or the edit window is started. The
 * reservation routine shows nothing itself: it answers a message key, which the button's handler
 * passes on to an alert. Each button closes the popup first and then acts on the programme it
 * captured.
 */
#include "tv-app/ui/epg/epg_item_info.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/reservation_windows.h"
#include "tv-app/ui/epg/epg_grid_views.h"

namespace mirsk {

// The first check that fails decides the message, so reordering the checks changes what is shown
// when several apply. A null item answers empty, the same as a success.
std::string epgReserveWithoutConfirmation(const EPGItemRef& item, ReservationItemManager& manager, bool multiRec) {
  if (!item) return {};
  // A reservation whose recordings are used up does not stop the routine here; the programme goes
  // on to the checks like an unreserved one.
  if (ReservationItemRef existing =
          manager.reservationItemWithOriginalNetworkId(item->originalNetworkId(), item->serviceId(), item->eventId());
      existing && existing->remainingRecordCount() != 0)
    return {};
  ReservationItemRef r = reservationItemWithEPGItem(*item);
  if (!r) return "RS-EA-xxx";
  if (manager.isNoStorage()) return "RS-EA-002";
  if (manager.isUninitialized()) return "RS-EA-007";
  if (manager.isCapacityOverWithNewReservation(r)) return "RS-EA-001";
  if (manager.isRecordingCountOver()) return "RS-EA-003";
  if (manager.isReservationCountOver()) return "RS-EA-00x";
  if (manager.isDuplicatedWithOriginalNetworkId(r->originalNetworkId(), r->serviceId(), r->eventId())) return "RS-EA-004";
  // The test against the times of other reservations is skipped on a tuner that records several
  // programmes at once. The test for the same event above applies to both kinds.
  if (!multiRec && manager.isDuplicatedWithStartTime(r->startTime(), r->endTime())) return "RS-EA-004";
  if (!manager.createReservationItem(r, !multiRec)) return "RS-EA-xxx";
  return {};
}

namespace {

QString qs(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
QString tr(const char* key) { return QString::fromStdString(localizedString(key)); }

// The empty key is the answer for a success or for a programme already reserved, and it opens no
// alert.
void showMessage(const std::string& key) {
  if (!key.empty()) AlertDialog(key, "", "OK");
}

}  // namespace

QWidget* showEpgItemInfoPopover(const EPGItemRef& item, int tab, QWidget* view, const QRect& anchor) {
  if (!item || !view) return nullptr;
  auto* popup = new QWidget(view, Qt::Popup);
  popup->setObjectName(QStringLiteral("EPGItemInfoViewController"));
  // Closing deletes the popup, so a plain pointer kept by the caller would dangle; a QPointer
  // turns null.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFixedWidth(360);
  auto* layout = new QVBoxLayout(popup);
  auto* title = new QLabel(qs(item->eventName()), popup);
  title->setObjectName(QStringLiteral("titleTextField"));
  title->setFont(epgCaptionFont(16));
  title->setWordWrap(true);
  auto* time = new QLabel(QString::fromStdString(item->epgItemInfoDateServiceLabelString()), popup);
  time->setObjectName(QStringLiteral("timeTextField"));
  time->setFont(epgCaptionFont(13));
  auto* description = new QLabel(qs(item->eventDescription()), popup);
  description->setObjectName(QStringLiteral("descriptionTextView"));
  description->setFont(epgCaptionFont(13));
  description->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(time);
  layout->addWidget(description);

  auto* tabs = new QStackedWidget(popup);
  tabs->setObjectName(QStringLiteral("tabView"));
  auto* reserveFace = new QWidget(tabs);
  auto* reserveRow = new QHBoxLayout(reserveFace);
  auto* now = new QPushButton(tr("ReserveWithoutConfirmation"), reserveFace);
  now->setObjectName(QStringLiteral("reserveWithoutConfirmationButton"));
  auto* reserve = new QPushButton(tr("ReserveProgramme"), reserveFace);
  reserve->setObjectName(QStringLiteral("reserveButton"));
  reserveRow->addWidget(now);
  reserveRow->addWidget(reserve);
  auto* editFace = new QWidget(tabs);
  auto* editRow = new QHBoxLayout(editFace);
  auto* edit = new QPushButton(tr("EditReservation"), editFace);
  edit->setObjectName(QStringLiteral("editReservationButton"));
  editRow->addWidget(edit);
  tabs->addWidget(reserveFace);
  tabs->addWidget(editFace);
  // Any tab other than 1 shows the reserve buttons.
  tabs->setCurrentIndex(tab == 1 ? 1 : 0);
  layout->addWidget(tabs);

  // The handlers close the popup before they open an alert or a window, because a Qt::Popup grabs
  // mouse and keyboard while it is shown. They hold the programme by value, so it outlives the
  // popup.
  QPointer<QWidget> guard(popup);
  QObject::connect(now, &QPushButton::clicked, popup, [guard, item] {
    if (guard) guard->close();
    showMessage(epgReserveWithoutConfirmation(item, ReservationItemManager::sharedInstance(),
                                              ProductNameManager::sharedInstance().isMultiRecSupported()));
  });
  QObject::connect(reserve, &QPushButton::clicked, popup, [guard, item] {
    if (guard) guard->close();
    runProgramReservationWindow(item);
  });
  QObject::connect(edit, &QPushButton::clicked, popup, [guard, item] {
    if (guard) guard->close();
    // The reservation is looked up at the click, not when the popup is built. If it was removed in
    // between, the popup just closes.
    if (ReservationItemRef r = ReservationItemManager::sharedInstance().reservationItemWithOriginalNetworkId(
            item->originalNetworkId(), item->serviceId(), item->eventId()))
      runReservationWindow(r);
  });

  // The size is settled from the contents before the popup is placed. QRect::right() is left +
  // width - 1, hence the added 1: an anchor at 100 with a width of 264 puts the popup at 364.
  popup->adjustSize();
  // On the anchor's right edge, its top at the anchor's top.
  popup->move(view->mapToGlobal(QPoint(anchor.right() + 1, anchor.top())));
  popup->show();
  return popup;
}

}  // namespace mirsk
