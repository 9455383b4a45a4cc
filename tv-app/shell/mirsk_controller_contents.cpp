// The bridge's recorded-content requests: the content dictionary of a recording, the list and
// one recording's details, its thumbnail, removal, the user's delete protection, the push
// that tells the pages which recording changed, and the hand-off of recordings to the disc
// writer with the watch of its process. The recordings come from Control's contents
// list; removal goes through the recordings store, which keeps protected recordings.
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

namespace {

// The delays of the two pushes after a protection change.
constexpr auto kProtectionPushDelay = std::chrono::seconds(3);
// The connection mode of cloud-recording playback.
constexpr int64_t kContentsCloudPlayMode = 3;
// The watch of the disc writer's process, while it runs.
constexpr auto kDiscBurnWatchInterval = std::chrono::seconds(5);

void contentsLog(const std::string& text) { fprintf(stderr, "bridge: %s\n", text.c_str()); }

Json contentText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }
Json contentDate(const std::optional<quarn::Date>& date) { return date ? Json(date->seconds) : Json(); }

// A count of seconds cut to an unsigned 32-bit number (a negative or non-finite one reads 0).
int64_t unsigned32(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  if (seconds >= 18446744073709551615.0) return 0;
  return static_cast<int64_t>(static_cast<uint64_t>(seconds) & 0xFFFFFFFFu);
}

// Item names and texts alternate; each pair gives one entry, an unpaired last one is dropped.
Json contentExtendedItems(const std::optional<std::vector<std::string>>& items) {
  JsonArray out;
  if (items) {
    for (size_t i = 0; i + 1 < items->size(); i += 2) {
      JsonObject o;
      o["itemName"] = Json((*items)[i]);
      o["extendedText"] = Json((*items)[i + 1]);
      out.emplace_back(std::move(o));
    }
  }
  return out.empty() ? Json() : Json(out);
}

// The end of a reservation: its own for a time reservation (type 1), else its guide item's,
// or its own without one.
std::optional<quarn::Date> reservationEnd(const ReservationItem& r) {
  if (r.type() != 1) {
    if (const EPGItemRef item = r.epgItem()) return item->endTime();
  }
  return r.endTime();
}

// The ids of a request: the strings of an array (anything else is no id).
std::set<std::string> objectIdsOf(const Json& ids) {
  std::set<std::string> out;
  if (!ids.is<JsonArray>()) return out;
  for (const Json& id : ids.get<JsonArray>())
    if (id.is<std::string>()) out.insert(id.get<std::string>());
  return out;
}

}  // namespace

ReservationItemRef recordingReservationItemWithMediaContent(const MediaContent& content,
                                                            const std::vector<ReservationItemRef>& recording) {
  const ChannelRef channel =
      ChannelList::sharedInstance().channelWithServiceId(content.serviceId(), content.originalNetworkId());
  if (!channel) return nullptr;
  ReservationItemRef found;
  double foundEnd = -std::numeric_limits<double>::infinity();
  for (const ReservationItemRef& r : recording) {
    if (!r || r->originalNetworkId() != channel->originalNetworkId() || r->serviceId() != channel->serviceId()) continue;
    const std::optional<quarn::Date> end = r->endTime();
    const double e = end ? end->seconds : -std::numeric_limits<double>::infinity();
    if (!found || e >= foundEnd) {
      found = r;
      foundEnd = e;
    }
  }
  return found;
}

int64_t MirskController::getRecErrorState(int64_t recordedState) {
  switch (recordedState) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 13;
    case 4: return 12;
    case 8: return 14;
    case 16: return 6;
    case 32: return 9;
    case 64: return 19;
    case 128: return 10;
    case 256: return 11;
    case 512: return 28;
    case 1024: return 2;
    case 8192: return 32;
    default: return 0;
  }
}

