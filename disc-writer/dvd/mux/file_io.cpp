/*
 * Moves bytes between callers and a stream wrapper, staging file writes and reading files ahead.
 * Memory streams bypass both buffers, so Write and Read branch on the sort of stream first. The
 * writer counts bytes as it accepts them; the reader keeps its position, its held bytes and the
 * unfetched remainder in step with the size it last saw.
 */
#include "disc-writer/dvd/mux/file_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "disc-writer/dvd/mux/mux_types.h"
#include "disc-writer/dvd/mux/output_pin.h"

CFileWriter::CFileWriter(CFileWrapper* wrapper, int32_t* error) : wrapper_(wrapper) {
  int32_t r = kMuxOk;
  if (!wrapper_) r = kMuxNullArgument;
  else if (!(wrapper_->OpenMode() & CFileWrapper::kWrite)) r = kMuxParamErr;
  else if (!wrapper_->FileRef().IsEmpty()) r = wrapper_->Active();
  if (error) *error = r;
}

CFileWriter::~CFileWriter() {
  if (!wrapper_ || wrapper_->IsMemory() || wrapper_->FileRef().IsEmpty()) return;
  // The result is dropped here, so a caller that must know whether the last bytes went out calls
  // Flush itself beforehand. The size is queried afterwards so that staged bytes count towards it.
  Flush();
  int64_t size = 0;
  const int32_t r = wrapper_->FileSize(&size);
  wrapper_->Inactive();
  // Only an empty output file goes: never a device or anything else that reads as empty.
  struct stat st {};
  if (r == kMuxOk && size == 0 && lstat(wrapper_->FileRef().Path(), &st) == 0 && S_ISREG(st.st_mode))
    wrapper_->DeleteFile();
}

int32_t CFileWriter::WriteOut(uint32_t n) {
  uint32_t written = 0;
  const int32_t r = wrapper_->Write(staging_.Data(), n, &written, -1);
  // Only what went out leaves the buffer; after a short write the rest stays staged at the front.
  staging_.Advance(written);
  return r == kMuxOk && written == n ? kMuxOk : kMuxFailed;
}

int32_t CFileWriter::Write(const void* data, uint32_t length) {
  if (!wrapper_) return kMuxNullArgument;
  if (wrapper_->IsMemory()) {
    uint32_t written = 0;
    const int32_t r = wrapper_->Write(data, length, &written, -1);
    if (r != kMuxOk) return r;
    total_ += written;
    return written == length ? kMuxOk : kMuxFailed;
  }
  int32_t r = staging_.Add(data, length);
  if (r != kMuxOk) return r;
  // Counted when staged, not when written out: after a first Write of 300000 bytes the total is
  // 300000, with two chunks out and 37856 bytes still held.
  total_ += length;
  while (staging_.Length() >= kChunk) {
    r = WriteOut(kChunk);
    if (r != kMuxOk) return r;
  }
  return kMuxOk;
}

int32_t CFileWriter::Flush() {
  if (!wrapper_ || wrapper_->IsMemory() || staging_.Length() == 0) return kMuxOk;
  return WriteOut(staging_.Length());
}

int32_t CFileWriter::GetFilePointer(int64_t* position) const {
  if (!position) return kMuxNullArgument;
  *position = total_;
  return kMuxOk;
}

CMuxCoreFileWriter::CMuxCoreFileWriter(CMuxOutputFileWrapper* output, int32_t* error)
    : CFileWriter(output, error), output_(output) {}

CFileReader::CFileReader(CFileWrapper* wrapper, int32_t* error) : wrapper_(wrapper) {
  int32_t r = kMuxNullArgument;
  if (wrapper_) r = wrapper_->FileSize(&size_);
  remaining_ = size_;
  if (error) *error = r;
}

int32_t CFileReader::Read(void* buffer, uint32_t length, uint32_t* read) {
  if (!read) return kMuxNullArgument;
  *read = 0;
  if (!wrapper_) return kMuxNullArgument;
  if (wrapper_->IsMemory()) {
    uint32_t got = 0;
    const int32_t r = wrapper_->Read(buffer, length, position_, &got);
    if (r != kMuxOk) return r;
    // A short memory read still succeeds; the caller learns of it from *read alone.
    if (got < length) {
      wrapper_->FileSize(&size_);
      remaining_ = 0;
    } else {
      remaining_ = std::max<int64_t>(0, remaining_ - got);
    }
    position_ += got;
    *read = got;
    return kMuxOk;
  }
  while (step_ < length) step_ += kStep;
  if (ahead_.Length() < length && remaining_ > 0) {
    // For a file, remaining_ counts bytes not yet fetched, not bytes not yet delivered. The buffer
    // starts at position_, so with position 1000 and 500 bytes held the next fetch is at 1500.
    // step_ grows in whole kStep units to cover the largest request, 262144 for a length of
    // 200000, and does not shrink again.
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(step_, remaining_));
    const uint32_t held = ahead_.Length();
    int32_t r = ahead_.Expand(want);
    if (r != kMuxOk) return r;
    uint32_t got = 0;
    r = wrapper_->Read(ahead_.Data() + held, want, position_ + held, &got);
    remaining_ -= got;
    if (r != kMuxOk || got != want) {
      ahead_.Truncate(held + got);  // only the bytes that arrived stay held
      return kMuxFailed;
    }
  }
  const uint32_t n = std::min(ahead_.Length(), length);
  if (n) std::memcpy(buffer, ahead_.Data(), n);
  ahead_.Advance(n);
  position_ += n;
  *read = n;
  return kMuxOk;
}

int32_t CFileReader::SetFilePointer(int64_t position) {
  position_ = position;
  remaining_ = std::max<int64_t>(0, size_ - position);
  // The held bytes belong to the old position, so they go even when the new one lies among them.
  ahead_.Reset();
  return kMuxOk;
}

int32_t CFileReader::Advance(uint32_t n) { return wrapper_ ? wrapper_->DisposeBuffer(n) : kMuxNullArgument; }

int32_t CFileReader::Reset() { return SetFilePointer(0); }

int32_t CFileReader::Check() {
  if (!wrapper_) return kMuxNullArgument;
  int64_t size = 0;
  const int32_t r = wrapper_->FileSize(&size);
  if (r != kMuxOk) return r;
  if (size == size_) return kMuxOk;
  // With size 1000, position 100, 300 bytes held and 600 remaining, a new size of 350 gives -50:
  // the held bytes are cut to 250 and nothing remains.
  remaining_ += size - size_;
  if (position_ > size) position_ = size;
  if (remaining_ < 0) {
    // Bytes read ahead from behind the new end are gone.
    ahead_.Truncate(static_cast<uint32_t>(std::max<int64_t>(0, size - position_)));
    remaining_ = 0;
  }
  size_ = size;
  return kMuxOk;
}
