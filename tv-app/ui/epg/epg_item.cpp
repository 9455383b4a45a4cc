// Programme items: the info dictionary, the keyed archive, genre decoding, shared events,
// on-air state, the genre-colour tick and the labels (all in Japan time).
#include <cmath>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/test_clock.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/genres.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

// Guards nowHook(). Both are function-local statics, built on first use, so the clock can be asked
// while other static objects are still being set up.
std::mutex& nowLock() {
  static std::mutex m;
  return m;
}
std::function<double()>& nowHook() {
  static std::function<double()> f;
  return f;
}

// A missing key and a value of another type both give nullopt, so a malformed entry leaves one
// field unset and the rest of the item is still read.
std::optional<std::string> text(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.is_string()) return std::nullopt;
  return *it->second.string();
}
std::optional<quarn::Array> array(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.is_array()) return std::nullopt;
  return *it->second.array();
}
// A missing key reads as 0. The callers cut the result down to the width of their field, so a
// 16-bit id that was written as -2 comes back as 65534.
int64_t number(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? 0 : it->second.to_integer();
}
// A missing key reads as false, so an info dictionary without "exist" makes a bare placeholder in
// fromInfo.
bool flag(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it != d.end() && it->second.to_bool();
}
// A date of the info dictionary, or (in an archive) seconds since 1970.
std::optional<quarn::Date> date(const quarn::Dictionary& d, const char* key) {
  // The two forms come from the two writers: info() stores a Date, while archive() stores plain
  // seconds, since its output goes through JSON when the guide is saved. Any other type counts as
  // no date.
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (const quarn::Date* v = it->second.date()) return *v;
  if (it->second.is_number()) return quarn::Date{it->second.to_real()};
  return std::nullopt;
}

}  // namespace

// ---- the guide's clock ----

double guideNow() {
  // The hook is copied under the lock and called after its release. A hook that calls
  // setGuideNowForTesting therefore does not deadlock, and replacing the hook on another thread
  // cannot destroy the function while it runs.
  std::function<double()> hook;
  {
    std::lock_guard<std::mutex> g(nowLock());
    hook = nowHook();
  }
  return hook ? hook() : quarn::test_clock::utc_now();
}

// Passing an empty function brings the real clock back, because guideNow tests the hook before
// calling it.
void setGuideNowForTesting(std::function<double()> now) {
  std::lock_guard<std::mutex> g(nowLock());
  nowHook() = std::move(now);
}

// The private fields, set by the makers of this file and of the archive.
struct EPGItemAccess {
  static std::shared_ptr<EPGItem> make() { return std::make_shared<EPGItem>(); }
  static EPGItem& of(const std::shared_ptr<EPGItem>& p) { return *p; }

  // Reads the fields that info() and archive() write under the same keys. A field added here has
  // to be written in both of them, or it is lost when an item is copied or saved.
  static void readContent(EPGItem& it, const quarn::Dictionary& d) {
    it.eventName_ = text(d, "eventName");
    // Derived from the name read on the line before, so the order matters. Neither dictionary form
    // carries it; it is worked out again at each reading.
    it.fuzzyEventName_ = stringForFuzzySearch(it.eventName_);
    it.eventDescription_ = text(d, "eventDescription");
    it.component_video_ = array(d, "component_video");
    it.component_audio_ = array(d, "component_audio");
    it.component_subtitle_ = array(d, "component_subtitle");
    it.items_ = array(d, "items");
    it.genres_ = array(d, "genres");
    it.rating_ = static_cast<uint8_t>(number(d, "rating"));
    it.ca_pay_service_ = static_cast<uint8_t>(number(d, "ca_pay_service"));
    it.ca_available_ = static_cast<uint8_t>(number(d, "ca_available"));
    it.originalNetworkId_ = static_cast<uint16_t>(number(d, "originalNetworkId"));
    it.serviceId_ = static_cast<uint16_t>(number(d, "serviceId"));
  }

