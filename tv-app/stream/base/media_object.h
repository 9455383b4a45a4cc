// The stream layer's object model: reference-counted interfaces asked for by GUID, the
// GUID-keyed attribute store of a media sample, media buffers and the pooled allocator that
// lends aligned buffers. Every operation answers a StreamResult (module 1).
//
// Lifetime: a new object carries one reference owned by its creator. A buffer lent by an
// allocator holds one reference on that allocator until it is handed back, so an allocator
// outlives every buffer it lends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tv-app/stream/base/stream_result.h"

// {5D0EB5BF-EF0E-7F45-92CB-79BDF0E83C29} style constants.
constexpr GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  // d4 is split from its highest byte down, so the bytes stand in the order they are written:
  // 0x92CB79BDF0E83C29 begins with 0x92 and ends with 0x29.
  return GUID{d1, d2, d3,
              {static_cast<uint8_t>(d4 >> 56), static_cast<uint8_t>(d4 >> 48), static_cast<uint8_t>(d4 >> 40),
               static_cast<uint8_t>(d4 >> 32), static_cast<uint8_t>(d4 >> 24), static_cast<uint8_t>(d4 >> 16),
               static_cast<uint8_t>(d4 >> 8), static_cast<uint8_t>(d4)}};
}

// The ids that the QueryInterface methods compare against; each is answered by one of the classes
// below.
inline constexpr GUID IID_IAttributes = MakeGuid(0x5D0EB5BF, 0xEF0E, 0x7F45, 0x92CB79BDF0E83C29ull);
inline constexpr GUID IID_IMediaBuffer = MakeGuid(0x1477AAC6, 0xB158, 0xB44C, 0xA5F6F4AEAF2E729Aull);
inline constexpr GUID IID_IMediaAllocators = MakeGuid(0x1985D5BB, 0xB5AC, 0xF341, 0xA198C47FB6857471ull);

// This key and the three after it are the ones behind MediaSample's own accessors, so setting them
// through the general calls changes what those accessors return.
inline constexpr GUID kMediaBuffer = MakeGuid(0x2B499A50, 0x3973, 0x174B, 0x854F137BC88C5106ull);
inline constexpr GUID kSampleTime = MakeGuid(0x7F496469, 0x2D02, 0xE441, 0x85357CA28555A8C9ull);
inline constexpr GUID kSampleDuration = MakeGuid(0x0F88E0E2, 0xC0C1, 0x4E49, 0x995415A41AD2F8B6ull);
inline constexpr GUID kDiscontinuity = MakeGuid(0x2085104F, 0xD27A, 0x8C42, 0x9B5E830CB685B14Full);
// Beside a discontinuity: the stream announced it (discontinuity_indicator), so the data before
// it ended whole (a splice, a stream that started again), as against data that went missing.
inline constexpr GUID kAnnouncedDiscontinuity = MakeGuid(0xAB27E614, 0xDBFB, 0x4DBF, 0x8F9669CF7D0E2A0Bull);
// MediaSample has no accessor for these keys. A key does not carry its value type, so writer and
// reader must agree on which typed call to use.
inline constexpr GUID kHasPesHeader = MakeGuid(0x9CC90152, 0xF209, 0x714C, 0x8301C360C5C4DA2Dull);
inline constexpr GUID kHasPesTail = MakeGuid(0x158D6782, 0x8EE6, 0x1748, 0x9F0867C10042B5F5ull);
inline constexpr GUID kGUIDEndOfElementaryStream = MakeGuid(0x8DB3FA8D, 0xFF01, 0xF04A, 0xB517D2D3BA6D2B13ull);
inline constexpr GUID kPcrTimeStamp = MakeGuid(0xCFD5AB37, 0x2594, 0x1849, 0xA471B5BECF3DFB40ull);
inline constexpr GUID kInvalidSampleTime = MakeGuid(0x674D3793, 0x11D7, 0x3D4D, 0x817FAFBC2AF52234ull);
inline constexpr GUID kAudioChannel = MakeGuid(0x711D7CAC, 0x607B, 0xBB40, 0xBAC585D7F24DE269ull);
inline constexpr GUID kAudioFrequency = MakeGuid(0x3EC507E3, 0xBD9D, 0xAF41, 0xB2394C5B56A592CFull);
inline constexpr GUID kQvxTextureStride = MakeGuid(0xB8AD8067, 0xFC90, 0x5542, 0x9FC5DF47CF8E1246ull);
inline constexpr GUID kQvxOriginalWidth = MakeGuid(0x8E492337, 0x8FD6, 0x3540, 0x9CB262043ECD602Full);
inline constexpr GUID kQvxOriginalHeight = MakeGuid(0x1E6B9416, 0xF076, 0xFE48, 0x8654D9405B693BD9ull);
inline constexpr GUID kQvxWidth = MakeGuid(0x5F6A1497, 0xF88E, 0x4B4F, 0xB54BF47923DFFECDull);
inline constexpr GUID kQvxHeight = MakeGuid(0x815DC1C9, 0xE9B3, 0x9B42, 0xA364E23B802E6D64ull);
inline constexpr GUID kQvxAspectRatio = MakeGuid(0x9FD39707, 0xE16B, 0x854C, 0x8C0312A2AD8C9F30ull);
inline constexpr GUID kQvxInterlaceInfo = MakeGuid(0x32327AB8, 0xD2CF, 0xC943, 0x807A22FE55242880ull);
inline constexpr GUID kDovrelDecoderFrameStatus = MakeGuid(0xD95F1865, 0xA33B, 0x3344, 0x901CF2653E3F5137ull);

