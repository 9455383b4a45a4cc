/*
 * Walks the registered channels one transport stream at a time: tune, start the collectors, poll
 * until the stream's tables are complete or its time is used up, stop, and on broadcast type 3
 * merge the linked LDT descriptions. The passes run on the main thread, which start wakes and stop
 * interrupts; a second thread posts the notes, so observers do not run on the scanning thread.
 * Tables must be registered before start for a pass to find them. The cursor lock guards the
 * cursor and the channel and table lists, the LDT lock the link records. Collector calls work on
 * copied table pointers, after the cursor lock has been given up.
 */
#include "tv-app/receiver/vantor/vantor_program_scanner.h"

#include <string.h>

#include <new>
#include <vector>

#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_live_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace {

constexpr uint32_t kNullArgument = 0xC0040004u;
constexpr uint32_t kMissingPart = 0xC0040005u;
constexpr uint32_t kWrongState = 0xC0040008u;
constexpr uint32_t kNoMemory = 0xC004000Au;
constexpr uint32_t kNoThread = 0xC004F001u;

// Both top bits must be set for a failure, so a code such as 0x80000001 passes as success.
bool failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

// A failed look-up becomes null, which lets initialize test the five components in one condition.
ICoreComponentBase* lookUp(ICoreFactory* factory, int32_t id) {
  ICoreComponentBase* out = nullptr;
  if (failed(factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &out))) return nullptr;
  return out;
}

// Calls f on each entry until f returns false; a null list is an empty one. The iterator is
// disposed of here when the walk ends early. Callers note what they want removed and remove it
// after the walk, so the list does not change under the iterator.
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

// tableOf and keyOf undo each other: a table list entry has to go back through tableOf before it
// is used.
IVantorProgramTable* tableOf(IUContainerContent* o) { return reinterpret_cast<IVantorProgramTable*>(o); }
IUContainerContent* keyOf(IVantorProgramTable* t) { return reinterpret_cast<IUContainerContent*>(t); }
// Null for a table that is not a CVantorProgramTable, so each caller has to allow for a table
// without a judge.
CTableJudge* judgeOf(IVantorProgramTable* t) {
  auto* table = dynamic_cast<CVantorProgramTable*>(t);
  return table ? table->judge() : nullptr;
}

// Takes a snapshot of bare pointers, so that the caller can release the cursor lock before it
// calls the collector. The tables are neither copied nor kept alive by it.
std::vector<IVantorProgramTable*> tablesIn(IUList* list) {
  std::vector<IVantorProgramTable*> out;
  forEach(list, [&](IUContainerContent* o) {
    out.push_back(tableOf(o));
    return true;
  });
  return out;
}

}  // namespace

// ---- threads ----

bool CVantorProgramScanner::CMainThread::run(ePriority priority) {
  {
    // Set before the thread starts, because task tests it first and would return at once.
    CLLocker guard(&lock_);
    alive_ = true;
  }
  // A signal starts out set; without the reset the new thread would run a pass that nobody asked
  // for.
  wake_.reset();
  return CLThread::run(priority);
}

// alive_ is cleared before the wake-up: in the other order task could wake, still see true and
// begin another pass. A pass already running is not cut short by this; task leaves once
// doProgramScan has returned.
unsigned CVantorProgramScanner::CMainThread::terminate(unsigned timeout) {
  {
    CLLocker guard(&lock_);
    alive_ = false;
  }
  wake_.set();
  return CLThread::terminate(timeout);
}

bool CVantorProgramScanner::CMainThread::doing() {
  CLLocker guard(&lock_);
  return doing_;
}

// Sleeps until wake or terminate, then runs one pass. doing_ is true from the wake-up until the
// loop is back at its top, so a false answer from doing means that doProgramScan has returned.
unsigned CVantorProgramScanner::CMainThread::task() {
  for (;;) {
    {
      CLLocker guard(&lock_);
      doing_ = false;
      if (!alive_) break;
    }
    wake_.wait(CLSignal::kInfinite);
    {
      CLLocker guard(&lock_);
      if (!alive_) break;
      doing_ = true;
    }
    scanner_->doProgramScan();
  }
  return 0;
}

CVantorProgramScanner::CNotifierThread::~CNotifierThread() { finalize(); }

uint32_t CVantorProgramScanner::CNotifierThread::initialize() {
  // Not owning: the thread deletes each note after posting it, finalize what is left.
  queue_ = new (std::nothrow) CUList();
  if (queue_ == nullptr) return kNoMemory;
  queue_->initialize(false);
  {
    // task leaves as soon as it wakes and finds running_ false, so the flag has to be up before
    // run.
    CLLocker guard(&running_lock_);
    running_ = true;
  }
  wake_.reset();
  if (!run(kPriorityDefault)) {
    // With the flag down again, finalize will not try to end a thread that never started; it still
    // frees the queue.
    CLLocker guard(&running_lock_);
    running_ = false;
    return kNoThread;
  }
  return 0;
}

