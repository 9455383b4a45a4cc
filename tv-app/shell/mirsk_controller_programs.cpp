// The bridge's programme lists, details and search: the programme reference id, the programme
// dictionary built from a guide item or from the receiver's event information, the programmes
// on air now, a day's guide, one programme's details, the programmes being recorded and the
// search by the one stored condition. The guide store, the reservations store, the receiver's
// event information and the programme pictures come through the links.
#include <cstdio>

#include "platform/foundation/value_json.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

namespace {

// The tuner model whose reservations about to record count as recording too.
constexpr const char* kPreparingCountsTunerModel = "NTX-A220CW";

// A missing channel equals nothing, not even another missing one, so reservations and guide items
// without a channel never match by accident.
bool sameChannel(const ChannelRef& a, const ChannelRef& b) { return a && b && a->channelRefId() == b->channelRefId(); }

// A channel's broadcast index: CS 3, BS 2, anything else 1.
int broadcastIndexOf(const Channel& channel) {
  // The same numbering as tickedChannels takes; the picture links are given it together with the
  // service id.
  const int64_t type = channel.broadcastType();
  return type == kBroadcastTypeCS ? 3 : type == kBroadcastTypeBS ? 2 : 1;
}

// An absent value becomes JSON null, so the key stays in the dictionary; an empty text stays an
// empty string.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }
Json optionalDate(const std::optional<quarn::Date>& date) { return date ? Json(date->seconds) : Json(); }

// {"itemName", "extendedText"} of each extended item that has both; null for none.
Json extendedItemInfo(const std::optional<quarn::Array>& items) {
  JsonArray out;
  if (items) {
    for (const quarn::Value& item : *items) {
      const quarn::Value* name = item.find("name");
      const quarn::Value* text = item.find("text");
      // An item needs both parts as strings, otherwise it is left out. If none is left, the result
      // is null and not an empty array.
      if (!name || !text || !name->string() || !text->string()) continue;
      JsonObject o;
      o["itemName"] = Json(*name->string());
      o["extendedText"] = Json(*text->string());
      out.emplace_back(std::move(o));
    }
  }
  return out.empty() ? Json() : Json(out);
}

// Unlike the extended items, no genres give an empty array, not null. A missing "main" or "sub"
// reads 0.
Json genreList(const EPGItem& item) {
  JsonArray out;
  for (const quarn::Value& g : item.genres()) {
    JsonObject o;
    o["main"] = Json(g.find("main") ? g.find("main")->to_integer() : int64_t{0});
    o["sub"] = Json(g.find("sub") ? g.find("sub")->to_integer() : int64_t{0});
    out.emplace_back(std::move(o));
  }
  return Json(out);
}

Json thumbnailInfo(const std::optional<quarn::Data>& picture) {
  if (!picture) return Json();
  JsonObject o;
  o["thumbnail"] = Json(quarn::base64_encode(*picture));
  o["mediaType"] = Json(int64_t{0});
  return Json(o);
}

// Whether `needle` occurs in the optional text.
bool holds(const std::optional<std::string>& text, const std::string& needle) {
  return text && text->find(needle) != std::string::npos;
}

// Looks in the title, then the description, then the extended items, and stops at the first hit.
// The comparison is byte by byte, so upper and lower case differ. An empty keyword would match any
// text present; the search therefore skips this call for one.
bool matchesKeyword(const EPGItem& item, const std::string& keyword) {
  if (holds(item.eventName(), keyword) || holds(item.eventDescription(), keyword)) return true;
  const std::optional<quarn::Array> items = item.items();
  if (!items) return false;
  for (const quarn::Value& extended : *items) {
    const quarn::Value* name = extended.find("name");
    const quarn::Value* text = extended.find("text");
    // An extended item lacking either part is passed over whole, even if the part it has contains
    // the keyword.
    if (!name || !text || !name->string() || !text->string()) continue;
    if (name->string()->find(keyword) != std::string::npos || text->string()->find(keyword) != std::string::npos)
      return true;
  }
  return false;
}

// The ticked channels of a broadcast index 1..3; none for any other.
ChannelArray tickedChannels(uint64_t broadcastType) {
  ChannelList& store = ChannelList::sharedInstance();
  if (broadcastType == 1) return store.checkedChannelListTR();
  if (broadcastType == 2) return store.checkedChannelListBS();
  if (broadcastType == 3) return store.checkedChannelListCS();
  return {};
}

// The store's wave selector of a request's broadcast index: 1..3, else 0 (all).
int waveSelector(uint64_t broadcastType) { return broadcastType <= 3 ? static_cast<int>(broadcastType) : 0; }

}  // namespace

