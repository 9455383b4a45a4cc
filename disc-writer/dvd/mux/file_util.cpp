/*
 * Runs two independent read positions over one stream: analysis goes ahead and finds units, while
 * the mux side follows and takes the payload. Both are limited by the same cached file size, which
 * shrinks when an analysis read comes up short or the stream is shortened. Sync infos pass from
 * analysis to the core through an owning list. Open must have succeeded before either side can
 * read, and DisposeAll ends both.
 */
#include "disc-writer/dvd/mux/file_util.h"

#include <algorithm>
#include <new>

// The step is the pack size rounded down to a multiple of 16, times 64: 2048 gives 131072, and
// 2324 gives 2320 x 64 = 148480.
CFileUtil::CFileUtil(CFileWrapper* stream, ETM_ENCTYP mux_kind, uint32_t stream_id, uint8_t sub_stream_id,
                     uint32_t pack_size, int32_t* core_counter, uint32_t* consumed_index, int32_t* status)
    : analysis_step_((pack_size & ~0xFu) * 64),
      consumed_index_(consumed_index),
      core_counter_(core_counter),
      stream_(stream),
      mux_kind_(mux_kind),
      stream_id_(stream_id),
      sub_stream_id_(sub_stream_id),
      pack_size_(pack_size) {
  const int32_t r = Open();
  if (status) *status = r;
}

// Activates the stream, reads its size and makes the two readers.
int32_t CFileUtil::Open() {
  if (!stream_) return kMuxNullArgument;
  int32_t r = stream_->Active();
  if (r != kMuxOk) return r;
  // Set before the later steps can fail, so that DisposeAll still deactivates the stream after a
  // partial Open.
  active_ = true;
  r = stream_->FileSize(&file_size_);
  if (r != kMuxOk) return r;
  mux_reader_.reset(new (std::nothrow) CFileReader(stream_, &r));
  if (!mux_reader_) return kMuxNoMemory;
  if (r != kMuxOk) {
    mux_reader_.reset();
    return r;
  }
  analysis_reader_.reset(new (std::nothrow) CFileReader(stream_, &r));
  // The utility holds both readers or neither. If the allocation itself fails, r is still kMuxOk,
  // hence the choice of result below.
  if (!analysis_reader_ || r != kMuxOk) {
    analysis_reader_.reset();
    mux_reader_.reset();
    return r != kMuxOk ? r : kMuxNoMemory;
  }
  return kMuxOk;
}

CFileUtil::~CFileUtil() { DisposeAll(); }

int32_t CFileUtil::ReadFile(void* destination, uint32_t length, uint32_t* read) {
  if (!read) return kMuxNullArgument;
  *read = 0;
  if (!mux_reader_) return kMuxParamErr;
  const int64_t left = file_size_ - mux_position_;
  const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(length, left));
  if (n == 0) return kMuxOk;
  uint32_t got = 0;
  int32_t r = mux_reader_->Read(destination, n, &got);
  if (r != kMuxOk) return r;
  // Tells the stream that these bytes are consumed. Only the mux side does this; ReadFileInternal
  // must not, because the payload it looks at has yet to be muxed.
  r = mux_reader_->Advance(got);
  if (r != kMuxOk) return r;
  mux_position_ += got;
  *read = got;
  return kMuxOk;
}

int32_t CFileUtil::ReadFileInternal(void* destination, uint32_t length, uint32_t* read) {
  if (!read) return kMuxNullArgument;
  *read = 0;
  if (!analysis_reader_) return kMuxParamErr;
  const int64_t left = file_size_ - analysis_position_;
  const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(length, left));
  if (n == 0) return kMuxOk;
  uint32_t got = 0;
  const int32_t r = analysis_reader_->Read(destination, n, &got);
  analysis_position_ += got;
  *read = got;
  // What arrived is all there is: later reads stop at the size the reader noted.
  if (got < n) file_size_ = analysis_reader_->CheckedSize();
  return r;
}

int32_t CFileUtil::SetFilePosInternal(int64_t offset, int32_t origin) {
  if (!analysis_reader_) return kMuxParamErr;
  int64_t to = 0;
  switch (origin) {
    case 1: to = offset; break;
    // The offset is added, so a position before the end needs a negative one.
    case 2: to = file_size_ + offset; break;
    case 3: to = analysis_position_ + offset; break;
    default: return analysis_reader_->SetFilePointer(0);
  }
  const int32_t r = analysis_reader_->SetFilePointer(to);
  if (r == kMuxOk) analysis_position_ = to;
  return r;
}

int32_t CFileUtil::ResetFilePosInternal() {
  if (!analysis_reader_) return kMuxParamErr;
  const int32_t r = analysis_reader_->Reset();
  if (r == kMuxOk) analysis_position_ = 0;
  return r;
}