JsonObject MirskController::createDictionaryWithMediaContent(const MediaContentRef& content,
                                                             bool includePartitionConnected) {
  if (!content) {
    contentsLog("content dictionary of no content");
    return {};
  }
  const auto l = links();
  const MediaContent::Values& v = content->values();
  const int state = content->recordingState();
  const double now = l->now ? l->now() : quarn::Date::now().seconds;

  JsonObject d;
  d["objectId"] = Json(content->object_id());
  d["recStartDate"] = contentDate(v.startDate);
  if (state == 1)
    d["recDuration"] = v.startDate ? Json(unsigned32(now - v.startDate->seconds)) : Json();
  else
    d["recDuration"] = Json(static_cast<int64_t>(content->res_duration() & 0xFFFFFFFFu));
  const int64_t playback = content->playbackState();
  d["playbackState"] = Json(int64_t{playback == 1 || playback == 2 ? 3 : 1});
  d["resumeOffset"] = Json(int64_t{content->resumeOffset()});
  d["reservationId"] = Json(int64_t{0});
  d["autoRecordConditionId"] = Json(int64_t{0});
  d["deleteProtected"] = Json(content->isProtected());
  d["recordState"] = Json(int64_t{state >= 0 && state <= 2 ? state + 1 : 0});
  d["recErrorState"] = Json(getRecErrorState(content->recordedState()));

  JsonObject program;
  const bool cloudPlay = Control::sharedInstance().getConnectionMode() == kContentsCloudPlayMode;
  if (cloudPlay) {
    const uint64_t type = content->broadcastType();
    program["objectId"] = Json(int64_t{0});
    program["serviceInfo"] = Json(createDictionaryWithChannelForCloudRecPlayMode(
        type == 2 ? 4 : type == 1 ? 2 : 1, content->serviceId(), static_cast<uint16_t>(v.channelNumber),
        static_cast<uint8_t>(v.channelBranch), v.serviceName));
  } else {
    const ChannelRef channel =
        ChannelList::sharedInstance().channelWithServiceId(content->serviceId(), content->originalNetworkId());
    // Without the channel its short reference id counts as 0.
    program["objectId"] = Json(int64_t{
        createProgramRefIdFromShortChannelRefId(channel ? channel->shortChannelRefId() : 0, content->eventId())});
    program["serviceInfo"] = Json(createDictionaryWithChannel(channel, nullptr));
  }
  std::optional<quarn::Date> end = v.endDate;
  if (state == 1 && l->recordingReservationItems) {
    if (const ReservationItemRef r = recordingReservationItemWithMediaContent(*content, l->recordingReservationItems()))
      end = reservationEnd(*r);
  }
  program["endDate"] = contentDate(end);
  program["startDate"] = contentDate(v.startDate);
  program["eventName"] = contentText(v.eventName);
  program["eventDescription"] = contentText(v.eventDescription);
  JsonObject genre;
  genre["main"] = Json(content->genreMain());
  genre["sub"] = Json(content->genreSub());
  program["genre"] = Json(JsonArray{Json(genre)});
  program["freeCA"] = Json(v.caPayService);
  program["parentalRate"] = Json(int64_t{v.parentalControlInfo});
  program["extendedItemInfo"] = contentExtendedItems(v.eventExtendedDescriptions);
  d["programInfo"] = Json(program);

  const int32_t quality = v.recordedQuality;
  d["recordQuality"] = Json(int64_t{quality >= 1 && quality <= 5 ? quality + 1 : 1});
  d["chapterInfo"] = Json(JsonArray{});
  d["extractState"] = Json(int64_t{1});
  d["editState"] = Json(int64_t{1});
  d["partitionId"] = Json(int64_t{0});
  const bool cloud = content->isCloudContent();
  d["cloudRecording"] = Json(cloud);
  if (includePartitionConnected) {
    bool connected = cloud;
    if (!connected) {
      uint8_t storage = 0;
      const uint32_t result = l->getStorageState ? l->getStorageState(&storage)
                                                 : Control::sharedInstance().getStorageState(&storage);
      connected = result == 0 && storage == 2;
    }
    d["partitionConnected"] = Json(connected);
  }
  d["detachable"] = Json(v.detachable);
  const MediaContentRef playing = Control::sharedInstance().playController()->playingContent();
  d["playingState"] = Json(playing && playing->object_id() == content->object_id());
  JsonObject writable;
  writable["writable"] = Json(true);
  writable["notWritableInfo"] = Json(JsonArray{});
  d["writableInfo"] = Json(writable);
  return d;
}

namespace {

std::vector<MediaContentRef> listedContents(const MirskController::Links& l) {
  std::optional<std::vector<MediaContentRef>> list =
      l.mediaContentList ? l.mediaContentList() : Control::sharedInstance().mediaContentList();
  return list.value_or(std::vector<MediaContentRef>{});
}

// The listed contents whose ids are among the given ones, in the list's order, each once.
std::vector<MediaContentRef> targetsOf(const MirskController::Links& l, const std::set<std::string>& ids) {
  std::vector<MediaContentRef> out;
  std::set<std::string> taken;
  for (const MediaContentRef& c : listedContents(l))
    if (c && ids.count(c->object_id()) && taken.insert(c->object_id()).second) out.push_back(c);
  return out;
}

}  // namespace

