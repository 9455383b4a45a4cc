// ReservationItemManager: the application's one store of the connected tuner's reservations.
// It mirrors the tuner's reservation list (fetched and changed through Control), keeps apart the
// reservations preparing to record and those recording now, and is the one road by which the
// windows, the lists, the guide and the JSON bridge create, change and delete reservations; it
// tells the rest of the application what appeared, changed or vanished by notifications.
// Besides the list it works out each reservation's scheduled occurrences within the guide's
// eight days, the programme-to-reservation look-up, the overlap flags, and the checks made
// before a reservation is stored. Defined by the reservations interface (tv-app/ui/reservations).
//
// Threads: confined to the main thread. The tuner's change event ("ReservationNotification",
// any thread) is moved to the main thread before the reload; callers on other threads post to
// the main queue. The calls to Control block the main thread until the tuner answers (bounded
// by the control point's SOAP time-out, which answers as a refusal). The collections are kept
// under one lock all the same, so that the read-only queries (the recording sets, the lists)
// are safe from the model's threads; no call to Control or to the guide runs under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/reservation_item.h"

namespace mirsk {

// Posted by the receiver model when the tuner's reservation list changed (any thread).
inline constexpr const char* kReservationNotification = "ReservationNotification";
inline constexpr const char* kReservationItemDidReloadNotification = "ReservationItemDidReloadNotification";
inline constexpr const char* kReservationItemDidCreateNotification = "ReservationItemDidCreateNotification";
inline constexpr const char* kReservationItemDidUpdateNotification = "ReservationItemDidUpdateNotification";
inline constexpr const char* kReservationItemDidDeleteNotification = "ReservationItemDidDeleteNotification";
inline constexpr const char* kReservationItemDidCreateForUINotification = "ReservationItemDidCreateForUINotification";
inline constexpr const char* kReservationItemDidUpdateForUINotification = "ReservationItemDidUpdateForUINotification";
inline constexpr const char* kReservationItemDidDeleteForUINotification = "ReservationItemDidDeleteForUINotification";
inline constexpr const char* kRecordingReservationItemIncreasedNotification =
    "RecordingReservationItemIncreasedNotification";
// User-info keys: the reservation's info dictionary (ReservationItem::info); the recording set as
// an array of info dictionaries and the newly recording one.
inline constexpr const char* kReservationItemKey = "reservationItem";
inline constexpr const char* kRecordingReservationItemsKey = "recordingReservationItems";
inline constexpr const char* kIncreasedRecordingReservationItemKey = "increasedRecordingReservationItem";

using ReservationItems = std::vector<ReservationItemRef>;

class ReservationItemManager {
 public:
  // What the manager asks of Control and the guide. quarn-tv's start-up sets Control's; tests set
  // fakes. A missing function answers as a failed request.
  struct Sources {
    // The tuner's reservations of every type; none when the request fails.
    std::function<std::optional<ReservationItems>()> reservationList;
    // The reservation as the tuner answered it, or null when refused.
    std::function<ReservationItemRef(const ReservationItem&)> createReservation;
    std::function<ReservationItemRef(const ReservationItem&)> updateReservation;
    std::function<ReservationItemRef(const ReservationItem&)> deleteReservation;
    // 0 and the state written (0 no storage, 1 not initialised, 2 ready), or non-zero.
    std::function<uint32_t(uint8_t* state)> getStorageState;
    // 0 and the free megabytes written, or non-zero.
    std::function<uint32_t(int64_t* freeMegabytes)> getStorageCapacity;
    // The cloud quota {"TotalSize", "UsedSize"} in bytes (both 0 without an account).
    std::function<quarn::Dictionary()> storageQuota;
    // The guide's day list 0..7 of a service (null when it has none); default the guide store.
    std::function<EPGDayListRef(uint16_t original_network_id, uint16_t service_id, size_t index)> guideDayList;
    // The number of recordings; default the list of recordings.
    std::function<size_t()> recordingCount;
  };
  // How the manager reaches the main thread (default the main queue) and shows the duplicate
  // warning of a create (default an alert queued on the main thread with the key's text).
  struct Hooks {
    std::function<void(std::function<void()>)> mainAsync;
    std::function<void(const std::string& message_key)> alert;
  };

  // The one manager; the first call makes it and starts observing the tuner's and the guide's
  // change notifications. Nothing is fetched until the first change or an explicit reload.
  static ReservationItemManager& sharedInstance();
  // Tests: drops the manager (its observers go); the next call makes a new one.
  static void destroySharedInstance();
  // Kept across destroySharedInstance.
  static void setSources(Sources sources);
  static void setHooksForTesting(Hooks hooks);

