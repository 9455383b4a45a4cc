/*
 * Holds the channel lists of each area, the one list currently published with its current channel,
 * and the preset table read from a CSV resource. setChannelList saves an area's list to the user
 * defaults and hands a sorted copy to setChannels, which tells observers before and after a
 * change. The queries filter a snapshot of the published list, so their results share its Channel
 * objects but not its array. A recursive mutex guards the lists and a second mutex guards the
 * short id table; where both are needed the list mutex is taken first. Channel creation takes only
 * the second one, so code holding it must not create channels or ask for the lists.
 */
#include "tv-app/model/channel_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unordered_map>
#include <sstream>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"

namespace mirsk {

namespace {

// Inclusive bounds of the areas that can own a stored list. loadChannelList and clearAll walk this
// same range, so a narrower one would leave archives outside it unread and uncleared.
constexpr unsigned kFirstAreaCode = 10;
constexpr unsigned kLastAreaCode = 62;

bool valid_area(unsigned code) { return code >= kFirstAreaCode && code <= kLastAreaCode; }

// 512 is 0x200, the network id that Channel maps to Tmm. The row must hold it as a number.
bool is_tmm_row(const quarn::Dictionary& d) {
  auto it = d.find("originalNetworkId");
  return it != d.end() && it->second.is_number() && it->second.to_integer() == 512;
}

// Absent text and text of another kind both come back as "", so rows can be compared without a
// separate check.
std::string text_of(const quarn::Dictionary& d, const char* key) {
  auto s = plist::string(d, key);
  return s ? *s : std::string();
}

// Empty pieces are kept, which holds the CSV columns in place: "a,,b" gives three pieces and ""
// gives one empty piece. The separator must not be empty, or start would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Stops at the first character that is no digit, so "12ch" gives 12. Text without a leading number
// gives 0.
int64_t leading_integer(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

std::string read_preset_resource() {
  // Binary mode keeps "\r\n" as it stands in the file, which parsePresetTable splits on. A file
  // that cannot be opened gives "" and so an empty table.
  std::ifstream in(quarn::paths::join(quarn::install::resources_dir(), "channellist.csv"), std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rows selected by the region (and prefecture, and area when given), with every Tmm row.
std::vector<quarn::Dictionary> select_rows(const std::vector<quarn::Dictionary>& rows, const std::string* region,
                                           const std::string* prefecture, const std::string* area) {
  std::vector<quarn::Dictionary> out;
  for (const auto& row : rows) {
    // A null pointer leaves its column unchecked. Tmm rows are let in below even after a mismatch,
    // so each region's selection contains them.
    bool match = true;
    if (region && text_of(row, "region") != *region) match = false;
    if (prefecture && text_of(row, "prefecture") != *prefecture) match = false;
    if (area && text_of(row, "area") != *area) match = false;
    if (match || is_tmm_row(row)) out.push_back(row);
  }
  return out;
}

// Values keep the order of their first appearance in the table, and rows with empty text add
// nothing.
std::vector<std::string> distinct(const std::vector<quarn::Dictionary>& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string v = text_of(row, key);
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

ChannelArray of_type(const ChannelArray& list, BroadcastType type) {
  ChannelArray out;
  for (const auto& c : list) {
    if (c->broadcastType() == type) out.push_back(c);
  }
  return out;
}

// Any index but 1 and 2 means TR, so callers reject indexes above 2 before they come here.
BroadcastType wave_type(unsigned wave_index) {
  return wave_index == 1 ? kBroadcastTypeBS : wave_index == 2 ? kBroadcastTypeCS : kBroadcastTypeTR;
}

}  // namespace

// Saving, loading and removing all build the key here. Changing its form would make lists that are
// already stored unreachable.
std::string channelListKeyForAreaCode(unsigned area_code) {
  return "ChannelListWithAreaCode_" + std::to_string(area_code);
}

// The object is never deleted, so the observer that its constructor registers with `this` stays
// valid.
ChannelList& ChannelList::sharedInstance() {
  // A function-local static is made exactly once, whichever threads ask first.
  static ChannelList* store = new ChannelList;
  return *store;
}

ChannelList::ChannelList() {
  // The table is kept as dictionaries. Making Channel objects here would call sharedInstance()
  // through Channel::finish() while the static is still being initialised.
  presetChannelInfos_ = parsePresetTable(read_preset_resource());
  quarn::NotificationCenter::default_center().add_observer("InitializedNotification", nullptr,
                                                           [this](const quarn::Notification&) { clearAll(); });
}

// Empties the state in memory and reads the preset table again. Unlike clearAll it leaves the user
// defaults alone, tells no observer, and restarts the short ids at the given counter.
void ChannelList::reset(uint16_t counter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  channels_.reset();
  currentChannel_.reset();
  channelLists_.clear();
  presetChannelInfos_ = parsePresetTable(read_preset_resource());
  // Taken after mutex_, the same order as in clearAll. The opposite order anywhere could deadlock
  // the two.
  std::lock_guard<std::mutex> ids(shortIdMutex_);
  shortIds_.clear();
  shortIdIndex_.clear();
  usedShortIds_.clear();
  shortIdCounter_ = counter;
}

// The returned token is the key under which removeObserver finds the entry. The counter only goes
// up, so a removed observer's token is not handed to the next one.
int ChannelList::addObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(observerMutex_);
  observers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

void ChannelList::removeObserver(int token) {
  std::lock_guard<std::mutex> lock(observerMutex_);
  observers_.erase(token);
}

// Works on a copy, so an observer may add or remove observers without blocking on observerMutex_.
// One removed during the round can still be called from that copy. The setters call this with
// mutex_ held: an observer can use the list on the same thread, but must not wait for another
// thread that needs it.
void ChannelList::notify(const std::string& key, bool prior) {
  std::vector<Observer> observers;
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (const auto& [token, o] : observers_) observers.push_back(o);
  }
  for (const auto& o : observers) o(key, prior);
}

std::optional<ChannelArray> ChannelList::channels() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return channels_;
}

// The order of the channels does not matter, so a list that is merely reordered counts as equal.
// Absent and empty are different: an absent list equals only another absent one.
bool ChannelList::channelsEqual(const std::optional<ChannelArray>& current, const std::optional<ChannelArray>& list) {
  if (!current && !list) return true;
  if (!current || !list || current->size() != list->size()) return false;
  for (const auto& c : *list) {
    bool found = false;
    for (const auto& old : *current) {
      if (c->isContentEqual(*old)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Replaces the published list and carries the current channel over by its reference id to the
// matching object of the new list. With no match, or without a list, the current channel becomes
// null.
void ChannelList::setChannels(std::optional<ChannelArray> list) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (channelsEqual(channels_, list)) return;  // "channel list not updated": the old objects stay
  ChannelRef current;
  if (currentChannel_ && list) {
    for (const auto& c : *list) {
      if (c->isEqual(*currentChannel_)) {
        current = c;
        break;
      }
    }
  }
  // Compares pointers. The same channel as a new object therefore counts as a change, and
  // observers can pick up the new object.
  const bool current_changes = current != currentChannel_;
  // The prior notices go out while the old values can still be read. Both fields are set before
  // the first later notice, so an observer never sees a new list with the old current channel.
  notify("channels", true);
  if (current_changes) notify("currentChannel", true);
  channels_ = std::move(list);
  if (current_changes) currentChannel_ = current;
  if (current_changes) notify("currentChannel", false);
  notify("channels", false);
}

ChannelRef ChannelList::currentChannel() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return currentChannel_;
}

void ChannelList::setCurrentChannel(ChannelRef channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Also a pointer comparison: passing a copy of the current channel replaces it and notifies.
  // Whether the channel is in the published list is not checked.
  if (channel == currentChannel_) return;
  notify("currentChannel", true);
  currentChannel_ = std::move(channel);
  notify("currentChannel", false);
}

std::vector<quarn::Dictionary> ChannelList::presetChannelInfos() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return presetChannelInfos_;
}

// The map and its arrays are copies, but the Channel objects in them are shared, so a tick set
// through the result is seen by every holder.
std::map<unsigned, ChannelArray> ChannelList::channelLists() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return channelLists_;
}

std::vector<ChannelList::ShortIdEntry> ChannelList::arrayForShortChannelRefId() const {
  std::lock_guard<std::mutex> lock(shortIdMutex_);
  return shortIds_;
}

// An area outside 10 to 62 stores nothing and only withdraws the published list. For a valid area
// a list is kept, archived and published, while an absent one removes the area from memory and
// from the defaults. The lock is recursive because setChannels and saveChannelCheckedInfo take it
// again.
void ChannelList::setChannelList(std::optional<ChannelArray> list, unsigned area_code) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!valid_area(area_code)) {
    setChannels(std::nullopt);
  } else {
    auto& defaults = quarn::UserDefaults::standard();
    if (list) {
      channelLists_[area_code] = *list;
      quarn::Array archive;
      for (const auto& c : *list) archive.emplace_back(c->encodeWithCoder());
      defaults.set(channelListKeyForAreaCode(area_code), std::move(archive));
      // Only the published copy is sorted; the area's own entry and its archive keep the order
      // given by the caller.
      ChannelArray sorted = *list;
      // A stable sort keeps the given order for equal sort ids, as with Tmm channels whose number
      // and branch are both 0.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const ChannelRef& a, const ChannelRef& b) { return a->compareToSortId(*b) < 0; });
      setChannels(std::move(sorted));
    } else {
      channelLists_.erase(area_code);
      defaults.remove(channelListKeyForAreaCode(area_code));
      setChannels(std::nullopt);
    }
  }
  // Runs after the list is published, because it reads the ticks from channels().
  saveChannelCheckedInfo();
}

// Gives the list in its stored order, not the sorted one. An area without a list is absent, while
// one saved with no channels gives an empty list.
std::optional<ChannelArray> ChannelList::channelListWithAreaCode(unsigned area_code) const {
  if (!valid_area(area_code)) return std::nullopt;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = channelLists_.find(area_code);
  if (it == channelLists_.end()) return std::nullopt;
  return it->second;
}

// Fills the per-area lists only; nothing is published and no observer is called. An area without
// an archive keeps what it has in memory. Channels are made before the lock is taken, which is
// then held just to store one finished list.
void ChannelList::loadChannelList() {
  auto& defaults = quarn::UserDefaults::standard();
  for (unsigned code = kFirstAreaCode; code <= kLastAreaCode; ++code) {
    auto archive = defaults.array(channelListKeyForAreaCode(code));
    if (!archive) continue;
    ChannelArray list;
    bool readable = true;
    for (const auto& v : *archive) {
      ChannelRef c = Channel::initWithCoder(v);
      // One unreadable element drops the whole area, so a partial list never stands in for the
      // stored one.
      if (!c) {
        readable = false;
        break;
      }
      list.push_back(std::move(c));
    }
    if (!readable) continue;  // an archive that does not read is skipped
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    channelLists_[code] = std::move(list);
  }
}

void ChannelList::clearAll() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  quarn::UserDefaults::standard().remove(kChannelCheckedInfoKey);
  // 53 calls, one for each code from 10 to 62, each removing that area's archive. The first
  // withdraws the published list; after that setChannels finds absent equal to absent and returns
  // without notifying.
  for (unsigned code = kFirstAreaCode; code <= kLastAreaCode; ++code) setChannelList(std::nullopt, code);
  channels_.reset();
  channelLists_.clear();
  {
    std::lock_guard<std::mutex> ids(shortIdMutex_);
    shortIds_.clear();
    shortIdIndex_.clear();
    usedShortIds_.clear();  // the counter goes on: ids handed out before are not given again soon
  }
  // Needed when a current channel was set while no list was published: setChannels then returned
  // early and left it in place. No observer is told of this reset.
  currentChannel_.reset();
}

