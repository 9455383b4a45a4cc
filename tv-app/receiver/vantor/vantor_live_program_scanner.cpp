#include "tv-app/receiver/vantor/vantor_live_program_scanner.h"

#include <new>
#include <vector>

#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/vantor/epg_event.h"

namespace {

constexpr uint32_t kNullArgument = 0xC0040004u;
constexpr uint32_t kWrongState = 0xC0040008u;
constexpr uint32_t kNoMemory = 0xC004000Au;
constexpr uint32_t kNoThread = 0xC004F001u;

bool failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

template <class F>
void forEach(IUList* list, F&& f) {
  if (list == nullptr) return;
  IUIteratorHandle* it = list->createIterator();
  while (it != nullptr) {
    IUContainerContent* o = list->getIteratorObject(it);
    if (o != nullptr && !f(o)) break;
    if (list->iteratorNext(&it) != 0) break;
  }
  if (it) list->disposeIterator(it);
}

// Carriers of queued and direct operations' arguments.
struct OriginalService : IUContainerContent {
  explicit OriginalService(uint16_t id) : id(id) {}
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  uint16_t id;
};

struct TableEvent : IUContainerContent {
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  IVantorProgramTable* table = nullptr;
  IVantorProgramSegment* segment = nullptr;
  IVantorProgramTableObserver::eEventType type = IVantorProgramTableObserver::kBasicSegmentUpdated;
};

// An owning vector of one carrier (null when memory is short; the carrier is then deleted).
IUVector* vectorOf(IUContainerContent* carrier) {
  if (carrier == nullptr) return nullptr;
  CUVector* v = CUContainerFactory::createVector();
  if (v == nullptr || failed(v->initialize(true, 1)) || failed(v->addObjectAtLast(carrier))) {
    delete v;
    delete carrier;
    return nullptr;
  }
  return v;
}

IUContainerContent* first(IUVector* v) {
  if (v == nullptr) return nullptr;
  IUIteratorHandle* it = v->createIterator();
  IUContainerContent* o = it ? v->getIteratorObject(it) : nullptr;
  if (it) v->disposeIterator(it);
  return o;
}

}  // namespace

// ---- link records ----

CVantorLdtLinkList::CVantorLdtLinkList(uint16_t originalServiceId) : originalServiceId(originalServiceId) {
  links = CUContainerFactory::createList();
}

CVantorLdtLinkList::~CVantorLdtLinkList() { delete links; }

// ---- event loop ----

CVantorLiveProgramScanner::CEventLoop::~CEventLoop() {
  if (isAlive()) terminate(0xFFFFFFFFu);
  finalize();
}

uint32_t CVantorLiveProgramScanner::CEventLoop::initialize() {
  events_ = CUContainerFactory::createList();
  return events_ ? 0 : kNoMemory;
}

uint32_t CVantorLiveProgramScanner::CEventLoop::finalize() {
  if (isAlive()) return kWrongState;
  CLLocker guard(&list_mutex_);
  delete events_;
  events_ = nullptr;
  return 0;
}

bool CVantorLiveProgramScanner::CEventLoop::run(ePriority priority) {
  {
    CLLocker guard(&flag_mutex_);
    alive_ = true;
  }
  signal_.reset();
  return CLThread::run(priority);
}

unsigned CVantorLiveProgramScanner::CEventLoop::terminate(unsigned timeout) {
  {
    CLLocker guard(&flag_mutex_);
    alive_ = false;
  }
  signal_.set();
  return CLThread::terminate(timeout);
}

bool CVantorLiveProgramScanner::CEventLoop::isAlive() {
  CLLocker guard(&flag_mutex_);
  return alive_;
}

bool CVantorLiveProgramScanner::CEventLoop::isQopen() {
  CLLocker guard(&flag_mutex_);
  return qopen_;
}

void CVantorLiveProgramScanner::CEventLoop::qopen() {
  CLLocker guard(&flag_mutex_);
  qopen_ = true;
}

void CVantorLiveProgramScanner::CEventLoop::qclose() {
  CLLocker guard(&flag_mutex_);
  qopen_ = false;
}

