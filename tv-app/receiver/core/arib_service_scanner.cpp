/*
 * Finds broadcast services by collecting NIT, SDT and BIT sections and joining them into one list
 * of channel records. After a successful init(), start() empties the lists, starts a timer and
 * subscribes a listener, whose update() hands each section to the handler for its type. The NIT
 * handler builds the result list itself; the SDT and BIT handlers fill side lists and set a flag,
 * and merge(), run by the timer, copies their names and broadcaster data into the result. Progress
 * and failures go out as notifications. The list mutex is taken before the flags mutex, while
 * getLock() guards the running state.
 */
#include "tv-app/receiver/core/arib_service_scanner.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/sections/table_views.h"

namespace {

// Passes each call on unchanged, so state checks and locking are left to the component's own
// methods.
class CCoreAribServiceScannerInterface
    : public CCoreInterfaceOf<ICoreAribServiceScanner, CCoreAribServiceScanner> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  IUNotificationCenter* getNotificationCenter() const override { return component_->getNotificationCenter(); }
  uint32_t start(VantorBroadcastType type) override { return component_->start(type); }
  uint32_t stop() override { return component_->stop(); }
  const IUList* list() const override { return component_->list(); }
  void lock() override { component_->lock(); }
  void unlock() override { component_->unlock(); }
  uint32_t setRemoconTable(const RemoconTable* table, uint32_t count) override {
    return component_->setRemoconTable(table, count);
  }
};

// The downcast holds because this function is given to the base class only by the
// CCoreAribServiceScanner constructor. Returns null when the allocation fails.
ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribServiceScannerInterface(static_cast<CCoreAribServiceScanner*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

// The record service type of an ARIB service_type; -1 for a type the list leaves out.
VantorServiceType mapServiceType(uint8_t aribType) {
  if (aribType == 0x01) return 0;
  if (aribType == 0x02) return 1;
  if (aribType == 0xC0) return 2;
  // The ten types 0xA1 to 0xAA map in order to 3 to 12, for example 0xA3 to 3 + 2 = 5, which is
  // why 0xC2 continues at 13.
  if (aribType >= 0xA1 && aribType <= 0xAA) return 3 + (aribType - 0xA1);
  if (aribType == 0xC2) return 13;
  return -1;
}

CUList* newList() {
  CUList* list = CUContainerFactory::createList();
  if (list) list->initialize(true);
  return list;
}

// Calls fn(record) for every record of the list in order.
template <class Fn>
void forEach(const IUList* list, Fn fn) {
  // The iterator calls are made through a non-const pointer, and fn gets a mutable record even
  // from a const list. fn has no way to end the walk early, so callers looking for one record have
  // to remember that they already found it.
  IUList* l = const_cast<IUList*>(list);
  IUIteratorHandle* it = l->createIterator();
  while (it != nullptr) {
    IUContainerContent* object = l->getIteratorObject(it);
    if (object) fn(static_cast<CVantorChannel*>(object));
    if (l->iteratorNext(&it) != 0) break;
  }
  // An iterator that is still set when iteratorNext reports a non-zero result has to be given back
  // here; a null one needs no disposal.
  if (it) l->disposeIterator(it);
}

}  // namespace

const CCoreComponentType CCoreAribServiceScanner::s_componentType_(0, 3, "CoreArib::ServiceScanner");

CCoreComponentBase* CoreAribCreateServiceScanner(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribServiceScanner::create(factory, server);
}

CCoreComponentBase* CCoreAribServiceScanner::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribServiceScanner(factory, server);
}

CCoreAribServiceScanner::CCoreAribServiceScanner(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

// Covers an object deleted without fin(). After fin() the pointers are already null and this does
// nothing.
CCoreAribServiceScanner::~CCoreAribServiceScanner() { destroyParts(); }

uint32_t CCoreAribServiceScanner::init() {
  uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) return result;
  listener_ = new (std::nothrow) CCoreAribServiceScannerSectionEventListener(this);
  result_ = newList();
  sdt_actual_ = newList();
  sdt_other_ = newList();
  bit_ = newList();
  center_ = new (std::nothrow) CUNotificationCenter();
  progress_ = new (std::nothrow) CUNotification(getInterface(), 0, 0);
  failure_ = new (std::nothrow) CUNotification(getInterface(), 1, 0);
  timer_ = new (std::nothrow) CLTimer();
  // The order of the tests matters: center_ and timer_ are initialized only after the null checks
  // before them have passed. Any failure gives up the parts made so far and undoes the base init,
  // so a failed init() leaves timer_ null and start() refuses to run.
  if (!listener_ || !result_ || !sdt_actual_ || !sdt_other_ || !bit_ || !center_ || !progress_ || !failure_ ||
      !timer_ || center_->initialize(2, 0) != 0 || timer_->initialize() != 0) {
    destroyParts();
    CCoreComponentBase::fin();
    return kCoreNoMemory;
  }
  return 0;
}

