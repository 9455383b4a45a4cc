// Linked description collection: the LDT collector core component ("CoreArib::LdtCollector",
// id 18) follows the LDT sections of one stream and hands every complete LDT (one original
// service's table) to a collection observer; CVantorLdtScan is the observer the programme
// scanners use: one CVantorLdtArray of descriptions per original service id, rebuilt in place
// on each update, and an update handler told afterwards.
//
// Threads: LDT updates arrive on the section server's dispatcher; scanners read the arrays on
// their own threads. The scan's list mutex guards its list (getLdtArray callers hold it, see
// listLock), each array's mutex its descriptions, the state mutex the active flag. The update
// handler is called with no lock held.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/sections/section_manager.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribLdtCollector;

constexpr uint32_t kLdtCountZero = 0xC0040008u;
constexpr uint32_t kLdtNoMemory = 0xC004000Au;
constexpr uint32_t kLdtMaxDescriptors = 16;

class CCoreAribLdtCollectionObserver {
 public:
  // One complete LDT: its sections (in section order) and their count.
  virtual void update(uint16_t originalServiceId, const CLdt** sections, uint32_t count) = 0;
  virtual ~CCoreAribLdtCollectionObserver() = default;
};

class ICoreAribLdtCollector : public ICoreComponentBase {
 public:
  // `key` is what the LDT manager filters on: the transport stream id of the stream followed.
  // 0xC0030008 while collecting; a subscription failure is returned unchanged.
  virtual uint32_t start(uint16_t key, CCoreAribLdtCollectionObserver* observer) = 0;
  // 0xC0030008 while idle.
  virtual uint32_t stop() = 0;
};

class CCoreAribLdtEventListener : public IEventObserver {
 public:
  explicit CCoreAribLdtEventListener(CCoreAribLdtCollector* c) : collector_(c) {}
  uint32_t update(ISectionManager* manager, unsigned short originalServiceId, unsigned char) override;

 private:
  CCoreAribLdtCollector* collector_;
};

class CCoreAribLdtCollector : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  uint32_t start(uint16_t key, CCoreAribLdtCollectionObserver* observer);
  uint32_t stop();
  void update(uint16_t originalServiceId, const CLdt** sections, uint32_t count);

 private:
  CCoreAribLdtCollector(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribLdtCollector() override;

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CCoreAribLdtEventListener* listener_ = nullptr;
  CCoreAribLdtCollectionObserver* observer_ = nullptr;
  uint16_t key_ = 0xFFFF;
};

// One description: its id and copies of up to 16 of its descriptors (whatever their tags).
class CVantorLdtDescription : public IUContainerContent {
 public:
  CVantorLdtDescription(uint16_t descriptionId, uint32_t count) : descriptionId(descriptionId), count_(count) {}
  ~CVantorLdtDescription() override { clear(); }
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  // 0xC0040008 for a count of 0, 0xC004000A when memory is short.
  uint32_t alloc();
  void clear();
  uint32_t getCount() const { return count_; }
  CExtendedEventDescriptor* descriptor(uint32_t i) const { return i < count_ && block_ ? &block_[i] : nullptr; }

  const uint16_t descriptionId;

 private:
  uint32_t count_;
  CExtendedEventDescriptor* block_ = nullptr;
};

class CVantorLdtArray : public IUContainerContent {
 public:
  explicit CVantorLdtArray(uint16_t originalServiceId) : originalServiceId(originalServiceId) {}
  ~CVantorLdtArray() override { fin(); }
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint32_t init();
  void fin();
  // Rebuilds the descriptions from the sections; after a failure none are kept.
  uint32_t set(const CLdt** sections, uint32_t count);
  uint32_t getCountOfLdtDescription() const;
  CVantorLdtDescription* getDescriptionWith(uint16_t descriptionId) const;
  CLMutex* lock() { return &mutex_; }

  const uint16_t originalServiceId;

 private:
  void clearDescriptions();
  CLMutex mutex_;
  CUList* list_ = nullptr;  // owning
};

class CVantorLdtUpdateHandler {
 public:
  virtual void update(uint16_t originalServiceId) = 0;

 protected:
  ~CVantorLdtUpdateHandler() = default;
};

class CVantorLdtScan : public CCoreAribLdtCollectionObserver {
 public:
  explicit CVantorLdtScan(CVantorLdtUpdateHandler* handler) : handler_(handler) {}
  ~CVantorLdtScan() override { finalize(); }

  void update(uint16_t originalServiceId, const CLdt** sections, uint32_t count) override;
  uint32_t initialize();
  void finalize();
  // The array of that original service, or null; the caller holds listLock().
  CVantorLdtArray* getLdtArray(uint16_t originalServiceId);
  void clear();
  void setActive(bool active);
  CLMutex* listLock() { return &list_mutex_; }

 private:
  bool active();
  CLMutex state_mutex_;
  bool active_ = false;
  CLMutex list_mutex_;
  CUList* list_ = nullptr;  // owning
  CVantorLdtUpdateHandler* handler_;
};
