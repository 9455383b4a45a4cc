// The reservation windows' logic: the shared editor, the programme reservation window and the
// time reservation window.
#include "tv-app/ui/reservations/reservation_window_controller.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/foundation/test_clock.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

constexpr size_t kLabelLimit = 40;  // UTF-16 code units
constexpr double kMinute = 60;

// A function-local static is built on first use, so the lock exists even when it is first needed
// during static initialisation. It guards clockOverride(), which must be read or replaced with
// this lock held.
std::mutex& clockLock() {
  static std::mutex m;
  return m;
}
std::function<double()>& clockOverride() {
  static std::function<double()> f;
  return f;
}

// The length of a UTF-8 text in UTF-16 code units.
size_t utf16Units(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A byte
    // that fits no pattern counts as one, so the loop moves on even through malformed text.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // Four-byte sequences encode characters above U+FFFF, which take a surrogate pair in UTF-16.
    // "あ" is three bytes and one unit, while an emoji of four bytes is two units.
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// The count text of "RS-EM-COUNT": its first integer conversion takes the count; the rest of
// the text is taken as it stands.
std::string formatCount(const std::string& format, int64_t count) {
  for (const char* conversion : {"%lld", "%ld", "%d"}) {
    // The text is searched and spliced, not handed to printf, so a translation with no conversion
    // or with a stray percent sign comes through as it is. "%d failed" with 3 gives "3 failed".
    const size_t at = format.find(conversion);
    if (at != std::string::npos)
      return format.substr(0, at) + std::to_string(count) + format.substr(at + std::strlen(conversion));
  }
  return format;
}

// Gives a localisation key, not display text. Values other than 1, 2 and 4 give a null pointer,
// which must be tested before a string is made from it.
const char* waveName(int64_t broadcastType) {
  switch (broadcastType) {
    case 1: return "TR";
    case 2: return "BS";
    case 4: return "CS";
    default: return nullptr;
  }
}

ProductNameManager& product() { return ProductNameManager::sharedInstance(); }
ReservationItemManager& manager() { return ReservationItemManager::sharedInstance(); }

}  // namespace

// ---- the shared editor ----

ReservationWindowController::ReservationWindowController() {
  // Entry 0 is the unlimited choice and entry n is n weeks, so an index into this list is also the
  // week count. setSelectedRepeatWeekIndex relies on that; another entry in front would shift each
  // stored count.
  repeatWeekCounts_.push_back(localizedString("RepeatWeekUnlimited"));
  const std::string weeks = localizedString("RepeatWeekUnit");
  for (int w = 1; w <= 99; ++w) repeatWeekCounts_.push_back(std::to_string(w) + " " + weeks);
}

// An empty function brings back the platform clock, because now() tests the override before
// calling it.
void ReservationWindowController::setNowForTesting(std::function<double()> now) {
  std::lock_guard<std::mutex> g(clockLock());
  clockOverride() = std::move(now);
}

double ReservationWindowController::now() {
  std::function<double()> f;
  {
    // The override is copied under the lock and called after its release. A test clock may
    // therefore call setNowForTesting itself without deadlocking.
    std::lock_guard<std::mutex> g(clockLock());
    f = clockOverride();
  }
  return f ? f() : quarn::test_clock::utc_now();
}

uint8_t ReservationWindowController::dayOfWeek(double utc_seconds) {
  // Nine hours are added so that days change at midnight in Japan: 15:00 UTC on 1970-01-01 gives
  // 54000 + 32400 = 86400, which is day 1. floor, unlike a plain cast, also rounds times before
  // 1970 down to their own day.
  const int64_t day = static_cast<int64_t>(std::floor((utc_seconds + 9 * 3600) / 86400));
  // Bit 0 is Sunday and bit 6 Saturday; day 0 gives 4, so the mask is 16. The second modulo keeps
  // the shift in range for negative days: day -5 gives -1, then 6, a Saturday.
  return static_cast<uint8_t>(1u << (((day + 4) % 7 + 7) % 7));  // 1970-01-01 was a Thursday
}

