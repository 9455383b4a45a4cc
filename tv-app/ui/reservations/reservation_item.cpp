// The reservation item: its dictionary and archive forms, the derived title, times, repeat
// counts, expected size and failure key, the repeat-type entries, the schedule lines and the
// standard order.
#include "tv-app/model/reservation_item.h"

#include <algorithm>
#include <bit>

#include "tv-app/model/channel_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

// A missing key reads as 0, so each numeric field that is filled through this helper falls back to
// 0.
int64_t number(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? 0 : it->second.to_integer();
}
// A value of another type counts as missing and is not converted to text.
std::optional<std::string> text(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.is_string()) return std::nullopt;
  return *it->second.string();
}
// Accepts a date value or a plain number of seconds. The second form is the one encodeWithCoder()
// writes, so the same reader serves both dictionaries.
std::optional<quarn::Date> date(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (const quarn::Date* v = it->second.date()) return *v;
  if (it->second.is_number()) return quarn::Date{it->second.to_real()};
  return std::nullopt;
}

// Bit 7 is masked off, so the result lies between 0 and 7. Mask 62 (binary 0111110) gives 5.
int weekdays(uint8_t mask) { return std::popcount(static_cast<unsigned>(mask & 0x7F)); }

}  // namespace

// The one reader behind reservationItemWithInfo() and initWithCoder(). It writes the fields
// directly because the setters would interfere: setStartTime() and setDuration() ignore everything
// but a time reservation, and setRepeatWeekDay() recalculates the repeat count.
struct ReservationItemAccess {
  // Every key of the dictionary form; `archive` reads dates written as seconds too.
  static void read(ReservationItem& r, const quarn::Dictionary& d) {
    r.object_id_ = text(d, "object_id");
    r.type_ = static_cast<int32_t>(number(d, "type"));
    r.title_ = text(d, "title");
    r.label_ = text(d, "label");
    r.desiredPriority_.store(number(d, "desiredPriority"));
    r.eventId_ = static_cast<uint16_t>(number(d, "eventId"));
    r.startTime_ = date(d, "startTime");
    r.duration_.store(number(d, "duration"));
    r.originalNetworkId_.store(static_cast<uint16_t>(number(d, "originalNetworkId")));
    r.transportStreamId_.store(static_cast<uint16_t>(number(d, "transportStreamId")));
    r.serviceId_.store(static_cast<uint16_t>(number(d, "serviceId")));
    r.broadcastWave_.store(number(d, "broadcastWave"));
    r.timeMigration_.store(number(d, "timeMigration"));
    r.repeatCount_.store(number(d, "repeatCount"));
    r.repeatWeekDay_.store(static_cast<uint8_t>(number(d, "repeatWeekDay")));
    r.scheduleState_ = static_cast<int32_t>(number(d, "scheduleState"));
    r.currentRecordCount_ = number(d, "currentRecordCount");
    r.failRecordCount_ = number(d, "failRecordCount");
    r.failRecordState_ = number(d, "failRecordState");
    r.desiredRecordQuality_.store(number(d, "desiredRecordQuality"));
    auto cloud = d.find("useCloudStorage");
    r.useCloudStorage_.store(cloud != d.end() && cloud->second.to_bool());
  }
};

// Builds an item from its dictionary form. The results of epgItem() and channel() are dropped on
// purpose: the calls look the objects up now and leave them held in the item.
ReservationItemRef ReservationItem::reservationItemWithInfo(const quarn::Dictionary& info) {
  auto r = std::make_shared<ReservationItem>();
  ReservationItemAccess::read(*r, info);
  r->detachableRec_ = static_cast<uint8_t>(number(info, "detachableRec"));
  r->epgItem();
  r->channel();
  // On these products a single recording is kept as "no repeat": a count of 1 becomes 0 and the
  // weekdays are cleared. remainingRecordCount() relies on this, since there any weekday left in
  // the mask means a repeat without end.
  if (ProductNameManager::sharedInstance().isRepeatTypeLimited() && r->repeatCount_.load() == 1) {
    r->repeatCount_.store(0);
    r->repeatWeekDay_.store(0);
  }
  return r;
}

