// Fakes of the viewer's services and of the main window's view for the controllers' tests: the
// services log what the controllers ask of Control, the prompts and the alerts, and answer
// from their fields.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/model/channel.h"
#include "tv-app/ui/player/main_window_logic.h"
#include "tv-app/ui/player/player_services.h"

namespace viewer_test {

using mirsk::ChannelRef;

// Channels made here share one network id and differ by service id and name, so 101 gives "Quarn
// 101".
inline ChannelRef channel(uint16_t serviceId) {
  return mirsk::Channel::channelWithInfo(
      {{"originalNetworkId", 0x7fe0}, {"serviceId", serviceId}, {"tsName", "Quarn " + std::to_string(serviceId)}});
}

// The object id is the one key supplied; it is also what the play entry in the services' log
// shows.
inline mirsk::MediaContentRef recording(const std::string& objectId) {
  return mirsk::MediaContent::initWithInfo({{"object_id", objectId}});
}

// A prompt whose run() calls `onRun` (which may abort it or move a clock) and then answers
// `result`, or kModalAborted once aborted.
class FakePrompt : public mirsk::ModalPrompt {
 public:
  // The log is held by reference and must outlive the prompt. The result and the callback are the
  // prompt's own copies, so changing the services' fields later does not affect a prompt already
  // made.
  FakePrompt(std::vector<std::string>& log, std::string name, int result, std::function<void(FakePrompt&)> onRun)
      : log_(log), name_(std::move(name)), result_(result), onRun_(std::move(onRun)) {}
  int run() override {
    log_.push_back("run " + name_);
    // The abort flag is read again after the callback, so an abort from inside it turns the answer
    // into kModalAborted. A prompt aborted before run() still logs its run but skips the callback.
    if (onRun_ && !aborted_) onRun_(*this);
    return aborted_ ? mirsk::kModalAborted : result_;
  }
  // Aborting sets a flag and does not interrupt the callback; run() returns once that is done.
  // Nothing resets the flag, and each further call adds another log entry.
  void abort() override {
    log_.push_back("abort " + name_);
    aborted_ = true;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  int result_;
  std::function<void(FakePrompt&)> onRun_;
  bool aborted_ = false;
};

// Requests and prompts write to the same log, so a test can check their order across both, such as
// a prompt's run before a switch. Plain queries leave no entry.
class FakeServices : public mirsk::PlayerServices {
 public:
  std::vector<std::string> log;
  bool remote = false, tunnel = false, floating = false, screenError = false, unlocked = false;
  ChannelRef last, next, current;
  uint8_t aspectH = 16, aspectV = 9;
  unsigned tuners = 2;
  bool cloudSupported = false;
  int lock = 1;
  std::optional<std::string> model;
  std::vector<mirsk::ViewerReservation> recordingNow, preparing;
  bool discWriter = false;
  int switchResult = 0;
  int16_t pin = 1234;
  ChannelRef tunnelRecorded;
  int tunnelResult = 0;
  // The result of the next passcode prompt and alerts, and what they do while they run.
  int passcodeResult = 1;
  // Both callbacks are copied into a prompt when it is made, so they must be set before the
  // controller asks for one. The passcode result does not apply to alerts, which answer 1000
  // unless aborted.
  std::function<void(FakePrompt&)> onPasscodeRun, onAlertRun;
  // Counts passcode prompts and alerts together, when made, whether or not they are run.
  int promptsMade = 0;

  static std::string name(const ChannelRef& c) { return c ? std::to_string(c->serviceId()) : "none"; }