uint8_t ReservationWindowController::dayOfWeek(const std::optional<quarn::Date>& date) {
  // A mask of 0 equals no weekday's bit, so without a start date setReserveOn has no day to hold
  // ticked.
  return date ? dayOfWeek(date->seconds) : 0;
}

// A null channel gives an empty text. The number is padded to three digits and the branch is added
// when it isn't 0: number 11 with branch 1 gives "011-1", followed by a space and the service
// name.
std::string ReservationWindowController::serviceStringFromMChannel(const ChannelRef& c, bool addBroadcastType) {
  if (!c) return "";
  std::string out;
  if (addBroadcastType)
    if (const char* wave = waveName(c->broadcastType())) out = localizedString(wave) + " ";
  char number[32];
  if (c->branchNumber() != 0)
    snprintf(number, sizeof number, "%03lu-%lu", static_cast<unsigned long>(c->threeDigitNumbr()),
             static_cast<unsigned long>(c->branchNumber()));
  else
    snprintf(number, sizeof number, "%03lu", static_cast<unsigned long>(c->threeDigitNumbr()));
  return out + number + " " + c->serviceName().value_or("");
}

std::string ReservationWindowController::reservationErrorString(int code) {
  const std::string key = ReservationItemManager::reservationErrorKey(code);
  return key.empty() ? "" : localizedString(key);
}

void ReservationWindowController::notify() {
  if (changed) changed();
}

void ReservationWindowController::initWithReservationItem(const ReservationItemRef& r) {
  // An item already set by a subclass constructor is kept. r itself is dereferenced from the next
  // line on, so it must not be null.
  if (!reservationItem_) reservationItem_ = r;
  // The start day has to be known before the repetition is loaded below, since selectRepeatType
  // and setReserveOn both read it.
  startday_ = dayOfWeek(r->startTime());
  title_ = r->title();
  if (r->failRecordCount() != 0) {
    const std::optional<std::string> failure = r->failRecordStateString();
    // With no recordings left the failure text stands alone. While some remain, it gets a prefix
    // and the number of failures is shown as well.
    if (r->remainingRecordCount() == 0) {
      previousErrorString_ = failure;
    } else if (failure) {
      previousErrorString_ = localizedString("RS-EM-STATE") + *failure;
      errorCountString_ = formatCount(localizedString("RS-EM-COUNT"), r->failRecordCount());
    }
  }
  // tmpLabelString_ holds the last accepted label, the one labelTextDidChange falls back to.
  labelString_ = tmpLabelString_ = r->label().value_or("");
  canEditLabel_ = product().isLabelSupportd();
  if (product().isRepeatTypeLimited()) {
    if (repeatTypes_.empty())
      for (int32_t t = 0; t <= 4; ++t) repeatTypes_.emplace_back(t);
    selectRepeatType(ReservationItem::getRepeatType(r->repeatWeekDay()));
  } else {
    // The order matters: setRepeatOn(false) clears days and sets the week count to 1, so the
    // item's own count and days have to be applied after it. A day mask of 0x12 then ticks d = 1
    // and d = 4, Monday and Thursday.
    setRepeatOn(r->isRepeated());
    setSelectedRepeatWeekIndex(r->repeatWeekCount());
    for (int d = 0; d < 7; ++d) setReserveOn(d, (r->repeatWeekDay() >> d) & 1);
    updateCanChangeReservationDay();
  }
  protect_ = r->desiredPriority() == 1;
  canEditProtect_ = product().isProtectAtRsvSupported();
  // An item with no recordings left opens read-only. This also narrows the label and protect flags
  // set above, which so far looked at the product alone.
  setCanEdit(reservationItem_->remainingRecordCount() > 0);
}

void ReservationWindowController::awakeFromNib() { isRepeatTypeLimited_ = product().isRepeatTypeLimited(); }

void ReservationWindowController::setCanEdit(bool v) {
  canEdit_ = v;
  canEditLabel_ = v && product().isLabelSupportd();
  canEditProtect_ = v && product().isProtectAtRsvSupported();
  notify();
}

