// The service data storage core component ("CoreArib::ServiceDataStorage", id 4): the registered
// channel list of each broadcast type (0 terrestrial, 1 terrestrial mobile multimedia, 2 BS,
// 3 CS), each guarded by a recursive mutex of its own that callers may hold across several
// calls (lock/unlock), and the receiver's area code.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

class CCoreAribFactory;
class CSectionServer;

// An area code (the six top bits of a terrestrial service id); 63 when not set.
typedef int32_t eAreaCode;
constexpr eAreaCode kAreaCodeUnset = 63;

class ICoreAribServiceDataStorage : public ICoreComponentBase {
 public:
  virtual uint32_t setChannelList(VantorBroadcastType type, const IUList* list) = 0;
  virtual bool hasChannelList(VantorBroadcastType type) = 0;
  virtual uint32_t clear(VantorBroadcastType type) = 0;
  virtual uint32_t lock(VantorBroadcastType type) = 0;
  virtual const IUList* getChannelList(VantorBroadcastType type) const = 0;
  virtual uint32_t add(VantorBroadcastType type, const CVantorChannel* channel) = 0;
  virtual uint32_t remove(VantorBroadcastType type, const CVantorChannel* channel) = 0;
  virtual uint32_t unlock(VantorBroadcastType type) = 0;
  virtual uint32_t setAreaCode(eAreaCode code) = 0;
  virtual uint32_t getAreaCode(eAreaCode* out) const = 0;
};

class CCoreAribServiceDataStorage : public CCoreComponentBase {
 public:
  static constexpr int kTypes = 4;
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  // Makes the copy of a record that the storage keeps (null when memory is short).
  typedef CVantorChannel* (*ChannelCopier)(const CVantorChannel& from);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }

  // Replaces the stored list with a copy of `list` only once the whole copy exists; a copy
  // that fails (0xC004000A) leaves the stored list as it was. 0xC0030008 for a type outside
  // 0 to 3, and for an empty `list` (the stored list is then emptied).
  uint32_t setChannelList(VantorBroadcastType type, const IUList* list);
  bool hasChannelList(VantorBroadcastType type);
  uint32_t clear(VantorBroadcastType type);
  uint32_t lock(VantorBroadcastType type);
  // The stored list; setChannelList replaces it, so take it and read it between lock and unlock.
  const IUList* getChannelList(VantorBroadcastType type) const;
  uint32_t add(VantorBroadcastType type, const CVantorChannel* channel);
  // Searches and removes the first equal record under the type's mutex.
  uint32_t remove(VantorBroadcastType type, const CVantorChannel* channel);
  uint32_t unlock(VantorBroadcastType type);
  uint32_t setAreaCode(eAreaCode code);
  uint32_t getAreaCode(eAreaCode* out) const;

  // The copier every stored record is made with (null restores plain allocation).
  void setChannelCopier(ChannelCopier copier);

 private:
  explicit CCoreAribServiceDataStorage(CCoreAribFactory* factory);
  ~CCoreAribServiceDataStorage() override;
  void destroyParts();
  static bool valid(VantorBroadcastType type) { return type >= 0 && type < kTypes; }

  CCoreAribFactory* factory_;
  std::atomic<eAreaCode> area_code_{kAreaCodeUnset};
  CUList* lists_[kTypes] = {};
  CLMutex* mutexes_[kTypes] = {};
  ChannelCopier copier_;
};