uint32_t CCoreAribServiceScanner::fin() {
  // Subscriptions left at the end (also those of a start that failed part-way) would outlive
  // the listener; the timer thread is joined.
  if (isRunning()) {
    stop();
  } else if (subscribing_) {
    unsubscribeAll();
    subscribing_ = false;
  }
  destroyParts();
  return CCoreComponentBase::fin();
}

// Works on a partly built object and can be called repeatedly, since each pointer is tested or may
// be null for delete, and is nulled afterwards. The timer goes first because its callback uses the
// lists and notifications deleted below.
void CCoreAribServiceScanner::destroyParts() {
  if (timer_) {
    if (timer_->isActive()) timer_->stop();
    timer_->finalize();
    delete timer_;
    timer_ = nullptr;
  }
  delete progress_;
  progress_ = nullptr;
  delete failure_;
  failure_ = nullptr;
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
  for (CUList** list : {&result_, &sdt_actual_, &sdt_other_, &bit_}) {
    delete *list;
    *list = nullptr;
  }
  delete listener_;
  listener_ = nullptr;
}

bool CCoreAribServiceScanner::isRunning() {
  CLLocker guard(getLock());
  return running_;
}

uint32_t CCoreAribServiceScanner::start(VantorBroadcastType type) {
  // A null timer_ means that init() has not succeeded or that fin() has already run.
  if (!timer_) return kCoreWrongState;
  {
    CLLocker lists(&list_mutex_);
    // Results of an earlier scan are dropped together with their flags under both locks, so
    // merge() cannot see old flags beside emptied lists.
    for (CUList* list : {result_, sdt_actual_, sdt_other_, bit_}) list->clearAllObjects();
    type_ = type;
    CLLocker flags(&flags_mutex_);
    flags_ = 0;
  }
  // A tick that comes before any section finds no flag set and changes nothing, so the timer can
  // run ahead of the subscriptions.
  uint32_t result = timer_->start(500, timerCallback, this);
  if (core_failed(result)) return result;
  // Set before the first subscribe so that fin() also cleans up when a later one fails. running_
  // is set only after all have succeeded, and stop() acts only on running_.
  subscribing_ = true;
  result = server_->subscribe(kSectionNit, listener_, 0);
  if (core_failed(result)) return result;
  result = server_->subscribe(kSectionSdtActual, listener_, 0);
  if (core_failed(result)) return result;
  // unsubscribeAll() repeats this condition on type_; the two must stay the same, or a
  // subscription is left behind.
  if (type == 2 || type == 3) {
    result = server_->subscribe(kSectionSdtOther, listener_, 0);
    if (core_failed(result)) return result;
  }
  result = server_->subscribe(kSectionBit, listener_, 0);
  if (core_failed(result)) return result;
  CLLocker guard(getLock());
  running_ = true;
  return 0;
}

void CCoreAribServiceScanner::unsubscribeAll() {
  server_->unsubscribe(kSectionNit, listener_, 0);
  server_->unsubscribe(kSectionSdtActual, listener_, 0);
  if (type_ == 2 || type_ == 3) server_->unsubscribe(kSectionSdtOther, listener_, 0);
  server_->unsubscribe(kSectionBit, listener_, 0);
}

uint32_t CCoreAribServiceScanner::stop() {
  {
    CLLocker guard(getLock());
    if (!running_) return 0;
  }
  // Outside every lock: unsubscribing waits for the dispatcher and stopping joins the timer
  // thread, and both may be waiting for the list mutex.
  unsubscribeAll();
  subscribing_ = false;
  const uint32_t result = timer_->stop();
  CLLocker guard(getLock());
  // Cleared last, so isRunning() stays true until the subscriptions are gone and the timer has
  // been stopped.
  running_ = false;
  return result;
}

