// The viewer's services over the application's objects: Control and its function controllers,
// the channel store, the paired product and its viewing lock, the reservation manager, the
// running applications and the alerts.
#include <unistd.h>

#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/ui/player/player_services.h"

namespace mirsk {

namespace {

// Adapts a modal alert to ModalPrompt, so that callers can run or abort it through the same
// interface as the passcode prompt. The alert is built in the constructor but appears only when
// run() is called.
class AlertPrompt : public ModalPrompt {
 public:
  // Both texts are looked up in the errors string table, while the button title is looked up
  // without naming a table. An empty informativeKey skips the lookup, so the alert gets an empty
  // second text instead of the result for an empty key.
  AlertPrompt(const std::string& messageKey, const std::string& informativeKey)
      : alert_(quarn::ui::AlertContent{localizedString(messageKey, kErrorsStringTable),
                                       informativeKey.empty() ? "" : localizedString(informativeKey, kErrorsStringTable),
                                       {localizedString("OK")}, 0}) {}
  int run() override { return alert_.run(); }
  void abort() override { alert_.abort(); }

 private:
  quarn::ui::ModalAlert alert_;
};

// Reduces reservation items to the channel and the cloud flag, in the same order. An empty list
// gives an empty vector; the items are dereferenced untested, so the list must hold no null
// entries.
std::vector<ViewerReservation> viewerReservations(const ReservationItems& items) {
  std::vector<ViewerReservation> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(ViewerReservation{item->channel(), item->useCloudStorage()});
  return out;
}

// Has no fields: the shared objects are looked up again on a call instead of being kept, so an
// answer reflects their state at that moment and two calls in a row may differ.
class ModelPlayerServices : public PlayerServices {
 public:
  Control& control() { return Control::sharedInstance(); }

  bool isRemoteReservation() override { return control().isRemoteReservation(); }
  bool viaTunnel() override { return control().viaTunnel(); }
  bool isPairedInLocalTuner() override { return control().isPairedInLocalTuner(); }
  int64_t connectionMode() override { return control().getConnectionMode(); }
  // Read from the user defaults on each call, so a changed preference counts from the next query
  // on.
  bool floatingWindow() override { return quarn::UserDefaults::standard().boolean("FLOATING_WINDOW"); }
  ChannelRef lastChannel() override { return control().lastChannel(); }
  void setNextChannel(const ChannelRef& channel) override { control().setNextChannel(channel); }
  int switchChannel() override {
    // Read before the switch, so that the log names the channel that was asked for, whatever the
    // switch does to it. A null channel is logged as (none) and the switch is still tried.
    const ChannelRef next = control().nextChannel();
    const int r = control().switchChannel();
    std::fprintf(stderr, "main window: switching to %s: %d\n", next ? next->description().c_str() : "(none)", r);
    return r;
  }
  int stopStreamTransfer() override { return control().stopStreamTransfer(); }
  ChannelRef currentChannel() override { return ChannelList::sharedInstance().currentChannel(); }
  void setCurrentChannel(const ChannelRef& channel) override { ChannelList::sharedInstance().setCurrentChannel(channel); }
  void videoAspect(uint8_t* horizontal, uint8_t* vertical) override {
    // Both numbers come from one copy of the size info, so they belong to the same picture format.
    // Both pointers must be non-null.
    const Control::VideoSizeInfo info = control().videoSizeInfo();
    *horizontal = info.aspectWidth;
    *vertical = info.aspectHeight;
  }
  bool hasScreenError() override {
    // A missing error controller counts as no error.
    ScreenErrorController* errors = control().screenErrorController();
    return errors && errors->currentError().has_value();
  }
  void setPlayerViewSize(double width, double height) override {
    control().videoOutputController()->setPlayerViewSize(width, height);
  }
  void dataTunnelStart() override { control().dataTunnelStart(); }
  // The recording-state query of the tunnel comes with the tuner-state module: none yet, which
  // leaves the viewer where it is.
  int recordingChannelOverTunnel(ChannelRef* channel) override {
    *channel = nullptr;
    return -1;
  }

  bool parentalUnlocked() override { return control().parentalUnlocked(); }
  int16_t parentalPin() override { return control().parentalPin(); }
  int8_t parentalAge() override { return control().parentalAge(); }
  void unlockParental(int16_t pin) override { control().unlockParental(pin); }
  void clearParentalPin() override { control().clearParentalPin(); }
  void clearParentalAge() override { control().clearParentalAge(); }
  int setParentalAge(int64_t age) override { return static_cast<int>(control().setParentalAge(age)); }
  std::unique_ptr<ModalPrompt> makePasscodePrompt(PasscodeMode mode) override {
    return makePasscodeWindowController(mode);
  }