uint32_t CVantorLiveProgramScanner::CEventLoop::sendEvent(Operation operation, IUVector* argument, const char* name) {
  if (!isAlive() || !isQopen()) return 0;
  auto* e = new (std::nothrow) Event();
  if (e == nullptr) return kNoMemory;
  e->operation = operation;
  e->argument = argument;
  e->name = name;
  uint32_t result;
  {
    CLLocker guard(&list_mutex_);
    result = events_ ? events_->addObjectAtLast(e) : kWrongState;
  }
  if (failed(result)) {
    delete e;
    return result;
  }
  if (!isSameContext()) signal_.set();
  return 0;
}

void CVantorLiveProgramScanner::CEventLoop::clear() {
  CLLocker guard(&list_mutex_);
  if (events_ == nullptr) return;
  // The arguments of dropped events are deleted with them.
  forEach(events_, [](IUContainerContent* o) {
    delete static_cast<Event*>(o)->argument;
    return true;
  });
  events_->clearAllObjects();
}

unsigned CVantorLiveProgramScanner::CEventLoop::task() {
  while (isAlive()) {
    signal_.wait(CLSignal::kInfinite);
    if (!isAlive()) break;
    for (;;) {
      Operation op = nullptr;
      IUVector* argument = nullptr;
      {
        CLLocker guard(&list_mutex_);
        if (events_ == nullptr || events_->getSize() == 0) break;
        auto* e = static_cast<Event*>(events_->getFirstObject());
        op = e->operation;
        argument = e->argument;
        events_->removeFirstObject();
      }
      CLLocker guard(&flag_mutex_);
      if (alive_ && qopen_ && op != nullptr)
        (scanner_->*op)(argument);
      else
        delete argument;  // dropped: the queue closed meanwhile
    }
  }
  return 0;
}

// ---- scanner ----

CVantorLiveProgramScanner::~CVantorLiveProgramScanner() { finalize(); }

uint32_t CVantorLiveProgramScanner::initialize(ICoreFactory* factory) {
  if (factory == nullptr) return kNoMemory;
  ICoreComponentBase* c = nullptr;
  if (failed(factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 14, ""), &c)) || c == nullptr)
    return kNoMemory;
  eit_ = static_cast<ICoreAribEitScheduleCollector*>(c);
  c = nullptr;
  if (failed(factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 18, ""), &c)) || c == nullptr)
    return kNoMemory;
  ldt_ = static_cast<ICoreAribLdtCollector*>(c);
  tables_ = new (std::nothrow) CUList();
  other_tables_ = new (std::nothrow) CUList();
  handler_ = new (std::nothrow) LdtUpdateHandler(this);
  link_map_ = CUContainerFactory::createList();
  if (!tables_ || !other_tables_ || !handler_ || !link_map_) return kNoMemory;
  tables_->initialize(false);
  other_tables_->initialize(false);
  loop_ = new (std::nothrow) CEventLoop(this);
  if (loop_ == nullptr) return kNoMemory;
  uint32_t result = loop_->initialize();
  if (failed(result)) return result;
  if (!loop_->run(CLThread::kPriorityDefault)) {
    loop_->terminate(0xFFFFFFFFu);
    return kNoThread;
  }
  ldt_scan_ = new (std::nothrow) CVantorLdtScan(handler_);
  if (ldt_scan_ == nullptr) {
    loop_->terminate(0xFFFFFFFFu);
    return kNoMemory;
  }
  result = ldt_scan_->initialize();
  if (failed(result)) loop_->terminate(0xFFFFFFFFu);
  return result;
}

uint32_t CVantorLiveProgramScanner::finalize() {
  if (ldt_scan_ != nullptr) {
    ldt_scan_->finalize();
    delete ldt_scan_;
    ldt_scan_ = nullptr;
  }
  if (loop_ != nullptr) {
    if (loop_->isAlive()) loop_->terminate(0xFFFFFFFFu);
    loop_->clear();
    loop_->finalize();
    delete loop_;
    loop_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(table_mutex_);
    for (CUList* list : {tables_, other_tables_})
      forEach(list, [this](IUContainerContent* o) {
        reinterpret_cast<IVantorProgramTable*>(o)->removeObserver(this);
        return true;
      });
    delete tables_;
    delete other_tables_;
    tables_ = other_tables_ = nullptr;
  }
  delete handler_;
  handler_ = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(link_mutex_);
    delete link_map_;
    link_map_ = nullptr;
  }
  eit_ = nullptr;
  ldt_ = nullptr;
  return 0;
}

