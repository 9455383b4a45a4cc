/*
 * Runs a channel scan as a sequence of single-frequency steps between start and stop or cancel.
 * start takes the layer's status and prepares the list builder; doScan tunes, runs the scanner,
 * CA-alternative and stream components and sleeps on signal_; collect then hands the channels to
 * the caller and to the builder. Component callbacks record their progress under mutex_ and wake
 * the sleeper. stop builds the final list and replaces the stored channels of that broadcast type,
 * while cancel discards what was gathered. initialize must succeed before any of this.
 */
#include "tv-app/receiver/vantor/vantor_channel_scanner.h"

#include <new>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/vantor/vantor_area.h"

namespace {

constexpr uint32_t kMissingPart = 0xC0040005u;
constexpr uint32_t kNoSignal = 0xC0040000u;
constexpr uint32_t kNoMemory = 0xC004000Au;
constexpr uint32_t kNoInformation = 0x28u;  // reason: the channel has no CA-alternative item

// Both top bits must be set: 0xC0040005 is a failure, 0x80000000 is not.
bool failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

// Turns a failed lookup into null, so initialize can test its components together.
ICoreComponentBase* lookUp(ICoreFactory* factory, int32_t id) {
  ICoreComponentBase* out = nullptr;
  if (failed(factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &out))) return nullptr;
  return out;
}

}  // namespace

CVantorChannelScanner::~CVantorChannelScanner() { finalize(); }

uint32_t CVantorChannelScanner::initialize(ICoreFactory* factory) {
  if (factory == nullptr) return kMissingPart;
  // The numeric id alone decides which interface comes back; the casts are unchecked, so each id
  // and its cast must stay paired.
  tuner_ = static_cast<ICoreAribTuner*>(lookUp(factory, 1));
  stream_ = static_cast<ICoreAribStream*>(lookUp(factory, 0));
  scanner_ = static_cast<ICoreAribServiceScanner*>(lookUp(factory, 3));
  alternative_ = static_cast<ICoreAribCaAlternative*>(lookUp(factory, 13));
  storage_ = static_cast<ICoreAribServiceDataStorage*>(lookUp(factory, 4));
  builder_ = static_cast<ICoreAribServiceListBuilder*>(lookUp(factory, 12));
  if (!tuner_ || !stream_ || !scanner_ || !alternative_ || !storage_) return kMissingPart;
  uint32_t type = 0;
  if (scanner_->getNotificationCenter() != nullptr) {
    // Type 0 reports progress and type 1 a failure. finalize withdraws the same callback, object
    // and type combinations.
    scanner_->getNotificationCenter()->addObserver(serviceListUpdated, this, type);
    type = 1;
    scanner_->getNotificationCenter()->addObserver(serviceListUpdateFailed, this, type);
  }
  type = 0;
  if (alternative_->getNotificationCenter() != nullptr)
    alternative_->getNotificationCenter()->addObserver(caAlternativeInfoUpdated, this, type);
  // The callbacks are registered by now, which is why they test signal_ for null before setting
  // it.
  signal_ = new (std::nothrow) CLSignal();
  if (signal_ == nullptr) return kNoSignal;
  signal_->reset();
  return 0;
}

// The null tests let this run after a partial initialize and again from the destructor. The
// callbacks are withdrawn before signal_ is deleted, because they set it.
uint32_t CVantorChannelScanner::finalize() {
  if (scanner_ != nullptr && scanner_->getNotificationCenter() != nullptr) {
    uint32_t type = 0;
    scanner_->getNotificationCenter()->removeObserver(serviceListUpdated, this, type);
    type = 1;
    scanner_->getNotificationCenter()->removeObserver(serviceListUpdateFailed, this, type);
  }
  if (alternative_ != nullptr && alternative_->getNotificationCenter() != nullptr) {
    const uint32_t type = 0;
    alternative_->getNotificationCenter()->removeObserver(caAlternativeInfoUpdated, this, type);
  }
  delete signal_;
  signal_ = nullptr;
  if (builder_ != nullptr) builder_->clear();
  tuner_ = nullptr;
  stream_ = nullptr;
  scanner_ = nullptr;
  alternative_ = nullptr;
  storage_ = nullptr;
  builder_ = nullptr;
  return 0;
}

