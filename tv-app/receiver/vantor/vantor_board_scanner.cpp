/*
 * Queues the SI-prime streams named by the CS channel list and visits them one by one, gathering
 * board notices on the way. start() fills the queue, starts the TOT and board reception and tunes
 * the first stream; from then on the callbacks drive the scan. Complete notices, a TOT time-out or
 * enough elapsed TOT time all lead to nextSiPrimeTS(), which retunes or ends the scan.
 * initialize() must have succeeded before start(), and the results stay readable until the next
 * start() or finalize().
 */
#include "tv-app/receiver/vantor/vantor_board_scanner.h"

#include <new>
#include <utility>
#include <vector>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/arib_tuner.h"

namespace {

constexpr uint32_t kNoMemory = 0xC004000Au;
constexpr uint32_t kNoList = 0xC0040007u;
constexpr uint32_t kGeneral = 0xC004F000u;
constexpr uint32_t kNothingMore = 0x28u;
constexpr VantorBroadcastType kCs = 3;

// A failure has both top bits set, so kNothingMore (0x28) does not count as one.
bool failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

ICoreComponentBase* lookUp(ICoreFactory* factory, int32_t id) {
  ICoreComponentBase* out = nullptr;
  if (failed(factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &out))) return nullptr;
  return out;
}

// Calls f on the objects in order until it returns false; a null list counts as empty. A walk left
// early still holds its iterator handle, which is disposed of at the end.
template <class F>
void forEach(const IUList* list, F&& f) {
  if (list == nullptr) return;
  IUList* walk = const_cast<IUList*>(list);
  IUIteratorHandle* it = walk->createIterator();
  while (it != nullptr) {
    IUContainerContent* o = walk->getIteratorObject(it);
    if (o != nullptr && !f(o)) break;
    if (walk->iteratorNext(&it) != 0) break;
  }
  if (it) walk->disposeIterator(it);
}

// Two decimal digits packed in one byte: 0x59 gives 5 * 10 + 9 = 59.
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

CVantorBoardScanner::~CVantorBoardScanner() { finalize(); }

uint32_t CVantorBoardScanner::initialize(ICoreFactory* factory, IUNotificationCenter* centre) {
  to_visit_ = CUContainerFactory::createList();
  collected_ = CUContainerFactory::createList();
  if (to_visit_ == nullptr || collected_ == nullptr) return kNoMemory;
  if (factory == nullptr) return kNoMemory;
  tuner_ = static_cast<ICoreAribTuner*>(lookUp(factory, 1));
  stream_ = static_cast<ICoreAribStream*>(lookUp(factory, 0));
  storage_ = static_cast<ICoreAribServiceDataStorage*>(lookUp(factory, 4));
  // The checked cast gives null for a component without the board interface, which the test below
  // turns into an error.
  board_ = dynamic_cast<ICoreAribBoard*>(lookUp(factory, 17));
  tot_ = static_cast<ICoreAribTotReceiver*>(lookUp(factory, 10));
  if (!tuner_ || !stream_ || !storage_ || !board_) return kNoMemory;
  if (tot_ == nullptr) return kGeneral;
  // Type 0 is a new TOT and type 1 its time-out. finalize() must remove the same pairs of callback
  // and type.
  uint32_t type = 0;
  tot_->getNotificationCenter()->addObserver(staticTotUpdated, this, type);
  type = 1;
  tot_->getNotificationCenter()->addObserver(staticTotTimeout, this, type);
  type = 0;
  if (board_->getNotificationCenter() != nullptr)
    board_->getNotificationCenter()->addObserver(staticBoardInfoUpdated, this, type);
  centre_ = centre;
  finished_note_ = new (std::nothrow) CUNotification(static_cast<IVantorBoardScanner*>(this), kVantorNoteBoardScanFinished);
  return finished_note_ ? 0 : kNoMemory;
}

