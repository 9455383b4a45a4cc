/*
 * Turns notifications of the application into usage events. The constructor registers a table of
 * handlers; onMain queues a copy of the notification for the main queue, where its handler reads
 * what it needs through the links and calls a send method. The device record that controlDevice
 * stores goes into later events too. Shared links must be set before sharedInstance is first
 * called, as the sender copies them when it is made.
 */
#include "tv-app/cloud/event_hubs_sender_mirsk.h"

#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "tv-app/cloud/cloud_json.h"

namespace mirsk {

namespace {

// Allocated and never deleted, so the links stay valid while static objects are destroyed at exit,
// whatever the order.
SharedLinks<EventHubsSenderMirsk::Links>& sharedLinks() {
  static auto* links = new SharedLinks<EventHubsSenderMirsk::Links>;
  return *links;
}

// A notification without "err" counts as a success.
int64_t errOf(const quarn::Notification& n) {
  const quarn::Value* err = n.user_info.find("err");
  return err ? err->to_integer() : 0;
}

}  // namespace

void EventHubsSenderMirsk::setSharedLinks(Links links) { sharedLinks().set(std::move(links)); }

EventHubsSenderMirsk& EventHubsSenderMirsk::sharedInstance() {
  // Lives until the process ends: its transport's destructor gives the last event (the quit's
  // "deactivate") a moment to leave.
  static EventHubsSenderMirsk sender(CloudEnv::standard(), nullptr, sharedLinks().get());
  static std::once_flag setUpOnce;
  // setUp is virtual and runs on the finished object, not in the constructor. Threads that arrive
  // together wait here until it is done, so none of them gets a sender without its application and
  // user records.
  std::call_once(setUpOnce, [] { sender.setUp(); });
  return sender;
}

// The base class is initialised first and copies links.sender; only then is the whole of links
// moved into mirskLinks_.
EventHubsSenderMirsk::EventHubsSenderMirsk(CloudEnv env, quarn::UserDefaults* defaults, Links links)
    : EventHubsSender(std::move(env), defaults, links.sender), mirskLinks_(std::move(links)) {
  using Handler = void (EventHubsSenderMirsk::*)(const quarn::Notification&);
  const std::pair<const char*, Handler> handlers[] = {
      {"ControlDeviceNotification", &EventHubsSenderMirsk::controlDevice},
      {"DidSelectChannelNotification", &EventHubsSenderMirsk::didSelectChannel},
      {"ControlModelDidStopPreviewNotification", &EventHubsSenderMirsk::controlModelDidStopPreview},
      {"ProgramUpdateWithServiceIdNotification", &EventHubsSenderMirsk::programUpdateWithServiceId},
      {"DidSelectMediaContentNotification", &EventHubsSenderMirsk::didSelectMediaContent},
      {"WillDeselectMediaContentNotification", &EventHubsSenderMirsk::willDeselectMediaContent},
      {"ReservationItemDidCreateNotification", &EventHubsSenderMirsk::reservationItemDidCreate},
      {"ReservationItemDidUpdateNotification", &EventHubsSenderMirsk::reservationItemDidUpdate},
      {"ReservationItemDidDeleteNotification", &EventHubsSenderMirsk::reservationItemDidDelete},
  };
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  // Each observer captures this, so its id is kept for the destructor to remove it.
  for (const auto& [name, work] : handlers)
    observers_.push_back(
        center.add_observer(name, nullptr, [this, work = work](const quarn::Notification& n) { onMain(n, work); }));
}

EventHubsSenderMirsk::~EventHubsSenderMirsk() {
  // Removing the observers stops new notifications, but work may already wait on the main queue.
  // Clearing the flag makes that work return without calling its handler.
  alive_->store(false);
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
}

void EventHubsSenderMirsk::setUp() {
  EventHubsSender::setUp();
  picojson::object user;
  user["id"] = picojson::value(getUUIDString());
  // Without a link the area is 23. It is sent as decimal text, "23", not as a JSON number.
  const uint8_t area = mirskLinks_.areaCode ? mirskLinks_.areaCode() : 23;
  user["area_code"] = picojson::value(std::to_string(area));
  userValue = picojson::value(std::move(user));
}

void EventHubsSenderMirsk::onMain(const quarn::Notification& n,
                                  void (EventHubsSenderMirsk::*work)(const quarn::Notification&)) {
  // The task holds its own share of the flag, which therefore outlives the sender and can be read
  // before this is touched. The notification is captured by value because the reference may end
  // before the task runs.
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  env_.onMain([this, alive, n, work] {
    if (alive->load()) (this->*work)(n);
  });
}

picojson::object EventHubsSenderMirsk::status(const picojson::object* extra) const {
  UsageStatus s;
  if (mirskLinks_.mainWindowSize) s.windowSize = mirskLinks_.mainWindowSize();
  s.muted = defaults().boolean("UDKeyForAudioMute");
  const quarn::Value volume = defaults().object("UDKeyForAudioVolume");
  // Only a volume never stored counts as 1.0; a stored 0 stays 0.
  s.volume = volume.is_null() ? 1.0 : volume.to_real();
  return JSONObjectFromStatus(extra, s);
}

void EventHubsSenderMirsk::sendLivePlayWithChannel(const UsageChannelInfo& channel, const picojson::object* eventInfo) {
  picojson::object value;
  value["content"] = picojson::value(JSONObjectFromChannelInfo(channel, eventInfo));
  value["status"] = picojson::value(status(nullptr));
  sendLivePlay(value);
}

// Overrides the base method, so that a call through the base class also gets the status object.
void EventHubsSenderMirsk::sendFilePlay(const picojson::object& value) { sendFilePlay(value, nullptr); }

void EventHubsSenderMirsk::sendFilePlay(const picojson::object& value, const picojson::object* extra) {
  picojson::object v = value;
  v["status"] = picojson::value(status(extra));
  // The class name is needed: a plain sendFilePlay(v) would pick the override above, which calls
  // this method again without end.
  EventHubsSender::sendFilePlay(v);
}

void EventHubsSenderMirsk::sendFilePlayOfContent(const UsageMediaContent& content) {
  picojson::object c = contentInfoFromMediaContent(&content);
  // The programme index, when there is one, replaces whatever "id" the content record had;
  // otherwise the record stays as built.
  if (auto index = c.find("programIndex"); index != c.end()) c["id"] = index->second;
  picojson::object value;
  value["content"] = picojson::value(std::move(c));
  value["stream"] = picojson::value();
  sendFilePlay(value);
}

void EventHubsSenderMirsk::controlDevice(const quarn::Notification& n) {
  const quarn::Value* type = n.user_info.find("ControlDeviceNotificationType");
  // Other kinds of device notification end here, as does a type that is not a string.
  if (!type || !type->string() || *type->string() != "ControlDeviceNotification_DeviceConnected") return;
  const std::optional<quarn::Dictionary> info = mirskLinks_.tunerInfo ? mirskLinks_.tunerInfo() : std::nullopt;
  if (!info) return;
  const auto model = info->find("modelNumber");
  // A tuner without a model number raises no "activate" and leaves the earlier device record in
  // place.
  if (model == info->end() || model->second.is_null()) return;
  picojson::object device;
  device["name"] = cloudJsonOf(model->second);
  device["tunerInfo"] = cloudJsonOf(quarn::Value(*info));
  // The record is an array of one device. It is set before sendActivate, so that the "activate"
  // event already carries it, and it stays in later events until replaced.
  deviceValue = picojson::value(picojson::array{picojson::value(std::move(device))});
  sendActivate();
}

void EventHubsSenderMirsk::didSelectChannel(const quarn::Notification& n) {
  if (errOf(n) != 0) return;
  const quarn::Value* archive = n.user_info.find("Channel");
  // Without an archive or a link to read it there is no channel, and no event is sent.
  const std::optional<UsageChannelInfo> channel =
      archive && mirskLinks_.channel ? mirskLinks_.channel(*archive) : std::nullopt;
  if (channel) sendLivePlayOfProgrammeOnAir(*channel);
}

// Shared by a channel switch and a programme change, so both give the same form of "live_play".
void EventHubsSenderMirsk::sendLivePlayOfProgrammeOnAir(const UsageChannelInfo& channel) {
  const std::optional<UsageEpgItem> item =
      mirskLinks_.currentEpgItem ? mirskLinks_.currentEpgItem(channel) : std::nullopt;
  if (!item) return;  // a channel without a programme on air raises nothing
  const picojson::object program = eventInfoFromEPGItem(&*item);
  sendLivePlayWithChannel(channel, &program);
}

void EventHubsSenderMirsk::controlModelDidStopPreview(const quarn::Notification&) { sendLiveStop(); }

void EventHubsSenderMirsk::programUpdateWithServiceId(const quarn::Notification& n) {
  if (errOf(n) != 0) return;
  // A recording being played takes precedence: the change then sends "file_play" for it, and the
  // selected channel is not looked at. Only with no recording playing does it become a
  // "live_play".
  if (const std::optional<UsageMediaContent> playing =
          mirskLinks_.playingContent ? mirskLinks_.playingContent() : std::nullopt) {
    sendFilePlayOfContent(*playing);
    return;
  }
  const std::optional<UsageChannelInfo> channel =
      mirskLinks_.currentChannel ? mirskLinks_.currentChannel() : std::nullopt;
  if (channel) sendLivePlayOfProgrammeOnAir(*channel);
}

void EventHubsSenderMirsk::didSelectMediaContent(const quarn::Notification& n) {
  if (errOf(n) != 0) return;
  const quarn::Value* trick = n.user_info.find("forTrickPlay");
  // A selection marked as trick play sends no "file_play"; a missing mark counts as false.
  if (trick && trick->to_bool()) return;
  const quarn::Value* archive = n.user_info.find("MediaContent");
  const std::optional<UsageMediaContent> content =
      archive && mirskLinks_.mediaContent ? mirskLinks_.mediaContent(*archive) : std::nullopt;
  if (content) sendFilePlayOfContent(*content);
}

void EventHubsSenderMirsk::willDeselectMediaContent(const quarn::Notification&) { sendFileStop(); }

// A missing item, a missing link or a value that is no reservation passes null on to the builder.
// Unlike the channel and recording handlers, the three reservation handlers send their event even
// then.
picojson::object EventHubsSenderMirsk::reservationValue(const quarn::Notification& n) const {
  const quarn::Value* item = n.user_info.find("reservationItem");
  const std::optional<UsageReservation> r =
      item && mirskLinks_.reservation ? mirskLinks_.reservation(*item) : std::nullopt;
  return reservationInfoFromReservationItem(r ? &*r : nullptr);
}

void EventHubsSenderMirsk::reservationItemDidCreate(const quarn::Notification& n) {
  sendReservationAdded(reservationValue(n));
}
void EventHubsSenderMirsk::reservationItemDidUpdate(const quarn::Notification& n) {
  sendReservationUpdated(reservationValue(n));
}
void EventHubsSenderMirsk::reservationItemDidDelete(const quarn::Notification& n) {
  sendReservationDeleted(reservationValue(n));
}

}  // namespace mirsk
