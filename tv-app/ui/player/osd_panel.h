// The on-screen display over the player's picture, in Qt: the fade-out's widgets (each
// fading one carries a QGraphicsOpacityEffect), the base OSD view (title, time labels, mute and
// unmute buttons, volume slider, search and information buttons), its controller, which the
// HTML bridge also drives, and the panel that holds the live or the recorded OSD.
// Main thread, except the OsdController calls, which may come from the bridge's queue.
#pragma once

#include <memory>

#include <QFont>
#include <QPointer>
#include <QWidget>

#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/player/fadeout_manager.h"
#include "tv-app/ui/player/viewer_overlays.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;

namespace mirsk {

class AudioOutputController;

// The application's cursor as the fade-out hides it (the active window full screen on its
// player tab).
FadeoutCursorHost& fadeoutCursor();

// A widget that takes part in the fade-out: registered while it lives, tracking the mouse.
class FadeoutClientWidget : public QWidget, public FadeoutClient {
 public:
  FadeoutClientWidget(QWidget* parent, FadeoutManager& manager, bool fadeoutable);
  ~FadeoutClientWidget() override;
  void setAlphaValue(double alpha) override;
  FadeoutManager& fadeoutManager() { return manager_; }

 private:
  FadeoutManager& manager_;
  QGraphicsOpacityEffect* effect_ = nullptr;
};

// A control area: fades, and holds the fade off while the pointer is inside.
class FadeoutBlockingWidget : public FadeoutClientWidget {
 public:
  FadeoutBlockingWidget(QWidget* parent, FadeoutManager& manager, bool fadeoutable = true);
  bool respondMouse() const { return respondMouse_; }
  void setRespondMouse(bool respond) { respondMouse_ = respond; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool respondMouse_ = true;
};

// The programme information popover's content (present and next programme, or a recording):
// the title in the broadcast font at 16 points; the time, service, genre, description and the
// next programme's label, time and title at 13 points; the description in a scroll view. It
// does not fade. Fields without a text are hidden, and so is the next programme without one.
class InfoPopoverView : public FadeoutBlockingWidget {
 public:
  struct Contents {
    std::string title, time, service, genre, description;
    bool hasNextProgram = false;
    std::string nextProgramTime, nextProgramTitle;
  };
  InfoPopoverView(QWidget* parent, FadeoutManager& manager);
  // Fills the fields, then shows the description from its top (workAround).
  void setContents(const Contents& contents);
  // Scrolls the description to (0, 1), lets the scroll view reflect it, then back to (0, 0).
  void workAround();

  QLabel* titleTextField() const { return titleTextField_; }
  QLabel* timeTextField() const { return timeTextField_; }
  QLabel* serviceTextField() const { return serviceTextField_; }
  QLabel* genreTextField() const { return genreTextField_; }
  QLabel* descriptionTextView() const { return descriptionTextView_; }
  QLabel* nextProgramIsTextField() const { return nextProgramIsTextField_; }
  QLabel* nextProgramTimeTextField() const { return nextProgramTimeTextField_; }
  QLabel* nextProgramTitleTextField() const { return nextProgramTitleTextField_; }
  QScrollArea* scrollView() const { return scrollView_; }

 private:
  QLabel *titleTextField_, *timeTextField_, *serviceTextField_, *genreTextField_, *descriptionTextView_;
  QLabel *nextProgramIsTextField_, *nextProgramTimeTextField_, *nextProgramTitleTextField_;
  QScrollArea* scrollView_;
};

// The OSD's background: does not fade, reports mouse movement.
class FadeoutBackgroundWidget : public FadeoutClientWidget {
 public:
  FadeoutBackgroundWidget(QWidget* parent, FadeoutManager& manager);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  FadeoutMoveFilter filter_;
};

class OsdView : public FadeoutBackgroundWidget {
 public:
  explicit OsdView(QWidget* parent, FadeoutManager& manager);

