// EPGItemManager: the application's one store of the programme guide, one EPGItems per service.
// It fills itself from the receiver model when the engine reports a changed guide and when the
// tuner is connected (a full reload, one service every 200 ms, on a worker thread of its own), keeps the guide over
// restarts in the user defaults ("epgItems"), answers the guide's queries and tells the views
// when it changed.
//
// Threads: the store array is guarded by one lock, taken by every query, reload, save
// snapshot, load and clearing. Entries are never changed in place (a reload replaces an entry,
// re-basing replaces an entry's day lists whole), so a day list handed out stays valid without
// the lock. Full reloads run one at a time on one worker; the asks that come while one runs
// make one more reload after it, however many they are. Each store change a reload makes runs
// on the main thread while the worker waits. The singleton lives until the process ends, whose
// exit handler stops and joins the worker (a reload still running would otherwise call the main
// queue while static destruction takes it down); tests drop it earlier with
// destroySharedInstance, which does the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"

namespace mirsk {

inline constexpr const char* kEpgItemDidReloadNotification = "EpgItemDidReloadNotificationName";
inline constexpr const char* kEpgTableVeiewReloadNotification = "EpgTableVeiewReloadNotificationName";
inline constexpr const char* kEpgNotification = "EpgNotification";
inline constexpr const char* kProgramUpdateWithServiceIdNotification = "ProgramUpdateWithServiceIdNotification";
inline constexpr const char* kEpgItemsDefaultsKey = "epgItems";

class EPGItemManager {
 public:
  // Where the guide comes from: Control's programme list of a service (the next eight days;
  // none when the engine has none or the request fails) and the dictionary of the programme on
  // air on the current channel. quarn-tv's start-up sets Control's; tests set their own.
  struct Sources {
    std::function<std::optional<EPGDayList>(uint16_t original_network_id, uint16_t service_id)> programList;
    std::function<std::optional<quarn::Dictionary>()> eventInfo;
  };
  // How the store reaches the main thread, a delay and the background queue (defaults: the main
  // queue and the global queue), and the pause between services of a full reload.
  struct Hooks {
    std::function<void(std::function<void()>)> mainAsync;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> mainAfter;
    std::function<void(std::function<void()>)> background;
    std::chrono::milliseconds servicePause{200};
  };

  // The one store; the first call makes it (it starts loading the saved guide).
  static EPGItemManager& sharedInstance();
  // Tests: stops and joins the workers and drops the store; the next call makes a new one.
  static void destroySharedInstance();
  // Kept across destroySharedInstance.
  static void setSources(Sources sources);
  static void setHooksForTesting(Hooks hooks);

  // A copy of the store array (entries shared), for a search.
  std::vector<EPGItemsRef> epgItems() const;
  int64_t currentDateIndex() const;
  void setCurrentDateIndex(int64_t index);

  // The day list of the service's entry; null without an entry.
  EPGDayListRef epgItemsWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id, size_t index) const;
  // Wave selector 1 terrestrial, 2 BS, 3 CS, other all: the day lists of the ticked channels.
  EPGDayList epgItemsWithBroadcastWaveIndex(int selector, size_t index) const;
  // Per day index, the programmes of every entry that filterByGenre keeps.
  std::vector<EPGDayList> epgItemsWithGenre(uint8_t genre) const;
  // The day-0 programme that started strictly before now and ends at or after now.
  EPGItemRef currentEpgItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id) const;
  EPGItemRef currentEpgItemWithChannel(const Channel& channel) const;
  // By wave index (0 terrestrial, 1 BS, 2 CS) of the entry's network id and service id.
  EPGItemRef currentEpgItemWithBroadcastWaveIndex(int wave_index, uint16_t service_id) const;
  EPGDayList currentEpgItemsWithBroadcastWaveIndex(int selector) const;
  // The first item of day lists 0 to 7 with the event id.
  EPGItemRef epgItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id, uint16_t event_id) const;
  bool isWatchingEpgItem(const EPGItemRef& item) const;

  // Broadcast type (1, 2, 4, 8) and service id: the service's entry from Control's list.
  void reloadEpgItemsWithBroadcastWaveIndex(int64_t broadcast_type, uint16_t service_id);
  // Re-bases every entry on the current broadcast day.
  void reloadData();
  void saveEpgItemsIfIdle();
  void saveEpgItems();
  bool loadEpgItems();

  // Tests: waits until no full reload runs (true) or the time has passed, running the main
  // queue meanwhile when called on the main thread.
  bool waitForReloads(std::chrono::milliseconds limit);

  struct Core;  // the state background work shares
  EPGItemManager(const EPGItemManager&) = delete;
  EPGItemManager& operator=(const EPGItemManager&) = delete;

 private:
  EPGItemManager();
  ~EPGItemManager();
  // A full reload on a new worker (runs one at a time).
  void startFullReload();
  void fullReload();

  std::shared_ptr<Core> core_;
};

// Items whose genre is the given one and that have not ended; with 255 a copy of all.
EPGDayList filterByGenre(const EPGDayList& items, uint8_t genre);
// Items that have not ended and whose title, description, main or sub genre name holds the
// word (lowercase, half-width); with an empty word a copy of all.
EPGDayList filterByWord(const EPGDayList& items, const std::optional<std::string>& word);
// Start, then end, then wave index, then channel number and branch: -1 a first, 1 b first, 0.
int epgCompare(const EPGItem& a, const EPGItem& b);

}  // namespace mirsk
