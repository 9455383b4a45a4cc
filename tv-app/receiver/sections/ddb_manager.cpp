/*
 * Collects received DownloadDataBlock sections into per-module slots and tells observers when a
 * module has become complete. update() files a block, creating or growing the module's slot and
 * reserving memory for it, while setModuleInfo() supplies the expected ids, versions and sizes
 * from which the block counts are derived. flush() replays a module's blocks into the mirror
 * manager, and getSection() reads from that mirror when there is one. The slots, the table, the
 * block size and the byte count are shared under buffer_lock_; helpers ending in _locked expect
 * the caller to hold it.
 */
#include "tv-app/receiver/sections/ddb_manager.h"

#include <cstring>

namespace {
// Takes the 12-bit section_length plus the 3 bytes up to the end of that field, capped at what was
// received. Bytes 0xB1 0x05 give 0x105 + 3 = 264, or 200 if only 200 bytes arrived.
uint32_t total_of(const unsigned char* s, uint32_t length) {
  const uint32_t total = (static_cast<uint32_t>(s[1] & 0x0F) << 8 | s[2]) + 3;
  return total < length ? total : length;
}
}  // namespace

// A slot stores no module id or version of its own; both are read from this block. That holds
// because update() empties a slot before it takes a block of another version.
const CDsmccDdbManager::Block* CDsmccDdbManager::ModuleSlot::first() const {
  for (const auto& b : blocks)
    if (b) return b.get();
  return nullptr;
}

void CDsmccDdbManager::finalizeOwn() {
  CLLocker guard(&buffer_lock_);
  slots_.clear();
  table_.clear();
  bytes_ = 0;
}

const CDsmccDdbManager::Entry* CDsmccDdbManager::listed_locked(uint16_t moduleId) const {
  for (const auto& e : table_)
    if (e.module.module_id == moduleId) return &e;
  return nullptr;
}

uint32_t CDsmccDdbManager::count_locked(uint16_t moduleId) const {
  const Entry* e = listed_locked(moduleId);
  if (!e || block_size_ == 0) return 0;
  // Rounds up in 64 bits, since a size near the 32-bit maximum would wrap when the block size is
  // added. Size 10000 with blocks of 4000 gives 13999 / 4000 = 3.
  return static_cast<uint32_t>((uint64_t{e->module.module_size} + block_size_ - 1) / block_size_);
}

bool CDsmccDdbManager::refuse(const char* why, uint16_t moduleId, uint64_t value) {
  SectionLog_write("DDB manager: PID 0x%04X module 0x%04X refused: %s (%llu)", key_, moduleId, why,
                   static_cast<unsigned long long>(value));
  return false;
}

void CDsmccDdbManager::clear_slot_locked(ModuleSlot& slot) {
  // The reservation is 4096 bytes per expected block, whether or not the block arrived, so it must
  // be computed before the vector is cleared. The emptied slot then counts as free for another
  // module.
  bytes_ -= uint64_t{slot.blocks.size()} * kBlockBytes;
  slot.blocks.clear();
  slot.views.clear();
}

bool CDsmccDdbManager::complete_locked(const ModuleSlot& slot, uint16_t moduleId) const {
  const Entry* e = listed_locked(moduleId);
  const uint32_t count = count_locked(moduleId);
  if (!e || count == 0 || slot.blocks.size() < count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const Block* b = slot.blocks[i].get();
    if (!b || b->view.getModuleVersion() != e->module.module_version) return false;
    // A block kept from before the module table was known must have the size the table gives.
    uint32_t data = 0;
    b->view.getBlockData(&data);
    // With size 10000, block size 4000 and 3 blocks, blocks 0 and 1 must hold 4000 bytes and block
    // 2 the remaining 2000.
    const uint32_t expected = i + 1 < count ? block_size_ : e->module.module_size - (count - 1) * uint32_t{block_size_};
    if (data != expected) return false;
  }
  return true;
}