// The channel fills the upper 16 bits and the event the lower: 0x0012 and 0x0345 give 0x00120345.
// The channel is widened before the shift, since a 16-bit value would be promoted to a signed int
// and could overflow it.
uint32_t MirskController::createProgramRefIdFromShortChannelRefId(uint16_t shortChannelRefId, uint16_t eventId) {
  return (uint32_t{shortChannelRefId} << 16) | eventId;
}

// Undoes the packing above: 0x00120345 gives 0x0012 here and 0x0345 from
// getEventIdFromProgramRefId.
uint16_t MirskController::getShortChannelRefIdFromProgramRefId(uint32_t programRefId) {
  return static_cast<uint16_t>(programRefId >> 16);
}

uint16_t MirskController::getEventIdFromProgramRefId(uint32_t programRefId) {
  return static_cast<uint16_t>(programRefId & 0xFFFF);
}

namespace {

// "serviceInfo" and "previewing", and the programme keys null ("eventName" the title).
JsonObject channelOnlyDictionary(const ChannelRef& channel, const std::optional<std::string>& title) {
  JsonObject d;
  d["serviceInfo"] = Json(MirskController::createDictionaryWithChannel(channel, nullptr));
  d["previewing"] = Json(sameChannel(channel, ChannelList::sharedInstance().currentChannel()));
  d["recording"] = Json(false);
  d["objectId"] = Json();
  d["eventName"] = optionalText(title);
  // These keys are present as null from the start, so a later return without a programme still has
  // them. "thumbnailInfo" is not among them and is added only once a programme is known.
  for (const char* key : {"eventDescription", "startDate", "endDate", "genre", "freeCA", "parentalRate",
                          "extendedItemInfo"})
    d[key] = Json();
  return d;
}

Json programRefId(const ChannelRef& channel, uint16_t eventId) {
  // The id cannot be formed without the channel's short id, so the result is null rather than an
  // id with a zero channel.
  if (!channel) return Json();
  return Json(int64_t{MirskController::createProgramRefIdFromShortChannelRefId(channel->shortChannelRefId(), eventId)});
}

// Whether the reservation records the programme (the channel with the live event's id and the
// guide item): the first step whose condition holds decides.
bool recordsProgramme(const ReservationItem& r, const ChannelRef& channel, std::optional<uint16_t> eventId,
                      const EPGItemRef& epgItem) {
  // The channel comparison is worked out once, because every outcome needs it; what differs
  // between the steps is how the programme is recognised.
  const bool same = sameChannel(r.channel(), channel);
  const int32_t state = r.scheduleState();
  // In schedule states 2 and 3 the channel alone is enough, and no event ids are compared.
  if ((state == 2 || state == 3) && same) return true;
  const EPGItemRef own = r.epgItem();
  // Once the event ids agree, the channel gives the final answer, even a negative one: event 100
  // on another channel returns false here and the later steps are not tried.
  if (own && eventId && own->eventId() == *eventId) return same;
  if (eventId && r.eventId() == *eventId) return same;
  if (epgItem && own && own->eventId() == epgItem->eventId()) return same;
  // The last resort, with no matching event id: a cloud reservation in state 1 on this channel
  // still counts.
  return r.useCloudStorage() && state == 1 && same;
}

}  // namespace

JsonObject MirskController::createDictionaryWithChannel(const ChannelRef& channel, const EPGItemRef& epgItem,
                                                        const std::optional<std::string>& reservationTitle,
                                                        bool isGetDetailInfo, bool isGetThumbnail) {
  if (!channel) return {};
  // A missing channel gives an empty dictionary, which callers test for to leave the entry out.
  // With a channel but no guide item the result is not empty: it holds the channel and null
  // programme keys.
  JsonObject d = channelOnlyDictionary(channel, reservationTitle);
  if (!epgItem) return d;
  const auto l = links();
  bool recording = false;
  if (l->recordingReservationItems) {
    for (const ReservationItemRef& r : l->recordingReservationItems()) {
      const EPGItemRef item = r ? r->epgItem() : nullptr;
      // Event ids repeat across channels, so the channel has to agree as well. Reservations
      // without a guide item do not count here, unlike in the version that uses live event
      // information.
      if (item && item->eventId() == epgItem->eventId() && sameChannel(r->channel(), channel)) recording = true;
    }
  }
  d["recording"] = Json(recording);
  // Built from the guide item's own channel, not the one passed in; null if the item has none.
  d["objectId"] = programRefId(epgItem->channel(), epgItem->eventId());
  d["eventName"] = optionalText(epgItem->eventName());
  // Description and extended items are filled only for a detailed request, which keeps long lists
  // small; otherwise both keys are null.
  d["eventDescription"] = isGetDetailInfo ? optionalText(epgItem->eventDescription()) : Json();
  d["startDate"] = optionalDate(epgItem->startTime());
  d["endDate"] = optionalDate(epgItem->endTime());
  d["genre"] = genreList(*epgItem);
  d["freeCA"] = Json(epgItem->ca_pay_service() != 0);
  d["parentalRate"] = Json(int64_t{epgItem->rating()});
  d["extendedItemInfo"] = isGetDetailInfo ? extendedItemInfo(epgItem->items()) : Json();
  d["thumbnailInfo"] = Json();
  if (isGetThumbnail && l->thumbnail)
    d["thumbnailInfo"] = thumbnailInfo(l->thumbnail(channel->serviceId(), broadcastIndexOf(*channel), epgItem->eventId()));
  return d;
}

