// The "Move" window on Qt: a main window laid out as the move window's controller expects (the
// disc format, drive, eject, title, quality and format choices above the list of recordings,
// the drive state, the disc bar and figures, the start button below), bound to a
// MoveWindowController. Its window role is "MoveWindowController". Keys: Ctrl+Return starts the
// move, Ctrl+W closes the window (which quits), Delete removes the selected rows, Ctrl+I and the
// toolbar's "info" open the information panel. The list takes
// drops of "MoveItem" (row numbers) and "MediaContentItem" (the TV application's recordings)
// and accepts "LibraryItem" without reading it. Main thread.
#pragma once

#include <QMainWindow>

#include "disc-writer/app/ui/move_window_controller.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace quarn {
class UserDefaults;
}

namespace tolva {

class CapacityBar;

inline constexpr const char* kMoveWindowIdentity = "MoveWindowController";
inline constexpr const char* kMoveWindowFrameKey = "NSWindow Frame MoveWindow";

class MoveWindow : public QMainWindow, public MoveWindowView {
 public:
  MoveWindow(MoveWindowController& controller, quarn::UserDefaults& defaults);
  ~MoveWindow() override;

  void render(const MoveWindowState& state) override;
  void bringToFront() override;
  void runStartPanel(const std::function<void(std::function<void()> finish)>& begin) override;
  void terminate() override;

  QTableWidget* table() const { return table_; }
  CapacityBar* capacityBar() const { return bar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void reloadTable(const MoveWindowState& state);

  MoveWindowController& controller_;
  quarn::UserDefaults& defaults_;
  bool rendering_ = false;
  bool closing_ = false;
  QComboBox* formatPopUp_;
  QComboBox* drivePopUp_;
  QPushButton* ejectButton_;
  QLineEdit* titleField_;
  QComboBox* qualityPopUp_;
  QCheckBox* formatCheckBox_;
  QTableWidget* table_;
  QLabel* driveState_;
  QProgressBar* spinner_;
  CapacityBar* bar_;
  QLabel* contentsSize_;
  QLabel* freeSpace_;
  QLabel* discType_;
  QLabel* discCount_;
  QPushButton* startButton_;
};

}  // namespace tolva
