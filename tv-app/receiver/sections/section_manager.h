// The section manager interface ISectionManager, the observer interface IEventObserver, and the
// manager base CSectionManager.
//
// A manager receives the sections of one section type and key from its PD-layer filter,
// keeps the latest accepted one, posts events to the dispatcher and serves the table from its
// mirror: a second object of its own class into which flush() copies the section an event
// names, on the dispatcher thread, just before the event is delivered. Observers therefore read
// a table that changes only between their deliveries.
//
// Lifetime: a manager lives from its creation by the section-type proxy until its last
// release(); the dispatcher and the PD layer outlive it. The last release drops the manager's
// queued events, withdraws the PD layer, ends the time-out thread and deletes the manager.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "tv-app/receiver/platform/pd_interfaces.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/sections/arib_views.h"
#include "tv-app/receiver/sections/event_dispatcher.h"
#include "tv-app/receiver/sections/section_result.h"
#include "tv-app/receiver/sections/table_views.h"

class CDsmccDdb;
class CDsmccDescriptorList;
class ISectionManager;

// One module of a DSM-CC carousel as its DII announces it.
struct DsmccModule {
  uint16_t module_id;
  uint8_t module_version;
  uint32_t module_size;
};

class IEventObserver : public IUContainerContent {
 public:
  // Observers compare equal only to themselves and have no order.
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  // The dispatcher ignores the results; an observer that needs no reaction answers 0.
  virtual uint32_t update(ISectionManager* manager, unsigned short key, unsigned char sectionNumber) = 0;
  virtual uint32_t timeout(ISectionManager*, unsigned short, unsigned char) { return 0; }
  virtual uint32_t recovery(ISectionManager*, unsigned short, unsigned char) { return 0; }
  virtual uint32_t partial(ISectionManager*, unsigned short, unsigned char) { return 0; }
};

class ISectionManager : public IUContainerContent {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  ~ISectionManager() override = default;
  virtual uint32_t initialize(bool mirror) = 0;
  virtual uint32_t finalize() = 0;
  virtual uint32_t setPDLayer(IPDLayer* layer) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual uint32_t setService(unsigned short serviceId) = 0;
  virtual uint32_t setPid(unsigned short pid) = 0;
  virtual uint32_t flush(unsigned short key, unsigned char sectionNumber) = 0;
  virtual uint32_t getSectionType(VantorSectionType* out) = 0;
  virtual uint32_t getSection(const CPat** out) = 0;
  virtual uint32_t getSection(const CCat** out) = 0;
  virtual uint32_t getSection(const CPmt** out) = 0;
  virtual uint32_t getSection(const CNit** out) = 0;
  virtual uint32_t getSection(const CSdt*** out, unsigned* count, unsigned short key, int index) = 0;
  virtual uint32_t getSection(const CEmmIndividualMessage** out) = 0;
  virtual uint32_t getSection(const CEmmCommonMessage** out) = 0;
  virtual uint32_t getSection(const CTot** out) = 0;
  virtual uint32_t getSection(const CBit** out) = 0;
  virtual uint32_t getSection(const CSdtt** out) = 0;
  virtual uint32_t getSection(const CCdt*** out, unsigned* count) = 0;
  virtual uint32_t getSection(const CEit*** out, unsigned* count) = 0;
  virtual uint32_t getSection(const CDsmccDii** out) = 0;
  virtual uint32_t getSection(const CDsmccDdb*** out, unsigned* count, unsigned short key, int index) = 0;
  virtual uint32_t getSection(const CDsmccDescriptorList** out) = 0;
  virtual uint32_t getSection(const CNbit** out) = 0;
  virtual uint32_t getSection(const CLdt*** out, unsigned* count, unsigned short key) = 0;
  virtual uint32_t addObserver(IEventObserver* observer) = 0;
  virtual uint32_t removeObserver(IEventObserver* observer) = 0;
  virtual uint32_t setCardId(unsigned long long* ids, unsigned count) = 0;
  virtual uint32_t setMessageId(unsigned short id) = 0;
  virtual uint32_t setModuleInfo(DsmccModule* modules, unsigned short count, unsigned short blockSize) = 0;
  virtual unsigned short key() = 0;
};

class CSectionManager : public ISectionManager, public IPDFilterObserver, public CLThread {
 public:
  CSectionManager(CEventDispatcher* dispatcher, uint32_t bufferSize, VantorSectionType type, unsigned short key);
  ~CSectionManager() override;

