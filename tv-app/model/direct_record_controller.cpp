/*
 * Starts and stops a recording by sending a request, then waits for the recordings list to confirm
 * it. Both requests remember how many recordings are in progress before they go out and set the
 * recording step once accepted. The list observer compares later counts with the remembered one,
 * posts the matching notification and returns the step to 0. Outside calls go mostly through a set
 * of replaceable functions, copied afresh for an operation and completed with defaults.
 */
#include "tv-app/model/direct_record_controller.h"

#include <utility>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/model/standard_defaults.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

constexpr uint32_t kScreenErrorE203 = 0xE203;
// The model's answer when neither the guide nor the event describes a programme.
constexpr uint32_t kModelNoProgramme = 0x80000001;

// Folds a null item, a missing id and an empty id into one "none", so callers have a single case
// to test.
std::optional<std::string> objectIdOf(const ReservationItemRef& item) {
  if (!item || !item->object_id() || item->object_id()->empty()) return std::nullopt;
  return item->object_id();
}

}  // namespace

DirectRecordController::DirectRecordController(Control* control) : FunctionController(control) {
  // The lambda captures this as a raw pointer, so the registration must not outlive the
  // controller; the destructor removes it.
  listObserver_ = quarn::NotificationCenter::default_center().add_observer(
      kMediaContentListUpdatedNotification, nullptr, [this](const quarn::Notification&) { contentListUpdate(); });
}

DirectRecordController::~DirectRecordController() {
  quarn::NotificationCenter::default_center().remove_observer(listObserver_);
}

void DirectRecordController::setSources(Sources sources) {
  std::lock_guard<std::mutex> g(sourcesLock_);
  sources_ = std::move(sources);
}

// Copies the installed functions under the lock and fills the gaps in the copy, so sources_ keeps
// its empty members and a later setSources does not alter an operation already running on its
// copy.
DirectRecordController::Sources DirectRecordController::sources() const {
  Sources s;
  {
    std::lock_guard<std::mutex> g(sourcesLock_);
    s = sources_;
  }
  Control* c = control();
  if (!s.planStatus) s.planStatus = [c] { return c ? c->baiduStoragePlanStatus() : quarn::Dictionary{}; };
  if (!s.getStorageState)
    s.getStorageState = [c](uint8_t* state) { return c ? c->getStorageState(state) : kControlNoProvider; };
  if (!s.screenError)
    s.screenError = [c] {
      // Without a Control this stays at its defaults, no code and no missing contract, so neither
      // screen check refuses the start.
      ScreenErrorState state;
      if (!c) return state;
      const ScreenErrorController* errors = c->screenErrorController();
      if (auto shown = errors->currentError()) state.shownCode = shown->mainCode();
      state.isNoContract = errors->isNoContract();
      return state;
    };
  if (!s.contentCount) s.contentCount = [] { return MediaContentList::sharedInstance().count(); };
  if (!s.recordingCount) s.recordingCount = [] { return MediaContentList::sharedInstance().recordingContents().size(); };
  if (!s.maxContents) s.maxContents = [] { return ProductNameManager::sharedInstance().maxContents(); };
  if (!s.eventInfo) s.eventInfo = [c] { return c ? c->eventInfo() : std::nullopt; };
  if (!s.currentEpgItem)
    s.currentEpgItem = [](const Channel& channel) {
      return guideCurrentItemWithOriginalNetworkId(channel.originalNetworkId(), channel.serviceId());
    };
  if (!s.startDirectRecording)
    s.startDirectRecording = [c](const ChannelRef& channel, const std::optional<Event>& event, const EPGItemRef& item,
                                 bool cloud) -> uint32_t {
      const ModelRef model = c ? c->controlModel() : ModelRef();
      if (!model || !channel) return kControlNoProvider;
      return model->startDirectRecordingWithChannel(*channel, event, item, cloud);
    };
  if (!s.recordingReservationItems)
    s.recordingReservationItems = [] { return ReservationItemManager::sharedInstance().recordingReservationItems(); };
  if (!s.recordingReservationItem)
    s.recordingReservationItem = [] { return ReservationItemManager::sharedInstance().recordingReservationItem(); };
  if (!s.stopRecordingWithObjectId)
    s.stopRecordingWithObjectId = [c](const std::string& id) {
      return c ? c->stopRecordingWithObjectId(id) : kControlNoProvider;
    };
  return s;
}

// The first failing check decides the code, so the order sets which message wins. Cloud recordings
// skip the tuner's storage, but the screen and contents checks apply to both kinds.
int64_t DirectRecordController::validateError(bool cloud) {
  const Sources s = sources();
  if (cloud) {
    const quarn::Dictionary plan = s.planStatus();
    const auto flag = [&plan](const char* key) {
      auto it = plan.find(key);
      return it != plan.end() && it->second.to_bool();
    };
    // Both flags must be set; a missing key reads as false, so an empty plan dictionary passes.
    if (flag("IsFreePlan") && flag("IsFreePlanExpired")) return kFreePlanExpired;
  } else {
    // Starting from 0 makes a successful call that writes nothing read as no storage.
    uint8_t state = 0;
    if (s.getStorageState(&state) != 0) return kStorageFailed;
    if (state == 0) return kNoStorage;
    if (state == 1) return kStorageNotInitialised;
  }
  const ScreenErrorState errors = s.screenError();
  // A shown error outranks a missing contract: with both present, 0xE203 gives 3 and another code
  // gives 4, never 2.
  if (errors.shownCode) return *errors.shownCode == kScreenErrorE203 ? kE203Shown : kScreenErrorShown;
  if (errors.isNoContract) return kNoContract;
  // Reaching the limit already refuses: with a limit of 100, 99 listed contents pass and 100 do
  // not.
  if (s.contentCount() >= s.maxContents()) return kContentsFull;
  return kAccepted;
}