  bool isRemoteReservation() override { return remote; }
  bool viaTunnel() override { return tunnel; }
  bool isPairedInLocalTuner() override { return true; }
  int64_t connectionMode() override { return 0; }
  bool floatingWindow() override { return floating; }
  ChannelRef lastChannel() override { return last; }
  // The last channel changes here already, before any switch, and keeps the new value even if
  // switchChannel() then reports a failure.
  void setNextChannel(const ChannelRef& c) override {
    next = c;
    last = c;
  }
  // Logs the attempt whatever the result, and leaves the current channel alone; that changes
  // through setCurrentChannel() or the field.
  int switchChannel() override {
    log.push_back("switch " + name(next));
    return switchResult;
  }
  int stopStreamTransfer() override {
    log.push_back("stop");
    return 0;
  }
  ChannelRef currentChannel() override { return current; }
  void setCurrentChannel(const ChannelRef& c) override { current = c; }
  void videoAspect(uint8_t* h, uint8_t* v) override {
    *h = aspectH;
    *v = aspectV;
  }
  bool hasScreenError() override { return screenError; }
  void setPlayerViewSize(double, double) override {}
  void dataTunnelStart() override { log.push_back("data tunnel"); }
  // The channel is written even when the result is set to a failure, and is null unless a test
  // fills it in.
  int recordingChannelOverTunnel(ChannelRef* c) override {
    *c = tunnelRecorded;
    return tunnelResult;
  }
  bool parentalUnlocked() override { return unlocked; }
  int16_t parentalPin() override { return pin; }
  int8_t parentalAge() override { return 4; }
  // Logs the PIN without comparing it or setting `unlocked`, so parentalUnlocked() keeps its
  // answer until the test changes the field.
  void unlockParental(int16_t p) override { log.push_back("unlock " + std::to_string(p)); }
  void clearParentalPin() override {}
  void clearParentalAge() override {}
  int setParentalAge(int64_t) override { return 0; }
  // The caller owns the prompt, but it writes to this object's log and so must not outlive it. The
  // mode appears in the log as its number: mode 0 gives "run passcode 0".
  std::unique_ptr<mirsk::ModalPrompt> makePasscodePrompt(mirsk::PasscodeMode mode) override {
    ++promptsMade;
    return std::make_unique<FakePrompt>(log, "passcode " + std::to_string(static_cast<int>(mode)), passcodeResult,
                                        onPasscodeRun);
  }
  int videoQualitySetting(bool) override { return 0; }
  void setVideoQualitySetting(bool, int64_t) override {}
  bool deinterlaceSetting() override { return false; }
  bool setDeinterlaceSetting(bool) override { return false; }
  void applyDeinterlaceSetting(bool) override {}
  unsigned tunerCount() override { return tuners; }
  bool isCloudRecSupported() override { return cloudSupported; }
  int lockMode() override { return lock; }
  std::optional<std::string> connectedTunerModelName() override { return model; }
  std::vector<mirsk::ViewerReservation> recordingReservationItems() override { return recordingNow; }
  std::vector<mirsk::ViewerReservation> preparingRecordingReservationItems() override { return preparing; }
  std::map<std::string, mirsk::MediaContentRef> contents;
  // An unknown id gives null and, being looked up with find(), adds no entry to the map.
  mirsk::MediaContentRef mediaContentWithObjectId(const std::string& id) override {
    auto it = contents.find(id);
    return it == contents.end() ? nullptr : it->second;
  }
  int selectMediaContentToPlay(const mirsk::MediaContentRef& c) override {
    log.push_back("play rec " + (c ? c->object_id() : std::string("none")));
    return 0;
  }
  void resumeAndDeselectMediaContent() override { log.push_back("deselect rec"); }
  bool discWriterRunning() override { return discWriter; }
  void watchDiscWriter() override { log.push_back("watch disc writer"); }
  // The second text is joined with a slash only when there is one: "error A / B", or just "error
  // A".
  void showErrorLater(const std::string& m, const std::string& i) override {
    log.push_back("error " + m + (i.empty() ? "" : " / " + i));
  }
  // The second text is dropped, so log entries show the message alone.
  std::unique_ptr<mirsk::ModalPrompt> makeAlert(const std::string& m, const std::string&) override {
    ++promptsMade;
    return std::make_unique<FakePrompt>(log, "alert " + m, 1000, onAlertRun);
  }
  void postAlertNotification(bool shown) override { log.push_back(shown ? "alert level YES" : "alert level NO"); }
  // The wait is logged, not slept, so tests take no real time over it.
  void pauseBetweenKinds() override { log.push_back("pause 1 s"); }
};

class FakeHost : public mirsk::AVPlayerViewHost {
 public:
  bool videoView = true;
  std::vector<bool> osd;
  bool hasVideoView() override { return videoView; }
  void switchOsd(bool recorded) override { osd.push_back(recorded); }
  void closeAutoMessage() override {}
  bool canCloseAutoMessage() override { return false; }
  // After cleanup the host reports no video view, until a test sets the field again.
  void cleanup() override { videoView = false; }
};

// The main window as the controller sees it: a frame, a toolbar of items (spaces marked) and the
// segmented control.
class FakeWindowView : public mirsk::MainWindowView {
 public:
  // Less the 28 of the title bar, the height of 388 leaves a content area of 640 x 360, which is
  // 16:9 like the default aspect of the services.
  quarn::ui::Rect frame{100, 100, 640, 388};
  double titleBar = 28;
  bool fullScreen = false;
  int windowLevel = 0;
  // true for a space item: the default seven items.
  std::vector<bool> items{true, true, false, false, false, false, false};
  int segment = -1;
  std::string images[3];
  bool segmentEnabled[3] = {true, true, true};
  bool cardEnabled = true;
  std::string tab;
  bool contextMenu = false;
  double cursorX = 0, cursorY = 0;
  bool cursorHidden = false;
  std::vector<std::string> log;

