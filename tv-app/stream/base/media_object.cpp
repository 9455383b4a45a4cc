/*
 * Implements attribute storage, media samples, lockable buffers and a fixed pool of aligned blocks
 * that the buffers are lent from. An allocator is configured with SetProperties and then
 * committed, which allocates its blocks; GetBuffer wraps a free block in a new MediaBuffer. A
 * sample keeps its buffer as an ordinary attribute, so copying attributes shares the buffer
 * instead of duplicating its bytes. When the last reference to a lent buffer goes, its block
 * returns to the pool and a waiting GetBuffer is woken. Decommit succeeds only once no block is
 * out on loan.
 */
#include "tv-app/stream/base/media_object.h"

#include <chrono>
#include <new>

namespace {
constexpr StreamResult kOk = MakeStreamSuccess(kModuleRoot, 0);
constexpr StreamResult Err(int code) { return MakeStreamError(kModuleRoot, code); }
}  // namespace

// ---- attribute store ----

template <class T>
StreamResult AttributesTemplate<T>::QueryInterface(const GUID& iid, void** out) {
  if (!out) return Err(kCodeInvalidArgument);
  // Only IID_IAttributes is known here, so a sample cannot be asked for by an interface id of its
  // own.
  if (iid != IID_IAttributes) return Err(kCodeNoInterface);
  // The reference added here belongs to the caller, who must Release it.
  AddRef();
  *out = static_cast<IAttributes*>(this);
  return kOk;
}

// The length leaves out the terminator, so a caller allocates one byte more before GetString.
template <class T>
StreamResult AttributesTemplate<T>::GetStringLength(const GUID& k, size_t* out) {
  if (!out) return Err(kCodeInvalidArgument);
  auto it = str_.find(k);
  if (it == str_.end()) return Err(kCodeNotFound);
  *out = it->second.size();
  return kOk;
}

template <class T>
StreamResult AttributesTemplate<T>::GetString(const GUID& k, char* dst, size_t dstLength, size_t* outLength) {
  if (!dst || !outLength) return Err(kCodeInvalidArgument);
  auto it = str_.find(k);
  if (it == str_.end()) return Err(kCodeNotFound);
  const std::string& s = it->second;
  // For "abc" dstLength must be at least 4, while the length reported is 3.
  if (dstLength < s.size() + 1) return Err(kCodeTooSmall);  // room for the terminator too
  std::memcpy(dst, s.data(), s.size());
  dst[s.size()] = '\0';
  *outLength = s.size();
  return kOk;
}

template <class T>
StreamResult AttributesTemplate<T>::GetBaseObject(const GUID& k, IBaseObject** out) {
  if (!out) return Err(kCodeInvalidArgument);
  auto it = obj_.find(k);
  if (it == obj_.end()) return Err(kCodeNotFound);
  *out = it->second.get();
  // The caller gets its own reference. An object stored as null answers success with a null
  // pointer, unlike a missing key.
  if (*out) (*out)->AddRef();
  return kOk;
}

template <class T>
StreamResult AttributesTemplate<T>::GetBlobSize(const GUID& k, size_t* out) {
  if (!out) return Err(kCodeInvalidArgument);
  auto it = blob_.find(k);
  if (it == blob_.end()) return Err(kCodeNotFound);
  *out = it->second.size();
  return kOk;
}

template <class T>
StreamResult AttributesTemplate<T>::GetBlob(const GUID& k, uint8_t* dst, size_t dstLength, size_t* outLength) {
  if (!dst || !outLength) return Err(kCodeInvalidArgument);
  auto it = blob_.find(k);
  if (it == blob_.end()) return Err(kCodeNotFound);
  // Blobs carry no terminator, so a destination of exactly the blob's size is enough.
  if (dstLength < it->second.size()) return Err(kCodeTooSmall);
  std::memcpy(dst, it->second.data(), it->second.size());
  *outLength = it->second.size();
  return kOk;
}

