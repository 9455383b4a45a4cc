#include "tv-app/receiver/sections/section_manager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
std::atomic<SectionLogSink> g_log_sink{nullptr};
}  // namespace

void SectionLog_setSink(SectionLogSink sink) { g_log_sink.store(sink); }

void SectionLog_write(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (SectionLogSink sink = g_log_sink.load()) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

CSectionManager::CSectionManager(CEventDispatcher* dispatcher, uint32_t bufferSize, VantorSectionType type,
                                 unsigned short key)
    : dispatcher_(dispatcher), type_(type), key_(key), buffer_size_(bufferSize) {
  timeout_signal_.reset();
}

CSectionManager::~CSectionManager() {
  if (initialized_) finalize();
}

uint32_t CSectionManager::addRef() { return references_.fetch_add(1) + 1; }
uint32_t CSectionManager::getRefCount() { return references_.load(); }

uint32_t CSectionManager::release() {
  const uint32_t left = references_.fetch_sub(1) - 1;
  if (left == 0) {
    // The time-out thread ends first, so that it queues no event naming this manager after the
    // queued ones are dropped.
    endTimeoutThread();
    if (dispatcher_) dispatcher_->removeEventAtSectionMgr(this);
    unsetPDLayer();
    finalize();
    delete this;
  }
  return left;
}

uint32_t CSectionManager::initialize(bool mirror) {
  if (!mirror) {
    mirror_.reset(createMirror());
    if (!mirror_) return kSectionNoMemory;
    const uint32_t r = mirror_->initialize(true);
    if (section_failed(r)) {
      mirror_.reset();
      return r;
    }
    has_mirror_ = true;
  }
  if (buffer_size_ > 0) {
    storage_.reset(new (std::nothrow) uint8_t[buffer_size_]());
    if (!storage_) return kSectionNoMemory;
  }
  buffer_ = storage_.get();
  length_ = 0;
  observers_ = CUContainerFactory::createList();
  if (!observers_) return kSectionSystem;
  observers_->initialize(false);
  initialized_ = true;
  const uint32_t own = initializeOwn();
  if (section_failed(own)) return own;
  if (has_mirror_) {
    timeout_signal_.reset();
    if (!run(kPriority4)) return kSectionSystem;
  }
  return 0;
}

void CSectionManager::endTimeoutThread() {
  {
    CLLocker guard(&timeout_lock_);
    timeout_ = 0;
    timeout_signal_.set();
  }
  terminate(0xFFFFFFFFu);
}

uint32_t CSectionManager::finalize() {
  endTimeoutThread();
  if (initialized_) finalizeOwn();
  initialized_ = false;
  {
    CLLocker guard(&observer_lock_);
    delete observers_;
    observers_ = nullptr;
  }
  {
    CLLocker guard(&buffer_lock_);
    storage_.reset();
    buffer_ = nullptr;
    length_ = 0;
  }
  if (mirror_) {
    mirror_->finalize();
    mirror_.reset();
  }
  return 0;
}

uint32_t CSectionManager::setPDLayer(IPDLayer* layer) {
  if (!layer) return kSectionNullArgument;
  if (demuxer_) return kSectionAlreadySet;
  IPDSectionDemuxer* demuxer = nullptr;
  const uint32_t r = layer->queryIPDSectionDemuxer(&demuxer);
  if (section_failed(r)) return r;
  if (!demuxer) return kSectionNullArgument;
  demuxer_ = demuxer;
  if (type_ == kSectionPat || type_ == kSectionPmt) {
    unsigned ms = 5000;
    if (!section_failed(demuxer_->getSectionTimeout(ms))) {
      CLLocker guard(&timeout_lock_);
      if (timeout_ != 0) timeout_ = ms;
    }
  }
  return 0;
}

uint32_t CSectionManager::unsetPDLayer() {
  if (!demuxer_) return kSectionNoLayer;
  if (filter_) {
    demuxer_->stopFilter(filter_);
    demuxer_->destroyFilter(filter_);
    filter_ = nullptr;
  }
  demuxer_->release();
  demuxer_ = nullptr;
  return 0;
}

uint32_t CSectionManager::createFilterWith(IPDFilterObserver* observer, const unsigned char* value,
                                           const unsigned char* mask, const unsigned char* mode, unsigned short pid,
                                           bool flag) {
  if (!demuxer_) return kSectionNoLayer;
  if (filter_) {
    demuxer_->stopFilter(filter_);
    demuxer_->destroyFilter(filter_);
    filter_ = nullptr;
  }
  IPDSectionFilter* filter = nullptr;
  uint32_t r = demuxer_->createFilter(observer, value, mask, mode, type_, &filter);
  if (section_failed(r)) return r;
  filter_ = filter;
  pid_ = pid;
  timeout_signal_.set();  // the time-out clock starts
  r = demuxer_->startFilter(filter_, pid, flag);
  if (section_failed(r)) {
    demuxer_->destroyFilter(filter_);
    filter_ = nullptr;
  }
  return r;
}

uint32_t CSectionManager::createFilter(IPDFilterObserver* observer, unsigned char tableId, unsigned short pid,
                                       bool flag) {
  unsigned char value[kPDFilterBytes] = {}, mask[kPDFilterBytes] = {}, mode[kPDFilterBytes] = {};
  value[0] = tableId;
  mask[0] = 0xFF;
  mode[0] = 0xFF;
  return createFilterWith(observer, value, mask, mode, pid, flag);
}

uint32_t CSectionManager::setPDLayerWithFilter(IPDLayer* layer, unsigned char tableId, unsigned short pid, bool flag,
                                               bool keepLayerOnFailure) {
  uint32_t r = CSectionManager::setPDLayer(layer);
  if (section_failed(r)) return r;
  r = createFilter(this, tableId, pid, flag);
  if (section_failed(r) && !keepLayerOnFailure) unsetPDLayer();
  return r;
}

bool CSectionManager::restartTimeout() {
  timeout_signal_.set();
  CLLocker guard(&timeout_lock_);
  const bool was = timed_out_;
  timed_out_ = false;
  return was;
}

bool CSectionManager::tooShort(const unsigned char* section, unsigned length, unsigned need) {
  if (length >= need) return false;
  SectionLog_write("section manager: section dropped (too short): PID 0x%04X table id 0x%02X length %u, need %u",
                   pid_.load(), length ? section[0] : 0xFFu, length, need);
  return true;
}

uint32_t CSectionManager::store(const unsigned char* section, unsigned length) {
  CLLocker guard(&buffer_lock_);
  if (!buffer_ || length > buffer_size_) return kSectionTooLong;
  std::memcpy(buffer_, section, length);
  length_ = length;
  return 0;
}

void CSectionManager::postToObservers(CEventDispatcher::eEventType kind, uint16_t key, uint8_t sectionNumber) {
  CLLocker guard(&observer_lock_);
  if (!observers_ || !dispatcher_) return;
  IUIteratorHandle* it = observers_->createIterator();
  for (IUIteratorHandle* h = it; h;) {
    if (auto* o = static_cast<IEventObserver*>(observers_->getIteratorObject(h)))
      dispatcher_->stackEvent(kind, o, this, key, sectionNumber);
    if (observers_->iteratorNext(&h) != 0) break;
  }
  if (it) observers_->disposeIterator(it);
}

uint32_t CSectionManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  const bool was_timed_out = restartTimeout();
  const uint8_t version = (section[5] >> 1) & 0x1F;
  {
    CLLocker guard(&buffer_lock_);
    if (has_mirror_ && length_ != 0 && !was_timed_out && section_.getVersionNumber() == version) return 0;
  }
  const uint32_t r = store(section, length);
  if (r != 0) return r;
  const uint16_t tide = static_cast<uint16_t>(section[3] << 8 | section[4]);
  if (was_timed_out) postToObservers(CEventDispatcher::kRecovery, tide, section[6]);
  postToObservers(CEventDispatcher::kUpdate, tide, section[6]);
  return 0;
}

