/*
 * Keeps one channel list per broadcast type, each beside its own mutex, and one area code for the
 * receiver. Calls enter through the interface class and go straight to the component, which stores
 * copies, so callers keep ownership of what they pass in. The lists exist only between a
 * successful init and fin; outside that time the mutex pointers are null and the list calls answer
 * with an error, false or null. To read a list, a thread calls lock, getChannelList and, when
 * done, unlock; writers need the same mutex and wait.
 */
#include "tv-app/receiver/core/arib_service_data_storage.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

// Pure forwarding: argument checks and locking sit in the component, so both ways in behave alike.
class CCoreAribServiceDataStorageInterface
    : public CCoreInterfaceOf<ICoreAribServiceDataStorage, CCoreAribServiceDataStorage> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t setChannelList(VantorBroadcastType t, const IUList* l) override { return component_->setChannelList(t, l); }
  bool hasChannelList(VantorBroadcastType t) override { return component_->hasChannelList(t); }
  uint32_t clear(VantorBroadcastType t) override { return component_->clear(t); }
  uint32_t lock(VantorBroadcastType t) override { return component_->lock(t); }
  const IUList* getChannelList(VantorBroadcastType t) const override { return component_->getChannelList(t); }
  uint32_t add(VantorBroadcastType t, const CVantorChannel* c) override { return component_->add(t, c); }
  uint32_t remove(VantorBroadcastType t, const CVantorChannel* c) override { return component_->remove(t, c); }
  uint32_t unlock(VantorBroadcastType t) override { return component_->unlock(t); }
  uint32_t setAreaCode(eAreaCode code) override { return component_->setAreaCode(code); }
  uint32_t getAreaCode(eAreaCode* out) const override { return component_->getAreaCode(out); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  // The cast holds because only this component's constructor hands the function to the base.
  return new (std::nothrow) CCoreAribServiceDataStorageInterface(static_cast<CCoreAribServiceDataStorage*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

// Default copier. A failed allocation of the record gives null, which setChannelList and add turn
// into error codes.
CVantorChannel* plainCopy(const CVantorChannel& from) { return new (std::nothrow) CVantorChannel(from); }

}  // namespace

const CCoreComponentType CCoreAribServiceDataStorage::s_componentType_(0, 4, "CoreArib::ServiceDataStorage");

CCoreComponentBase* CoreAribCreateServiceDataStorage(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribServiceDataStorage::create(factory, server);
}

CCoreComponentBase* CCoreAribServiceDataStorage::create(CCoreAribFactory* factory, CSectionServer*) {
  return new (std::nothrow) CCoreAribServiceDataStorage(factory);
}

CCoreAribServiceDataStorage::CCoreAribServiceDataStorage(CCoreAribFactory* factory)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), copier_(plainCopy) {}

CCoreAribServiceDataStorage::~CCoreAribServiceDataStorage() { destroyParts(); }

// copier_ is a plain pointer read without a mutex, so change it before other threads store
// records.
void CCoreAribServiceDataStorage::setChannelCopier(ChannelCopier copier) { copier_ = copier ? copier : plainCopy; }

// Any failure frees the parts of all types, so after a failed init the pointers are null again and
// the list calls keep refusing.
uint32_t CCoreAribServiceDataStorage::init() {
  for (int t = 0; t < kTypes; ++t) {
    mutexes_[t] = new (std::nothrow) CLMutex();
    if (mutexes_[t] == nullptr) {
      destroyParts();
      return kCoreNoMemory;
    }
    lists_[t] = CUContainerFactory::createList();
    if (lists_[t] == nullptr) {
      destroyParts();
      return kCoreNoMemory;
    }
    // With true the list owns its records: clearing or deleting it deletes them too.
    const uint32_t result = lists_[t]->initialize(true);
    if (core_failed(result)) {
      destroyParts();
      return result;
    }
  }
  const uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) destroyParts();
  return result;
}

uint32_t CCoreAribServiceDataStorage::fin() {
  destroyParts();
  return CCoreComponentBase::fin();
}

// Called by a failed init, by fin and by the destructor, so it has to cope with half-built and
// already freed types. Nulling each pointer makes a second run harmless.
void CCoreAribServiceDataStorage::destroyParts() {
  for (int t = 0; t < kTypes; ++t) {
    if (lists_[t] && mutexes_[t]) {
      CLLocker guard(mutexes_[t]);
      lists_[t]->clearAllObjects();
    }
    delete lists_[t];
    lists_[t] = nullptr;
    delete mutexes_[t];
    mutexes_[t] = nullptr;
  }
}

