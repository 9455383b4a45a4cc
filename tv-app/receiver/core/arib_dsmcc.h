// The DSM-CC data carousel core component ("CoreArib::Dsmcc", id 15). It watches the selected
// service's PMT for carousel streams (stream type 0x0D without a data component descriptor, or
// with data component id 0x07, 0x09, 0x0B, 0x0C or 0x0D) and, for each stream it follows, keeps
// raw copies of the latest DII, the DSM-CC descriptor list and each announced module's DDB
// sections (complete sections concatenated in block order), handed out by size-then-copy
// calls. Notifications: 0 a PMT was taken (value: its programme number), 1 a DII for a
// followed PID (the PID), 2 a module's data taken (PID | module id << 16), 3 a descriptor list
// taken (the PID).
//
// Threads: section events arrive on the section server's dispatcher, calls on the clients'
// threads. The component mutex (recursive) guards everything; notifications are posted under
// it, so observers may call the size and copy operations from inside them. Subscriptions that
// a PMT, stop or stopCollect cause are made after it is released.
//
// While a platform layer is set the component holds its recorder and tells it which PIDs
// carry DSM-CC data (each PMT's carousel streams; none after stop), so that recordings keep
// them.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"

class CCoreAribFactory;
class CSectionServer;

constexpr uint32_t kDsmccNotRunning = 0x40030006u;   // also: conflicts with collecting
constexpr uint32_t kDsmccNotFollowed = 0x40030004u;
constexpr uint32_t kDsmccRunning = 0xC0030006u;      // also: no PMT copy
constexpr uint32_t kDsmccRecorderHeld = 0xC0030005u;

// The DDB message fields (big-endian) of a DSM-CC DownloadDataBlock; each answers 0 with the
// value, or -1 when the message is too short or (checkValidity) malformed.
int32_t DDB_checkValidity(const uint8_t* message, uint32_t length);
int32_t DDB_getAdaptationLength(const uint8_t* message, uint32_t length, uint8_t* out);
int32_t DDB_getMessageLength(const uint8_t* message, uint32_t length, uint16_t* out);
int32_t DDB_getDownloadId(const uint8_t* message, uint32_t length, uint32_t* out);
int32_t DDB_getModuleId(const uint8_t* message, uint32_t length, uint16_t* out);
int32_t DDB_getModuleVersion(const uint8_t* message, uint32_t length, uint8_t* out);
int32_t DDB_getBlockNumber(const uint8_t* message, uint32_t length, uint16_t* out);
// The block data after the adaptation header: start and length M - A - 6.
int32_t DDB_getBlockData(const uint8_t* message, uint32_t length, const uint8_t** data, uint32_t* size);

class ICoreAribDsmcc : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() const = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t startCollect() = 0;
  virtual uint32_t stopCollect() = 0;
  virtual uint32_t subscribe(uint16_t pid) = 0;
  virtual uint32_t unsubscribe(uint16_t pid) = 0;
  virtual uint32_t subscribe(uint8_t tag) = 0;
  virtual uint32_t unsubscribe(uint8_t tag) = 0;
  virtual uint32_t getPmtSize(uint32_t* size, uint16_t key) const = 0;
  virtual uint32_t getDsmccDiiSize(uint32_t* size, uint16_t pid) = 0;
  virtual uint32_t getDsmccDdbSize(uint32_t* size, uint16_t pid, uint16_t moduleId) = 0;
  virtual uint32_t getDsmccDescriptorListSize(uint32_t* size, uint16_t pid) = 0;
  virtual uint32_t copyPmtData(uint8_t* buffer, uint32_t* size, uint16_t key) = 0;
  virtual uint32_t copyDsmccDiiData(uint8_t* buffer, uint32_t* size, uint16_t pid) = 0;
  virtual uint32_t copyDsmccDdbData(uint8_t* buffer, uint32_t* size, uint16_t pid, uint16_t moduleId) = 0;
  virtual uint32_t copyDsmccDescriptorListData(uint8_t* buffer, uint32_t* size, uint16_t pid) = 0;
  virtual uint32_t getDsmccDiiSize(uint32_t* size, uint8_t tag) = 0;
  virtual uint32_t getDsmccDdbSize(uint32_t* size, uint8_t tag, uint16_t moduleId) = 0;
  virtual uint32_t copyDsmccDiiData(uint8_t* buffer, uint32_t* size, uint8_t tag) = 0;
  virtual uint32_t copyDsmccDdbData(uint8_t* buffer, uint32_t* size, uint8_t tag, uint16_t moduleId) = 0;
};

class ICoreAribDsmccUpdate {
 public:
  virtual uint32_t updatePmt(ISectionManager* manager, uint16_t key) = 0;
  virtual uint32_t updateDsmccDii(ISectionManager* manager, uint16_t key) = 0;
  virtual uint32_t updateDsmccDdb(ISectionManager* manager, uint16_t moduleId) = 0;
  virtual uint32_t updateDsmccDescriptorList(ISectionManager* manager, uint16_t key) = 0;