  static EPGItemRef fromInfo(const quarn::Dictionary& d) {
    auto p = make();
    EPGItem& it = *p;
    it.startTime_ = date(d, "startTime");
    it.duration_ = number(d, "duration");
    it.exist_ = flag(d, "exist");
    // An item that does not exist is a placeholder for a span of time: it keeps its start and
    // duration and leaves the other fields at their defaults. info() stops at the same point.
    if (!it.exist_) return p;
    it.eventId_ = static_cast<uint16_t>(number(d, "eventId"));
    it.share_ = flag(d, "share");
    if (it.share_) {
      it.refer_serviceId_ = static_cast<uint16_t>(number(d, "refer_serviceId"));
      it.refer_eventId_ = static_cast<uint16_t>(number(d, "refer_eventId"));
      // In-process dictionaries may carry the referenced item itself as its archive.
      auto shared = d.find("sharedEpgItem");
      // initWithCoder answers null for anything but a dictionary. The null is stored as it is, and
      // sharedEpgItem() then searches the guide for the event.
      if (shared != d.end()) it.sharedEpgItem_.store(EPGItem::initWithCoder(shared->second));
    }
    // Shared items need this too. Their own texts are bypassed by the getters, but sharedEpgItem()
    // uses originalNetworkId_ to find the referenced event.
    readContent(it, d);
    // Left undecided so that genre() works it out when first asked. For a shared item the
    // referenced event may not be in the guide yet.
    it.genre_.store(kNoGenre);
    return p;
  }

  // Unlike fromInfo, this has no early return and no test of the share flag, because archive()
  // writes the ids and the flags for placeholders and unshared items as well.
  static EPGItemRef fromArchive(const quarn::Dictionary& d) {
    auto p = make();
    EPGItem& it = *p;
    it.exist_ = flag(d, "exist");
    it.eventId_ = static_cast<uint16_t>(number(d, "eventId"));
    it.share_ = flag(d, "share");
    it.refer_serviceId_ = static_cast<uint16_t>(number(d, "refer_serviceId"));
    it.refer_eventId_ = static_cast<uint16_t>(number(d, "refer_eventId"));
    it.startTime_ = date(d, "startTime");
    it.duration_ = number(d, "duration");
    readContent(it, d);
    auto shared = d.find("sharedEpgItem");
    if (shared != d.end()) it.sharedEpgItem_.store(EPGItem::initWithCoder(shared->second));
    // number() would turn a missing key into 0, which is a genre of its own, so absence is tested
    // first and becomes kNoGenre.
    it.genre_.store(d.count("genre") ? static_cast<uint8_t>(number(d, "genre")) : kNoGenre);
    if (auto minute = text(d, "minuteString")) {
      std::lock_guard<std::mutex> g(it.minuteLock_);
      it.minuteString_ = *minute;
    }
    return p;
  }

  // Writes the item's own fields and not what the getters answer, so a shared item keeps its
  // reference ids after a save. Optional fields without a value are left out and read back as
  // unset.
  static quarn::Dictionary archive(const EPGItem& it) {
    quarn::Dictionary d;
    d["exist"] = it.exist_;
    d["eventId"] = static_cast<int64_t>(it.eventId_);
    d["share"] = it.share_;
    d["refer_serviceId"] = static_cast<int64_t>(it.refer_serviceId_);
    d["refer_eventId"] = static_cast<int64_t>(it.refer_eventId_);
    if (it.eventName_) d["eventName"] = *it.eventName_;
    if (it.startTime_) d["startTime"] = it.startTime_->seconds;
    d["duration"] = it.duration_;
    if (it.eventDescription_) d["eventDescription"] = *it.eventDescription_;
    if (it.component_video_) d["component_video"] = *it.component_video_;
    if (it.component_audio_) d["component_audio"] = *it.component_audio_;
    if (it.component_subtitle_) d["component_subtitle"] = *it.component_subtitle_;
    if (it.items_) d["items"] = *it.items_;
    if (it.genres_) d["genres"] = *it.genres_;
    d["rating"] = static_cast<int64_t>(it.rating_);
    d["ca_pay_service"] = static_cast<int64_t>(it.ca_pay_service_);
    d["ca_available"] = static_cast<int64_t>(it.ca_available_);
    d["originalNetworkId"] = static_cast<int64_t>(it.originalNetworkId_);
    d["serviceId"] = static_cast<int64_t>(it.serviceId_);
    // Takes the event already held and starts no search of the guide. The event is encoded by the
    // same routine, nested under its own key.
    if (EPGItemRef shared = it.sharedEpgItem_.load()) d["sharedEpgItem"] = shared->encodeWithCoder();
    d["genre"] = static_cast<int64_t>(it.genre_.load());
    {
      std::lock_guard<std::mutex> g(it.minuteLock_);
      if (it.minuteString_) d["minuteString"] = *it.minuteString_;
    }
    return d;
  }

