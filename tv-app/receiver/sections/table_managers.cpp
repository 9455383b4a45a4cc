#include "tv-app/receiver/sections/table_managers.h"

#include <cstring>
#include <new>

namespace {
uint16_t tide_of(const unsigned char* s) { return static_cast<uint16_t>(s[3] << 8 | s[4]); }
uint8_t version_of(const unsigned char* s) { return (s[5] >> 1) & 0x1F; }
}  // namespace

CSectionManager* CPatManager::createMirror() { return new (std::nothrow) CPatManager(dispatcher_); }
CSectionManager* CCatManager::createMirror() { return new (std::nothrow) CCatManager(dispatcher_); }
CSectionManager* CPmtManager::createMirror() { return new (std::nothrow) CPmtManager(dispatcher_); }
CSectionManager* CNitManager::createMirror() { return new (std::nothrow) CNitManager(dispatcher_); }
CSectionManager* CBitManager::createMirror() { return new (std::nothrow) CBitManager(dispatcher_); }
CSectionManager* CEmmIndividualMessageManager::createMirror() {
  return new (std::nothrow) CEmmIndividualMessageManager(dispatcher_);
}
CSectionManager* CTotManager::createMirror() { return new (std::nothrow) CTotManager(dispatcher_); }
CSectionManager* CSdttManager::createMirror() { return new (std::nothrow) CSdttManager(dispatcher_, key_, pid_filter_); }
CSectionManager* CSdttStrongManager::createMirror() { return new (std::nothrow) CSdttStrongManager(dispatcher_, key_); }
CSectionManager* CDsmccDiiManager::createMirror() { return new (std::nothrow) CDsmccDiiManager(dispatcher_, key_); }
CSectionManager* CDsmccDescriptorListManager::createMirror() {
  return new (std::nothrow) CDsmccDescriptorListManager(dispatcher_, key_);
}
CSectionManager* CCdtManager::createMirror() { return new (std::nothrow) CCdtManager(dispatcher_, key_); }

uint32_t CPmtManager::setPid(unsigned short pid) {
  const uint32_t r = createFilter(this, 0x02, pid, false);
  return section_failed(r) ? r : 0;
}

// ---- individual EMM messages ----

uint32_t CEmmIndividualMessageManager::setPid(unsigned short pid) {
  // Table id 0x85 with table id extension 0x0000.
  unsigned char value[kPDFilterBytes] = {0x85};
  unsigned char mask[kPDFilterBytes] = {0xFF, 0x00, 0x00, 0xFF, 0xFF};
  unsigned char mode[kPDFilterBytes] = {0xFF, 0x00, 0x00, 0xFF, 0xFF};
  return createFilterWith(this, value, mask, mode, pid, false);
}

uint32_t CEmmIndividualMessageManager::setCardId(unsigned long long* ids, unsigned count) {
  {
    CLLocker guard(&buffer_lock_);
    card_count_ = 0;
    for (unsigned i = 0; ids && i < count && i < kMaxCardIds; ++i) card_ids_[card_count_++] = ids[i];
  }
  if (mirror()) mirror()->setCardId(ids, count);
  return 0;
}

uint32_t CEmmIndividualMessageManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (length > buffer_size_) return kSectionTooLong;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  const uint8_t* bytes = section;
  uint32_t size = length;
  const CEmmIndividualMessage received(&bytes, &size);
  const uint32_t entries = received.getNumberOfLoopEntities();
  for (uint32_t i = 0; i < entries; ++i) {
    LoopHandle handle = kLoopHandleUnset;
    const uint32_t r = received.getLoopHandle(i, &handle);
    if (section_failed(r)) return r;
    const uint64_t card = received.getCardId(handle);
    bool ours = false;
    {
      CLLocker guard(&buffer_lock_);
      for (unsigned k = 0; k < card_count_; ++k) ours = ours || card_ids_[k] == card;
    }
    if (!ours) continue;
    const uint32_t stored = store(section, length);
    if (stored != 0) return stored;
    postToObservers(CEventDispatcher::kUpdate, tide_of(section), section[6]);
    return r;
  }
  return 0;
}

// ---- common EMM messages ----

CSectionManager* CEmmCommonMessageManager::createMirror() {
  return new (std::nothrow) CEmmCommonMessageManager(dispatcher_);
}

uint32_t CEmmCommonMessageManager::setPid(unsigned short pid) {
  CLLocker guard(&buffer_lock_);
  emm_pid_ = pid;
  return 0;
}