// The table lists hold table pointers; a table is no container content, so the list keeps the
// pointer as it was given and compares pointers only.
uint32_t CVantorLiveProgramScanner::registerTable(IVantorProgramTable* table, bool otherStream) {
  if (table == nullptr) return kNullArgument;
  uint32_t result;
  {
    std::lock_guard<std::mutex> guard(table_mutex_);
    CUList* list = otherStream ? other_tables_ : tables_;
    if (list == nullptr) return kWrongState;
    result = list->addObjectAtLast(reinterpret_cast<IUContainerContent*>(table));
  }
  if (!failed(result)) table->addObserver(this);
  return result;
}

uint32_t CVantorLiveProgramScanner::unregisterTable(IVantorProgramTable* table) {
  auto* key = reinterpret_cast<IUContainerContent*>(table);
  bool removed = false;
  {
    std::lock_guard<std::mutex> guard(table_mutex_);
    for (CUList* list : {other_tables_, tables_}) {
      if (list == nullptr || removed) continue;
      bool there = false;
      forEach(list, [&](IUContainerContent* o) {
        there = o == key;
        return !there;
      });
      if (there) {
        list->removeObjectAt(key);
        removed = true;
      }
    }
  }
  if (!removed) return kNullArgument;
  table->removeObserver(this);
  return 0;
}

uint32_t CVantorLiveProgramScanner::setBroadcastType(VantorBroadcastType type) {
  std::lock_guard<std::mutex> guard(state_mutex_);
  type_ = type;
  return 0;
}

uint32_t CVantorLiveProgramScanner::start(uint16_t transportStreamId) {
  VantorBroadcastType type;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    // A second start would start every table's collection again.
    if (started_) return kWrongState;
    type = type_;
  }
  if (eit_ == nullptr || loop_ == nullptr) return kWrongState;
  uint32_t result = eit_->setBroadcastType(type);
  (void)result;  // a type the collector refuses makes the table starts fail below
  loop_->qopen();
  ldt_scan_->setActive(true);
  std::vector<IVantorProgramTable*> own, other;
  {
    std::lock_guard<std::mutex> guard(table_mutex_);
    forEach(tables_, [&](IUContainerContent* o) {
      own.push_back(reinterpret_cast<IVantorProgramTable*>(o));
      return true;
    });
    forEach(other_tables_, [&](IUContainerContent* o) {
      other.push_back(reinterpret_cast<IVantorProgramTable*>(o));
      return true;
    });
  }
  result = 0;
  for (IVantorProgramTable* t : own)
    if (failed(result = eit_->start(t, false))) break;
  if (!failed(result) && (type == 2 || type == 3))
    for (IVantorProgramTable* t : other)
      if (failed(result = eit_->start(t, true))) break;
  if (!failed(result) && type == 3) result = ldt_->start(transportStreamId, ldt_scan_);
  if (failed(result)) {
    loop_->qclose();
    ldt_scan_->setActive(false);
    return result;
  }
  std::lock_guard<std::mutex> guard(state_mutex_);
  current_ = transportStreamId;
  started_ = true;
  return 0;
}

uint32_t CVantorLiveProgramScanner::stop() {
  if (ldt_scan_ == nullptr || loop_ == nullptr) return kWrongState;
  ldt_scan_->setActive(false);
  loop_->qclose();  // waits for an operation that runs
  VantorBroadcastType type;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    type = type_;
  }
  uint32_t result = 0;
  if (type == 3) result = ldt_->stop();
  std::vector<IVantorProgramTable*> all;
  {
    std::lock_guard<std::mutex> guard(table_mutex_);
    for (CUList* list : {tables_, other_tables_})
      forEach(list, [&](IUContainerContent* o) {
        all.push_back(reinterpret_cast<IVantorProgramTable*>(o));
        return true;
      });
  }
  for (IVantorProgramTable* t : all) result = eit_->stop(t);
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    current_ = 0;
    started_ = false;
  }
  clearLinkMap();
  ldt_scan_->clear();
  loop_->clear();
  return result;
}

