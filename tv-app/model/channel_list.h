// ChannelList: the application's one channel store: the current list of the connected
// tuner's area, the current channel, a copy of the list per area code, the table of short
// channel ids and the preset channel table (resource "channellist.csv"). It offers the
// filtered and ticked views, looks channels up by every id the system passes around and keeps
// the ticks and the per-area lists in the application's user defaults.
//
// Thread safety: the list, the current channel, the per-area map and the preset table are
// read and written under the store's (recursive) lock; the short-id table has a lock of its
// own. Views and look-ups take the list once and work on that copy. Observers of "channels"
// and "currentChannel" are told on the thread that makes the change, inside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"

namespace mirsk {


inline constexpr const char* kChannelCheckedInfoKey = "channelCheckedInfo";
inline constexpr const char* kLastChannelFullKey = "UDKeyForLastChannelFull";
inline constexpr const char* kLastChannelOneKey = "UDKeyForLastChannelOne";
// The defaults key of an area's list ("ChannelListWithAreaCode_%tu").
std::string channelListKeyForAreaCode(unsigned area_code);

class ChannelList {
 public:
  // The one store, created once whichever threads ask first.
  static ChannelList& sharedInstance();

  struct ShortIdEntry {
    uint16_t shortChannelRefId;
    uint32_t channelRefId;
  };
  // Observers get the key ("channels" or "currentChannel") and whether the change is about to
  // happen (true) or has happened (false).
  using Observer = std::function<void(const std::string& key, bool prior)>;
  int addObserver(Observer observer);
  void removeObserver(int token);

  // Returns the store to the state of a new one: no list, no current channel, empty per-area
  // map and short-id table, the counter at `counter`, the preset table read again. Observers
  // stay. For tests, which share the process's one store.
  void reset(uint16_t counter = 1);

  std::optional<ChannelArray> channels() const;
  void setChannels(std::optional<ChannelArray> list);
  ChannelRef currentChannel() const;
  void setCurrentChannel(ChannelRef channel);
  std::vector<quarn::Dictionary> presetChannelInfos() const;
  std::map<unsigned, ChannelArray> channelLists() const;
  std::vector<ShortIdEntry> arrayForShortChannelRefId() const;

  void setChannelList(std::optional<ChannelArray> list, unsigned area_code);
  std::optional<ChannelArray> channelListWithAreaCode(unsigned area_code) const;
  void loadChannelList();
  void clearAll();
  void saveChannelCheckedInfo();

  uint16_t getShortChannelRefIdFromChannelRefId(uint32_t channel_ref_id);

  ChannelRef channelWithId(uint32_t channel_ref_id) const;
  ChannelRef channelWithShortChannelRefId(uint16_t short_id) const;
  ChannelRef channelWithServiceId(uint16_t service_id, uint16_t original_network_id) const;
  ChannelRef channelWithServiceIdBroadcast(uint16_t service_id, unsigned wave_index) const;
  ChannelArray channelsWith(uint16_t three_digit_number, unsigned wave_index) const;
  // A new copy of the last playable channel of the wave with that number and branch.
  ChannelRef channelWith(uint16_t three_digit_number, uint8_t branch, unsigned wave_index) const;
  ChannelArray channelListWithIndex(unsigned index) const;
  ChannelRef ChannelWithAnotherSegment(const Channel& channel) const;
  ChannelRef lastChannelFullseg() const;
  ChannelRef lastChannelOneseg() const;
  ChannelRef lastChanneWithSegment(bool oneseg) const;

  ChannelArray filteredChannelListALL() const;
  ChannelArray filteredChannelListTR() const;
  ChannelArray filteredChannelListBS() const;
  ChannelArray filteredChannelListCS() const;
  ChannelArray filteredThreeDigitChannelListTR() const;
  ChannelArray filteredThreeDigitChannelListBS() const;
  ChannelArray filteredThreeDigitChannelListCS() const;
  std::optional<ChannelArray> filteredChannelListWithIndex(unsigned wave_index) const;
  std::optional<ChannelArray> filteredThreeDigitChannelListWithIndex(unsigned wave_index) const;
  ChannelArray checkedChannelListALL() const;
  ChannelArray checkedChannelListTR() const;
  ChannelArray checkedChannelListBS() const;
  ChannelArray checkedChannelListCS() const;
  ChannelArray checkedChannelListTmm() const;
  std::optional<ChannelArray> checkedChannelListWithBroadcastType(int64_t type) const;
  ChannelArray filteredChannelListFullseg() const;
  ChannelArray filteredChannelListOneseg() const;
  ChannelArray checkedChannelListFullseg() const;
  ChannelArray checkedChannelListOneseg() const;
  ChannelArray filteredChannelListWithSegment(bool oneseg) const;
  ChannelArray checkedChannelListWithSegment(bool oneseg) const;

  std::vector<quarn::Dictionary> presetChannelInfoWithRegion(const std::string& region) const;
  std::vector<quarn::Dictionary> presetChannelInfoWithRegion(const std::string& region,
                                                             const std::string& prefecture) const;
  std::vector<quarn::Dictionary> presetChannelInfoWithRegion(const std::string& region, const std::string& prefecture,
                                                             const std::string& area) const;
  std::vector<std::string> regions() const;
  std::vector<std::string> prefecturesWithRegion(const std::string& region) const;
  std::vector<std::string> areasWithRegion(const std::string& region, const std::string& prefecture) const;
  int64_t areaCodeWithRegion(const std::string& region, const std::string& prefecture,
                             const std::string& area) const;
  ChannelArray presetChannelListWithRegion(const std::string& region, const std::string& prefecture,
                                           const std::string& area) const;

  static bool tryParseHexFromString(const std::string& text, uint32_t* out);
  // The info dictionaries of a preset table's text (lines "\r\n", fields ",").
  static std::vector<quarn::Dictionary> parsePresetTable(const std::string& csv);
  // Whether two lists hold the same channels by isContentEqual, in any order.
  static bool channelsEqual(const std::optional<ChannelArray>& current, const std::optional<ChannelArray>& list);

  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

 private:
  ChannelList();
  void notify(const std::string& key, bool prior);
  template <typename Pred>
  ChannelArray select(Pred pred) const;

  mutable std::recursive_mutex mutex_;
  std::optional<ChannelArray> channels_;
  ChannelRef currentChannel_;
  std::map<unsigned, ChannelArray> channelLists_;
  std::vector<quarn::Dictionary> presetChannelInfos_;

  mutable std::mutex shortIdMutex_;
  std::vector<ShortIdEntry> shortIds_;
  std::unordered_map<uint32_t, size_t> shortIdIndex_;  // channelRefId -> its entry
  std::set<uint16_t> usedShortIds_;
  uint16_t shortIdCounter_ = 1;

  std::mutex observerMutex_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
};

}  // namespace mirsk