// Notes still queued when the thread leaves are deleted unposted. A second call finds running_
// false and no queue, and does nothing.
void CVantorProgramScanner::CNotifierThread::finalize() {
  bool was;
  {
    // running_ changes under the idle mutex, so a drain that has just tested it cannot go to sleep
    // after the notify_all and miss it. The order, idle mutex before running lock, is the one
    // drain uses.
    std::lock_guard<std::mutex> idle(idle_mutex_);
    CLLocker guard(&running_lock_);
    was = running_;
    running_ = false;
    idle_.notify_all();
  }
  if (was) {
    wake_.set();
    terminate(0xFFFFFFFFu);
  }
  CLLocker guard(&queue_lock_);
  if (queue_ != nullptr) {
    while (queue_->getSize() != 0) {
      delete static_cast<CUNotification*>(queue_->getFirstObject());
      queue_->removeFirstObject();
    }
  }
  delete queue_;
  queue_ = nullptr;
}

// May be called from any thread and does not wait for delivery. A note that cannot be allocated or
// queued is dropped.
void CVantorProgramScanner::CNotifierThread::notify(void* sender, uint32_t type, uint32_t value) {
  auto* note = new (std::nothrow) CUNotification(sender, type, value);
  if (note == nullptr) return;
  uint32_t result;
  {
    // Queueing and counting happen under one hold of the idle mutex. The thread could otherwise
    // post the note and lower pending_ before it was raised.
    std::lock_guard<std::mutex> idle(idle_mutex_);
    CLLocker guard(&queue_lock_);
    result = queue_ ? queue_->addObjectAtLast(note) : kWrongState;
    if (!failed(result)) ++pending_;
  }
  if (failed(result)) {
    delete note;
    return;
  }
  wake_.set();
}

// Waits until each counted note has been posted, or the thread is being ended. It must not be
// called from an observer running on the notifier thread: that observer's own note still counts,
// so the wait would not end.
void CVantorProgramScanner::CNotifierThread::drain() {
  std::unique_lock<std::mutex> idle(idle_mutex_);
  idle_.wait(idle, [&] {
    CLLocker guard(&running_lock_);
    return pending_ == 0 || !running_;
  });
}

unsigned CVantorProgramScanner::CNotifierThread::task() {
  for (;;) {
    wake_.wait(CLSignal::kInfinite);
    {
      CLLocker guard(&running_lock_);
      if (!running_) break;
    }
    // Several notify calls can fall together into one wake-up, so the queue is emptied before the
    // next wait.
    for (;;) {
      CUNotification* note = nullptr;
      {
        CLLocker guard(&queue_lock_);
        if (queue_ == nullptr || queue_->getSize() == 0) break;
        note = static_cast<CUNotification*>(queue_->getFirstObject());
        queue_->removeFirstObject();
      }
      // Posted with no lock held, so an observer may cause further notes to be queued.
      if (centre_ != nullptr) centre_->postNotification(note);
      delete note;
      // Counted down after the post, not when the note leaves the queue. With two notes queued and
      // the first being delivered, the queue holds 1 but pending_ is still 2, and drain keeps
      // waiting.
      std::lock_guard<std::mutex> idle(idle_mutex_);
      --pending_;
      idle_.notify_all();
    }
  }
  return 0;
}

// ---- scanner ----

CVantorProgramScanner::~CVantorProgramScanner() { finalize(); }

// A null factory or a missing component is answered with kNoMemory. An early return leaves what
// was already made in the members, for finalize to free.
uint32_t CVantorProgramScanner::initialize(ICoreFactory* factory, IUNotificationCenter* centre) {
  if (factory == nullptr) return kNoMemory;
  tuner_ = static_cast<ICoreAribTuner*>(lookUp(factory, 1));
  stream_ = static_cast<ICoreAribStream*>(lookUp(factory, 0));
  eit_ = static_cast<ICoreAribEitScheduleCollector*>(lookUp(factory, 14));
  ldt_ = static_cast<ICoreAribLdtCollector*>(lookUp(factory, 18));
  tot_ = static_cast<ICoreAribTotReceiver*>(lookUp(factory, 10));
  if (!tuner_ || !stream_ || !eit_ || !ldt_ || !tot_) return kNoMemory;
  const uint32_t type = 0;
  if (tot_->getNotificationCenter() != nullptr) tot_->getNotificationCenter()->addObserver(totUpdated, this, type);
  channels_ = CUContainerFactory::createList();
  tables_ = new (std::nothrow) CUList();
  current_ = new (std::nothrow) CUList();
  other_ = new (std::nothrow) CUList();
  links_ = CUContainerFactory::createList();
  handler_ = new (std::nothrow) LdtUpdateHandler(this);
  if (!channels_ || !tables_ || !current_ || !other_ || !links_ || !handler_) return kNoMemory;
  // The three table lists do not own their entries; the tables remain the property of whoever
  // registered them.
  tables_->initialize(false);
  current_->initialize(false);
  other_->initialize(false);
  centre_ = centre;
  // New signals start set.
  wait_signal_.reset();
  done_signal_.reset();
  started_signal_.reset();
  main_ = new (std::nothrow) CMainThread(this);
  if (main_ == nullptr) return kNoMemory;
  if (!main_->run(CLThread::kPriorityDefault)) return kNoThread;
  ldt_scan_ = new (std::nothrow) CVantorLdtScan(handler_);
  uint32_t result = ldt_scan_ ? ldt_scan_->initialize() : kNoMemory;
  if (!failed(result)) {
    notifier_ = new (std::nothrow) CNotifierThread(centre);
    result = notifier_ ? notifier_->initialize() : kNoMemory;
  }
  // The main thread was started first, so it is ended here when the LDT scan or the notifier could
  // not be set up.
  if (failed(result)) main_->terminate(0xFFFFFFFFu);
  return result;
}