void ReservationWindowController::setLabelString(std::string label) {
  labelString_ = std::move(label);
  notify();
}

void ReservationWindowController::labelTextDidChange(const std::string& identifier) {
  if (identifier != "reservationLabel") return;
  // setLabelString has already stored the new text unchecked; here it is accepted or rolled back.
  // 40 units pass and become the new fallback, while 41 bring back the previous label whole
  // instead of cutting the new one.
  if (utf16Units(labelString_) <= kLabelLimit)
    tmpLabelString_ = labelString_;
  else
    labelString_ = tmpLabelString_;
  notify();
}

void ReservationWindowController::setProtect(bool v) {
  protect_ = v;
  notify();
}

void ReservationWindowController::setReserveOn(int weekday, bool v) {
  if (weekday < 0 || weekday > 6) return;
  const uint8_t bit = static_cast<uint8_t>(1u << weekday);
  // The start day can never be unticked (the view is told, so that its box shows ticked again).
  if (!v && bit == startday_) {
    notify();
    return;
  }
  // The array and the bit mask hold the same choice in two forms and must change together:
  // newReservationItem builds from the mask alone.
  reserveOn_[weekday] = v;
  if (v)
    reservationDay_ |= bit;
  else
    reservationDay_ &= static_cast<uint8_t>(~bit);
  updateScheduledReservation();
}

void ReservationWindowController::updateCanChangeReservationDay() {
  // The start day's box is locked, matching the refusal in setReserveOn. This has to run again
  // whenever the start day changes.
  for (int d = 0; d < 7; ++d) canChangeReserveOn_[d] = (1u << d) != startday_;
  notify();
}

void ReservationWindowController::setRepeatOn(bool v) {
  repeatOn_ = v;
  if (!v) {
    // setReserveOn refuses to clear the start day, so that day stays if it was ticked. With the
    // week count of 1 set next, the reservation comes down to 1 × 1 = 1 recording.
    for (int d = 0; d < 7; ++d) setReserveOn(d, false);
    setSelectedRepeatWeekIndex(1);
  }
  updateScheduledReservation();
}

void ReservationWindowController::setSelectedRepeatWeekIndex(int64_t i) {
  selectedRepeatWeekIndex_ = i;
  repeatWeekCount_ = i;
  updateScheduledReservation();
}

void ReservationWindowController::selectRepeatType(int32_t type) {
  // A type that isn't in the list changes nothing. A known one sets the week count to 0, the same
  // value as the unlimited entry, and replaces the day mask with the one for that type and start
  // day.
  for (const RepeatTypeObject& t : repeatTypes_)
    if (t.repeatType == type) {
      selectedRepeatType_ = type;
      repeatWeekCount_ = 0;
      reservationDay_ = ReservationItem::getRepeatWeekDay(type, startday_);
      updateScheduledReservation();
      return;
    }
}

ReservationItemRef ReservationWindowController::newReservationItem() { return newReservationItem({}); }

ReservationItemRef ReservationWindowController::newReservationItem(const quarn::Dictionary& overrides) {
  // Starting from the existing item's info carries over the fields this window doesn't edit. The
  // overrides go on top, and the label, priority and repetition written last win over both.
  quarn::Dictionary d = reservationItem_ ? reservationItem_->info() : quarn::Dictionary{};
  for (const auto& [key, value] : overrides) d[key] = value;
  // The key is removed because the old label, copied in with the info, would otherwise survive
  // when the user empties the field.
  if (labelString_.empty())
    d.erase("label");
  else
    d["label"] = labelString_;
  d["desiredPriority"] = protect_ ? 1 : 0;
  // repeatCount counts recordings, not weeks: 3 weeks on Monday and Thursday (0x12, two bits) give
  // 6. A week count of 0 stays 0 however many days are ticked.
  const int days = std::popcount(static_cast<unsigned>(reservationDay_ & 0x7F));
  d["repeatCount"] = repeatWeekCount_ * days;
  d["repeatWeekDay"] = static_cast<int64_t>(reservationDay_);
  return ReservationItem::reservationItemWithInfo(d);
}