 protected:
  ~ICoreAribDsmccUpdate() = default;
};

// A listener forwarding its update events to one operation of the update side.
class CCoreAribDsmccEventListener : public IEventObserver {
 public:
  typedef uint32_t (ICoreAribDsmccUpdate::*Operation)(ISectionManager*, uint16_t);
  CCoreAribDsmccEventListener(ICoreAribDsmccUpdate* target, Operation operation)
      : target_(target), operation_(operation) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char) override {
    return (target_->*operation_)(manager, key);
  }

 private:
  ICoreAribDsmccUpdate* target_;
  Operation operation_;
};

class CCoreAribDsmcc : public CCoreComponentBase, public ICoreAribDsmccUpdate {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  static constexpr unsigned kCarouselRoom = 32;
  static constexpr unsigned kMaxStreams = 31;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;
  // Queries the layer's recorder (none held when the query fails); 0xC0030005 when one is
  // already held; 0.
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Releases the recorder; 0.
  uint32_t unsetPDLayer() override;

  IUNotificationCenter* getNotificationCenter() const { return center_.get(); }
  uint32_t start();
  uint32_t stop();
  uint32_t startCollect();
  uint32_t stopCollect();
  uint32_t subscribe(uint16_t pid);
  uint32_t unsubscribe(uint16_t pid);
  uint32_t subscribeTag(uint8_t tag);
  uint32_t unsubscribeTag(uint8_t tag);
  uint32_t getPmtSize(uint32_t* size, uint16_t key);
  uint32_t getDsmccDiiSize(uint32_t* size, uint16_t pid);
  uint32_t getDsmccDdbSize(uint32_t* size, uint16_t pid, uint16_t moduleId);
  uint32_t getDsmccDescriptorListSize(uint32_t* size, uint16_t pid);
  uint32_t copyPmtData(uint8_t* buffer, uint32_t* size, uint16_t key);
  uint32_t copyDsmccDiiData(uint8_t* buffer, uint32_t* size, uint16_t pid);
  uint32_t copyDsmccDdbData(uint8_t* buffer, uint32_t* size, uint16_t pid, uint16_t moduleId);
  uint32_t copyDsmccDescriptorListData(uint8_t* buffer, uint32_t* size, uint16_t pid);
  // The PID of a component tag of the latest PMT (false when the tag is not there).
  bool pidOfTag(uint8_t tag, uint16_t* pid);

  uint32_t updatePmt(ISectionManager* manager, uint16_t key) override;
  uint32_t updateDsmccDii(ISectionManager* manager, uint16_t key) override;
  uint32_t updateDsmccDdb(ISectionManager* manager, uint16_t moduleId) override;
  uint32_t updateDsmccDescriptorList(ISectionManager* manager, uint16_t key) override;

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    bool present() const { return bytes != nullptr; }
    bool assign(const uint8_t* data, uint32_t n);  // false when memory is short
    void clear() {
      bytes.reset();
      size = 0;
    }
  };
  struct DdbNode {
    Buffer data;
    uint32_t size = 0;
    uint16_t moduleId = 0;
    uint8_t announced = 0, held = 0;
  };
  struct DsmccInfo {
    Buffer dii;
    std::vector<DdbNode> modules;
    uint16_t diiModules = 0;
    Buffer descriptorList;
    uint16_t pid = 0x1FFF;
  };
  struct Tag {
    uint16_t pid;
    uint8_t tag;
  };

  CCoreAribDsmcc(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribDsmcc() override;
  void destroyParts();
  DsmccInfo* find(uint16_t pid);
  void post(uint32_t type, uint32_t value);
  uint32_t subscribePid(uint16_t pid);
  uint32_t unsubscribePid(uint16_t pid);
  uint32_t sizeOf(const Buffer* data, uint32_t* size);
  uint32_t copyOf(const Buffer* data, uint8_t* buffer, uint32_t* size);
  const Buffer* moduleData(uint16_t pid, uint16_t moduleId, uint32_t* size);

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CLMutex mutex_;
  IPDRecorder* recorder_ = nullptr;  // mutex_; one reference held
  std::unique_ptr<CUNotificationCenter> center_;
  std::unique_ptr<CUNotification> notification_;
  std::unique_ptr<CCoreAribDsmccEventListener> pmt_listener_, dii_listener_, ddb_listener_, list_listener_;
  bool running_ = false, collecting_ = false;
  uint16_t key_ = 0x1FFF;
  Buffer pmt_;
  std::vector<DsmccInfo> carousels_;  // at most kCarouselRoom
  std::vector<Tag> tags_;             // at most kMaxStreams
};
