// The bridge's pushes from the application's notifications: the pages stay current without
// polling. Handlers run on the poster's thread; the channel-selection and picture handlers hop
// to the main thread, and the delayed ones are delayed work items of the global queue (never a
// sleeping pool thread), each dropped when the bridge is gone.
#include <cstdio>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

namespace {

constexpr auto kSelectionPushDelay = std::chrono::seconds(1);
constexpr auto kProgramUpdateDelay = std::chrono::seconds(1);
constexpr auto kGuideChangeDelay = std::chrono::seconds(30);

// The object ids of the recordings a recordings-list notification carries, in order.
std::vector<std::string> contentIds(const quarn::Notification& n) {
  std::vector<std::string> ids;
  const quarn::Value* list = n.user_info.find(kMediaContentArrayKey);
  if (!list || !list->is_array()) return ids;
  for (const quarn::Value& archive : *list->array())
    if (const MediaContentRef content = MediaContent::initWithCoder(archive)) ids.push_back(content->object_id());
  return ids;
}

// The object id of the reservation a reservation notification carries (its info dictionary).
std::optional<std::string> reservationIdOf(const quarn::Notification& n) {
  const quarn::Value* item = n.user_info.find(kReservationItemKey);
  const quarn::Value* id = item ? item->find("object_id") : nullptr;
  if (!id || !id->string()) return std::nullopt;
  return *id->string();
}

ChannelRef channelOf(const quarn::Notification& n) {
  const quarn::Value* channel = n.user_info.find("Channel");
  return channel ? Channel::initWithCoder(*channel) : nullptr;
}

int64_t errOf(const quarn::Notification& n) {
  const quarn::Value* err = n.user_info.find("err");
  return err ? err->to_integer() : 0;
}

// The recording that plays now, or null. Main thread: the playback controller keeps no lock.
MediaContentRef playingContent() {
  RecPlayController* player = Control::sharedInstance().playController();
  return player ? player->playingContent() : nullptr;
}

}  // namespace

void MirskController::notifyRepPreviewProgramUpdate(const ChannelRef& channel) {
  if (!channel) return;
  const auto l = links();
  const std::optional<Event> event = l->eventInfo ? l->eventInfo() : std::nullopt;
  const EPGItemRef onAir = guideCurrentItemWithOriginalNetworkId(channel->originalNetworkId(), channel->serviceId());
  JsonObject d = createDictionaryWithChannel(channel, event, onAir, std::nullopt, true, false);
  if (!d.empty()) push("repPreviewProgramUpdate", Json(d));
}

void MirskController::notifyRepUpdateProgramThumbnail(uint32_t programRefId) {
  if (auto info = getProgramDetailInfo(programRefId, true)) push("repUpdateProgramThumbnail", *info);
}

void MirskController::directRecordStarted(const quarn::Notification&) { notifyRepUpdateCurrentRecordingProgramList(); }
void MirskController::directRecordStopped(const quarn::Notification&) { notifyRepUpdateCurrentRecordingProgramList(); }
void MirskController::contentListUpdate(const quarn::Notification&) { notifyRepUpdateCurrentRecordingProgramList(); }

void MirskController::contentAdded(const quarn::Notification& n) {
  for (const std::string& id : contentIds(n)) notifyRepUpdateContent(id, 2);
}
void MirskController::contentUpdated(const quarn::Notification& n) {
  for (const std::string& id : contentIds(n)) notifyRepUpdateContent(id, 2);
}
void MirskController::contentDeleted(const quarn::Notification& n) {
  for (const std::string& id : contentIds(n)) notifyRepUpdateContent(id, 3);
}

// Handled at once; notifyRepUpdateReservations sends the push a second later.
void MirskController::reservationItemDidCreateForUI(const quarn::Notification& n) {
  notifyRepUpdateReservations(1, reservationIdOf(n));
}
void MirskController::reservationItemDidUpdateForUI(const quarn::Notification& n) {
  notifyRepUpdateReservations(2, reservationIdOf(n));
}
void MirskController::reservationItemDidDeleteForUI(const quarn::Notification& n) {
  notifyRepUpdateReservations(3, reservationIdOf(n));
}

