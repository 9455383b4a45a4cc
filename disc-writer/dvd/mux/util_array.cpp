/*
 * Makes stream utilities from input descriptors, holds those that play together in arrays, and
 * steps a group through its arrays. CreateItem lets IsAllowFormat judge the descriptor first,
 * constructs the utility and hands it to the caller, who adds it in a separate call. Presentation
 * times are kept in 90 kHz ticks and pushed down to the utilities an array holds at that moment.
 * NextArray carries the state of each stream from one array to the next, so arrays must be in
 * playing order.
 */
#include "disc-writer/dvd/mux/util_array.h"

#include <algorithm>
#include <memory>
#include <new>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/detect_file_type.h"
#include "disc-writer/dvd/mux/subpicture.h"
#include "disc-writer/dvd/mux/video_util.h"

CFileArrayGroup* CFileUtil::OwnerGroup() const { return owner_array_ ? owner_array_->OwnerGroup() : nullptr; }

// ---- CFileUtilArray ----

int32_t CFileUtilArray::CreateItem(stMultiPlexInputFile*, int32_t*, uint32_t*, CFileUtil**) { return kMuxOk; }
bool CFileUtilArray::IsAllowFormat(stMultiPlexInputFile*) { return true; }
uint32_t CFileUtilArray::SumByteRate() { return 0; }

// Category and format are written even when detection fails, so callers must look at the result
// before using them.
bool CFileUtilArray::Detected(stMultiPlexInputFile* d, ETM_FILETYP hint, ETM_FILETYP* category, uint32_t* format) {
  int32_t status = kMuxOk;
  const CDetectFileType detected(d, &status, hint);
  *category = detected.Category();
  *format = detected.Format();
  return status == kMuxOk;
}