uint32_t CVantorProgramScanner::finalize() {
  if (notifier_ != nullptr) {
    notifier_->finalize();
    delete notifier_;
    notifier_ = nullptr;
  }
  if (ldt_scan_ != nullptr) {
    ldt_scan_->finalize();
    delete ldt_scan_;
    ldt_scan_ = nullptr;
  }
  if (main_ != nullptr) {
    if (main_->doing()) stop();
    main_->terminate(0xFFFFFFFFu);
    delete main_;
    main_ = nullptr;
  }
  if (tot_ != nullptr && tot_->getNotificationCenter() != nullptr) {
    const uint32_t type = 0;
    // Takes the same function, object and type as addObserver in initialize.
    tot_->getNotificationCenter()->removeObserver(totUpdated, this, type);
  }
  {
    // Deleted and nulled under the lock, so that a later registerTableFor finds no channel list
    // and answers kWrongState.
    CLLocker guard(&cursor_lock_);
    delete channels_;
    delete tables_;
    delete current_;
    delete other_;
    channels_ = nullptr;
    tables_ = current_ = other_ = nullptr;
  }
  {
    CLLocker guard(&ldt_lock_);
    delete links_;
    links_ = nullptr;
  }
  delete handler_;
  handler_ = nullptr;
  tuner_ = nullptr;
  stream_ = nullptr;
  eit_ = nullptr;
  tot_ = nullptr;
  ldt_ = nullptr;
  return 0;
}

// Stores a copy of the channel and the bare table pointer, one entry in each list; when the table
// cannot be added, the channel is taken out again. Duplicates are not looked for. Channels of one
// transport stream should be registered next to each other, since getNextChannel moves on whenever
// the id changes: ids 1, 1, 2 take two tunings, ids 1, 2, 1 take three.
uint32_t CVantorProgramScanner::registerTableFor(const CVantorChannel* channel, IVantorProgramTable* table) {
  if (channel == nullptr) return kNullArgument;
  CLLocker guard(&cursor_lock_);
  if (channels_ == nullptr) return kWrongState;
  auto* copy = new (std::nothrow) CVantorChannel(*channel);
  if (copy == nullptr) return kNoMemory;
  uint32_t result = channels_->addObjectAtLast(copy);
  if (failed(result)) {
    delete copy;
    return result;
  }
  if (table == nullptr) {
    channels_->removeObjectAt(copy);
    return kMissingPart;
  }
  CTableJudge* judge = judgeOf(table);
  if (judge != nullptr) judge->clearAll();
  result = tables_->addObjectAtLast(keyOf(table));
  if (failed(result)) {
    channels_->removeObjectAt(copy);
    return result;
  }
  // updateCollectDay later picks the number of days by this service type.
  if (judge != nullptr) judge->setServiceType(channel->service_type);
  return 0;
}

// Finds the table's channel by service id and transport stream id and removes the first match. The
// caller keeps the table until this returns, since the collector may be filling it up to then.
uint32_t CVantorProgramScanner::unregisterTable(IVantorProgramTable* table) {
  if (table == nullptr) return kMissingPart;
  bool collecting = false;
  {
    CLLocker guard(&cursor_lock_);
    CVantorChannel* match = nullptr;
    forEach(channels_, [&](IUContainerContent* o) {
      auto* c = static_cast<CVantorChannel*>(o);
      if (c->service_id == table->getServiceId() && c->transport_stream_id == table->getTransportStreamId()) match = c;
      return match == nullptr;
    });
    if (match != nullptr) channels_->removeObjectAt(match);
    tables_->removeObjectAt(keyOf(table));
    // getNextChannel puts a table into one of these two lists at most; being in either means that
    // the collector has, or is about to get, its pointer.
    for (CUList* list : {current_, other_}) {
      bool there = false;
      forEach(list, [&](IUContainerContent* o) {
        there = o == keyOf(table);
        return !there;
      });
      if (there) {
        list->removeObjectAt(keyOf(table));
        collecting = true;
      }
    }
  }
  // A table being collected is let go by the collector before the caller may free it (outside
  // the cursor lock: the collector waits for the dispatcher).
  if (collecting && eit_ != nullptr) eit_->stop(table);
  return 0;
}

