#include "tv-app/receiver/vantor/program_table.h"

#include <new>

namespace {

// Calls f for every object of a list, in order.
template <typename F>
void for_each(IUList* list, F f) {
  if (list == nullptr) return;
  IUIteratorHandle* h = list->createIterator();
  if (h == nullptr) return;
  do {
    f(list->getIteratorObject(h));
  } while (list->iteratorNext(&h) == 0);
  list->disposeIterator(h);
}

bool cell_index(int32_t date, int32_t interval) {
  return date >= 0 && date < kVantorProgramTableDays && interval >= 0 && interval < kVantorProgramTableIntervals;
}

}  // namespace

uint32_t CEpgSegment::initalize() {
  finalize();
  CUList* basic = new (std::nothrow) CUList;
  CUList* extended = new (std::nothrow) CUList;
  uint32_t r = (basic == nullptr || extended == nullptr) ? kProgramTableNoMemory : 0;
  if (r == 0) r = basic->initialize(true);
  if (r == 0) r = extended->initialize(true);
  if (r != 0) {
    delete basic;
    delete extended;
    return r;
  }
  basic_ = basic;
  extended_ = extended;
  return 0;
}

void CEpgSegment::finalize() {
  clearEpgBasicContents();
  clearEpgExtendedContents();
  delete basic_;
  delete extended_;
  basic_ = extended_ = nullptr;
}

void CEpgSegment::clearEpgBasicContents() {
  if (basic_ != nullptr) basic_->clearAllObjects();
}

void CEpgSegment::clearEpgExtendedContents() {
  if (extended_ != nullptr) extended_->clearAllObjects();
}

uint32_t CEpgSegment::addEpgContent(IUList* list, const CEPGEvent* event) {
  if (event == nullptr || list == nullptr) return kProgramTableBadArgument;
  CEpgContent* content = new (std::nothrow) CEpgContent;
  if (content == nullptr) return kProgramTableNoMemory;
  uint32_t r = content->event.initialize();
  if (r == 0) r = copyEpgEvent(&content->event, event);
  if (r != 0) {
    delete content;
    return r;
  }
  r = list->addObjectAtLast(content);
  if (r != 0) delete content;
  return r;
}

uint32_t CEpgSegment::copyEpgEvent(CEPGEvent* destination, const CEPGEvent* source) {
  if (destination == nullptr || source == nullptr) return kProgramTableBadArgument;
  uint32_t r = kProgramTableBadArgument;
  for (uint32_t i = 0; i < source->getCountOfDescriptors(); ++i) {
    CDescriptor* d = nullptr;
    if (source->getDescriptorObject(i, &d) != 0 || d == nullptr) return kProgramTableBadArgument;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    d->getPrivateData(&bytes, &size);
    r = destination->setDescriptor(bytes, size);
    if (r != 0) return r;
  }
  destination->eventId = source->eventId;
  destination->status = source->status;
  destination->freeCaMode = source->freeCaMode;
  destination->serviceId = source->serviceId;
  for (int k = 0; k < 3; ++k) destination->duration[k] = source->duration[k];
  for (int k = 0; k < 5; ++k) destination->startTime[k] = source->startTime[k];
  return r;
}

CEpgContent* CEpgSegment::find(IUList* list, uint16_t eventId) {
  CEpgContent* found = nullptr;
  for_each(list, [&](IUContainerContent* o) {
    auto* c = static_cast<CEpgContent*>(o);
    if (found == nullptr && c != nullptr && c->event.eventId == eventId) found = c;
  });
  return found;
}

uint32_t CProgramTable::CTableObserver::notify(IVantorProgramSegment* segment, eEventType kind,
                                               IVantorProgramTable*) {
  if (segment == nullptr) return kProgramTableBadArgument;
  segment->lock();
  if (kind == kBasicSegmentUpdated) table_->notifySegment(segment, false);
  else if (kind == kExtendedSegmentUpdated) table_->notifySegment(segment, true);
  segment->unlock();
  return 0;
}

void CProgramTable::CTableObserver::clearTable() { table_->clearEpgDayTable(); }

