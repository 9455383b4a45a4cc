#include "tv-app/receiver-control/scanners/channel_scanner.h"

#include <new>

#include "tv-app/receiver/runtime/frequency_tr.h"

namespace {

constexpr VantorBroadcastType kTerrestrial = 0;
constexpr VantorBroadcastType kMobile = 1;
constexpr VantorBroadcastType kBs = 2;
constexpr VantorBroadcastType kCs = 3;
constexpr eAreaCode kDefaultAreaCode = 23;
constexpr uint32_t kLibraryScanEnded = 0x27;  // low 16 bits of a step answer that ends the scan

bool validType(VantorBroadcastType t) { return t >= 0 && t <= kCs; }

CVantorChannel* at(IUList* list, uint32_t index) {
  if (list == nullptr || index >= list->getSize()) return nullptr;
  IUIteratorHandle* h = list->createIterator();
  IUContainerContent* found = nullptr;
  for (uint32_t i = 0; h != nullptr; ++i) {
    if (i == index) {
      found = list->getIteratorObject(h);
      break;
    }
    if (list->iteratorNext(&h) != 0) break;
  }
  list->disposeIterator(h);
  return static_cast<CVantorChannel*>(found);
}

CVantorChannel* byKey(IUList* list, uint32_t key) {
  const uint32_t n = list == nullptr ? 0 : list->getSize();
  for (uint32_t i = 0; i < n; ++i) {
    CVantorChannel* c = at(list, i);
    if (c != nullptr && c->getNetworkID() == (key >> 16) && c->getServiceID() == (key & 0xFFFF)) return c;
  }
  return nullptr;
}

}  // namespace

ChannelScanner::ChannelScanner(const ReceiverInitParam& param)
    : type_(param.type), isFullseg_(param.isFullseg), operationMode_(param.isSub) {}

ChannelScanner::~ChannelScanner() {
  if (threadStarted_.load()) term();
  delete found_;
  for (CUList*& p : presets_) {
    delete p;
    p = nullptr;
  }
}

std::vector<uint32_t> ChannelScanner::builtInFrequencies(VantorBroadcastType type) {
  switch (type) {
    case kTerrestrial: return std::vector<uint32_t>(sFrequencyTR.begin(), sFrequencyTR.end());
    case kMobile: return {216000000u};
    case kBs: return {1318000000u, 1318000000u};
    case kCs: return {1613000000u, 1653000000u};
    default: return {};
  }
}

int32_t ChannelScanner::state() {
  CLLocker hold(&state_lock_);
  return state_;
}

void ChannelScanner::setState(int32_t s) {
  CLLocker hold(&state_lock_);
  state_ = s;
}

bool ChannelScanner::isActive() { return state() == kScanning; }
bool ChannelScanner::isState(int32_t bits) { return (state() & bits) != 0; }

void ChannelScanner::SetOperationMode(int32_t mode) {
  Lock hold(param_lock_);
  operationMode_ = mode;
}

uint32_t ChannelScanner::init(VantorStandard standard, IVantorChannelScanner* scanner,
                              IVantorPreferenceManager* prefs) {
  if (scanner == nullptr || prefs == nullptr) return kReceiverInvalidArgument;
  if (threadStarted_.load()) return kReceiverBusy;
  standard_ = standard;
  scanner_ = scanner;
  prefs_ = prefs;
  {
    CLLocker hold(&found_lock_);
    delete found_;
    found_ = CUContainerFactory::createList();
  }
  {
    CLLocker hold(&preset_lock_);
    for (int t = 0; t < kBroadcastTypes; ++t) {
      delete presets_[t];
      presets_[t] = CUContainerFactory::createList();
      presetCodes_[t] = 0;
    }
  }
  if (found_ == nullptr) return kReceiverResourceFailure;
  for (CUList* p : presets_)
    if (p == nullptr) return kReceiverResourceFailure;
  setState(kStopped);
  signal_.reset();
  if (!run(kPriorityDefault)) return kReceiverResourceFailure;
  threadStarted_.store(true);
  return kReceiverOk;
}