uint32_t CSectionManager::flush(unsigned short, unsigned char) {
  // A mirror-less manager has nothing to commit. With nothing buffered the mirror answers 4
  // (an empty section), so that a time-out before the first section is still delivered.
  if (!mirror_) return kSectionNothing;
  CLLocker guard(&buffer_lock_);
  return mirror_->update(nullptr, buffer_, length_);
}

uint32_t CSectionManager::getSectionType(VantorSectionType* out) {
  if (!out) return kSectionNullArgument;
  *out = type_;
  return 0;
}

uint32_t CSectionManager::addObserver(IEventObserver* observer) {
  if (!observer) return kSectionNullArgument;
  // The buffer lock is taken apart from the observer-list lock: managers post events while
  // holding their buffer lock, which takes the observer-list lock inside it.
  bool buffered;
  uint16_t key;
  uint8_t number;
  {
    CLLocker buffer(&buffer_lock_);
    buffered = length_ != 0;
    key = section_.getTableIdExtension();
    number = section_.getSectionNumber();
  }
  CLLocker guard(&observer_lock_);
  if (!observers_) return kSectionSystem;
  if (buffered && dispatcher_) dispatcher_->stackEvent(CEventDispatcher::kUpdate, observer, this, key, number);
  return observers_->addObjectAtLast(observer);
}

uint32_t CSectionManager::removeObserver(IEventObserver* observer) {
  if (!observer) return kSectionNullArgument;
  {
    CLLocker guard(&observer_lock_);
    if (!observers_ || !observers_->findObject(observer)) return kSectionNotRegistered;
    observers_->removeObjectAt(observer);
  }
  if (dispatcher_) dispatcher_->removeEventAtEventObserver(observer);
  return 0;
}

uint32_t CSectionManager::observerCount() {
  CLLocker guard(&observer_lock_);
  return observers_ ? observers_->getSize() : 0;
}

unsigned CSectionManager::timeoutMs() {
  CLLocker guard(&timeout_lock_);
  return timeout_;
}

unsigned CSectionManager::task() {
  timeout_signal_.wait(CLSignal::kInfinite);
  for (;;) {
    unsigned ms;
    {
      CLLocker guard(&timeout_lock_);
      ms = timeout_;
    }
    if (ms == 0) return 0;
    if (timeout_signal_.wait(ms)) continue;
    {
      CLLocker guard(&timeout_lock_);
      if (timeout_ == 0) return 0;
      timed_out_ = true;
    }
    postToObservers(CEventDispatcher::kTimeout, 0, 0);
  }
}
