// The data-broadcast browser of the Vantor layer (CVantorBrowser): exposes the DSM-CC carousel
// component to the data-broadcast viewer. Its operations are forwarded to the component; the
// component's notifications 0-3 (PMT, DII, DDB, descriptor list updated) come back as the
// layer's notifications 30-33, posted on the layer's centre while the browser is started.
// Beside it: the two checks of ARIB synchronised PES data that the caption decoder uses (the
// video picture record CVantorVideoPictureInfo lives with the platform's devices,
// tv-app/receiver/platform/pd_devices.h).
//
// Threads: the callbacks run on the DSM-CC component's posting thread (the section server's
// dispatcher); start and stop come from the receiver control's thread, so the started flag is
// atomic. The layer's centre and the factory outlive the browser's initialize..finalize span.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class ICoreAribDsmcc;

constexpr uint32_t kVantorNoObject = 0xC0040005u;
constexpr uint32_t kVantorNoMemory = 0xC004000Au;
constexpr uint32_t kVantorNoComponent = 0xC0040021u;

// The layer's notification types of the browser.
enum : uint32_t {
  kVantorBrowserPmtUpdated = 30,
  kVantorBrowserDiiUpdated = 31,
  kVantorBrowserDdbUpdated = 32,
  kVantorBrowserDescriptorListUpdated = 33,
};

class IVantorBrowser {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorBrowser() = default;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t startCollect() = 0;
  virtual uint32_t stopCollect() = 0;
  virtual uint32_t subscribe(uint16_t pid) = 0;
  virtual uint32_t unsubscribe(uint16_t pid) = 0;
  virtual uint32_t getPmtSize(unsigned* size, uint16_t key) = 0;
  virtual uint32_t getDsmccDiiSize(unsigned* size, uint16_t pid) = 0;
  virtual uint32_t getDsmccDdbSize(unsigned* size, uint16_t pid, uint16_t moduleId) = 0;
  virtual uint32_t getDsmccDescriptorListSize(unsigned* size, uint16_t pid) = 0;
  virtual uint32_t copyPmtData(uint8_t* buffer, unsigned* size, uint16_t key) = 0;
  virtual uint32_t copyDsmccDiiData(uint8_t* buffer, unsigned* size, uint16_t pid) = 0;
  virtual uint32_t copyDsmccDdbData(uint8_t* buffer, unsigned* size, uint16_t pid, uint16_t moduleId) = 0;
  virtual uint32_t copyDsmccDescriptorListData(uint8_t* buffer, unsigned* size, uint16_t pid) = 0;
};

class CVantorBrowser : public IVantorBrowser, public CVantorUnknown {
 public:
  explicit CVantorBrowser(CVantorStatus* status) : CVantorUnknown(status) {}
  ~CVantorBrowser() override { finalize(); }

  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }

  // Keeps the centre, makes the notification, takes the DSM-CC component (type {0, 15}) and
  // registers the four callbacks on its centre.
  uint32_t initialize(ICoreFactory* factory, CUNotificationCenter* centre);
  // Withdraws the callbacks (so that the component never calls a browser that is gone) and
  // deletes the notification; 0.
  uint32_t finalize();

  uint32_t start() override;
  uint32_t stop() override;
  uint32_t startCollect() override;
  uint32_t stopCollect() override;
  uint32_t subscribe(uint16_t pid) override;
  uint32_t unsubscribe(uint16_t pid) override;
  uint32_t getPmtSize(unsigned* size, uint16_t key) override;
  uint32_t getDsmccDiiSize(unsigned* size, uint16_t pid) override;
  uint32_t getDsmccDdbSize(unsigned* size, uint16_t pid, uint16_t moduleId) override;
  uint32_t getDsmccDescriptorListSize(unsigned* size, uint16_t pid) override;
  uint32_t copyPmtData(uint8_t* buffer, unsigned* size, uint16_t key) override;
  uint32_t copyDsmccDiiData(uint8_t* buffer, unsigned* size, uint16_t pid) override;
  uint32_t copyDsmccDdbData(uint8_t* buffer, unsigned* size, uint16_t pid, uint16_t moduleId) override;
  uint32_t copyDsmccDescriptorListData(uint8_t* buffer, unsigned* size, uint16_t pid) override;

 private:
  static void onPmt(void* self, IUNotification* n) { static_cast<CVantorBrowser*>(self)->forward(30, n); }
  static void onDii(void* self, IUNotification* n) { static_cast<CVantorBrowser*>(self)->forward(31, n); }
  static void onDdb(void* self, IUNotification* n) { static_cast<CVantorBrowser*>(self)->forward(32, n); }
  static void onList(void* self, IUNotification* n) { static_cast<CVantorBrowser*>(self)->forward(33, n); }
  void forward(uint32_t type, IUNotification* n);

  CUNotificationCenter* centre_ = nullptr;
  CUNotification* notification_ = nullptr;
  ICoreAribDsmcc* dsmcc_ = nullptr;
  IUNotificationCenter* dsmcc_centre_ = nullptr;
  std::atomic<bool> started_{false};
};

// ARIB STD-B24 synchronised / asynchronous PES data. checkValidity: -1 for a null pointer or
// zero length; otherwise *result = 0 when the data identifier is 0x80 or 0x81 and the data
// holds its header ((byte 2 & 0x0F) + 3 bytes), else -1; answers 0.
int32_t SynchronizedPesData_checkValidity(const uint8_t* data, uint32_t length, int32_t* result);
// The data bytes after the header: 0 with at least one byte, 1 (null address, count 0) with
// none or when the header does not fit; -1 for a null argument or zero length.
int32_t SynchronizedPesData_getSynchronizedPesDataByte(const uint8_t* data, uint32_t length, uint8_t** bytes,
                                                       uint32_t* count);