uint32_t ChannelScanner::term() {
  cancel();
  setState(kTerminated);
  signal_.set();
  if (threadStarted_.exchange(false)) terminate(0);
  {
    CLLocker hold(&found_lock_);
    delete found_;
    found_ = nullptr;
  }
  {
    CLLocker hold(&preset_lock_);
    for (CUList*& p : presets_) {
      delete p;
      p = nullptr;
    }
  }
  CLLocker plan(&plan_lock_);
  clearPlan();
  return kReceiverOk;
}

uint32_t ChannelScanner::addObserver(IReceiverObserver* observer) {
  if (observer == nullptr) return kReceiverInvalidArgument;
  IReceiverObserver* expected = nullptr;
  return observer_.compare_exchange_strong(expected, observer) ? kReceiverOk : kReceiverBusy;
}

uint32_t ChannelScanner::removeObserver(IReceiverObserver* observer) {
  IReceiverObserver* expected = observer;
  if (observer == nullptr || !observer_.compare_exchange_strong(expected, nullptr)) return kReceiverInvalidArgument;
  return kReceiverOk;
}

void ChannelScanner::post(int32_t type, uint32_t sub, uint32_t word1, uint32_t word2, uint32_t count,
                          uint32_t word3, void* pointer2) {
  IReceiverObserver* o = observer_.load();
  if (o == nullptr) return;
  note_msg_t m{type, sub, word1, word2, count, word3, nullptr, pointer2};
  o->notify(&m);
}

// Plan (plan_lock_ held).
void ChannelScanner::clearPlan() {
  for (PlanEntry& e : plan_) e = PlanEntry{};
  planCount_ = 0;
  currentEntry_ = 0;
  currentIndex_ = 0;
}

uint32_t ChannelScanner::totalFrequencies() const {
  uint32_t n = 0;
  for (int i = 0; i < planCount_; ++i) n += uint32_t(plan_[i].frequencies.size());
  return n;
}

uint32_t ChannelScanner::prepare(VantorBroadcastType type, int32_t timeoutMs, const uint32_t* custom, int32_t count,
                                 bool search, bool stopOnAny) {
  if (isState(kScanning | kTerminated)) return kReceiverBusy;
  CLLocker plan(&plan_lock_);
  if (planCount_ >= kMaxPlanEntries) return kReceiverBusy;
  PlanEntry e;
  e.type = type;
  const int32_t groundTimeout = timeoutMs < 0 ? kDefaultTimeoutMs : timeoutMs;
  if (custom != nullptr && count != 0) {
    if (type != kTerrestrial && type != kMobile) return kReceiverNotImplemented;
    if (count < 0) return kReceiverInvalidArgument;
    try {
      e.frequencies.assign(custom, custom + count);
    } catch (const std::bad_alloc&) {
      return kReceiverResourceFailure;
    }
    e.timeoutMs = groundTimeout;
  } else {
    e.frequencies = builtInFrequencies(type);
    switch (type) {
      case kTerrestrial:
      case kMobile: e.timeoutMs = groundTimeout; break;
      case kBs: e.transportStreamIds = {0x40F1, 0x40F2}; e.timeoutMs = kSatelliteTimeoutMs; break;
      case kCs: e.transportStreamIds = {0x6020, 0x7040}; e.timeoutMs = kSatelliteTimeoutMs; break;
      default: e.timeoutMs = 0; break;
    }
  }
  // The first entry of a new plan forgets the types the previous plan used.
  if (planCount_ == 0)
    for (bool& u : used_) u = false;
  plan_[planCount_++] = std::move(e);
  if (validType(type)) used_[type] = true;
  mode_ = search ? kModeSearch : kModeScan;
  stopOnAny_ = stopOnAny;
  return kReceiverOk;
}