int32_t CFileUtil::ResetFilePos() {
  if (!mux_reader_) return kMuxParamErr;
  const int32_t r = mux_reader_->Reset();
  if (r == kMuxOk) mux_position_ = 0;
  return r;
}

// Asks the stream afresh, unlike file_size_, which limits the reads and can differ from it while a
// stream is changing.
int64_t CFileUtil::FileSize() {
  int64_t size = 0;
  return stream_ && stream_->FileSize(&size) == kMuxOk ? size : 0;
}

int64_t CFileUtil::FileRemain() { return FileSize() - mux_position_; }

int32_t CFileUtil::ShortenFileFromEnd(int64_t bytes) {
  if (!stream_) return kMuxNullArgument;
  // The stream is cut first because the readers' Check below takes the new size from it; on
  // failure no position or size here changes.
  const int32_t r = stream_->RemoveBytesFromEOF(bytes);
  if (r != kMuxOk) return r;
  file_size_ -= bytes;
  mux_position_ = std::min(mux_position_, file_size_);
  analysis_position_ = std::min(analysis_position_, file_size_);
  if (mux_reader_) mux_reader_->Check();
  if (analysis_reader_) analysis_reader_->Check();
  return kMuxOk;
}

// With the last record ending at 50000 and the mux position at 42000, the answer is 8000.
int64_t CFileUtil::GetBytesProceeded() {
  if (sync_infos_.empty() || sync_infos_.back()->IsOpen()) return 0;
  return sync_infos_.back()->end - mux_position_;
}

// The bound counts units of 1024 bytes at scale 1 and of 128 bytes otherwise: 230 at scale 1 is
// 235520 bytes.
uint32_t CFileUtil::PSTDBufferLimit() const { return (pstd_scale_ == 1 ? 1024 : 128) * pstd_bound_; }

int32_t CFileUtil::AddSyncInfo(_MPB_ST_SYNCINFO* record) {
  if (!record) return kMuxParamErr;
  try {
    // Growing the list beforehand means emplace_back cannot throw, so the record is either taken
    // over or left untouched with the caller. An owner already set is kept.
    sync_infos_.reserve(sync_infos_.size() + 1);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  if (!record->owner) record->owner = this;
  sync_infos_.emplace_back(record);
  return kMuxOk;
}

_MPB_ST_SYNCINFO* CFileUtil::GetSyncInfo(uint32_t index) const {
  return index < sync_infos_.size() ? sync_infos_[index].get() : nullptr;
}

_MPB_ST_SYNCINFO* CFileUtil::GetSyncInfoTail() const {
  return sync_infos_.empty() ? nullptr : sync_infos_.back().get();
}

int32_t CFileUtil::RemoveSyncInfo(uint32_t index, uint32_t count) {
  // The sum is made in 64 bits so that a large index plus count cannot wrap around and pass the
  // check.
  if (uint64_t{index} + count > sync_infos_.size()) return kMuxParamErr;
  // Later records move down, so indexes held elsewhere shift; *consumed_index_ is not adjusted
  // here.
  sync_infos_.erase(sync_infos_.begin() + index, sync_infos_.begin() + index + count);
  return kMuxOk;
}

_MPB_ST_SYNCINFO* CFileUtil::PopSyncInfo(uint32_t index) {
  if (index >= sync_infos_.size()) return nullptr;
  // Released before the erase, which would otherwise destroy the record. The caller must delete
  // it.
  _MPB_ST_SYNCINFO* record = sync_infos_[index].release();
  sync_infos_.erase(sync_infos_.begin() + index);
  return record;
}

void CFileUtil::SetProcessFinished(MPB_MPPROCFINISH_FLAGS state) {
  // Only memory is freed; the readers stay in place and the stream stays active until Inactive or
  // DisposeAll.
  if (state == MPB_PROC_FINISHED) {
    buffer_.Release();
    if (mux_reader_) mux_reader_->ReleaseBuffer();
    if (analysis_reader_) analysis_reader_->ReleaseBuffer();
  }
  finish_ = state;
}

int32_t CFileUtil::Active() {
  if (!stream_) return kMuxNullArgument;
  const int32_t r = stream_->Active();
  if (r == kMuxOk) active_ = true;
  return r;
}

int32_t CFileUtil::Inactive() {
  if (!stream_) return kMuxNullArgument;
  const int32_t r = stream_->Inactive();
  if (r == kMuxOk) active_ = false;
  return r;
}

int32_t CFileUtil::DisposeAll() {
  buffer_.Release();
  mux_reader_.reset();
  analysis_reader_.reset();
  sync_infos_.clear();
  // A repeated call, such as the destructor's after an explicit one, ends here once the stream is
  // inactive. If Inactive failed, active_ is still set and the next call tries again.
  if (!stream_ || !active_) return kMuxOk;
  return Inactive();
}
