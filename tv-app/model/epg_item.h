// The programme guide's items as the model, the guide and the recordings share them: EPGItem
// (one programme of one service, or a filler item covering a span without programme) and
// EPGItems (the guide of one service in eight day lists of the broadcast day, which begins at
// the guide's first hour in Japan time). The model builds items from the engine's programme
// records; the guide (tv-app/ui/epg) defines these classes and keeps the store.
//
// Items never change after they are made, apart from their caches (the decoded main genre, the
// resolved shared event, the start-minute text), which are safe from any thread. An EPGItems
// keeps its eight day lists as one immutable snapshot; re-basing replaces the snapshot whole,
// so a reader holding a day list keeps a valid one without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/shared_slot.h"

namespace mirsk {

// The hour (Japan time) at which a broadcast day, each day list and the guide window's hour
// scale begin; the daily re-base comes at 05:01.
inline constexpr int kGuideFirstHour = 5;
inline constexpr int kGuideDayCount = 8;
inline constexpr double kGuideDaySeconds = 86400;
inline constexpr uint8_t kNoGenre = 255;

// The guide's present moment (UTC seconds): the process's clock (the shared test clock when one
// is in force), or what a test installs; an empty function restores the default.
double guideNow();
void setGuideNowForTesting(std::function<double()> now);

class EPGItem;
using EPGItemRef = std::shared_ptr<const EPGItem>;
using EPGDayList = std::vector<EPGItemRef>;
using EPGDayListRef = std::shared_ptr<const EPGDayList>;

class EPGItem {
 public:
  // From an info dictionary ("startTime" a date, "duration", "exist", and for programmes the
  // ids, texts, component arrays, genre bytes and conditional-access bytes); absent keys read
  // as 0, NO or none.
  static EPGItemRef epgItemWithInfo(const quarn::Dictionary& info);
  // A filler item: no programme from start for duration seconds.
  static EPGItemRef fillerItem(double start, int64_t duration);
  // The inverse dictionary, from the item's own fields (not those of a shared event).
  quarn::Dictionary info() const;

  // The keyed archive: one dictionary with the archive's keys (dates as seconds since 1970,
  // numbers as numbers, the shared event as a nested archive); the fuzzy title is not kept.
  quarn::Dictionary encodeWithCoder() const;
  // Null when the value is not an archive dictionary.
  static EPGItemRef initWithCoder(const quarn::Value& archive);

  bool exist() const { return exist_; }
  uint16_t eventId() const { return eventId_; }
  bool share() const { return share_; }
  uint16_t refer_serviceId() const { return refer_serviceId_; }
  uint16_t refer_eventId() const { return refer_eventId_; }
  const std::optional<quarn::Date>& startTime() const { return startTime_; }
  int64_t duration() const { return duration_; }
  // startTime + duration; none without a start.
  std::optional<quarn::Date> endTime() const;
  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t serviceId() const { return serviceId_; }

  // Content: for a shared event, the referenced item's (none or 0 while it is not found).
  std::optional<std::string> eventName() const;
  std::optional<std::string> fuzzyEventName() const;
  std::optional<std::string> eventDescription() const;
  std::optional<quarn::Array> component_video() const;
  std::optional<quarn::Array> component_audio() const;
  std::optional<quarn::Array> component_subtitle() const;
  std::optional<quarn::Array> items() const;
  // The genre bytes as {"main": byte >> 4, "sub": byte & 15} dictionaries; bytes above 0xBF
  // are skipped.
  quarn::Array genres() const;
  uint8_t rating() const;
  uint8_t ca_pay_service() const;
  uint8_t ca_available() const;
  // The first main genre, decoded once; 255 when there is none.
  uint8_t genre() const;
  std::optional<std::string> genreString() const;

  // The referenced item of a shared event, looked up in the guide store until found; none for
  // an item that is not shared.
  EPGItemRef sharedEpgItem() const;
  void setSharedEpgItem(EPGItemRef item) const;

  ChannelRef channel() const;
  uint16_t threeDigitNumber() const;
  std::optional<std::string> serviceName() const;
  // 0 terrestrial, 1 BS, 2 CS, from the network id.
  int broadcastWaveIndex() const;
  std::string broadcastWaveString() const;

  // 0 before the start (or without one), 1 on air, 2 ended; the end counts as ended.
  int onAirState() const;
  // Whether the guide draws this programme's genre colour (the ticked genres of the pane).
  bool drawsGenre() const;
  // Labels in Japan time.
  std::string dateLabelString() const;
  std::string minuteString() const;
  std::string epgItemInfoDateLabelString() const;
  std::string epgItemInfoDateServiceLabelString() const;