template <class T>
StreamResult AttributesTemplate<T>::SetString(const GUID& k, const char* v) {
  if (!v) return Err(kCodeInvalidArgument);
  // Copies up to the first zero byte; the caller keeps its own string.
  str_[k] = v;
  return kOk;
}

template <class T>
StreamResult AttributesTemplate<T>::SetBlob(const GUID& k, const uint8_t* v, size_t length) {
  // Empty blobs are refused, so an accepted one has at least one byte and CopyTo can pass it to
  // another store of this class.
  if (!v || length == 0) return Err(kCodeInvalidArgument);
  blob_[k].assign(v, v + length);
  return kOk;
}

// Merges into the target: equal keys of the same type are overwritten and other keys stay. Objects
// are shared by reference and raw pointers are copied as they are. After a failure the values
// already copied remain in the target.
template <class T>
StreamResult AttributesTemplate<T>::CopyTo(IAttributes* other) {
  if (!other) return Err(kCodeInvalidArgument);
  StreamResult r = kOk;
  // Map by map in a fixed order, stopping at the first failing call.
#define QUARN_COPY_MAP(map, call)                 \
  for (const auto& [key, value] : map) {         \
    r = call;                                    \
    if (StreamFailed(r)) return r;               \
  }
  QUARN_COPY_MAP(u32_, other->SetUint32(key, value))
  QUARN_COPY_MAP(u64_, other->SetUint64(key, value))
  QUARN_COPY_MAP(dbl_, other->SetDouble(key, value))
  QUARN_COPY_MAP(guid_, other->SetGuid(key, value))
  QUARN_COPY_MAP(str_, other->SetString(key, value.c_str()))
  QUARN_COPY_MAP(obj_, other->SetBaseObject(key, value.get()))
  QUARN_COPY_MAP(blob_, other->SetBlob(key, value.data(), value.size()))
  QUARN_COPY_MAP(ptr_, other->SetPointer(key, value))
#undef QUARN_COPY_MAP
  return r;
}

// The member bodies above are visible only in this source file, so another interface used as T
// needs its own instantiation here.
template class AttributesTemplate<IMediaSample>;

// ---- media sample ----

StreamResult MediaSample::GetBuffer(IMediaBuffer** out) {
  if (!out) return Err(kCodeInvalidArgument);
  IBaseObject* obj = nullptr;
  // GetBaseObject has already added the caller's reference, so none is added below. Without any
  // SetBuffer call this fails with kCodeNotFound; after SetBuffer(nullptr) it succeeds with null.
  StreamResult r = GetBaseObject(kMediaBuffer, &obj);
  if (StreamFailed(r)) return r;
  // Only MediaBuffer objects are ever stored under kMediaBuffer.
  *out = obj ? static_cast<IMediaBuffer*>(obj) : nullptr;
  return kOk;
}

// The attribute store takes its own reference and drops the one on the buffer it replaces.
StreamResult MediaSample::SetBuffer(IMediaBuffer* buffer) { return SetBaseObject(kMediaBuffer, buffer); }

// Times are signed but share the unsigned 64-bit map: -1 is stored with all bits set and reads
// back as -1. A null out survives the cast as null and is refused in get.
StreamResult MediaSample::GetSampleTime(int64_t* out) {
  return get(u64_, kSampleTime, reinterpret_cast<uint64_t*>(out));
}
StreamResult MediaSample::SetSampleTime(int64_t t) { return SetUint64(kSampleTime, static_cast<uint64_t>(t)); }
StreamResult MediaSample::GetSampleDuration(int64_t* out) {
  return get(u64_, kSampleDuration, reinterpret_cast<uint64_t*>(out));
}
StreamResult MediaSample::SetSampleDuration(int64_t d) { return SetUint64(kSampleDuration, static_cast<uint64_t>(d)); }

