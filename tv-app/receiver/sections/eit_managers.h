// The EIT section managers: present/following (types 6, 7 and the L-, N-, M- and W-EITs 31 to
// 34) keep one segment of a service; a schedule manager (types 8 to 15) is the head of a chain
// of 32 segment managers of one table id. CEitManagerDelegate does the segment bookkeeping:
// it stores the sections of its segment for one version and posts an update event for each
// new section of an incomplete segment and a partial event when the segment is complete.
#pragma once

#include <stdint.h>

#include <memory>

#include "tv-app/receiver/sections/section_manager.h"

class CEitManagerDelegate {
 public:
  static constexpr uint32_t kSlotSize = 4096;
  CEitManagerDelegate(CSectionManager* owner, CEventDispatcher* dispatcher, CLMutex* bufferLock,
                      VantorSectionType type, uint8_t segmentIndex, unsigned short key);
  ~CEitManagerDelegate();
  CEitManagerDelegate(const CEitManagerDelegate&) = delete;
  CEitManagerDelegate& operator=(const CEitManagerDelegate&) = delete;

  uint32_t initialize(IUList* observers);
  uint32_t finalize();
  void clear();  // buffer lock held
  uint32_t getSection(const CEit*** eits, unsigned* count);
  uint8_t getSegmentIndex() const { return segment_; }
  uint8_t getMaximumCountOfSections() const { return maximum_; }
  uint8_t getTableId() const { return table_id_; }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length);
  // Slot (sectionNumber & 7) as the flush hands it to the mirror; false when empty.
  bool slot(uint8_t sectionNumber, const uint8_t** bytes, uint32_t* length) const;
  uint8_t pendingMask() const { return pending_; }

 private:
  struct Slot {
    const uint8_t* address = nullptr;  // null while missing
    uint32_t length = 0;
    std::unique_ptr<CEit> view;
  };

  CSectionManager* owner_;
  CEventDispatcher* dispatcher_;
  CLMutex* buffer_lock_;
  unsigned short key_;
  uint8_t table_id_ = 0xFF;
  uint8_t maximum_ = 255;
  uint8_t segment_;
  std::unique_ptr<uint8_t[]> storage_;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<const CEit*[]> views_;
  uint8_t version_ = 0xFF;
  uint16_t stored_ = 0;
  uint8_t last_section_ = 0xFF;
  uint8_t pending_ = 0;
};

// Maximum sections and table id of an EIT section type (0xFF and 255 for any other type).
void EitSegmentShape(VantorSectionType type, uint8_t* tableId, uint8_t* maximum);
// PID of an EIT section type's filter.
unsigned short EitPid(VantorSectionType type);

class CEitManager : public CSectionManager {
 public:
  CEitManager(CEventDispatcher* d, uint8_t segmentIndex, VantorSectionType type, unsigned short serviceId);
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t flush(unsigned short key, unsigned char sectionNumber) override;
  uint32_t getSection(const CEit*** eits, unsigned* count) override;
  uint8_t getSegmentIndex() const { return delegate_.getSegmentIndex(); }
  uint8_t getMaximumCountOfSections() const { return delegate_.getMaximumCountOfSections(); }

 protected:
  CSectionManager* createMirror() override;
  uint32_t initializeOwn() override { return delegate_.initialize(observers_); }
  void finalizeOwn() override { delegate_.finalize(); }
  CEitManagerDelegate delegate_;
};

class CLEitManager : public CEitManager {
 public:
  CLEitManager(CEventDispatcher* d, uint8_t segmentIndex, unsigned short serviceId)
      : CEitManager(d, segmentIndex, kSectionLEit, serviceId) {}
};
class CNEitManager : public CEitManager {
 public:
  CNEitManager(CEventDispatcher* d, uint8_t segmentIndex, unsigned short serviceId)
      : CEitManager(d, segmentIndex, kSectionNEit, serviceId) {}
};
class CMEitManager : public CEitManager {
 public:
  CMEitManager(CEventDispatcher* d, uint8_t segmentIndex, unsigned short serviceId)
      : CEitManager(d, segmentIndex, kSectionMEit, serviceId) {}
};
class CWEitManager : public CEitManager {
 public:
  CWEitManager(CEventDispatcher* d, uint8_t segmentIndex, unsigned short serviceId)
      : CEitManager(d, segmentIndex, kSectionWEit, serviceId) {}
};

// One segment of a schedule table; the head (segment 0) owns the chain of segments 1 to 31
// and the filter. Every observer of the head observes all 32 segments.
class CEitScheduleManager : public CSectionManager {
 public:
  static constexpr uint8_t kSegments = 32;
  CEitScheduleManager(CEventDispatcher* d, uint8_t segmentIndex, VantorSectionType type, unsigned short serviceId);
  uint32_t initialize(bool mirror) override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t removeObserver(IEventObserver* observer) override;
  uint32_t setService(unsigned short serviceId) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t flush(unsigned short key, unsigned char sectionNumber) override;
  uint32_t getSection(const CEit*** eits, unsigned* count) override;
  uint8_t getSegmentIndex() const { return delegate_.getSegmentIndex(); }
  uint8_t getMaximumCountOfSections() const { return delegate_.getMaximumCountOfSections(); }
  CEitScheduleManager* next() { return next_.get(); }

 protected:
  CSectionManager* createMirror() override;
  uint32_t initializeOwn() override { return delegate_.initialize(observers_); }
  void finalizeOwn() override;

 private:
  CEitManagerDelegate delegate_;
  std::unique_ptr<CEitScheduleManager> next_;
};