// Only the pointer is kept, so the table has to outlive its use by the NIT handler or be replaced
// with null, which also sets the count to 0. The list mutex keeps a change from falling in the
// middle of a NIT.
uint32_t CCoreAribServiceScanner::setRemoconTable(const RemoconTable* table, uint32_t count) {
  CLLocker lists(&list_mutex_);
  remocon_ = table;
  remocon_count_ = table ? count : 0;
  return 0;
}

// The first entry for a service id wins, and 0 means that there is no entry. Called with the list
// mutex held, which protects the table pointer and its count.
uint32_t CCoreAribServiceScanner::remoconNumber(uint16_t serviceId) const {
  for (uint32_t i = 0; i < remocon_count_; ++i)
    if (remocon_[i].service_id == serviceId) return remocon_[i].remocon_number;
  return 0;
}

void CCoreAribServiceScanner::post(uint32_t type, uint32_t value) {
  // The dispatcher and the timer thread both post while holding the list mutex, so each
  // notification object is posted by one thread at a time.
  CUNotification* n = type == 0 ? progress_ : failure_;
  n->setValue(value);
  center_->postNotification(n);
}

void CCoreAribServiceScanner::setFlag(uint8_t flag) {
  CLLocker guard(&flags_mutex_);
  flags_ |= flag;
}

void CCoreAribServiceScanner::clearFlag(uint8_t flag) {
  CLLocker guard(&flags_mutex_);
  flags_ &= static_cast<uint8_t>(~flag);
}

bool CCoreAribServiceScanner::hasFlag(uint8_t flag) {
  CLLocker guard(&flags_mutex_);
  return (flags_ & flag) != 0;
}

// Each NIT replaces the whole result list. Success is posted from here and not from merge(),
// because the list is complete as soon as the loop ends.
void CCoreAribServiceScanner::handleNit(const CNit* nit) {
  CLLocker lists(&list_mutex_);
  result_->clearAllObjects();
  if (type_ == 1) {
    CSystemManagementDescriptor management;
    // Type 1 accepts a NIT whose system management descriptor has broadcasting flag 0 and
    // identifier 10. A NIT without a readable descriptor passes too; a rejected one leaves the
    // result list empty.
    if (!core_failed(nit->getDescriptor(&management)) &&
        (management.getBroadcastingFlag() != 0 || management.getBroadcastingIdentifier() != 10)) {
      result_->clearAllObjects();
      post(1, kScannerNitRejected);
      return;
    }
  }
  // Without a factory the standard is 0, which selects the last of the numbering formulas below.
  const VantorStandard standard = factory_ ? factory_->getVantorStandard() : 0;
  uint8_t key = 0;
  const uint8_t* ts_name = nullptr;
  uint32_t ts_name_size = 0;
  const uint32_t entries = nit->getNumberOfTSLoopEntities();
  for (uint32_t i = 0; i < entries; ++i) {
    LoopHandle handle = kLoopHandleUnset;
    if (core_failed(nit->getTSLoopHandle(i, &handle))) continue;
    const uint16_t tsid = nit->getTransportStreamId(handle);
    const uint16_t onid = nit->getOriginalNetworkId(handle);
    int32_t frequency = 0;
    if (type_ == 0) {
      CTsInformationDescriptor info;
      if (!core_failed(nit->getDescriptor(handle, &info))) {
        key = info.getRemoteControlKeyId();
        ts_name = info.getTsName(&ts_name_size);
        if (ts_name == nullptr) ts_name_size = 0;
      }
    } else if (type_ > 1) {
      CSatelliteDeliverySystemDescriptor delivery;
      if (!core_failed(nit->getDescriptor(handle, &delivery)))
        frequency = static_cast<int32_t>(CSatelliteDeliverySystemDescriptor::toFrequency(delivery.getFrequency(), 0));
    }
    CServiceListDescriptor services;
    if (core_failed(nit->getDescriptor(handle, &services))) continue;
    const uint32_t count = services.getNumberOfService();
    // This value comes back in place of a count; taken as a number it would send the loop through
    // billions of entries.
    if (count == 0xFFFFFFFFu) continue;
    for (uint32_t s = 0; s < count; ++s) {
      const VantorServiceType service_type = mapServiceType(services.getServiceType(static_cast<int32_t>(s)));
      if (service_type < 0) continue;
      const uint16_t sid = services.getServiceId(static_cast<int32_t>(s));
      // Type 1 keeps service ids from 0x8000 to 0x9FFF, both ends included.
      if (type_ == 1 && (sid < 0x8000 || sid > 0x9FFF)) continue;
      CVantorChannel* record = new (std::nothrow) CVantorChannel();
      if (record == nullptr) {
        // Running out of memory drops the whole list, so listeners are not left with a partial
        // scan that looks complete. kNitTaken is neither set nor posted in that case.
        result_->clearAllObjects();
        post(1, kCoreNoMemory);
        return;
      }
      record->network_id = onid;
      record->transport_stream_id = tsid;
      record->service_id = sid;
      record->service_type = service_type;
      record->broadcaster_id = 0xFF;
      record->service_name_length = 0;
      record->physical_frequency = frequency;
      if (type_ == 0) {
        record->setTsName(ts_name, ts_name_size);
        record->remote_control_number = key;
        // With key 5 and service id 0x0409, standard 1 gives 500 + 1 + 10 = 511: the low three
        // bits are the units and the next two bits the tens. The other formula gives 50 + 1 + 1 +
        // 0 = 52, and for 0x0488 it gives 50 + 1 + 0 + 200 = 251, as bits 7 and 8 add steps of
        // 200. Standard 2 leaves the number as the record was constructed.
        if (standard == 1)
          record->three_digit_number = key * 100 + (sid & 7) + ((sid >> 3) & 3) * 10;
        else if (standard != 2)
          record->three_digit_number = key * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200;
      } else {
        // Outside type 0 the key comes from the table given to setRemoconTable(), or is 0 without
        // an entry, and the service id itself serves as the number.
        record->remote_control_number = static_cast<int32_t>(remoconNumber(sid));
        record->three_digit_number = sid;
      }
      if (core_failed(result_->addObjectAtLast(record))) {
        // A record that the list did not accept still belongs to this function.
        delete record;
        result_->clearAllObjects();
        post(1, kCoreNoMemory);
        return;
      }
    }
  }
  setFlag(kNitTaken);
  post(0, kNitTaken);
}