void ChannelScanner::clearUsedLists() {
  for (int t = 0; t < kBroadcastTypes; ++t)
    if (used_[t] && prefs_ != nullptr) prefs_->clearChannelList(t);
}

bool ChannelScanner::scanStarted() {
  CLLocker hold(&library_lock_);
  return libraryStarted_;
}

uint32_t ChannelScanner::startScan(VantorBroadcastType type) {
  CLLocker hold(&library_lock_);
  if (libraryStarted_) return 0;
  if (type == kTerrestrial) {
    if (prefs_ == nullptr) return kReceiverInvalidArgument;
    eAreaCode area = kAreaCodeUnset;
    if (prefs_->getAreaCode(&area) == 0 && area == kAreaCodeUnset) prefs_->setAreaCode(kDefaultAreaCode);
  }
  if (scanner_ == nullptr) return kReceiverBusy;
  const uint32_t r = scanner_->start(type, 1, remocon_, 1);
  if (receiverErrorFromVantorError(r) == kReceiverOk) libraryStarted_ = true;
  return r;
}

void ChannelScanner::endScan(bool cancelRun) {
  CLLocker hold(&library_lock_);
  if (!libraryStarted_) return;
  if (scanner_ != nullptr) cancelRun ? scanner_->cancel() : scanner_->stop();
  libraryStarted_ = false;
}

uint32_t ChannelScanner::start() {
  if (isState(kScanning | kTerminated)) return kReceiverBusy;
  CLLocker scan(&scan_lock_);
  CLLocker plan(&plan_lock_);
  if (planCount_ == 0 || currentEntry_ >= planCount_) return kReceiverBusy;
  clearUsedLists();
  {
    CLLocker hold(&preset_lock_);
    for (int t = 0; t < kBroadcastTypes; ++t) {
      if (!used_[t]) continue;
      if (presets_[t] != nullptr) presets_[t]->clearAllObjects();
      presetCodes_[t] = 0;
    }
  }
  const uint32_t r = startScan(plan_[currentEntry_].type);
  setState(kScanning);
  signal_.set();
  const PlanEntry& e = plan_[currentEntry_];
  if (mode_ == kModeSearch) {
    const uint32_t first = currentIndex_ < e.frequencies.size() ? getChannelNumber(e.frequencies[currentIndex_]) : ~0u;
    post(kNoteSearchProgress, 1, 0, first, 1, 0);
  } else {
    post(kNoteScanProgress, 1, 0, 0, 0, 0);
  }
  return receiverErrorFromVantorError(r);
}

uint32_t ChannelScanner::stop() {
  const int32_t s = state();
  if (s & (kStopped | kCancelled | kTerminated)) return kReceiverBusy;
  if (s != kFinished) endScan(false);
  CLLocker scan(&scan_lock_);
  setState(kStopped);
  CLLocker plan(&plan_lock_);
  clearPlan();
  return kReceiverOk;
}

uint32_t ChannelScanner::cancel() {
  const int32_t s = state();
  if (s & (kStopped | kCancelled | kTerminated)) return kReceiverBusy;
  if (s != kFinished) endScan(true);
  CLLocker scan(&scan_lock_);
  setState(kCancelled);
  CLLocker plan(&plan_lock_);
  clearUsedLists();
  clearPlan();
  return kReceiverOk;
}

unsigned ChannelScanner::task() {
  for (;;) {
    signal_.wait(CLSignal::kInfinite);
    const int32_t s = state();
    if (s == kTerminated) break;
    if (s == kScanning) doScan();
  }
  return 0;
}

