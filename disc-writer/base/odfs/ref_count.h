// Intrusive reference counting of the disc library. Every interface derives virtually from
// IRefCount, so an object implementing several has one count; CRefCountImpl is the count every
// concrete class carries (ODFS_REFCOUNT_FORWARDS forwards each interface's three operations to
// it). A new object has count 0; its creator takes the first reference, and the Release that
// takes the count to 0 deletes it unless keep-alive is set. CAutoRefPtr holds one reference;
// ODFS::CAutoPtr owns a plain object.
#pragma once

#include <atomic>

class IRefCount {
 public:
  virtual ~IRefCount() {}
  virtual long AddRef() = 0;
  virtual long Release() = 0;
  virtual void SetKeepAliveAtZeroReference(unsigned char keep) = 0;
};

namespace ODFS {
// Atomic 64-bit increment and decrement; the new value.
long MyInterlockedIncrement(long volatile* value);
long MyInterlockedDecrement(long volatile* value);
}  // namespace ODFS

class CRefCountImpl {
 public:
  CRefCountImpl() = default;
  virtual ~CRefCountImpl() = default;
  CRefCountImpl(const CRefCountImpl&) = delete;
  CRefCountImpl& operator=(const CRefCountImpl&) = delete;

  long AddRef() { return m_count.fetch_add(1) + 1; }
  // Drops a reference without ever deleting the object: the new count. For an object that
  // must not be destroyed where its last reference goes (a thread still using it), which then
  // deletes it itself once that count is 0.
  long ReleaseWithoutDelete() { return m_count.fetch_sub(1) - 1; }
  // The new count; 0 once the object deleted itself. With keep-alive set the object stays
  // when the count reaches 0 (a caller still needs it); clearing keep-alive never deletes it
  // by itself, a later Release does.
  long Release() {
    const long count = m_count.fetch_sub(1) - 1;
    if (count > 0) return count;
    if (m_keepAlive.load()) return count;
    delete this;
    return 0;
  }
  void SetKeepAliveAtZeroReference(unsigned char keep) { m_keepAlive.store(keep); }
  long RefCount() const { return m_count.load(); }

 private:
  std::atomic<long> m_count{0};
  std::atomic<unsigned char> m_keepAlive{0};
};

// The three IRefCount operations of a concrete class, forwarded to its CRefCountImpl base.
#define ODFS_REFCOUNT_FORWARDS                                                        \
  long AddRef() override { return CRefCountImpl::AddRef(); }                          \
  long Release() override { return CRefCountImpl::Release(); }                        \
  void SetKeepAliveAtZeroReference(unsigned char keep) override {                     \
    CRefCountImpl::SetKeepAliveAtZeroReference(keep);                                 \
  }

// Holds one T* and one reference on it. Assignment takes a reference on the new object, then
// drops the one on the old object, then stores the new pointer; assigning the pointer already
// held does nothing.
template <class T>
class CAutoRefPtr {
 public:
  CAutoRefPtr() = default;
  CAutoRefPtr(T* p) : m_p(p) {  // NOLINT: a raw pointer converts, taking a reference
    if (m_p) m_p->AddRef();
  }
  CAutoRefPtr(const CAutoRefPtr& other) : CAutoRefPtr(other.m_p) {}
  ~CAutoRefPtr() {
    if (m_p) m_p->Release();
  }
  CAutoRefPtr& operator=(T* p) {
    if (p == m_p) return *this;
    if (p) p->AddRef();
    T* old = m_p;
    if (old) old->Release();
    m_p = p;
    return *this;
  }
  CAutoRefPtr& operator=(const CAutoRefPtr& other) { return *this = other.m_p; }

  // Takes over a reference the caller holds (a factory's first reference), dropping the one
  // on the old object; Detach hands the held reference to the caller.
  void Attach(T* p) {
    if (m_p && m_p != p) m_p->Release();
    m_p = p;
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  operator T*() const { return m_p; }

 private:
  T* m_p = nullptr;
};

namespace ODFS {

// Owns T* when its flag says so. Assigning a raw pointer deletes an owned old object and owns
// the new one (the same pointer again changes nothing); assigning another CAutoPtr moves the
// ownership: this takes the pointer and the other's flag, the other keeps the pointer but no
// longer owns it.
template <class T>
class CAutoPtr {
 public:
  explicit CAutoPtr(T* p = nullptr) : m_p(p), m_owns(p != nullptr) {}
  CAutoPtr(CAutoPtr& other) : m_p(other.m_p), m_owns(other.m_owns) { other.m_owns = 0; }
  ~CAutoPtr() {
    if (m_owns) delete m_p;
  }
  CAutoPtr& operator=(T* p) {
    if (p == m_p) return *this;
    if (m_owns) delete m_p;
    m_p = p;
    m_owns = p != nullptr;
    return *this;
  }
  CAutoPtr& operator=(CAutoPtr& other) {
    if (&other == this) return *this;
    if (m_owns && m_p != other.m_p) delete m_p;
    m_p = other.m_p;
    m_owns = other.m_owns;
    other.m_owns = 0;
    return *this;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  bool owns() const { return m_owns != 0; }

 private:
  T* m_p;
  unsigned char m_owns;
};

}  // namespace ODFS