int32_t CFileUtilArray::Add(CFileUtil* utility) {
  // The limit equals the size of the counter tables in CFileArrayGroup, so each position accepted
  // here has its counters there.
  if (utilities_.size() >= kMaxUtilities) return kMuxParamErr;
  try {
    utilities_.push_back(utility);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

void CFileUtilArray::RemoveAt(uint32_t index, int32_t count) {
  if (count <= 0 || index >= utilities_.size()) return;
  // The count is cut to what lies behind the index: with 5 utilities, index 3 and count 10 remove
  // 2. The utilities themselves are not deleted.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), GetSize() - index);
  utilities_.erase(utilities_.begin() + index, utilities_.begin() + index + n);
}

void CFileUtilArray::SetPresentationTime(int64_t time, uint32_t scale) {
  if (scale == 0) return;
  // The 128-bit product cannot overflow before the division, which drops the fraction. Time 1001
  // at scale 30000 gives 3003.
  presentation_time_ = static_cast<int64_t>(static_cast<__int128>(time) * 90000 / scale);
  presentation_set_ = true;
  for (CFileUtil* u : utilities_) u->SetInitialTimeStamp(presentation_time_);
}

int64_t CFileUtilArray::PresentationTime(uint32_t clock) const {
  if (!presentation_set_) return -1;
  // Adding 89999 before dividing rounds a non-negative time up: 3003 ticks at a clock of 1000 are
  // 33.37 and give 34.
  return static_cast<int64_t>((static_cast<__int128>(clock) * presentation_time_ + 89999) / 90000);
}

void CFileUtilArray::AddDeltaTime(int64_t delta, uint32_t scale) {
  if (scale == 0) return;
  // Until a time is set, presentation_time_ holds INT64_MAX, and adding to it would overflow. The
  // first delta therefore becomes the start time itself.
  if (!presentation_set_) {
    SetPresentationTime(delta, scale);
    return;
  }
  presentation_time_ += static_cast<int64_t>(static_cast<__int128>(delta) * 90000 / scale);
  for (CFileUtil* u : utilities_) u->SetInitialTimeStamp(presentation_time_);
}

bool CFileUtilArray::IsFinished() const {
  // An empty array counts as finished, because all_of is true for an empty range.
  return std::all_of(utilities_.begin(), utilities_.end(),
                     [](const CFileUtil* u) { return u->ProcessFinished() == MPB_PROC_FINISHED; });
}

uint64_t CFileUtilArray::SumPSTDBufferLimit() const {
  uint64_t sum = 0;
  for (const CFileUtil* u : utilities_) sum += u->PSTDBufferLimit();
  return sum;
}

int64_t CFileUtilArray::SumOfFilePos() const {
  int64_t sum = 0;
  for (const CFileUtil* u : utilities_) sum += u->FilePos();
  return sum;
}

// ---- the three kinds ----

namespace {

// A utility whose construction failed is deleted and reported as no utility.
template <class Utility>
int32_t make(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index, CFileUtil** out) {
  int32_t status = kMuxOk;
  std::unique_ptr<Utility> u(new (std::nothrow) Utility(d, core_counter, consumed_index, &status));
  // Whatever status the constructor set, the caller sees kMuxNoMemory; the unique_ptr deletes the
  // half-made utility on this return.
  if (!u || status != kMuxOk) return kMuxNoMemory;
  *out = u.release();
  return kMuxOk;
}

}  // namespace

bool CVideoUtilArray::IsAllowFormat(stMultiPlexInputFile* d) {
  // The cheap test of the declared kind comes first, so detection runs only for descriptors that
  // claim to be MPEG video.
  if (!d || (d->input_kind != MPB_MPINPUT_MPEG1VIDEO && d->input_kind != MPB_MPINPUT_MPEG2VIDEO)) return false;
  ETM_FILETYP category = 0;
  uint32_t format = 0;
  return Detected(d, ETM_FILETYP_NONE, &category, &format) && category == ETM_FILETYP_VIDEO && format >= 1 &&
         format <= 3;
}

int32_t CVideoUtilArray::CreateItem(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index,
                                    CFileUtil** utility) {
  if (!utility) return kMuxNullArgument;
  *utility = nullptr;
  if (!IsAllowFormat(d)) return kMuxParamErr;
  return make<CVideoUtil>(d, core_counter, consumed_index, utility);
}

uint32_t CVideoUtilArray::SumByteRate() {
  uint32_t sum = 0;
  for (CFileUtil* u : utilities_) {
    const uint32_t rate = u->ByteRate();
    // UINT32_MAX is a utility's answer for an unknown rate. Adding it would wrap the sum, so such
    // a stream counts as nothing.
    if (rate != UINT32_MAX) sum += rate;
  }
  return sum;
}

bool CAudioUtilArray::IsAllowFormat(stMultiPlexInputFile* d) {
  if (!d || d->input_kind < MPB_MPINPUT_MPEGAUDIO || d->input_kind > MPB_MPINPUT_LPCM_BE) return false;
  ETM_FILETYP category = 0;
  uint32_t format = 0;
  if (!Detected(d, ETM_FILETYP_AUDIO, &category, &format) || category != ETM_FILETYP_AUDIO) return false;
  // For the Video CD kinds only MPEG-1 audio is taken; the other kinds take whatever format was
  // detected as audio.
  return !EtmIsVideoCdKind(d->mux_kind) || format == ETM_AUDFMT_MPEG1;
}

int32_t CAudioUtilArray::CreateItem(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index,
                                    CFileUtil** utility) {
  if (!utility) return kMuxNullArgument;
  *utility = nullptr;
  if (!IsAllowFormat(d)) return kMuxParamErr;
  ETM_FILETYP category = 0;
  uint32_t format = 0;
  // IsAllowFormat does not hand out the format it found, so detection runs again to get it for
  // CreateAudioUtil.
  Detected(d, ETM_FILETYP_AUDIO, &category, &format);
  int32_t status = kMuxOk;
  CAudioUtil* u = CreateAudioUtil(d, format, core_counter, consumed_index, &status);
  // A null utility with a good status can only be reported as lack of memory; otherwise the status
  // goes to the caller unchanged, unlike in make().
  if (!u) return status != kMuxOk ? status : kMuxNoMemory;
  if (status != kMuxOk) {
    delete u;
    return status;
  }
  *utility = u;
  return kMuxOk;
}

uint32_t CAudioUtilArray::SumByteRate() {
  uint32_t sum = 0;
  for (CFileUtil* u : utilities_) sum += u->ByteRate();
  return sum;
}

bool CSubpicUtilArray::IsAllowFormat(stMultiPlexInputFile* d) { return d && d->input_kind == MPB_MPINPUT_SUBPICTURE; }

int32_t CSubpicUtilArray::CreateItem(stMultiPlexInputFile* d, int32_t* core_counter, uint32_t* consumed_index,
                                     CFileUtil** utility) {
  if (!utility) return kMuxNullArgument;
  *utility = nullptr;
  if (!IsAllowFormat(d)) return kMuxParamErr;
  return make<CSubPictWrap>(d, core_counter, consumed_index, utility);
}

// ---- CFileArrayGroup ----

CFileArrayGroup::CFileArrayGroup() {
  std::fill(std::begin(core_counters_), std::end(core_counters_), 0);
  std::fill(std::begin(consumed_), std::end(consumed_), UINT32_MAX);
}

int32_t CFileArrayGroup::Add(CFileUtilArray* array) { return InsertAt(GetSize(), array); }

int32_t CFileArrayGroup::InsertAt(uint32_t index, CFileUtilArray* array) {
  try {
    // An index past the end is cut to the size and appends, which is also how Add works.
    arrays_.insert(arrays_.begin() + std::min(index, GetSize()), array);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

void CFileArrayGroup::RemoveAt(uint32_t index, int32_t count) {
  if (count <= 0 || index >= arrays_.size()) return;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), GetSize() - index);
  arrays_.erase(arrays_.begin() + index, arrays_.begin() + index + n);
}

CFileUtilArray* CFileArrayGroup::CurrentArray() const {
  // Null both before the first array (index -1) and after the last one.
  return current_ >= 0 && static_cast<uint32_t>(current_) < arrays_.size() ? arrays_[current_] : nullptr;
}

bool CFileArrayGroup::IsFinished() const {
  return std::all_of(arrays_.begin(), arrays_.end(), [](const CFileUtilArray* a) { return a->IsFinished(); });
}

uint32_t CFileArrayGroup::MaxOfSumByteRate() const {
  uint32_t best = 0;
  // The arrays of a group play one after the other, so the group needs the highest rate among them
  // and not their sum.
  for (CFileUtilArray* a : arrays_) best = std::max(best, a->SumByteRate());
  return best;
}

int64_t CFileArrayGroup::SumOfFilePos() const {
  int64_t sum = 0;
  for (const CFileUtilArray* a : arrays_) sum += a->SumOfFilePos();
  return sum;
}

int32_t CFileArrayGroup::NextArray() {
  const int32_t before = current_;
  ++current_;
  // Starting from -1 there is no array to take over from, and past the end none to hand over to.
  // The index has moved in either case.
  if (before == -1 || static_cast<uint32_t>(current_) >= arrays_.size()) return kMuxOk;
  CFileUtilArray* previous = arrays_[before];
  CFileUtilArray* next = arrays_[current_];
  // A position without a predecessor has nothing to take over.
  const uint32_t n = std::min(next->GetSize(), previous->GetSize());
  for (uint32_t k = 0; k < n; ++k) {
    CFileUtil* u = (*next)[k];
    CFileUtil* p = (*previous)[k];
    for (uint32_t i = 0; i < p->NumSyncInfos(); ++i) {
      _MPB_ST_SYNCINFO* copy = p->GetSyncInfo(i)->CreateInstance();
      if (!copy) return kMuxNoMemory;
      // The copy still names the old utility as its owner, so this must be changed before it is
      // queued. Once AddSyncInfo succeeds the copy is no longer deleted here.
      copy->owner = u;
      const int32_t r = u->AddSyncInfo(copy);
      if (r != kMuxOk) {
        delete copy;
        return r;
      }
    }
    // The old queue is emptied only after every info has been copied, so a failed copy leaves it
    // complete, though the index has already advanced.
    p->RemoveSyncInfo(0, p->NumSyncInfos());
    u->time_offset = p->time_offset;
    // The predecessor is made inactive before its successor becomes active; if the first step
    // fails, the second is not tried and the stream is not marked as continued.
    int32_t r = p->Inactive();
    if (r == kMuxOk) r = u->Active();
    if (r != kMuxOk) return r;
    u->set_continued(true);
  }
  return kMuxOk;
}

int32_t CVideoArrayGroup::CreateArray(CFileUtilArray** array) {
  *array = new (std::nothrow) CVideoUtilArray();
  return *array ? kMuxOk : kMuxNoMemory;
}
int32_t CAudioArrayGroup::CreateArray(CFileUtilArray** array) {
  *array = new (std::nothrow) CAudioUtilArray();
  return *array ? kMuxOk : kMuxNoMemory;
}
int32_t CSubpicArrayGroup::CreateArray(CFileUtilArray** array) {
  *array = new (std::nothrow) CSubpicUtilArray();
  return *array ? kMuxOk : kMuxNoMemory;
}
