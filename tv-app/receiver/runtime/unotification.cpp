#include "tv-app/receiver/runtime/unotification.h"
#include <new>

bool CUObserver::operator==(const IUContainerContent& other) const {
  const auto* o = dynamic_cast<const CUObserver*>(&other);
  return o && o->callback == callback && o->userPointer == userPointer;
}

CUNotificationCenter::~CUNotificationCenter() { finalize(); }

uint32_t CUNotificationCenter::initialize(uint32_t count, uint32_t baseKey) {
  finalize();
  CUVector* lists = CUContainerFactory::createVector();
  if (!lists) return kUContainerNoMemory;
  if (lists->initialize(true, 8) != 0) {
    delete lists;
    return kUContainerNoMemory;
  }
  for (uint32_t i = 0; i < count; ++i) {
    CUList* list = CUContainerFactory::createList();
    if (!list || lists->addObjectAtLast(list) != 0) {
      delete list;
      delete lists;
      return kUContainerNoMemory;
    }
  }
  lists_ = lists;
  base_key_ = baseKey;
  return 0;
}

CUList* CUNotificationCenter::list_of(uint32_t type) const {
  if (!lists_ || type < base_key_) return nullptr;
  return static_cast<CUList*>(lists_->getObject(type - base_key_));
}

uint32_t CUNotificationCenter::addObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) {
  CUList* list = list_of(type);
  if (!list) return kUNotificationNoType;
  const CUObserver probe(callback, userPointer);
  if (list->findObject(&probe)) return 0;
  auto* observer = new (std::nothrow) CUObserver(callback, userPointer);
  if (!observer) return kUContainerNoMemory;
  const uint32_t rc = list->addObjectAtLast(observer);
  if (rc != 0) delete observer;
  return rc;
}

uint32_t CUNotificationCenter::removeObserver(UNotificationCallback callback, void* userPointer,
                                              const uint32_t& type) {
  CUList* list = list_of(type);
  if (!list) return kUNotificationNoType;
  const CUObserver probe(callback, userPointer);
  while (list->findObject(&probe)) list->removeObject(&probe);
  return 0;
}

bool CUNotificationCenter::hasObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) {
  CUList* list = list_of(type);
  const CUObserver probe(callback, userPointer);
  return list && list->findObject(&probe);
}

uint32_t CUNotificationCenter::postNotification(CUNotification* notification) {
  if (!notification) return kUNotificationNoType;
  CUList* list = list_of(notification->getType());
  if (!list) return kUNotificationNoType;
  IUIteratorHandle* handle = list->createIterator();
  if (!handle) return 0;
  do {
    auto* observer = static_cast<CUObserver*>(list->getIteratorObject(handle));
    if (observer && observer->callback) observer->callback(observer->userPointer, notification);
  } while (list->iteratorNext(&handle) == 0);
  list->disposeIterator(handle);
  return 0;
}

void CUNotificationCenter::finalize() {
  delete lists_;
  lists_ = nullptr;
}
