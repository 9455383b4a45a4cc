#include "tv-app/receiver-control/scanners/program_scanner.h"

#include <new>
#include <vector>

#include "platform/broadcast/civil_date.h"
#include "tv-app/receiver/runtime/udate.h"

namespace {

constexpr VantorBroadcastType kTerrestrial = 0;
constexpr uint8_t kEventGroupTag = 0xD6;
constexpr uint8_t kExtendedEventTag = 0x4E;
constexpr uint8_t kSharedEventGroup = 1;

int hourSegment(int64_t seconds) {
  const int64_t day = quarn::broadcast::floor_div(seconds, 86400);
  return int((seconds - day * 86400) / 3600) / 3;
}

void appendDescriptors(CEPGEvent* to, const CEPGEvent* from, uint8_t onlyTag, uint8_t skipTag) {
  for (uint32_t i = 0; i < from->getCountOfDescriptors(); ++i) {
    CDescriptor* d = nullptr;
    if (from->getDescriptorObject(i, &d) != 0 || d == nullptr) continue;
    const uint8_t tag = d->getDescriptorTag();
    if ((onlyTag != 0 && tag != onlyTag) || (skipTag != 0 && tag == skipTag)) continue;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (d->getPrivateData(&bytes, &size) == 0 && bytes != nullptr && size != 0) to->setDescriptor(bytes, size);
  }
}

template <typename F>
void forEach(IUList* list, F f) {
  if (list == nullptr) return;
  IUIteratorHandle* h = list->createIterator();
  while (h != nullptr) {
    f(list->getIteratorObject(h));
    if (list->iteratorNext(&h) != 0) break;
  }
  list->disposeIterator(h);
}

}  // namespace

void ProgramScanner::_EpgEvents::clear() {
  for (uint32_t i = 0; events != nullptr && i < count; ++i) delete events[i];
  delete[] events;
  events = nullptr;
  count = 0;
}

ProgramScanner::ProgramScanner() = default;

ProgramScanner::~ProgramScanner() { term(); }

int64_t ProgramScanner::eventStart(const CEPGEvent* event) {
  int y, mo, d, wd, h, mi, s;
  if (event == nullptr || MJD_BCD_getDateTime(event->startTime, &y, &mo, &d, &wd, &h, &mi, &s) != 0) return -1;
  return quarn::broadcast::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

int64_t ProgramScanner::eventEnd(const CEPGEvent* event) {
  const int64_t start = eventStart(event);
  int h, m, s;
  if (start < 0 || BCD_getTime(event->duration, &h, &m, &s) != 0) return -1;
  return start + h * 3600 + m * 60 + s;
}

CEPGEvent* ProgramScanner::copyEvent(const CEPGEvent* event) {
  if (event == nullptr) return nullptr;
  auto* c = new (std::nothrow) CEPGEvent;
  if (c == nullptr) return nullptr;
  if (c->initialize() != 0) {
    delete c;
    return nullptr;
  }
  appendDescriptors(c, event, 0, 0);
  for (int k = 0; k < 5; ++k) c->startTime[k] = event->startTime[k];
  for (int k = 0; k < 3; ++k) c->duration[k] = event->duration[k];
  c->serviceId = event->serviceId;
  c->eventId = event->eventId;
  c->status = event->status;
  c->freeCaMode = event->freeCaMode;
  return c;
}

uint32_t ProgramScanner::init(IVantorProgramScanner* scanner, IVantorPreferenceManager* prefs) {
  if (scanner == nullptr || prefs == nullptr) return kReceiverInvalidArgument;
  scanner_ = scanner;
  prefs_ = prefs;
  return kReceiverOk;
}

void ProgramScanner::emptySet(Programs& set) {
  uint32_t n;
  {
    CLLocker hold(&lock_);
    n = set.count;
    set.count = 0;
  }
  for (uint32_t k = 0; k < n; ++k) {
    set.tables[k].finalize();
    CLLocker hold(&set.lists[k].lock);
    set.lists[k].clear();
  }
}

uint32_t ProgramScanner::term() {
  for (Programs& set : sets_) emptySet(set);
  scanner_ = nullptr;
  prefs_ = nullptr;
  CLLocker hold(&lock_);
  delete present_;
  delete following_;
  present_ = following_ = nullptr;
  pfServiceId_ = -1;
  return kReceiverOk;
}

uint32_t ProgramScanner::addObserver(IReceiverObserver* observer) {
  if (observer == nullptr) return kReceiverInvalidArgument;
  IReceiverObserver* expected = nullptr;
  return observer_.compare_exchange_strong(expected, observer) ? kReceiverOk : kReceiverBusy;
}

uint32_t ProgramScanner::setTOT(uint32_t time) {
  CLLocker hold(&lock_);
  streamTime_ = time;
  return kReceiverOk;
}

uint32_t ProgramScanner::setPFEvent(const CEPGEvent* present, const CEPGEvent* following, uint16_t serviceId) {
  if (present == nullptr && following == nullptr) return kReceiverInvalidArgument;
  CEPGEvent* p = copyEvent(present);
  CEPGEvent* f = copyEvent(following);
  CLLocker hold(&lock_);
  delete present_;
  delete following_;
  present_ = p;
  following_ = f;
  pfServiceId_ = serviceId;
  return kReceiverOk;
}

uint32_t ProgramScanner::resetChannelList() {
  emptySet(sets_[kTerrestrial]);
  CLLocker hold(&lock_);
  epgNotified_ = false;
  for (auto& day : received_)
    for (bool& r : day) r = false;
  return kReceiverOk;
}

uint32_t ProgramScanner::setChannelList(const CVantorChannel* list, uint32_t count) {
  if (list == nullptr) return kReceiverInvalidArgument;
  resetChannelList();
  Programs& set = sets_[kTerrestrial];
  const uint32_t n = count < kMaxServices ? count : kMaxServices;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t r = set.tables[k].initialize(kTerrestrial, list[k].getTransportStreamID(), list[k].getServiceID(),
                                                kVantorProgramTableBothHalves, true, this);
    if (r != 0) {
      for (uint32_t j = 0; j < k; ++j) set.tables[j].finalize();
      return kReceiverInvalidArgument;
    }
  }
  CLLocker hold(&lock_);
  set.count = n;
  return kReceiverOk;
}