uint32_t ChannelScanner::doScan() {
  CLLocker scan(&scan_lock_);
  // A stop or cancel that came between the thread's wake-up and this lock has the last word.
  if (state() != kScanning) return kReceiverBusy;
  CLLocker plan(&plan_lock_);
  if (!scanStarted()) {
    setState(kFinished);
    clearPlan();
    return kReceiverOk;
  }
  if (planCount_ == 0) return kReceiverBusy;
  if (currentEntry_ >= planCount_) return kReceiverOk;
  if (scanner_ == nullptr) return kReceiverBusy;

  PlanEntry& e = plan_[currentEntry_];
  if (currentIndex_ >= e.frequencies.size()) {
    setState(kFinished);
    endScan(false);
    clearPlan();
    return kReceiverOk;
  }
  const uint32_t f = e.frequencies[currentIndex_];
  const uint16_t tsid = currentIndex_ < e.transportStreamIds.size() ? e.transportStreamIds[currentIndex_] : 0;
  uint32_t r;
  CVantorChannel* channels = nullptr;
  uint32_t n = 0;
  {
    CLLocker hold(&found_lock_);
    if (found_ != nullptr) found_->clearAllObjects();
    r = scanner_->doScan(f, tsid, e.timeoutMs, found_, nullptr);
    n = found_ == nullptr ? 0 : found_->getSize();
    if (n != 0) {
      channels = new (std::nothrow) CVantorChannel[n];
      if (channels == nullptr) n = 0;
      for (uint32_t i = 0; i < n; ++i) {
        CVantorChannel* c = at(found_, i);
        if (c != nullptr) channels[i] = *c;
      }
    }
  }
  cmc_time_sleep(1);
  const uint32_t next = currentIndex_ + 1;
  const uint32_t entryCount = uint32_t(e.frequencies.size());

  if ((r & 0xFFFF) == kLibraryScanEnded) {
    delete[] channels;
    endScan(false);
    setState(kFinished);
    clearPlan();
    return receiverErrorFromVantorError(r);
  }
  if (mode_ == kModeSearch) {
    bool match = false, allOneSeg = n != 0;
    int32_t fullseg;
    {
      Lock hold(param_lock_);
      fullseg = isFullseg_;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const bool oneSeg = channels[i].isOneSegmentBroadcast(standard_);
      if (oneSeg == (fullseg == 0)) match = true;
      if (!oneSeg) allOneSeg = false;
    }
    delete[] channels;
    if (n != 0 && (stopOnAny_ || match)) {
      // The search has ended before its end note goes out: a selection made on the note is
      // not refused as busy.
      endScan(false);
      setState(kFinished);
      post(kNoteSearchProgress, 3, getChannelNumber(f), 0, match ? 1 : 0, allOneSeg ? 1 : 0);
      clearPlan();
      return receiverErrorFromVantorError(r);
    }
    if (next < entryCount)
      post(kNoteSearchProgress, 2, getChannelNumber(f), getChannelNumber(e.frequencies[next]), n == 0 ? 1 : 0,
           allOneSeg ? 1 : 0);
  } else {
    uint32_t done = next;
    for (int i = 0; i < currentEntry_; ++i) done += uint32_t(plan_[i].frequencies.size());
    if (observer_.load() != nullptr)
      post(kNoteScanProgress, 2, done, totalFrequencies(), f, n, channels);  // the receiver frees the array
    else
      delete[] channels;
  }

  uint32_t nextIndex = next;
  if (next >= entryCount) {
    endScan(false);
    const uint32_t last = e.frequencies[entryCount - 1];
    if (currentEntry_ + 1 >= planCount_) {
      setState(kFinished);
      if (mode_ == kModeSearch)
        post(kNoteSearchProgress, 3, getChannelNumber(last), 0, 1, 0);
      else
        post(kNoteScanProgress, 3, 0, 0, 0, 0);
      clearPlan();
      return kReceiverOk;
    }
    ++currentEntry_;
    currentIndex_ = 0;
    const uint32_t s = startScan(plan_[currentEntry_].type);
    if (receiverErrorFromVantorError(s) != kReceiverOk) {
      signal_.set();
      return receiverErrorFromVantorError(s);
    }
    nextIndex = 0;
  }
  currentIndex_ = nextIndex;
  signal_.set();
  return receiverErrorFromVantorError(r);
}

