// Managers of the tables kept as one section each (PAT, CAT, PMT, NIT, BIT, individual EMM
// messages, TOT, SDTT, DSM-CC DII and descriptor list) and the CDT manager with its six-slot
// set. Each fixes its buffer, section type and filter and answers its table view from its
// mirror; see section_manager.h for the life of a manager.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/dsmcc_views.h"
#include "tv-app/receiver/sections/section_manager.h"

// A manager whose table is one view over the base buffer. Subscribed managers answer from
// their mirror; the mirror answers its own view.
template <class View, class Base = CSectionManager>
class CViewSectionManager : public Base {
 public:
  using Base::Base;

 protected:
  uint32_t answerView(const View** out) {
    if (auto* m = static_cast<CViewSectionManager*>(this->mirror())) return m->answerView(out);
    if (!out) return kSectionNullArgument;
    *out = &view_;
    return 0;
  }
  View view_{&this->buffer_, &this->length_};
};

class CPatManager : public CViewSectionManager<CPat, CTimedSectionManager> {
 public:
  explicit CPatManager(CEventDispatcher* d) : CViewSectionManager(d, 1024, kSectionPat, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x00, 0x0000, false); }
  uint32_t getSection(const CPat** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

class CCatManager : public CViewSectionManager<CCat> {
 public:
  explicit CCatManager(CEventDispatcher* d) : CViewSectionManager(d, 1024, kSectionCat, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x01, 0x0001, false); }
  uint32_t getSection(const CCat** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

class CPmtManager : public CViewSectionManager<CPmt, CTimedSectionManager> {
 public:
  explicit CPmtManager(CEventDispatcher* d) : CViewSectionManager(d, 1024, kSectionPmt, 0) {}
  uint32_t setService(unsigned short) override { return 0; }
  // Replaces the PMT filter by one on `pid`; 0 or the failure.
  uint32_t setPid(unsigned short pid) override;
  uint32_t getSection(const CPmt** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

class CNitManager : public CViewSectionManager<CNit> {
 public:
  explicit CNitManager(CEventDispatcher* d) : CViewSectionManager(d, 1024, kSectionNit, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x40, 0x0010, false); }
  uint32_t getSection(const CNit** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

class CBitManager : public CViewSectionManager<CBit> {
 public:
  explicit CBitManager(CEventDispatcher* d) : CViewSectionManager(d, 4096, kSectionBit, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0xC4, 0x0024, false); }
  uint32_t getSection(const CBit** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

// Broadcaster mail addressed to this receiver: a section is kept when one of its entries
// carries a stored card id (no version check).
class CEmmIndividualMessageManager : public CViewSectionManager<CEmmIndividualMessage> {
 public:
  static constexpr unsigned kMaxCardIds = 8;
  explicit CEmmIndividualMessageManager(CEventDispatcher* d)
      : CViewSectionManager(d, 4096, kSectionEmmIndividual, 0) {}
  uint32_t setPid(unsigned short pid) override;
  uint32_t setCardId(unsigned long long* ids, unsigned count) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t getSection(const CEmmIndividualMessage** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;

 private:
  unsigned long long card_ids_[kMaxCardIds] = {};
  unsigned card_count_ = 0;  // buffer_lock_
};

// EMM common messages of one message id (the table id extension) on the EMM PID: setPid stores
// the PID, setMessageId (after it; 0xC0020008 before) replaces the filter by one on table id
// 0x85 and that id and forgets the section held. Sections of other ids are not taken.
class CEmmCommonMessageManager : public CViewSectionManager<CEmmCommonMessage> {
 public:
  explicit CEmmCommonMessageManager(CEventDispatcher* d) : CViewSectionManager(d, 4096, kSectionEmmCommon, 0) {}
  uint32_t setPid(unsigned short pid) override;
  uint32_t setMessageId(unsigned short id) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t getSection(const CEmmCommonMessage** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;

 private:
  unsigned short emm_pid_ = 0xFFFF;  // buffer_lock_
  unsigned short message_id_ = 0;    // buffer_lock_
  bool filtering_ = false;           // buffer_lock_: a message id was set
};

// Every TOT counts (no version check); observers hear a time-out after 10 s without one.
class CTotManager : public CViewSectionManager<CTot, CTimedSectionManager> {
 public:
  static constexpr unsigned kTimeoutMs = 10000;
  explicit CTotManager(CEventDispatcher* d);
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x73, 0x0014, false); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t getSection(const CTot** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

// The SDTT of one table id extension (the key) on the PID given at construction.
class CSdttManager : public CViewSectionManager<CSdtt> {
 public:
  CSdttManager(CEventDispatcher* d, unsigned short key, unsigned short pid, VantorSectionType type = kSectionSdtt)
      : CViewSectionManager(d, 4096, type, key), pid_filter_(pid) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0xC3, pid_filter_, false); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t getSection(const CSdtt** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
  const unsigned short pid_filter_;
};

class CSdttStrongManager : public CSdttManager {
 public:
  CSdttStrongManager(CEventDispatcher* d, unsigned short key) : CSdttManager(d, key, 0x0028, kSectionSdttStrong) {}

 protected:
  CSectionManager* createMirror() override;
};

// The DII of the carousel on the key PID; a DII with the stored transaction_id is a repeat.
class CDsmccDiiManager : public CViewSectionManager<CDsmccDii> {
 public:
  CDsmccDiiManager(CEventDispatcher* d, unsigned short pid) : CViewSectionManager(d, 4096, kSectionDsmccDii, pid) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x3B, key_, true, true); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t getSection(const CDsmccDii** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

// Every descriptor-list section of the key PID is kept and announced.
class CDsmccDescriptorListManager : public CViewSectionManager<CDsmccDescriptorList> {
 public:
  CDsmccDescriptorListManager(CEventDispatcher* d, unsigned short pid)
      : CViewSectionManager(d, 4096, kSectionDsmccDescriptorList, pid) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0x3D, key_, true, true); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t getSection(const CDsmccDescriptorList** out) override { return answerView(out); }

 protected:
  CSectionManager* createMirror() override;
};

// The six CDT sections (section numbers 0 to 5) of one download_data_id (the key), one version.
class CCdtManager : public CSectionManager {
 public:
  static constexpr unsigned kSlots = 6;
  CCdtManager(CEventDispatcher* d, unsigned short downloadDataId)
      : CSectionManager(d, 0, kSectionCdt, downloadDataId) {}
  uint32_t setPDLayer(IPDLayer* layer) override { return setPDLayerWithFilter(layer, 0xC8, 0x0029, false); }
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  uint32_t flush(unsigned short key, unsigned char sectionNumber) override;
  // `count` must hold 6 on entry.
  uint32_t getSection(const CCdt*** out, unsigned* count) override;

 protected:
  CSectionManager* createMirror() override;
  uint32_t initializeOwn() override;
  void finalizeOwn() override;

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    const uint8_t* address = nullptr;
    uint32_t length = 0;
    CCdt view{&address, &length};
  };
  static constexpr uint32_t kSlotSize = 4096;
  Slot slots_[kSlots];
  const CCdt* views_[kSlots] = {};
};
