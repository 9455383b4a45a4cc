// The content-directory cache of the chosen media server: its three channel lists, its
// recordings (one container, or per day container in multi-directory mode), mail, receiver
// messages, information and state items, recording schedules, and the logo, thumbnail and
// programme-guide files downloaded for it. A container is re-parsed only when the update id
// the server reports differs from the one it holds ("-1" until the first good parse).
//
// Every container and every file map has its own recursive lock; each operation takes exactly
// one and holds it for the whole operation, so readers see the old or the new content, never a
// half-parsed one. A Browse result that does not parse leaves its container and update id as
// they were; a missing result (null text) empties the list and stores the given id.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/network-tuner/cds_records.h"
#include "tv-app/network-tuner/item_parser.h"
#include "tv-app/receiver/runtime/cl_thread.h"

// The server's container ids.
enum CdsContainerType : int32_t {
  kCdsTerrestrial = 10,
  kCdsBs = 11,
  kCdsCs = 12,
  kCdsRecordings = 20,
  kCdsRecordingsByDay = 21,
  kCdsMail = 30,
  kCdsReceiverMessages = 31,
  kCdsInformation = 32,
  kCdsState = 33,
};

struct BzContainer {
  std::string updateId = "-1";
};

struct BzChannelGroupUnit {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzVideoBroadcast> items;
};

struct BzChannelGroup {
  BzContainer container;
  BzChannelGroupUnit units[3];  // terrestrial, BS, CS
};

// One day's recordings (and the single recordings container).
struct BzRecContainer {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzVideoItem> items;

  BzRecContainer() = default;
  BzRecContainer(const BzRecContainer& other);
  BzRecContainer& operator=(const BzRecContainer& other);
};

struct BzStorageSystem {
  BzContainer container;
  BzRecContainer recordings;
};

struct BzEmmMailContainer {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzEmmMail> items;
};

struct BzReceiverMessageContainer {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzReciverMessage> items;
};

struct BzInfoContainer {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzNetworkInfo> networks;
  BzTunerInfo tuner;
};

struct BzStateContainer {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzProgressInfo> progress;
  BzAutoMessage autoMessage;
  BzTunerState tunerState;
};

struct BzOriginalContainer {
  BzContainer container;
  BzEmmMailContainer mail;
  BzReceiverMessageContainer messages;
  BzInfoContainer info;
  BzStateContainer state;
};

// The day containers under "21".
struct BzDayContainer {
  std::string updateId = "-1";
  Mutex lock;
  std::vector<BzObject> items;

  // Stores the list under "%u" of updateId when that text differs from the stored one: true.
  bool setItems(uint32_t updateId, const std::vector<BzObject>& list);
  std::vector<BzObject> copyItems();
};

// The recordings kept per day container, ordered by the day id's text.
class BzMultiDayStorageSystem {
 public:
  static constexpr uint32_t kNoOutput = 0x80000004u;
  static constexpr uint32_t kNotFound = 0x80000007u;

  bool updateItems(const char* dayId, uint32_t updateId, const std::vector<BzVideoItem>& items);
  bool needUpdate(const char* dayId, uint32_t updateId);
  bool deleteItems(std::string dayId);
  uint32_t getVideoItem(uint32_t id, BzVideoItem* out);
  // Valid until the day is replaced or deleted: a caller that keeps it holds lock() meanwhile
  // and reads the recordings under the container's own lock.
  BzRecContainer* getRecContainer(const char* dayId);
  std::vector<std::string> getRecDayList();
  Mutex& lock() { return lock_; }

 private:
  Mutex lock_;
  std::map<std::string, BzRecContainer> days_;
};

struct BzRecordSchedules {
  std::string updateId = "-1";
  std::vector<BzRecordSchedule> items;
  Mutex lock;
};

// The information and state containers from a DIDL text, into the container (whose lock the
// caller holds): 0, or 0x80000001 when the text does not parse.
uint32_t getInfoContainer(const char* didl, BzInfoContainer& out);
uint32_t getStateContainer(const char* didl, BzStateContainer& out);

// True when a present text is a well-formed document (a null text counts as one: it stands for
// "no document").
bool didlParses(const char* text);

// A recording's numeric id: the decimal value of its object id after the first two characters;
// false for an object id of fewer than three characters.
bool recordingNumericId(const std::string& objectId, uint32_t& id);

class DmsCacheManager {
 public:
  static constexpr uint32_t kTooSmall = 0x80000000u;
  static constexpr uint32_t kBadArgument = 0x80000001u;
  static constexpr uint32_t kNoOutput = 0x80000004u;
  static constexpr uint32_t kNotCached = 0x80000007u;