// A sample on which the flag was never set answers kCodeNotFound, not false, so callers must check
// the result before reading out.
StreamResult MediaSample::GetDiscontinuity(bool* out) {
  if (!out) return Err(kCodeInvalidArgument);
  uint32_t v = 0;
  StreamResult r = GetUint32(kDiscontinuity, &v);
  if (StreamFailed(r)) return r;
  *out = v != 0;
  return kOk;
}
// Clearing stores 0 and keeps the key, so a later get succeeds with false.
StreamResult MediaSample::SetDiscontinuity(bool on) { return SetUint32(kDiscontinuity, on ? 1 : 0); }

// ---- media buffer ----

StreamResult MediaBuffer::QueryInterface(const GUID& iid, void** out) {
  if (!out) return Err(kCodeInvalidArgument);
  // An unknown id answers kCodeNotFound here, where the attribute store answers kCodeNoInterface.
  if (iid != IID_IMediaBuffer) return Err(kCodeNotFound);
  AddRef();
  *out = static_cast<IMediaBuffer*>(this);
  return kOk;
}

// An exclusive claim on the bytes, not a wait: a second Lock fails at once until Unlock. locked_
// is a plain flag, so threads sharing a buffer must synchronise by other means.
StreamResult MediaBuffer::Lock(uint8_t** data, size_t* maxLength, size_t* currentLength) {
  if (!data || !maxLength || !currentLength) return Err(kCodeInvalidArgument);
  if (locked_) return Err(kCodeWrongState);
  *data = data_;
  *maxLength = max_length_;
  *currentLength = current_length_;
  locked_ = true;
  return kOk;
}

StreamResult MediaBuffer::Unlock() {
  if (!locked_) return Err(kCodeWrongState);
  locked_ = false;
  return kOk;
}

StreamResult MediaBuffer::GetCurrentLength(size_t* out) {
  if (!out) return Err(kCodeInvalidArgument);
  *out = current_length_;
  return kOk;
}

// Whoever writes into the block records the filled length here; neither Lock nor Unlock changes
// it.
StreamResult MediaBuffer::SetCurrentLength(size_t n) {
  if (n > max_length_) return Err(kCodeInvalidArgument);
  current_length_ = n;
  return kOk;
}

StreamResult MediaBuffer::GetMaxLength(size_t* out) {
  if (!out) return Err(kCodeInvalidArgument);
  *out = max_length_;
  return kOk;
}

StreamResult MediaBuffer::Resize(size_t n) {
  // Without an allocator there is nobody to supply a larger block.
  if (!allocator_) return Err(kCodeNotAvailable);
  // Resizing may move the bytes, which would leave the holder of the lock with a dangling pointer.
  if (locked_) return Err(kCodeWrongState);
  uint8_t* fresh = nullptr;
  StreamResult r = allocator_->Resize(data_, &fresh, n);
  // On failure the buffer keeps its block and its length.
  if (StreamFailed(r)) return r;
  data_ = fresh;
  max_length_ = n;
  return r;
}

// The order matters: ReleaseBuffer reads the block's address through this buffer, so the buffer
// must still exist, and dropping the reference may destroy the allocator, so that comes after. The
// buffer must be unlocked by now, or ReleaseBuffer's own Lock fails and the block does not rejoin
// the pool. Without an allocator, data_ is left to whoever supplied it.
void MediaBuffer::lastReleased() {
  if (IMediaAllocator* allocator = allocator_) {
    allocator->ReleaseBuffer(this);
    allocator->Release();
  }
  delete this;
}

// ---- allocator ----

MediaAllocator::MediaAllocator(const char* name) {
  // A null name leaves the zero-filled name_ as an empty string.
  if (name) {
    std::strncpy(name_, name, sizeof(name_) - 1);  // longer names are cut at 23 characters
  }
}

// Each lent buffer holds a reference on the allocator, so at this point none is out and the blocks
// can go even without a Decommit.
MediaAllocator::~MediaAllocator() {
  std::lock_guard<std::mutex> hold(mutex_);
  freeAll_locked();
}