uint32_t CVantorChannelScanner::start(VantorBroadcastType type, bool registerFlag, const RemoconTable* table,
                                      uint32_t count) {
  if (storage_ == nullptr || status() == nullptr) return kMissingPart;
  // The status is taken first, so the failure paths that follow have to give it back.
  const uint32_t taken = status()->setVantorStatusToStart();
  if (failed(taken)) return taken;
  eAreaCode narrow = kAreaCodeUnset, wide = kAreaCodeUnset;
  // Only type 0 needs a stored area code; for other types both areas stay unset.
  if (type == 0) {
    if (failed(storage_->getAreaCode(&narrow)) || narrow == kAreaCodeUnset) {
      // With no run active scanning_ is false, so stop skips the build and only returns the
      // status.
      stop();
      return kVantorAreaCodeUnset;
    }
    wide = wideAreaContainingNarrowArea(narrow);
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    narrow_area_ = narrow;
    wide_area_ = wide;
    type_ = type;
    register_flag_ = registerFlag;
  }
  uint32_t result = builder_ ? builder_->setBroadcastType(type) : kMissingPart;
  if (!failed(result)) result = builder_->setup(registerFlag, narrow, wide);
  if (!failed(result)) result = scanner_->setRemoconTable(table, count);
  if (failed(result)) {
    // stop gives the status back; it stores nothing of a run that never scanned.
    {
      std::lock_guard<std::mutex> guard(mutex_);
      type_ = kVantorBroadcastTypeNone;
    }
    builder_->clear();
    status()->setVantorStatusToStop();
    return result;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Raised last, once the builder and the remote-control table are accepted. Without it doScan
  // ends with kVantorScanRunEnded at best, and stop and cancel answer kVantorScanNotActive.
  scanning_ = true;
  return 0;
}

uint32_t CVantorChannelScanner::start(VantorBroadcastType type, int32_t registerType, const RemoconTable* table,
                                      uint32_t count) {
  // The bool literal selects the other overload; an int in its place would call this method again.
  // For registerType 0 the builder is then set up a second time, without areas.
  uint32_t result = start(type, true, table, count);
  if (failed(result) || registerType != 0) return result;
  result = builder_->setup(true);
  if (failed(result)) stop();
  return result;
}

uint32_t CVantorChannelScanner::stop() {
  bool wasScanning;
  VantorBroadcastType type;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    wasScanning = scanning_;
    // Reading and clearing the flag under one lock means that only one of several concurrent stop
    // or cancel calls finishes the run.
    scanning_ = false;
    type = type_;
  }
  uint32_t result = kVantorScanNotActive;
  if (wasScanning) {
    // Wakes a doScan that is still waiting; it finds scanning_ false and returns
    // kVantorScanRunEnded unless stopping a component failed.
    if (signal_ != nullptr) signal_->set();
    IUList* built = nullptr;
    result = builder_->buildup(&built);
    // The stored channels are cleared only once a new list exists, so a failed build leaves the
    // old ones in place.
    if (!failed(result) && built != nullptr) {
      storage_->clear(type);
      IUIteratorHandle* it = built->createIterator();
      while (it != nullptr) {
        const auto* c = static_cast<const CVantorChannel*>(built->getIteratorObject(it));
        if (c != nullptr) storage_->add(type, c);
        if (built->iteratorNext(&it) != 0) break;
      }
      if (it) built->disposeIterator(it);
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      type_ = kVantorBroadcastTypeNone;
    }
    builder_->clear();
  }
  // Done even when no run was active, which is what start relies on after a missing area code.
  if (status() != nullptr) status()->setVantorStatusToStop();
  return result;
}

// Ends the run and wakes doScan in the same way as stop, but drops the builder's content and
// leaves the stored channels alone.
uint32_t CVantorChannelScanner::cancel() {
  bool wasScanning;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    wasScanning = scanning_;
    scanning_ = false;
    if (wasScanning) type_ = kVantorBroadcastTypeNone;
  }
  if (wasScanning) {
    if (signal_ != nullptr) signal_->set();
    builder_->clear();
  }
  if (status() != nullptr) status()->setVantorStatusToStop();
  return wasScanning ? 0 : kVantorScanNotActive;
}