// Rebuilds the list of planned recordings from a draft of the current settings, so the setters
// call it after storing their value. If the manager returns no list, the old entries are replaced
// by an empty one.
void ReservationWindowController::updateScheduledReservation() {
  ReservationItemRef r = newReservationItem();
  const bool multi = product().isMultiRecSupported();
  std::vector<ScheduledReservation> entries;
  if (std::optional<ReservationItems> list = manager().scheduledReservationItemsWithReservationItem(r)) {
    for (const ReservationItemRef& o : *list) {
      ScheduledReservation entry(*o);
      // Where several recordings can run at once, overlaps aren't marked and the search for them
      // is skipped.
      if (multi) {
        entry.isDuplicated = false;
      } else {
        // Under the edited reservation's own id, so that it never overlaps itself.
        quarn::Dictionary info = o->info();
        if (reservationItem_ && reservationItem_->object_id()) info["object_id"] = *reservationItem_->object_id();
        std::optional<ReservationItems> clashes =
            manager().duplicatedReservationItemsWithReservationItem(ReservationItem::reservationItemWithInfo(info));
        entry.isDuplicated = clashes && !clashes->empty();
      }
      entries.push_back(std::move(entry));
    }
  }
  // The list is built aside and put in place whole, then announced once.
  scheduledReservations_ = std::move(entries);
  notify();
}

// Checks first, and stores only when the code is 0. The window closes and true is returned on
// success; any failure shows an alert and leaves the window open with the user's input.
bool ReservationWindowController::setReservation(const ReservationItemRef& r) {
  const bool multi = product().isMultiRecSupported();
  const int code = manager().checkReservation(r, isEdit_, !multi, false);
  std::string message;
  if (code != 0) {
    message = reservationErrorString(code);
  } else {
    ReservationItemRef stored = isEdit_ ? manager().updateReservationItem(r) : manager().createReservationItem(r, !multi);
    if (stored) {
      if (view_) view_->close();
      return true;
    }
    message = localizedString("RS-EA-xxx");
  }
  if (view_) view_->showAlert(message);
  return false;
}

void ReservationWindowController::cancel() {
  if (view_) view_->close();
}

void ReservationWindowController::recordLayoutDefaults(const LayoutDefaults& defaults) {
  // Only the first measurements are kept. updateLayout subtracts from them each time, so a
  // baseline taken from an already shrunken window would make the reductions add up.
  if (!defaults_) defaults_ = defaults;
}

std::optional<ReservationWindowController::Layout> ReservationWindowController::updateLayout(
    const quarn::ui::Rect& current) const {
  if (!defaults_) return std::nullopt;
  const LayoutDefaults& d = *defaults_;
  Layout out{d.window, d.errorY, d.baseY, d.repeatY, d.limitedY};
  // The collapsed repeat area keeps 30 of its height. With a window of 500, a repeat area of 130
  // and an error area of 40, no repetition and no failure give 500 - 100 - 40 = 360.
  const double c = d.repeatHeight - 30;
  double height = d.window.height;
  if (!repeatOn_ && !isRepeatTypeLimited_) {
    height -= c;
    out.errorY -= c;
    out.baseY -= c;
    out.repeatY -= c;
  }
  // A missing text and an empty one count alike: the error area is dropped only when neither the
  // count nor the earlier failure has anything to show.
  const bool noFailure = (!errorCountString_ || errorCountString_->empty()) &&
                         (!previousErrorString_ || previousErrorString_->empty());
  if (noFailure) height -= d.errorHeight;
  out.window = quarn::ui::keepTopEdge(current, current.width, height);
  return out;
}

// ---- the programme reservation window ----

ProgramReservationWindowController::ProgramReservationWindowController(const EPGItemRef& epgItem) {
  isEdit_ = false;
  // Without a programme the item is built from an empty dictionary, so that
  // initWithReservationItem still has an object to read.
  reservationItem_ = epgItem ? reservationItemWithEPGItem(*epgItem) : ReservationItem::reservationItemWithInfo({});
  initWithReservationItem(reservationItem_);
  awakeFromNib();
}

