#include "tv-app/receiver/runtime/ucontainer.h"

#include <string.h>

#include <new>

namespace {

class CUListIteratorHandle : public IUIteratorHandle {
 public:
  CUListIteratorHandle(CVantorListNode* node, bool reverse) : node(node), reverse(reverse) {}
  CVantorListNode* node;
  bool reverse;
};

class CVantorVectorIterator : public IUIteratorHandle {
 public:
  explicit CVantorVectorIterator(bool reverse) : reverse(reverse) {}
  uint32_t position = 0;
  bool reverse;
};

}  // namespace

Order CUDefaultComparator::compare(const IUContainerContent* a, const IUContainerContent* b, void*) {
  if (!a || !b) return kOrderEqual;  // a vector's empty entries stay where they are
  if (*a < *b) return kOrderBefore;
  if (*a > *b) return kOrderAfter;
  return kOrderEqual;
}

CUDefaultComparator* CUDefaultComparator::sharedComparator() {
  static CUDefaultComparator shared;  // stateless, so one instance serves every caller
  return &shared;
}

// ---- CUList ----

CUList::~CUList() { clearAllObjects(); }

bool CUList::matches(const CVantorListNode* node, const IUContainerContent* object) const {
  return node->object == object || (node->object && object && *node->object == *object);
}

void CUList::unlink(CVantorListNode* node) {
  (node->previous ? node->previous->next : first_) = node->next;
  (node->next ? node->next->previous : last_) = node->previous;
  --count_;
  if (owner_) delete node->object;
  delete node;
}

IUIteratorHandle* CUList::createIterator() {
  return first_ ? new (std::nothrow) CUListIteratorHandle(first_, false) : nullptr;
}

IUIteratorHandle* CUList::createReverseIterator() {
  return last_ ? new (std::nothrow) CUListIteratorHandle(last_, true) : nullptr;
}

void CUList::disposeIterator(IUIteratorHandle* handle) { delete handle; }

IUContainerContent* CUList::getIteratorObject(IUIteratorHandle* handle) {
  auto* h = static_cast<CUListIteratorHandle*>(handle);
  return h && h->node ? h->node->object : nullptr;
}

uint32_t CUList::iteratorNext(IUIteratorHandle** handle) {
  if (!handle || !*handle) return kUContainerNoHandle;
  auto* h = static_cast<CUListIteratorHandle*>(*handle);
  if (!h->node) return kUContainerNothing;
  CVantorListNode* next = h->reverse ? h->node->previous : h->node->next;
  if (!next) return kUContainerNothing;  // the handle stays on the last element visited
  h->node = next;
  return 0;
}

uint32_t CUList::initialize(bool owner) {
  owner_ = owner;
  first_ = last_ = nullptr;
  count_ = 0;
  return 0;
}