// The protected, non-virtual destructor keeps callers from deleting through this pointer; an
// object ends through its last Release.
class IBaseObject {
 public:
  // On success the caller owns a new reference. out must be read back as the interface asked for,
  // since it passes through void*.
  virtual StreamResult QueryInterface(const GUID& iid, void** out) = 0;
  // The count returned is a snapshot; other threads may have changed it by the time it is read.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IBaseObject() = default;
};

// A store of typed values where the call chooses the type: a value written by SetUint32 is found
// by GetUint32 and not by GetUint64.
class IAttributes : public IBaseObject {
 public:
  virtual StreamResult GetUint32(const GUID& key, uint32_t* out) = 0;
  virtual StreamResult GetUint64(const GUID& key, uint64_t* out) = 0;
  virtual StreamResult GetDouble(const GUID& key, double* out) = 0;
  virtual StreamResult GetGuid(const GUID& key, GUID* out) = 0;
  virtual StreamResult GetStringLength(const GUID& key, size_t* out) = 0;
  virtual StreamResult GetString(const GUID& key, char* dst, size_t dstLength, size_t* outLength) = 0;
  // A non-null result carries a reference that the caller must release.
  virtual StreamResult GetBaseObject(const GUID& key, IBaseObject** out) = 0;
  virtual StreamResult GetBlobSize(const GUID& key, size_t* out) = 0;
  virtual StreamResult GetBlob(const GUID& key, uint8_t* dst, size_t dstLength, size_t* outLength) = 0;
  // The pointer is stored as a bare address with no ownership, so its target must outlive each
  // use.
  virtual StreamResult GetPointer(const GUID& key, void** out) = 0;
  virtual StreamResult SetUint32(const GUID& key, uint32_t v) = 0;
  virtual StreamResult SetUint64(const GUID& key, uint64_t v) = 0;
  virtual StreamResult SetDouble(const GUID& key, double v) = 0;
  virtual StreamResult SetGuid(const GUID& key, const GUID& v) = 0;
  virtual StreamResult SetString(const GUID& key, const char* v) = 0;
  virtual StreamResult SetBaseObject(const GUID& key, IBaseObject* v) = 0;
  virtual StreamResult SetBlob(const GUID& key, const uint8_t* v, size_t length) = 0;
  virtual StreamResult SetPointer(const GUID& key, void* v) = 0;
  virtual StreamResult CopyTo(IAttributes* other) = 0;

 protected:
  ~IAttributes() = default;
};

class IMediaBuffer;

// The added calls are typed shorthand for attributes under fixed keys, so CopyTo carries buffer,
// times and discontinuity along with the rest.
class IMediaSample : public IAttributes {
 public:
  virtual StreamResult GetBuffer(IMediaBuffer** out) = 0;
  virtual StreamResult SetBuffer(IMediaBuffer* buffer) = 0;
  virtual StreamResult GetSampleTime(int64_t* out) = 0;
  virtual StreamResult SetSampleTime(int64_t t) = 0;
  virtual StreamResult GetSampleDuration(int64_t* out) = 0;
  virtual StreamResult SetSampleDuration(int64_t d) = 0;
  virtual StreamResult GetDiscontinuity(bool* out) = 0;
  virtual StreamResult SetDiscontinuity(bool on) = 0;
  virtual ~IMediaSample() = default;
};