uint32_t ChannelScanner::setAreaCode(eAreaCode code) {
  if (code < 10 || code > 62) return kReceiverInvalidArgument;
  if (prefs_ == nullptr) return kReceiverResourceFailure;
  return receiverErrorFromVantorError(prefs_->setAreaCode(code));
}

uint32_t ChannelScanner::setChannelList(VantorBroadcastType type, const CVantorChannel* list, uint32_t count,
                                        int32_t charCode) {
  if (!validType(type)) return kReceiverInvalidArgument;
  if (prefs_ == nullptr) return kReceiverResourceFailure;
  if (list == nullptr && count != 0) return kReceiverInvalidArgument;
  CLLocker hold(&preset_lock_);
  CUList* preset = presets_[type];
  if (preset == nullptr) return kReceiverResourceFailure;
  presetCodes_[type] = charCode;
  preset->clearAllObjects();
  for (uint32_t i = 0; i < count; ++i) {
    auto* copy = new (std::nothrow) CVantorChannel(list[i]);
    if (copy == nullptr) return kReceiverResourceFailure;
    preset->addObjectAtLast(copy);
  }
  return prefs_->setChannelList(type, preset);
}

uint32_t ChannelScanner::getChannel(CVantorChannel& out, int32_t& charCode, VantorBroadcastType type,
                                    uint32_t index) {
  if (!validType(type)) return kReceiverInvalidArgument;
  {
    CLLocker hold(&preset_lock_);
    CUList* preset = presets_[type];
    if (preset != nullptr && preset->getSize() != 0) {
      CVantorChannel* c = at(preset, index);
      if (c == nullptr) return kReceiverFailed;
      out = *c;
      charCode = presetCodes_[type];
      return kReceiverOk;
    }
  }
  if (prefs_ == nullptr) return kReceiverResourceFailure;
  bool found = false;
  prefs_->lockChannelList(type);
  IUList* list = nullptr;
  if (prefs_->getChannelList(type, &list) == 0) {
    if (CVantorChannel* c = at(list, index)) {
      out = *c;
      found = true;
    }
  }
  prefs_->unlockChannelList(type);
  if (!found) return kReceiverFailed;
  charCode = 0;
  return kReceiverOk;
}

uint32_t ChannelScanner::getChannel(CVantorChannel& out, int32_t& charCode, uint32_t key) {
  {
    CLLocker hold(&preset_lock_);
    CUList* preset = presets_[kTerrestrial];
    if (preset != nullptr && preset->getSize() != 0) {
      CVantorChannel* c = byKey(preset, key);
      if (c == nullptr) return kReceiverFailed;
      out = *c;
      charCode = presetCodes_[kTerrestrial];
      return kReceiverOk;
    }
  }
  if (prefs_ == nullptr) return kReceiverResourceFailure;
  for (VantorBroadcastType t = 0; t < kBroadcastTypes; ++t) {
    bool found = false;
    prefs_->lockChannelList(t);
    IUList* list = nullptr;
    if (prefs_->getChannelList(t, &list) == 0) {
      if (CVantorChannel* c = byKey(list, key)) {
        out = *c;
        found = true;
      }
    }
    prefs_->unlockChannelList(t);
    if (found) {
      charCode = 0;
      return kReceiverOk;
    }
  }
  return kReceiverFailed;
}

uint32_t ChannelScanner::getChannelNums(VantorBroadcastType type, uint32_t* count) {
  if (!validType(type)) return 0;
  uint32_t n = 0;
  bool preset = false;
  {
    CLLocker hold(&preset_lock_);
    if (presets_[type] != nullptr && presets_[type]->getSize() != 0) {
      n = presets_[type]->getSize();
      preset = true;
    }
  }
  if (!preset && prefs_ != nullptr) {
    prefs_->lockChannelList(type);
    IUList* list = nullptr;
    if (prefs_->getChannelList(type, &list) == 0 && list != nullptr) n = list->getSize();
    prefs_->unlockChannelList(type);
  }
  if (count != nullptr) *count = n;
  return n;
}
