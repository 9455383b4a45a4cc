// The DSM-CC DownloadDataBlock manager: reassembles the modules of one carousel PID (the key)
// from their blocks, by the module table that the DII gives (setModuleInfo), and announces
// each module once when all its blocks of the listed version are present.
//
// Limits: a module of more than 65,536 blocks (block_number is 16 bits) or announced with a
// block size of 0 is refused; the blocks of one carousel take at most 16 MiB; once a module
// table is set, blocks of modules it does not list are dropped, and before that at most 256
// modules are collected. Refusals are logged; other modules still collect.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tv-app/receiver/sections/dsmcc_views.h"
#include "tv-app/receiver/sections/section_manager.h"

class CDsmccDdbManager : public CSectionManager {
 public:
  static constexpr uint32_t kBlockBytes = 4096;
  static constexpr unsigned kMaxModules = 256;
  static constexpr uint32_t kMaxBlocks = 65536;
  static constexpr uint64_t kMaxCarouselBytes = 16u << 20;
  static constexpr uint16_t kInitialSlots = 32, kSlotGrowth = 8;

  CDsmccDdbManager(CEventDispatcher* d, unsigned short pid) : CSectionManager(d, 0, kSectionDsmccDdb, pid) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x3C, key_, true, true); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  // key: the module id; every present block of it goes to the mirror.
  uint32_t flush(unsigned short moduleId, unsigned char sectionNumber) override;
  // The complete module's block views and block count (0), or null, 0 and 0x40020000.
  uint32_t getSection(const CDsmccDdb*** out, unsigned* count, unsigned short moduleId, int index) override;
  uint32_t setModuleInfo(DsmccModule* modules, unsigned short count, unsigned short blockSize) override;
  uint32_t getNumberOfBlocks(uint32_t* out, unsigned short moduleId);
  bool isComplete(unsigned short moduleId);
  bool isNotified(unsigned short moduleId);
  void setNotified(unsigned short moduleId);
  // Bytes reserved for the modules being collected (at most kMaxCarouselBytes).
  uint64_t bytesInUse();
  unsigned slotsInUse();

 protected:
  CSectionManager* createMirror() override { return new (std::nothrow) CDsmccDdbManager(dispatcher_, key_); }
  void finalizeOwn() override;

 private:
  struct Block {
    uint8_t bytes[kBlockBytes];
    const uint8_t* address = bytes;
    uint32_t length = 0;
    CDsmccDdb view{&address, &length};
  };
  struct ModuleSlot {
    std::vector<std::unique_ptr<Block>> blocks;  // empty vector: the slot's arrays are absent
    std::vector<const CDsmccDdb*> views;         // an empty view for a missing block
    bool inUse() const { return !blocks.empty(); }
    const Block* first() const;
  };
  struct Entry {
    DsmccModule module;
    bool notified;
  };

  const Entry* listed_locked(uint16_t moduleId) const;
  // ceil(size / block size) of a listed module; 0 when unknown.
  uint32_t count_locked(uint16_t moduleId) const;
  bool complete_locked(const ModuleSlot& slot, uint16_t moduleId) const;
  void clear_slot_locked(ModuleSlot& slot);
  bool refuse(const char* why, uint16_t moduleId, uint64_t value);

  std::vector<ModuleSlot> slots_;  // buffer_lock_
  std::vector<Entry> table_;
  bool table_set_ = false;
  uint16_t block_size_ = 0;
  uint64_t bytes_ = 0;  // reserved for the blocks of the modules being collected
  CDsmccDdb empty_view_;
};