// The optional fields are left out when they have no value, so a reader must treat a missing key
// as "none". Start and duration are the stored ones; the guide values that startTime() and
// duration() fall back on are not written.
quarn::Dictionary ReservationItem::info() const {
  quarn::Dictionary d;
  if (object_id_) d["object_id"] = *object_id_;
  d["type"] = type_;
  if (title_) d["title"] = *title_;
  if (auto l = label()) d["label"] = *l;
  d["desiredPriority"] = desiredPriority();
  d["eventId"] = static_cast<int64_t>(eventId_);
  {
    // label() above takes the same lock and has released it by now. The mutex is not recursive, so
    // label() must not be called inside this block.
    std::lock_guard<std::mutex> g(textLock_);
    if (startTime_) d["startTime"] = *startTime_;
  }
  d["duration"] = storedDuration();
  d["originalNetworkId"] = static_cast<int64_t>(originalNetworkId());
  d["transportStreamId"] = static_cast<int64_t>(transportStreamId());
  d["serviceId"] = static_cast<int64_t>(serviceId());
  d["broadcastWave"] = broadcastWave();
  d["timeMigration"] = timeMigration();
  d["repeatCount"] = repeatCount();
  d["repeatWeekDay"] = static_cast<int64_t>(repeatWeekDay());
  d["scheduleState"] = scheduleState_;
  d["currentRecordCount"] = currentRecordCount_;
  d["failRecordCount"] = failRecordCount_;
  d["failRecordState"] = failRecordState_;
  d["desiredRecordQuality"] = desiredRecordQuality();
  d["useCloudStorage"] = useCloudStorage();
  return d;
}

// The archive form is info() with the start time turned into seconds, plus the held objects and
// the two flags. It loads the held channel and guide item directly, so archiving starts no
// look-up.
quarn::Dictionary ReservationItem::encodeWithCoder() const {
  quarn::Dictionary d = info();
  if (auto it = d.find("startTime"); it != d.end()) it->second = it->second.date()->seconds;
  if (ChannelRef c = channel_.load()) d["channel"] = c->encodeWithCoder();
  if (EPGItemRef e = epgItem_.load()) d["epgItem"] = e->encodeWithCoder();
  d["checked"] = isChecked();
  d["duplicated"] = isDuplicated();
  return d;
}

// Returns null for anything but a dictionary. Unlike reservationItemWithInfo(), it neither looks
// up the channel and guide item nor rewrites a repeat count of 1.
ReservationItemRef ReservationItem::initWithCoder(const quarn::Value& archive) {
  const quarn::Dictionary* d = archive.dictionary();
  if (d == nullptr) return nullptr;
  auto r = std::make_shared<ReservationItem>();
  ReservationItemAccess::read(*r, *d);
  if (auto it = d->find("channel"); it != d->end()) r->channel_.store(Channel::initWithCoder(it->second));
  if (auto it = d->find("epgItem"); it != d->end()) r->epgItem_.store(EPGItem::initWithCoder(it->second));
  if (auto it = d->find("checked"); it != d->end()) r->checked_.store(it->second.to_bool());
  if (auto it = d->find("duplicated"); it != d->end()) r->duplicated_.store(it->second.to_bool());
  return r;
}

// Bit 0 of the mask is Sunday and bit 6 Saturday, so 62 is Monday to Friday, 126 Monday to
// Saturday and 127 every day. Any other non-empty set is the weekly type 1, for example 42 for
// Monday, Wednesday and Friday.
int32_t ReservationItem::getRepeatType(uint8_t mask) {
  switch (mask) {
    case 0: return 0;
    case 62: return 3;
    case 126: return 4;
    case 127: return 2;
    default: return 1;
  }
}

// The way back from getRepeatType(). For type 1 the second argument is returned unchanged, so it
// has to be a weekday mask already, such as 4 for Tuesday, and not a day number.
uint8_t ReservationItem::getRepeatWeekDay(int32_t type, uint8_t day_of_week) {
  switch (type) {
    case 1: return day_of_week;
    case 2: return 127;
    case 3: return 62;
    case 4: return 126;
    default: return 0;
  }
}

// A time reservation has no programme name, so its title is made of the wave and the channel
// label, or "---" when no channel is found.
std::optional<std::string> ReservationItem::title() const {
  if (type_ == kTimeReservation) {
    static const char* const kWaves[] = {"TR", "BS", "CS"};
    const int64_t w = broadcastWave();
    // The range test guards the array index; a wave outside 0 to 2 yields an empty name.
    const std::string wave = w >= 0 && w <= 2 ? localizedString(kWaves[w]) : "";
    if (ChannelRef c = channel()) return wave + " " + c->listLabelString().value_or("");
    return wave + " ---";
  }
  // The guide's current name goes before the stored one, so a renamed programme shows its new
  // title. The stored title serves while the guide has no entry or no name.
  if (EPGItemRef e = epgItem()) {
    if (auto name = e->eventName()) return name;
  }
  return title_;
}

std::optional<std::string> ReservationItem::label() const {
  std::lock_guard<std::mutex> g(textLock_);
  return label_;
}

void ReservationItem::setLabel(std::optional<std::string> label) {
  std::lock_guard<std::mutex> g(textLock_);
  label_ = std::move(label);
}

