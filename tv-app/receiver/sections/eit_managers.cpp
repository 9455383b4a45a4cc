#include "tv-app/receiver/sections/eit_managers.h"

#include <cstring>
#include <new>

void EitSegmentShape(VantorSectionType type, uint8_t* tableId, uint8_t* maximum) {
  static constexpr uint8_t kScheduleIds[] = {0x50, 0x51, 0x58, 0x59, 0x60, 0x61, 0x68, 0x69};
  if (type == kSectionEitPfActual || type == kSectionEitPfOther) {
    *tableId = type == kSectionEitPfActual ? 0x4E : 0x4F;
    *maximum = 2;
  } else if (type >= kSectionEitScheduleActual && type <= kSectionEitExtendedOtherLater) {
    *tableId = kScheduleIds[type - kSectionEitScheduleActual];
    *maximum = 8;
  } else if (type >= kSectionLEit && type <= kSectionWEit) {
    *tableId = 0x4E;
    *maximum = 4;
  } else {
    *tableId = 0xFF;
    *maximum = 255;
  }
}

unsigned short EitPid(VantorSectionType type) {
  if (type == kSectionLEit || type == kSectionWEit) return 0x0027;
  if (type == kSectionMEit) return 0x0026;
  return 0x0012;
}

CEitManagerDelegate::CEitManagerDelegate(CSectionManager* owner, CEventDispatcher* dispatcher, CLMutex* bufferLock,
                                         VantorSectionType type, uint8_t segmentIndex, unsigned short key)
    : owner_(owner), dispatcher_(dispatcher), buffer_lock_(bufferLock), key_(key), segment_(segmentIndex) {
  EitSegmentShape(type, &table_id_, &maximum_);
}

CEitManagerDelegate::~CEitManagerDelegate() = default;

uint32_t CEitManagerDelegate::initialize(IUList*) {
  storage_.reset(new (std::nothrow) uint8_t[size_t{maximum_} * kSlotSize]());
  slots_.reset(new (std::nothrow) Slot[maximum_]);
  views_.reset(new (std::nothrow) const CEit*[maximum_]);
  if (!storage_ || !slots_ || !views_) return kSectionNoMemory;
  for (unsigned i = 0; i < maximum_; ++i) {
    slots_[i].view.reset(new (std::nothrow) CEit(&slots_[i].address, &slots_[i].length));
    if (!slots_[i].view) return kSectionNoMemory;
    views_[i] = slots_[i].view.get();
  }
  version_ = 0xFF;
  return 0;
}

uint32_t CEitManagerDelegate::finalize() {
  CLLocker guard(buffer_lock_);
  slots_.reset();
  views_.reset();
  storage_.reset();
  maximum_ = 0;
  table_id_ = 0xFF;
  return 0;
}

void CEitManagerDelegate::clear() {
  version_ = 0xFF;
  stored_ = 0;
  last_section_ = 0xFF;
  pending_ = 0;
  for (unsigned i = 0; slots_ && i < maximum_; ++i) {
    if (slots_[i].address) std::memset(storage_.get() + size_t{i} * kSlotSize, 0, kSlotSize);
    slots_[i].address = nullptr;
    slots_[i].length = 0;
  }
}

uint32_t CEitManagerDelegate::getSection(const CEit*** eits, unsigned* count) {
  if (!eits) return kSectionNullArgument;
  CLLocker guard(buffer_lock_);
  *eits = views_.get();
  if (count) *count = stored_;
  return 0;
}

bool CEitManagerDelegate::slot(uint8_t sectionNumber, const uint8_t** bytes, uint32_t* length) const {
  const unsigned i = sectionNumber & 7u;
  if (!slots_ || i >= maximum_ || !slots_[i].address) return false;
  *bytes = slots_[i].address;
  *length = slots_[i].length;
  return true;
}

uint32_t CEitManagerDelegate::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  // The long header and the EIT's six fixed bytes up to last_table_id.
  if (!section || length < 14) return 0;
  const uint16_t service = static_cast<uint16_t>(section[3] << 8 | section[4]);
  const uint8_t number = section[6], version = (section[5] >> 1) & 0x1F, segment_last = section[12];
  const unsigned i = number & 7u;
  if (service != key_ || number / 8 != segment_ || i >= maximum_) return 0;
  if (length > kSlotSize) return kSectionTooLong;
  CLLocker guard(buffer_lock_);
  if (!slots_) return 0;
  if (version_ == version) {
    if (slots_[i].address) return 0;
    ++stored_;
    pending_ &= static_cast<uint8_t>(~(1u << i));
  } else {
    clear();
    stored_ = 1;
    version_ = version;
    last_section_ = segment_last;
    // The last index the segment can hold: a segment_last_section_number in another segment
    // (or past the segment's maximum) would leave bits that no section can ever clear.
    unsigned last = segment_last / 8u == segment_ ? segment_last & 7u : (segment_last < number ? i : 7u);
    if (last >= maximum_) last = maximum_ - 1u;
    pending_ = static_cast<uint8_t>(((1u << (last + 1u)) - 1u) & ~(1u << i));
  }
  uint8_t* at = storage_.get() + size_t{i} * kSlotSize;
  std::memcpy(at, section, length);
  slots_[i].address = at;
  slots_[i].length = length;
  owner_->postToObservers(pending_ == 0 ? CEventDispatcher::kPartial : CEventDispatcher::kUpdate, service, number);
  return 0;
}