// The caller holds mutex_. Freeing walks blocks_, which lists lent blocks as well as free ones;
// free_ repeats addresses from it, so it is only cleared.
void MediaAllocator::freeAll_locked() {
  for (auto& [address, size] : blocks_) _aligned_free(address);
  blocks_.clear();
  free_.clear();
}

StreamResult MediaAllocator::QueryInterface(const GUID& iid, void** out) {
  if (!out) return Err(kCodeInvalidArgument);
  if (iid != IID_IMediaAllocators) return Err(kCodeNotFound);
  AddRef();
  *out = static_cast<IMediaAllocator*>(this);
  return kOk;
}

StreamResult MediaAllocator::SetProperties(size_t count, size_t bufferSize, size_t alignment) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The settings describe blocks that exist once committed, so they are frozen until Decommit.
  if (committed_) return Err(kCodeWrongState);
  // Zeros are accepted here and turned down by Commit.
  count_ = count;
  buffer_size_ = bufferSize;
  alignment_ = alignment;
  return kOk;
}

StreamResult MediaAllocator::GetProperties(size_t* count, size_t* bufferSize, size_t* alignment) {
  if (!count || !bufferSize || !alignment) return Err(kCodeInvalidArgument);
  std::lock_guard<std::mutex> hold(mutex_);
  *count = count_;
  *bufferSize = buffer_size_;
  *alignment = alignment_;
  return kOk;
}

// Allocates the whole pool up front: count 8 and size 4096 give eight blocks, each listed in both
// blocks_ and free_. Any failure frees what was allocated and leaves the allocator uncommitted, so
// Commit can be tried again.
StreamResult MediaAllocator::Commit() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (committed_) return Err(kCodeWrongState);
  if (count_ == 0 || buffer_size_ == 0 || alignment_ == 0) return Err(kCodeNotConfigured);
  try {
    for (size_t i = 0; i < count_; ++i) {
      auto* block = static_cast<uint8_t*>(_aligned_malloc(buffer_size_, alignment_));
      // _aligned_malloc reports failure by null, whereas the containers throw; hence this test
      // beside the catch blocks.
      if (!block) {
        freeAll_locked();
        return Err(kCodeOutOfMemory);
      }
      blocks_[block] = buffer_size_;
      free_.emplace_back(block, buffer_size_);
    }
  } catch (const std::bad_alloc&) {
    freeAll_locked();
    return Err(kCodeOutOfMemory);
  } catch (...) {
    freeAll_locked();
    return Err(kCodeUnexpected);
  }
  committed_ = true;
  // Ends an earlier CancelWait, so GetBuffer may wait again.
  cancelled_ = false;
  return kOk;
}

StreamResult MediaAllocator::Decommit() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!committed_) return Err(kCodeWrongState);
  // With eight blocks and seven free, one buffer is still in use, so its memory must not be freed.
  if (free_.size() < blocks_.size()) return Err(kCodeNotConfigured);
  freeAll_locked();
  committed_ = false;
  return kOk;
}

StreamResult MediaAllocator::GetBuffer(IMediaBuffer** out, bool wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!committed_) return Err(kCodeWrongState);
  if (!out) return Err(kCodeInvalidArgument);
  // Cancellation is looked at only while the pool is empty, so a free block is still lent after
  // CancelWait. The loop tests again after each wake-up, since another caller may have taken the
  // block.
  while (free_.empty()) {
    if (!wait) return Err(kCodeNotFound);
    if (cancelled_) return Err(kCodeCancelled);
    // Steps of one second on the monotonic clock, as a guard against a missed wake-up.
    returned_.wait_for(hold, std::chrono::seconds(1));
    // The pool may have been decommitted while the mutex was given up during the wait.
    if (!committed_) return Err(kCodeWrongState);
  }
  auto [address, size] = free_.front();
  StreamResult r = CreateMediaBuffer(out, address, size, this);
  if (StreamFailed(r)) return r;
  // The block leaves the free list only once its buffer exists, so a failed creation loses
  // nothing. Taking from the front and returning to the back rotates through the blocks.
  free_.erase(free_.begin());
  return kOk;
}