ProgramReservationWindowController::ProgramReservationWindowController(const ReservationItemRef& reservation) {
  isEdit_ = true;
  reservationItem_ = reservation;
  initWithReservationItem(reservationItem_);
  awakeFromNib();
}

ReservationItemRef ProgramReservationWindowController::reservationItemWithEPGItem(const EPGItem& e) {
  quarn::Dictionary d{{"type", ReservationItem::kProgramReservation},
                      {"desiredPriority", 0},
                      {"eventId", static_cast<int64_t>(e.eventId())},
                      {"duration", e.duration()},
                      {"timeMigration", 1},
                      {"repeatCount", 1}};
  if (auto name = e.eventName()) d["title"] = *name;
  // The day mask holds just the start day, which with repeatCount 1 describes a single recording.
  // A programme without a start time gets neither key.
  if (auto start = e.startTime()) {
    d["startTime"] = *start;
    d["repeatWeekDay"] = static_cast<int64_t>(dayOfWeek(start->seconds));
  }
  if (ChannelRef c = e.channel()) {
    d["originalNetworkId"] = static_cast<int64_t>(c->originalNetworkId());
    d["transportStreamId"] = static_cast<int64_t>(c->transportStreamId());
    d["serviceId"] = static_cast<int64_t>(c->serviceId());
    d["broadcastWave"] = convertOriginalNetworkIdToBroadcastWaveIndex(c->originalNetworkId());
  }
  return ReservationItem::reservationItemWithInfo(d);
}

std::string ProgramReservationWindowController::dateStringFromDate(const std::optional<quarn::Date>& start,
                                                                   const std::optional<quarn::Date>& end) {
  // The clock is read once, so that a missing start and a missing end both fall back to the same
  // moment.
  const double t = now();
  // Japan time, as the guide shows the programme, whatever the host's zone.
  return japanDateFormat(start ? start->seconds : t, "yyyy/MM/dd(EEE) HH:mm 〜 ") +
         japanDateFormat(end ? end->seconds : t, "HH:mm");
}

void ProgramReservationWindowController::initWithReservationItem(const ReservationItemRef& r) {
  ReservationWindowController::initWithReservationItem(r);
  title_ = r->title();
  date_ = dateStringFromDate(r->startTime(), r->endTime());
  serviceName_ = serviceStringFromMChannel(r->channel());
  if (EPGItemRef e = r->epgItem()) genre_ = e->genreString();
  timeMigration_ = r->timeMigration() == 1;
  canEditTimeMigration_ = canEdit_ && product().followProgramSettable();
  // The base step built the list before timeMigration_ was loaded; it is built again now that the
  // draft can carry the item's own value.
  updateScheduledReservation();
}

void ProgramReservationWindowController::setCanEdit(bool v) {
  ReservationWindowController::setCanEdit(v);
  canEditTimeMigration_ = v && product().followProgramSettable();
  notify();
}

void ProgramReservationWindowController::setTimeMigration(bool v) {
  timeMigration_ = v;
  notify();
}

ReservationItemRef ProgramReservationWindowController::newReservationItem() {
  return ReservationWindowController::newReservationItem({{"timeMigration", timeMigration_ ? 1 : 0}});
}

bool ProgramReservationWindowController::storeReservation() { return setReservation(newReservationItem()); }

// ---- the time reservation window ----

TimeReservationWindowController::TimeReservationWindowController(const ReservationItemRef& reservation) {
  ChannelList& channels = ChannelList::sharedInstance();
  const std::pair<int64_t, ChannelArray> waves[] = {
      {1, channels.checkedChannelListTR()}, {2, channels.checkedChannelListBS()}, {4, channels.checkedChannelListCS()}};
  // Only waves with ticked channels are offered. Types and names are pushed in pairs, so one index
  // serves both lists, and they must be filled before initWithReservationItem looks up the
  // channel's wave.
  for (const auto& [type, list] : waves)
    if (!list.empty()) {
      selectableBroadcastTypes_.push_back(type);
      broadcastTypeNames_.push_back(localizedString(waveName(type)));
    }
  isEdit_ = reservation != nullptr;
  reservationItem_ = reservation ? reservation : reservationItemWithCurrentViewing();
  initWithReservationItem(reservationItem_);
  awakeFromNib();
}

