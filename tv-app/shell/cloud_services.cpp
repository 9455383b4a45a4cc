// The cloud services as the shell starts and calls them: the TV-programme client's ranking for
// the bridge, the programme manager's pictures, and the usage-event sender, with the links that
// give them what they read of the application (its channels, the guide, the recordings, the
// reservations, the connected tuner, the main window and the bundle's images).
#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tv-app/cloud/event_hubs_sender_mirsk.h"
#include "tv-app/cloud/tavrel_dtv_api_client.h"
#include "tv-app/cloud/tavrel_schedule_programs_manager.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/image.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/shell/neighbours.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

// The braces fill UsageChannelInfo by position, original network id first and service id second.
// The currentEpgItem link below hands the same two values back to the guide to look up a
// programme.
UsageChannelInfo usageChannelOf(const Channel& c) { return {c.originalNetworkId(), c.serviceId()}; }

// Flattens a guide item into plain values, so that the result holds no reference to the item or to
// its archived genre and detail dictionaries.
UsageEpgItem usageEpgItemOf(const EPGItem& item) {
  UsageEpgItem u;
  u.eventId = item.eventId();
  if (item.startTime()) u.startTime = item.startTime()->seconds;
  u.duration = item.duration();
  u.ca_pay_service = item.ca_pay_service();
  u.rating = item.rating();
  u.eventName = item.eventName();
  u.eventDescription = item.eventDescription();
  // Each genre entry gives one pair, in order, even when a half is missing or not a number: an
  // entry with only main = 3 becomes (3, nothing). The number of pairs therefore equals the number
  // of genre entries.
  for (const quarn::Value& g : item.genres()) {
    const quarn::Value* main = g.find("main");
    const quarn::Value* sub = g.find("sub");
    u.genres.emplace_back(main && main->is_number() ? std::optional<int64_t>(main->to_integer()) : std::nullopt,
                          sub && sub->is_number() ? std::optional<int64_t>(sub->to_integer()) : std::nullopt);
  }
  // value_or returns the list by value, so it lives for the whole loop, and an item without
  // details simply runs it zero times. The name and text follow the same rule as the genres: a
  // missing or non-text half is left empty and the pair is kept.
  for (const quarn::Value& i : item.items().value_or(quarn::Array{})) {
    const quarn::Value* name = i.find("name");
    const quarn::Value* text = i.find("text");
    u.items.emplace_back(name && name->string() ? std::optional<std::string>(*name->string()) : std::nullopt,
                         text && text->string() ? std::optional<std::string>(*text->string()) : std::nullopt);
  }
  return u;
}

// Takes the null reference that a lookup or a content without a programme can give, so the callers
// below need no check of their own.
std::optional<UsageEpgItem> usageEpgItemOf(const EPGItemRef& item) {
  if (!item) return std::nullopt;
  return usageEpgItemOf(*item);
}

UsageMediaContent usageMediaContentOf(const MediaContent& c) {
  UsageMediaContent u;
  const MediaContent::Values& v = c.values();
  // An empty identifier or title counts as absent and leaves the field unset, whereas a length of
  // 0 is passed on as 0. The event and service names are already optional and are copied as they
  // are.
  if (!v.object_id.empty()) u.object_id = v.object_id;
  u.playbackState = c.playbackState();
  u.res_duration = int64_t(v.res_duration);
  u.resumeOffset = c.resumeOffset();
  if (!v.dc_title.empty()) u.dc_title = v.dc_title;
  u.eventName = v.eventName;
  u.serviceName = v.serviceName;
  u.recordedTotalSize = v.recordedTotalSize;
  u.isProtected = c.isProtected();
  if (v.startDate) u.startDate = v.startDate->seconds;
  if (v.endDate) u.endDate = v.endDate->seconds;
  if (const ChannelRef channel = c.channel()) u.channel = usageChannelOf(*channel);
  u.epgItem = usageEpgItemOf(c.epgItem());
  return u;
}

