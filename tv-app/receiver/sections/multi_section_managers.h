// Managers that keep more than one section: the SDT managers (every section of every
// transport stream's sub-table), the NBIT manager (the sections of one bulletin-board table
// joined into one buffer) and the LDT manager (the sections of each linked description table,
// per original_service_id). None runs a time-out thread or uses the base buffer.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tv-app/receiver/sections/section_manager.h"

// The sections of the SDT sub-tables, one slot per (transport_stream_id, section_number) of
// the current version of each sub-table. At most kMaxSlots are kept.
class CSdtManager : public CSectionManager {
 public:
  static constexpr uint32_t kSectionSize = 1024;
  static constexpr unsigned kInitialCapacity = 16, kGrowth = 8, kMaxSlots = 248;
  CSdtManager(CEventDispatcher* d, VantorSectionType type) : CSectionManager(d, 0, type, 0) {}
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t flush(unsigned short tsid, unsigned char sectionNumber) override;
  // tsid 0: every stored section. Otherwise the sections of that sub-table in section order
  // (index above 0: 0xC0020001; none: 0xC0020007).
  uint32_t getSection(const CSdt*** out, unsigned* count, unsigned short tsid, int index) override;
  unsigned storedSections();

 protected:
  CSectionManager* createMirror() override { return new (std::nothrow) CSdtManager(dispatcher_, type_); }
  uint32_t initializeOwn() override;
  void finalizeOwn() override;

 private:
  struct Slot {
    uint8_t bytes[kSectionSize];
    const uint8_t* address = bytes;
    uint32_t length = 0;
    CSdt view{&address, &length};
    uint16_t tsid() const { return static_cast<uint16_t>(address[3] << 8 | address[4]); }
    uint8_t version() const { return (address[5] >> 1) & 0x1F; }
    uint8_t number() const { return address[6]; }
  };
  // Drops slot i (buffer lock held); the last slot takes its place.
  void drop_locked(size_t i);

  std::vector<std::unique_ptr<Slot>> slots_;  // buffer_lock_; a slot's view stays where it is
  std::vector<const CSdt*> answer_;
};

class CSdtActualManager : public CSdtManager {
 public:
  explicit CSdtActualManager(CEventDispatcher* d) : CSdtManager(d, kSectionSdtActual) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x42, 0x0011, false); }
};

class CSdtOtherManager : public CSdtManager {
 public:
  explicit CSdtOtherManager(CEventDispatcher* d) : CSdtManager(d, kSectionSdtOther) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x46, 0x0011, false); }
};

// Kind 0: the reference NBIT (table id 0xC6, section type 28); kind 1: the message NBIT (0xC5,
// type 29).
class CNbitManager : public CSectionManager {
 public:
  CNbitManager(CEventDispatcher* d, int kind);
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, getTableID(), 0x0025, false); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t flush(unsigned short key, unsigned char sectionNumber) override;
  // The complete table: its view and 4; 0xC0020005 while it is not complete.
  uint32_t getSection(const CNbit** out) override;
  uint32_t flushInternal(const unsigned char* bytes, unsigned length, bool complete);
  uint8_t getTableID() const { return kind_ == 0 ? 0xC6 : kind_ == 1 ? 0xC5 : 0; }

 protected:
  CSectionManager* createMirror() override { return new (std::nothrow) CNbitManager(dispatcher_, kind_); }
  uint32_t initializeOwn() override;
  void finalizeOwn() override;

 private:
  const int kind_;
  uint32_t capacity_;
  std::unique_ptr<uint8_t[]> assembly_;
  const uint8_t* assembly_address_ = nullptr;
  uint32_t assembled_ = 0;
  uint8_t next_ = 0, last_ = 0, version_ = 0xFF;
  bool complete_ = false;
  std::unique_ptr<CNbit> view_;
};

// The sections of one linked description table (one original_service_id).
class CLdtArray : public IUContainerContent {
 public:
  explicit CLdtArray(uint16_t originalServiceId) : original_service_id_(originalServiceId) {}
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  uint32_t init(uint8_t last, uint8_t version);
  void fin();
  uint32_t insert(const unsigned char* section, unsigned length);

  uint16_t original_service_id_;
  uint8_t last_ = 0, version_ = 0xFF, count_ = 0;
  CLMutex lock_;
  std::unique_ptr<uint8_t[]> storage_;
  std::vector<const uint8_t*> address_;
  std::vector<uint32_t> length_;
  std::vector<std::unique_ptr<CLdt>> views_;
  std::vector<const CLdt*> view_pointers_;
};

class CLdtManager : public CSectionManager {
 public:
  static constexpr uint32_t kSlotSize = 4096;
  // key: the transport_stream_id whose LDT sections are kept.
  CLdtManager(CEventDispatcher* d, unsigned short transportStreamId)
      : CSectionManager(d, 0, kSectionLdt, transportStreamId) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0xC7, 0x0025, false); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t flush(unsigned short osid, unsigned char sectionNumber) override;
  // The views of that original_service_id (missing sections empty) and last_section_number + 1;
  // none: null and 0. Always 0.
  uint32_t getSection(const CLdt*** out, unsigned* count, unsigned short osid) override;

 protected:
  CSectionManager* createMirror() override { return new (std::nothrow) CLdtManager(dispatcher_, key_); }
  uint32_t initializeOwn() override;
  void finalizeOwn() override;

 private:
  CLdtArray* find_locked(uint16_t osid);
  CUList* arrays_ = nullptr;  // owning
  CLMutex lock_;
};