uint32_t ProgramScanner::getProgramTable(VantorBroadcastType type, CProgramTable** tables, uint32_t& count) {
  if (type < 0 || type >= kBroadcastTypes || tables == nullptr) return kReceiverInvalidArgument;
  *tables = sets_[type].tables;
  CLLocker hold(&lock_);
  count = sets_[type].count;
  return kReceiverOk;
}

int ProgramScanner::findService(const Programs& set, uint16_t serviceId) const {
  uint32_t n;
  {
    CLLocker hold(const_cast<CLMutex*>(&lock_));
    n = set.count;
  }
  for (uint32_t k = 0; k < n; ++k)
    if (set.tables[k].getServiceId() == serviceId) return int(k);
  return -1;
}

uint32_t ProgramScanner::getProgramList(VantorBroadcastType type, _EpgEvents** out, uint16_t serviceId, uint32_t max,
                                        int64_t end, int64_t start) {
  if (type < 0 || type >= kBroadcastTypes || out == nullptr) return kReceiverInvalidArgument;
  Programs& set = sets_[type];
  const int k = findService(set, serviceId);
  if (k < 0) return kReceiverInvalidArgument;
  auto* result = new (std::nothrow) _EpgEvents;
  if (result == nullptr) return kReceiverResourceFailure;
  std::vector<CEPGEvent*> taken;
  {
    // Copies only under this service's lock; the shared events are filled after it is released,
    // since filling takes the sharing service's lock.
    _EpgEvents& list = set.lists[k];
    CLLocker hold(&list.lock);
    for (uint32_t i = 0; i < list.count; ++i) {
      const CEPGEvent* e = list.events[i];
      if (e == nullptr) break;
      const int64_t t = eventStart(e);
      if (start > 0 && t > end) break;
      if (t < start) continue;
      if (CEPGEvent* c = copyEvent(e)) taken.push_back(c);
      if (max != 0 && taken.size() >= max) break;
    }
  }
  if (!taken.empty()) {
    result->events = new (std::nothrow) CEPGEvent*[taken.size()];
    if (result->events == nullptr) {
      for (CEPGEvent* c : taken) delete c;
      delete result;
      return kReceiverResourceFailure;
    }
    for (CEPGEvent* c : taken) {
      fillSharedEvent(c);
      result->events[result->count++] = c;
    }
  }
  *out = result;
  return kReceiverOk;
}