uint32_t CDsmccDdbManager::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  if (!section || length == 0) return kSectionEmpty;
  // The smallest usable section has 8 header bytes, 12 of download data header, 6 of module and
  // block fields and 4 of CRC.
  if (tooShort(section, length, 8 + 12 + 6 + 4)) return kSectionEmpty;
  const uint32_t total = total_of(section, length);
  if (total > kBlockBytes) return kSectionTooLong;
  const uint8_t* bytes = section;
  uint32_t size = total;
  const CDsmccDdb received(&bytes, &size);
  const uint16_t module_id = received.getModuleId(), block_number = received.getBlockNumber();
  const uint8_t version = received.getModuleVersion();
  if (module_id == 0xFFFF && block_number == 0xFFFF) return kSectionIgnored;
  // section_number carries only the low 8 bits of the block number, so block 0x0123 must come in
  // section 0x23.
  if (section[6] != (block_number & 0xFF)) return kSectionIgnored;
  bool complete = false;
  {
    CLLocker guard(&buffer_lock_);
    const Entry* listed = listed_locked(module_id);
    if (table_set_ && !listed) return kSectionIgnored;  // not in the DII's module table
    if (listed && block_size_ == 0) {
      refuse("block size 0", module_id, 0);
      return kSectionIgnored;
    }
    if (listed) {
      // Blocks of another version than the DII lists would displace the collected ones.
      if (listed->module.module_version != version) return kSectionIgnored;
      const uint32_t count = count_locked(module_id);
      if (count > kMaxBlocks) return refuse("too many blocks", module_id, count), kSectionNoSlot;
      // Every block but the last carries block_size bytes; the last one the rest of the module.
      uint32_t data = 0;
      received.getBlockData(&data);
      const uint32_t expected = block_number + 1u < count
                                    ? block_size_
                                    : listed->module.module_size - (count - 1u) * uint32_t{block_size_};
      if (block_number < count && data != expected) return kSectionIgnored;
    }
    ModuleSlot* slot = nullptr;
    for (auto& s : slots_)
      if (s.inUse() && s.first() && s.first()->view.getModuleId() == module_id) slot = &s;
    bool fresh = slot == nullptr;
    if (slot) {
      const Block* first = slot->first();
      if (first->view.getModuleVersion() != version) {
        clear_slot_locked(*slot);
        fresh = true;
      } else if (block_number >= slot->blocks.size()) {
        const uint32_t count = count_locked(module_id);
        if (count == 0 || block_number >= count) return kSectionNoSlot;
        // A slot made before the table was known may be too small: a module of 600 blocks can
        // start with 256 entries and grows here by 344, which are reserved first. Stored blocks
        // keep their address because the vector holds only pointers to them.
        const uint64_t more = (uint64_t{count} - slot->blocks.size()) * kBlockBytes;
        if (bytes_ + more > kMaxCarouselBytes) return refuse("carousel memory full", module_id, bytes_), kSectionNoMemory;
        bytes_ += more;
        slot->blocks.resize(count);
        slot->views.resize(count, &empty_view_);
      }
    } else {
      for (auto& s : slots_)
        if (!s.inUse()) {
          slot = &s;
          break;
        }
      if (!slot) {
        if (slots_.size() >= kMaxModules) return refuse("too many modules", module_id, slots_.size()), kSectionNoSlot;
        if (slots_.capacity() == slots_.size()) slots_.reserve(slots_.empty() ? kInitialSlots : slots_.size() + kSlotGrowth);
        slots_.emplace_back();
        slot = &slots_.back();
      }
    }
    if (fresh) {
      uint64_t count = count_locked(module_id);
      // Until the table lists the module, the count comes from the section's last_section_number:
      // 7 means 8 blocks. One byte cannot express more than 256, hence the later growth.
      if (count == 0) count = uint64_t{section[7]} + 1;
      if (count > kMaxBlocks) return refuse("too many blocks", module_id, count), kSectionNoSlot;
      if (block_number >= count) return kSectionNotFound;
      // The module's whole size is reserved when it starts, so that a module too large for
      // the carousel's memory is refused at once and the others still collect.
      if (bytes_ + count * kBlockBytes > kMaxCarouselBytes)
        return refuse("carousel memory full", module_id, count * kBlockBytes), kSectionNoMemory;
      bytes_ += count * kBlockBytes;
      slot->blocks.clear();
      slot->blocks.resize(count);
      slot->views.assign(count, &empty_view_);
    }
    std::unique_ptr<Block>& block = slot->blocks[block_number];
    const bool is_new = !block;
    if (is_new) {
      block.reset(new (std::nothrow) Block);
      if (!block) return kSectionNoMemory;
      // The view reads through the address and length members of its own Block, so a Block must
      // stay where it was allocated. A block received again is copied into the same storage and
      // the view stays valid.
      slot->views[block_number] = &block->view;
    }
    std::memcpy(block->bytes, section, total);
    block->length = total;
    // A module is announced once per module table entry; blocks received again (a stale block
    // pushed out and sent anew) announce nothing more.
    const Entry* entry = listed_locked(module_id);
    // Without a table entry complete_locked() is false, and setModuleInfo() posts nothing. A
    // module whose blocks all came before its entry is therefore announced when one of them is
    // received again.
    if (!(entry && entry->notified)) complete = complete_locked(*slot, module_id);
    if (complete)
      for (auto& e : table_)
        if (e.module.module_id == module_id) e.notified = true;
  }
  // Posted after the guard's scope has ended, so an observer running on this thread does not find
  // buffer_lock_ held by update().
  if (complete) postToObservers(CEventDispatcher::kUpdate, static_cast<uint16_t>(section[3] << 8 | section[4]), section[6]);
  return 0;
}