// ---- present/following ----

CEitManager::CEitManager(CEventDispatcher* d, uint8_t segmentIndex, VantorSectionType type, unsigned short serviceId)
    : CSectionManager(d, 4096, type, serviceId), delegate_(this, d, &buffer_lock_, type, segmentIndex, serviceId) {}

CSectionManager* CEitManager::createMirror() {
  return new (std::nothrow) CEitManager(dispatcher_, delegate_.getSegmentIndex(), type_, key_);
}

uint32_t CEitManager::setPDLayer(IPDLayer* layer) {
  return setPDLayerWithFilter(layer, delegate_.getTableId(), EitPid(type_), false);
}

uint32_t CEitManager::update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) {
  if (section && length > 0 && tooShort(section, length, 14)) return kSectionEmpty;
  delegate_.update(filter, section, length);
  return 0;
}

uint32_t CEitManager::flush(unsigned short, unsigned char sectionNumber) {
  CLLocker guard(&buffer_lock_);
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!mirror() || !delegate_.slot(sectionNumber, &bytes, &length)) return kSectionNothing;
  const uint32_t total = (static_cast<uint32_t>(bytes[1] & 0x0F) << 8 | bytes[2]) + 3;
  return mirror()->update(nullptr, bytes, total < length ? total : length);
}

uint32_t CEitManager::getSection(const CEit*** eits, unsigned* count) {
  if (auto* m = static_cast<CEitManager*>(mirror())) return m->delegate_.getSection(eits, count);
  return delegate_.getSection(eits, count);
}

// ---- schedule ----

CEitScheduleManager::CEitScheduleManager(CEventDispatcher* d, uint8_t segmentIndex, VantorSectionType type,
                                         unsigned short serviceId)
    : CSectionManager(d, 4096, type, serviceId), delegate_(this, d, &buffer_lock_, type, segmentIndex, serviceId) {}

CSectionManager* CEitScheduleManager::createMirror() {
  return new (std::nothrow) CEitScheduleManager(dispatcher_, delegate_.getSegmentIndex(), type_, key_);
}

uint32_t CEitScheduleManager::initialize(bool mirror) {
  const uint32_t r = CSectionManager::initialize(mirror);
  if (section_failed(r)) return r;
  if (!mirror && delegate_.getSegmentIndex() + 1u < kSegments) {
    next_.reset(new (std::nothrow)
                    CEitScheduleManager(dispatcher_, static_cast<uint8_t>(delegate_.getSegmentIndex() + 1), type_, key_));
    if (!next_) return kSectionNoMemory;
    const uint32_t n = next_->initialize(false);
    if (section_failed(n)) {
      next_.reset();
      return n;
    }
  }
  return 0;
}

void CEitScheduleManager::finalizeOwn() {
  if (next_) {
    next_->finalize();
    next_.reset();
  }
  delegate_.finalize();
}

uint32_t CEitScheduleManager::setPDLayer(IPDLayer* layer) {
  if (delegate_.getSegmentIndex() == 0)
    return setPDLayerWithFilter(layer, delegate_.getTableId(), 0x0012, false);
  return next_ ? next_->setPDLayer(layer) : 0;
}

uint32_t CEitScheduleManager::unsetPDLayer() {
  if (delegate_.getSegmentIndex() == 0) return CSectionManager::unsetPDLayer();
  return next_ ? next_->unsetPDLayer() : 0;
}

uint32_t CEitScheduleManager::addObserver(IEventObserver* observer) {
  const uint32_t r = CSectionManager::addObserver(observer);
  if (section_failed(r)) return r;
  return next_ ? next_->addObserver(observer) : r;
}

uint32_t CEitScheduleManager::removeObserver(IEventObserver* observer) {
  if (next_) {
    const uint32_t r = next_->removeObserver(observer);
    if (section_failed(r)) return r;
  }
  return CSectionManager::removeObserver(observer);
}

uint32_t CEitScheduleManager::setService(unsigned short serviceId) {
  const uint32_t r = CSectionManager::setService(serviceId);
  if (section_failed(r)) return r;
  return next_ ? next_->setService(serviceId) : r;
}

uint32_t CEitScheduleManager::update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) {
  if (delegate_.getSegmentIndex() == 0 && section && length > 0 && tooShort(section, length, 14))
    return kSectionEmpty;
  delegate_.update(filter, section, length);
  // Only the segment the section belongs to stores it; the chain is walked no further.
  if (section && length > 6 && section[6] / 8u == delegate_.getSegmentIndex()) return 0;
  return next_ ? next_->update(filter, section, length) : 0;
}

uint32_t CEitScheduleManager::flush(unsigned short, unsigned char sectionNumber) {
  CLLocker guard(&buffer_lock_);
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!mirror() || !delegate_.slot(sectionNumber, &bytes, &length)) return kSectionNothing;
  const uint32_t total = (static_cast<uint32_t>(bytes[1] & 0x0F) << 8 | bytes[2]) + 3;
  return mirror()->update(nullptr, bytes, total < length ? total : length);
}

uint32_t CEitScheduleManager::getSection(const CEit*** eits, unsigned* count) {
  if (auto* m = static_cast<CEitScheduleManager*>(mirror())) return m->delegate_.getSection(eits, count);
  return delegate_.getSection(eits, count);
}
