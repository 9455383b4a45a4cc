// The filter-observer proxy: one per section type inside the section server. It owns the
// managers of its type (one per key, in subscription order), hands them the PD layer, and
// lets them share one filter of the real demuxer: the proxy is that filter's observer and
// passes every section to each manager. Types 21, 22, 23, 28 and 29 get the real PD layer
// instead, so each of their managers has its own filter.
//
// Locking: a proxy mutex guards the managers list around every walk and change. It is never
// held while a call waits for the dispatcher (a manager's release or removeObserver), so an
// observer may subscribe from inside a delivery. A manager leaves the list before it is
// released. The shared filter starts with the first manager's start and stops with the last
// one's stop.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver/sections/section_manager.h"

class CFilterObserverProxy : public IPDFilterObserver, public IUContainerContent, public IPDLayer,
                             public IPDSectionDemuxer {
 public:
  CFilterObserverProxy();
  ~CFilterObserverProxy() override;

  uint32_t initialize();
  // Deletes the managers list; managers still in it are not released.
  uint32_t finalize();
  uint32_t subscribe(VantorSectionType type, IEventObserver* observer, unsigned short key, CEventDispatcher* dispatcher);
  uint32_t unsubscribe(VantorSectionType type, IEventObserver* observer, unsigned short key);
  uint32_t setPDLayer(IPDLayer* layer);
  uint32_t unsetPDLayer();
  uint32_t setService(unsigned short serviceId);
  uint32_t setPid(unsigned short pid);
  uint32_t setCardId(unsigned long long* ids, unsigned count);
  uint32_t setMessageId(unsigned short id);
  uint32_t setModuleInfo(unsigned short key, DsmccModule* modules, unsigned short count, unsigned short blockSize);
  uint32_t getObserverNum();
  // The manager of a key with one reference added (null when none); the caller releases it.
  ISectionManager* findManager(unsigned short key);

  // IPDFilterObserver: a section of the shared filter reaches every manager.
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) override;

  bool operator==(const IUContainerContent&) const override { return false; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint32_t addRef() override;
  uint32_t release() override;
  uint32_t getRefCount() override;

  // IPDLayer: only the section demuxer (the proxy itself).
  uint32_t queryIPDStreamer(IPDStreamer**) override { return kSectionNotSupported; }
  uint32_t queryIPDRecorder(IPDRecorder**) override { return kSectionNotSupported; }
  uint32_t queryIPDVideoDecoder(VantorMediaType, IPDVideoDecoder**) override { return kSectionNotSupported; }
  uint32_t queryIPDAudioDecoder(VantorMediaType, IPDAudioDecoder**) override { return kSectionNotSupported; }
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override { return kSectionNotSupported; }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder**) override { return kSectionNotSupported; }
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override;
  uint32_t queryIPDTuner(IPDTuner**) override { return kSectionNotSupported; }
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl**) override { return kSectionNotSupported; }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl**) override { return kSectionNotSupported; }
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override { return kSectionNotSupported; }

  // IPDSectionDemuxer: the shared filter over the real demuxer.
  uint32_t getCrcCheckCapability(bool* capable) override;
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                        const unsigned char* mode, VantorSectionType type, IPDSectionFilter** out) override;
  uint32_t destroyFilter(IPDSectionFilter* filter) override;
  uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool flag) override;
  uint32_t stopFilter(IPDSectionFilter* filter) override;
  uint32_t setPcrPid(unsigned short pid) override;
  uint32_t getSectionTimeout(unsigned& ms) override;

  uint32_t filterUseCount() const { return filter_uses_.load(); }

 private:
  // The entry of a key (managers lock held); null when none.
  ISectionManager* find_locked(unsigned short key);
  ISectionManager* create(VantorSectionType type, unsigned short key, CEventDispatcher* dispatcher);
  IPDLayer* layer_for_managers() { return real_layer_ ? layer_ : static_cast<IPDLayer*>(this); }
  template <typename Call>
  uint32_t each(Call call);

  std::atomic<uint32_t> references_{1};
  CUList* managers_ = nullptr;  // non-owning, managers_lock_
  CLMutex managers_lock_;
  IPDLayer* layer_ = nullptr;
  IPDSectionDemuxer* demuxer_ = nullptr;
  CLMutex filter_lock_;  // the shared filter and its counts
  IPDSectionFilter* shared_filter_ = nullptr;
  std::atomic<uint32_t> filter_uses_{0};
  uint32_t filter_starts_ = 0;
  unsigned short service_id_ = 0;
  bool real_layer_ = false;
};