// A pass that is under way ends by itself: allComplete is true for an empty list, and
// getNextChannel then finds no further channel.
uint32_t CVantorProgramScanner::unregisterAllTables() {
  std::vector<IVantorProgramTable*> collecting;
  {
    CLLocker guard(&cursor_lock_);
    if (channels_ == nullptr) return kWrongState;
    // Copied before the lists are cleared, as they are the record of which tables the collector
    // was given.
    collecting = tablesIn(current_);
    const std::vector<IVantorProgramTable*> others = tablesIn(other_);
    collecting.insert(collecting.end(), others.begin(), others.end());
    channels_->clearAllObjects();
    tables_->clearAllObjects();
    current_->clearAllObjects();
    other_->clearAllObjects();
  }
  // As unregisterTable: the collector lets go of the tables it is filling.
  for (IVantorProgramTable* t : collecting)
    if (eit_ != nullptr) eit_->stop(t);
  return 0;
}

uint32_t CVantorProgramScanner::getCountOfRegistered() {
  CLLocker guard(&cursor_lock_);
  return tables_ ? tables_->getSize() : 0;
}

// The index counts in registration order and shifts when an earlier table is removed; one past the
// end gives null.
IVantorProgramTable* CVantorProgramScanner::getRegisteredTableAt(uint32_t index) {
  CLLocker guard(&cursor_lock_);
  IVantorProgramTable* found = nullptr;
  uint32_t i = 0;
  forEach(tables_, [&](IUContainerContent* o) {
    if (i++ == index) found = tableOf(o);
    return found == nullptr;
  });
  return found;
}

// Returns once the first stream has been tried, not when the pass is over. The answer is the
// status change's; whether tuning worked is told by the kVantorNoteScanStarted note. seconds is
// the time for each transport stream, not for the whole pass.
uint32_t CVantorProgramScanner::start(uint32_t seconds) {
  if (status() == nullptr || main_ == nullptr) return kWrongState;
  const uint32_t result = status()->setVantorStatusToStart();
  if (failed(result)) return result;
  status()->getVantorStatus(&status_word_);
  seconds_ = seconds;
  // Reset before the wake-up, since the pass may set the signal before this thread reaches its
  // wait.
  started_signal_.reset();
  main_->wake();
  started_signal_.wait(CLSignal::kInfinite);
  return result;
}

// Ends a running pass, waits for its notes, then gives the layer's status back. It is needed after
// a pass that finished by itself too, because the pass leaves the status as started.
uint32_t CVantorProgramScanner::stop() {
  if (main_ != nullptr && main_->doing()) {
    done_signal_.reset();
    stop_request_ = true;
    // Wakes waitStep, which would otherwise sleep out its step before it looked at the request.
    wait_signal_.set();
    // The pass may have ended meanwhile: it sets the done signal when it sees the request.
    while (main_->doing() && !done_signal_.wait(100)) {
    }
    stop_request_ = false;
  }
  // The pass's notifications are all posted when stop returns, so that observers may go.
  if (notifier_ != nullptr) notifier_->drain();
  if (status() == nullptr) return kWrongState;
  // The status read at start was not "started": this scanner does not hold it.
  if (status_word_ != kVantorStatusStarted) return 0;
  const uint32_t result = status()->setVantorStatusToStop();
  status()->getVantorStatus(&status_word_);
  return result;
}

// While a pass runs this is the first channel of the stream being scanned, not each service in
// turn. A negative cursor means that no stream is being scanned.
bool CVantorProgramScanner::getCurrentScanningChannel(CVantorChannel* out) {
  if (out == nullptr) return false;
  CLLocker guard(&cursor_lock_);
  if (cursor_ < 0) return false;
  int32_t i = 0;
  bool found = false;
  forEach(channels_, [&](IUContainerContent* o) {
    if (i++ == cursor_) {
      *out = *static_cast<CVantorChannel*>(o);
      found = true;
    }
    return !found;
  });
  return found;
}

// length is the buffer's size on entry, at least 5, and the number of bytes written on return.
uint32_t CVantorProgramScanner::getStreamDateTimeInJst(uint8_t* out, uint32_t* length) {
  if (out == nullptr || length == nullptr || *length < 5) return kNullArgument;
  // Bit 0 says that reception was started for this stream, bit 1 that a time table has arrived; 3
  // is both.
  if (tot_state_.load() != 3) return kWrongState;
  CCoreAribDateTimeInformation* info = nullptr;
  if (failed(tot_->getLatestDateTimeInformation(&info)) || info == nullptr) return kWrongState;
  memcpy(out, info->bytes, 5);
  *length = 5;
  return 0;
}

void CVantorProgramScanner::updateCollectDay(uint8_t tvDays, uint8_t audioDays, uint8_t dataDays) {
  // Television (0, 7), audio (1, 8) and data (2, 9, 10, 12) services; other types keep theirs.
  CLLocker guard(&cursor_lock_);
  // current_ is empty between passes, so a call made then changes nothing.
  forEach(current_, [&](IUContainerContent* o) {
    CTableJudge* judge = judgeOf(tableOf(o));
    if (judge == nullptr) return true;
    switch (judge->getServiceType()) {
      case 0: case 7: judge->setDaysExpected(tvDays); break;
      case 1: case 8: judge->setDaysExpected(audioDays); break;
      case 2: case 9: case 10: case 12: judge->setDaysExpected(dataDays); break;
      default: break;
    }
    return true;
  });
}