  // Exactly one of the two buttons shows: unmute while muted, mute otherwise.
  void mute(bool muted);
  void setVolume(float volume);
  virtual void setTitleFont(const QFont& font);
  // The new font's face at the old font's point size.
  static QFont changedFont(const QFont& oldFont, const QFont& newFont);

  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* leftTimeLabel() const { return leftTimeLabel_; }
  QLabel* rightTimeLabel() const { return rightTimeLabel_; }
  QPushButton* muteButton() const { return muteButton_; }
  QPushButton* unmuteButton() const { return unmuteButton_; }
  QSlider* volumeSlider() const { return volumeSlider_; }
  QPushButton* searchButton() const { return searchButton_; }
  QPushButton* infoButton() const { return infoButton_; }
  FadeoutBlockingWidget* controlPanelArea() const { return controlPanelArea_; }
  FadeoutBlockingWidget* sliderArea() const { return sliderArea_; }
  // The information popover (a Qt::Popup) and its content, which holds the fade while open:
  // the programme (live) or the recording (recorded playback) it presents.
  QWidget* infoPopover() const { return infoPopover_; }
  InfoPopoverView* infoPopoverContent() const { return infoPopoverContent_; }

  // The slider's range: 0 ... kSliderSteps for the volume 0 ... 1.
  static constexpr int kSliderSteps = 1000;

 protected:
  // The areas hidden at load show from the first pointer move over the OSD on; the fade-out's
  // opacity then decides what the viewer sees.
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QLabel* titleLabel_;
  QLabel* leftTimeLabel_;
  QLabel* rightTimeLabel_;
  FadeoutBlockingWidget* controlPanelArea_;
  FadeoutBlockingWidget* sliderArea_;
  QPushButton* muteButton_;
  QPushButton* unmuteButton_;
  QSlider* volumeSlider_;
  QPushButton* searchButton_;
  QPushButton* infoButton_;
  QWidget* infoPopover_;
  InfoPopoverView* infoPopoverContent_;
};

// Mute, volume, search and information for both OSD kinds.
class OsdViewController : public OsdController {
 public:
  // audio may be null (no engine yet): the calls then do nothing. The view is made here and
  // owned by its Qt parent once placed, by the controller otherwise.
  OsdViewController(Kind kind, AudioOutputController* audio, FadeoutManager& manager,
                    quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  // With the view of a subclass.
  OsdViewController(Kind kind, std::unique_ptr<OsdView> view, AudioOutputController* audio, FadeoutManager& manager,
                    quarn::ui::Scheduler& scheduler);
  ~OsdViewController() override;

  Kind kind() const override { return kind_; }
  void setAudioVolume(float volume) override;
  void muteButtonPressed() override;
  void unmuteButtonPressed() override;
  void searchButtonPressed() override;
  virtual void infoButtonPressed(QWidget* sender);
  // Releases the popover's hold.
  void popoverClosed();
  virtual void cleanup();

  OsdView* view() const { return view_; }
  // Hands the view to a Qt parent.
  OsdView* releaseView();

 protected:
  quarn::ui::Scheduler& scheduler() { return scheduler_; }
  FadeoutManager& fadeoutManager() { return manager_; }

 private:
  void audioChanged(bool isMutedKey, double value);

  const Kind kind_;
  AudioOutputController* audio_;
  FadeoutManager& manager_;
  quarn::ui::Scheduler& scheduler_;
  QPointer<OsdView> view_;
  std::unique_ptr<OsdView> ownedView_;
  int volumeObserver_ = 0, mutedObserver_ = 0;
  bool cleanedUp_ = false;
  // Cleared at cleanup: work posted for the view then does nothing.
  std::shared_ptr<OsdViewController*> self_;
};

// The holder in the player that swaps the live and the recorded OSD.
class OsdControlPanel : public OsdControlPanelOverlay {
 public:
  OsdControlPanel(QWidget* parent, AudioOutputController* audio, FadeoutManager& manager,
                  quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~OsdControlPanel() override;
  QWidget* widget() override { return widget_; }
  void switchOsd(bool recorded) override;
  void cleanup() override;
  OsdController* osdController() override { return osd_.get(); }
  bool isRec() const { return osd_ && osd_->kind() == OsdController::Kind::kRecordedPlayback; }
  OsdViewController* osdViewController() const { return osd_.get(); }

 private:
  QWidget* widget_;
  AudioOutputController* audio_;
  FadeoutManager& manager_;
  quarn::ui::Scheduler& scheduler_;
  std::unique_ptr<OsdViewController> osd_;
};

}  // namespace mirsk
