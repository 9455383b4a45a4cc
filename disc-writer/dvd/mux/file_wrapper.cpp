/*
 * Gives file and memory streams one calling pattern: Active opens, Read and Write work at an
 * offset, Inactive closes. File reads and writes put the file position back afterwards, and size_
 * caches the file's end. In memory, consumed_ turns a stream offset into a buffer index: writes
 * append at the back, while DisposeBuffer drops bytes from the front and raises consumed_ by the
 * same count. Read and Write need an active stream; the file size, position, rewind and truncation
 * calls open a file for themselves and close it again. CMemStreamWrapper adds a written total and
 * an end mark, set by its feeder through NotifyEndOfStream.
 */
#include "disc-writer/dvd/mux/file_wrapper.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/dvd/mux/mux_types.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace

CFileWrapper::CFileWrapper() = default;

CFileWrapper::CFileWrapper(const CFSSpec& file, int32_t mode, OSType creator, OSType type)
    : file_(file), mode_(mode), creator_(creator), type_(type) {
  // Opening and closing at once leaves size_ filled but the stream inactive, so a caller still has
  // to call Active before Read or Write.
  if (!file_.IsEmpty()) {
    Active();
    Inactive();
  }
}

CFileWrapper::CFileWrapper(CBufferUtil* buffer) : buffer_(buffer), memory_mode_(1) {}

CFileWrapper::~CFileWrapper() { Inactive(); }

int32_t CFileWrapper::Active() {
  if (IsInert()) return kMuxOk;
  if (IsMemory()) {
    active_ = true;
    return kMuxOk;
  }
  if (!handle_) {
    const int32_t r = CustomCreateFileHandle(file_, mode_, &handle_, creator_, type_);
    if (r != kMuxOk) return r;
  }
  active_ = true;
  const int32_t r = CustomGetFileSize(handle_, &size_);
  if (r != kMuxOk) return r;
  // Capped so that a read-only input shortened by RemoveBytesFromEOF keeps its shorter end when it
  // is opened again.
  size_ = std::min(size_, logical_end_);
  if (size_ > 0 && (mode_ & kWrite)) return CustomSetFilePointer(handle_, 0, 2);
  return kMuxOk;
}

int32_t CFileWrapper::Inactive() {
  if (IsInert()) return kMuxOk;
  int32_t r = kMuxOk;
  // The layer frees the handle even when its close fails: it is never kept.
  if (!IsMemory() && handle_) r = CustomCloseFileHandle(handle_);
  handle_ = nullptr;
  active_ = false;
  return r;
}

int32_t CFileWrapper::Read(void* destination, uint32_t length, int64_t offset, uint32_t* read) {
  if (read) *read = 0;
  if (IsInert()) return kMuxOk;
  if (!active_ || !read) return kMuxFailed;
  if (IsMemory()) {
    Guard hold(buffer_->Lock());
    if (offset < consumed_) return kMuxFailed;
    // With consumed_ 1000 and 250 bytes held, 100 bytes at offset 1200 start at index 200 and
    // would end at 300: an unknown size gives none, a known one the last 50. Both return kMuxOk,
    // so the caller must look at *read.
    const uint64_t at = static_cast<uint64_t>(offset - consumed_);
    const uint32_t held = buffer_->Length();
    uint64_t n = 0;
    if (at + length <= held) n = length;
    else if (size_ != kMuxUnknownSize && at < held) n = held - at;
    if (n) std::memcpy(destination, buffer_->Data() + at, n);
    *read = static_cast<uint32_t>(n);
    return kMuxOk;
  }
  int64_t position = 0;
  int32_t r = CustomGetFilePointer(handle_, &position);
  if (r != kMuxOk) return r;
  // size_ 1000, offset 900 and length 200 leave 100 bytes; at or past the end nothing is read and
  // the position is not touched.
  const int64_t left = size_ - offset;
  const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(length, left));
  if (n == 0) return kMuxOk;
  r = CustomSetFilePointer(handle_, offset, 1);
  if (r == kMuxOk) r = CustomReadFile(handle_, destination, n, read);
  const int32_t back = CustomSetFilePointer(handle_, position, 1);
  return r != kMuxOk ? r : back;
}

int32_t CFileWrapper::Write(const void* source, uint32_t length, uint32_t* written, int64_t offset) {
  if (written) *written = 0;
  if (IsInert()) return kMuxOk;
  if (!active_) return kMuxFailed;
  if (IsMemory()) {
    Guard hold(buffer_->Lock());
    const int32_t r = buffer_->Add(source, length);
    if (r == kMuxOk && written) *written = length;
    return r;
  }
  int64_t position = 0;
  int32_t r = CustomGetFilePointer(handle_, &position);
  if (r != kMuxOk) return r;
  r = offset < 0 ? CustomSetFilePointer(handle_, 0, 2) : CustomSetFilePointer(handle_, offset, 1);
  uint32_t done = 0;
  if (r == kMuxOk) r = CustomWriteFile(handle_, source, length, &done);
  int64_t end = 0;
  // Asked for even when the write failed, so that bytes which did get out count; size_ only grows,
  // since a write inside the file leaves its end alone.
  if (CustomGetFilePointer(handle_, &end) == kMuxOk) size_ = std::max(size_, end);
  if (written) *written = done;
  const int32_t back = CustomSetFilePointer(handle_, position, 1);
  return r != kMuxOk ? r : back;
}