  struct Logo {
    uint32_t size = 0;
    uint8_t* bytes = nullptr;  // array allocation, released by the cache
  };

  DmsCacheManager() = default;
  ~DmsCacheManager();
  DmsCacheManager(const DmsCacheManager&) = delete;
  DmsCacheManager& operator=(const DmsCacheManager&) = delete;

  bool update(CdsContainerType type, const char* didl, const char* updateId, uint32_t number,
              bool force);
  bool updateVideoBroadcast(const char* didl, const char* updateId, uint32_t number,
                            BzChannelGroupUnit& unit);
  bool updateVideoItem(const char* didl, const char* updateId, uint32_t number,
                       BzRecContainer& container);
  bool updateEmmMail(const char* didl, const char* updateId, uint32_t number,
                     BzEmmMailContainer& container);
  bool updateReceiverMessage(const char* didl, const char* updateId, uint32_t number,
                             BzReceiverMessageContainer& container);
  bool updateState(const char* didl, const char* updateId, uint32_t number,
                   BzStateContainer& container);
  bool updateInfo(const char* didl, const char* updateId, uint32_t number,
                  BzInfoContainer& container, bool force);
  bool updateXsrs(const char* xsrs, const char* updateId, uint32_t number);

  bool updateContent(const std::vector<BzVideoItem>& items, const char* updateId);
  bool updateChannelList(const std::vector<BzVideoBroadcast>& items, const char* updateId,
                         CdsContainerType type);
  bool updateRecordSchedules(const std::vector<BzRecordSchedule>& items, const char* updateId);
  // wave 1 terrestrial, 2 BS, 4 CS.
  uint32_t getChannelList(std::vector<BzVideoBroadcast>& out, int wave);

  // Takes ownership of bytes (array allocation).
  void updateLogo(uint32_t key, uint8_t* bytes, uint32_t size);
  void updateThumbnail(uint32_t key, const uint8_t* bytes, uint32_t size);
  void updateEpg(uint32_t key, const uint8_t* bytes, uint32_t size);
  uint32_t getLogo(uint32_t key, uint8_t* buffer, uint32_t& size);
  // A null buffer only reports the stored size.
  uint32_t getThumbnail(uint32_t key, uint8_t* buffer, uint32_t& size);
  uint32_t getEpg(uint32_t key, uint8_t* buffer, uint32_t& size);

  uint32_t getVideoItem(uint32_t id, BzVideoItem* out);
  bool isTunerChannelList();

  // The containers, read and written under their own locks.
  BzChannelGroup& channelGroup() { return channels_; }
  // unit of a container type 10, 11, 12 or of a loader broadcast type 1, 2, 3; null otherwise.
  BzChannelGroupUnit* channelUnit(int typeOrWave);
  BzStorageSystem& storageSystem() { return storage_; }
  BzOriginalContainer& originalContainer() { return original_; }
  BzDayContainer& dayContainer() { return days_; }
  BzMultiDayStorageSystem& multiDayStorage() { return multiDay_; }
  BzRecordSchedules& recordSchedules() { return schedules_; }

  bool listUpdated(int index) const { return listUpdated_[index].load(); }  // 0 TB, 1 BS, 2 CS
  void setMultiDirRecMode(bool on) { multiDirRec_ = on; }
  bool multiDirRecMode() const { return multiDirRec_ != 0; }
  void setCloudRecPlayMode(bool on) { cloudRecPlay_ = on; }
  bool cloudRecPlayMode() const { return cloudRecPlay_ != 0; }

 private:
  using Blobs = std::map<uint32_t, std::vector<uint8_t>>;
  static void storeBlob(Mutex& lock, Blobs& map, uint32_t key, const uint8_t* bytes,
                        uint32_t size);
  static uint32_t readBlob(Mutex& lock, Blobs& map, uint32_t key, uint8_t* buffer,
                           uint32_t& size);

  BzChannelGroup channels_;
  BzStorageSystem storage_;
  BzOriginalContainer original_;
  BzDayContainer days_;
  BzMultiDayStorageSystem multiDay_;
  // Set by whichever thread refreshes a channel list (the provider's, or a reader waiting for
  // the list), read by any.
  std::atomic<bool> listUpdated_[3] = {false, false, false};
  uint8_t multiDirRec_ = 0;
  uint8_t cloudRecPlay_ = 0;
  std::map<uint32_t, Logo> logos_;
  Mutex logoLock_;
  Blobs thumbnails_;
  Mutex thumbnailLock_;
  BzRecordSchedules schedules_;
  Blobs epgs_;
  Mutex epgLock_;
};