// A reservation without a channel, programme or start time is still reported, with those fields
// left unset.
UsageReservation usageReservationOf(const ReservationItem& r) {
  UsageReservation u;
  u.object_id = r.object_id();
  if (const ChannelRef channel = r.channel()) u.channel = usageChannelOf(*channel);
  u.type = r.type();
  u.epgItem = usageEpgItemOf(r.epgItem());
  if (const std::optional<quarn::Date> start = r.startTime()) u.startTime = start->seconds;
  u.duration = r.duration();
  return u;
}

// Keeps the order and any duplicates but skips null references, so the result can be shorter than
// the list and its indexes need not match the channels'.
std::vector<uint16_t> serviceIdsOf(const ChannelArray& channels) {
  std::vector<uint16_t> ids;
  ids.reserve(channels.size());
  for (const ChannelRef& c : channels)
    if (c) ids.push_back(c->serviceId());
  return ids;
}

// A bundle image (share/quarn/resources/<name>.png) as JPEG data at full quality.
std::optional<quarn::Data> bundleImageJPEG(const std::string& name) {
  const std::string path =
      quarn::paths::join(quarn::paths::join(quarn::install::resources_dir(), "resources"), name + ".png");
  // A file that cannot be read and a picture that cannot be decoded both end in no data, so the
  // caller cannot tell them apart.
  std::vector<uint8_t> bytes;
  if (!quarn::paths::read_file(path, bytes)) return std::nullopt;
  const std::optional<Image> image = decodeImage(bytes);
  if (!image) return std::nullopt;
  return JPEGRepresentationOfImage(*image, 100);
}

}  // namespace

// The cloud-recording client's storage plan: its service has no such request, so no answer
// ever comes.
std::optional<CloudStorageFreePlanInfo> CloudRecordApiClientCloudStorageFreePlanInfo() { return std::nullopt; }

// Only asks for the ranking and returns nothing; the bridge reads it separately through
// TavrelDtvApiClientPresentPrograms with the same wave.
void TavrelDtvApiClientRequestPresentPrograms(const ChannelArray& channels, int wave) {
  TavrelDtvApiClient::sharedInstance().requestPresentProgramsWithServiceIds(serviceIdsOf(channels), wave);
}

// No value means the client holds no ranking for this wave, while an empty vector means it holds
// one without entries.
std::optional<std::vector<PresentProgram>> TavrelDtvApiClientPresentPrograms(int wave) {
  const TavrelDtvApiClient::Programs programs = TavrelDtvApiClient::sharedInstance().presentPrograms(wave);
  if (!programs) return std::nullopt;
  std::vector<PresentProgram> out;
  out.reserve(programs->size());
  for (const quarn::Value& entry : *programs) {
    PresentProgram p;
    // The service id sits one level down, the count at the top: {"program": {"service_id": 1024},
    // "count": 37} gives 1024 and 37. A missing or non-numeric value becomes 0 and the entry
    // stays, so the ranking keeps its length and order.
    const quarn::Value* program = entry.find("program");
    const quarn::Value* id = program ? program->find("service_id") : nullptr;
    const quarn::Value* count = entry.find("count");
    p.serviceId = id && id->is_number() ? uint16_t(id->to_integer()) : 0;
    p.count = count && count->is_number() ? count->to_integer() : 0;
    out.push_back(p);
  }
  return out;
}