// Copies outside the mutex, swaps the pointers under it and deletes the old list after releasing
// it. Another thread that is between lock and unlock holds up the swap, so the list it is reading
// stays alive until it unlocks.
uint32_t CCoreAribServiceDataStorage::setChannelList(VantorBroadcastType type, const IUList* list) {
  if (!valid(type) || mutexes_[type] == nullptr) return kCoreWrongState;
  IUList* source = const_cast<IUList*>(list);
  // An empty source empties the stored list and still answers with a failure code, so that code
  // does not mean that nothing changed.
  if (source == nullptr || source->getSize() == 0) {
    CLLocker guard(mutexes_[type]);
    if (lists_[type]) lists_[type]->clearAllObjects();
    return kCoreWrongState;
  }
  // The copy is built aside: a shortage part-way leaves the stored channels untouched.
  CUList* copy = CUContainerFactory::createList();
  if (copy == nullptr) return kCoreNoInterface;
  copy->initialize(true);
  uint32_t result = 0;
  IUIteratorHandle* it = source->createIterator();
  if (it == nullptr) result = kCoreNoInterface;
  while (it != nullptr) {
    const auto* record = static_cast<const CVantorChannel*>(source->getIteratorObject(it));
    // Null entries are skipped. If the source holds nothing else, an empty list replaces the
    // stored one and the call succeeds.
    if (record != nullptr) {
      CVantorChannel* c = copier_(*record);
      if (c == nullptr) {
        result = kCoreNoInterface;
        break;
      }
      result = copy->addObjectAtLast(c);
      if (core_failed(result)) {
        // The list did not take this record, so it is deleted here; those added earlier go with
        // the copy.
        delete c;
        break;
      }
    }
    if (source->iteratorNext(&it) != 0) break;
  }
  // Breaking out on a failed copy leaves the iterator open, so it is given back here.
  if (it) source->disposeIterator(it);
  if (core_failed(result)) {
    delete copy;
    return result;
  }
  // The list pointer changes under the type's mutex: readers of getChannelList hold it.
  CUList* old = nullptr;
  {
    CLLocker guard(mutexes_[type]);
    old = lists_[type];
    lists_[type] = copy;
  }
  // No new reader can get the old list after the swap, so freeing it needs no mutex.
  delete old;
  return 0;
}

bool CCoreAribServiceDataStorage::hasChannelList(VantorBroadcastType type) {
  if (!valid(type) || mutexes_[type] == nullptr) return false;
  CLLocker guard(mutexes_[type]);
  return lists_[type] != nullptr && lists_[type]->getSize() != 0;
}

uint32_t CCoreAribServiceDataStorage::clear(VantorBroadcastType type) {
  if (!valid(type) || mutexes_[type] == nullptr) return kCoreNotFound;
  CLLocker guard(mutexes_[type]);
  if (lists_[type] && lists_[type]->getSize() != 0) lists_[type]->clearAllObjects();
  return 0;
}

// Needs a matching unlock from the same thread. As the mutex is recursive, that thread can call
// add, remove or getChannelList in between, although each locks again.
uint32_t CCoreAribServiceDataStorage::lock(VantorBroadcastType type) {
  if (!valid(type) || mutexes_[type] == nullptr) return kCoreNoComponent;
  return mutexes_[type]->lock() ? 0 : kCoreWrongState;
}

uint32_t CCoreAribServiceDataStorage::unlock(VantorBroadcastType type) {
  if (!valid(type) || mutexes_[type] == nullptr) return kCoreNoComponent;
  mutexes_[type]->unlock();
  return 0;
}

// The guard covers only the read of the pointer and ends at the return; it does not protect the
// list afterwards.
const IUList* CCoreAribServiceDataStorage::getChannelList(VantorBroadcastType type) const {
  if (!valid(type) || mutexes_[type] == nullptr) return nullptr;
  CLLocker guard(mutexes_[type]);
  return lists_[type];
}

uint32_t CCoreAribServiceDataStorage::add(VantorBroadcastType type, const CVantorChannel* channel) {
  if (!valid(type) || mutexes_[type] == nullptr) return kCoreNoComponent;
  if (channel == nullptr) return kCoreEmptyArgument;
  // Copied before the mutex is taken, which keeps the hold short; each failure below has to delete
  // the copy.
  CVantorChannel* c = copier_(*channel);
  if (c == nullptr) return kCoreNoMemory;
  CLLocker guard(mutexes_[type]);
  if (lists_[type] == nullptr) {
    delete c;
    return kCoreNoComponent;
  }
  const uint32_t result = lists_[type]->addObjectAtLast(c);
  if (core_failed(result)) delete c;
  return result;
}

uint32_t CCoreAribServiceDataStorage::remove(VantorBroadcastType type, const CVantorChannel* channel) {
  if (!valid(type) || mutexes_[type] == nullptr) return kCoreNoComponent;
  if (channel == nullptr) return kCoreEmptyArgument;
  // The search and the removal under one hold: no other thread can free the record between.
  CLLocker guard(mutexes_[type]);
  if (lists_[type] == nullptr) return kCoreNoComponent;
  return lists_[type]->removeObject(channel);
}

// The code is atomic and unrelated to the lists, so this works without a mutex and also before
// init. The value is stored unchecked.
uint32_t CCoreAribServiceDataStorage::setAreaCode(eAreaCode code) {
  area_code_ = code;
  return 0;
}

uint32_t CCoreAribServiceDataStorage::getAreaCode(eAreaCode* out) const {
  if (out == nullptr) return kCoreNotFound;
  *out = area_code_;
  return 0;
}