  EPGItem(const EPGItem&) = delete;
  EPGItem& operator=(const EPGItem&) = delete;
  EPGItem() = default;

 private:
  friend struct EPGItemAccess;

  bool exist_ = false;
  uint16_t eventId_ = 0;
  bool share_ = false;
  uint16_t refer_serviceId_ = 0;
  uint16_t refer_eventId_ = 0;
  std::optional<std::string> eventName_;
  std::optional<std::string> fuzzyEventName_;
  std::optional<quarn::Date> startTime_;
  int64_t duration_ = 0;
  std::optional<std::string> eventDescription_;
  std::optional<quarn::Array> component_video_;
  std::optional<quarn::Array> component_audio_;
  std::optional<quarn::Array> component_subtitle_;
  std::optional<quarn::Array> items_;
  std::optional<quarn::Array> genres_;  // the stored bytes
  uint8_t rating_ = 0;
  uint8_t ca_pay_service_ = 0;
  uint8_t ca_available_ = 0;
  uint16_t originalNetworkId_ = 0;
  uint16_t serviceId_ = 0;
  mutable SharedSlot<const EPGItem> sharedEpgItem_;
  mutable std::atomic<uint8_t> genre_{kNoGenre};
  mutable std::mutex minuteLock_;
  mutable std::optional<std::string> minuteString_;
};

// Compares the start times of two items (a missing start counts as the earliest).
bool epgStartsBefore(const EPGItem& a, const EPGItem& b);

class EPGItems;
using EPGItemsRef = std::shared_ptr<const EPGItems>;

class EPGItems {
 public:
  // The eight day lists from the items (any order), built on the current broadcast day; a
  // service without items has no lists.
  static EPGItemsRef epgItemsWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id,
                                                   const EPGDayList& items);
  // Keyed archive: {"originalNetworkId", "serviceId", "epgItemsPerIndex": [[item archive]...]}.
  quarn::Dictionary encodeWithCoder() const;
  // Restored and re-based at once; null when the value is not an archive dictionary.
  static EPGItemsRef initWithCoder(const quarn::Value& archive);

  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t serviceId() const { return serviceId_; }
  // The day list of index 0..7; null at or beyond the number of lists and without lists.
  EPGDayListRef epgItemsAtIndex(size_t index) const;
  // All eight lists at once (one snapshot), or null.
  std::shared_ptr<const std::vector<EPGDayListRef>> epgItemsPerIndex() const { return lists_.load(); }
  // Re-bases the lists on the current broadcast day: lists of days that are over go, empty ones
  // are appended up to eight. Replaces the snapshot whole.
  void reloadData() const;

  // The start of the broadcast day that holds `now` (UTC seconds): the guide's first hour, Japan
  // time.
  static double broadcastDayStart(double now);

  EPGItems(const EPGItems&) = delete;
  EPGItems& operator=(const EPGItems&) = delete;
  EPGItems(uint16_t original_network_id, uint16_t service_id) : originalNetworkId_(original_network_id), serviceId_(service_id) {}

 private:
  uint16_t originalNetworkId_;
  uint16_t serviceId_;
  mutable SharedSlot<const std::vector<EPGDayListRef>> lists_;
};

// The guide store's look-up of a programme by its ids (the first day list 0 to 7 that holds the
// event); null when the store has none or has not been made (the look-up does not make it).
// Safe from any thread.
EPGItemRef guideItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id, uint16_t event_id);
// The guide store's programme on air now on the service (its day-0 list); null when none.
EPGItemRef guideCurrentItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id);
// The guide store's day list 0..7 of a service; null when it has none or has not been made.
EPGDayListRef guideDayListWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id, size_t index);
// The guide store's queries by wave selector (1 terrestrial, 2 BS, 3 CS, any other all) over the
// ticked channels: the programmes on air now, and the day list 0..7 of each; and per day index
// the programmes of a main genre that have not ended (255: every programme). Empty when the
// store has none or has not been made (they do not make it).
EPGDayList guideCurrentItemsWithBroadcastWaveIndex(int selector);
EPGDayList guideItemsWithBroadcastWaveIndex(int selector, size_t index);
std::vector<EPGDayList> guideItemsWithGenre(uint8_t genre);
// Makes the guide store when there is none yet (it starts loading its saved copy).
void makeGuideStore();
// Where the guide store asks for a service's programmes and for the programme on air (the
// model installs Control's at its start; kept while the store is remade).
void setGuideStoreSources(
    std::function<std::optional<EPGDayList>(uint16_t original_network_id, uint16_t service_id)> programList,
    std::function<std::optional<quarn::Dictionary>()> eventInfo);

}  // namespace mirsk
