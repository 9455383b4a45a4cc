// DirectRecordController: Control's function controller that starts and stops the one-touch
// ("direct") recording of the programme on air on the current channel, on the tuner's storage
// or on the cloud storage. Before a start it checks the conditions under which the recording
// cannot succeed and answers each with a result code; the callers (the live OSD and the JSON
// bridge) show the message of the code. The engine answers a start or a stop only with an
// accepted request, so the controller watches the recordings list and posts
// "DirectRecordStarted" or "DirectRecordStopped" (default centre, object the controller) when
// the number of recordings in progress shows the change.
//
// Threads: starts come from the main thread and the bridge's queue, stops from a global queue
// and the bridge's queue, list updates from the main thread. The recording step and the two
// remembered counts are kept under one lock; no call leaves the controller while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/event.h"
#include "tv-app/model/function_controller.h"
#include "tv-app/model/reservation_item.h"

namespace mirsk {

inline constexpr const char* kDirectRecordStartedNotification = "DirectRecordStarted";
inline constexpr const char* kDirectRecordStoppedNotification = "DirectRecordStopped";
// The user-defaults flag that sends direct recordings to the cloud storage.
inline constexpr const char* kUseCloudStorageForDirectRecKey = "UDKeyForUseCloudStorageForDirectRec";

class DirectRecordController : public FunctionController {
 public:
  // Result codes of startRecording, stopRecording and validateError. 1 and 11 are the callers'
  // own checks; their keys are in messageKeyForResult.
  enum Result : int64_t {
    kAccepted = 0,
    kNoContract = 2,
    kE203Shown = 3,
    kScreenErrorShown = 4,
    kStorageFailed = 5,
    kNoStorage = 6,
    kStorageNotInitialised = 7,
    kContentsFull = 8,
    kNoProgramme = 9,
    kFailed = 10,
    kFreePlanExpired = 12,
  };

  // The screen error controller's state as the checks read it.
  struct ScreenErrorState {
    std::optional<uint32_t> shownCode;  // the main code of the error shown, if any
    bool isNoContract = false;
  };
  // What the controller reads and asks beyond the channel list and the user defaults. An empty
  // function takes the product's default (Control, its screen error controller, the guide store,
  // the list of recordings, the reservation manager and the connected model's limits).
  struct Sources {
    std::function<quarn::Dictionary()> planStatus;                 // "IsFreePlan", "IsFreePlanExpired"
    std::function<uint32_t(uint8_t* state)> getStorageState;       // 0 and 0 none, 1 uninitialised, 2 ready
    std::function<ScreenErrorState()> screenError;
    std::function<size_t()> contentCount;                          // recordings listed
    std::function<size_t()> recordingCount;                        // recordings in progress
    std::function<uint32_t()> maxContents;
    std::function<std::optional<Event>()> eventInfo;               // the programme being watched
    std::function<EPGItemRef(const Channel&)> currentEpgItem;      // the guide's programme on air
    std::function<uint32_t(const ChannelRef& channel, const std::optional<Event>& event, const EPGItemRef& item,
                           bool cloud)>
        startDirectRecording;                                      // the model's result
    std::function<std::vector<ReservationItemRef>()> recordingReservationItems;
    std::function<ReservationItemRef()> recordingReservationItem;
    std::function<uint32_t(const std::string& objectId)> stopRecordingWithObjectId;
  };

  explicit DirectRecordController(Control* control);
  ~DirectRecordController() override;

  // Replaces the sources (tests); empty members take the defaults.
  void setSources(Sources sources);

  // The argument is not used.
  int64_t startRecording(bool unused = false);
  // With a channel, the recording of that channel; without one, the direct recording's.
  int64_t stopRecording(const ChannelRef& channel);
  // 0 when a recording may start.
  int64_t validateError(bool cloud);
  // The observer of "MediaContentListUpdatedNotification".
  void contentListUpdate();

  // 0 idle, 1 a start was requested, 2 a stop was requested.
  int64_t recordingStep() const;

  // The string-table key of a result code (the callers show its text); empty for 0, 10 and
  // unknown codes.
  static std::string messageKeyForResult(int64_t code);

 private:
  Sources sources() const;

  mutable std::mutex sourcesLock_;
  Sources sources_;

  // The recording step and the counts of recordings in progress remembered at the last start
  // and the last stop request.
  mutable std::mutex stateLock_;
  int64_t recordingStep_ = 0;
  uint64_t startCount_ = 0;
  uint64_t stopCount_ = 0;

  quarn::NotificationCenter::ObserverId listObserver_ = 0;
};

}  // namespace mirsk