  uint32_t addRef() override;
  uint32_t release() override;
  uint32_t getRefCount() override;
  // Builds the mirror (with false), then the base: buffer, observer list, time-out thread.
  uint32_t initialize(bool mirror) override;
  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t setService(unsigned short) override { return 0; }
  uint32_t setPid(unsigned short) override { return 1; }
  uint32_t flush(unsigned short key, unsigned char sectionNumber) override;
  uint32_t getSectionType(VantorSectionType* out) override;
  uint32_t getSection(const CPat**) override { return kSectionNotSupported; }
  uint32_t getSection(const CCat**) override { return kSectionNotSupported; }
  uint32_t getSection(const CPmt**) override { return kSectionNotSupported; }
  uint32_t getSection(const CNit**) override { return kSectionNotSupported; }
  uint32_t getSection(const CSdt***, unsigned*, unsigned short, int) override { return kSectionNotSupported; }
  uint32_t getSection(const CEmmIndividualMessage**) override { return kSectionNotSupported; }
  uint32_t getSection(const CEmmCommonMessage**) override { return kSectionNotSupported; }
  uint32_t getSection(const CTot**) override { return kSectionNotSupported; }
  uint32_t getSection(const CBit**) override { return kSectionNotSupported; }
  uint32_t getSection(const CSdtt**) override { return kSectionNotSupported; }
  uint32_t getSection(const CCdt***, unsigned*) override { return kSectionNotSupported; }
  uint32_t getSection(const CEit***, unsigned*) override { return kSectionNotSupported; }
  uint32_t getSection(const CDsmccDii**) override { return kSectionNotSupported; }
  uint32_t getSection(const CDsmccDdb***, unsigned*, unsigned short, int) override { return kSectionNotSupported; }
  uint32_t getSection(const CDsmccDescriptorList**) override { return kSectionNotSupported; }
  uint32_t getSection(const CNbit**) override { return kSectionNotSupported; }
  uint32_t getSection(const CLdt***, unsigned*, unsigned short) override { return kSectionNotSupported; }
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t removeObserver(IEventObserver* observer) override;
  uint32_t setCardId(unsigned long long*, unsigned) override { return 1; }
  uint32_t setMessageId(unsigned short) override { return 1; }
  uint32_t setModuleInfo(DsmccModule*, unsigned short, unsigned short) override { return 1; }
  unsigned short key() override { return key_; }

  bool operator==(const IUContainerContent&) const override { return false; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  // A section from the filter: version check, copy, recovery and update events.
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;
  unsigned task() override;
  // Starts nothing (managers without a time-out thread); true.
  bool run(ePriority) override { return true; }

  // Posts one event to every observer (observer-list lock taken).
  void postToObservers(CEventDispatcher::eEventType kind, uint16_t key, uint8_t sectionNumber);
  // Number of observers (tests and the probe read it).
  uint32_t observerCount();
  unsigned timeoutMs();
  // Ends the time-out thread (finalize and the last release do it first).
  void endTimeoutThread();

 protected:
  // A new object of the same class with the same arguments (the mirror).
  virtual CSectionManager* createMirror() = 0;
  // The class's own set-up after the base initialisation (mirror or not); 0 or a failure.
  virtual uint32_t initializeOwn() { return 0; }
  virtual void finalizeOwn() {}

  // Replaces the filter: table id byte only, started on `pid`.
  uint32_t createFilter(IPDFilterObserver* observer, unsigned char tableId, unsigned short pid, bool flag);
  // Creates and starts a filter with the given arrays (the EMM filter uses its own).
  uint32_t createFilterWith(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                            const unsigned char* mode, unsigned short pid, bool flag);
  // Base setPDLayer, then createFilter; a failed filter withdraws the layer again.
  uint32_t setPDLayerWithFilter(IPDLayer* layer, unsigned char tableId, unsigned short pid, bool flag,
                                bool keepLayerOnFailure = false);
  // Restarts the time-out clock and answers whether a time-out had happened (flag cleared).
  bool restartTimeout();
  // Logs and answers true when the section is shorter than its header says it must be.
  bool tooShort(const unsigned char* section, unsigned length, unsigned need);
  // Copies into the base buffer (buffer lock); kSectionTooLong when it does not fit.
  uint32_t store(const unsigned char* section, unsigned length);

  CSectionManager* mirror() { return mirror_.get(); }
  bool isMirror() const { return !has_mirror_; }
  bool hasBuffered() const { return length_ != 0; }
  const IPDSectionFilter* filter() const { return filter_; }

  CEventDispatcher* dispatcher_;
  const VantorSectionType type_;
  const unsigned short key_;
  uint32_t buffer_size_;
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* buffer_ = nullptr;
  uint32_t length_ = 0;
  CSection section_{&buffer_, &length_};
  CLMutex buffer_lock_;
  CLMutex observer_lock_;
  CUList* observers_ = nullptr;
  IPDSectionDemuxer* demuxer_ = nullptr;
  IPDSectionFilter* filter_ = nullptr;
  std::atomic<unsigned short> pid_{0x1FFF};  // the PID the filter was started on (for log lines)
  CLMutex timeout_lock_;
  unsigned timeout_ = 5000;
  CLSignal timeout_signal_;
  bool timed_out_ = false;

 private:
  std::atomic<uint32_t> references_{1};
  std::unique_ptr<CSectionManager> mirror_;
  bool has_mirror_ = false;
  bool initialized_ = false;
};

// Time-out length of a manager whose thread runs (PAT, PMT, TOT): reads the demuxer's for PAT
// and PMT in setPDLayer.
class CTimedSectionManager : public CSectionManager {
 public:
  using CSectionManager::CSectionManager;
  // Starts the time-out thread.
  bool run(ePriority priority) override { return CLThread::run(priority); }
};