// Writes the ticks of the published list as one dictionary, replacing the previous one. Without a
// list the dictionary is empty.
void ChannelList::saveChannelCheckedInfo() {
  quarn::Dictionary ticks;
  if (auto list = channels()) {
    for (const auto& c : *list) {
      char key[16];
      // Dictionary keys are strings, so the reference id is written in decimal: 0x00040065 becomes
      // "262245". The largest takes 10 digits and fits the buffer.
      snprintf(key, sizeof key, "%u", c->channelRefId());
      ticks[key] = c->checked();
    }
  }
  auto& defaults = quarn::UserDefaults::standard();
  defaults.set(kChannelCheckedInfoKey, std::move(ticks));
  defaults.synchronize();
}

// Gives the same non-zero id for a channel each time until the table is emptied. It takes only
// shortIdMutex_, so Channel::finish() can call it whether or not its caller holds the list lock.
uint16_t ChannelList::getShortChannelRefIdFromChannelRefId(uint32_t channel_ref_id) {
  std::lock_guard<std::mutex> lock(shortIdMutex_);
  auto known = shortIdIndex_.find(channel_ref_id);
  // An entry that holds 0 got no id earlier, so it is not an answer and another attempt follows.
  if (known != shortIdIndex_.end() && shortIds_[known->second].shortChannelRefId != 0) {
    return shortIds_[known->second].shortChannelRefId;
  }
  // The next id of the counter, skipping 0 (which marks an unset entry) and, once the counter
  // has wrapped, the ids the table still holds; with every id taken the answer is 0.
  uint16_t id = 0;
  // 0x10000 steps try each 16-bit value once, wherever the counter stands. From 0xFFFF that value
  // is tried first, then 0 is skipped, then comes 1.
  for (unsigned tries = 0; tries < 0x10000; ++tries) {
    const uint16_t candidate = shortIdCounter_++;
    if (candidate != 0 && !usedShortIds_.count(candidate)) {
      id = candidate;
      break;
    }
  }
  // The size before push_back is the index the new entry will have. This also indexes a channel
  // that got no id, so that a later call finds its entry and tries again.
  if (known == shortIdIndex_.end()) shortIdIndex_[channel_ref_id] = shortIds_.size();
  shortIds_.push_back({id, channel_ref_id});
  if (id != 0) {
    usedShortIds_.insert(id);
    // A later entry for the same channel is the one that holds its id now.
    shortIdIndex_[channel_ref_id] = shortIds_.size() - 1;
  }
  return id;
}

