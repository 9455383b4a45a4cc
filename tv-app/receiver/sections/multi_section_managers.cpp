#include "tv-app/receiver/sections/multi_section_managers.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
uint16_t tide_of(const unsigned char* s) { return static_cast<uint16_t>(s[3] << 8 | s[4]); }
uint8_t version_of(const unsigned char* s) { return (s[5] >> 1) & 0x1F; }
uint32_t total_of(const unsigned char* s, uint32_t length) {
  const uint32_t total = (static_cast<uint32_t>(s[1] & 0x0F) << 8 | s[2]) + 3;
  return total < length ? total : length;
}
}  // namespace

// ---- SDT ----

uint32_t CSdtManager::initializeOwn() {
  CLLocker guard(&buffer_lock_);
  slots_.clear();
  slots_.reserve(kInitialCapacity);
  return 0;
}

void CSdtManager::finalizeOwn() {
  CLLocker guard(&buffer_lock_);
  slots_.clear();
  answer_.clear();
}

void CSdtManager::drop_locked(size_t i) {
  slots_[i] = std::move(slots_.back());
  slots_.pop_back();
}

unsigned CSdtManager::storedSections() {
  CLLocker guard(&buffer_lock_);
  return static_cast<unsigned>(slots_.size());
}

uint32_t CSdtManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (tooShort(section, length, 8)) return kSectionEmpty;
  if (length > kSectionSize) return kSectionTooLong;
  const uint16_t tsid = tide_of(section);
  const uint8_t version = version_of(section), number = section[6];
  {
    CLLocker guard(&buffer_lock_);
    Slot* same = nullptr;
    for (size_t i = 0; i < slots_.size();) {
      Slot& slot = *slots_[i];
      if (slot.tsid() != tsid) {
        ++i;
        continue;
      }
      if (slot.version() != version) {  // a new version of the sub-table drops the old sections
        drop_locked(i);
        continue;
      }
      if (slot.number() == number) same = &slot;
      ++i;
    }
    if (same) return 0;
    if (slots_.size() >= kMaxSlots) return kSectionNoMemory;
    if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.size() + kGrowth);
    std::unique_ptr<Slot> slot(new (std::nothrow) Slot);
    if (!slot) return kSectionNoMemory;
    std::memcpy(slot->bytes, section, length);
    slot->length = length;
    slots_.push_back(std::move(slot));
  }
  postToObservers(CEventDispatcher::kUpdate, tsid, number);
  return 0;
}

uint32_t CSdtManager::flush(unsigned short tsid, unsigned char) {
  CLLocker guard(&buffer_lock_);
  if (!mirror()) return kSectionNothing;
  uint32_t result = kSectionNothing;
  for (const auto& slot : slots_)
    if (slot->tsid() == tsid) result = mirror()->update(nullptr, slot->address, total_of(slot->address, slot->length));
  return result;
}

uint32_t CSdtManager::getSection(const CSdt*** out, unsigned* count, unsigned short tsid, int index) {
  if (auto* m = static_cast<CSdtManager*>(mirror())) return m->getSection(out, count, tsid, index);
  if (!out) return kSectionNullArgument;
  if (tsid != 0 && index > 0) return kSectionNotSupported;
  CLLocker guard(&buffer_lock_);
  std::vector<const Slot*> chosen;
  for (const auto& slot : slots_)
    if (tsid == 0 || slot->tsid() == tsid) chosen.push_back(slot.get());
  if (tsid != 0 && chosen.empty()) return kSectionTooLong;
  if (tsid != 0)
    std::sort(chosen.begin(), chosen.end(), [](const Slot* a, const Slot* b) { return a->number() < b->number(); });
  answer_.clear();
  for (const Slot* s : chosen) answer_.push_back(&s->view);
  *out = answer_.data();
  if (count) *count = static_cast<unsigned>(answer_.size());
  return 0;
}

// ---- NBIT ----

CNbitManager::CNbitManager(CEventDispatcher* d, int kind)
    : CSectionManager(d, 0, kind == 0 ? kSectionNbitReference : kSectionNbitMessage, 0),
      kind_(kind),
      capacity_(kind == 0 ? 4914 : 20958) {}