// Appends to the list without clearing it, so several tables can be gathered in one list. On
// failure the records added so far remain, and the caller has to clear them. A service without a
// readable name still gets a record, with name length 0.
uint32_t CCoreAribServiceScanner::fillFromSdt(const CSdt* sdt, CUList* list) {
  const uint32_t entries = sdt->getNumberOfServiceLoopEntities();
  for (uint32_t i = 0; i < entries; ++i) {
    LoopHandle handle = kLoopHandleUnset;
    if (core_failed(sdt->getServiceLoopHandle(i, &handle))) continue;
    CVantorChannel* record = new (std::nothrow) CVantorChannel();
    if (record == nullptr) return kCoreNoMemory;
    record->network_id = sdt->getOriginalNetworkId();
    record->transport_stream_id = sdt->getTableIdExtension();
    record->service_id = sdt->getServiceId(handle);
    record->service_name_length = 0;
    CServiceDescriptor service;
    if (!core_failed(sdt->getDescriptor(handle, &service))) {
      uint32_t size = 0;
      const uint8_t* name = service.getServiceName(&size);
      if (name != nullptr && size != 0) record->setServiceName(name, size);
    }
    const uint32_t result = list->addObjectAtLast(record);
    if (core_failed(result)) {
      delete record;
      return result;
    }
  }
  return 0;
}

void CCoreAribServiceScanner::handleSdtActual(const CSdt* sdt) {
  CLLocker lists(&list_mutex_);
  sdt_actual_->clearAllObjects();
  const uint32_t result = fillFromSdt(sdt, sdt_actual_);
  if (core_failed(result)) {
    post(1, result);
    // A flag from an earlier table may still be set here; merge() also tests the list size, so the
    // emptied list is not merged.
    sdt_actual_->clearAllObjects();
    return;
  }
  setFlag(kSdtActualTaken);
}