  static EPGItemRef filler(double start, int64_t duration) {
    auto p = make();
    p->startTime_ = quarn::Date{start};
    p->duration_ = duration;
    return p;
  }
};

EPGItemRef EPGItem::epgItemWithInfo(const quarn::Dictionary& info) { return EPGItemAccess::fromInfo(info); }

EPGItemRef EPGItem::fillerItem(double start, int64_t duration) { return EPGItemAccess::filler(start, duration); }

// The counterpart of fromInfo, with the same two shortcuts: a placeholder stops after its times,
// and the reference ids are written for shared items only.
quarn::Dictionary EPGItem::info() const {
  quarn::Dictionary d;
  if (startTime_) d["startTime"] = *startTime_;
  d["duration"] = duration_;
  d["exist"] = exist_;
  if (!exist_) return d;
  d["eventId"] = static_cast<int64_t>(eventId_);
  d["share"] = share_;
  if (share_) {
    // The id is sign-extended from 16 bits on its way out: 65534 is written as -2, and the cast to
    // uint16_t in fromInfo makes it 65534 again. The archive form writes the same id as 65534.
    d["refer_serviceId"] = static_cast<int64_t>(static_cast<int16_t>(refer_serviceId_));
    d["refer_eventId"] = static_cast<int64_t>(static_cast<int16_t>(refer_eventId_));
    if (EPGItemRef shared = sharedEpgItem_.load()) d["sharedEpgItem"] = shared->encodeWithCoder();
  }
  if (eventName_) d["eventName"] = *eventName_;
  if (eventDescription_) d["eventDescription"] = *eventDescription_;
  if (component_video_) d["component_video"] = *component_video_;
  if (component_audio_) d["component_audio"] = *component_audio_;
  if (component_subtitle_) d["component_subtitle"] = *component_subtitle_;
  if (items_) d["items"] = *items_;
  if (genres_) d["genres"] = *genres_;
  d["rating"] = static_cast<int64_t>(rating_);
  d["ca_pay_service"] = static_cast<int64_t>(ca_pay_service_);
  d["ca_available"] = static_cast<int64_t>(ca_available_);
  d["originalNetworkId"] = static_cast<int64_t>(originalNetworkId_);
  d["serviceId"] = static_cast<int64_t>(serviceId_);
  return d;
}

quarn::Dictionary EPGItem::encodeWithCoder() const { return EPGItemAccess::archive(*this); }

EPGItemRef EPGItem::initWithCoder(const quarn::Value& archive) {
  const quarn::Dictionary* d = archive.dictionary();
  if (d == nullptr) return nullptr;
  return EPGItemAccess::fromArchive(*d);
}

std::optional<quarn::Date> EPGItem::endTime() const {
  // Without a start there is no end, whatever the duration. A start of 1000 with a duration of
  // 1800 ends at 2800.
  if (!startTime_) return std::nullopt;
  return quarn::Date{startTime_->seconds + static_cast<double>(duration_)};
}

// ---- content, through the shared event ----

#define SHARED_OR_OWN(getter, field, none)          \
  if (share_) {                                     \
    EPGItemRef s = sharedEpgItem();                 \
    return s ? s->getter() : none;                  \
  }                                                 \
  return field;