// Looks among the current stream's tables and stops at the first with this service id.
void CVantorProgramScanner::updateEitScheduleFlag(uint16_t serviceId, bool present) {
  CLLocker guard(&cursor_lock_);
  forEach(current_, [&](IUContainerContent* o) {
    IVantorProgramTable* t = tableOf(o);
    if (t->getServiceId() != serviceId) return true;
    // A table whose service sends no schedule counts as complete.
    if (CTableJudge* judge = judgeOf(t)) judge->setJudgingEnabled(present);
    return false;
  });
}

void CVantorProgramScanner::LdtUpdateHandler::update(uint16_t serviceId) {
  CLLocker guard(&scanner_->cursor_lock_);
  // Searches the registered tables, not just the current stream's, and marks the first one with
  // this service id.
  forEach(scanner_->tables_, [&](IUContainerContent* o) {
    IVantorProgramTable* t = tableOf(o);
    if (t->getServiceId() != serviceId) return true;
    if (CTableJudge* judge = judgeOf(t)) judge->setLdtReceived(true);
    return false;
  });
}

// Sets bit 1 with an atomic or, so it does not matter whether the note comes before or after
// startEitScan sets bit 0: 2 | 1 and 1 | 2 both give 3.
void CVantorProgramScanner::totUpdated(void* self, IUNotification* note) {
  if (note != nullptr && note->getType() == 0) static_cast<CVantorProgramScanner*>(self)->tot_state_ |= 2;
}

// The cast fixes which base address goes into the untyped sender, so receivers must compare with
// an IVantorProgramScanner pointer. The note is merely queued, which is why getNextChannel can
// call this with the cursor lock held.
void CVantorProgramScanner::post(uint32_t type, uint32_t value) {
  if (notifier_ != nullptr) notifier_->notify(static_cast<IVantorProgramScanner*>(this), type, value);
}

void CVantorProgramScanner::doProgramScan() {
  // A wake-up left from an earlier stop does not cut this pass's first step short.
  if (!stopRequested()) wait_signal_.reset();
  doEitScan();
  // A pass that ends without a request leaves the signal alone; stop then gets out of its loop
  // through doing.
  if (stopRequested()) {
    done_signal_.set();
  }
}

// False means that the pass should end. The wait's own result is not used, as the request flag
// tells a wake-up by stop from a plain timeout.
bool CVantorProgramScanner::waitStep(unsigned ms) {
  if (stopRequested()) return false;
  wait_signal_.wait(ms);
  return !stopRequested();
}

// Moves the cursor to the first channel of the next transport stream and sorts the tables for it.
// With ids 10, 10, 20 the cursor goes from -1 to 0, then skips index 1 and stops at 2; the next
// call runs past the end and returns false.
bool CVantorProgramScanner::getNextChannel(CVantorChannel* channel) {
  CLLocker guard(&cursor_lock_);
  current_->clearAllObjects();
  other_->clearAllObjects();
  const int32_t count = static_cast<int32_t>(channels_->getSize());
  if (cursor_ < 0) {
    if (count == 0) {
      post(kVantorNoteNothingToScan, kNoMemory);
      return false;
    }
    cursor_ = 0;
  } else {
    int32_t i = cursor_ + 1;
    for (; i < count; ++i) {
      int32_t k = 0;
      uint16_t tsid = 0;
      forEach(channels_, [&](IUContainerContent* o) {
        if (k++ == i) tsid = static_cast<CVantorChannel*>(o)->transport_stream_id;
        return k <= i;
      });
      if (tsid != cursor_tsid_) break;
    }
    if (i >= count) return false;
    cursor_ = i;
  }
  int32_t k = 0;
  forEach(channels_, [&](IUContainerContent* o) {
    if (k++ == cursor_) *channel = *static_cast<CVantorChannel*>(o);
    return k <= cursor_;
  });
  cursor_tsid_ = channel->transport_stream_id;
  // Tables are matched by transport stream id, so one tuning serves each registered service of the
  // stream. For broadcast types 2 and 3, tables of other streams are kept in a second list, which
  // startEitScan starts as such.
  forEach(tables_, [&](IUContainerContent* o) {
    IVantorProgramTable* t = tableOf(o);
    if (t->getTransportStreamId() == channel->transport_stream_id)
      current_->addObjectAtLast(o);
    else if (t->getBroadcastType() == 2 || t->getBroadcastType() == 3)
      other_->addObjectAtLast(o);
    return true;
  });
  // The first matching table decides the broadcast type for tuning; without a match it is
  // kVantorBroadcastTypeNone.
  type_ = current_->getSize() != 0 ? tableOf(current_->getFirstObject())->getBroadcastType() : kVantorBroadcastTypeNone;
  return true;
}