  void showWindow() override { log.push_back("show"); }
  void closeWindow() override { log.push_back("close"); }
  void setLevel(int level) override { windowLevel = level; }
  int level() override { return windowLevel; }
  bool isFullScreen() override { return fullScreen; }
  quarn::ui::Rect windowFrame() override { return frame; }
  quarn::ui::Rect contentFrame() override { return {0, 0, frame.width, frame.height - titleBar}; }
  // The frame is taken as given: the minimum content size is merely logged and never enforced
  // here.
  void setWindowFrame(const quarn::ui::Rect& f) override { frame = f; }
  void setMinimumContentSize(const mirsk::Size& s) override {
    // Sizes are cut to whole numbers, so 640.9 x 360.5 is logged as "minimum 640x360".
    log.push_back("minimum " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
  }
  int toolbarItemCount() override { return static_cast<int>(items.size()); }
  bool toolbarItemIsSpace(int i) override { return items.at(i); }
  // Later items move down by one, so indices taken before the call are stale: after removing item
  // 0 of the default seven, item 0 is the second space. The index must be that of an existing
  // item, as erase() does not check it.
  void removeToolbarItem(int i) override { items.erase(items.begin() + i); }
  // The space goes in before item i, and an index equal to the count appends it.
  void insertToolbarSpace(int i) override { items.insert(items.begin() + i, true); }
  void clearToolbarSelection() override { log.push_back("clear selection"); }
  void selectSegment(int s) override { segment = s; }
  int selectedSegment() override { return segment; }
  void setSegmentImage(int s, const std::string& image) override { images[s] = image; }
  void setSegmentEnabled(int s, bool enabled) override { segmentEnabled[s] = enabled; }
  void setCardEnabled(bool enabled) override { cardEnabled = enabled; }
  void selectTab(const std::string& identifier) override { tab = identifier; }
  std::string selectedTab() override { return tab; }
  void setPlayerContextMenu(bool shown) override { contextMenu = shown; }
  // The delta is cut toward zero in the log, so 0.5 and -0.5 both read "card 0".
  void showCardWindow(double delta) override { log.push_back("card " + std::to_string(int(delta))); }
  void showEpgWindow() override { log.push_back("epg"); }
  bool cursorPosition(double* x, double* y) override {
    *x = cursorX;
    *y = cursorY;
    // A position is always reported as available, (0, 0) unless a test moves the cursor.
    return true;
  }
  void setCursorHidden(bool hidden) override { cursorHidden = hidden; }
};

}  // namespace viewer_test