ReservationItemRef TimeReservationWindowController::reservationItemWithCurrentViewing() {
  const double start = dateByRoundedDownToMinute(now());
  quarn::Dictionary d{{"type", ReservationItem::kTimeReservation},
                      {"desiredPriority", 0},
                      {"startTime", quarn::Date{start}},
                      {"timeMigration", 1},
                      {"repeatCount", 1},
                      {"repeatWeekDay", static_cast<int64_t>(dayOfWeek(start))}};
  ChannelRef c = ChannelList::sharedInstance().currentChannel();
  // Falls back to the first ticked channel when none is being watched. With no channel at all the
  // network and service keys are left out.
  if (!c) {
    const ChannelArray ticked = ChannelList::sharedInstance().checkedChannelListALL();
    if (!ticked.empty()) c = ticked.front();
  }
  if (c) {
    d["originalNetworkId"] = static_cast<int64_t>(c->originalNetworkId());
    d["transportStreamId"] = static_cast<int64_t>(c->transportStreamId());
    d["serviceId"] = static_cast<int64_t>(c->serviceId());
    d["broadcastWave"] = convertOriginalNetworkIdToBroadcastWaveIndex(c->originalNetworkId());
  }
  return ReservationItem::reservationItemWithInfo(d);
}

std::vector<std::string> TimeReservationWindowController::serviceNamesArray(int64_t broadcastType) {
  std::vector<std::string> names;
  if (std::optional<ChannelArray> list = ChannelList::sharedInstance().checkedChannelListWithBroadcastType(broadcastType))
    for (const ChannelRef& c : *list) names.push_back(serviceStringFromMChannel(c, false));
  return names;
}

void TimeReservationWindowController::initWithReservationItem(const ReservationItemRef& r) {
  ReservationWindowController::initWithReservationItem(r);
  if (!title_ || title_->empty()) title_ = serviceStringFromMChannel(r->channel());
  minStartTime_ = dateByRoundedDownToMinute(now());
  const bool longRange = product().connectedTunerIsBrisca() || product().isKQ730();
  // The latest start is 365 days ahead (31536000 s) for the long range and 30 days (2592000 s)
  // otherwise.
  maxStartTime_ = minStartTime_ + (longRange ? 31536000 : 2592000);
  const std::optional<quarn::Date> start = r->startTime();
  if (start) setStartTime(start->seconds);
  minEndTime_ = (start ? start->seconds : minStartTime_) + kMinute;
  const std::optional<quarn::Date> end = r->endTime();
  // A missing end, or one less than a minute after the start, becomes the start plus one minute:
  // 10:00 gives 10:01.
  setEndTime(end && end->seconds >= minEndTime_ ? end->seconds : minEndTime_);
  ChannelRef channel = r->channel();
  if (channel) {
    // The wave is chosen before the service, since choosing it reloads the service list and resets
    // the service to 0. The search below then looks through the right list and keeps 0 if the
    // channel isn't in it.
    for (size_t i = 0; i < selectableBroadcastTypes_.size(); ++i)
      if (selectableBroadcastTypes_[i] == channel->broadcastType()) {
        setSelectedBroadcastTypeIndex(static_cast<int64_t>(i));
        break;
      }
  }
  int64_t position = 0;
  for (size_t i = 0; channel && i < selectableServices_.size(); ++i)
    if (selectableServices_[i]->isEqual(*channel)) {
      position = static_cast<int64_t>(i);
      break;
    }
  setSelectedServiceIndex(position);
  updateScheduledReservation();
}

