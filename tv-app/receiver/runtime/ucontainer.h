// The receiver library's containers: the doubly linked list CUList and the growable pointer
// array CUVector. Both hold IUContainerContent objects, may own them (an owning container
// deletes what it removes, replaces or clears, and all it holds when destroyed), iterate
// through handles and sort with a comparator. Results: 0, or the library's codes below.
// Containers take no lock; their owners guard them.
#pragma once

#include <stdint.h>

constexpr uint32_t kUContainerNoMemory = 0xC006000A;
constexpr uint32_t kUContainerNothing = 0xC0060006;  // empty, or the end of an iteration
constexpr uint32_t kUContainerNoHandle = 0xC0060004;
constexpr uint32_t kUVectorNotFound = 0xFFFFFFFF;

class IUContainerContent {
 public:
  virtual ~IUContainerContent() = default;
  virtual bool operator==(const IUContainerContent& other) const = 0;
  // Contents without an order answer false to both.
  virtual bool operator<(const IUContainerContent& other) const = 0;
  virtual bool operator>(const IUContainerContent& other) const = 0;
};

// One iteration's position; created by createIterator, deleted by disposeIterator.
class IUIteratorHandle {
 public:
  virtual ~IUIteratorHandle() = default;
};

class IUIterator {
 public:
  // A handle on the first (last) element, or null when the container is empty.
  virtual IUIteratorHandle* createIterator() = 0;
  virtual IUIteratorHandle* createReverseIterator() = 0;
  virtual void disposeIterator(IUIteratorHandle* handle) = 0;
  virtual IUContainerContent* getIteratorObject(IUIteratorHandle* handle) = 0;
  // 0 when the handle now stands on an element; non-zero at the end.
  virtual uint32_t iteratorNext(IUIteratorHandle** handle) = 0;

 protected:
  ~IUIterator() = default;
};

enum Order { kOrderEqual = 0, kOrderBefore = 1, kOrderAfter = 2 };

class IUComparator {
 public:
  virtual Order compare(const IUContainerContent* a, const IUContainerContent* b, void* userData) = 0;

 protected:
  ~IUComparator() = default;
};

// 1 when a < b, else 2 when a > b, else 0.
class CUDefaultComparator : public IUComparator {
 public:
  Order compare(const IUContainerContent* a, const IUContainerContent* b, void* userData) override;
  static CUDefaultComparator* sharedComparator();
};

class IUSorter {
 public:
  // Bubble sort: neighbours are swapped when compare answers neither 0 nor `order`.
  virtual uint32_t sort(Order order, IUComparator* comparator, void* userData) = 0;

 protected:
  ~IUSorter() = default;
};

class IUList : public IUIterator, public IUSorter, public IUContainerContent {
 public:
  virtual uint32_t initialize(bool owner) = 0;
  virtual uint32_t clearAllObjects() = 0;
  virtual uint32_t addObjectAtLast(IUContainerContent* object) = 0;
  virtual uint32_t addObjectAtFirst(IUContainerContent* object) = 0;
  virtual uint32_t addObjectAt(const IUContainerContent* after, IUContainerContent* object) = 0;
  virtual uint32_t removeObject(const IUContainerContent* object) = 0;
  virtual uint32_t removeObjectAt(const IUContainerContent* object) = 0;
  virtual uint32_t removeLastObject() = 0;
  virtual uint32_t removeFirstObject() = 0;
  virtual IUContainerContent* getLastObject() const = 0;
  virtual IUContainerContent* getFirstObject() const = 0;
  virtual uint32_t getSize() const = 0;
  virtual bool findObject(const IUContainerContent* object) const = 0;
  virtual bool isOwner() const = 0;
};

class IUVector : public IUIterator, public IUSorter, public IUContainerContent {
 public:
  virtual uint32_t initialize(bool owner, uint32_t capacity) = 0;
  virtual uint32_t clearAllObjects() = 0;
  virtual uint32_t replaceObject(IUContainerContent* object, uint32_t index) = 0;
  virtual uint32_t addObjectAtLast(IUContainerContent* object) = 0;
  virtual uint32_t removeLastObject() = 0;
  virtual uint32_t getSize() const = 0;
  virtual IUContainerContent* getObject(uint32_t index) const = 0;
  // The index of the first entry that is the pointer or equal to it; kUVectorNotFound.
  virtual uint32_t findObject(const IUContainerContent* object) const = 0;
  virtual bool isOwner() const = 0;
};

