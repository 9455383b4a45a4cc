/*
 * Fetches two core components in initialize and forwards the layer's setting calls to them, so a
 * call made before initialize or after finalize meets a null pointer and is not forwarded.
 * Replacing a channel list first goes through the layer's status lock; the other list calls go
 * straight to the storage. Copying a list takes the storage's list lock by itself, whereas the
 * plain getter leaves locking to its caller.
 */
#include "tv-app/receiver/vantor/vantor_preference_manager.h"

#include <new>

namespace {
const CCoreComponentType kStorageType(0, 4, "CoreArib::ServiceDataStorage");
const CCoreComponentType kCaptionType(0, 22, "CoreArib::PesHandler::TextSuper");
}  // namespace

// A failed storage look-up ends the call before the caption handler is asked for.
uint32_t CVantorPreferenceManager::initialize(ICoreFactory* factory, IUNotificationCenter* centre) {
  if (factory == nullptr || centre == nullptr) return kVantorMissingPart;
  factory_ = factory;
  centre_ = centre;
  ICoreComponentBase* found = nullptr;
  uint32_t result = factory->getCoreComponentInterfaceWithType(kStorageType, &found);
  if (core_failed(result)) return result;
  storage_ = static_cast<ICoreAribServiceDataStorage*>(found);
  found = nullptr;
  result = factory->getCoreComponentInterfaceWithType(kCaptionType, &found);
  if (core_failed(result)) return result;
  // A component of another class makes this cast null without failing initialize; the prefecture
  // calls then answer kVantorObjectMissing.
  caption_ = dynamic_cast<ICoreTextSuperPesHandler*>(found);
  region_ = 0;
  return 0;
}

// Forgets the borrowed pointers without freeing the components. region_ keeps its value until the
// next initialize sets it to 0.
uint32_t CVantorPreferenceManager::finalize() {
  factory_ = nullptr;
  centre_ = nullptr;
  storage_ = nullptr;
  caption_ = nullptr;
  return 0;
}

// The superimposed-text handler keeps the code and filters its streams by it from the next PMT.
uint32_t CVantorPreferenceManager::setPrefectureCode(ePrefectureCode code) {
  return caption_ ? caption_->setPrefectureCode(code) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::getPrefectureCode(ePrefectureCode* out) {
  return caption_ ? caption_->getPrefectureCode(out) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::setAreaCode(eAreaCode code) {
  return storage_ ? storage_->setAreaCode(code) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::getAreaCode(eAreaCode* out) {
  return storage_ ? storage_->getAreaCode(out) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::setRegionCode(eRegionCode code) {
  region_ = code;
  return 0;
}

uint32_t CVantorPreferenceManager::getRegionCode(eRegionCode* out) {
  if (out == nullptr) return kVantorNullArgument;
  *out = region_;
  return 0;
}

bool CVantorPreferenceManager::hasChannelList(VantorBroadcastType type) {
  return storage_ && storage_->hasChannelList(type);
}

uint32_t CVantorPreferenceManager::setChannelList(VantorBroadcastType type, IUList* list) {
  if (storage_ == nullptr) return kVantorObjectMissing;
  CVantorStatus* busy = status();
  if (busy == nullptr) return kVantorObjectMissing;
  // The lock spans the state check and the write, so no activity that takes the same lock can
  // start between them.
  const uint32_t locked = busy->lock();
  if (core_failed(locked)) return locked;
  // The status lock is held: read the state without taking it again through getVantorStatus
  // (a recursive mutex allows either form).
  eVantorStatus state = kVantorStatusStopped;
  busy->getVantorStatus(&state);
  const uint32_t result = state == kVantorStatusStopped ? storage_->setChannelList(type, list) : kVantorWrongState;
  busy->unlock();
  return result;
}

// Without a storage the answer is still 0 and the pointer handed out is null, so callers have to
// test the pointer as well.
uint32_t CVantorPreferenceManager::getChannelList(VantorBroadcastType type, IUList** out) {
  if (out == nullptr) return kVantorNullArgument;
  *out = storage_ ? const_cast<IUList*>(storage_->getChannelList(type)) : nullptr;
  return 0;
}

uint32_t CVantorPreferenceManager::clearChannelList(VantorBroadcastType type) {
  return storage_ ? storage_->clear(type) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::lockChannelList(VantorBroadcastType type) {
  return storage_ ? storage_->lock(type) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::unlockChannelList(VantorBroadcastType type) {
  return storage_ ? storage_->unlock(type) : kVantorObjectMissing;
}

uint32_t CVantorPreferenceManager::copyChannelList(VantorBroadcastType type, IUList* out) {
  if (storage_ == nullptr) return kVantorObjectMissing;
  if (out == nullptr) return kVantorNullArgument;
  // The list stays locked for the whole walk, so each way out below has to unlock it.
  storage_->lock(type);
  const IUList* list = storage_->getChannelList(type);
  if (list == nullptr) {
    storage_->unlock(type);
    return kVantorNoList;
  }
  IUList* walk = const_cast<IUList*>(list);
  uint32_t result = 0;
  IUIteratorHandle* it = walk->createIterator();
  while (it != nullptr) {
    const auto* record = static_cast<const CVantorChannel*>(walk->getIteratorObject(it));
    if (record != nullptr) {
      // out gets records of its own, which stay valid when the storage's list is replaced after
      // the unlock.
      CVantorChannel* copy = new (std::nothrow) CVantorChannel(*record);
      if (copy == nullptr) {
        result = kVantorLayerNoMemory;
        break;
      }
      result = out->addObjectAtLast(copy);
      if (core_failed(result)) {
        // The list did not take this copy, so it is freed here; copies appended earlier stay in
        // out.
        delete copy;
        break;
      }
    }
    if (walk->iteratorNext(&it) != 0) break;
  }
  // A walk left by break still holds its iterator.
  if (it) walk->disposeIterator(it);
  storage_->unlock(type);
  return core_failed(result) ? result : 0;
}