uint32_t CNbitManager::initializeOwn() {
  assembly_.reset(new (std::nothrow) uint8_t[capacity_]());
  view_.reset(new (std::nothrow) CNbit(&assembly_address_, &assembled_));
  if (!assembly_ || !view_) return kSectionNoMemory;
  assembly_address_ = assembly_.get();
  assembled_ = 0;
  next_ = last_ = 0;
  version_ = 0xFF;
  complete_ = false;
  return 0;
}

void CNbitManager::finalizeOwn() {
  CLLocker guard(&buffer_lock_);
  view_.reset();
  assembly_.reset();
  assembly_address_ = nullptr;
  assembled_ = 0;
}

uint32_t CNbitManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return 4;
  if (tooShort(section, length, 12)) return 4;
  const uint32_t total = total_of(section, length);
  if (total < 12) return 4;
  const uint8_t version = version_of(section), number = section[6];
  bool complete;
  uint16_t key;
  uint8_t key_number;
  {
    CLLocker guard(&buffer_lock_);
    if (!assembly_) return kSectionNoMemory;
    if (version != version_) {
      assembled_ = 0;
      next_ = 0;
      last_ = section[7];
      version_ = version;
      complete_ = false;
    } else if (complete_) {
      return 4;
    }
    if (number == next_) {
      // Section 0 brings the header; later sections add their loops without header and CRC.
      const uint8_t* from = number == 0 ? section : section + 8;
      const uint32_t size = number == 0 ? total - 4 : total - 12;
      if (assembled_ + size > capacity_) return kSectionNoMemory;
      std::memcpy(assembly_.get() + assembled_, from, size);
      assembled_ += size;
      if (number >= last_) {
        complete_ = true;
        // The joined table's section_length covers every loop (and a CRC_32 place).
        const uint32_t joined = assembled_ + 4 - 3;
        if (joined <= 0x0FFF) {
          assembly_[1] = static_cast<uint8_t>((assembly_[1] & 0xF0) | (joined >> 8));
          assembly_[2] = static_cast<uint8_t>(joined & 0xFF);
        }
      } else {
        ++next_;
      }
    }
    complete = complete_;
    key = assembled_ >= 7 ? tide_of(assembly_.get()) : tide_of(section);
    key_number = assembled_ >= 7 ? assembly_[6] : number;
  }
  postToObservers(complete ? CEventDispatcher::kUpdate : CEventDispatcher::kPartial, key, key_number);
  return 4;
}

uint32_t CNbitManager::flush(unsigned short, unsigned char) {
  auto* m = static_cast<CNbitManager*>(mirror());
  if (!m) return kSectionNullArgument;
  CLLocker guard(&buffer_lock_);
  return m->flushInternal(assembly_.get(), assembled_, complete_);
}

uint32_t CNbitManager::flushInternal(const unsigned char* bytes, unsigned length, bool complete) {
  if (mirror()) return kSectionNullArgument;
  CLLocker guard(&buffer_lock_);
  if (!assembly_) return kSectionNoMemory;
  if (length > 0 && length <= capacity_) std::memcpy(assembly_.get(), bytes, length);
  assembled_ = length <= capacity_ ? length : 0;
  complete_ = complete;
  return 0;
}

uint32_t CNbitManager::getSection(const CNbit** out) {
  if (auto* m = static_cast<CNbitManager*>(mirror())) return m->getSection(out);
  if (!out) return kSectionNullArgument;
  CLLocker guard(&buffer_lock_);
  if (!complete_ || !view_) return kSectionNullArgument;
  *out = view_.get();
  return 4;
}

// ---- LDT ----

uint32_t CLdtArray::init(uint8_t last, uint8_t version) {
  const size_t n = size_t{last} + 1;
  storage_.reset(new (std::nothrow) uint8_t[n * CLdtManager::kSlotSize]());
  if (!storage_) return kSectionNoMemory;
  address_.assign(n, nullptr);
  length_.assign(n, 0);
  views_.clear();
  views_.resize(n);
  view_pointers_.assign(n, nullptr);
  last_ = last;
  version_ = version;
  count_ = 0;
  return 0;
}

void CLdtArray::fin() {
  views_.clear();
  view_pointers_.clear();
  address_.clear();
  length_.clear();
  storage_.reset();
  count_ = 0;
  last_ = 0;
}