// The stored start wins; only a programme reservation falls back on the guide. The lock is
// released before the guide look-up starts.
std::optional<quarn::Date> ReservationItem::startTime() const {
  {
    std::lock_guard<std::mutex> g(textLock_);
    if (startTime_) return startTime_;
  }
  if (type_ == kProgramReservation)
    if (EPGItemRef e = epgItem()) return e->startTime();
  return std::nullopt;
}

// Ignored for other types, whose start belongs to the programme. An empty value clears the start.
void ReservationItem::setStartTime(std::optional<quarn::Date> start) {
  if (type_ != kTimeReservation) return;
  std::lock_guard<std::mutex> g(textLock_);
  startTime_ = start;
}

// A stored duration of 0 or less counts as unknown for a programme reservation and is replaced by
// the guide's. A time reservation returns its stored value as it stands.
int64_t ReservationItem::duration() const {
  const int64_t stored = storedDuration();
  if (stored > 0 || type_ != kProgramReservation) return stored;
  EPGItemRef e = epgItem();
  return e ? e->duration() : stored;
}

void ReservationItem::setDuration(int64_t seconds) {
  if (type_ == kTimeReservation) duration_.store(seconds);
}

// Uses the stored duration alone, without the guide fallback of duration(). No start means no end.
std::optional<quarn::Date> ReservationItem::endTime() const {
  std::optional<quarn::Date> start = startTime();
  if (!start) return std::nullopt;
  return quarn::Date{start->seconds + static_cast<double>(storedDuration())};
}

// The weeks must be read before the mask changes, because repeatWeekCount() divides by the days of
// the current mask. With mask 62, count 10 and nothing recorded there are 2 weeks; mask 126 then
// gives a count of 12. An empty mask sets the count to 0, and the number of weeks is lost with it.
void ReservationItem::setRepeatWeekDay(uint8_t mask) {
  const int64_t weeks = repeatWeekCount();
  repeatWeekDay_.store(mask);
  repeatCount_.store(weeks * weekdays(mask));
}

// The product needs the weekdays in place first: with an empty mask the count becomes 0 whatever
// the weeks.
void ReservationItem::setRepeatWeekCount(int64_t weeks) { repeatCount_.store(weeks * weekdays(repeatWeekDay())); }

int64_t ReservationItem::repeatWeekCount() const {
  const int64_t count = repeatCount();
  if (count == 0) return 0;
  const int days = weekdays(repeatWeekDay());
  // A count without weekdays would divide by zero: no whole week remains.
  if (days == 0) return 0;
  // Recordings already made are taken off and a begun week counts as a whole one: count 10, 3
  // recorded and 5 days a week leave 7, and (7 + 4) / 5 gives 2. The lower bound keeps an overrun
  // count from going negative.
  const int64_t remaining = std::max<int64_t>(count - currentRecordCount_, 0);
  return (remaining + days - 1) / days;
}

// With limited repeat types only the weekday mask matters: a repeat has no end, and a single
// reservation has 1 left until it has recorded. Otherwise a count of 0 stands for a repeat without
// end.
int64_t ReservationItem::remainingRecordCount() const {
  if (ProductNameManager::sharedInstance().isRepeatTypeLimited()) {
    if (repeatWeekDay() != 0) return kNoEnd;
    return currentRecordCount_ <= 0 ? 1 : 0;
  }
  const int64_t count = repeatCount();
  return count != 0 ? count - currentRecordCount_ : kNoEnd;
}

// An estimate from the stored duration. The cloud rates are megabits per second, and 0.125 turns
// bits into bytes: an hour at quality 3 gives 1,415,577,600 bytes. Without cloud storage the rate
// is in GiB per hour, so an hour on a wave other than 0 takes 10.5 GiB.
uint64_t ReservationItem::bytes() const {
  const double seconds = static_cast<double>(storedDuration());
  if (useCloudStorage()) {
    const int64_t q = desiredRecordQuality();
    const double rate = q == 3 ? 3.0 : q == 2 ? 4.5 : 6.5;
    return static_cast<uint64_t>(seconds * rate * 1024 * 1024 * 0.125);
  }
  const double gib_per_hour = broadcastWave() != 0 ? 10.5 : 7.5;
  return static_cast<uint64_t>(seconds / 60 / 60 * gib_per_hour * 1024 * 1024 * 1024);
}

// The state is a set of bits and the lowest of the first six wins: 6 has bits 1 and 2 set and
// gives "RS-EM-002". The bit 8192 is looked at only when those six are clear, and any other
// non-zero state ends as "RS-EM-011".
std::optional<std::string> ReservationItem::failRecordStateKey() const {
  const int64_t s = failRecordState_;
  if (s == 0) return std::nullopt;
  static const char* const kKeys[] = {"RS-EM-001", "RS-EM-002", "RS-EM-003", "RS-EM-004", "RS-EM-005", "RS-EM-006"};
  for (int bit = 0; bit < 6; ++bit)
    if (s & (int64_t{1} << bit)) return kKeys[bit];
  return (s & 8192) ? "RS-EM-012" : "RS-EM-011";
}