void CVantorChannelScanner::serviceListUpdated(void* self, IUNotification* note) {
  // The notification's value is a set of progress bits; the 0 leaves the other component's mask
  // unchanged.
  static_cast<CVantorChannelScanner*>(self)->progress(note->getValue(), 0);
}

void CVantorChannelScanner::caAlternativeInfoUpdated(void* self, IUNotification* note) {
  static_cast<CVantorChannelScanner*>(self)->progress(0, note->getValue());
}

void CVantorChannelScanner::serviceListUpdateFailed(void* self, IUNotification* note) {
  auto* s = static_cast<CVantorChannelScanner*>(self);
  {
    std::lock_guard<std::mutex> guard(s->mutex_);
    // doScan returns this value as its own result, so a value of 0 does not count as a failure.
    s->failure_ = note->getValue();
  }
  if (s->signal_ != nullptr) s->signal_->set();
}

// Gathers bits from both components until each mask equals its expected one. With 0xB and 0x1
// expected, scanner values 1, 2 and 8 plus an alternative value of 1 complete the step, in
// whatever order they arrive.
void CVantorChannelScanner::progress(uint32_t scannerBits, uint32_t alternativeBits) {
  bool complete;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    scanner_mask_ |= scannerBits;
    alternative_mask_ |= alternativeBits;
    // An expected mask of 0 means no step is waiting; doScan resets it after the wait so that late
    // bits complete nothing.
    complete = scanner_expected_ != 0 && scanner_mask_ == scanner_expected_ &&
               alternative_mask_ == alternative_expected_;
  }
  if (complete && signal_ != nullptr) signal_->set();
}

uint32_t CVantorChannelScanner::doScan(uint32_t frequency, uint16_t transportStreamId, int32_t timeoutMs,
                                       IUList* found, IUList* messages) {
  if (timeoutMs <= 0 || found == nullptr) return kMissingPart;
  if (signal_ == nullptr) return kMissingPart;
  // Drops a wake-up left over from an earlier step, which would end this wait at once.
  signal_->reset();
  VantorBroadcastType type;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    type = type_;
  }
  // Serves only as the tuning request; it never enters the found list.
  CVantorChannel channel;
  channel.physical_frequency = static_cast<int32_t>(frequency);
  channel.transport_stream_id = transportStreamId;
  channel.service_id = 0;
  uint32_t result = tuner_->setChannel(type, &channel, true);
  if (failed(result)) return result;
  bool locked = false;
  result = tuner_->getSyncState(locked);
  if (failed(result)) return result;
  if (!locked) return kVantorScanNoLock;
  {
    // The masks are reset before the components start, otherwise bits reported early would be
    // wiped.
    std::lock_guard<std::mutex> guard(mutex_);
    failure_ = 0;
    scanner_mask_ = alternative_mask_ = 0;
    const bool satellite = type == 2 || type == 3;
    // Types 2 and 3 wait for scanner bits 0 to 3 and two alternative bits. The others do without
    // scanner bit 2 (0xB is binary 1011) and need one alternative bit.
    scanner_expected_ = satellite ? 0xF : 0xB;
    alternative_expected_ = satellite ? 0x3 : 0x1;
  }
  result = scanner_->start(type);
  if (failed(result)) return result;
  result = alternative_->start(true);
  if (failed(result)) {
    scanner_->stop();
    return result;
  }
  // The stream starts last, when both of its companions are running; a failed start stops those
  // already started, in reverse order.
  result = stream_->start();
  if (failed(result)) {
    alternative_->stop();
    scanner_->stop();
    return result;
  }
  // Returns early on completion, on a reported failure, or when stop or cancel ends the run.
  const bool woken = signal_->wait(static_cast<unsigned>(timeoutMs));
  uint32_t stopped = stream_->stop();
  const uint32_t a = alternative_->stop();
  // All three components are stopped whatever happens, and the first failure among them is the one
  // kept.
  if (!failed(stopped)) stopped = a;
  const uint32_t s = scanner_->stop();
  if (!failed(stopped)) stopped = s;
  if (failed(stopped)) return stopped;
  uint32_t failure;
  uint32_t mask;
  bool scanning;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    failure = failure_;
    mask = scanner_mask_;
    scanning = scanning_;
    scanner_expected_ = 0;
  }
  // A timeout is accepted if scanner bit 0 has arrived: mask 0x3 goes on to collect what is there,
  // mask 0x2 reports nothing found.
  if (!woken && (mask & 1) == 0) return kVantorScanNothingFound;
  if (!scanning) return kVantorScanRunEnded;
  if (failure != 0) return failure;
  return collect(frequency, found, messages);
}