  // --- The list ---
  // The full refresh: the list from the tuner (with the per-reservation notifications), the
  // overlap flags, the programme look-up, then "ReservationItemDidReloadNotification". A failed
  // list request keeps the previous list and sets, posts nothing and answers false.
  bool reload();
  ReservationItems reservationItems() const;
  size_t count() const;
  void addReservationItem(const ReservationItemRef& item);
  // The stored reservation, or null when refused (or for a null argument). With
  // checkDuplication a clash with existing reservations queues a warning; the create goes on.
  ReservationItemRef createReservationItem(const ReservationItemRef& item, bool checkDuplication);
  // Replaces the listed reservation that is the object or has its object id.
  ReservationItemRef updateReservationItem(const ReservationItemRef& item);
  // Non-null when the tuner accepted; the object leaves the list.
  ReservationItemRef deleteReservationItem(const ReservationItemRef& item);
  // The same delete from a worker thread (a list pane's queue): the tuner's request blocks the
  // calling thread, and an accepted delete's bookkeeping (the list, the look-up, the
  // notification) is then queued to the main thread. Answers whether the tuner accepted.
  static bool deleteReservationItemFromWorker(const ReservationItemRef& item);
  void deleteAllReservationItem();
  // The standard order.
  ReservationItems sortedReservationItems() const;
  // By a sort key 0..8 (any other sorts by date), every descriptor in the one direction.
  ReservationItems sortedReservationItems(int64_t key, bool ascending) const;
  // "reservationSortKeyDate" 0 ... "reservationSortKeyDuplication" 8; any other name 0.
  static int64_t convertSortKeyNameToKey(const std::string& name);
  // The first reservation in the standard order whose object id read as hexadecimal is id.
  ReservationItemRef reservationItemWithObjectId(uint32_t id) const;
  ReservationItems recordingReservationItems() const;
  ReservationItems preparingRecordingReservationItems() const;
  ReservationItemRef recordingReservationItem() const;
  ReservationItemRef preparingRecordingReservationItem() const;
  // A listed reservation (types 1 and 2) is recording.
  bool isRecording() const;
  // The programme is being recorded now.
  bool isRecordingEpgItem(const EPGItemRef& item) const;
  // The steps of a reload (none empties); each answers true.
  bool setReservationItems(const std::optional<ReservationItems>& items);
  bool setRecordingReservationItems(const std::optional<ReservationItems>& items);
  bool setPreparingRecordingReservationItems(const std::optional<ReservationItems>& items);
  // The observers' work on the main thread.
  void reservationNotificationOnMainThread();
  void epgItemDidReloadNotification();

  // --- Scheduled occurrences, look-up and overlaps ---
  // The programme method for type 2, the manual one for type 1, none for any other type.
  std::optional<ReservationItems> scheduledReservationItemsWithReservationItem(const ReservationItemRef& item) const;
  ReservationItems scheduledReservationItemsByEpgWithReservationItem(const ReservationItemRef& item) const;
  std::optional<ReservationItems> scheduledReservationItemsByManualWithReservationItem(
      const ReservationItemRef& item) const;
  void cacheScheduledReservationItemsEventId();
  void addScheduledReservationItemsEventIdCacheWithReservationItem(const ReservationItemRef& item);
  void deleteScheduledReservationItemsEventIdCacheWithReservationItem(const ReservationItemRef& item);
  ReservationItemRef reservationItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id,
                                                          uint16_t event_id) const;
  bool isDuplicatedWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id, uint16_t event_id) const;
  // The existing reservations that clash with one being made; none for null or a reservation
  // without recordings left.
  std::optional<ReservationItems> duplicatedReservationItemsWithReservationItem(const ReservationItemRef& item) const;
  void reloadDuplicatedReservationItems();
  void reloadDuplicatedReservationItemsFotSingleRec();
  std::optional<std::vector<ReservationItems>> duplicatedReservationItems() const;

  // --- Checks before storing ---
  // 0 may be stored; 1 preparing, 2 recording (edits); 3 no storage, 4 not initialised; 5 not
  // enough space; 6 recordings at the limit, 7 reservations at the limit (new ones); 8 a
  // reservation with the same start and end.
  int checkReservation(const ReservationItemRef& item, bool isEdit, bool checkDuplication, bool useCloudStorage);
  // The message key of a check code ("RS-EA-001" ...), empty for 0 and unknown codes.
  static std::string reservationErrorKey(int code);
  bool isNoStorage();
  bool isUninitialized();
  // Expected bytes of the pending recordings within the guide's span, cached until the next
  // reload (of the list or of the guide).
  uint64_t bytes();
  uint64_t hddBytes();
  uint64_t cloudBytes();
  bool isCapacityOverWithNewReservation(const ReservationItemRef& item);
  bool isCapacityOverWithEditReservation(const ReservationItemRef& item);
  bool isRecordingCountOver();
  bool isReservationCountOver() const;
  bool isDuplicatedWithStartTime(const std::optional<quarn::Date>& start, const std::optional<quarn::Date>& end) const;
  bool isDuplicatedWithStartTime(const std::optional<quarn::Date>& start, const std::optional<quarn::Date>& end,
                                 const std::optional<std::string>& objectId) const;

  ReservationItemManager(const ReservationItemManager&) = delete;
  ReservationItemManager& operator=(const ReservationItemManager&) = delete;

 private:
  ReservationItemManager();
  ~ReservationItemManager();

  // The main-thread part of an accepted delete.
  void didDeleteReservationItem(const ReservationItemRef& item);
  void post(const char* name, quarn::Value user_info = {});
  void postItem(const char* name, const ReservationItemRef& item);
  void makeSizesStale();
  uint64_t freeCloudBytes();
  int64_t freeDiskMegabytes();
  // The reserved bytes afresh, without the edited reservation.
  uint64_t reservedBytesWithout(const ReservationItemRef& item, bool cloud) const;
  std::vector<std::string> eventIdKeys(const ReservationItemRef& item) const;

  static constexpr uint64_t kStale = ~uint64_t{0};

  mutable std::mutex lock_;  // the collections and caches below
  ReservationItems reservationItems_;
  ReservationItems recordingReservationItems_;
  ReservationItems preparingRecordingReservationItems_;
  ReservationItemRef recordingReservationItem_;
  ReservationItemRef preparingRecordingReservationItem_;
  std::optional<std::vector<ReservationItems>> duplicatedReservationItems_;
  std::unordered_map<std::string, ReservationItemRef> scheduledReservationItemsEventId_;
  uint64_t bytes_ = kStale, hddBytes_ = kStale, cloudBytes_ = kStale;

  quarn::NotificationCenter::ObserverId reservationObserver_ = 0;
  quarn::NotificationCenter::ObserverId epgObserver_ = 0;
};

}  // namespace mirsk