// The destructor calls this again, so each step copes with pointers already cleared. The observers
// go first because their callbacks use the lists and components dropped below.
uint32_t CVantorBoardScanner::finalize() {
  if (tot_ != nullptr && tot_->getNotificationCenter() != nullptr) {
    uint32_t type = 0;
    tot_->getNotificationCenter()->removeObserver(staticTotUpdated, this, type);
    type = 1;
    tot_->getNotificationCenter()->removeObserver(staticTotTimeout, this, type);
  }
  if (board_ != nullptr && board_->getNotificationCenter() != nullptr) {
    const uint32_t type = 0;
    board_->getNotificationCenter()->removeObserver(staticBoardInfoUpdated, this, type);
  }
  delete finished_note_;
  finished_note_ = nullptr;
  CLLocker guard(&mutex_);
  delete to_visit_;
  delete collected_;
  to_visit_ = collected_ = nullptr;
  have_tot_ = false;
  tuner_ = nullptr;
  stream_ = nullptr;
  storage_ = nullptr;
  tot_ = nullptr;
  board_ = nullptr;
  return 0;
}

uint32_t CVantorBoardScanner::start() {
  if (status() == nullptr || storage_ == nullptr || tot_ == nullptr) return kVantorScanNotActive;
  // A refused status returns before the lists are touched; later failures go through stop(), which
  // gives the status back.
  const uint32_t taken = status()->setVantorStatusToStart();
  if (failed(taken)) return taken;
  {
    CLLocker guard(&mutex_);
    to_visit_->clearAllObjects();
    collected_->clearAllObjects();
  }
  if (!storage_->hasChannelList(kCs)) {
    stop();
    return kNoList;
  }
  uint32_t result = 0;
  // The SI-prime streams named, read under the storage's lock alone (the scanner mutex is
  // taken before the storage's lock, never inside it).
  std::vector<std::pair<uint16_t, uint16_t>> primes;
  storage_->lock(kCs);
  forEach(storage_->getChannelList(kCs), [&](IUContainerContent* o) {
    const auto* c = static_cast<const CVantorChannel*>(o);
    // Channels with 0xFFFF are left out and each stream is queued once: ids 0x4010, 0xFFFF,
    // 0x4010, 0x4020 give 0x4010, 0x4020.
    if (c->si_prime_ts_id == 0xFFFF) return true;
    for (const auto& p : primes)
      if (p.second == c->si_prime_ts_id) return true;
    primes.push_back({c->network_id, c->si_prime_ts_id});
    return true;
  });
  storage_->unlock(kCs);
  {
    CLLocker guard(&mutex_);
    for (const auto& p : primes) {
      auto* entry = new (std::nothrow) VantorBoardTSInformation(p.first, p.second);
      if (entry == nullptr || failed(to_visit_->addObjectAtLast(entry))) {
        delete entry;
        result = kNoMemory;
        break;
      }
    }
  }
  if (!failed(result)) result = tot_->startReceive();
  if (!failed(result)) result = board_->startNBIT();
  if (!failed(result)) {
    // Callbacks that arrive during the first tune wait on this mutex, then find scanning_ true, or
    // return at once if the tune failed. board_started_ is set first so that stop() also ends the
    // board's collection after such a failure.
    CLLocker guard(&mutex_);
    board_started_ = true;
    result = selectNextSiPrimeTS();
    if (!failed(result)) result = stream_->start();
    if (!failed(result)) scanning_ = true;
  }
  if (failed(result) || result == kNothingMore) {
    stop();
    return failed(result) ? result : kNothingMore;
  }
  return 0;
}

uint32_t CVantorBoardScanner::stop() {
  if (board_ == nullptr || tot_ == nullptr) return kVantorScanNotActive;
  // The flag is taken and cleared under the mutex, so a repeated stop() does not stop the board
  // twice. It is separate from scanning_, which is already false after the last stream while the
  // board is still running.
  bool boardStarted;
  {
    CLLocker guard(&mutex_);
    boardStarted = board_started_;
    board_started_ = false;
    if (scanning_) {
      stream_->stop();
      scanning_ = false;
    }
  }
  // Outside the scanner mutex: the board posts its note holding its own mutex, and the
  // scanner's callback then takes the scanner mutex.
  if (boardStarted) board_->stopNBIT();
  const uint32_t result = tot_->stopReceive();
  if (status() != nullptr) status()->setVantorStatusToStop();
  return result;
}

