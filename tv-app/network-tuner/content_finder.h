// The content finders: one thread per tuner connection that keeps the cached list of
// recordings current. ContentFinder reads the one recordings container "20" in pages and
// polls its update id every 10 s; ContentFinderVosk keeps one list per day container under the
// root "21", fetching new days one queue message at a time; ContentFinderCrp reads the list
// from the cloud object store.
//
// Updates arrive through a queue of 16 messages and are served one at a time. A paged read
// that fails (a browse error, a page that adds nothing, a result that does not parse, a change
// of the container while it is read) leaves the cache as it was.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dms_cache.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/cmc.h"

class ContentFinder : public CLThread {
 public:
  // kind is always 1: the cached recordings changed.
  using Callback = void (*)(void* userData, int32_t kind);

  enum MessageType : int32_t { kStop = 0, kUpdate = 1, kFlush = 3 };
  struct Message {
    int32_t type;
    uint32_t updateId;
    char containerId[260];
  };
  static_assert(sizeof(Message) == 268, "the queue message is 268 bytes");

  static constexpr uint32_t kFailed = 0x80000000u;
  static constexpr uint32_t kBadArgument = 0x80000001u;
  static constexpr uint32_t kWrongState = 0x80000003u;
  static constexpr uint32_t kChanged = 0x80000004u;
  static constexpr uint32_t kCanceled = 0x80000008u;
  static constexpr int kTooBig = -506;
  static constexpr uint32_t kPollMs = 10000;

  ContentFinder() = default;
  ~ContentFinder() override;

  virtual int init(DevFinder* devFinder, DmsCacheManager* cache, Callback callback,
                   void* userData);
  virtual int term();
  int update(const char* containerId, uint32_t updateId);
  int flush();
  void setIsCloudRecPlayMode(bool on) { cloudRecPlayMode_ = on; }
  bool isCanceled() const { return canceled_; }

 protected:
  unsigned task() override;
  // Waits for messages (polling on a time-out when poll is set) and hands type-1 messages to
  // onUpdate, until the stop message.
  unsigned serve(bool poll);
  virtual void onUpdate(const Message& message);

  uint32_t confirmCdsHddRecUpdate(uint32_t& updateId);
  uint32_t updateCache(uint32_t updateId);
  // One paged listing of a container's children: containers (BzObject) or recordings.
  uint32_t listup(const char* containerId, uint32_t firstPageSize, uint32_t canceledCode,
                  std::vector<BzObject>* containers, std::vector<BzVideoItem>* recordings);
  void changed();

  Mutex lock_;
  cmc_queue* queue_ = nullptr;
  // Read without the object lock, so that an update waiting for room in the queue under it
  // never blocks the thread that empties the queue.
  std::atomic<bool> canceled_{false};
  cmc_mutex_t flushMutex_;
  cmc_signal_t flushSignal_;
  bool flushReady_ = false;
  uint64_t flushes_ = 0;
  DevFinder* devFinder_ = nullptr;
  DmsCacheManager* cache_ = nullptr;
  Callback callback_ = nullptr;
  void* userData_ = nullptr;
  bool cloudRecPlayMode_ = false;
};

class ContentFinderCrp : public ContentFinder {
 public:
  ~ContentFinderCrp() override { term(); }
  uint32_t updateCache(uint32_t updateId);

 protected:
  unsigned task() override;
  void onUpdate(const Message& message) override;
};

class ContentFinderVosk : public ContentFinder {
 public:
  ~ContentFinderVosk() override { term(); }
  uint32_t updateCache(const char* containerId, uint32_t updateId);
  uint32_t updateCacheInDay(const char* dayId, uint32_t updateId);
  uint32_t setDayUpdate();
  uint32_t listupContainerIn(const char* containerId, std::vector<BzObject>& out);
  uint32_t listupVideoItemIn(const char* containerId, std::vector<BzVideoItem>& out);
  void deleteDayCache(const std::string& dayId);

 protected:
  unsigned task() override;
  void onUpdate(const Message& message) override;

 private:
  Mutex pendingLock_;
  std::vector<BzObject> pending_;
};