uint32_t CEmmCommonMessageManager::setMessageId(unsigned short id) {
  unsigned short pid;
  {
    CLLocker guard(&buffer_lock_);
    if (emm_pid_ == 0xFFFF) return kSectionNoLayer;
    pid = emm_pid_;
    message_id_ = id;
    filtering_ = true;
    // The section of the previous id is forgotten.
    length_ = 0;
  }
  // Table id 0x85 with table id extension `id` (bytes 0, 3 and 4).
  unsigned char value[kPDFilterBytes] = {0x85, 0x00, 0x00, static_cast<unsigned char>(id >> 8),
                                         static_cast<unsigned char>(id & 0xFF)};
  unsigned char mask[kPDFilterBytes] = {0xFF, 0x00, 0x00, 0xFF, 0xFF};
  unsigned char mode[kPDFilterBytes] = {0xFF, 0x00, 0x00, 0xFF, 0xFF};
  return createFilterWith(this, value, mask, mode, pid, false);
}

uint32_t CEmmCommonMessageManager::update(const IPDSectionFilter* filter, const unsigned char* section,
                                          unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (length > buffer_size_) return kSectionTooLong;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  if (!isMirror()) {
    // A shared filter may hand over every section of the PID: only the chosen id counts.
    CLLocker guard(&buffer_lock_);
    if (!filtering_ || section[0] != 0x85 || tide_of(section) != message_id_) return kSectionIgnored;
  }
  return CSectionManager::update(filter, section, length);
}

// ---- TOT ----

CTotManager::CTotManager(CEventDispatcher* d) : CViewSectionManager(d, 1024, kSectionTot, 0) {
  CLLocker guard(&timeout_lock_);
  timeout_ = kTimeoutMs;
}

uint32_t CTotManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (length > buffer_size_) return kSectionTooLong;
  // The short-form header and the five JST_time bytes.
  if (tooShort(section, length, 8)) return kSectionEmpty;
  restartTimeout();
  const uint32_t r = store(section, length);
  if (r != 0) return r;
  postToObservers(CEventDispatcher::kUpdate, 0, 0);
  return 0;
}

// ---- SDTT ----

uint32_t CSdttManager::update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (length >= 5 && tide_of(section) != key_) return 0;
  return CSectionManager::update(filter, section, length);
}

// ---- DSM-CC DII and descriptor list ----

uint32_t CDsmccDiiManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  const uint8_t* bytes = section;
  uint32_t size = length;
  const CDsmccDii received(&bytes, &size);
  {
    CLLocker guard(&buffer_lock_);
    if (mirror() && length_ != 0 && view_.getTransactionId() == received.getTransactionId()) return 0;
  }
  const uint32_t r = store(section, length);
  if (r != 0) return r;
  postToObservers(CEventDispatcher::kUpdate, tide_of(section), section[6]);
  return 0;
}

uint32_t CDsmccDescriptorListManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  const uint32_t r = store(section, length);
  if (r != 0) return r;
  postToObservers(CEventDispatcher::kUpdate, tide_of(section), section[6]);
  return 0;
}

// ---- CDT ----

uint32_t CCdtManager::initializeOwn() {
  for (unsigned i = 0; i < kSlots; ++i) {
    slots_[i].bytes.reset(new (std::nothrow) uint8_t[kSlotSize]());
    if (!slots_[i].bytes) return kSectionNoMemory;
    slots_[i].length = 0;
    slots_[i].address = slots_[i].bytes.get();
    views_[i] = &slots_[i].view;
  }
  return 0;
}

void CCdtManager::finalizeOwn() {
  CLLocker guard(&buffer_lock_);
  for (auto& slot : slots_) {
    slot.bytes.reset();
    slot.address = nullptr;
    slot.length = 0;
  }
}

uint32_t CCdtManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  if (tide_of(section) != key_) return 0;
  if (section[7] != kSlots - 1) return kSectionTooLong;
  const uint8_t number = section[6], version = version_of(section);
  bool changed = false, complete = true;
  {
    CLLocker guard(&buffer_lock_);
    for (unsigned i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      if (!slot.bytes) return kSectionNoMemory;
      const bool filled = slot.length != 0;
      if (i == number) {
        if (!filled || version_of(slot.address) != version) {
          if (length > kSlotSize) return kSectionTooLong;
          std::memcpy(slot.bytes.get(), section, length);
          slot.length = length;
          changed = true;
        }
      } else if (!filled) {
        complete = false;
      } else if (version_of(slot.address) != version) {
        slot.length = 0;  // the set moved to a new version
        changed = true;
        complete = false;
      }
    }
  }
  if (changed) postToObservers(complete ? CEventDispatcher::kUpdate : CEventDispatcher::kPartial, key_, number);
  return 0;
}

uint32_t CCdtManager::flush(unsigned short, unsigned char sectionNumber) {
  CLLocker guard(&buffer_lock_);
  if (sectionNumber >= kSlots || slots_[sectionNumber].length == 0 || !mirror()) return kSectionNothing;
  return mirror()->update(nullptr, slots_[sectionNumber].address, slots_[sectionNumber].length);
}

uint32_t CCdtManager::getSection(const CCdt*** out, unsigned* count) {
  if (auto* m = static_cast<CCdtManager*>(mirror())) return m->getSection(out, count);
  if (!out || !count || *count != kSlots) return kSectionNullArgument;
  *out = views_;
  return 0;
}