uint32_t CVantorBoardScanner::getBoardInformation(IUList* out) {
  if (out == nullptr) return kVantorNullArgument;
  CLLocker guard(&mutex_);
  uint32_t result = 0;
  // The caller gets its own copies. If memory runs out, the copies already appended stay in the
  // caller's list.
  forEach(collected_, [&](IUContainerContent* o) {
    auto* copy = new (std::nothrow) CVantorBoardInformation(*static_cast<CVantorBoardInformation*>(o));
    if (copy == nullptr || failed(out->addObjectAtLast(copy))) {
      delete copy;
      result = kNoMemory;
      return false;
    }
    return true;
  });
  return result;
}

uint32_t CVantorBoardScanner::selectNextSiPrimeTS() {
  while (to_visit_->getSize() != 0) {
    auto* entry = static_cast<VantorBoardTSInformation*>(to_visit_->getFirstObject());
    const uint16_t tsid = entry->siPrimeTsId;
    to_visit_->removeFirstObject();  // owning: the entry is deleted
    // The channel is copied under the storage's lock because the tuner is called after the unlock,
    // when the list may change.
    CVantorChannel channel;
    bool found = false;
    storage_->lock(kCs);
    forEach(storage_->getChannelList(kCs), [&](IUContainerContent* o) {
      const auto* c = static_cast<const CVantorChannel*>(o);
      // The queue holds only stream ids, but tuning needs a channel record, so the first stored
      // channel carried on that stream is used.
      if (c->transport_stream_id != tsid) return true;
      channel = *c;
      found = true;
      return false;
    });
    storage_->unlock(kCs);
    if (!found) continue;  // no channel of that stream: skipped without tuning
    countdown_ = kSecondsPerStream;
    return tuner_->setChannel(kCs, &channel, false);
  }
  return kNothingMore;
}

void CVantorBoardScanner::nextSiPrimeTS() {
  if (!scanning_) return;
  stream_->stop();
  const uint32_t result = selectNextSiPrimeTS();
  if (result == 0) {
    stream_->start();
    return;
  }
  // The finish note is posted only when the queue is used up; a tune that fails ends the scan
  // without it.
  scanning_ = false;
  if (result == kNothingMore && centre_ != nullptr && finished_note_ != nullptr)
    centre_->postNotification(finished_note_);
}

void CVantorBoardScanner::staticBoardInfoUpdated(void* self, IUNotification*) {
  auto* s = static_cast<CVantorBoardScanner*>(self);
  CLLocker guard(&s->mutex_);
  if (!s->scanning_) return;
  // The notices are fetched before the move to the next stream.
  s->board_->getBoardInformation(s->collected_);
  s->nextSiPrimeTS();
}

// The countdown advances only with TOTs, so a stream without any would otherwise be left only on
// complete notices.
void CVantorBoardScanner::staticTotTimeout(void* self, IUNotification*) {
  auto* s = static_cast<CVantorBoardScanner*>(self);
  CLLocker guard(&s->mutex_);
  if (s->scanning_) s->nextSiPrimeTS();
}

void CVantorBoardScanner::staticTotUpdated(void* self, IUNotification*) {
  static_cast<CVantorBoardScanner*>(self)->totUpdated();
}

void CVantorBoardScanner::totUpdated() {
  CCoreAribDateTimeInformation* info = nullptr;
  if (tot_ == nullptr || failed(tot_->getLatestDateTimeInformation(&info)) || info == nullptr) return;
  // Hours, minutes and seconds are BCD bytes; the date is not used, so the difference below can be
  // negative.
  const int32_t now = bcd(info->bytes[2]) * 3600 + bcd(info->bytes[3]) * 60 + bcd(info->bytes[4]);
  CLLocker guard(&mutex_);
  if (!scanning_) return;
  if (have_tot_) {
    // From 23:59:55 (86395) to 00:00:03 (3) the difference is -86392, corrected to 8 s; a
    // countdown of 10 drops to 2, and a TOT 4 s later moves the scan on.
    int32_t elapsed = now - tot_seconds_;
    if (elapsed < 0) elapsed += 86400;  // midnight passed
    if (elapsed < countdown_)
      countdown_ -= elapsed;
    else
      nextSiPrimeTS();
  }
  // Stored after a change of stream too, so the new stream's time counts from this TOT.
  tot_seconds_ = now;
  have_tot_ = true;
}