struct CVantorListNode {
  CVantorListNode* previous = nullptr;
  CVantorListNode* next = nullptr;
  IUContainerContent* object = nullptr;
};

class CUList : public IUList {
 public:
  CUList() = default;
  ~CUList() override;
  CUList(const CUList&) = delete;
  CUList& operator=(const CUList&) = delete;

  IUIteratorHandle* createIterator() override;
  IUIteratorHandle* createReverseIterator() override;
  void disposeIterator(IUIteratorHandle* handle) override;
  IUContainerContent* getIteratorObject(IUIteratorHandle* handle) override;
  uint32_t iteratorNext(IUIteratorHandle** handle) override;

  // Sets the owner flag and empties the list without deleting (for new lists).
  uint32_t initialize(bool owner) override;
  uint32_t clearAllObjects() override;
  uint32_t addObjectAtLast(IUContainerContent* object) override;
  uint32_t addObjectAtFirst(IUContainerContent* object) override;
  // Behind the first node holding `after` or an object equal to it; null: at the front;
  // -1 when `after` is not in the list.
  uint32_t addObjectAt(const IUContainerContent* after, IUContainerContent* object) override;
  // The first node holding the pointer or an equal object; 0 also when none matched.
  uint32_t removeObject(const IUContainerContent* object) override;
  // The first node holding exactly that pointer; 0 also when none matched.
  uint32_t removeObjectAt(const IUContainerContent* object) override;
  uint32_t removeLastObject() override;
  uint32_t removeFirstObject() override;
  IUContainerContent* getLastObject() const override;
  IUContainerContent* getFirstObject() const override;
  uint32_t getSize() const override { return count_; }
  bool findObject(const IUContainerContent* object) const override;
  bool isOwner() const override { return owner_; }
  uint32_t sort(Order order, IUComparator* comparator, void* userData) override;

  // Containers never compare equal, less or greater.
  bool operator==(const IUContainerContent&) const override { return false; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  bool operator==(const CUList&) const { return false; }
  bool operator<(const CUList&) const { return false; }
  bool operator>(const CUList&) const { return false; }

 private:
  bool matches(const CVantorListNode* node, const IUContainerContent* object) const;
  void unlink(CVantorListNode* node);

  CVantorListNode* first_ = nullptr;
  CVantorListNode* last_ = nullptr;
  uint32_t count_ = 0;
  bool owner_ = true;
};

class CUVector : public IUVector {
 public:
  CUVector() = default;
  ~CUVector() override;
  CUVector(const CUVector&) = delete;
  CUVector& operator=(const CUVector&) = delete;

  IUIteratorHandle* createIterator() override;
  IUIteratorHandle* createReverseIterator() override;
  void disposeIterator(IUIteratorHandle* handle) override;
  IUContainerContent* getIteratorObject(IUIteratorHandle* handle) override;
  uint32_t iteratorNext(IUIteratorHandle** handle) override;

  // A zeroed array of `capacity` pointers (at least 1), size 0.
  uint32_t initialize(bool owner, uint32_t capacity) override;
  uint32_t clearAllObjects() override;
  // Appends null entries until `index` exists, deletes what it held when owning, stores.
  uint32_t replaceObject(IUContainerContent* object, uint32_t index) override;
  uint32_t addObjectAtLast(IUContainerContent* object) override;
  uint32_t removeLastObject() override;
  uint32_t getSize() const override { return size_; }
  IUContainerContent* getObject(uint32_t index) const override;
  uint32_t findObject(const IUContainerContent* object) const override;
  bool isOwner() const override { return owner_; }
  uint32_t sort(Order order, IUComparator* comparator, void* userData) override;

  bool operator==(const IUContainerContent&) const override { return false; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  bool operator==(const CUVector&) const { return false; }
  bool operator<(const CUVector&) const { return false; }
  bool operator>(const CUVector&) const { return false; }

 private:
  IUContainerContent** items_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  bool owner_ = true;
};

class CUContainerFactory {
 public:
  // A new empty owning list, usable at once; null when memory is short.
  static CUList* createList();
  // A new vector, to be given initialize() before use; null when memory is short.
  static CUVector* createVector();
};