int32_t CFileWrapper::FileSize(int64_t* size) {
  if (!size) return kMuxNullArgument;
  *size = 0;
  if (IsInert()) return kMuxOk;
  if (IsMemory()) {
    Guard hold(buffer_->Lock());
    *size = size_;
    return kMuxOk;
  }
  const bool was_active = active_;
  int32_t r = was_active ? kMuxOk : Active();
  if (r == kMuxOk) r = CustomGetFileSize(handle_, &size_);
  size_ = std::min(size_, logical_end_);
  if (r == kMuxOk) *size = size_;
  // Also cleans up after an Active that failed with the handle already open.
  if (!was_active) Inactive();
  return r;
}

int32_t CFileWrapper::FilePointer(int64_t* position) {
  if (!position) return kMuxNullArgument;
  *position = 0;
  if (IsInert()) return kMuxOk;
  if (IsMemory()) {
    *position = kMuxUnknownSize;
    return kMuxOk;
  }
  const bool was_active = active_;
  int32_t r = was_active ? kMuxOk : Active();
  if (r == kMuxOk) r = CustomGetFilePointer(handle_, position);
  if (!was_active) Inactive();
  return r;
}

int32_t CFileWrapper::ClearStream() {
  if (IsInert()) return kMuxOk;
  const bool was_active = active_;
  int32_t r = was_active ? kMuxOk : Active();
  if (r != kMuxOk) return r;
  if (IsMemory()) {
    Guard hold(buffer_->Lock());
    buffer_->Reset();
    size_ = kMuxUnknownSize;
    // Stream offsets start again at 0 with the emptied buffer; a stale count would make Read
    // refuse them.
    consumed_ = 0;
  } else {
    r = CustomSetFilePointer(handle_, 0, 1);
  }
  if (!was_active) Inactive();
  return r;
}

int32_t CFileWrapper::DisposeBuffer(uint32_t n) {
  if (!IsMemory()) return kMuxOk;
  Guard hold(buffer_->Lock());
  // Clamped so that consumed_ counts only bytes really held: asking for 500 of 300 adds 300.
  n = std::min(n, buffer_->Length());
  buffer_->Advance(n);
  consumed_ += n;
  return kMuxOk;
}

int32_t CFileWrapper::RemoveBytesFromEOF(int64_t n) {
  if (IsInert() || IsMemory()) return kMuxOk;
  const bool was_active = active_;
  int32_t r = was_active ? kMuxOk : Active();
  if (r != kMuxOk) return r;
  int64_t size = 0, position = 0;
  r = CustomGetFileSize(handle_, &size);
  if (r == kMuxOk) r = CustomGetFilePointer(handle_, &position);
  size = std::min(size, logical_end_);
  if (r == kMuxOk && (n < 0 || n > size)) r = kMuxParamErr;
  if (r == kMuxOk && !(mode_ & kWrite)) {
    // An input is never cut: only this stream's view of its end moves.
    logical_end_ = size_ = size - n;
    if (!was_active) Inactive();
    return kMuxOk;
  }
  // The end is set at the file position, so the seek comes first. Size 1000, n 200 and position
  // 900 give 800 bytes, with the position pulled back to 800.
  if (r == kMuxOk) r = CustomSetFilePointer(handle_, size - n, 1);
  if (r == kMuxOk) r = CustomSetEOF(handle_);
  if (r == kMuxOk) {
    size_ = size - n;
    r = CustomSetFilePointer(handle_, std::min(position, size_), 1);
  }
  if (!was_active) Inactive();
  return r;
}

int32_t CFileWrapper::DeleteFile() {
  if (IsInert() || IsMemory()) return kMuxOk;
  Inactive();
  CustomDeleteFile(file_);
  return kMuxOk;
}

CMemStreamWrapper::CMemStreamWrapper(CBufferUtil* buffer) : CFileWrapper(buffer) {}

int32_t CMemStreamWrapper::Write(const void* source, uint32_t length, uint32_t* written, int64_t) {
  if (written) *written = 0;
  if (!active_) return kMuxFailed;
  // One lock covers the append and the count, so a thread holding it never sees bytes without
  // their count.
  Guard hold(buffer_->Lock());
  const int32_t r = buffer_->Add(source, length);
  if (r != kMuxOk) return r;
  if (written) *written = length;
  written_total_ += length;
  return kMuxOk;
}

int32_t CMemStreamWrapper::FileSize(int64_t* size) {
  if (!size) return kMuxNullArgument;
  Guard hold(buffer_->Lock());
  *size = ended_ ? static_cast<int64_t>(written_total_) : kMuxUnknownSize;
  return kMuxOk;
}

int32_t CMemStreamWrapper::ClearStream() {
  {
    Guard hold(buffer_->Lock());
    ended_ = false;
    written_total_ = 0;
  }
  return CFileWrapper::ClearStream();
}

void CMemStreamWrapper::NotifyEndOfStream(uint64_t total) {
  Guard hold(buffer_->Lock());
  ended_ = true;
  // Replaces the counted total, because the stream may end before the last bytes appended.
  written_total_ = total;
}

int32_t CMemStreamWrapper::AwayCurrentCache() {
  Guard hold(buffer_->Lock());
  const uint32_t held = buffer_->Length();
  buffer_->Reset();
  // More bytes can be held than the announced total: 104 held against 100 gives 0 instead of
  // wrapping.
  if (ended_) written_total_ -= std::min<uint64_t>(held, written_total_);
  return kMuxOk;
}

uint64_t CMemStreamWrapper::WrittenTotal() {
  Guard hold(buffer_->Lock());
  return written_total_;
}

bool CMemStreamWrapper::Ended() {
  Guard hold(buffer_->Lock());
  return ended_;
}