std::optional<Json> MirskController::getContentList() {
  const auto l = links();
  uint8_t storage = 0;
  const uint32_t result =
      l->getStorageState ? l->getStorageState(&storage) : Control::sharedInstance().getStorageState(&storage);
  const bool connected = result == 0 && storage == 2;
  JsonArray list;
  for (const MediaContentRef& content : listedContents(*l)) {
    JsonObject d = createDictionaryWithMediaContent(content, false);
    if (d.empty()) {
      contentsLog("a listed content gave no dictionary");
      continue;
    }
    d["partitionConnected"] = Json(d["cloudRecording"].evaluate_as_boolean() || connected);
    list.emplace_back(std::move(d));
  }
  return Json(list);
}

std::optional<Json> MirskController::getContentInfo(const std::string& objectId) {
  if (objectId.empty()) return std::nullopt;
  const auto l = links();
  for (const MediaContentRef& content : listedContents(*l)) {
    if (!content || content->object_id() != objectId) continue;
    JsonObject d = createDictionaryWithMediaContent(content, true);
    if (d.empty()) return std::nullopt;
    return Json(d);
  }
  return std::nullopt;
}

std::optional<std::string> MirskController::getThumbnail(const std::string& objectId) {
  if (objectId.empty()) return std::nullopt;
  const auto l = links();
  const std::optional<quarn::Data> data =
      l->thumbnailData ? l->thumbnailData(objectId) : Control::sharedInstance().thumbnailDataWithObjectId(objectId);
  if (!data || data->empty()) return std::nullopt;
  return quarn::base64_encode(*data);
}

bool MirskController::removeContents(const Json& objectIds) {
  const std::set<std::string> ids = objectIdsOf(objectIds);
  if (ids.empty()) {
    contentsLog("removal without ids");
    return false;
  }
  MediaContentList& store = MediaContentList::sharedInstance();
  if (!store.recordingContents().empty()) {
    contentsLog("removal refused while a recording is in progress");
    return false;
  }
  const auto l = links();
  const std::vector<MediaContentRef> targets = targetsOf(*l, ids);
  if (targets.empty()) {
    contentsLog("removal: no content has those ids");
    return false;
  }
  // The network tuner's lock, on a tuner that records to the cloud.
  const bool cloudSupported = ProductNameManager::sharedInstance().isCloudRecSupported();
  const bool remote = Control::sharedInstance().isRemoteReservation();
  LockBriscaManager& locks = LockBriscaManager::sharedInstance();
  bool tunerLocked = false;
  if (cloudSupported) tunerLocked = remote ? locks.checkLockBrisca() : !locks.lockBrisca();

  bool skipped = false;
  for (const MediaContentRef& target : targets) {
    if (cloudSupported && target->isCloudContent()) {
      const bool blocked =
          remote ? locks.checkLockBriscaForContent(target->res()) : !locks.lockBriscaForContent(target->res());
      if (blocked || tunerLocked) {
        skipped = true;
        continue;
      }
    }
    // The store deletes its own object (the listed one is a copy of the tuner's answer) and
    // leaves a protected recording in place.
    const MediaContentRef own = store.mediaContentHoldsMediaContentList(target->object_id());
    store.removeMediaContent(own ? own : target);
    notifyRepUpdateContent(target->object_id(), 3);
  }
  if (skipped) {
    showRecordingAlert("TUNER_IS_LOCKED", "");
    return false;
  }
  return true;
}

bool MirskController::changeContentsProtection(const Json& objectIds, bool protection) {
  const std::set<std::string> ids = objectIdsOf(objectIds);
  const auto l = links();
  const std::vector<MediaContentRef> targets = ids.empty() ? std::vector<MediaContentRef>{} : targetsOf(*l, ids);
  if (targets.empty()) {
    contentsLog("protection change: no content has those ids");
    return false;
  }
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  for (const MediaContentRef& target : targets) {
    const quarn::Dictionary edited{{"protection", protection}};
    if (l->editMediaContent)
      l->editMediaContent(*target, edited);
    else
      Control::sharedInstance().editMediaContent(*target, edited);
    // Two pushes, 3 and 6 s later, as delayed work items (no thread waits for them).
    const std::string id = target->object_id();
    afterOnGlobal(kProtectionPushDelay, [this, alive, id] {
      const auto a = alive.lock();
      if (!a || !*a) return;
      notifyRepUpdateContent(id, 2);
      afterOnGlobal(kProtectionPushDelay, [this, alive, id] {
        const auto again = alive.lock();
        if (again && *again) notifyRepUpdateContent(id, 2);
      });
    });
  }
  return true;
}