void EventHubsSenderMirskSharedInstance(std::function<MainWindowController*()> mainWindow) {
  EventHubsSenderMirsk::Links links;
  // The function itself is stored, not its answer, so the user's choice is looked up whenever the
  // link is called.
  links.sender.isEnabledCollectLog = AgreementViewControllerIsEnabledCollectLog;
  links.tunerInfo = [] { return Control::sharedInstance().tunerInfo(); };
  links.channel = [](const quarn::Value& archive) -> std::optional<UsageChannelInfo> {
    const ChannelRef c = Channel::initWithCoder(archive);
    if (!c) return std::nullopt;
    return usageChannelOf(*c);
  };
  links.mediaContent = [](const quarn::Value& archive) -> std::optional<UsageMediaContent> {
    const MediaContentRef c = MediaContent::initWithCoder(archive);
    if (!c) return std::nullopt;
    return usageMediaContentOf(*c);
  };
  // Information that is not a dictionary takes the same way out as a reservation that cannot be
  // built from it: a null reference, then no value.
  links.reservation = [](const quarn::Value& info) -> std::optional<UsageReservation> {
    const quarn::Dictionary* d = info.dictionary();
    const ReservationItemRef r = d ? ReservationItem::reservationItemWithInfo(*d) : nullptr;
    if (!r) return std::nullopt;
    return usageReservationOf(*r);
  };
  links.currentEpgItem = [](const UsageChannelInfo& c) {
    return usageEpgItemOf(guideCurrentItemWithOriginalNetworkId(c.originalNetworkId, c.serviceId));
  };
  links.currentChannel = []() -> std::optional<UsageChannelInfo> {
    const ChannelRef c = ChannelList::sharedInstance().currentChannel();
    if (!c) return std::nullopt;
    return usageChannelOf(*c);
  };
  // Both steps can come up empty, as there may be no play controller, or one that is playing
  // nothing.
  links.playingContent = []() -> std::optional<UsageMediaContent> {
    RecPlayController* player = Control::sharedInstance().playController();
    const MediaContentRef c = player ? player->playingContent() : nullptr;
    if (!c) return std::nullopt;
    return usageMediaContentOf(*c);
  };
  // The link keeps a copy of the getter rather than a window pointer and asks it on each call, so
  // it follows a window made or closed later. An empty getter, a null window and a window without
  // a size all give no size.
  links.mainWindowSize = [mainWindow]() -> std::optional<std::pair<double, double>> {
    MainWindowController* main = mainWindow ? mainWindow() : nullptr;
    return main ? main->frameSize() : std::nullopt;
  };
  links.areaCode = [] { return Control::sharedInstance().areaCode(); };
  // The links go in before the instance is asked for, so that it has them from its first use here.
  // The next call's result is dropped.
  EventHubsSenderMirsk::setSharedLinks(std::move(links));
  EventHubsSenderMirsk::sharedInstance();
}

void EventHubsSenderMirskSendDeactivate() { EventHubsSenderMirsk::sharedInstance().sendDeactivate(); }

void TavrelScheduleProgramsManagerSharedInstance() {
  TavrelScheduleProgramsManager::Links links;
  // The lists are read from the store at each call, so a change of the checked channels shows at
  // the next one. Wave 1 picks the TR list, 2 the BS list, and every other value the CS list.
  links.checkedServiceIds = [](int wave) {
    ChannelList& store = ChannelList::sharedInstance();
    return serviceIdsOf(wave == 1   ? store.checkedChannelListTR()
                        : wave == 2 ? store.checkedChannelListBS()
                                    : store.checkedChannelListCS());
  };
  links.imageJPEG = bundleImageJPEG;
  TavrelScheduleProgramsManager::setSharedLinks(std::move(links));
  TavrelScheduleProgramsManager::sharedInstance();
}

void TavrelScheduleProgramsManagerRemoveOldThumbnailCache() {
  TavrelScheduleProgramsManager::sharedInstance().removeOldThumbnailCache();
}

std::optional<quarn::Data> TavrelScheduleProgramsManagerGetCurrentThumbnail(uint16_t serviceId, int wave) {
  quarn::Data data = TavrelScheduleProgramsManager::sharedInstance().getCurrentThumbnail(serviceId, wave);
  // The manager answers with empty data when it has no picture, which is turned into no value for
  // the caller.
  if (data.empty()) return std::nullopt;
  return data;
}

std::optional<quarn::Data> TavrelScheduleProgramsManagerGetThumbnail(uint16_t serviceId, int wave, uint16_t eventId) {
  return TavrelScheduleProgramsManager::sharedInstance().getThumbnail(serviceId, wave, eventId);
}

}  // namespace mirsk