// A block of bytes with a capacity and a filled length. Typical use is Lock, write,
// SetCurrentLength, Unlock, and then dropping the reference.
class IMediaBuffer : public IBaseObject {
 public:
  virtual StreamResult Lock(uint8_t** data, size_t* maxLength, size_t* currentLength) = 0;
  virtual StreamResult Unlock() = 0;
  virtual StreamResult GetCurrentLength(size_t* out) = 0;
  virtual StreamResult SetCurrentLength(size_t n) = 0;
  virtual StreamResult GetMaxLength(size_t* out) = 0;
  virtual StreamResult Resize(size_t n) = 0;
  virtual ~IMediaBuffer() = default;
};

// Calls go in the order SetProperties, Commit, GetBuffer as often as needed, and Decommit once
// each buffer is back. Properties can change only outside the committed state.
class IMediaAllocator : public IBaseObject {
 public:
  virtual StreamResult SetProperties(size_t count, size_t bufferSize, size_t alignment) = 0;
  virtual StreamResult GetProperties(size_t* count, size_t* bufferSize, size_t* alignment) = 0;
  virtual StreamResult Commit() = 0;
  virtual StreamResult Decommit() = 0;
  // With wait false an empty pool answers at once with kCodeNotFound; with wait true the call
  // blocks until a block returns, the wait is cancelled or the pool is decommitted.
  virtual StreamResult GetBuffer(IMediaBuffer** out, bool wait) = 0;
  virtual StreamResult ReleaseBuffer(IMediaBuffer* buffer) = 0;
  // After success the old address may be gone, so the caller must go on with newData.
  virtual StreamResult Resize(uint8_t* data, uint8_t** newData, size_t newSize) = 0;
  // Makes every GetBuffer wait, now and until the next Commit, answer 0xC0010027, so that
  // the owner's stop path can end a worker blocked on an output block.
  virtual StreamResult CancelWait() = 0;
  virtual ~IMediaAllocator() = default;
};

// Supplies the count behind AddRef and Release. It starts at 1 for the creator, so a new object
// needs no AddRef before it is handed out.
class RefCountedObject {
 public:
  RefCountedObject() = default;
  // Must be virtual, since the default lastReleased deletes through this base and the derived
  // members have to be destroyed too.
  virtual ~RefCountedObject() = default;
  // A copied count would not match the references actually held on the copy.
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

 protected:
  // Relaxed order is enough: whoever adds a reference already holds one, so the object cannot
  // vanish meanwhile.
  int32_t addRefCount() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Destroys the object when the count drops from 1 to 0.
  int32_t releaseRefCount() {
    // Release order publishes this thread's writes, and acquire order lets the thread that drops
    // the last reference see them before it destroys the object.
    int32_t n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) lastReleased();
    // n is a local copy, because the object may already be deleted here.
    return n;
  }
  // Called once the last reference went; the default deletes the object.
  virtual void lastReleased() { delete this; }

 private:
  std::atomic<int32_t> refs_{1};
};