// One turn of the outer loop handles one transport stream. A stream that cannot be started still
// gets its started and stopped notes, and the pass goes on to the next; a failed stop ends the
// pass.
void CVantorProgramScanner::doEitScan() {
  bool anyStream = false;
  while (!stopRequested()) {
    CVantorChannel channel;
    if (!getNextChannel(&channel)) break;
    anyStream = true;
    const uint32_t started = startEitScan(channel);
    if (failed(started) && stopRequested()) {
      // Stopped while tuning: no note is posted, but start may still be waiting and has to be let
      // go.
      started_signal_.set();
      break;
    }
    // Queued before the signal, so the note is already under way when start returns.
    post(kVantorNoteScanStarted, started);
    started_signal_.set();
    if (!failed(started)) {
      bool restarted = false;
      bool checked = false;
      // Counts seconds. With seconds_ at 0 the stream is stopped again without a poll.
      for (uint32_t counter = 0; counter < seconds_;) {
        if (!waitStep(kStepMs)) break;
        // One restart per stream. The window is 30 seconds long, so later polls could fall into it
        // again; the flag keeps them from restarting. The counter goes back to 0 and the stream
        // gets its full time once more.
        if (!restarted && inRestartWindow()) {
          restarted = true;
          if (failed(restartEitScan(channel))) break;
          counter = 0;
          continue;
        }
        // kStepMs has to be at least 1000, ideally whole seconds: 500 / 1000 is 0 in integers and
        // the counter would stand still.
        counter += kStepMs / 1000;
        // Done at most once per stream, at the first poll with more than 60 seconds counted, from
        // the restart if there was one before.
        if (!checked && counter > 60) {
          checked = true;
          CLLocker guard(&cursor_lock_);
          forEach(current_, [](IUContainerContent* o) {
            if (CTableJudge* judge = judgeOf(tableOf(o))) judge->checkTimeout();
            return true;
          });
        }
        if (allComplete()) break;
      }
    }
    const uint32_t stopped = stopEitScan();
    post(kVantorNoteScanStopped, stopped);
    if (failed(stopped)) break;
    VantorBroadcastType type;
    {
      CLLocker guard(&cursor_lock_);
      type = type_;
    }
    // Runs after the stop, when the collectors have been told to let go of the tables.
    if (type == 3) mergeInfoFromLDT();
  }
  {
    CLLocker guard(&cursor_lock_);
    // Puts the next pass back at the first channel and makes getCurrentScanningChannel answer
    // false.
    cursor_ = -1;
    current_->clearAllObjects();
    other_->clearAllObjects();
  }
  post(kVantorNoteScanFinished, 0);
  // No stream was reached, so the signal was not set in the loop and start would wait forever.
  if (!anyStream) started_signal_.set();
}

// True from 00:00:30 to 00:00:59 of the stream's own time. Schedule segments are numbered from
// midnight of the current day, so tables filled before midnight no longer line up and are
// collected anew.
bool CVantorProgramScanner::inRestartWindow() {
  if (tot_state_.load() != 3) return false;
  CCoreAribDateTimeInformation* info = nullptr;
  if (failed(tot_->getLatestDateTimeInformation(&info)) || info == nullptr) return false;
  // BCD hour, minute, second.
  const uint8_t* b = info->bytes;
  // Each half of the byte is a decimal digit: 0x45 gives 4 * 10 + 5 = 45, inside the window; 0x29
  // gives 29, just outside.
  const int second = (b[4] >> 4) * 10 + (b[4] & 0x0F);
  return b[2] == 0x00 && b[3] == 0x00 && second > 29 && second <= 59;
}

// The first incomplete table ends the walk. A table without a judge counts as incomplete, so its
// stream runs for the full time; an empty list counts as complete.
bool CVantorProgramScanner::allComplete() {
  CCoreAribDateTimeInformation* info = nullptr;
  CUDateTime now;
  if (!failed(tot_->getLatestDateTimeInformation(&info)) && info != nullptr) now = CUDateTime(info->bytes, CUDateType(2));
  CLLocker guard(&cursor_lock_);
  bool complete = true;
  forEach(current_, [&](IUContainerContent* o) {
    IVantorProgramTable* t = tableOf(o);
    CTableJudge* judge = judgeOf(t);
    complete = judge != nullptr && judge->IsComplete(t, &now);
    return complete;
  });
  return complete;
}