// The base of the queries below. channels() returns a copy under the lock, so the predicate runs
// on a snapshot and a list published meanwhile does not disturb the loop. Without a list the
// result is empty, and the order is that of the published list.
template <typename Pred>
ChannelArray ChannelList::select(Pred pred) const {
  ChannelArray out;
  if (auto list = channels()) {
    for (const auto& c : *list) {
      if (pred(*c)) out.push_back(c);
    }
  }
  return out;
}

ChannelRef ChannelList::channelWithId(uint32_t id) const {
  auto found = select([&](const Channel& c) { return c.channelRefId() == id; });
  return found.empty() ? nullptr : found.front();
}

ChannelRef ChannelList::channelWithShortChannelRefId(uint16_t id) const {
  auto found = select([&](const Channel& c) { return c.shortChannelRefId() == id; });
  return found.empty() ? nullptr : found.front();
}

// Network 4 searches the BS channels, 6 and 7 the CS ones, and any other id the TR ones. Within
// that list only the service id is compared, and services that are not visible are not found.
ChannelRef ChannelList::channelWithServiceId(uint16_t service_id, uint16_t original_network_id) const {
  ChannelArray list;
  if (original_network_id == 4) {
    list = filteredChannelListBS();
  } else if (original_network_id == 6 || original_network_id == 7) {
    list = filteredChannelListCS();
  } else {
    list = filteredChannelListTR();
  }
  for (const auto& c : list) {
    if (c->serviceId() == service_id) return c;
  }
  return nullptr;
}