JsonObject MirskController::createDictionaryWithChannel(const ChannelRef& channel, const std::optional<Event>& eventInfo,
                                                        const EPGItemRef& epgItem,
                                                        const std::optional<std::string>& reservationTitle,
                                                        bool isGetDetailInfo, bool isGetThumbnail) {
  // Merges two sources field by field: the receiver's live event comes first and the guide item
  // fills what it lacks.
  if (!channel) return {};
  const auto l = links();
  JsonObject d = channelOnlyDictionary(channel, reservationTitle);

  // Whether a reservation recording now (or, with one tuner model, about to record) records
  // this programme: the first step that decides for a reservation settles it.
  std::vector<ReservationItemRef> candidates;
  if (l->recordingReservationItems) candidates = l->recordingReservationItems();
  const std::optional<std::string> model = l->tunerModelName ? l->tunerModelName() : std::nullopt;
  // Reservations about to record join the candidates for this one tuner model; for others they do
  // not make a programme count as recording.
  if (model && *model == kPreparingCountsTunerModel && l->preparingRecordingReservationItems) {
    for (const ReservationItemRef& r : l->preparingRecordingReservationItems()) candidates.push_back(r);
  }
  const std::optional<uint16_t> eventId = eventInfo ? eventInfo->eventId : std::nullopt;
  bool recording = false;
  for (const ReservationItemRef& r : candidates)
    if (r && recordsProgramme(*r, channel, eventId, epgItem)) recording = true;
  d["recording"] = Json(recording);
  // Without live event information the guide item has served only the recording test. The
  // programme keys stay null and "eventName" keeps the reservation title.
  if (!eventInfo) return d;

  const Event& event = *eventInfo;
  // The live event's id goes with the given channel, while the fallback takes both channel and
  // event from the guide item. With neither, the id stays null.
  if (eventId)
    d["objectId"] = programRefId(channel, *eventId);
  else if (epgItem)
    d["objectId"] = programRefId(epgItem->channel(), epgItem->eventId());

  // A live event named like the start of the service name carries no programme title.
  bool nameIsServiceName = false;
  if (event.eventName && channel->serviceName()) {
    const std::string& service = *channel->serviceName();
    // With the service "News One 2", an event named "News One" counts as the service name and the
    // guide's title is used. The length test rules out an event name longer than the service name.
    nameIsServiceName = service.compare(0, event.eventName->size(), *event.eventName) == 0 &&
                        service.size() >= event.eventName->size();
  }
  // Either way the reservation title set earlier is overwritten; with no usable live name and no
  // guide item, "eventName" becomes null.
  if (event.eventName && !event.eventName->empty() && !nameIsServiceName)
    d["eventName"] = Json(*event.eventName);
  else
    d["eventName"] = epgItem ? optionalText(epgItem->eventName()) : Json();

  if (isGetDetailInfo) {
    // Being present is enough here: an empty live description is kept, whereas an empty live title
    // falls back to the guide.
    if (event.eventDescription)
      d["eventDescription"] = Json(*event.eventDescription);
    else if (epgItem)
      d["eventDescription"] = optionalText(epgItem->eventDescription());
  }

  // Start and end are taken from the same source and never mixed. A start of 1000 with a duration
  // of 1800 ends at 2800; a duration of 0 means no known end and gives null.
  if (event.startDate) {
    d["startDate"] = Json(event.startDate->seconds);
    d["endDate"] = event.duration != 0 ? Json(event.startDate->seconds + event.duration) : Json();
  } else if (epgItem) {
    d["startDate"] = optionalDate(epgItem->startTime());
    d["endDate"] = optionalDate(epgItem->endTime());
  }

  if (event.rating)
    d["parentalRate"] = Json(int64_t{*event.rating});
  else if (epgItem)
    d["parentalRate"] = Json(int64_t{epgItem->rating()});

  // Genre and pay flag come from the guide alone, so they stay null without an item even when a
  // live event is there.
  if (epgItem) {
    d["genre"] = genreList(*epgItem);
    d["freeCA"] = Json(epgItem->ca_pay_service() != 0);
  }

  if (isGetDetailInfo) {
    // If the live event has items but none is usable, the result is null; the guide is asked only
    // when the live list is absent.
    if (event.items)
      d["extendedItemInfo"] = extendedItemInfo(event.items);
    else if (epgItem)
      d["extendedItemInfo"] = extendedItemInfo(epgItem->items());
  }

  d["thumbnailInfo"] = Json();
  // The picture is asked for by channel alone, without an event id, unlike the guide version,
  // which names the event.
  if (isGetThumbnail && l->currentThumbnail)
    d["thumbnailInfo"] = thumbnailInfo(l->currentThumbnail(channel->serviceId(), broadcastIndexOf(*channel)));
  return d;
}

