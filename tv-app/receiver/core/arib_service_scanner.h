// The service scanner core component ("CoreArib::ServiceScanner", id 3): for one broadcast type
// at a time it turns the NIT's service lists into channel records, takes service names from the
// SDT actual (and, on satellites, the SDTs other) and broadcaster information from the BIT, and
// merges them into the records on a 500 ms timer. Each stage is posted as a progress bit
// (type 0: 1 NIT, 2 SDT actual names, 4 SDT other names, 8 BIT) or a failure (type 1).
//
// Threads: NIT, SDT and BIT handling run on the section server's dispatcher thread, the merge
// on the timer's thread; both hold the list mutex, which readers of list() take with lock().
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/event_dispatcher.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

class CCoreAribFactory;
class CSectionServer;
class CNit;
class CSdt;
class CBit;
class CCoreAribServiceScanner;

// One remote-control number for a service id (the caller's table; not copied).
struct RemoconTable {
  uint32_t remocon_number;
  uint16_t service_id;
};

constexpr uint32_t kScannerNitRejected = 0xC0030007u;

class ICoreAribServiceScanner : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() const = 0;
  virtual uint32_t start(VantorBroadcastType type) = 0;
  virtual uint32_t stop() = 0;
  // The result list; read it between lock and unlock.
  virtual const IUList* list() const = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual uint32_t setRemoconTable(const RemoconTable* table, uint32_t count) = 0;
};

class CCoreAribServiceScannerSectionEventListener : public IEventObserver {
 public:
  explicit CCoreAribServiceScannerSectionEventListener(CCoreAribServiceScanner* scanner) : scanner_(scanner) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char sectionNumber) override;
  bool operator==(const IUContainerContent& other) const override { return this == &other; }

 private:
  CCoreAribServiceScanner* scanner_;
};

class CCoreAribServiceScanner : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  // Progress bits (notification type 0).
  static constexpr uint8_t kNitTaken = 1, kSdtActualTaken = 2, kSdtOtherTaken = 4, kBitTaken = 8;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  IUNotificationCenter* getNotificationCenter() const { return center_; }
  uint32_t start(VantorBroadcastType type);
  uint32_t stop();
  const IUList* list() const { return result_; }
  void lock() { list_mutex_.lock(); }
  void unlock() { list_mutex_.unlock(); }
  uint32_t setRemoconTable(const RemoconTable* table, uint32_t count);

  // Dispatcher thread.
  void handleNit(const CNit* nit);
  void handleSdtActual(const CSdt* sdt);
  void handleSdtOther(const CSdt* const* sdts, unsigned count);
  void handleBit(const CBit* bit);
  // Timer thread (also called directly by tests that do not want to wait for a period).
  void merge();

 private:
  CCoreAribServiceScanner(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribServiceScanner() override;
  void destroyParts();
  void unsubscribeAll();
  void post(uint32_t type, uint32_t value);
  void setFlag(uint8_t flag);
  void clearFlag(uint8_t flag);
  bool hasFlag(uint8_t flag);
  uint32_t remoconNumber(uint16_t serviceId) const;
  // Appends records for the services of one SDT; 0 or the failure.
  uint32_t fillFromSdt(const CSdt* sdt, CUList* list);
  // Copies the names of `from` into the first matching result records; true when one matched.
  bool mergeNames(const CUList* from);
  static void timerCallback(void* self);

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CUNotificationCenter* center_ = nullptr;
  CUNotification* progress_ = nullptr;
  CUNotification* failure_ = nullptr;
  CCoreAribServiceScannerSectionEventListener* listener_ = nullptr;
  CLTimer* timer_ = nullptr;
  VantorBroadcastType type_ = -1;
  CUList* result_ = nullptr;
  CUList* sdt_actual_ = nullptr;
  CUList* sdt_other_ = nullptr;
  CUList* bit_ = nullptr;
  uint8_t flags_ = 0;
  CLMutex flags_mutex_;
  bool running_ = false;
  bool subscribing_ = false;  // start made subscriptions that fin must undo (the caller's thread)
  CLMutex list_mutex_;
  const RemoconTable* remocon_ = nullptr;
  uint32_t remocon_count_ = 0;
};