// The wave index is 0 for TR, 1 for BS and 2 for CS; a larger one finds nothing.
ChannelRef ChannelList::channelWithServiceIdBroadcast(uint16_t service_id, unsigned wave_index) const {
  auto list = filteredChannelListWithIndex(wave_index);
  if (!list) return nullptr;
  for (const auto& c : *list) {
    if (c->serviceId() == service_id) return c;
  }
  return nullptr;
}

// Several channels can share a number and differ in branch, so all matches are returned.
ChannelArray ChannelList::channelsWith(uint16_t number, unsigned wave_index) const {
  ChannelArray out;
  auto list = filteredChannelListWithIndex(wave_index);
  if (!list) return out;
  for (const auto& c : *list) {
    if (c->threeDigitNumbr() == number) out.push_back(c);
  }
  return out;
}

// Searches the playable services, a wider set than the visible ones for these types. If several
// channels share number and branch, the last in list order wins. The result is a new object, so a
// tick set on it does not reach the list.
ChannelRef ChannelList::channelWith(uint16_t number, uint8_t branch, unsigned wave_index) const {
  auto list = filteredThreeDigitChannelListWithIndex(wave_index);
  if (!list) return nullptr;
  ChannelRef last;
  for (const auto& c : *list) {
    if (c->threeDigitNumbr() == number && c->branchNumber() == branch) last = c;
  }
  return last ? Channel::channelWithChannel(*last) : nullptr;
}

