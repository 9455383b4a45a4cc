// The panes and windows the main window holds beside its player, as the viewer reaches them:
// the tab pane of recordings and reservations over the player, the programme guide window, the
// card-select window and the passcode window of the parental control. Each maker is defined by
// its own module.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tv-app/model/media_content.h"
#include "tv-app/shell/window_controllers.h"

class QWidget;

namespace mirsk {

// A modal window that may be ended from elsewhere: run() blocks in a modal loop on the main
// thread and answers the window's result; abort() ends that run (from any thread) with
// kModalAborted, and an abort that comes before run() makes it return at once.
class ModalPrompt {
 public:
  virtual ~ModalPrompt() = default;
  virtual int run() = 0;
  virtual void abort() = 0;
};

inline constexpr int kModalAborted = -1001;

// The passcode window's modes.
enum class PasscodeMode : int { kSetNew = 0, kDisable = 1, kEnter = 2, kParentalUnlock = 3 };
// The passcode window in a mode, not yet run: 1 when the stored passcode was entered, 0 after
// Cancel or once a new passcode is stored.
std::unique_ptr<ModalPrompt> makePasscodeWindowController(PasscodeMode mode);

// The tab identifiers are "Player", "RecordList" and "ReserveList"; the pane hides itself for
// "Player" (and for "RecordList" while a recording plays), so the picture shows.
class MainTabPane {
 public:
  virtual ~MainTabPane() = default;
  virtual QWidget* widget() = 0;
  virtual void selectTabViewItemWithIdentifier(const std::string& identifier) = 0;
  virtual std::string selectedIdentifier() = 0;
};
// `playRecording` is the main window's play of a recording with gotoViewer, which the
// recordings tab uses.
std::unique_ptr<MainTabPane> makeMainTabViewController(QWidget* parent,
                                                       std::function<void(const MediaContentRef&)> playRecording = {});
// The panes of the tabs "RecordList" and "ReserveList": new toolkit widgets that the tab view
// takes.
void* makeRecordListView(std::function<void(const MediaContentRef&)> play);
void* makeReservationListView();

class CardSelectWindow {
 public:
  virtual ~CardSelectWindow() = default;
  // Shows the card pages, scrolled by that horizontal delta.
  virtual void show(double horizontalDelta) = 0;
};
std::unique_ptr<CardSelectWindow> makeCardSelectWindowController();
// The programme guide window above the main window (its transient parent); showWindow() shows it
// at today's current time; a channel chosen in its header plays through playChannel.
std::unique_ptr<WindowController> makeEPGWindowController(QWidget* mainWindow, std::function<void(ChannelRef)> playChannel);

}  // namespace mirsk