void CVantorLiveProgramScanner::clearLinkMap() {
  std::lock_guard<std::recursive_mutex> guard(link_mutex_);
  if (link_map_ != nullptr) link_map_->clearAllObjects();  // owning: each record deletes its links
}

void CVantorLiveProgramScanner::LdtUpdateHandler::update(uint16_t originalServiceId) {
  scanner_->updateLdt(vectorOf(new (std::nothrow) OriginalService(originalServiceId)));
}

void CVantorLiveProgramScanner::updateLdt(IUVector* vector) {
  auto* carrier = static_cast<OriginalService*>(first(vector));
  if (carrier == nullptr) {
    delete vector;
    return;
  }
  const uint16_t id = carrier->id;
  delete vector;  // owning: deletes the carrier
  attachLdt(id);
}

void CVantorLiveProgramScanner::attachLdt(uint16_t originalServiceId) {
  if (ldt_scan_ == nullptr) return;
  std::vector<TableEvent> notices;
  {
    CLLocker listGuard(ldt_scan_->listLock());
    CVantorLdtArray* array = ldt_scan_->getLdtArray(originalServiceId);
    if (array == nullptr) return;
    CLLocker arrayGuard(array->lock());
    std::lock_guard<std::recursive_mutex> guard(link_mutex_);
    CVantorLdtLinkList* record = nullptr;
    forEach(link_map_, [&](IUContainerContent* o) {
      auto* r = static_cast<CVantorLdtLinkList*>(o);
      if (r->originalServiceId == originalServiceId) record = r;
      return record == nullptr;
    });
    if (record == nullptr) return;
    forEach(record->links, [&](IUContainerContent* o) {
      auto* link = static_cast<CVantorLdtLink*>(o);
      CVantorLdtDescription* d = array->getDescriptionWith(link->descriptionId);
      if (d == nullptr) return true;
      link->segment->lock();
      IUList* extensions = link->section->extensions();
      bool there = false;
      forEach(extensions, [&](IUContainerContent* e) {
        auto* ev = static_cast<CEPGEvent*>(e);
        there = ev->serviceId == link->serviceId && ev->eventId == link->eventId;
        return !there;
      });
      bool added = false;
      if (!there && extensions != nullptr) {
        auto* ev = new (std::nothrow) CEPGEvent();
        if (ev != nullptr && !failed(ev->initialize())) {
          ev->serviceId = link->serviceId;
          ev->eventId = link->eventId;
          ev->status = 2;
          for (uint32_t i = 0; i < d->getCount(); ++i) {
            const CDescriptor* desc = d->descriptor(i);
            const uint8_t* bytes = nullptr;
            uint32_t size = 0;
            if (desc != nullptr && !failed(desc->getPrivateData(&bytes, &size)) && bytes != nullptr)
              ev->setDescriptor(bytes, size);
          }
          if (failed(extensions->addObjectAtLast(ev)))
            delete ev;
          else
            added = true;
        } else {
          delete ev;
        }
      }
      link->segment->unlock();
      if (added) {
        TableEvent t;
        t.table = link->table;
        t.segment = link->segment;
        t.type = kExtendedSegmentUpdated;
        notices.push_back(t);
      }
      return true;
    });
  }
  // Observers are told outside every lock of the scanner.
  for (const TableEvent& t : notices) {
    auto* carrier = new (std::nothrow) TableEvent(t);
    IUVector* v = vectorOf(carrier);
    if (v == nullptr) break;
    notifyUserOfTableEvent(v);
  }
}

void CVantorLiveProgramScanner::notifyUserOfTableEvent(IUVector* vector) {
  auto* t = static_cast<TableEvent*>(first(vector));
  if (t != nullptr && t->table != nullptr && t->type >= 0 && t->type <= 2) {
    // The table's own notify tells its observers; the index is the segment's place in its half.
    const int32_t index = t->segment->getDate() * kVantorProgramTableIntervals + t->segment->getTimeInterval();
    const eVantorProgramTableDuration half = index < 32 ? kVantorProgramTableFirstHalf : kVantorProgramTableSecondHalf;
    t->table->notify(half, static_cast<uint32_t>(index % 32), t->type);
  }
  delete vector;
}