// For a shared item the macro calls the same getter on the referenced event, and the item's own
// field is ignored even when it is set. If the event cannot be found, the answer is the empty
// value. The local reference keeps the event alive during the call.
std::optional<std::string> EPGItem::eventName() const { SHARED_OR_OWN(eventName, eventName_, std::nullopt) }
std::optional<std::string> EPGItem::fuzzyEventName() const { SHARED_OR_OWN(fuzzyEventName, fuzzyEventName_, std::nullopt) }
std::optional<std::string> EPGItem::eventDescription() const {
  SHARED_OR_OWN(eventDescription, eventDescription_, std::nullopt)
}
std::optional<quarn::Array> EPGItem::component_video() const {
  SHARED_OR_OWN(component_video, component_video_, std::nullopt)
}
std::optional<quarn::Array> EPGItem::component_audio() const {
  SHARED_OR_OWN(component_audio, component_audio_, std::nullopt)
}
std::optional<quarn::Array> EPGItem::component_subtitle() const {
  SHARED_OR_OWN(component_subtitle, component_subtitle_, std::nullopt)
}
std::optional<quarn::Array> EPGItem::items() const { SHARED_OR_OWN(items, items_, std::nullopt) }
// The 0 given for an unresolved reference looks the same to the caller as a stored 0. This holds
// for the two getters below as well.
uint8_t EPGItem::rating() const { SHARED_OR_OWN(rating, rating_, 0) }
uint8_t EPGItem::ca_pay_service() const { SHARED_OR_OWN(ca_pay_service, ca_pay_service_, 0) }
uint8_t EPGItem::ca_available() const { SHARED_OR_OWN(ca_available, ca_available_, 0) }

#undef SHARED_OR_OWN

quarn::Array EPGItem::genres() const {
  if (share_) {
    EPGItemRef s = sharedEpgItem();
    return s ? s->genres() : quarn::Array{};
  }
  quarn::Array out;
  if (!genres_) return out;
  for (const quarn::Value& v : *genres_) {
    const int64_t byte = v.to_integer();
    // The high four bits are the main genre and the low four the sub genre, so 0x73 gives main 7
    // and sub 3. Values above 0xBF, whose main genre would be 12 or more, are skipped, as are
    // negative ones.
    if (byte < 0 || byte > 0xBF) continue;
    out.push_back(quarn::Dictionary{{"main", byte >> 4}, {"sub", byte & 0x0F}});
  }
  return out;
}

uint8_t EPGItem::genre() const {
  // A genre is cached once found, and the first entry of the list decides it. While none is found,
  // as with a shared event that is not loaded yet, nothing is cached and the next call looks
  // again.
  const uint8_t cached = genre_.load();
  if (cached != kNoGenre) return cached;
  for (const quarn::Value& g : genres()) {
    if (const quarn::Value* main = g.find("main")) {
      const auto m = static_cast<uint8_t>(main->to_integer());
      genre_.store(m);
      return m;
    }
  }
  return kNoGenre;
}

std::optional<std::string> EPGItem::genreString() const { return mainGenreString(genre()); }

EPGItemRef EPGItem::sharedEpgItem() const {
  if (!share_) return nullptr;
  // Once held, the event is used without asking the guide again, so a later reload of the guide
  // does not change it here; setSharedEpgItem does.
  EPGItemRef held = sharedEpgItem_.load();
  if (held) return held;
  EPGItemRef found = guideItemWithOriginalNetworkId(originalNetworkId_, refer_serviceId_, refer_eventId_);
  // A miss is not remembered. The referenced service may be loaded later, and the next call then
  // finds it.
  if (found) sharedEpgItem_.store(found);
  return found;
}

// Const because the field is a cache that const getters fill as well. Setting null makes the next
// sharedEpgItem() search the guide again.
void EPGItem::setSharedEpgItem(EPGItemRef item) const { sharedEpgItem_.store(std::move(item)); }

// ---- channel ----

ChannelRef EPGItem::channel() const {
  // Looked up at each call and not kept, so the answer follows changes of the channel list. It can
  // be null, and the callers below test for that.
  return ChannelList::sharedInstance().channelWithServiceId(serviceId_, originalNetworkId_);
}