void TimeReservationWindowController::setStartTime(double s) {
  // Setting the same start again must stop here, or the repetition the user has chosen would be
  // reset below.
  if (startTime_ && *startTime_ == s) return;
  startTime_ = s;
  minEndTime_ = s + kMinute;
  // The end is pulled along with the start. Moving the start from 10:00 to 12:00 with an end of
  // 11:00 gives 12:01; moving it far back instead cuts the end to the product's longest recording.
  if (!endTime_ || *endTime_ < minEndTime_) setEndTime(minEndTime_);
  maxEndTime_ = s + product().maxRecordMinutes() * kMinute;
  if (endTime_ && *endTime_ > maxEndTime_) setEndTime(maxEndTime_);
  // The new day has to be in place before the reset below: setReserveOn won't untick the start
  // day, so the old one would otherwise stay ticked.
  setStartday(dayOfWeek(s));
  if (isStartDateInitialized_) {
    // A start moved by the user starts the repetition afresh from its day.
    if (product().isRepeatTypeLimited()) {
      selectRepeatType(0);
    } else {
      setSelectedRepeatWeekIndex(1);
      for (int d = 0; d < 7; ++d) setReserveOn(d, (1u << d) == startday());
      updateCanChangeReservationDay();
    }
  }
  // The first start comes from loading the item and skips the reset above, which keeps the item's
  // stored repetition.
  isStartDateInitialized_ = true;
  updateScheduledReservation();
}

void TimeReservationWindowController::setEndTime(double e) {
  if (endTime_ && *endTime_ == e) return;
  endTime_ = e;
  updateScheduledReservation();
}

void TimeReservationWindowController::setSelectedBroadcastTypeIndex(int64_t i) {
  selectedBroadcastTypeIndex_ = i;
  // An index out of range is stored, but the services of the previous wave stay in place.
  if (i < 0 || i >= static_cast<int64_t>(selectableBroadcastTypes_.size())) {
    notify();
    return;
  }
  const int64_t type = selectableBroadcastTypes_[i];
  // Objects and names are loaded for the same wave, so that one service index fits both lists.
  selectableServices_ = ChannelList::sharedInstance().checkedChannelListWithBroadcastType(type).value_or(ChannelArray{});
  serviceNames_ = serviceNamesArray(type);
  setSelectedServiceIndex(0);
}

void TimeReservationWindowController::setSelectedServiceIndex(int64_t i) {
  selectedServiceIndex_ = i;
  const int64_t w = selectedBroadcastTypeIndex_;
  // Both indexes are checked against the name lists; if either is out of range the title stays as
  // it was.
  if (w >= 0 && w < static_cast<int64_t>(broadcastTypeNames_.size()) && i >= 0 &&
      i < static_cast<int64_t>(serviceNames_.size()))
    title_ = broadcastTypeNames_[w] + " " + serviceNames_[i];
  notify();
}

ReservationItemRef TimeReservationWindowController::newReservationItem() {
  quarn::Dictionary o;
  if (startTime_) {
    o["startTime"] = quarn::Date{*startTime_};
    // The item stores a length, not an end: 10:00 to 10:30 becomes 1800 seconds. Without a start
    // neither key is overridden, and the values in the item's info remain.
    if (endTime_) o["duration"] = static_cast<int64_t>(*endTime_ - *startTime_);
  }
  const int64_t i = selectedServiceIndex_;
  // With no valid service selected, the channel already in the item's info is kept.
  if (i >= 0 && i < static_cast<int64_t>(selectableServices_.size())) {
    const ChannelRef& c = selectableServices_[i];
    o["originalNetworkId"] = static_cast<int64_t>(c->originalNetworkId());
    o["transportStreamId"] = static_cast<int64_t>(c->transportStreamId());
    o["serviceId"] = static_cast<int64_t>(c->serviceId());
    o["broadcastWave"] = convertOriginalNetworkIdToBroadcastWaveIndex(c->originalNetworkId());
  }
  return ReservationWindowController::newReservationItem(o);
}

bool TimeReservationWindowController::storeReservation() { return setReservation(newReservationItem()); }

}  // namespace mirsk