int64_t DirectRecordController::startRecording(bool) {
  const bool cloud = defaults().boolean(kUseCloudStorageForDirectRecKey);
  // kAccepted is 0, so any other code ends the start here, before a count is taken or a request
  // sent.
  if (const int64_t invalid = validateError(cloud)) return invalid;
  const Sources s = sources();
  const ChannelRef channel = ChannelList::sharedInstance().currentChannel();
  const std::optional<Event> event = s.eventInfo();
  const EPGItemRef item = channel ? s.currentEpgItem(*channel) : nullptr;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    // Taken before the request, so a recording that appears while the request runs still counts as
    // an increase.
    startCount_ = s.recordingCount();
  }
  const uint32_t result = s.startDirectRecording(channel, event, item, cloud);
  if (result == kModelNoProgramme) return kNoProgramme;
  if (result != 0) return kFailed;
  std::lock_guard<std::mutex> g(stateLock_);
  // Set only after acceptance; a refused start leaves the earlier step in place.
  recordingStep_ = 1;
  return kAccepted;
}

int64_t DirectRecordController::stopRecording(const ChannelRef& channel) {
  const Sources s = sources();
  std::optional<std::string> objectId;
  if (channel) {
    for (const ReservationItemRef& item : s.recordingReservationItems()) {
      const ChannelRef recorded = item ? item->channel() : nullptr;
      if (recorded && recorded->channelRefId() == channel->channelRefId()) {
        objectId = objectIdOf(item);
        // The first item on the channel settles the search, even one without an id, which then
        // ends in kFailed.
        break;
      }
    }
  } else {
    objectId = defaults().string(kDmsReservationObjectIdKey);
    // The id stored in the user defaults comes first; the reservation manager is asked only when
    // that is missing or empty.
    if (!objectId || objectId->empty()) objectId = objectIdOf(s.recordingReservationItem());
  }
  if (!objectId) return kFailed;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    stopCount_ = s.recordingCount();
  }
  if (s.stopRecordingWithObjectId(*objectId) != 0) return kStorageFailed;
  if (!channel) {
    // Forgotten only once the stop is accepted, so after a refusal the next attempt still finds
    // the stored id.
    defaults().remove(kDmsReservationObjectIdKey);
    defaults().synchronize();
  }
  std::lock_guard<std::mutex> g(stateLock_);
  // There is one step for both requests, so a stop replaces a start still waiting and that start
  // is no longer announced.
  recordingStep_ = 2;
  return kAccepted;
}

void DirectRecordController::contentListUpdate() {
  if (recordingStep() == 0) return;
  // Counted without the lock; the step is read again under it.
  const uint64_t inProgress = sources().recordingCount();
  const char* announce = nullptr;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (recordingStep_ == 1) {
      if (inProgress > startCount_) {
        // Cleared in the same locked section as the comparison, so one request is announced at
        // most once.
        recordingStep_ = 0;
        announce = kDirectRecordStartedNotification;
      }
      // The base follows every update. With 2 in progress at the request, one ending lowers it to
      // 1, and the new recording then shows as 2 > 1; against the old base, 2 > 2 would miss it.
      startCount_ = inProgress;
    } else if (recordingStep_ == 2) {
      if (inProgress < stopCount_) {
        recordingStep_ = 0;
        announce = kDirectRecordStoppedNotification;
      }
      // The mirror case: from 1, another recording starting raises the base to 2, so the stopped
      // one shows as 1 < 2.
      stopCount_ = inProgress;
    }
  }
  // Observers run without the lock, so they may ask the controller again.
  if (announce) quarn::NotificationCenter::default_center().post(announce, this);
}

int64_t DirectRecordController::recordingStep() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return recordingStep_;
}

// Key numbers do not follow the codes: 2 gives "RFM-WA-003" while 4 gives "RFM-WA-002", so a new
// code needs its own case or it yields an empty key.
std::string DirectRecordController::messageKeyForResult(int64_t code) {
  switch (code) {
    case 1: return "RFM-WA-001";
    case kNoContract: return "RFM-WA-003";
    case kE203Shown: return "RFM-WA-004";
    case kScreenErrorShown: return "RFM-WA-002";
    case kStorageFailed: return "RFM-WA-005";
    case kNoStorage: return "RS-EA-002";
    case kStorageNotInitialised: return "RS-EA-007";
    case kContentsFull: return "RFM-WA-006";
    case kNoProgramme: return "RFM-WA-007";
    case 11: return "CloudRecNoAccountWhenReserveDialogTitle";
    case kFreePlanExpired: return "CloudRecInfoDialogFreePlanlExpiredMessage";
    default: return "";
  }
}

}  // namespace mirsk