uint16_t EPGItem::threeDigitNumber() const {
  ChannelRef c = channel();
  return c ? c->threeDigitNumbr() : 0;
}

std::optional<std::string> EPGItem::serviceName() const {
  ChannelRef c = channel();
  return c ? c->serviceName() : std::nullopt;
}

int EPGItem::broadcastWaveIndex() const { return convertOriginalNetworkIdToBroadcastWaveIndex(originalNetworkId_); }

std::string EPGItem::broadcastWaveString() const {
  static const char* const kKeys[] = {"TR", "BS", "CS"};
  return localizedString(kKeys[broadcastWaveIndex()]);
}

// ---- state and labels ----

int EPGItem::onAirState() const {
  // The start belongs to the programme and the end does not. With a start of 1000 and a duration
  // of 600, the state is 0 at 999, 1 at 1000 and 2 at 1600. An item without a start stays at 0.
  const double now = guideNow();
  if (!startTime_ || now < startTime_->seconds) return 0;
  std::optional<quarn::Date> end = endTime();
  if (!end || now < end->seconds) return 1;
  return 2;
}

bool EPGItem::drawsGenre() const {
  // No stored choice means that every genre is drawn, while a stored empty list draws none.
  std::optional<quarn::Array> ticked = quarn::UserDefaults::standard().array("EpgCheckedGenre");
  if (!ticked) return true;
  const uint8_t g = genre();
  // The stored ticks are row numbers, not genres. Genres 0 to 11 are their own rows and 15 is row
  // 12; anything else has no row and is not drawn once a choice is stored.
  int row = -1;
  if (g <= 11) row = g;
  else if (g == 15) row = 12;
  if (row < 0) return false;
  for (const quarn::Value& v : *ticked)
    if (v.is_number() && v.to_integer() == row) return true;
  return false;
}

// A start at 9:05 with a duration of 3300 seconds gives "9:05", the localized separator and
// "10:00". Without a start both sides are empty and the separator stands alone.
std::string EPGItem::dateLabelString() const {
  std::optional<quarn::Date> end = endTime();
  const std::string start_text = startTime_ ? japanDateFormat(startTime_->seconds, "H:mm") : "";
  const std::string end_text = end ? japanDateFormat(end->seconds, "H:mm") : "";
  return start_text + localizedString("~") + end_text;
}

std::string EPGItem::minuteString() const {
  // The first call fills the cache from a const method, so reading and filling share one lock. An
  // item without a start caches the empty string.
  std::lock_guard<std::mutex> g(minuteLock_);
  if (!minuteString_) minuteString_ = startTime_ ? japanDateFormat(startTime_->seconds, "mm") : "";
  return *minuteString_;
}

std::string EPGItem::epgItemInfoDateLabelString() const {
  std::optional<quarn::Date> end = endTime();
  const std::string start_text = startTime_ ? japanDateFormat(startTime_->seconds, "yyyy/M/d(EEE) H:mm") : "";
  const std::string end_text = end ? japanDateFormat(end->seconds, "H:mm") : "";
  // Whole minutes, rounded down: a duration of 5430 seconds shows as 90.
  const std::string minutes = std::to_string(duration_ / 60) + localizedString("Minute");
  return start_text + localizedString("~") + end_text + "(" + minutes + ")";
}

std::string EPGItem::epgItemInfoDateServiceLabelString() const {
  std::string out;
  ChannelRef c = channel();
  // A service missing from the channel list gives an empty label, while a missing type or service
  // name just drops out of the text.
  if (!c) return out;
  if (auto type = c->displayBroadcastTypeName()) out += *type;
  out += " " + c->displayChannel();
  if (auto name = c->displayServiceName()) out += " " + *name;
  return out;
}

// A strict order, fit for sorting. Items without a start come first, and two of them count as
// equal because -INFINITY is not less than itself.
bool epgStartsBefore(const EPGItem& a, const EPGItem& b) {
  const double sa = a.startTime() ? a.startTime()->seconds : -INFINITY;
  const double sb = b.startTime() ? b.startTime()->seconds : -INFINITY;
  return sa < sb;
}

}  // namespace mirsk