// Tunes to the stream, then starts the parts one by one; after the first failure the remaining
// starts are skipped and the ones already made are undone.
uint32_t CVantorProgramScanner::startEitScan(const CVantorChannel& channel) {
  VantorBroadcastType type;
  std::vector<IVantorProgramTable*> own, others;
  {
    CLLocker guard(&cursor_lock_);
    if (cursor_ < 0) return kWrongState;
    type = type_;
    own = tablesIn(current_);
    others = tablesIn(other_);
  }
  uint32_t result = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = tuner_->setChannel(type, &channel, false);
    bool locked = false;
    if (!failed(result)) result = tuner_->getSyncState(locked);
    if (failed(result)) {
      waitStep(1000);
    } else if (!locked) {
      waitStep(1000);
      // getSyncState answered without an error here, so a missing lock needs a result of its own.
      result = kVantorScanNoLockResult;
    } else {
      result = 0;
    }
  }
  if (failed(result)) return result;
  result = eit_->setBroadcastType(type);
  if (!failed(result)) result = eit_->startOtherSection(this);
  // False marks tables of the tuned stream, true those of other streams.
  for (IVantorProgramTable* t : own)
    if (!failed(result)) result = eit_->start(t, false);
  if (type == 2 || type == 3)
    for (IVantorProgramTable* t : others)
      if (!failed(result)) result = eit_->start(t, true);
  if (!failed(result) && type == 3) {
    ldt_scan_->setActive(true);
    result = ldt_->start(channel.transport_stream_id, ldt_scan_);
  }
  if (!failed(result)) {
    result = tot_->startReceive();
    // Set after a successful startReceive, as stopEitScan reads this bit to decide whether
    // reception must be stopped.
    if (!failed(result)) tot_state_ |= 1;
  }
  // The stream starts last, so that the collectors are in place before its sections arrive.
  if (!failed(result)) result = stream_->start();
  if (failed(result)) {
    // The clean-up's result is dropped; the caller gets the error that caused it.
    stopEitScan();
    return result;
  }
  return 0;
}

// Also runs after a partial or failed start, hence the tests for a running stream and for started
// reception. A failure ends the walk of its own list, the next list is still handled, and a
// failure of stopOtherSection is answered ahead of an earlier one.
uint32_t CVantorProgramScanner::stopEitScan() {
  VantorBroadcastType type;
  std::vector<IVantorProgramTable*> own, others;
  {
    CLLocker guard(&cursor_lock_);
    type = type_;
    own = tablesIn(current_);
    others = tablesIn(other_);
  }
  uint32_t first = 0;
  if (stream_->isRunning()) stream_->stop();
  if (tot_state_.load() & 1) tot_->stopReceive();
  // The next stream has to wait for its own time table; a kept bit 1 would let the previous
  // stream's time count for it.
  tot_state_ = 0;
  if (type == 3) {
    ldt_scan_->setActive(false);
    ldt_->stop();
  }
  for (IVantorProgramTable* t : own) {
    const uint32_t r = eit_->stop(t);
    if (failed(r)) {
      if (first == 0) first = r;
      break;
    }
  }
  for (IVantorProgramTable* t : others) {
    const uint32_t r = eit_->stop(t);
    if (failed(r)) {
      if (first == 0) first = r;
      break;
    }
  }
  const uint32_t other = eit_->stopOtherSection();
  return failed(other) ? other : first;
}

// Stops first, so that the collector is not filling the tables while they are emptied. The cursor
// and the lists stay as they are, so startEitScan takes up the same stream; tables of other
// streams keep their content.
uint32_t CVantorProgramScanner::restartEitScan(const CVantorChannel& channel) {
  uint32_t result = stopEitScan();
  if (failed(result)) return result;
  {
    CLLocker guard(&cursor_lock_);
    forEach(current_, [](IUContainerContent* o) {
      if (auto* t = dynamic_cast<CVantorProgramTable*>(tableOf(o))) t->clearTable();
      return true;
    });
  }
  return startEitScan(channel);
}

void CVantorProgramScanner::mergeInfoFromLDT() {
  std::vector<IVantorProgramTable*> own;
  {
    CLLocker guard(&cursor_lock_);
    own = tablesIn(current_);
  }
  mergeLdtInto(own);
}