void ProgramScanner::fillSharedEvent(CEPGEvent* event) {
  if (event == nullptr) return;
  const CEventGroupDescriptor* decisive = nullptr;
  for (uint32_t i = 0; i < event->getCount(CEPGEvent::kEventGroup); ++i) {
    const CEventGroupDescriptor* g = event->getEventGroupDescriptor(i);
    if (g != nullptr && g->getGroupType() == kSharedEventGroup && g->getEventCount() != 0) decisive = g;
  }
  if (decisive == nullptr) return;
  const int n = decisive->getEventCount();
  for (int i = 0; i < n; ++i)
    if (decisive->getServiceId(i) == event->serviceId) return;  // the event is the source
  const uint16_t sid = decisive->getServiceId(n - 1);
  const uint16_t eid = decisive->getEventId(n - 1);
  Programs& set = sets_[kTerrestrial];
  const int k = findService(set, sid);
  if (k < 0) return;
  _EpgEvents& list = set.lists[k];
  CLLocker hold(&list.lock);
  for (uint32_t i = 0; i < list.count; ++i) {
    const CEPGEvent* s = list.events[i];
    if (s == nullptr || s->eventId != eid) continue;
    appendDescriptors(event, s, 0, kEventGroupTag);
    for (int b = 0; b < 5; ++b) event->startTime[b] = s->startTime[b];
    for (int b = 0; b < 3; ++b) event->duration[b] = s->duration[b];
    event->status = s->status;
    event->freeCaMode = s->freeCaMode;
    return;
  }
}

int ProgramScanner::currentSegment() {
  if (streamTime_ != 0) return hourSegment(int64_t(streamTime_));
  const int64_t start = eventStart(present_);
  return start < 0 ? 0 : hourSegment(start);
}

void ProgramScanner::rebuildNearest(CProgramTable* table, int index, int segment) {
  std::vector<CEPGEvent*> events;
  bool taken = false;
  for (int cell = segment; cell <= 8 + segment; ++cell) {
    CEpgSegment* basic = table->segment(cell / 8, cell % 8);
    const uint32_t n = basic == nullptr || basic->basicContents() == nullptr ? 0 : basic->basicContents()->getSize();
    if (n == 0) {
      if (taken) break;
      continue;
    }
    forEach(basic->basicContents(), [&](IUContainerContent* o) {
      const CEPGEvent* e = &static_cast<CEpgContent*>(o)->event;
      CEPGEvent* c = copyEvent(e);
      if (c == nullptr) return;
      // The extended copy of the same event adds its extended-event descriptors.
      if (const CEpgContent* x = basic->getEpgExtendedContent(e->eventId)) appendDescriptors(c, &x->event, kExtendedEventTag, 0);
      events.push_back(c);
    });
    taken = taken || !events.empty();
  }
  CEPGEvent** array = nullptr;
  if (!events.empty()) {
    array = new (std::nothrow) CEPGEvent*[events.size()];
    if (array == nullptr) {
      for (CEPGEvent* c : events) delete c;
      events.clear();
    }
  }
  for (size_t i = 0; i < events.size(); ++i) array[i] = events[i];
  _EpgEvents& list = sets_[table->getBroadcastType()].lists[index];
  CLLocker hold(&list.lock);
  list.clear();
  list.events = array;
  list.count = uint32_t(events.size());
}

bool ProgramScanner::isNeedEpgNotify(CProgramTable* table, int date, int interval) {
  if (table == nullptr || interval < 0 || interval > 7) return false;
  CLLocker hold(&lock_);
  if (epgNotified_) return false;
  const int s = currentSegment();
  int e = s;
  const int64_t end = following_ != nullptr ? eventEnd(following_) : eventEnd(present_);
  if (end >= 0) e = hourSegment(end);
  if (pfServiceId_ >= 0 && table->getServiceId() != uint16_t(pfServiceId_)) return false;
  if (date < 0 || date > 1) return false;
  received_[date][interval] = true;
  for (int i = s; i <= 7; ++i) {
    const bool mayMiss = i == s && (e > s || (s == 7 && e == 0));
    if (!received_[0][i] && !mayMiss) return false;
  }
  for (int i = 0; i <= s; ++i)
    if (!received_[1][i]) return false;
  epgNotified_ = true;
  return true;
}

void ProgramScanner::update(CProgramTable* table, eVantorProgramTableDate date,
                            eVantorProgramTableTimeInterval interval, bool) {
  if (table == nullptr) return;
  const VantorBroadcastType type = table->getBroadcastType();
  if (date >= 0 && date <= 2 && interval >= 0 && interval <= 7 && type >= 0 && type < kBroadcastTypes) {
    const int k = findService(sets_[type], table->getServiceId());
    int s;
    {
      CLLocker hold(&lock_);
      s = currentSegment();
    }
    if (k >= 0) rebuildNearest(&sets_[type].tables[k], k, s);
  }
  if (isNeedEpgNotify(table, date, interval)) {
    if (IReceiverObserver* o = observer_.load()) {
      note_msg_t m{kNoteEpg, 0, 1, table->getTransportStreamId(), 0, 0, nullptr, nullptr};
      o->notify(&m);
    }
  }
}
