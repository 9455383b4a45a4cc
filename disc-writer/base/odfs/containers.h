// The disc library's containers. None throws: an insertion that cannot get memory reports it
// by a null position (lists), an unchanged size (arrays) or a false result (maps), and the
// caller turns that into ODFS_E_NO_MEMORY.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace ODFS {

typedef void* POSITION;

// A doubly linked list that owns copies of its values. A position is the address of an
// element, valid until that element is removed.
template <class T>
class CMyList {
  struct Element {
    Element* prev;
    Element* next;
    T value;
  };

 public:
  CMyList() = default;
  CMyList(const CMyList& other) { *this = other; }
  ~CMyList() { RemoveAll(); }

  // Clears this list and appends a copy of each of the other's values in order (itself: nothing).
  CMyList& operator=(const CMyList& other) {
    if (&other == this) return *this;
    RemoveAll();
    for (Element* e = other.m_head; e; e = e->next)
      if (!AddTail(e->value)) break;
    return *this;
  }

  POSITION AddHead(const T& value) { return Link(nullptr, m_head, value); }
  POSITION AddTail(const T& value) { return Link(m_tail, nullptr, value); }
  POSITION InsertBefore(POSITION pos, const T& value) {
    if (!pos) return nullptr;
    Element* at = static_cast<Element*>(pos);
    return Link(at->prev, at, value);
  }
  POSITION InsertAfter(POSITION pos, const T& value) {
    if (!pos) return nullptr;
    Element* at = static_cast<Element*>(pos);
    return Link(at, at->next, value);
  }
  // The end element's value, unlinked; the list must not be empty.
  T RemoveHead() {
    T value = m_head->value;
    RemoveAt(m_head);
    return value;
  }
  T RemoveTail() {
    T value = m_tail->value;
    RemoveAt(m_tail);
    return value;
  }
  void RemoveAt(POSITION pos) {
    if (!pos) return;
    Element* e = static_cast<Element*>(pos);
    (e->prev ? e->prev->next : m_head) = e->next;
    (e->next ? e->next->prev : m_tail) = e->prev;
    --m_count;
    delete e;
  }
  void RemoveAll() {
    while (m_head) RemoveAt(m_head);
  }

  POSITION GetHeadPosition() const { return m_head; }
  POSITION GetTailPosition() const { return m_tail; }
  static POSITION GetNext(POSITION pos) { return pos ? static_cast<Element*>(pos)->next : nullptr; }
  static POSITION GetPrev(POSITION pos) { return pos ? static_cast<Element*>(pos)->prev : nullptr; }
  static T& GetAt(POSITION pos) { return static_cast<Element*>(pos)->value; }
  uint32_t GetCount() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }

 private:
  POSITION Link(Element* prev, Element* next, const T& value) {
    Element* e = nullptr;
    try {
      e = new (std::nothrow) Element{prev, next, value};
    } catch (...) {  // a value whose copy needs memory
      e = nullptr;
    }
    if (!e) return nullptr;
    (prev ? prev->next : m_head) = e;
    (next ? next->prev : m_tail) = e;
    ++m_count;
    return e;
  }

  Element* m_head = nullptr;
  Element* m_tail = nullptr;
  uint32_t m_count = 0;
};

// The storage of CMyArray: plain blocks from the C library (tests give one that refuses).
struct CSystemAllocator {
  static void* Allocate(size_t bytes) { return std::malloc(bytes); }
  static void Free(void* p) { std::free(p); }
};

// A growable array of plain records, copied bytewise. The capacity is the size rounded up to a
// multiple of 8 at the last growth; storage never shrinks. A growth that cannot allocate leaves
// the array as it was, so callers check the size afterwards.
template <class T, class Allocator = CSystemAllocator>
class CMyArray {
  static_assert(std::is_trivially_copyable_v<T>, "CMyArray holds plain records");

 public:
  explicit CMyArray(uint32_t size = 0) {
    if (size && Grow(Round(size))) m_size = size;
  }
  CMyArray(const CMyArray& other) {
    if (other.m_size && Grow(Round(other.m_size))) {
      std::memcpy(m_data, other.m_data, sizeof(T) * other.m_size);
      m_size = other.m_size;
    }
  }
  ~CMyArray() { Allocator::Free(m_data); }

  // Itself: nothing. A capacity too small is replaced, and when that fails the array becomes
  // empty (no storage).
  CMyArray& operator=(const CMyArray& other) {
    if (&other == this) return *this;
    if (m_capacity < other.m_size) {
      Allocator::Free(m_data);
      m_data = nullptr;
      m_size = m_capacity = 0;
      if (!Grow(Round(other.m_size))) return *this;
    }
    if (other.m_size) std::memcpy(m_data, other.m_data, sizeof(T) * other.m_size);
    m_size = other.m_size;
    return *this;
  }

  void Resize(uint32_t size) {
    if (m_capacity < Round(size) && !Grow(Round(size))) return;
    m_size = size;
  }