uint32_t CUList::clearAllObjects() {
  while (last_) {
    const uint32_t rc = removeLastObject();
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t CUList::addObjectAtLast(IUContainerContent* object) {
  auto* node = new (std::nothrow) CVantorListNode;
  if (!node) return kUContainerNoMemory;
  node->object = object;
  node->previous = last_;
  (last_ ? last_->next : first_) = node;
  last_ = node;
  ++count_;
  return 0;
}

uint32_t CUList::addObjectAtFirst(IUContainerContent* object) {
  auto* node = new (std::nothrow) CVantorListNode;
  if (!node) return kUContainerNoMemory;
  node->object = object;
  node->next = first_;
  (first_ ? first_->previous : last_) = node;
  first_ = node;
  ++count_;
  return 0;
}

uint32_t CUList::addObjectAt(const IUContainerContent* after, IUContainerContent* object) {
  if (!after) return addObjectAtFirst(object);
  CVantorListNode* at = first_;
  while (at && !matches(at, after)) at = at->next;
  if (!at) return 0xFFFFFFFFu;
  if (at == last_) return addObjectAtLast(object);
  auto* node = new (std::nothrow) CVantorListNode;
  if (!node) return kUContainerNoMemory;
  node->object = object;
  node->previous = at;
  node->next = at->next;
  at->next->previous = node;
  at->next = node;
  ++count_;
  return 0;
}

uint32_t CUList::removeObject(const IUContainerContent* object) {
  for (CVantorListNode* n = first_; n; n = n->next) {
    if (matches(n, object)) {
      unlink(n);
      break;
    }
  }
  return 0;
}

uint32_t CUList::removeObjectAt(const IUContainerContent* object) {
  for (CVantorListNode* n = first_; n; n = n->next) {
    if (n->object == object) {
      unlink(n);
      break;
    }
  }
  return 0;
}

uint32_t CUList::removeLastObject() {
  if (!last_) return kUContainerNothing;
  unlink(last_);
  return 0;
}

uint32_t CUList::removeFirstObject() {
  if (!first_) return kUContainerNothing;
  unlink(first_);
  return 0;
}

IUContainerContent* CUList::getLastObject() const { return last_ ? last_->object : nullptr; }

IUContainerContent* CUList::getFirstObject() const { return first_ ? first_->object : nullptr; }

bool CUList::findObject(const IUContainerContent* object) const {
  for (const CVantorListNode* n = first_; n; n = n->next) {
    if (matches(n, object)) return true;
  }
  return false;
}

uint32_t CUList::sort(Order order, IUComparator* comparator, void* userData) {
  if (!comparator || count_ < 2) return 0;
  for (uint32_t pass = 0; pass + 1 < count_; ++pass) {
    CVantorListNode* n = first_;
    for (uint32_t j = 0; j + 1 < count_ - pass; ++j, n = n->next) {
      const Order o = comparator->compare(n->object, n->next->object, userData);
      if (o != kOrderEqual && o != order) {
        IUContainerContent* t = n->object;
        n->object = n->next->object;
        n->next->object = t;
      }
    }
  }
  return 0;
}

// ---- CUVector ----

CUVector::~CUVector() {
  clearAllObjects();
  delete[] items_;
}

IUIteratorHandle* CUVector::createIterator() {
  return size_ ? new (std::nothrow) CVantorVectorIterator(false) : nullptr;
}

IUIteratorHandle* CUVector::createReverseIterator() {
  return size_ ? new (std::nothrow) CVantorVectorIterator(true) : nullptr;
}

void CUVector::disposeIterator(IUIteratorHandle* handle) { delete handle; }

IUContainerContent* CUVector::getIteratorObject(IUIteratorHandle* handle) {
  auto* h = static_cast<CVantorVectorIterator*>(handle);
  if (!h || h->position >= size_) return nullptr;
  return items_[h->reverse ? size_ - 1 - h->position : h->position];
}

uint32_t CUVector::iteratorNext(IUIteratorHandle** handle) {
  if (!handle || !*handle) return kUContainerNoHandle;
  auto* h = static_cast<CVantorVectorIterator*>(*handle);
  if (h->position + 1 >= size_) return 1;
  ++h->position;
  return 0;
}

uint32_t CUVector::initialize(bool owner, uint32_t capacity) {
  if (capacity == 0) capacity = 1;  // growth doubles the capacity, so it starts above 0
  auto* items = new (std::nothrow) IUContainerContent*[capacity]();
  if (!items) return kUContainerNoMemory;
  clearAllObjects();
  delete[] items_;
  items_ = items;
  capacity_ = capacity;
  size_ = 0;
  owner_ = owner;
  return 0;
}

uint32_t CUVector::clearAllObjects() {
  if (owner_) {
    for (uint32_t i = 0; i < size_; ++i) delete items_[i];
  }
  size_ = 0;
  return 0;
}

uint32_t CUVector::addObjectAtLast(IUContainerContent* object) {
  if (!items_) return kUContainerNoMemory;
  if (size_ == capacity_) {
    if (capacity_ > 0x7FFFFFFFu) return kUContainerNoMemory;
    const uint32_t grown = capacity_ * 2;
    auto* items = new (std::nothrow) IUContainerContent*[grown]();
    if (!items) return kUContainerNoMemory;
    memcpy(items, items_, sizeof(IUContainerContent*) * size_);
    delete[] items_;
    items_ = items;
    capacity_ = grown;
  }
  items_[size_++] = object;
  return 0;
}

uint32_t CUVector::replaceObject(IUContainerContent* object, uint32_t index) {
  while (size_ <= index) {
    const uint32_t rc = addObjectAtLast(nullptr);
    if (rc != 0) return rc;
  }
  if (owner_ && items_[index] != object) delete items_[index];
  items_[index] = object;
  return 0;
}

uint32_t CUVector::removeLastObject() {
  if (size_ == 0) return kUContainerNothing;
  --size_;
  if (owner_) delete items_[size_];
  items_[size_] = nullptr;
  return 0;
}

IUContainerContent* CUVector::getObject(uint32_t index) const { return index < size_ ? items_[index] : nullptr; }

uint32_t CUVector::findObject(const IUContainerContent* object) const {
  for (uint32_t i = 0; i < size_; ++i) {
    if (items_[i] == object || (object && items_[i] && *object == *items_[i])) return i;
  }
  return kUVectorNotFound;
}

uint32_t CUVector::sort(Order order, IUComparator* comparator, void* userData) {
  if (!comparator || size_ < 2) return 0;
  for (uint32_t pass = 0; pass + 1 < size_; ++pass) {
    for (uint32_t j = 0; j + 1 < size_ - pass; ++j) {
      const Order o = comparator->compare(items_[j], items_[j + 1], userData);
      if (o != kOrderEqual && o != order) {
        IUContainerContent* t = items_[j];
        items_[j] = items_[j + 1];
        items_[j + 1] = t;
      }
    }
  }
  return 0;
}

CUList* CUContainerFactory::createList() { return new (std::nothrow) CUList; }

CUVector* CUContainerFactory::createVector() { return new (std::nothrow) CUVector; }
