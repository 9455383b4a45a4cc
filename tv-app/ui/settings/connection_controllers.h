// The connection window and its panes, without a toolkit: which pane the window shows and how
// it is framed, the session's messages, the pictures of the animation (one frame every 0.1 s),
// the list of tuners found and the choice of one, the choice of the connection mode, and the
// window's close 2 s after the session reports the tuner connected. Thin views in
// connection_views.cpp show what these hold and call their actions.
//
// Main thread. Session changes and device-list notifications that come on another thread are
// moved to the main queue first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/geometry.h"
#include "platform/ui/scheduler.h"
#include "tv-app/remote/tuner_device.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

// The message a pane shows: a localisation key, optionally used as a format with one text
// argument, after a prefix.
struct PaneMessage {
  std::string key;
  std::string formatArgument;
  std::string prefix;
  bool hasFormat = false;
  bool operator==(const PaneMessage&) const = default;
};
// The text of a message in the string tables.
std::string messageText(const PaneMessage& message);

// The message of a session state and error ("" key: none); searchFailed tells whether the
// failure ends the pane's animation. notFoundLocal picks "CN-EM-014_KQ730".
struct StateMessage {
  std::optional<PaneMessage> message;
  bool searchFailed = false;
  bool searchFinished = false;
};
StateMessage messageForSessionState(int64_t state, const std::string& errorDomain, int64_t errorCode,
                                    bool notFoundLocal, const std::string& bundleName);

// The device is this computer's own tuner: its serial is the tuner server's, or it is the
// local-tuner edition announced without a serial.
bool isOwnTuner(const TunerDevice& device, const std::optional<std::string>& ownSerial);

// The frames that exist of a list of image names (missing ones are skipped).
std::vector<std::string> availableImages(const std::vector<std::string>& names);
// "bz_fl_%lu_data_mac_reverse" 1..11, "bz_fl_%lu_data_mac" 1..11, "K730_fl_%02lu_data_mac" 1..13.
std::vector<std::string> baseFrameNames();
std::vector<std::string> tunnelFrameNames();
std::vector<std::string> localTunerFrameNames();

class BaseConnectionViewController : public FinishingViewController {
 public:
  explicit BaseConnectionViewController(SettingsContext context);
  ~BaseConnectionViewController() override;

  // Loads the pane: the computer picture, the base frames and their animation, the device-list
  // observer, then the session's start and the observation of its state (run once at once).
  virtual void awake();

  // The session's state changed: the message of the tables, then the subclass's reaction.
  virtual void updateAppearances();
  virtual void runAnimation();
  virtual void searchFinished();
  virtual void searchFailed() {}
  // "TunerDeviceListChangedNotification": "add" and "deviceList" of its user information.
  virtual void tunerDeviceChanged(bool /*add*/, const std::vector<TunerDevice>& /*devices*/) {}

  const std::optional<PaneMessage>& message() const { return message_; }
  const std::string& computerPicture() const { return computerPicture_; }
  // The frame shown last ("" none) and the frames of the running animation.
  const std::string& frame() const { return frame_; }
  const std::vector<std::string>& animationImages() const { return mAnimationImages; }
  bool animating() const { return mAnimating; }
  int32_t animatingCount() const { return mAnimatingCount; }
  int64_t sessionState() const { return context_.sessionState(); }

  // The devices a notification carries (TunerDevice values).
  static std::vector<TunerDevice> devicesOf(const quarn::Notification& n, bool* add);

 protected:
  void setMessage(std::optional<PaneMessage> message);
  void setFrame(std::string frame);
  void startAnimation();
  void stopAnimation();
  // One step of the cyclic animation over the frames, then the next in 0.1 s.
  void stepAnimation(const std::vector<std::string>& frames);
 public:
  // Stops the animation and leaves the session and device notices; the destructor does it too,
  // but a controller dropped at exit must have done it while the application still runs.
  void detach();

 protected:
  // The not-found message's local-tuner form applies.
  bool notFoundLocal() const;

  SettingsContext context_;
  bool mAnimating = false;
  int32_t mAnimatingCount = 0;
  std::vector<std::string> mAnimationImages;
  bool hasMessageField_ = true;

 private:
  std::optional<PaneMessage> message_;
  std::string computerPicture_;
  std::string frame_;
  quarn::ui::TimerHandle animationTimer_;
  int sessionObserver_ = 0;
  quarn::NotificationCenter::ObserverId deviceObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The first pairing: the tuners found on the home network, or, when the computer's own tuner
// server runs, the automatic choice of its own tuner.
class ConnectionViewController : public BaseConnectionViewController {
 public:
  explicit ConnectionViewController(SettingsContext context) : BaseConnectionViewController(std::move(context)) {}
  std::string className() const override { return "ConnectionViewController"; }

  void awake() override;
  void updateAppearances() override;
  void searchFinished() override;
  void searchFailed() override;
  void tunerDeviceChanged(bool add, const std::vector<TunerDevice>& devices) override;

  // The table: rows, the two columns' texts (localisation keys marked by isKey), the selection.
  size_t numberOfRows() const;
  struct Cell {
    std::string text;
    bool isKey = false;
  };
  Cell cell(size_t row, int column) const;
  std::optional<size_t> selectedRow() const { return selectedRow_; }
  void selectRow(std::optional<size_t> row);
  std::vector<TunerDevice> devices() const;

