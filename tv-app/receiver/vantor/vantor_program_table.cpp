#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

#include <new>

namespace {

bool failed(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

CUList* newList(bool owner) {
  auto* list = new (std::nothrow) CUList();
  if (list != nullptr && failed(list->initialize(owner))) {
    delete list;
    list = nullptr;
  }
  return list;
}

}  // namespace

// ---- section ----

uint32_t CVantorProgramSection::init() {
  fin();
  events_ = newList(true);
  extensions_ = newList(true);
  if (events_ == nullptr || extensions_ == nullptr) {
    fin();
    return kVantorProgramTableNoMemory;
  }
  return 0;
}

void CVantorProgramSection::clearAllObjects() {
  if (events_) events_->clearAllObjects();
  if (extensions_) extensions_->clearAllObjects();
}

void CVantorProgramSection::fin() {
  delete events_;
  delete extensions_;
  events_ = nullptr;
  extensions_ = nullptr;
}

// ---- segment ----

uint32_t CVantorProgramSegment::init() {
  for (auto& s : sections_) {
    const uint32_t r = s.init();
    if (failed(r)) return r;
  }
  return 0;
}

void CVantorProgramSegment::clearSections() {
  CLLocker guard(&mutex_);
  for (auto& s : sections_) s.clearAllObjects();
}

// ---- judge ----

void CTableJudge::clearAll() {
  std::lock_guard<std::mutex> g(lock_);
  service_type_ = 14;
  days_expected_ = 0;
  clearJudgeState_locked();
}

void CTableJudge::clearJudgeState() {
  std::lock_guard<std::mutex> g(lock_);
  clearJudgeState_locked();
}

void CTableJudge::clearJudgeState_locked() {
  judging_ = true;
  basic_[0] = basic_[1] = extended_[0] = extended_[1] = 0;
  ldt_received_ = false;
  no_basic_ = no_extended_ = false;
}

void CTableJudge::setServiceType(VantorServiceType type) {
  static const uint32_t days[13] = {8, 3, 2, 0, 0, 0, 0, 8, 3, 2, 2, 0, 2};
  std::lock_guard<std::mutex> g(lock_);
  service_type_ = type;
  days_expected_ = type >= 0 && type <= 12 ? days[type] : 0;
}

uint32_t* CTableJudge::mask_locked(eVantorProgramTableDuration duration, bool extended) {
  if (duration != kVantorProgramTableFirstHalf && duration != kVantorProgramTableSecondHalf) return nullptr;
  const int half = duration == kVantorProgramTableFirstHalf ? 0 : 1;
  return extended ? &extended_[half] : &basic_[half];
}

uint32_t CTableJudge::setCollectStatus(eVantorProgramTableDuration duration, uint32_t index, bool extended) {
  std::lock_guard<std::mutex> g(lock_);
  uint32_t* m = mask_locked(duration, extended);
  if (m == nullptr || index >= 32) return 0;
  *m |= 1u << index;
  return 1u << index;
}

uint32_t CTableJudge::getCollectStatus(eVantorProgramTableDuration duration, bool extended) const {
  if (duration != kVantorProgramTableFirstHalf && duration != kVantorProgramTableSecondHalf) return 0;
  const int half = duration == kVantorProgramTableFirstHalf ? 0 : 1;
  std::lock_guard<std::mutex> g(lock_);
  return extended ? extended_[half] : basic_[half];
}

uint32_t CTableJudge::checkTimeout() {
  std::lock_guard<std::mutex> g(lock_);
  if (basic_[0] == 0 && basic_[1] == 0) no_basic_ = true;
  if (extended_[0] == 0 && extended_[1] == 0) no_extended_ = true;
  return extended_[0] | extended_[1];
}

bool CTableJudge::isEmpty(bool extended) const {
  std::lock_guard<std::mutex> g(lock_);
  return extended ? extended_[0] == 0 && extended_[1] == 0 : basic_[0] == 0 && basic_[1] == 0;
}

bool CTableJudge::IsComplete(IVantorProgramTable* table, const CUDateTime* dateTime) const {
  std::lock_guard<std::mutex> g(lock_);
  if (table == nullptr || dateTime == nullptr || days_expected_ == 0 || !judging_ || no_basic_) return true;
  const uint32_t first = static_cast<uint32_t>(dateTime->time.hour) / 3;
  const uint32_t end = 8 * days_expected_;
  uint64_t wanted = 0;
  for (uint32_t bit = first; bit < end && bit < 64; ++bit) wanted |= uint64_t(1) << bit;
  auto both = [](const uint32_t m[2]) { return uint64_t(m[0]) | uint64_t(m[1]) << 32; };
  if ((both(basic_) & wanted) != wanted) return false;
  // The table's type and extension never change after it is made.
  if (table->isWithExtension()) {
    if (table->getBroadcastType() == 3) return ldt_received_;
    if (!no_extended_ && (both(extended_) & wanted) != wanted) return false;
  }
  return true;
}

// ---- table ----

uint32_t VantorProgramTableAllocate(VantorBroadcastType broadcastType, uint16_t transportStreamId, uint16_t serviceId,
                                    eVantorProgramTableDuration duration, bool withExtension,
                                    IVantorProgramTable** out) {
  if (out == nullptr) return kVantorProgramTableNoMemory;
  *out = nullptr;
  auto* table = new (std::nothrow)
      CVantorProgramTable(broadcastType, transportStreamId, serviceId, duration, withExtension);
  if (table == nullptr) return kVantorProgramTableNoMemory;
  const uint32_t r = table->build();
  if (failed(r)) {
    delete table;
    return r;
  }
  *out = table;
  return 0;
}

void VantorProgramTableDeallocate(IVantorProgramTable* table) {
  delete static_cast<CVantorProgramTable*>(table);
}

CVantorProgramTable::~CVantorProgramTable() {
  for (auto*& s : segments_) {
    delete s;
    s = nullptr;
  }
  delete observers_;
}

uint32_t CVantorProgramTable::build() {
  for (uint32_t i = 0; i < kSegments; ++i) {
    segments_[i] = new (std::nothrow) CVantorProgramSegment(
        i % 32, i < 32 ? kVantorProgramTableFirstHalf : kVantorProgramTableSecondHalf);
    if (segments_[i] == nullptr) return kVantorProgramTableNoMemory;
    const uint32_t r = segments_[i]->init();
    if (failed(r)) return r;
  }
  observers_ = newList(false);
  return observers_ ? 0 : kVantorProgramTableNoMemory;
}

IVantorProgramSegment* CVantorProgramTable::getSegmentFor(eVantorProgramTableDuration duration, uint32_t index) {
  if (index >= 32) return nullptr;
  if (duration == kVantorProgramTableSecondHalf && (duration_ & kVantorProgramTableSecondHalf)) return segments_[32 + index];
  if (duration == kVantorProgramTableFirstHalf && (duration_ & kVantorProgramTableFirstHalf)) return segments_[index];
  return nullptr;
}

IVantorProgramSegment* CVantorProgramTable::getSegmentFor(uint32_t position) {
  return position < kSegments ? segments_[position] : nullptr;
}

uint32_t CVantorProgramTable::notify(eVantorProgramTableDuration duration, uint32_t index,
                                     IVantorProgramTableObserver::eEventType kind) {
  if (observers_ == nullptr) return 0;
  IVantorProgramSegment* segment = getSegmentFor(duration, index);
  IUIteratorHandle* it = observers_->createIterator();
  for (IUIteratorHandle* h = it; h != nullptr;) {
    if (auto* o = static_cast<IVantorProgramTableObserver*>(observers_->getIteratorObject(h))) {
      o->notify(segment, kind, this);
      // Marked while the observers are visited: a table nobody watches records nothing.
      if (kind == IVantorProgramTableObserver::kBasicSegmentUpdated) judge_.setCollectStatus(duration, index, false);
      else if (kind == IVantorProgramTableObserver::kExtendedSegmentUpdated) judge_.setCollectStatus(duration, index, true);
    }
    if (observers_->iteratorNext(&h) != 0) break;
  }
  if (it != nullptr) observers_->disposeIterator(it);
  return 0;
}

uint32_t CVantorProgramTable::addObserver(IVantorProgramTableObserver* observer) {
  return observers_ ? observers_->addObjectAtLast(observer) : kVantorProgramTableNoMemory;
}

uint32_t CVantorProgramTable::removeObserver(IVantorProgramTableObserver* observer) {
  return observers_ ? observers_->removeObject(observer) : 0;
}

void CVantorProgramTable::clearTable() {
  judge_.clearJudgeState();
  for (auto* s : segments_)
    if (s) s->clearSections();
  if (observers_ == nullptr) return;
  IUIteratorHandle* it = observers_->createIterator();
  for (IUIteratorHandle* h = it; h != nullptr;) {
    if (auto* o = static_cast<IVantorProgramTableObserver*>(observers_->getIteratorObject(h))) o->clearTable();
    if (observers_->iteratorNext(&h) != 0) break;
  }
  if (it != nullptr) observers_->disposeIterator(it);
}