// Here index 3 selects Tmm and anything else unlisted means TR. Visibility is not checked, unlike
// in the filtered lists.
ChannelArray ChannelList::channelListWithIndex(unsigned index) const {
  BroadcastType type = index == 1   ? kBroadcastTypeBS
                       : index == 2 ? kBroadcastTypeCS
                       : index == 3 ? kBroadcastTypeTmm
                                    : kBroadcastTypeTR;
  return select([&](const Channel& c) { return c.broadcastType() == type; });
}

// Finds the counterpart in the same transport stream: for the one-segment service 0x0580 that can
// be 0x0400, and the other way round. isDefaultService limits the result to service ids whose low
// three bits are 0. The argument itself cannot match, as the segment must differ.
ChannelRef ChannelList::ChannelWithAnotherSegment(const Channel& channel) const {
  for (const auto& c : filteredChannelListTR()) {
    if (c->originalNetworkId() == channel.originalNetworkId() &&
        c->transportStreamId() == channel.transportStreamId() && c->isDefaultService() &&
        c->isOneseg() != channel.isOneseg()) {
      return c;
    }
  }
  return nullptr;
}

ChannelRef ChannelList::lastChannelFullseg() const {
  auto& d = quarn::UserDefaults::standard();
  // A missing key is told apart from a stored 0 first. A negative number stands for no channel,
  // and an id that is not in the published list also gives null.
  if (!d.contains(kLastChannelFullKey)) return nullptr;
  int64_t id = d.integer(kLastChannelFullKey);
  return id < 0 ? nullptr : channelWithId(static_cast<uint32_t>(id));
}

ChannelRef ChannelList::lastChannelOneseg() const {
  auto& d = quarn::UserDefaults::standard();
  if (!d.contains(kLastChannelOneKey)) return nullptr;
  int64_t id = d.integer(kLastChannelOneKey);
  return id < 0 ? nullptr : channelWithId(static_cast<uint32_t>(id));
}

ChannelRef ChannelList::lastChanneWithSegment(bool oneseg) const {
  return oneseg ? lastChannelOneseg() : lastChannelFullseg();
}

ChannelArray ChannelList::filteredChannelListALL() const {
  return select([](const Channel& c) { return c.isVisibleService(); });
}
ChannelArray ChannelList::filteredChannelListTR() const { return of_type(filteredChannelListALL(), kBroadcastTypeTR); }
ChannelArray ChannelList::filteredChannelListBS() const { return of_type(filteredChannelListALL(), kBroadcastTypeBS); }
ChannelArray ChannelList::filteredChannelListCS() const { return of_type(filteredChannelListALL(), kBroadcastTypeCS); }

// Playable instead of visible: service types 0xA1 and 0xA3 appear here but not in
// filteredChannelListTR.
ChannelArray ChannelList::filteredThreeDigitChannelListTR() const {
  return select([](const Channel& c) { return c.isPlayableService() && c.broadcastType() == kBroadcastTypeTR; });
}
ChannelArray ChannelList::filteredThreeDigitChannelListBS() const {
  return select([](const Channel& c) { return c.isPlayableService() && c.broadcastType() == kBroadcastTypeBS; });
}
ChannelArray ChannelList::filteredThreeDigitChannelListCS() const {
  return select([](const Channel& c) { return c.isPlayableService() && c.broadcastType() == kBroadcastTypeCS; });
}

std::optional<ChannelArray> ChannelList::filteredChannelListWithIndex(unsigned wave_index) const {
  // Absent marks an index out of range, whereas a wave without channels gives an empty list. The
  // check must come first because wave_type would turn such an index into TR.
  if (wave_index > 2) return std::nullopt;
  return of_type(filteredChannelListALL(), wave_type(wave_index));
}

std::optional<ChannelArray> ChannelList::filteredThreeDigitChannelListWithIndex(unsigned wave_index) const {
  if (wave_index > 2) return std::nullopt;
  BroadcastType type = wave_type(wave_index);
  return select([&](const Channel& c) { return c.isPlayableService() && c.broadcastType() == type; });
}