uint32_t CVantorChannelScanner::collect(uint32_t frequency, IUList* found, IUList* messages) {
  uint32_t result = 0;
  unsigned seen = 0;
  // Held while the scanner's own list is walked and its entries are changed in place. The loop is
  // left only by break or by its condition, so the unlock below is always reached.
  scanner_->lock();
  IUList* list = const_cast<IUList*>(scanner_->list());
  IUIteratorHandle* it = list ? list->createIterator() : nullptr;
  while (it != nullptr && !failed(result)) {
    auto* c = static_cast<CVantorChannel*>(list->getIteratorObject(it));
    if (c != nullptr) {
      ++seen;
      // A frequency the scanner already filled in is kept.
      if (c->physical_frequency == 0) c->physical_frequency = static_cast<int32_t>(frequency);
      uint32_t level = 0;
      // A failed reading leaves the previous level and does not end the collection.
      if (!failed(tuner_->getSignalIntensity(&level))) c->reception_level = static_cast<int32_t>(level);
      // Without a message list the CA-alternative lookup is skipped entirely, so the ids are not
      // filled in either.
      if (messages != nullptr) {
        VantorCaAlternativeInfo info{};
        const uint32_t r = alternative_->getCaAlternativeInfo(&info, c);
        if (!failed(r)) {
          c->ca_alternative_ids[0] = info.original_network_id;
          c->ca_alternative_ids[1] = info.transport_stream_id;
          c->ca_alternative_ids[2] = info.service_id;
          c->ca_alternative_message = info.message_number;
          if (info.message_number != 0) {
            auto* m = new (std::nothrow) CVantorCaAlternativeMessage();
            if (m == nullptr) {
              result = kNoMemory;
              break;
            }
            m->message_number = info.message_number;
            // The text is cut to the size of the source array. Byte 0 of the stored message holds
            // the length and the text follows: three bytes give 3 in message[0] and the text in 1
            // to 3.
            const unsigned n = info.message_length < sizeof info.message ? info.message_length : sizeof info.message;
            m->message[0] = static_cast<uint8_t>(n);
            for (unsigned i = 0; i < n; ++i) m->message[1 + i] = info.message[i];
            // A message the list refuses is deleted here, and the channel is still collected.
            if (failed(messages->addObjectAtLast(m))) delete m;
          }
        } else if ((r & 0xFFFFu) != kNoInformation) {
          // Only the low 16 bits are compared, so 0xC0040028 merely means that there is no item;
          // another failure ends the collection.
          result = r;
          break;
        }
      }
      // The caller gets its own copy, independent of the scanner's entry, which goes to the
      // builder below.
      auto* copy = new (std::nothrow) CVantorChannel(*c);
      if (copy == nullptr) {
        result = kNoMemory;
        break;
      }
      result = found->addObjectAtLast(copy);
      if (failed(result)) {
        // The list takes ownership only when the add succeeds.
        delete copy;
        break;
      }
      result = builder_ ? builder_->add(c) : 0;
    }
    if (list->iteratorNext(&it) != 0) break;
  }
  // After a break the iterator is still open and has to be released.
  if (it) list->disposeIterator(it);
  scanner_->unlock();
  // On failure, or when no channel was seen, the whole found list is emptied, including entries
  // from before this call, so earlier results need a list of their own. Seeing no channel still
  // answers 0, and messages already added stay.
  if (failed(result) || seen == 0) {
    found->clearAllObjects();  // an owning list deletes its channels
    return failed(result) ? result : 0;
  }
  return 0;
}