// The tables share one side list, which is cleared once before the loop. Null entries are skipped,
// while a failure in one table discards the records of all.
void CCoreAribServiceScanner::handleSdtOther(const CSdt* const* sdts, unsigned count) {
  CLLocker lists(&list_mutex_);
  sdt_other_->clearAllObjects();
  for (unsigned i = 0; i < count; ++i) {
    if (sdts[i] == nullptr) continue;
    const uint32_t result = fillFromSdt(sdts[i], sdt_other_);
    if (core_failed(result)) {
      post(1, result);
      sdt_other_->clearAllObjects();
      return;
    }
  }
  setFlag(kSdtOtherTaken);
}

// Produces two kinds of record: one with service id 0, whose data merge() applies to the whole
// result list, and one per listed service, applied to that service alone. Entries with network id
// 0x0200 or with an extended descriptor of broadcaster type 1 give the first kind.
void CCoreAribServiceScanner::handleBit(const CBit* bit) {
  CLLocker lists(&list_mutex_);
  bit_->clearAllObjects();
  const uint16_t onid = bit->getTableIdExtension();
  CSiPrimeTsDescriptor prime;
  const bool has_prime = !core_failed(bit->getDescriptor(&prime));
  const uint32_t entries = bit->getNumberOfLoopEntities();
  for (uint32_t i = 0; i < entries; ++i) {
    LoopHandle handle = kLoopHandleUnset;
    if (core_failed(bit->getLoopHandle(i, &handle))) return;
    const uint8_t broadcaster = bit->getBroadcasterId(handle);
    CExtendedBroadcasterDescriptor extended;
    const bool has_extended = !core_failed(bit->getDescriptor(handle, &extended));
    if (onid == 0x0200 || (has_extended && extended.getBroadcasterType() == 1)) {
      // A record that cannot be allocated skips this broadcaster entry.
      CVantorChannel* record = new (std::nothrow) CVantorChannel();
      if (record == nullptr) continue;
      record->service_id = 0;
      if (onid == 0x0200) {
        record->broadcaster_id = broadcaster;
      } else {
        record->broadcaster_id = 0xFF;
        record->terrestrial_broadcaster_id = extended.getTerrestrialBroadcasterId();
        const uint8_t n = extended.getNumberOfAffiliationIdLoop();
        record->affiliation_count = n;
        // The loop is bounded by the array size as well as by n, since n is read from the
        // broadcast and may be larger than the array.
        for (uint8_t a = 0; a < n && a < CVantorChannel::kAffiliationBytes; ++a)
          record->affiliation_ids[a] = extended.getAffiliationId(a);
      }
      if (core_failed(bit_->addObjectAtLast(record))) delete record;
      continue;
    }
    // Reached with an extended descriptor only if its broadcaster type is not 1; such entries get
    // 0xFF instead of the broadcaster id of the loop.
    const uint8_t id = has_extended ? 0xFF : broadcaster;
    CServiceListDescriptor services;
    if (core_failed(bit->getDescriptor(handle, &services))) return;
    const uint32_t count = services.getNumberOfService();
    if (count == 0xFFFFFFFFu) return;
    for (uint32_t s = 0; s < count; ++s) {
      CVantorChannel* record = new (std::nothrow) CVantorChannel();
      // Ends only the service loop; the records already added stay, and the next broadcaster entry
      // is still tried.
      if (record == nullptr) break;
      record->service_id = services.getServiceId(static_cast<int32_t>(s));
      record->broadcaster_id = id;
      if (has_prime) record->si_prime_ts_id = prime.getTSID();
      if (core_failed(bit_->addObjectAtLast(record))) delete record;
    }
  }
  setFlag(kBitTaken);
}

// Copies each name to the first result record with the same transport stream, network and service
// ids. Returns true as soon as one record matched, not only when all did. The caller holds the
// list mutex.
bool CCoreAribServiceScanner::mergeNames(const CUList* from) {
  bool matched = false;
  forEach(from, [&](CVantorChannel* named) {
    CVantorChannel* target = nullptr;
    forEach(result_, [&](CVantorChannel* r) {
      if (target == nullptr && r->transport_stream_id == named->transport_stream_id &&
          r->network_id == named->network_id && r->service_id == named->service_id)
        target = r;
    });
    if (target == nullptr) return;
    target->setServiceName(named->service_name, named->service_name_length);
    matched = true;
  });
  return matched;
}