void MirskController::willSelectChannelNotified(const quarn::Notification& n) {
  if (errOf(n) != 0) return;
  const ChannelRef channel = channelOf(n);
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  onMain([this, alive, channel] {
    const auto a = alive.lock();
    if (!a || !*a || !channel) return;
    // The programme the channel is about to show: its guide item on air now.
    const EPGItemRef onAir = guideCurrentItemWithOriginalNetworkId(channel->originalNetworkId(), channel->serviceId());
    JsonObject d = createDictionaryWithChannel(channel, onAir, std::nullopt, true, false);
    if (d.empty()) return;
    d["programType"] = Json(int64_t{1});
    push("repProgramStandby", Json(d));
  });
}

void MirskController::willSelectMediaContentNotified(const quarn::Notification&) {}

void MirskController::notificationToHideInsertNotified(const quarn::Notification&) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  onMain([this, alive] {
    const auto a = alive.lock();
    if (!a || !*a) return;
    const MediaContentRef playing = playingContent();
    if (playing) notifyRepUpdateContent(playing->object_id(), 2);
    if (previousPlaybackContentId_) notifyRepUpdateContent(*previousPlaybackContentId_, 2);
    previousPlaybackContentId_ = playing ? std::optional<std::string>(playing->object_id()) : std::nullopt;
  });
}

void MirskController::didSelectChannelNotified(const quarn::Notification& n) {
  // Sent whatever the selection's result.
  const ChannelRef channel = channelOf(n);
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  afterOnGlobal(kSelectionPushDelay, [this, alive, channel] {
    const auto a = alive.lock();
    if (a && *a) notifyRepPreviewProgramUpdate(channel);
  });
}

void MirskController::didSelectMediaContentNotified(const quarn::Notification& n) {
  const quarn::Value* err = n.user_info.find("err");
  const quarn::Value* trick = n.user_info.find("forTrickPlay");
  const quarn::Value* archive = n.user_info.find("MediaContent");
  if (!err || err->to_integer() != 0 || (trick && trick->to_bool()) || !archive) return;
  const MediaContentRef content = MediaContent::initWithCoder(*archive);
  if (!content) return;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  afterOnGlobal(kSelectionPushDelay, [this, alive, content] {
    const auto a = alive.lock();
    if (!a || !*a) return;
    notifyRepPlayContentUpdate(content);
    // The resume offset is in 90 kHz ticks; the page takes milliseconds.
    notifyRepFilePlayInfoUpdate(content, content->resumeOffset() / 90, 2);
  });
}

void MirskController::programUpdateWithServiceId(const quarn::Notification&) {
  schedulePreviewOfCurrentChannel(kProgramUpdateDelay);
}

void MirskController::epgNotified(const quarn::Notification&) { schedulePreviewOfCurrentChannel(kGuideChangeDelay); }

void MirskController::schedulePreviewOfCurrentChannel(std::chrono::milliseconds delay) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  afterOnGlobal(delay, [this, alive] {
    const auto a = alive.lock();
    if (!a || !*a) return;
    // Whether a recording plays is asked on the main thread; the push is built back on the
    // global queue, as the receiver's event information may wait on the tuner.
    onMain([this, alive] {
      const auto a = alive.lock();
      if (!a || !*a || playingContent()) return;
      const ChannelRef current = ChannelList::sharedInstance().currentChannel();
      if (!current) return;
      afterOnGlobal(std::chrono::milliseconds(0), [this, alive, current] {
        const auto a = alive.lock();
        if (a && *a) notifyRepPreviewProgramUpdate(current);
      });
    });
  });
}

void MirskController::updateProgramThumbnailNotified(const quarn::Notification& n) {
  auto field = [&](const char* key) -> std::optional<uint16_t> {
    const quarn::Value* v = n.user_info.find(key);
    if (!v || !v->is_number()) return std::nullopt;
    return static_cast<uint16_t>(v->to_integer());
  };
  const auto serviceId = field("serviceId"), broadcastIndex = field("broadcastIndex"), eventId = field("eventId");
  if (!serviceId || !broadcastIndex || !eventId) return;
  const ChannelRef channel = ChannelList::sharedInstance().channelWithServiceIdBroadcast(
      *serviceId, static_cast<unsigned>(*broadcastIndex) - 1u);
  if (!channel) return;
  const auto l = links();
  const EPGItemRef item = l->epgItem ? l->epgItem(channel->originalNetworkId(), *serviceId, *eventId) : nullptr;
  if (!item) return;
  notifyRepUpdateProgramThumbnail(createProgramRefIdFromShortChannelRefId(channel->shortChannelRefId(), item->eventId()));
}

}  // namespace mirsk