  void selectTunerButtonPressed();
  void terminateButtonPressed();

  // What the view shows.
  const std::string& titleKey() const { return titleKey_; }
  bool ownTuner() const { return own_; }
  bool tableShown() const { return !own_; }
  bool tableEnabled() const { return tableEnabled_; }
  bool selectTunerButtonShown() const { return selectShown_; }
  bool selectTunerButtonEnabled() const { return selectEnabled_; }
  bool doneButtonShown() const { return doneShown_; }
  bool terminateButtonShown() const { return terminateShown_; }
  bool animationShown() const { return animationShown_; }
  bool computerPictureShown() const { return pictureShown_; }
  // 360 points tall for the computer's own tuner, else the layout's height (0).
  int viewHeight() const { return own_ ? 360 : 0; }

 private:
  void sortDevices();
  mutable std::mutex devicesLock_;
  std::vector<TunerDevice> devices_;
  std::optional<size_t> selectedRow_;
  bool own_ = false;
  bool tableEnabled_ = true;
  bool selectShown_ = true, selectEnabled_ = false, doneShown_ = true, terminateShown_ = false;
  bool animationShown_ = true, pictureShown_ = true;
  std::string titleKey_;
};

// The reconnection pane of a tuner paired before (the home-network phase; the tunnel's phase
// comes with remote viewing).
class ReConnectionViewController : public BaseConnectionViewController {
 public:
  explicit ReConnectionViewController(SettingsContext context) : BaseConnectionViewController(std::move(context)) {}
  std::string className() const override { return "ReConnectionViewController"; }

  void awake() override;
  void runAnimation() override;
  void searchFinished() override;
  void searchFailed() override;
  void tunerDeviceChanged(bool add, const std::vector<TunerDevice>& devices) override;

  // 0 stopped, 1 connecting, 2 logging in through the tunnel, 3 presence confirmed.
  int32_t connectionState() const { return mConnectionState; }
  // The local tuner's splash page is shown (else the network tuner's pane).
  bool splashShown() const { return splash_; }
  bool horizontalAnimation() const { return horizontal_; }
  bool animationShown() const { return animationShown_; }

 private:
  int32_t mConnectionState = 0;
  bool splash_ = false;
  bool horizontal_ = false;
  bool animationShown_ = true;
};

// The choice of the connection mode for a paired tuner that can be used remotely or from the
// cloud: which tab it shows, and the four mode defaults each choice writes.
class SelectConnectionViewController : public FinishingViewController {
 public:
  enum class Mode { Home, Remote, RemoteReservation, Cloud };
  explicit SelectConnectionViewController(SettingsContext context) : context_(std::move(context)) {}
  std::string className() const override { return "SelectConnectionViewController"; }
  // "REMOTE_TAB", "CLOUD_TAB" or "ALL_TAB".
  std::string tab() const;
  // Writes the four defaults, synchronises them and calls on_chosen (the window's
  // showConnectionViewController).
  void choose(Mode mode);
  std::function<void()> on_chosen;

 private:
  SettingsContext context_;
};

// The connection window: which pane, its frame and style, and the close 2 s after state 5.
class ConnectionWindowController {
 public:
  enum class PaneKind { Select, ReConnection, Connection };
  // Builds the first pane for a screen of that size (0 x 0: no screen); the session's state is
  // observed at once.
  ConnectionWindowController(SettingsContext context, double screenWidth, double screenHeight);
  ~ConnectionWindowController();
  ConnectionWindowController(const ConnectionWindowController&) = delete;
  ConnectionWindowController& operator=(const ConnectionWindowController&) = delete;

  PaneKind pane() const { return pane_; }
  // Frameless: "miniaturizable only", the local tuner's large window.
  bool titled() const { return titled_; }
  // In bottom-left measures of the screen.
  quarn::ui::Rect frame() const { return frame_; }
  SelectConnectionViewController* selectViewController() const { return select_.get(); }
  BaseConnectionViewController* connectionViewController() const { return connection_.get(); }

  // The mode was chosen: the reconnection pane replaces the choice.
  void showConnectionViewController();
  // The window closes (by the user, or by the timer): the pending close is cancelled, and the
  // owner's callback runs once.
  void windowWillClose();
  std::function<void()> close;
  // The view's callback when the pane or frame changes.
  std::function<void()> on_change;

  static quarn::ui::Rect standardRect(double w, double h) { return {(w - 560) * 0.5, h * 0.6 - 190, 560, 380}; }
  static quarn::ui::Rect largeRect(double w, double h) { return {(w - 804) * 0.5, h * 0.6 - 226, 804, 452}; }
  bool closePending() const { return closeTimer_.active(); }

 private:
  void stateChanged(int64_t state);
  SettingsContext context_;
  double w_, h_;
  PaneKind pane_ = PaneKind::Connection;
  bool titled_ = true;
  quarn::ui::Rect frame_;
  std::unique_ptr<SelectConnectionViewController> select_;
  std::unique_ptr<BaseConnectionViewController> connection_;
  int observer_ = 0;
  quarn::ui::TimerHandle closeTimer_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