// Gives one entry for each ticked channel, in the ticked order, including those with nothing known
// to be on air. An unknown broadcast index ticks no channels and gives an empty list.
std::optional<Json> MirskController::getCurrentProgramList(uint64_t broadcastType) {
  JsonArray list;
  const ChannelArray channels = tickedChannels(broadcastType);
  if (channels.empty()) return Json(list);
  const auto l = links();
  // The programmes on air are fetched once for the whole wave and searched for each channel, which
  // avoids a store call per channel.
  const EPGDayList onAir = l->currentEpgItems ? l->currentEpgItems(waveSelector(broadcastType)) : EPGDayList{};
  const ChannelRef current = ChannelList::sharedInstance().currentChannel();
  for (const ChannelRef& channel : channels) {
    EPGItemRef item;
    for (const EPGItemRef& candidate : onAir) {
      if (candidate && sameChannel(candidate->channel(), channel)) {
        item = candidate;
        break;
      }
    }
    std::optional<Event> event;
    // For the channel being watched the receiver's own event information goes first; the lookup by
    // channel serves the others, and this one too when the receiver has nothing.
    if (sameChannel(channel, current) && l->eventInfo) event = l->eventInfo();
    if (!event && l->channelEventInfo) event = l->channelEventInfo(*channel);
    JsonObject d = createDictionaryWithChannel(channel, event, item, std::nullopt, true, true);
    if (!d.empty()) list.emplace_back(std::move(d));
  }
  return Json(list);
}

std::optional<Json> MirskController::getProgramList(uint64_t broadcastType, uint64_t dateSegment) {
  JsonArray list;
  const auto l = links();
  if (!l->epgItems) return Json(list);
  // An index above 3 becomes selector 0 and lists all waves, whereas getCurrentProgramList returns
  // nothing for it.
  for (const EPGItemRef& item : l->epgItems(waveSelector(broadcastType), static_cast<size_t>(dateSegment))) {
    if (!item) continue;
    // A day's list goes without descriptions and pictures; those come from getProgramDetailInfo.
    // Items without a channel give an empty dictionary and are dropped.
    JsonObject d = createDictionaryWithChannel(item->channel(), item, std::nullopt, false, false);
    if (!d.empty()) list.emplace_back(std::move(d));
  }
  return Json(list);
}

// Splits the id back into channel and event. An unknown channel returns no value, but a known
// channel whose event is not in the guide still returns its service data with null programme keys.
std::optional<Json> MirskController::getProgramDetailInfo(uint32_t programId, bool withThumbnail) {
  const ChannelRef channel =
      ChannelList::sharedInstance().channelWithShortChannelRefId(getShortChannelRefIdFromProgramRefId(programId));
  if (!channel) {
    fprintf(stderr, "bridge: no channel of programme %u\n", programId);
    return std::nullopt;
  }
  const auto l = links();
  const EPGItemRef item = l->epgItem ? l->epgItem(channel->originalNetworkId(), channel->serviceId(),
                                                  getEventIdFromProgramRefId(programId))
                                     : nullptr;
  JsonObject d = createDictionaryWithChannel(channel, item, std::nullopt, true, withThumbnail);
  if (d.empty()) return std::nullopt;
  return Json(d);
}

