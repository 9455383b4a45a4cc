// The bridge's reservation requests: the list and one reservation as dictionaries, a programme
// reservation from the guide, a time reservation on a channel, their changes and removal, over
// the reservation manager. Every change pushes "repUpdateReservations" a second later; a refusal
// shows its alert. The manager is confined to the main thread, so each change runs there while
// the request queue waits for its answer.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

namespace {

constexpr auto kReservationPushDelay = std::chrono::seconds(1);
// How long a request waits for the main thread to take up its change. Past it the change is
// dropped unstarted and the request answers failure, so a request never holds the request
// queue while the main thread is stopping the bridge (which joins that queue).
constexpr auto kMainStartLimit = std::chrono::seconds(30);
// The tuner model whose reservations never report an overlap.
constexpr const char* kNoDuplicationTunerModel = "NTX-B900T";

ReservationItemManager& manager() { return ReservationItemManager::sharedInstance(); }

const Json* member(const Json& data, const char* key) {
  if (!data.is<JsonObject>()) return nullptr;
  const JsonObject& o = data.get<JsonObject>();
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// The reservation id on the wire: the object id read as a hexadecimal number (0 when it is not).
uint32_t reservationId(const std::optional<std::string>& objectId) {
  if (!objectId) return 0;
  const unsigned long long v = std::strtoull(objectId->c_str(), nullptr, 16);
  return static_cast<uint32_t>(std::min<unsigned long long>(v, std::numeric_limits<uint32_t>::max()));
}

int64_t reservationState(const ReservationItem& r) {
  if (r.failRecordState() != 0) return 7;
  switch (r.scheduleState()) {
    case ReservationItem::kIdle: return 1;
    case ReservationItem::kPreparing: return 2;
    case ReservationItem::kRecording:
    case ReservationItem::kRecordingIndefinite: return 4;
    case ReservationItem::kDone: return 5;
    default: return 0;
  }
}

int64_t recordType(int32_t type) {
  switch (type) {
    case ReservationItem::kDirectRecording: return 1;
    case ReservationItem::kTimeReservation: return 3;
    default: return 2;
  }
}

// {"reserveDayOfWeek": days} of a weekday mask (bit 0 Sunday); null without a bit.
Json repeatParam(uint8_t mask) {
  JsonArray days;
  auto range = [&](int from, int to) {
    for (int d = from; d <= to; ++d) days.emplace_back(int64_t{d});
  };
  if ((mask & 0x7F) == 0x7F)
    range(0, 6);
  else if ((mask & 0x7E) == 0x7E)
    range(1, 6);
  else if ((mask & 0x3E) == 0x3E)
    range(1, 5);
  else
    for (int d = 0; d < 8; ++d)
      if (mask & (1u << d)) {
        days.emplace_back(int64_t{d});
        break;
      }
  if (days.empty()) return Json();
  JsonObject o;
  o["reserveDayOfWeek"] = Json(days);
  return Json(o);
}

// The weekday (0 Sunday) of a moment in Japan time.
int japanWeekday(double seconds) {
  const int64_t day = static_cast<int64_t>(std::floor((seconds + 9 * 3600) / 86400));
  return static_cast<int>(((day + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

// The repeat rule on the way in: a non-empty day list repeats without end on its mask; none
// records once on the start's weekday.
void writeRepeat(quarn::Dictionary& info, const Json* days, const std::optional<quarn::Date>& start) {
  const JsonArray* list = days && days->is<JsonArray>() ? &days->get<JsonArray>() : nullptr;
  if (list && !list->empty()) {
    int64_t mask = 0;
    switch (list->size()) {
      case 1: {
        // Only a weekday 0..6 names a bit; any other number would shift past the week.
        const Json& d = list->front();
        const int64_t day = d.is<int64_t>() ? d.get<int64_t>() : d.is<double>() ? int64_t(std::trunc(d.get<double>())) : -1;
        mask = day >= 0 && day <= 6 ? (int64_t{1} << day) : 0;
        break;
      }
      case 5: mask = 62; break;
      case 6: mask = 126; break;
      case 7: mask = 127; break;
      default: mask = 0;
    }
    info["repeatCount"] = int64_t{0};
    info["repeatWeekDay"] = mask;
    return;
  }
  info["repeatCount"] = int64_t{1};
  if (start) info["repeatWeekDay"] = int64_t{1} << japanWeekday(start->seconds);
  else info.erase("repeatWeekDay");
}

int64_t desiredQualityOf(int64_t recordQuality) {
  return recordQuality >= 2 && recordQuality <= 4 ? recordQuality - 1 : 0;
}

int64_t broadcastWaveOf(uint16_t originalNetworkId) {
  if (originalNetworkId == 4) return 1;
  if (originalNetworkId == 6 || originalNetworkId == 7) return 2;
  return 0;
}

void writeChannel(quarn::Dictionary& info, const Channel& channel) {
  info["originalNetworkId"] = int64_t{channel.originalNetworkId()};
  info["transportStreamId"] = int64_t{channel.transportStreamId()};
  info["serviceId"] = int64_t{channel.serviceId()};
  info["broadcastWave"] = broadcastWaveOf(channel.originalNetworkId());
}

struct Options {
  const Json* days = nullptr;
  bool detachable = false;
  int64_t recordQuality = 0;
  bool cloud = false;
};

void writeOptions(quarn::Dictionary& info, const Options& o, const std::optional<quarn::Date>& start) {
  info["timeMigration"] = int64_t{1};
  writeRepeat(info, o.days, start);
  info["detachableRec"] = int64_t{o.detachable ? 1 : 0};
  info["useCloudStorage"] = o.cloud;
  info["desiredRecordQuality"] = desiredQualityOf(o.recordQuality);
}

// The programme reservation's keys from a guide item, over `info`; none without an item.
void writeProgramme(quarn::Dictionary& info, const EPGItemRef& item, const Options& o) {
  if (!item) return;
  info["type"] = int64_t{ReservationItem::kProgramReservation};
  if (auto name = item->eventName()) info["title"] = *name;
  info["desiredPriority"] = int64_t{0};
  info["eventId"] = int64_t{item->eventId()};
  if (item->startTime()) info["startTime"] = *item->startTime();
  info["duration"] = item->duration();
  if (const ChannelRef channel = item->channel()) writeChannel(info, *channel);
  writeOptions(info, o, item->startTime());
}

// The options of an editing request ("recordQuality", "reserveDayOfWeek", "detachable").
Options optionsOf(const Json& data) {
  Options o;
  o.days = member(data, "reserveDayOfWeek");
  o.detachable = bridgeBool(data, "detachable");
  o.recordQuality = bridgeInteger(data, "recordQuality");
  return o;
}

// The application's alert with the key's text, shown once the request is answered: a modal
// alert run now would hold the main thread, and the page's answer waiting on it, until closed.
void showAlert(MirskController& c, const std::string& key) {
  const auto l = c.links();
  if (l->alert)
    l->alert(key);
  else
    c.deferAlert(key);
}

bool multiRec() { return ProductNameManager::sharedInstance().isMultiRecSupported(); }

// Runs `work` on the main thread through `post` and waits for its answer. Work the main thread
// has not begun within kMainStartLimit is dropped and answers false.
bool waitOnMain(const std::function<void(std::function<void()>)>& post, std::function<bool()> work) {
  if (quarn::DispatchQueue::main().is_current()) return work();
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    enum { kWaiting, kRunning, kDone, kDropped } phase = kWaiting;
    bool result = false;
  };
  auto state = std::make_shared<State>();
  post([state, work = std::move(work)] {
    {
      std::lock_guard<std::mutex> g(state->lock);
      if (state->phase == State::kDropped) return;
      state->phase = State::kRunning;
    }
    const bool result = work();
    std::lock_guard<std::mutex> g(state->lock);
    state->result = result;
    state->phase = State::kDone;
    state->changed.notify_all();
  });
  std::unique_lock<std::mutex> g(state->lock);
  if (!state->changed.wait_for(g, kMainStartLimit, [&] { return state->phase != State::kWaiting; })) {
    state->phase = State::kDropped;
    fprintf(stderr, "bridge: the main thread did not take up a reservation change; it is dropped\n");
    return false;
  }
  state->changed.wait(g, [&] { return state->phase == State::kDone; });
  return state->result;
}

}  // namespace

JsonObject MirskController::createDictionaryWithReservationItem(const ReservationItemRef& item) {
  if (!item) return {};
  const ReservationItem& r = *item;
  const ChannelRef channel = r.channel();
  JsonObject d;
  d["objectId"] = Json(int64_t{reservationId(r.object_id())});
  d["autoRecordConditionId"] = Json(int64_t{0});
  d["reservationState"] = Json(reservationState(r));
  d["recordType"] = Json(recordType(r.type()));
  uint32_t target = 0;
  if (channel && r.type() == ReservationItem::kTimeReservation) target = channel->channelRefId();
  if (channel && r.type() == ReservationItem::kProgramReservation)
    target = createProgramRefIdFromShortChannelRefId(channel->shortChannelRefId(), r.eventId());
  d["recordTargetId"] = Json(int64_t{target});
  d["serviceInfo"] = Json(createDictionaryWithChannel(channel, nullptr));
  d["repeatParam"] = r.repeatCount() == 1 ? Json() : repeatParam(r.repeatWeekDay());
  const auto start = r.startTime();
  d["startDate"] = start ? Json(start->seconds) : Json();
  d["duration"] = Json(r.duration());
  const auto model = ProductNameManager::sharedInstance().connectedTunerModelName();
  d["duplication"] = Json(model && *model == kNoDuplicationTunerModel ? false : r.isDuplicated());
  d["detachable"] = Json(r.detachableRec() == 1);
  d["recErrorState"] = Json(MirskController::getRecErrorState(r.failRecordState()));
  d["cloudRecording"] = Json(r.useCloudStorage());
  Json programInfo;
  if (r.type() == ReservationItem::kProgramReservation && channel) {
    const auto l = links();
    const EPGItemRef epg =
        l->epgItem ? l->epgItem(channel->originalNetworkId(), channel->serviceId(), r.eventId()) : nullptr;
    JsonObject p = createDictionaryWithChannel(channel, epg, r.title(), true, false);
    if (!p.empty()) programInfo = Json(p);
  }
  d["programInfo"] = programInfo;
  int64_t quality = 1;
  if (r.useCloudStorage() || ProductNameManager::sharedInstance().isB900T()) {
    const int64_t desired = r.desiredRecordQuality();
    quality = desired >= 1 && desired <= 3 ? desired + 1 : 1;
  }
  d["recordQuality"] = Json(quality);
  return d;
}

void MirskController::notifyRepUpdateReservations(int64_t updateType, const std::optional<std::string>& reservationIdStr) {
  if (updateType < 1 || updateType > 3 || !reservationIdStr) return;
  JsonObject data;
  data["updateType"] = Json(updateType);
  data["objectIds"] = Json(JsonArray{Json(int64_t{reservationId(reservationIdStr)})});
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  afterOnGlobal(kReservationPushDelay, [this, alive, message = Json(data)] {
    const auto a = alive.lock();
    if (a && *a) push("repUpdateReservations", message);
  });
}

std::optional<Json> MirskController::getReservationList() {
  JsonArray list;
  for (const ReservationItemRef& r : manager().sortedReservationItems()) {
    JsonObject d = createDictionaryWithReservationItem(r);
    if (!d.empty()) list.emplace_back(std::move(d));
  }
  return Json(list);
}

std::optional<Json> MirskController::getReservationInfo(uint32_t objectId) {
  const ReservationItemRef r = manager().reservationItemWithObjectId(objectId);
  if (!r) return std::nullopt;
  return Json(createDictionaryWithReservationItem(r));
}

namespace {

// The cloud checks of an editing request: whether it records to the cloud (and, for a new
// programme reservation without the key, the direct-recording cloud default with its quality),
// and the alert key of a refusal (empty when it may go on).
std::string cloudRefusal(const Json& data, bool newProgramme, Options* o) {
  const Json* flag = member(data, "cloudRecording");
  if (flag) {
    o->cloud = bridgeBool(data, "cloudRecording");
  } else if (newProgramme) {
    quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
    o->cloud = defaults.boolean(kUseCloudStorageForDirectRecKey);
    if (o->cloud) {
      const int64_t q = defaults.integer(kCloudRecordQualityKey);
      o->recordQuality = q == 3 ? 4 : q == 2 ? 3 : 2;
    }
  }
  if (!o->cloud) return {};
  if (Control::sharedInstance().baiduStorageAccountUserId().empty()) return "CloudRecNoAccountWhenReserveDialogTitle";
  const quarn::Dictionary plan = Control::sharedInstance().baiduStoragePlanStatus();
  auto flagOf = [&](const char* key) {
    const auto it = plan.find(key);
    return it != plan.end() && it->second.to_bool();
  };
  if (flagOf("IsFreePlan") && flagOf("IsFreePlanExpired")) return "CloudRecInfoDialogFreePlanlExpiredMessage";
  return {};
}

}  // namespace

BridgeReply MirskController::setProgramReservation(const Json& data) {
  Options o = optionsOf(data);
  if (const std::string refusal = cloudRefusal(data, true, &o); !refusal.empty()) {
    showAlert(*this, refusal);
    return {Json(std::string("0")), false};
  }
  const uint32_t programRefId = bridgeIdentifier(data, "recordTargetId");
  const auto l = links();
  const bool ok = waitOnMain([this](std::function<void()> w) { onMain(std::move(w)); }, [this, l, programRefId, o] {
    ReservationItemManager& m = manager();
    const ChannelRef channel =
        ChannelList::sharedInstance().channelWithShortChannelRefId(getShortChannelRefIdFromProgramRefId(programRefId));
    const uint16_t onid = channel ? channel->originalNetworkId() : 0;
    const uint16_t sid = channel ? channel->serviceId() : 0;
    const uint16_t eventId = getEventIdFromProgramRefId(programRefId);
    const EPGItemRef epg = channel && l->epgItem ? l->epgItem(onid, sid, eventId) : nullptr;
    // A programme whose reservation still has recordings to make is refused without a word.
    if (const ReservationItemRef existing = m.reservationItemWithOriginalNetworkId(onid, sid, eventId))
      if (existing->remainingRecordCount() != 0) return false;
    quarn::Dictionary info;
    writeProgramme(info, epg, o);
    const ReservationItemRef item = ReservationItem::reservationItemWithInfo(info);
    auto refuse = [this](const char* key) {
      showAlert(*this, key);
      return false;
    };
    if (!o.cloud) {
      if (m.isNoStorage()) return refuse("RS-EA-002");
      if (m.isUninitialized()) return refuse("RS-EA-007");
    }
    if (m.isCapacityOverWithNewReservation(item)) return refuse("RS-EA-001");
    if (m.isRecordingCountOver()) return refuse("RS-EA-003");
    if (m.isReservationCountOver()) return refuse("RS-EA-00x");
    if (m.isDuplicatedWithOriginalNetworkId(onid, sid, eventId)) return refuse("RS-EA-004");
    const bool multi = multiRec();
    if (!multi && m.isDuplicatedWithStartTime(item->startTime(), item->endTime())) return refuse("RS-EA-004");
    const ReservationItemRef stored = m.createReservationItem(item, !multi);
    if (!stored) return refuse("RS-EA-xxx");
    notifyRepUpdateReservations(1, stored->object_id());
    return true;
  });
  return {data, ok};
}

BridgeReply MirskController::changeProgramReservation(const Json& data) {
  Options o = optionsOf(data);
  if (const std::string refusal = cloudRefusal(data, false, &o); !refusal.empty()) {
    showAlert(*this, refusal);
    return {Json(std::string("0")), false};
  }
  const uint32_t id = bridgeIdentifier(data, "objectId");
  const bool ok = waitOnMain([this](std::function<void()> w) { onMain(std::move(w)); }, [this, id, o] {
    ReservationItemManager& m = manager();
    const ReservationItemRef r = m.reservationItemWithObjectId(id);
    if (!r) return false;
    const EPGItemRef epg = r->epgItem();
    if (!epg) return false;
    quarn::Dictionary info = r->info();
    writeProgramme(info, epg, o);
    const ReservationItemRef item = ReservationItem::reservationItemWithInfo(info);
    const int code = m.checkReservation(item, true, !multiRec(), o.cloud);
    if (code != 0) {
      showAlert(*this, ReservationItemManager::reservationErrorKey(code));
      return false;
    }
    const ReservationItemRef stored = m.updateReservationItem(item);
    if (!stored) {
      showAlert(*this, "RS-EA-xxx");
      return false;
    }
    notifyRepUpdateReservations(2, stored->object_id());
    return true;
  });
  return {data, ok};
}

namespace {

// A time reservation on a channel: new, or over an edited reservation's info. Runs on the main
// thread.
bool storeTimerReservation(MirskController& c, const ReservationItemRef& edited, uint32_t channelRefId,
                         std::optional<quarn::Date> start, uint32_t duration, const Options& o, bool isEdit) {
  if (!start) return false;
  const ChannelRef channel = ChannelList::sharedInstance().channelWithId(channelRefId);
  if (!channel) return false;
  quarn::Dictionary info = edited ? edited->info() : quarn::Dictionary{};
  info["type"] = int64_t{ReservationItem::kTimeReservation};
  info["desiredPriority"] = int64_t{0};
  info["startTime"] = *start;
  info["duration"] = int64_t{duration};
  writeChannel(info, *channel);
  writeOptions(info, o, start);
  const ReservationItemRef item = ReservationItem::reservationItemWithInfo(info);
  ReservationItemManager& m = manager();
  const bool multi = multiRec();
  const int code = m.checkReservation(item, isEdit, !multi, o.cloud);
  if (code != 0) {
    showAlert(c, ReservationItemManager::reservationErrorKey(code));
    return false;
  }
  const ReservationItemRef stored = edited ? m.updateReservationItem(item) : m.createReservationItem(item, !multi);
  if (!stored) {
    showAlert(c, "RS-EA-xxx");
    return false;
  }
  c.notifyRepUpdateReservations(edited ? 2 : 1, stored->object_id());
  return true;
}

// The start date of a time-reservation request: unsigned seconds since 1970; none when absent.
std::optional<quarn::Date> startDateOf(const Json& data) {
  const Json* v = member(data, "startDate");
  if (!v || !(v->is<int64_t>() || v->is<double>())) return std::nullopt;
  return quarn::Date{static_cast<double>(static_cast<uint32_t>(bridgeUnsigned(data, "startDate")))};
}

}  // namespace

BridgeReply MirskController::setTimerReservation(const Json& data) {
  Options o = optionsOf(data);
  if (const std::string refusal = cloudRefusal(data, false, &o); !refusal.empty()) {
    showAlert(*this, refusal);
    return {Json(std::string("0")), false};
  }
  const uint32_t channelRefId = bridgeIdentifier(data, "recordTargetId");
  const auto start = startDateOf(data);
  const auto duration = static_cast<uint32_t>(bridgeUnsigned(data, "duration"));
  const bool ok = waitOnMain([this](std::function<void()> w) { onMain(std::move(w)); }, [=, this] {
    return storeTimerReservation(*this, nullptr, channelRefId, start, duration, o, false);
  });
  return {data, ok};
}

BridgeReply MirskController::changeTimerReservation(const Json& data) {
  Options o = optionsOf(data);
  if (const std::string refusal = cloudRefusal(data, false, &o); !refusal.empty()) {
    showAlert(*this, refusal);
    return {Json(std::string("0")), false};
  }
  const uint32_t id = bridgeIdentifier(data, "objectId");
  const uint32_t channelRefId = bridgeIdentifier(data, "recordTargetId");
  const auto start = startDateOf(data);
  const auto duration = static_cast<uint32_t>(bridgeUnsigned(data, "duration"));
  const bool ok = waitOnMain([this](std::function<void()> w) { onMain(std::move(w)); }, [=, this] {
    // An id that matches nothing makes a new reservation, still checked as an edit.
    return storeTimerReservation(*this, manager().reservationItemWithObjectId(id), channelRefId, start,
                                      duration, o, true);
  });
  return {data, ok};
}

bool MirskController::removeReservations(const Json& objectIds) {
  if (!objectIds.is<JsonArray>() || objectIds.get<JsonArray>().empty()) return false;
  std::vector<uint32_t> wanted;
  for (const Json& v : objectIds.get<JsonArray>()) {
    if (!(v.is<int64_t>() || v.is<double>())) continue;
    const double n = v.get<double>();
    if (n >= 0 && n <= std::numeric_limits<uint32_t>::max()) wanted.push_back(static_cast<uint32_t>(n));
  }
  return waitOnMain([this](std::function<void()> w) { onMain(std::move(w)); }, [this, wanted] {
    ReservationItemManager& m = manager();
    ReservationItems targets;
    for (const ReservationItemRef& r : m.sortedReservationItems())
      if (r && std::find(wanted.begin(), wanted.end(), reservationId(r->object_id())) != wanted.end())
        targets.push_back(r);
    if (targets.empty()) {
      fprintf(stderr, "bridge: no listed reservation (of %zu) has the ids to remove\n", m.count());
      return false;
    }
    // Only a deletion the tuner accepted is pushed; one refusal makes the whole answer a failure.
    bool all = true;
    for (const ReservationItemRef& r : targets) {
      if (m.deleteReservationItem(r))
        notifyRepUpdateReservations(3, r->object_id());
      else {
        fprintf(stderr, "bridge: the tuner refused to delete reservation %s\n", r->object_id().value_or("").c_str());
        all = false;
      }
    }
    return all;
  });
}

}  // namespace mirsk