// Runs on every timer tick. A flag stays set until its data has been merged, so an SDT or BIT that
// arrives before the NIT waits here and is taken up on a later tick, once the result list has
// records.
void CCoreAribServiceScanner::merge() {
  CLLocker lists(&list_mutex_);
  // handleNit() has already built the list and posted the progress, so nothing is left but to drop
  // the flag.
  if (hasFlag(kNitTaken)) clearFlag(kNitTaken);
  const bool have_result = result_->getSize() != 0;
  if (hasFlag(kSdtActualTaken) && have_result && sdt_actual_->getSize() != 0 && mergeNames(sdt_actual_)) {
    post(0, kSdtActualTaken);
    clearFlag(kSdtActualTaken);
  }
  if (hasFlag(kSdtOtherTaken) && have_result && sdt_other_->getSize() != 0 && mergeNames(sdt_other_)) {
    // Other-stream names count as done only when every result record has a name. Until then the
    // flag stays set and the same list is merged again on each tick, which also picks up names
    // that the actual-stream SDT has supplied meanwhile.
    bool all_named = true;
    forEach(result_, [&](CVantorChannel* r) { all_named = all_named && r->service_name_length != 0; });
    if (all_named) {
      post(0, kSdtOtherTaken);
      clearFlag(kSdtOtherTaken);
    }
  }
  if (hasFlag(kBitTaken) && have_result && bit_->getSize() != 0) {
    // Overwrites all broadcaster fields, including those the BIT record left at their initial
    // values; ids, names and numbers of the target stay as they are.
    auto copyInto = [](const CVantorChannel* from, CVantorChannel* to) {
      to->broadcaster_id = from->broadcaster_id;
      to->terrestrial_broadcaster_id = from->terrestrial_broadcaster_id;
      to->affiliation_count = from->affiliation_count;
      for (unsigned a = 0; a < CVantorChannel::kAffiliationBytes; ++a) to->affiliation_ids[a] = from->affiliation_ids[a];
      to->si_prime_ts_id = from->si_prime_ts_id;
    };
    forEach(bit_, [&](CVantorChannel* b) {
      // Records are applied in list order, so a later one overwrites an earlier one. A record with
      // id 0 followed by one for service 101 gives every channel the first data and then channel
      // 101 the second.
      if (b->service_id == 0) {
        forEach(result_, [&](CVantorChannel* r) { copyInto(b, r); });
        return;
      }
      CVantorChannel* target = nullptr;
      forEach(result_, [&](CVantorChannel* r) {
        if (target == nullptr && r->service_id == b->service_id) target = r;
      });
      // Matching is by service id alone, as the BIT records carry no transport stream id; a
      // service that is not in the result list is passed over.
      if (target) copyInto(b, target);
    });
    post(0, kBitTaken);
    clearFlag(kBitTaken);
  }
}

// self is the scanner that start() gave to the timer.
void CCoreAribServiceScanner::timerCallback(void* self) { static_cast<CCoreAribServiceScanner*>(self)->merge(); }

// Returns 0 in every case: a section that cannot be read is dropped without a notification, and
// the scan goes on with the next one.
uint32_t CCoreAribServiceScannerSectionEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  if (manager == nullptr) return 0;
  VantorSectionType type;
  if (core_failed(manager->getSectionType(&type))) return 0;
  switch (type) {
    case kSectionNit: {
      const CNit* nit = nullptr;
      if (!core_failed(manager->getSection(&nit)) && nit) scanner_->handleNit(nit);
      break;
    }
    case kSectionSdtActual:
    case kSectionSdtOther: {
      const CSdt** sdts = nullptr;
      unsigned count = 0;
      // A count of 0 has to be ruled out here because the actual-stream case reads the first
      // element directly.
      if (core_failed(manager->getSection(&sdts, &count, 0, 0)) || sdts == nullptr || count == 0) break;
      if (type == kSectionSdtActual)
        scanner_->handleSdtActual(sdts[0]);
      else
        scanner_->handleSdtOther(sdts, count);
      break;
    }
    case kSectionBit: {
      const CBit* bit = nullptr;
      if (!core_failed(manager->getSection(&bit)) && bit) scanner_->handleBit(bit);
      break;
    }
    default:
      break;
  }
  return 0;
}