// An owning interface pointer.
template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  // Adds a reference of its own. A pointer fresh from a Create function already carries one, so
  // use Attach or operator& for it, or that reference stays over.
  CComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT: implicit like the original
  CComPtr(const CComPtr& o) : CComPtr(o.p_) {}
  // The reference moves over with the count unchanged, leaving o empty.
  CComPtr(CComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CComPtr() { if (p_) p_->Release(); }
  CComPtr& operator=(T* p) {
    if (p == p_) return *this;
    // The new object is referenced before the old one is released, in case releasing the old would
    // drop the last hold on the new.
    if (p) p->AddRef();
    // p_ already holds the new pointer when the old object is released, so code run by its
    // destruction finds this pointer in a settled state.
    T* old = std::exchange(p_, p);
    if (old) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) { return *this = o.p_; }
  CComPtr& operator=(CComPtr&& o) noexcept {
    // std::addressof: the class's own operator& answers the inner pointer's address.
    if (this != std::addressof(o)) {
      // The inner exchange empties o first, then p_ takes over its pointer; no count changes
      // except for the old object released below.
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  // Takes over a reference the caller already owns.
  void Attach(T* p) {
    // No AddRef here: a count of 1 from the creator stays 1 and is now released by this pointer.
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // The caller takes over the reference and must release it.
  T* Detach() { return std::exchange(p_, nullptr); }
  // A pointer still held would be overwritten without a Release, hence the rule that it be empty.
  T** operator&() { return &p_; }  // for out-parameters of an empty pointer
  T* operator->() const { return p_; }
  // Lends the pointer without adding a reference; it is good only while some owner keeps the
  // object alive.
  operator T*() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// IBaseObject and IAttributes of T over the reference count; eight typed maps keyed by GUID.
template <class T>
class AttributesTemplate : public T, public RefCountedObject {
 public:
  // T's reference calls and RefCountedObject share one count here, whichever interface the object
  // is held through.
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult QueryInterface(const GUID& iid, void** out) override;

  StreamResult GetUint32(const GUID& k, uint32_t* out) override { return get(u32_, k, out); }
  StreamResult GetUint64(const GUID& k, uint64_t* out) override { return get(u64_, k, out); }
  StreamResult GetDouble(const GUID& k, double* out) override { return get(dbl_, k, out); }
  StreamResult GetGuid(const GUID& k, GUID* out) override { return get(guid_, k, out); }
  StreamResult GetStringLength(const GUID& k, size_t* out) override;
  StreamResult GetString(const GUID& k, char* dst, size_t dstLength, size_t* outLength) override;
  StreamResult GetBaseObject(const GUID& k, IBaseObject** out) override;
  StreamResult GetBlobSize(const GUID& k, size_t* out) override;
  StreamResult GetBlob(const GUID& k, uint8_t* dst, size_t dstLength, size_t* outLength) override;
  StreamResult GetPointer(const GUID& k, void** out) override { return get(ptr_, k, out); }
  // Setting an existing key overwrites its value, here and in the other setters.
  StreamResult SetUint32(const GUID& k, uint32_t v) override { u32_[k] = v; return kOk; }
  StreamResult SetUint64(const GUID& k, uint64_t v) override { u64_[k] = v; return kOk; }
  StreamResult SetDouble(const GUID& k, double v) override { dbl_[k] = v; return kOk; }
  StreamResult SetGuid(const GUID& k, const GUID& v) override { guid_[k] = v; return kOk; }
  StreamResult SetString(const GUID& k, const char* v) override;
  // Assigning to the CComPtr references the new object and releases the one it replaces. A null v
  // still creates the key.
  StreamResult SetBaseObject(const GUID& k, IBaseObject* v) override { obj_[k] = v; return kOk; }
  StreamResult SetBlob(const GUID& k, const uint8_t* v, size_t length) override;
  StreamResult SetPointer(const GUID& k, void* v) override { ptr_[k] = v; return kOk; }
  StreamResult CopyTo(IAttributes* other) override;

 protected:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleRoot, 0);
  template <class M, class V>
  static StreamResult get(const M& map, const GUID& k, V* out) {
    // On either failure out is left untouched, so a caller may preset a default and ignore
    // kCodeNotFound.
    if (!out) return MakeStreamError(kModuleRoot, kCodeInvalidArgument);
    auto it = map.find(k);
    if (it == map.end()) return MakeStreamError(kModuleRoot, kCodeNotFound);
    *out = it->second;
    return kOk;
  }

  // The maps are independent: after SetUint32(k, 5), GetUint64(k) answers kCodeNotFound, and one
  // key may hold values in several maps. No lock guards them, so threads that share a store must
  // synchronise outside.
  std::map<GUID, uint32_t, GuidLess> u32_;
  std::map<GUID, uint64_t, GuidLess> u64_;
  std::map<GUID, double, GuidLess> dbl_;
  std::map<GUID, GUID, GuidLess> guid_;
  std::map<GUID, std::string, GuidLess> str_;
  // Holds a reference on each stored object until it is replaced or the store is destroyed.
  std::map<GUID, CComPtr<IBaseObject>, GuidLess> obj_;
  std::map<GUID, std::vector<uint8_t>, GuidLess> blob_;
  std::map<GUID, void*, GuidLess> ptr_;
};

// Adds no fields: the accessors translate to fixed keys in the inherited maps.
class MediaSample : public AttributesTemplate<IMediaSample> {
 public:
  StreamResult GetBuffer(IMediaBuffer** out) override;
  StreamResult SetBuffer(IMediaBuffer* buffer) override;
  StreamResult GetSampleTime(int64_t* out) override;
  StreamResult SetSampleTime(int64_t t) override;
  StreamResult GetSampleDuration(int64_t* out) override;
  StreamResult SetSampleDuration(int64_t d) override;
  StreamResult GetDiscontinuity(bool* out) override;
  StreamResult SetDiscontinuity(bool on) override;
};

// Describes one loan of a block. The pool makes a new MediaBuffer for each GetBuffer, while the
// bytes behind it are reused.
class MediaBuffer : public IMediaBuffer, public RefCountedObject {
 public:
  // Takes no reference on the allocator; CreateMediaBuffer adds it, and lastReleased drops it.
  MediaBuffer(uint8_t* data, size_t maxLength, IMediaAllocator* allocator)
      : data_(data), max_length_(maxLength), allocator_(allocator) {}
  StreamResult QueryInterface(const GUID& iid, void** out) override;
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult Lock(uint8_t** data, size_t* maxLength, size_t* currentLength) override;
  StreamResult Unlock() override;
  StreamResult GetCurrentLength(size_t* out) override;
  StreamResult SetCurrentLength(size_t n) override;
  StreamResult GetMaxLength(size_t* out) override;
  StreamResult Resize(size_t n) override;

 protected:
  // Hands a lent buffer back to its allocator and drops the buffer's hold on it.
  void lastReleased() override;

 private:
  // Not freed by this class; Resize may replace it with another block.
  uint8_t* data_;
  size_t max_length_;
  IMediaAllocator* allocator_;  // holds one reference while the buffer is lent
  bool locked_ = false;
  // Starts at 0 for each loan, although the reused block may still contain bytes from an earlier
  // one.
  size_t current_length_ = 0;
};

// A pool of aligned blocks, with mutex_ guarding its lists, settings and state flags so that
// buffers can be taken and returned on different threads.
class MediaAllocator : public IMediaAllocator, public RefCountedObject {
 public:
  explicit MediaAllocator(const char* name);
  ~MediaAllocator() override;
  StreamResult QueryInterface(const GUID& iid, void** out) override;
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult SetProperties(size_t count, size_t bufferSize, size_t alignment) override;
  StreamResult GetProperties(size_t* count, size_t* bufferSize, size_t* alignment) override;
  StreamResult Commit() override;
  StreamResult Decommit() override;
  StreamResult GetBuffer(IMediaBuffer** out, bool wait) override;
  StreamResult ReleaseBuffer(IMediaBuffer* buffer) override;
  StreamResult Resize(uint8_t* data, uint8_t** newData, size_t newSize) override;
  StreamResult CancelWait() override;
  const char* name() const { return name_; }

 private:
  // Expects mutex_ to be held by the caller, as the suffix says; locking it again inside would
  // deadlock.
  void freeAll_locked();

  // Each block of the pool with its allocated size, whether free or lent. Decommit compares its
  // size with that of free_ to see whether anything is still out.
  std::map<uint8_t*, size_t> blocks_;
  std::vector<std::pair<uint8_t*, size_t>> free_;  // first in, first out
  size_t count_ = 0;
  size_t buffer_size_ = 0;
  size_t alignment_ = 0;
  // True from a successful Commit to a successful Decommit; GetBuffer, ReleaseBuffer and Resize
  // are refused outside that span.
  bool committed_ = false;
  // Set by CancelWait and cleared only by a successful Commit.
  bool cancelled_ = false;
  // Zero-filled, so a name cut to 23 characters still ends in a terminator.
  char name_[24] = {};
  std::mutex mutex_;
  // Signalled when a block returns to free_ and when waits are cancelled; used together with
  // mutex_.
  std::condition_variable returned_;
};

// On success the three functions below hand the caller the object's first reference; on failure
// out is not written.
StreamResult CreateMediaSample(IMediaSample** out, IMediaBuffer* buffer);
StreamResult CreateMediaBuffer(IMediaBuffer** out, uint8_t* data, size_t maxLength, IMediaAllocator* allocator);
StreamResult CreateMediaAllocator(IMediaAllocator** out, const char* name);
