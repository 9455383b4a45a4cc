// The recording core component ("CoreArib::Record", id 9): starts and stops the platform
// layer's recorder. It holds the recorder while a platform layer is set and takes no lock of
// its own; the layer above calls it from one thread.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/platform/pd_devices.h"

class CCoreAribFactory;
class CSectionServer;

// Answered by start and stop without a platform recorder (not a failure).
constexpr uint32_t kCoreRecordNoRecorder = 3;

class ICoreAribRecord : public ICoreComponentBase {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
};

class CCoreAribRecord : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  void release() override { delete this; }
  bool isRunning() override { return running_; }
  // 0xC0030005 for a null layer; queries the recorder (none held when the query fails); 0.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  // 3 without a recorder; otherwise the recorder's result. start: running only on success;
  // stop: not running whatever the recorder answers.
  uint32_t start();
  uint32_t stop();

 private:
  CCoreAribRecord(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribRecord() override;

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  IPDRecorder* recorder_ = nullptr;
  uint8_t running_ = 0;
};