namespace {
// Ticks are read at the moment of the call; a later change does not alter a list already returned.
ChannelArray ticked(const ChannelArray& list) {
  ChannelArray out;
  for (const auto& c : list) {
    if (c->checked()) out.push_back(c);
  }
  return out;
}
}  // namespace

ChannelArray ChannelList::checkedChannelListALL() const { return ticked(filteredChannelListALL()); }
ChannelArray ChannelList::checkedChannelListTR() const { return ticked(filteredChannelListTR()); }
ChannelArray ChannelList::checkedChannelListBS() const { return ticked(filteredChannelListBS()); }
ChannelArray ChannelList::checkedChannelListCS() const { return ticked(filteredChannelListCS()); }
ChannelArray ChannelList::checkedChannelListTmm() const {
  return select([](const Channel& c) {
    return c.broadcastType() == kBroadcastTypeTmm && c.checked() && c.isVisibleService();
  });
}

// Takes BroadcastType values (1, 2, 4, 8), not wave indexes, so 2 means BS here and CS there. Any
// other number gives no list.
std::optional<ChannelArray> ChannelList::checkedChannelListWithBroadcastType(int64_t type) const {
  switch (type) {
    case kBroadcastTypeTR:
      return checkedChannelListTR();
    case kBroadcastTypeBS:
      return checkedChannelListBS();
    case kBroadcastTypeCS:
      return checkedChannelListCS();
    case kBroadcastTypeTmm:
      return checkedChannelListTmm();
  }
  return std::nullopt;
}

// Every visible TR service that is not one-segment, so service kinds 1 and 2 are included along
// with 0.
ChannelArray ChannelList::filteredChannelListFullseg() const {
  ChannelArray out;
  for (const auto& c : filteredChannelListTR()) {
    if (!c->isOneseg()) out.push_back(c);
  }
  return out;
}
ChannelArray ChannelList::filteredChannelListOneseg() const {
  ChannelArray out;
  for (const auto& c : filteredChannelListTR()) {
    if (c->isOneseg()) out.push_back(c);
  }
  return out;
}
ChannelArray ChannelList::checkedChannelListFullseg() const { return ticked(filteredChannelListFullseg()); }
ChannelArray ChannelList::checkedChannelListOneseg() const { return ticked(filteredChannelListOneseg()); }
ChannelArray ChannelList::filteredChannelListWithSegment(bool oneseg) const {
  return oneseg ? filteredChannelListOneseg() : filteredChannelListFullseg();
}
ChannelArray ChannelList::checkedChannelListWithSegment(bool oneseg) const {
  return oneseg ? checkedChannelListOneseg() : checkedChannelListFullseg();
}

// The overloads narrow the selection step by step, and each filters a copy of the whole preset
// table.
std::vector<quarn::Dictionary> ChannelList::presetChannelInfoWithRegion(const std::string& region) const {
  return select_rows(presetChannelInfos(), &region, nullptr, nullptr);
}
std::vector<quarn::Dictionary> ChannelList::presetChannelInfoWithRegion(const std::string& region,
                                                                        const std::string& prefecture) const {
  return select_rows(presetChannelInfos(), &region, &prefecture, nullptr);
}
std::vector<quarn::Dictionary> ChannelList::presetChannelInfoWithRegion(const std::string& region,
                                                                        const std::string& prefecture,
                                                                        const std::string& area) const {
  return select_rows(presetChannelInfos(), &region, &prefecture, &area);
}

std::vector<std::string> ChannelList::regions() const { return distinct(presetChannelInfos(), "region"); }
// Built from the selection for the region, so the result follows the table's order and leaves out
// rows without a prefecture.
std::vector<std::string> ChannelList::prefecturesWithRegion(const std::string& region) const {
  return distinct(presetChannelInfoWithRegion(region), "prefecture");
}
std::vector<std::string> ChannelList::areasWithRegion(const std::string& region, const std::string& prefecture) const {
  return distinct(presetChannelInfoWithRegion(region, prefecture), "area");
}

// Two passes make a code from 10 to 62 win over one from 1 to 6 wherever the rows stand: codes 3
// and then 27 give 27. With neither the result is -1.
int64_t ChannelList::areaCodeWithRegion(const std::string& region, const std::string& prefecture,
                                        const std::string& area) const {
  auto rows = presetChannelInfoWithRegion(region, prefecture, area);
  for (const auto& r : rows) {
    int64_t code = plist::integer(r, "areaCode");
    // The unsigned bounds widen to int64_t here, so a negative code compares as negative and is
    // refused.
    if (code >= kFirstAreaCode && code <= kLastAreaCode) return code;
  }
  for (const auto& r : rows) {
    int64_t code = plist::integer(r, "areaCode");
    if (code >= 1 && code <= 6) return code;
  }
  return -1;
}