// Works in two steps: gather the links of the tables' events, grouped by original service, then
// look up each description and add an extension event to the slot. Segment locks of the first step
// are released before the second takes the LDT list lock, which keeps the order list, array,
// segment. The LDT lock is held throughout, as both steps use the shared link records.
void CVantorProgramScanner::mergeLdtInto(const std::vector<IVantorProgramTable*>& own) {
  if (ldt_scan_ == nullptr || links_ == nullptr) return;
  CLLocker ldtGuard(&ldt_lock_);
  links_->clearAllObjects();
  // The links of every basic event with an LDT linkage descriptor.
  for (IVantorProgramTable* table : own) {
    for (eVantorProgramTableDuration half : {kVantorProgramTableFirstHalf, kVantorProgramTableSecondHalf}) {
      // Two halves of 32 segments at 8 a day make 64 segments, or 8 days.
      for (uint32_t index = 0; index < 32; ++index) {
        IVantorProgramSegment* segment = table->getSegmentFor(half, index);
        if (segment == nullptr) continue;
        segment->lock();
        for (uint32_t s = 0; s < segment->getCountOfSections(); ++s) {
          IVantorProgramSection* section = segment->getSectionAt(s);
          forEach(section ? section->events() : nullptr, [&](IUContainerContent* o) {
            auto* ev = static_cast<CEPGEvent*>(o);
            if (ev->getCount(CEPGEvent::kLdtLinkage) == 0) return true;
            const CLdtLinkageDescriptor* d = ev->getLdtLinkageDescriptor();
            if (d == nullptr) return true;
            // One record per original service, so its LDT array is looked up and locked once for
            // the links to it.
            CVantorLdtLinkList* record = nullptr;
            forEach(links_, [&](IUContainerContent* r) {
              if (static_cast<CVantorLdtLinkList*>(r)->originalServiceId == d->getOriginalServiceId())
                record = static_cast<CVantorLdtLinkList*>(r);
              return record == nullptr;
            });
            if (record == nullptr) {
              record = new (std::nothrow) CVantorLdtLinkList(d->getOriginalServiceId());
              if (record == nullptr || record->links == nullptr || failed(links_->addObjectAtLast(record))) {
                delete record;
                return true;
              }
            }
            // An event that names three descriptions gives three links.
            for (uint32_t i = 0; i < d->getLengthOfDescriptionIdLoop(); ++i) {
              auto* link = new (std::nothrow) CVantorLdtLink();
              if (link == nullptr) break;
              link->descriptionId = d->getDescriptionId(static_cast<int32_t>(i));
              link->eventId = ev->eventId;
              link->serviceId = ev->serviceId;
              // Bare pointers into the table, which is why the links are thrown away at the end of
              // the merge.
              link->section = section;
              link->segment = segment;
              link->table = table;
              if (failed(record->links->addObjectAtLast(link))) delete link;
            }
            return true;
          });
        }
        segment->unlock();
      }
    }
  }
  // Attach each linked description once: a link whose event is already in the slot's
  // extension list (an earlier pass over the same stream) adds nothing.
  struct Notice {
    IVantorProgramTable* table;
    IVantorProgramSegment* segment;
  };
  std::vector<Notice> notices;
  {
    // Held as long as arrays from the list are in use.
    CLLocker listGuard(ldt_scan_->listLock());
    forEach(links_, [&](IUContainerContent* r) {
      auto* record = static_cast<CVantorLdtLinkList*>(r);
      CVantorLdtArray* array = ldt_scan_->getLdtArray(record->originalServiceId);
      if (array == nullptr) return true;
      CLLocker arrayGuard(array->lock());
      forEach(record->links, [&](IUContainerContent* o) {
        auto* link = static_cast<CVantorLdtLink*>(o);
        CVantorLdtDescription* description = array->getDescriptionWith(link->descriptionId);
        if (description == nullptr) return true;
        link->segment->lock();
        IUList* extensions = link->section->extensions();
        bool there = false;
        forEach(extensions, [&](IUContainerContent* e) {
          auto* ev = static_cast<CEPGEvent*>(e);
          there = ev->serviceId == link->serviceId && ev->eventId == link->eventId;
          return !there;
        });
        if (!there && extensions != nullptr) {
          auto* ev = new (std::nothrow) CEPGEvent();
          if (ev != nullptr && !failed(ev->initialize())) {
            ev->eventId = link->eventId;
            ev->serviceId = link->serviceId;
            ev->status = 2;
            // Copies the description's descriptors into the new event, so that it does not depend
            // on the LDT data, which is cleared below.
            for (uint32_t i = 0; i < description->getCount(); ++i) {
              const uint8_t* bytes = nullptr;
              uint32_t size = 0;
              const CDescriptor* d = description->descriptor(i);
              if (d != nullptr && !failed(d->getPrivateData(&bytes, &size)) && bytes != nullptr)
                ev->setDescriptor(bytes, size);
            }
            if (failed(extensions->addObjectAtLast(ev))) delete ev;
          } else {
            delete ev;
          }
        }
        // The segment is complete when every slot's linkage counts add up to its extensions.
        bool complete = true;
        // Takes each slot of the segment: with two linked events the first link leaves 2 against 1
        // and the segment incomplete, the second makes it 2 against 2.
        for (uint32_t s = 0; s < link->segment->getCountOfSections() && complete; ++s) {
          IVantorProgramSection* section = link->segment->getSectionAt(s);
          uint32_t linked = 0;
          forEach(section->events(), [&](IUContainerContent* e) {
            linked += static_cast<CEPGEvent*>(e)->getCount(CEPGEvent::kLdtLinkage);
            return true;
          });
          complete = linked == (section->extensions() ? section->extensions()->getSize() : 0);
        }
        link->segment->unlock();
        // Needs a new extension as well, so a repeated merge over a segment that was already
        // complete reports nothing.
        if (complete && !there) notices.push_back({link->table, link->segment});
        return true;
      });
      return true;
    });
  }
  links_->clearAllObjects();
  ldt_scan_->clear();
  // Observers are told after the list, array and segment locks are released, so they can lock the
  // segment themselves; the LDT lock is still held.
  for (const Notice& n : notices) {
    // Turns day and interval into one index and splits it into half and offset: day 3, interval 7
    // is 31, the last of the first half; day 5, interval 3 is 43, so index 11 of the second half.
    const uint32_t position = static_cast<uint32_t>(n.segment->getDate()) * 8 + n.segment->getTimeInterval();
    n.table->notify(position < 32 ? kVantorProgramTableFirstHalf : kVantorProgramTableSecondHalf, position % 32,
                    IVantorProgramTableObserver::kExtendedSegmentUpdated);
  }
}