uint32_t CDsmccDdbManager::setModuleInfo(DsmccModule* modules, unsigned short count, unsigned short blockSize) {
  if (count > kMaxModules) return kSectionNoSlot;
  if (count > 0 && !modules) return kSectionNullArgument;
  {
    CLLocker guard(&buffer_lock_);
    std::vector<Entry> table;
    for (unsigned i = 0; i < count; ++i) {
      bool notified = false;
      // An entry with the same id, version and size keeps its announced state, so a repeated DII
      // does not announce the module again. A new version or size starts unannounced.
      for (const auto& old : table_)
        if (old.module.module_id == modules[i].module_id && old.module.module_version == modules[i].module_version &&
            old.module.module_size == modules[i].module_size)
          notified = old.notified;
      const uint64_t blocks = blockSize ? (uint64_t{modules[i].module_size} + blockSize - 1) / blockSize : 0;
      if (blocks > kMaxBlocks) refuse("too many blocks", modules[i].module_id, blocks);
      table.push_back({modules[i], notified});
    }
    table_ = std::move(table);
    table_set_ = true;
    block_size_ = blockSize;
    // Modules that left the table give their memory back. Blocks of an older version of a listed
    // module stay until update() receives a block of the new version.
    for (auto& slot : slots_) {
      const Block* first = slot.first();
      if (!first || !listed_locked(first->view.getModuleId())) clear_slot_locked(slot);
    }
  }
  // The mirror needs the same table, since its getSection() answers kSectionNotReady for a module
  // it does not list.
  if (mirror()) mirror()->setModuleInfo(modules, count, blockSize);
  return 0;
}

// Blocks go through the mirror's ordinary update(), so its own version, size and memory checks
// apply. The result is that of the last block replayed, or 0 when the module has none stored.
uint32_t CDsmccDdbManager::flush(unsigned short moduleId, unsigned char) {
  CLLocker guard(&buffer_lock_);
  if (!mirror()) return kSectionNothing;
  uint32_t result = 0;
  for (auto& slot : slots_) {
    const Block* first = slot.first();
    if (!first || first->view.getModuleId() != moduleId) continue;
    for (const auto& b : slot.blocks)
      if (b) result = mirror()->update(nullptr, b->address, total_of(b->address, b->length));
  }
  return result;
}

uint32_t CDsmccDdbManager::getSection(const CDsmccDdb*** out, unsigned* count, unsigned short moduleId, int index) {
  if (auto* m = static_cast<CDsmccDdbManager*>(mirror())) return m->getSection(out, count, moduleId, index);
  if (!out || !count) return kSectionNotFound;
  if (index > 0) return kSectionNotSupported;
  *out = nullptr;
  *count = 0;
  CLLocker guard(&buffer_lock_);
  if (block_size_ == 0 || !listed_locked(moduleId)) return kSectionNotReady;
  for (auto& slot : slots_) {
    const Block* first = slot.first();
    if (!first || first->view.getModuleId() != moduleId) continue;
    // Past this check none of the first count views is the empty one. The count comes from the
    // table, as the vector may be longer when it was sized from last_section_number.
    if (!complete_locked(slot, moduleId)) return kSectionNotReady;
    *out = slot.views.data();
    *count = count_locked(moduleId);
    return 0;
  }
  return kSectionNotFound;
}

uint32_t CDsmccDdbManager::getNumberOfBlocks(uint32_t* out, unsigned short moduleId) {
  CLLocker guard(&buffer_lock_);
  const uint32_t n = count_locked(moduleId);
  if (n == 0) return kSectionNotFound;
  if (out) *out = n;
  return 0;
}

bool CDsmccDdbManager::isComplete(unsigned short moduleId) {
  CLLocker guard(&buffer_lock_);
  for (auto& slot : slots_) {
    const Block* first = slot.first();
    if (first && first->view.getModuleId() == moduleId) return complete_locked(slot, moduleId);
  }
  return false;
}

bool CDsmccDdbManager::isNotified(unsigned short moduleId) {
  CLLocker guard(&buffer_lock_);
  const Entry* e = listed_locked(moduleId);
  return e && e->notified;
}

void CDsmccDdbManager::setNotified(unsigned short moduleId) {
  CLLocker guard(&buffer_lock_);
  for (auto& e : table_)
    if (e.module.module_id == moduleId) e.notified = true;
}

uint64_t CDsmccDdbManager::bytesInUse() {
  CLLocker guard(&buffer_lock_);
  return bytes_;
}

unsigned CDsmccDdbManager::slotsInUse() {
  CLLocker guard(&buffer_lock_);
  unsigned n = 0;
  for (const auto& s : slots_) n += s.inUse() ? 1 : 0;
  return n;
}
