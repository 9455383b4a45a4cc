// The Vantor layer: the receiver library's outer interface. VantorRoot makes a layer;
// CVantorLayer::initialize creates, over one core factory and one notification centre, the
// layer objects the receiver control queries (preference manager, streams, scanners), all
// sharing the layer's busy status so that one activity runs at a time.
//
// Calling order: createVantorLayer, initialize, setPDLayer, queries and use, unsetPDLayer (after
// every activity stopped), finalize, release.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

constexpr uint32_t kVantorNotificationTypes = 45;

class CVantorPreferenceManager;
class CVantorLiveStream;
class CVantorStoredStream;
class CVantorChannelScanner;
class CVantorStreamInformation;
class CVantorBoardScanner;
class CVantorPresentation;
class CVantorDownloader;
class CVantorProgramScanner;

// The layer objects another module provides (presentation, stream information, downloader)
// and the ones queried through their own interfaces.
class IVantorLiveStream;
class IVantorStoredStream;
class IVantorDownloader;

class IVantorLayer : public IVantorUnknown {
 public:
  virtual uint32_t initialize(VantorStandard standard) = 0;
  virtual uint32_t finalize() = 0;
  virtual uint32_t setPDLayer(IPDLayer* pd) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  // Each query: 0xC0040004 for a null out; the object with one reference counted up and 0, or
  // null and 0xC0040003 when the layer has none.
  virtual uint32_t queryPreferenceManager(IVantorPreferenceManager** out) = 0;
  virtual uint32_t queryLiveStreamInterface(IVantorLiveStream** out) = 0;
  virtual uint32_t queryStoredStreamInterface(IVantorStoredStream** out) = 0;
  virtual uint32_t queryChannelScannerInterface(IVantorChannelScanner** out) = 0;
  virtual uint32_t queryProgramScannerInterface(IVantorProgramScanner** out) = 0;
  virtual uint32_t queryDownloaderInterface(IVantorDownloader** out) = 0;
  virtual uint32_t queryBoardScannerInterface(IVantorBoardScanner** out) = 0;
};

class VantorRoot {
 public:
  // 0 with a new layer (one reference), or 0xC004000A.
  static uint32_t createVantorLayer(IVantorLayer** out);
  // A use count; the list is not read. Both answer 0.
  static uint32_t initialize(const IUList* list);
  static uint32_t finalize();
};

class CVantorLayer : public CVantorObject<IVantorLayer> {
 public:
  typedef ICoreFactory* (*CoreFactoryMaker)(VantorStandard standard);

  CVantorLayer() : CVantorObject(nullptr) {}

  // Creates, in order, stopping at the first failure (after which the layer is finalised):
  // the notification centre (45 types), the core factory and its initialize, then the layer
  // objects, each initialised over the factory. 0xC004000A when an allocation fails, else the
  // failing step's code; 0xC0040008 when already initialised.
  uint32_t initialize(VantorStandard standard) override;
  // Every existing object finalised and released, then the notification centre, the core
  // factory last. 0.
  uint32_t finalize() override;
  // 0xC0040004 for null; 0 without a change when a layer is already set; else the factory's.
  uint32_t setPDLayer(IPDLayer* pd) override;
  uint32_t unsetPDLayer() override;
  IUNotificationCenter* getNotificationCenter() override { return centre_; }
  uint32_t queryPreferenceManager(IVantorPreferenceManager** out) override;
  uint32_t queryLiveStreamInterface(IVantorLiveStream** out) override;
  uint32_t queryStoredStreamInterface(IVantorStoredStream** out) override;
  uint32_t queryChannelScannerInterface(IVantorChannelScanner** out) override;
  uint32_t queryProgramScannerInterface(IVantorProgramScanner** out) override;
  uint32_t queryDownloaderInterface(IVantorDownloader** out) override;
  uint32_t queryBoardScannerInterface(IVantorBoardScanner** out) override;

  // The layer's busy status, shared by its objects.
  CVantorStatus* busyStatus() { return &status_; }
  ICoreFactory* coreFactory() const { return factory_; }
  bool hasPDLayer() const { return pd_set_; }
  // Test seam: how initialize makes its core factory (null restores createCoreAribFactory).
  void useCoreFactoryMaker(CoreFactoryMaker maker);

 private:
  ~CVantorLayer() override;

  CVantorStatus status_;
  CUNotificationCenter* centre_ = nullptr;
  ICoreFactory* factory_ = nullptr;
  CoreFactoryMaker maker_ = nullptr;
  CVantorPresentation* presentation_ = nullptr;
  CVantorStreamInformation* information_ = nullptr;
  CVantorLiveStream* live_ = nullptr;
  CVantorPreferenceManager* prefs_ = nullptr;
  CVantorChannelScanner* channel_scanner_ = nullptr;
  CVantorProgramScanner* program_scanner_ = nullptr;
  CVantorDownloader* downloader_ = nullptr;
  CVantorStoredStream* stored_ = nullptr;
  CVantorBoardScanner* board_scanner_ = nullptr;
  bool pd_set_ = false;
};