// The argument is unnamed because it is ignored: recordings of all broadcast types are listed.
std::optional<Json> MirskController::getRecordingProgramList(uint64_t) {
  JsonArray list;
  const auto l = links();
  if (!l->recordingReservationItems) return Json(list);
  for (const ReservationItemRef& r : l->recordingReservationItems()) {
    if (!r) continue;
    const ChannelRef channel = r->channel();
    const EPGItemRef item = r->epgItem();
    JsonObject d = createDictionaryWithChannel(channel, item, std::nullopt, true, false);
    // Added after the shared dictionary, which is empty when the reservation has no channel. The
    // entry is kept even so, with ids 0 and a null service name, so a running recording does not
    // vanish from the list.
    d["serviceId"] = Json(int64_t{channel ? channel->serviceId() : uint16_t{0}});
    d["originalNetworkId"] = Json(int64_t{channel ? channel->originalNetworkId() : uint16_t{0}});
    d["serviceName"] = channel ? optionalText(channel->serviceName()) : Json();
    d["eventName"] = item ? optionalText(item->eventName()) : Json();
    list.emplace_back(std::move(d));
  }
  return Json(list);
}

// The array has one entry at most; with no stored condition it is empty rather than holding a
// null.
std::optional<Json> MirskController::getProgramSearchConditions() {
  JsonArray list;
  const Json condition = programSearchCondition();
  if (!condition.is<picojson::null>()) list.push_back(condition);
  return Json(list);
}

// Narrows the guide by genre, wave, ticked channels and keyword, in that order, leaving the text
// search, the costliest test, for last. A condition that is not an object finds nothing.
std::optional<Json> MirskController::getSearchProgramList(const Json& condition) {
  JsonArray list;
  if (!condition.is<JsonObject>()) return Json(list);
  ChannelList& store = ChannelList::sharedInstance();
  ChannelArray channels;
  std::optional<int> wave;
  // The request counts differently from the lists above: terrestrial is 2, BS 3 and CS 4, against
  // 1, 2 and 3 there. The wave compared with the guide items is the request's number less 2.
  switch (bridgeInteger(condition, "broadcastType")) {
    case 4:
      channels = store.checkedChannelListCS();
      wave = 2;
      break;
    case 3:
      channels = store.checkedChannelListBS();
      wave = 1;
      break;
    case 2:
      channels = store.checkedChannelListTR();
      wave = 0;
      break;
    default:
      // For any other number the ticked channels of all three waves are joined and the wave stays
      // unset, which turns the wave test off.
      for (const ChannelArray& part :
           {store.checkedChannelListTR(), store.checkedChannelListBS(), store.checkedChannelListCS()})
        channels.insert(channels.end(), part.begin(), part.end());
  }
  std::string keyword;
  const JsonObject& fields = condition.get<JsonObject>();
  if (auto k = fields.find("keywords"); k != fields.end() && k->second.is<JsonArray>()) {
    const JsonArray& words = k->second.get<JsonArray>();
    // Only the first keyword is used. If it is missing or not a string, the keyword stays empty
    // and text does not narrow the result.
    if (!words.empty() && words.front().is<std::string>()) keyword = words.front().get<std::string>();
  }
  uint8_t genre = 0;
  // Only the main genre is read, and the store is asked with its low 8 bits; without a genre it is
  // asked with 0.
  if (auto g = fields.find("genre"); g != fields.end()) genre = static_cast<uint8_t>(bridgeUnsigned(g->second, "main"));

  const auto l = links();
  if (!l->epgItemsWithGenre) return Json(list);
  for (const EPGDayList& day : l->epgItemsWithGenre(genre)) {
    for (const EPGItemRef& item : day) {
      if (!item) continue;
      // The quick wave comparison comes before the loop over the channels.
      if (wave && item->broadcastWaveIndex() != *wave) continue;
      bool selected = false;
      for (const ChannelRef& c : channels)
        if (c && c->serviceId() == item->serviceId() && c->originalNetworkId() == item->originalNetworkId())
          selected = true;
      if (!selected) continue;
      if (!keyword.empty() && !matchesKeyword(*item, keyword)) continue;
      // The results carry descriptions and extended items but no pictures, in the order in which
      // the store returns its days.
      JsonObject d = createDictionaryWithChannel(item->channel(), item, std::nullopt, true, false);
      if (!d.empty()) list.emplace_back(std::move(d));
    }
  }
  return Json(list);
}

}  // namespace mirsk