// Runs from a lent buffer's last release, when its count is already 0, so it must not take or drop
// references on it. One call per loan: the block is listed without checking for an entry already
// there.
StreamResult MediaAllocator::ReleaseBuffer(IMediaBuffer* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!committed_) return Err(kCodeWrongState);
  if (!buffer) return Err(kCodeInvalidArgument);
  uint8_t* data = nullptr;
  size_t max = 0, current = 0;
  StreamResult r = buffer->Lock(&data, &max, &current);
  if (StreamFailed(r)) return r;
  free_.emplace_back(data, max);
  buffer->Unlock();
  // One returned block can serve one waiter.
  returned_.notify_one();
  return kOk;
}

StreamResult MediaAllocator::Resize(uint8_t* data, uint8_t** newData, size_t newSize) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!committed_) return Err(kCodeWrongState);
  if (!data || !newData || newSize == 0) return Err(kCodeInvalidArgument);
  auto it = blocks_.find(data);
  if (it == blocks_.end()) return Err(kCodeInvalidArgument);
  // A block that is big enough stays where it is: 4096 bytes asked to become 1000 keep their
  // address.
  if (it->second >= newSize) {
    *newData = data;
    return kOk;
  }
  auto* fresh = static_cast<uint8_t*>(_aligned_malloc(newSize, alignment_));
  if (!fresh) return Err(kCodeOutOfMemory);
  // Copies the whole old block, as the allocator does not know how much of it is filled.
  std::memcpy(fresh, data, it->second);
  blocks_.erase(it);
  blocks_[fresh] = newSize;
  // A lent block is not in free_, so the loop then changes nothing; a free one has its entry
  // replaced by the new address.
  for (auto f = free_.begin(); f != free_.end(); ++f) {
    if (f->first == data) {
      free_.erase(f);
      free_.emplace_back(fresh, newSize);
      break;
    }
  }
  _aligned_free(data);
  *newData = fresh;
  return kOk;
}

StreamResult MediaAllocator::CancelWait() {
  // Setting the flag under the mutex means a GetBuffer between its test and its wait cannot miss
  // the wake-up.
  std::lock_guard<std::mutex> hold(mutex_);
  cancelled_ = true;
  returned_.notify_all();
  return kOk;
}

// ---- creation ----

StreamResult CreateMediaSample(IMediaSample** out, IMediaBuffer* buffer) {
  if (!out) return Err(kCodeInvalidArgument);
  auto* sample = new (std::nothrow) MediaSample();
  if (!sample) return Err(kCodeOutOfMemory);
  // The sample adds its own reference, so the caller still releases the one it holds. Even a null
  // buffer is stored, which makes the sample's GetBuffer succeed with null.
  sample->SetBuffer(buffer);
  *out = sample;
  return kOk;
}

// Wraps memory without allocating or checking it. MediaAllocator::GetBuffer calls this with its
// mutex held, which works because AddRef touches only the atomic count.
StreamResult CreateMediaBuffer(IMediaBuffer** out, uint8_t* data, size_t maxLength, IMediaAllocator* allocator) {
  if (!out) return Err(kCodeInvalidArgument);
  auto* buffer = new (std::nothrow) MediaBuffer(data, maxLength, allocator);
  if (!buffer) return Err(kCodeOutOfMemory);
  if (allocator) allocator->AddRef();  // released once the buffer is handed back
  *out = buffer;
  return kOk;
}

// The new allocator has no blocks: SetProperties and Commit must succeed before GetBuffer can lend
// any.
StreamResult CreateMediaAllocator(IMediaAllocator** out, const char* name) {
  if (!out) return Err(kCodeInvalidArgument);
  auto* allocator = new (std::nothrow) MediaAllocator(name);
  if (!allocator) return Err(kCodeOutOfMemory);
  *out = allocator;
  return kOk;
}