CProgramTable::CProgramTable() {
  for (auto& day : cells_) {
    for (CEpgSegment& cell : day) cell.initalize();
  }
}

CProgramTable::~CProgramTable() { finalize(); }

uint32_t CProgramTable::initialize(VantorBroadcastType type, uint16_t transportStreamId, uint16_t serviceId,
                                   eVantorProgramTableDuration duration, bool withExtension,
                                   CProgramTableUpdateHandler* handler) {
  if (duration < kVantorProgramTableFirstHalf || duration > kVantorProgramTableBothHalves) {
    return kProgramTableBadArgument;
  }
  finalize();
  broadcastType_ = type;
  transportStreamId_ = transportStreamId;
  serviceId_ = serviceId;
  uint32_t r = VantorProgramTableAllocate(type, transportStreamId, serviceId, duration, withExtension, &vantorTable_);
  if (r == 0 && vantorTable_ == nullptr) r = kProgramTableNoMemory;
  if (r == 0) {
    observer_ = new (std::nothrow) CTableObserver(this);
    if (observer_ == nullptr) r = kProgramTableNoMemory;
  }
  if (r == 0) r = vantorTable_->addObserver(observer_);
  if (r != 0) {
    finalize();
    return r;
  }
  handler_ = handler;
  return 0;
}

uint32_t CProgramTable::finalize() {
  if (vantorTable_ != nullptr) {
    if (observer_ != nullptr) vantorTable_->removeObserver(observer_);
    VantorProgramTableDeallocate(vantorTable_);
    vantorTable_ = nullptr;
  }
  delete observer_;
  observer_ = nullptr;
  handler_ = nullptr;
  return 0;
}

CEpgSegment* CProgramTable::segment(int32_t date, int32_t interval) {
  return cell_index(date, interval) ? &cells_[date][interval] : nullptr;
}

void CProgramTable::clearContents(eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval) {
  if (CEpgSegment* cell = segment(date, interval)) {
    cell->clearEpgBasicContents();
    cell->clearEpgExtendedContents();
  }
}

void CProgramTable::clearEpgDayTable() {
  for (int d = 0; d < kVantorProgramTableDays; ++d) {
    for (int i = 0; i < kVantorProgramTableIntervals; ++i) {
      clearContents(static_cast<eVantorProgramTableDate>(d), static_cast<eVantorProgramTableTimeInterval>(i));
    }
  }
}

void CProgramTable::addBasicEvent(eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval,
                                  IUList* events) {
  CEpgSegment* cell = segment(date, interval);
  if (cell == nullptr) return;
  for_each(events, [&](IUContainerContent* o) { cell->addEpgBasicContent(static_cast<CEPGEvent*>(o)); });
}

void CProgramTable::addExtendedEvent(eVantorProgramTableDate date, eVantorProgramTableTimeInterval interval,
                                     IUList* events) {
  CEpgSegment* cell = segment(date, interval);
  if (cell == nullptr) return;
  for_each(events, [&](IUContainerContent* o) { cell->addEpgExtendedContent(static_cast<CEPGEvent*>(o)); });
}

void CProgramTable::notifySegment(IVantorProgramSegment* s, bool extended) {
  const eVantorProgramTableDate date = s->getDate();
  const eVantorProgramTableTimeInterval interval = s->getTimeInterval();
  CEpgSegment* cell = segment(date, interval);
  // A segment outside the 8 x 8 cells names no cell of this table.
  if (cell == nullptr) return;
  if (extended) cell->clearEpgExtendedContents();
  else cell->clearEpgBasicContents();
  const uint32_t n = s->getCountOfSections();
  for (uint32_t i = 0; i < n; ++i) {
    IVantorProgramSection* section = s->getSectionAt(i);
    IUList* list = section == nullptr ? nullptr : (extended ? section->extensions() : section->events());
    if (list == nullptr) return;
    if (list->getSize() == 0) continue;
    if (extended) addExtendedEvent(date, interval, list);
    else addBasicEvent(date, interval, list);
  }
  if (handler_ != nullptr) handler_->update(this, date, interval, extended);
}