void MirskController::notifyRepUpdateContent(const std::string& objectId, int64_t updateType) {
  if (updateType < 1 || updateType > 3) {
    contentsLog("repUpdateContent with update type " + std::to_string(updateType));
    return;
  }
  JsonObject d;
  d["objectId"] = Json(objectId);
  d["updateType"] = Json(updateType);
  push("repUpdateContent", Json(d));
}

void MirskController::deferAlert(const std::string& key) {
  std::lock_guard<std::mutex> g(deferredLock_);
  deferredAlerts_.push_back(key);
}

void MirskController::showDeferredAlerts() {
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> g(deferredLock_);
    keys.swap(deferredAlerts_);
  }
  for (const std::string& key : keys) AlertOnMainThreadWait(localizedString(key), "", localizedString("OK"), "", false);
}

void MirskController::showRecordingAlert(const std::string& text, const std::string& button, bool localized) {
  const auto l = links();
  if (l->recordingAlert) {
    l->recordingAlert(text, button);
    return;
  }
  onMain([text, button, localized] {
    const AlertText shown = localized ? AlertText::localized(text) : AlertText(text);
    if (button.empty())
      ErrorAlert(shown, "");
    else
      AlertDialog(shown, "", AlertText::localized(button));
  });
}

// --- Disc-writer hand-off.

bool MirskController::addDiscBurnSelectedContents(const Json& objectIds) {
  const auto l = links();
  const std::vector<ReservationItemRef> recording =
      l->recordingReservationItems ? l->recordingReservationItems() : std::vector<ReservationItemRef>{};
  quarn::Array contents;
  bool heldBack = false;
  for (const MediaContentRef& c : targetsOf(*l, objectIdsOf(objectIds))) {
    if (!discBurnHandOverAllowed(*c, recording)) {
      heldBack = true;
      continue;
    }
    contents.emplace_back(discBurnInfo(*c, DiscBurnFileBytes::EstimatedFromQuality, recording));
  }
  // A recording in progress whose window is unknown waits until it ends, with a word.
  if (heldBack) showRecordingAlert(kDiscBurnInProgressRefusal, "");
  if (contents.empty() && heldBack) return false;
  const DiscWriterHandOff::Result result = discWriter_->handOver(std::move(contents));
  if (result == DiscWriterHandOff::Result::Sent) {
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    onMain([this, alive] {
      const auto a = alive.lock();
      if (a && *a) watchDiscBurnAppProcess();
    });
  }
  return result != DiscWriterHandOff::Result::LaunchFailed;
}

bool MirskController::isDiscBurnAppLaunched() { return discWriter_->isRunning(); }

std::optional<quarn::Array> MirskController::contentsForDidLaunchDiscBurnApp() const {
  return discWriter_->waitingContents();
}

void MirskController::notifyRepWriterStateChanged(bool running) {
  JsonObject o;
  o["state"] = Json(int64_t{running ? 2 : 1});
  push("repWriterStateChanged", Json(o));
}

void MirskController::watchDiscBurnAppProcess() {
  quarn::RunLoop& loop = quarn::RunLoop::main();
  if (!loop.is_current()) {
    // The state and the timer belong to the main thread.
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    loop.post([this, alive] {
      const auto a = alive.lock();
      if (a && *a) watchDiscBurnAppProcess();
    });
    return;
  }
  if (discBurnWatchTimer_) loop.cancel_timer(std::exchange(discBurnWatchTimer_, 0));
  const bool running = isDiscBurnAppLaunched();
  if (running != discBurnAppLaunchedState_) notifyRepWriterStateChanged(running);
  discBurnAppLaunchedState_ = running;
  if (!running) return;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  discBurnWatchTimer_ = loop.add_timer(kDiscBurnWatchInterval, std::chrono::milliseconds(0), [this, alive] {
    const auto a = alive.lock();
    if (!a || !*a) return;
    discBurnWatchTimer_ = 0;
    watchDiscBurnAppProcess();
  });
}

void watchDiscBurnAppProcess() { MirskController::sharedInstance().watchDiscBurnAppProcess(); }

}  // namespace mirsk