std::optional<std::string> ReservationItem::failRecordStateString() const {
  std::optional<std::string> key = failRecordStateKey();
  if (!key) return std::nullopt;
  return localizedString(*key);
}

// Looks the channel up on first use and holds it. A failed look-up is not remembered, so a later
// call tries again once the channel list is filled.
ChannelRef ReservationItem::channel() const {
  ChannelRef held = channel_.load();
  if (held) return held;
  ChannelRef found = ChannelList::sharedInstance().channelWithServiceId(serviceId(), originalNetworkId());
  if (found) channel_.store(found);
  return found;
}

// Works like channel(), keyed by network, service and event. An item once held is returned from
// then on without asking the guide again.
EPGItemRef ReservationItem::epgItem() const {
  EPGItemRef held = epgItem_.load();
  if (held) return held;
  EPGItemRef found = guideItemWithOriginalNetworkId(originalNetworkId(), serviceId(), eventId_);
  if (found) epgItem_.store(found);
  return found;
}

// The order of the keys must match the numbers getRepeatType() returns. A type outside 0 to 4 sets
// no text.
RepeatTypeObject::RepeatTypeObject(int32_t type) : repeatType(type) {
  static const char* const kKeys[] = {"Repeat_Once", "Repeat_EveryWeek", "Repeat_EveryDay", "Repeat_MonToFri",
                                      "Repeat_MonToSat"};
  if (type >= 0 && type <= 4) repeatTypeString = localizedString(kKeys[type]);
}

// Gives for example "2030/05/01" with its weekday, then "21:00 〜 22:00". An end exists only
// together with a start, so the second part is not added to an empty text.
ScheduledReservation::ScheduledReservation(const ReservationItem& item) : isDuplicated(item.isDuplicated()) {
  // Japan time, whatever the host's zone: a broadcast time shown in the host's zone would move.
  if (auto start = item.startTime()) scheduleString = japanDateFormat(start->seconds, "yyyy/MM/dd(EEE) HH:mm 〜 ");
  if (auto end = item.endTime()) scheduleString += japanDateFormat(end->seconds, "HH:mm");
}

// Goes through the dictionary form so that a new reservation gets the same treatment as a loaded
// one. The repeat count of 1 written here therefore becomes 0 on products with limited repeat
// types.
ReservationItemRef reservationItemWithEpgItem(const EPGItem& item) {
  quarn::Dictionary d{{"type", ReservationItem::kProgramReservation},
                      {"desiredPriority", 0},
                      {"eventId", static_cast<int64_t>(item.eventId())},
                      {"duration", item.duration()},
                      {"timeMigration", 1},
                      {"repeatCount", 1},
                      {"repeatWeekDay", 0}};
  if (auto name = item.eventName()) d["title"] = *name;
  if (auto start = item.startTime()) d["startTime"] = *start;
  if (ChannelRef c = item.channel()) {
    d["originalNetworkId"] = static_cast<int64_t>(c->originalNetworkId());
    d["transportStreamId"] = static_cast<int64_t>(c->transportStreamId());
    d["serviceId"] = static_cast<int64_t>(c->serviceId());
    d["broadcastWave"] = convertOriginalNetworkIdToBroadcastWaveIndex(c->originalNetworkId());
  }
  return ReservationItem::reservationItemWithInfo(d);
}

// Orders by start, wave, channel number, end and type, each deciding only when those before it
// tie. A missing time is replaced by a huge negative number and so comes first.
std::vector<ReservationItemRef> sortReservationItems(std::vector<ReservationItemRef> items) {
  auto seconds = [](const std::optional<quarn::Date>& d) { return d ? d->seconds : -1e300; };
  auto order = [&](const ReservationItemRef& a, const ReservationItemRef& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (int c = cmp(seconds(a->startTime()), seconds(b->startTime()))) return c < 0;
    if (int c = cmp(a->broadcastWave(), b->broadcastWave())) return c < 0;
    ChannelRef ca = a->channel(), cb = b->channel();
    if (int c = cmp(ca ? ca->threeDigitNumbr() : 0, cb ? cb->threeDigitNumbr() : 0)) return c < 0;
    if (int c = cmp(seconds(a->endTime()), seconds(b->endTime()))) return c < 0;
    // The unsigned comparison puts a negative type after all the others: -1 compares as
    // 4294967295.
    return static_cast<uint32_t>(a->type()) < static_cast<uint32_t>(b->type());
  };
  std::stable_sort(items.begin(), items.end(), order);
  return items;
}

}  // namespace mirsk