uint32_t CLdtArray::insert(const unsigned char* section, unsigned length) {
  CLLocker guard(&lock_);
  const uint8_t number = section[6];
  if (!storage_ || number > last_ || address_[number]) return 0;
  if (length > CLdtManager::kSlotSize) return kSectionTooLong;
  uint8_t* at = storage_.get() + size_t{number} * CLdtManager::kSlotSize;
  std::memcpy(at, section, length);
  address_[number] = at;
  length_[number] = length;
  views_[number].reset(new (std::nothrow) CLdt(&address_[number], &length_[number]));
  if (!views_[number]) {
    address_[number] = nullptr;
    return kSectionNoMemory;
  }
  view_pointers_[number] = views_[number].get();
  ++count_;
  return 0;
}

uint32_t CLdtManager::initializeOwn() {
  arrays_ = CUContainerFactory::createList();
  if (!arrays_) return kSectionNoMemory;
  arrays_->initialize(true);
  return 0;
}

void CLdtManager::finalizeOwn() {
  CLLocker buffer(&buffer_lock_);  // the order update takes them in
  CLLocker guard(&lock_);
  delete arrays_;
  arrays_ = nullptr;
}

CLdtArray* CLdtManager::find_locked(uint16_t osid) {
  if (!arrays_) return nullptr;
  CLdtArray* found = nullptr;
  IUIteratorHandle* it = arrays_->createIterator();
  for (IUIteratorHandle* h = it; h && !found;) {
    auto* a = static_cast<CLdtArray*>(arrays_->getIteratorObject(h));
    if (a && a->original_service_id_ == osid) found = a;
    if (arrays_->iteratorNext(&h) != 0) break;
  }
  if (it) arrays_->disposeIterator(it);
  return found;
}

uint32_t CLdtManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  if (tooShort(section, length, 14)) return kSectionEmpty;
  const uint8_t* bytes = section;
  uint32_t size = length;
  const CLdt view(&bytes, &size);
  if (view.getTransportStreamId() != key_) return kSectionTooLong;
  const uint16_t osid = tide_of(section);
  const uint8_t version = version_of(section), last = section[7];
  uint32_t r;
  bool complete;
  {
    CLLocker guard(&buffer_lock_);
    CLLocker list(&lock_);
    CLdtArray* array = find_locked(osid);
    if (array && array->version_ != version) {
      CLLocker a(&array->lock_);
      array->fin();
      r = array->init(last, version);
      if (r != 0) return r;
    } else if (!array) {
      array = new (std::nothrow) CLdtArray(osid);
      if (!array) return kSectionNoMemory;
      r = array->init(last, version);
      if (r != 0 || !arrays_ || arrays_->addObjectAtLast(array) != 0) {
        delete array;
        return kSectionNoMemory;
      }
    }
    r = array->insert(section, length);
    complete = array->count_ == uint32_t{array->last_} + 1;
  }
  if (complete)
    postToObservers(CEventDispatcher::kUpdate, osid, 0);
  else
    postToObservers(CEventDispatcher::kPartial, osid, section[6]);
  return r;
}

uint32_t CLdtManager::flush(unsigned short osid, unsigned char sectionNumber) {
  CLLocker guard(&buffer_lock_);
  CLdtArray* array = find_locked(osid);
  if (!array || !mirror()) return kSectionNothing;
  uint32_t result = kSectionNothing;
  CLLocker a(&array->lock_);
  // A complete array's event names section 0; the mirror then takes every section, so that it
  // also holds the one that completed the array.
  const bool complete = array->count_ == uint32_t{array->last_} + 1;
  for (size_t i = 0; i < array->address_.size(); ++i) {
    const uint8_t* s = array->address_[i];
    if (s && (complete || s[6] == sectionNumber)) result = mirror()->update(nullptr, s, total_of(s, array->length_[i]));
  }
  return result;
}

uint32_t CLdtManager::getSection(const CLdt*** out, unsigned* count, unsigned short osid) {
  if (auto* m = static_cast<CLdtManager*>(mirror())) return m->getSection(out, count, osid);
  CLLocker guard(&lock_);
  CLdtArray* array = find_locked(osid);
  if (!array) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    return 0;
  }
  CLLocker a(&array->lock_);
  if (out) *out = array->view_pointers_.data();
  if (count) *count = uint32_t{array->last_} + 1;
  return 0;
}