  T& operator[](uint32_t i) { return m_data[i]; }
  const T& operator[](uint32_t i) const { return m_data[i]; }
  T* GetData() { return m_data; }
  const T* GetData() const { return m_data; }
  uint32_t GetSize() const { return m_size; }
  uint32_t GetCapacity() const { return m_capacity; }

 private:
  static uint32_t Round(uint32_t n) { return (n + 7u) & ~7u; }
  // New zeroed storage of that capacity holding the elements in use; false (nothing changed)
  // when it cannot be had.
  bool Grow(uint32_t capacity) {
    T* data = static_cast<T*>(Allocator::Allocate(sizeof(T) * capacity));
    if (!data) return false;
    std::memset(static_cast<void*>(data), 0, sizeof(T) * capacity);
    if (m_size) std::memcpy(static_cast<void*>(data), m_data, sizeof(T) * m_size);
    Allocator::Free(m_data);
    m_data = data;
    m_capacity = capacity;
    return true;
  }

  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
  T* m_data = nullptr;
};

// The maps: N bucket lists of {key, value} elements and their count; a key's bucket is
// Hash::Bucket(key), and a new key is appended at the tail of its bucket.
template <class K, class V, unsigned N, class Hash>
class CBucketMap {
 public:
  struct ELEMENT {
    K key;
    V value;
  };

  // The stored value, or null.
  V* Get(const K& key) {
    POSITION pos = Find(key);
    return pos ? &CMyList<ELEMENT>::GetAt(pos).value : nullptr;
  }
  const V* Get(const K& key) const { return const_cast<CBucketMap*>(this)->Get(key); }
  // Overwrites an existing key's value, or appends a new element to its bucket; false when
  // memory ran out.
  bool Set(const K& key, const V& value) {
    if (V* v = Get(key)) {
      *v = value;
      return true;
    }
    try {
      if (!m_buckets[Hash::Bucket(key)].AddTail(ELEMENT{key, value})) return false;
    } catch (...) {  // a key whose copy needs memory
      return false;
    }
    ++m_count;
    return true;
  }
  void Delete(const K& key) {
    if (POSITION pos = Find(key)) {
      m_buckets[Hash::Bucket(key)].RemoveAt(pos);
      --m_count;
    }
  }
  void RemoveAll() {
    for (auto& bucket : m_buckets) bucket.RemoveAll();
    m_count = 0;
  }
  uint32_t GetCount() const { return m_count; }

  // Every element, bucket 0 to N - 1, each bucket from head to tail.
  template <class F>
  void ForEach(F&& functor) {
    for (auto& bucket : m_buckets)
      for (POSITION p = bucket.GetHeadPosition(); p; p = bucket.GetNext(p)) functor(bucket.GetAt(p));
  }

 private:
  POSITION Find(const K& key) {
    CMyList<ELEMENT>& bucket = m_buckets[Hash::Bucket(key)];
    for (POSITION p = bucket.GetHeadPosition(); p; p = bucket.GetNext(p))
      if (bucket.GetAt(p).key == key) return p;
    return nullptr;
  }

  uint32_t m_count = 0;
  CMyList<ELEMENT> m_buckets[N];
};

// A string key's bucket: its hash h modulo N, h = (h << 4) + c for each code unit (a char
// sign-extended, a wchar_t as unsigned 32 bits), a set top nibble g folding back:
// h = (h & 0x0FFFFFFF) ^ (g >> 24). Keys compare by length, then unit by unit; case matters.
template <class C, unsigned N>
struct CStringBucket {
  static unsigned Bucket(const std::basic_string<C>& key) {
    uint32_t h = 0;
    for (C c : key) {
      const uint32_t unit = std::is_same_v<C, char>
                                ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)))
                                : static_cast<uint32_t>(c);
      h = (h << 4) + unit;
      const uint32_t g = h & 0xF0000000u;
      if (g) h = (h & 0x0FFFFFFFu) ^ (g >> 24);
    }
    return h % N;
  }
};

// An unsigned 32-bit key's bucket: the key modulo N.
template <unsigned N>
struct CModuloBucket {
  static unsigned Bucket(uint32_t key) { return key % N; }
};

// A map from a string of C (char or wchar_t) to V.
template <class C, class V, unsigned N = 13>
class CStringHashMap : public CBucketMap<std::basic_string<C>, V, N, CStringBucket<C, N>> {
 public:
  typedef typename CBucketMap<std::basic_string<C>, V, N, CStringBucket<C, N>>::ELEMENT HASH_ELEMENT;
  static unsigned Bucket(const std::basic_string<C>& key) { return CStringBucket<C, N>::Bucket(key); }
};

// A map from an unsigned 32-bit key to V; copies copy every bucket in order.
template <class V, unsigned N = 13>
class CMap : public CBucketMap<uint32_t, V, N, CModuloBucket<N>> {
 public:
  typedef typename CBucketMap<uint32_t, V, N, CModuloBucket<N>>::ELEMENT MAP_ELEMENT;
};

}  // namespace ODFS