// Makes new Channel objects on each call, so ticks set on one result do not appear in the next.
// Tmm rows have number 0 and therefore come first, in table order thanks to the stable sort.
ChannelArray ChannelList::presetChannelListWithRegion(const std::string& region, const std::string& prefecture,
                                                      const std::string& area) const {
  ChannelArray out;
  for (const auto& r : presetChannelInfoWithRegion(region, prefecture, area)) out.push_back(Channel::channelWithInfo(r));
  std::stable_sort(out.begin(), out.end(),
                   [](const ChannelRef& a, const ChannelRef& b) { return a->compareToThreeDigitNumber(*b) < 0; });
  return out;
}

// Accepts leading blanks and an optional 0x prefix and ignores text after the digits: "0x7FE8"
// gives 32744. On failure *out keeps its value, so callers set a default beforehand.
bool ChannelList::tryParseHexFromString(const std::string& text, uint32_t* out) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  // strtoull would itself accept a sign or return 0 for text without digits; requiring a digit
  // here rules out both.
  if (!isxdigit(static_cast<unsigned char>(*s))) return false;
  unsigned long long v = std::strtoull(s, nullptr, 16);
  if (out) *out = static_cast<uint32_t>(v);
  return true;
}

// Turns each line into up to two rows, one per segment, with the keys that
// Channel::channelWithInfo reads. Commas always separate, as quotes have no special meaning.
std::vector<quarn::Dictionary> ChannelList::parsePresetTable(const std::string& csv) {
  std::vector<quarn::Dictionary> rows;
  for (const std::string& line : split(csv, "\r\n")) {
    std::vector<std::string> f = split(line, ",");
    // Drops short lines, including the empty piece after a final line end. Index 13 is the highest
    // one read below, so 14 fields are the minimum.
    if (f.size() < 14) continue;
    quarn::Dictionary base;
    base["region"] = f[0];
    base["prefecture"] = f[1];
    base["area"] = f[2];
    const int64_t key = leading_integer(f[3]);
    base["remoteControlKeyId"] = key;
    base["phyNumber"] = leading_integer(f[4]);
    base["frequency"] = leading_integer(f[5]);
    base["tsName"] = f[6];
    uint32_t onid = 0;
    const bool has_network = tryParseHexFromString(f[7], &onid);
    // Without a readable network id the key is left out; channelWithInfo then reads 0, which makes
    // the channel TR.
    if (has_network) base["originalNetworkId"] = int64_t{onid & 0xFFFF};
    base["areaCode"] = leading_integer(f[10]);
    base["serviceName"] = f[12];
    uint32_t tsid = 0;
    tryParseHexFromString(f[13], &tsid);
    base["transportStreamId"] = int64_t{tsid & 0xFFFF};
    // Fixed values the table has no column for. Preset channels start out ticked and with branch
    // 0.
    base["intensity"] = 100;
    base["branchNumber"] = 0;
    base["checked"] = true;
    const bool tmm = has_network && onid == 0x200;
    for (int segment = 0; segment < 2; ++segment) {
      uint32_t sid = 0;
      // Columns 8 and 9 hold the service ids of the two segments. An empty, unreadable or zero one
      // means that the segment has no row.
      if (!tryParseHexFromString(f[8 + segment], &sid) || sid == 0) continue;
      quarn::Dictionary row = base;
      row["serviceId"] = int64_t{sid & 0xFFFF};
      // Type 0x01 is among the visible types. 0xC0 is not, so a one-segment row becomes visible
      // only through its service id.
      row["serviceType"] = segment == 0 ? 0x01 : 0xC0;
      // Key 1 with service 0x0400 gives 1 * 10 + 1 + 0 + 0 = 11. Service 0x0580 has 3 in bits 7
      // and 8 and gives 11 + 600 = 611, which threeDigitAndBranchString shows as "011". Tmm gets
      // 0, which prints as no number.
      const int64_t number = tmm ? 0 : key * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200;
      row["threeDigitNumbr"] = number;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace mirsk
