// The move job's windows on Qt: the progress window (role "MoveProgressController": the
// operation, a bar, the percentage, the step counter and Cancel, which Escape also presses),
// the change-disc window ("MoveChangeDiscController": the finished discs, the drive, its
// state, the disc type and free space, the format check box, Eject, Cancel and Resume; Resume
// is the default button and Escape cancels) and the information panel ("InfoPanelController",
// read-only fields of the selected recording). Each is the view of its toolkit-free controller.
// Main thread.
#pragma once

#include <QDialog>

#include "disc-writer/app/move/move_change_disc_controller.h"
#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/ui/info_panel_controller.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tolva {

inline constexpr const char* kMoveProgressWindowIdentity = "MoveProgressController";
inline constexpr const char* kChangeDiscWindowIdentity = "MoveChangeDiscController";
inline constexpr const char* kInfoPanelIdentity = "InfoPanelController";

// One pass of a modal run: the toolkit's events, and with them the main run loop.
void pumpToolkit();

class MoveProgressWindow : public QDialog, public MoveProgressView {
 public:
  explicit MoveProgressWindow(QWidget* parent = nullptr);
  // The controller whose Cancel this window forwards (set once it exists).
  void setController(MoveProgressController* controller) { controller_ = controller; }

  void progressWindowChanged(const MoveProgressWindowState& state) override;
  void pumpSession() override { pumpToolkit(); }
  void beep() override;

 protected:
  void reject() override;  // Escape and the close box: Cancel, when enabled

 private:
  MoveProgressController* controller_ = nullptr;
  QLabel* operation_;
  QProgressBar* bar_;
  QLabel* percent_;
  QLabel* counter_;
  QPushButton* cancel_;
};

class ChangeDiscWindow : public QDialog, public ChangeDiscView {
 public:
  explicit ChangeDiscWindow(QWidget* parent = nullptr);
  void setController(MoveChangeDiscController* controller) { controller_ = controller; }

  void changeDiscWindowChanged(const ChangeDiscWindowState& state) override;
  void pumpModal() override { pumpToolkit(); }

 protected:
  void reject() override;  // Escape and the close box: the cancel button

 private:
  MoveChangeDiscController* controller_ = nullptr;
  bool rendering_ = false;
  QLabel* finished_;
  QLabel* drive_;
  QLabel* driveState_;
  QProgressBar* spinner_;
  QLabel* discType_;
  QLabel* freeSpace_;
  QCheckBox* format_;
  QPushButton* eject_;
  QPushButton* cancel_;
  QPushButton* resume_;
};

class InfoPanel : public QDialog, public InfoPanelView {
 public:
  explicit InfoPanel(InfoPanelController& controller, QWidget* parent = nullptr);
  ~InfoPanel() override;
  void infoPanelChanged(const InfoPanelState& state) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  InfoPanelController& controller_;
  QLineEdit* title_;
  QLineEdit* recordDate_;
  QLineEdit* serviceName_;
  QLineEdit* genre_;
  QLineEdit* videoQuality_;
  QLineEdit* fileSize_;
  QPlainTextEdit* event_;
};

}  // namespace tolva