  // Folds a status and a value into one number: a query that returns 0 with value 3 gives 3, and
  // one that returns anything else gives -1 even if it wrote a value. As a byte is 0 to 255, -1
  // cannot be mistaken for a setting.
  int videoQualitySetting(bool peer) override {
    uint8_t value = 0;
    const int r = peer ? control().getVideoQualitySettingPeer(&value) : control().getVideoQualitySetting(&value);
    return r == 0 ? value : -1;
  }
  // Nothing is returned, so a caller that must know the setting in force reads it back with
  // videoQualitySetting() for the same peer.
  void setVideoQualitySetting(bool peer, int64_t value) override {
    peer ? control().setVideoQualitySettingPeer(value) : control().setVideoQualitySetting(value);
  }
  bool deinterlaceSetting() override { return control().getDeinterlaceUDSetting(); }
  bool setDeinterlaceSetting(bool on) override { return control().setDeinterlaceUDSetting(on); }
  void applyDeinterlaceSetting(bool on) override { control().applyDeinterlaceSetting(on); }

  unsigned tunerCount() override { return ProductNameManager::sharedInstance().connectedTunerTunerCount(); }
  bool isCloudRecSupported() override { return ProductNameManager::sharedInstance().isCloudRecSupported(); }
  int lockMode() override { return LockBriscaManager::sharedInstance().lockMode(); }
  std::optional<std::string> connectedTunerModelName() override {
    return ProductNameManager::sharedInstance().connectedTunerModelName();
  }

  // The result is a new vector, so the caller may go through it while the manager's own list
  // changes.
  std::vector<ViewerReservation> recordingReservationItems() override {
    return viewerReservations(ReservationItemManager::sharedInstance().recordingReservationItems());
  }
  std::vector<ViewerReservation> preparingRecordingReservationItems() override {
    return viewerReservations(ReservationItemManager::sharedInstance().preparingRecordingReservationItems());
  }
  MediaContentRef mediaContentWithObjectId(const std::string& objectId) override {
    return MediaContentList::sharedInstance().mediaContentWithObjectId(objectId);
  }
  // Recorded playback through Control's recorded-playback controller.
  int selectMediaContentToPlay(const MediaContentRef& content) override {
    RecPlayController* player = control().playController();
    // Without a playback controller the answer is -1; otherwise the controller's own result is
    // passed on.
    return player ? player->selectMediaContentToPlay(content) : -1;
  }
  // A paused recording is resumed before it is let go, so that the tuner's play-out ends
  // running; its resume position is saved by the deselection.
  void resumeAndDeselectMediaContent() override {
    // Fetched once, so that the resume and the deselection reach the same controller.
    RecPlayController* player = control().playController();
    if (!player) return;
    player->resume();
    player->deselectMediaContent();
  }

  // The qualifier is needed: inside the class the bare name finds this member first, and the call
  // would recurse without end.
  bool discWriterRunning() override { return mirsk::discWriterRunning(); }
  void watchDiscWriter() override { watchDiscBurnAppProcess(); }

  void showErrorLater(const std::string& messageKey, const std::string& informativeKey) override {
    // Never on the calling thread, which may be a request queue the main thread joins at quit.
    quarn::DispatchQueue::main().async([messageKey, informativeKey] { ErrorAlert(messageKey, informativeKey); });
  }
  // The prompt is handed over without being run: the caller owns it, chooses when to call run()
  // and can keep it at hand for abort().
  std::unique_ptr<ModalPrompt> makeAlert(const std::string& messageKey, const std::string& informativeKey) override {
    return std::make_unique<AlertPrompt>(messageKey, informativeKey);
  }
  void postAlertNotification(bool shown) override {
    // Posted without a sender, so observers have only the name and the flag under
    // kAlertNotificationValueKey to go by.
    quarn::NotificationCenter::default_center().post(kAlertNotificationName, nullptr,
                                                      quarn::Dictionary{{kAlertNotificationValueKey, shown}});
  }
  // The argument is in microseconds, so this blocks the calling thread for one second; on the main
  // thread it would freeze the windows for that time.
  void pauseBetweenKinds() override { ::usleep(1000000); }
};

}  // namespace

// The class is local to this source, so this function is the way to it from outside. Objects from
// separate calls work on the same shared instances and therefore see the same state.
std::unique_ptr<PlayerServices> makeModelPlayerServices() { return std::make_unique<ModelPlayerServices>(); }

}  // namespace mirsk
