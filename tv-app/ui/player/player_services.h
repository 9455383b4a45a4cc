// What the viewer's controllers (the main window, the playback gate, the main player, the
// viewing settings pane) use of the rest of the application: Control and its function
// controllers, the channel store, the paired product and its viewing lock, the reservations
// and recordings lists, the disc writer's process, the passcode prompt and the alerts. The
// product's services (makeModelPlayerServices) reach the real objects; tests give fakes.
//
// Every call is made on the main thread unless said.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/channel.h"
#include "tv-app/model/media_content.h"
#include "tv-app/shell/viewer_panes.h"

namespace mirsk {

// A reservation as the viewer's checks read it.
struct ViewerReservation {
  ChannelRef channel;
  bool useCloudStorage = false;
};

class PlayerServices {
 public:
  virtual ~PlayerServices() = default;

  // Control and the channel store.
  virtual bool isRemoteReservation() = 0;
  virtual bool viaTunnel() = 0;
  virtual bool isPairedInLocalTuner() = 0;
  virtual int64_t connectionMode() = 0;
  // "FLOATING_WINDOW": the window floats above other applications' windows.
  virtual bool floatingWindow() = 0;
  virtual ChannelRef lastChannel() = 0;
  virtual void setNextChannel(const ChannelRef& channel) = 0;
  virtual int switchChannel() = 0;
  virtual int stopStreamTransfer() = 0;
  virtual ChannelRef currentChannel() = 0;
  virtual void setCurrentChannel(const ChannelRef& channel) = 0;
  // The content aspect numbers (Control's videoSizeInfo).
  virtual void videoAspect(uint8_t* horizontal, uint8_t* vertical) = 0;
  // Whether the screen-error controller shows an error now.
  virtual bool hasScreenError() = 0;
  // The video output controller's player view size.
  virtual void setPlayerViewSize(double width, double height) = 0;
  virtual void dataTunnelStart() = 0;
  // 0 with the channel recorded without preview (or none), else the engine's error.
  virtual int recordingChannelOverTunnel(ChannelRef* channel) = 0;

  // Parental control.
  virtual bool parentalUnlocked() = 0;
  virtual int16_t parentalPin() = 0;
  virtual int8_t parentalAge() = 0;
  virtual void unlockParental(int16_t pin) = 0;
  virtual void clearParentalPin() = 0;
  virtual void clearParentalAge() = 0;
  virtual int setParentalAge(int64_t age) = 0;
  // A new passcode window in that mode (not yet run).
  virtual std::unique_ptr<ModalPrompt> makePasscodePrompt(PasscodeMode mode) = 0;

  // Viewing quality settings.
  virtual int videoQualitySetting(bool peer) = 0;
  virtual void setVideoQualitySetting(bool peer, int64_t value) = 0;
  virtual bool deinterlaceSetting() = 0;
  // YES when stored (it differed).
  virtual bool setDeinterlaceSetting(bool on) = 0;
  virtual void applyDeinterlaceSetting(bool on) = 0;

  // The paired product and its viewing lock.
  virtual unsigned tunerCount() = 0;
  virtual bool isCloudRecSupported() = 0;
  // 0 unknown, 1 held by this application, 2 held by another viewer.
  virtual int lockMode() = 0;
  virtual std::optional<std::string> connectedTunerModelName() = 0;

  // Reservations recording now and about to record, and the recordings list.
  virtual std::vector<ViewerReservation> recordingReservationItems() = 0;
  virtual std::vector<ViewerReservation> preparingRecordingReservationItems() = 0;
  virtual MediaContentRef mediaContentWithObjectId(const std::string& objectId) = 0;
  // The recorded-playback controller: 0 when the playback was started.
  virtual int selectMediaContentToPlay(const MediaContentRef& content) = 0;
  virtual void resumeAndDeselectMediaContent() = 0;

  // The disc writer: running, and the bridge's watch of its process.
  virtual bool discWriterRunning() = 0;
  virtual void watchDiscWriter() = 0;

  // The error alert (an "Errors" table message and informative text, one "OK"), shown later on
  // the main queue without waiting; callable from any thread.
  virtual void showErrorLater(const std::string& messageKey, const std::string& informativeKey) = 0;
  // An informational alert of an "Errors" table message with one "OK", not yet run.
  virtual std::unique_ptr<ModalPrompt> makeAlert(const std::string& messageKey, const std::string& informativeKey) = 0;
  // "AlertNotificationName" with YES before and NO after each modal alert.
  virtual void postAlertNotification(bool shown) = 0;
  // Waits the 1 s between live and recorded playback (the main thread sleeps).
  virtual void pauseBetweenKinds() = 0;
};

// The product's services over Control, the store, the product manager, the lock manager, the
// reservation manager, the recordings list, the running applications and the alerts.
std::unique_ptr<PlayerServices> makeModelPlayerServices();

}  // namespace mirsk