uint32_t CVantorLiveProgramScanner::notify(IVantorProgramSegment* segment, eEventType kind, IVantorProgramTable* table) {
  if (kind != kBasicSegmentUpdated || segment == nullptr || table == nullptr || loop_ == nullptr) return 0;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (!started_ || type_ != 3) return 0;
  }
  auto* carrier = new (std::nothrow) TableEvent();
  if (carrier == nullptr) return kNoMemory;
  carrier->table = table;
  carrier->segment = segment;
  IUVector* v = vectorOf(carrier);
  if (v == nullptr) return kNoMemory;
  const bool queued = loop_->isAlive() && loop_->isQopen();
  const uint32_t result = loop_->sendEvent(&CVantorLiveProgramScanner::updateLdtLinkMap, v, "updateLdtLinkMap");
  if (!queued || failed(result)) delete v;
  return 0;
}

void CVantorLiveProgramScanner::updateLdtLinkMap(IUVector* vector) {
  auto* t = static_cast<TableEvent*>(first(vector));
  if (t == nullptr) {
    delete vector;
    return;
  }
  IVantorProgramTable* table = t->table;
  IVantorProgramSegment* segment = t->segment;
  delete vector;
  struct Found {
    uint16_t original;
    CVantorLdtLink link;
  };
  std::vector<Found> found;
  segment->lock();
  for (uint32_t s = 0; s < segment->getCountOfSections(); ++s) {
    IVantorProgramSection* section = segment->getSectionAt(s);
    if (section == nullptr) continue;
    if (section->extensions() != nullptr && section->extensions()->getSize() != 0)
      section->extensions()->clearAllObjects();
    forEach(section->events(), [&](IUContainerContent* o) {
      auto* ev = static_cast<CEPGEvent*>(o);
      const CLdtLinkageDescriptor* ldt = ev->getLdtLinkageDescriptor();
      if (ldt == nullptr) return true;
      for (uint32_t i = 0; i < ldt->getLengthOfDescriptionIdLoop(); ++i) {
        Found f;
        f.original = ldt->getOriginalServiceId();
        f.link.descriptionId = ldt->getDescriptionId(static_cast<int32_t>(i));
        f.link.eventId = ev->eventId;
        f.link.serviceId = ev->serviceId;
        f.link.section = section;
        f.link.segment = segment;
        f.link.table = table;
        found.push_back(f);
      }
      return true;
    });
  }
  segment->unlock();

  std::vector<uint16_t> originals;
  {
    std::lock_guard<std::recursive_mutex> guard(link_mutex_);
    if (link_map_ == nullptr) return;
    for (const Found& f : found) {
      CVantorLdtLinkList* record = nullptr;
      forEach(link_map_, [&](IUContainerContent* o) {
        auto* r = static_cast<CVantorLdtLinkList*>(o);
        if (r->originalServiceId == f.original) record = r;
        return record == nullptr;
      });
      if (record == nullptr) {
        record = new (std::nothrow) CVantorLdtLinkList(f.original);
        if (record == nullptr || record->links == nullptr || failed(link_map_->addObjectAtLast(record))) {
          delete record;
          continue;
        }
      }
      // Links of several events of one original service accumulate; a link already known
      // (same description, event and section) is not added twice.
      bool known = false;
      forEach(record->links, [&](IUContainerContent* o) {
        auto* l = static_cast<CVantorLdtLink*>(o);
        known = l->descriptionId == f.link.descriptionId && l->eventId == f.link.eventId &&
                l->serviceId == f.link.serviceId && l->section == f.link.section;
        return !known;
      });
      if (known) continue;
      auto* link = new (std::nothrow) CVantorLdtLink(f.link);
      if (link == nullptr || failed(record->links->addObjectAtLast(link))) delete link;
    }
    forEach(link_map_, [&](IUContainerContent* o) {
      originals.push_back(static_cast<CVantorLdtLinkList*>(o)->originalServiceId);
      return true;
    });
  }
  for (uint16_t id : originals) attachLdt(id);
}
