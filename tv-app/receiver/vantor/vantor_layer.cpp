#include "tv-app/receiver/vantor/vantor_layer.h"

#include <atomic>
#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/vantor/vantor_board_scanner.h"
#include "tv-app/receiver/vantor/vantor_channel_scanner.h"
#include "tv-app/receiver/vantor/stream_information.h"
#include "tv-app/receiver/vantor/vantor_downloader.h"
#include "tv-app/receiver/vantor/vantor_presentation.h"
#include "tv-app/receiver/vantor/vantor_preference_manager.h"
#include "tv-app/receiver/vantor/vantor_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace {

std::atomic<int32_t> g_root_uses{0};

template <class Interface, class Object>
uint32_t handOut(Object* object, Interface** out) {
  if (out == nullptr) return kVantorNullArgument;
  if (object == nullptr) {
    *out = nullptr;
    return kVantorObjectMissing;
  }
  object->addRef();
  *out = object;
  return 0;
}

template <class Object>
void finalizeAndRelease(Object*& object) {
  if (object == nullptr) return;
  object->finalize();
  object->release();
  object = nullptr;
}

}  // namespace

uint32_t VantorRoot::createVantorLayer(IVantorLayer** out) {
  if (out == nullptr) return kVantorNullArgument;
  *out = new (std::nothrow) CVantorLayer();
  return *out ? 0 : kVantorLayerNoMemory;
}

uint32_t VantorRoot::initialize(const IUList* list) {
  // The elements of the list carry nothing the library uses; only the count is kept.
  (void)list;
  g_root_uses.fetch_add(1);
  return 0;
}

uint32_t VantorRoot::finalize() {
  g_root_uses.fetch_sub(1);
  return 0;
}

CVantorLayer::~CVantorLayer() { finalize(); }

void CVantorLayer::useCoreFactoryMaker(CoreFactoryMaker maker) { maker_ = maker; }

uint32_t CVantorLayer::initialize(VantorStandard standard) {
  if (centre_ != nullptr) return kVantorWrongState;
  uint32_t result = 0;
  do {
    centre_ = new (std::nothrow) CUNotificationCenter();
    if (centre_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = centre_->initialize(kVantorNotificationTypes, 0);
    if (core_failed(result)) break;
    factory_ = (maker_ ? maker_ : createCoreAribFactory)(standard);
    if (factory_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = factory_->initialize();
    if (core_failed(result)) break;
    presentation_ = new (std::nothrow) CVantorPresentation(&status_);
    if (presentation_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = presentation_->initialize(factory_, centre_);
    if (core_failed(result)) break;
    information_ = new (std::nothrow) CVantorStreamInformation(&status_);
    if (information_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = information_->initialize(factory_, centre_);
    if (core_failed(result)) break;
    live_ = new (std::nothrow) CVantorLiveStream(&status_);
    if (live_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = live_->initialize(factory_, centre_, presentation_, information_);
    if (core_failed(result)) break;
    prefs_ = new (std::nothrow) CVantorPreferenceManager(&status_);
    if (prefs_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = prefs_->initialize(factory_, centre_);
    if (core_failed(result)) break;
    channel_scanner_ = new (std::nothrow) CVantorChannelScanner(&status_);
    if (channel_scanner_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = channel_scanner_->initialize(factory_);
    if (core_failed(result)) break;
    program_scanner_ = new (std::nothrow) CVantorProgramScanner(&status_);
    if (program_scanner_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    program_scanner_->initialize(factory_, centre_);  // its answer is not used
    downloader_ = new (std::nothrow) CVantorDownloader(&status_);
    if (downloader_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = downloader_->initialize(factory_, centre_);
    if (core_failed(result)) break;
    stored_ = new (std::nothrow) CVantorStoredStream(&status_);
    if (stored_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = stored_->initialize(factory_, centre_, presentation_, information_);
    if (core_failed(result)) break;
    board_scanner_ = new (std::nothrow) CVantorBoardScanner(&status_);
    if (board_scanner_ == nullptr) {
      result = kVantorLayerNoMemory;
      break;
    }
    result = board_scanner_->initialize(factory_, centre_);
    if (core_failed(result)) break;
    result = 0;
  } while (false);
  if (core_failed(result)) finalize();
  return result;
}

uint32_t CVantorLayer::finalize() {
  finalizeAndRelease(prefs_);
  finalizeAndRelease(board_scanner_);
  finalizeAndRelease(stored_);
  finalizeAndRelease(channel_scanner_);
  finalizeAndRelease(program_scanner_);
  finalizeAndRelease(downloader_);
  finalizeAndRelease(live_);
  finalizeAndRelease(presentation_);
  finalizeAndRelease(information_);
  // The centre goes after the objects: the programme scanner's notifier thread may still be
  // posting until that scanner is finalised.
  if (centre_ != nullptr) {
    centre_->finalize();
    delete centre_;
    centre_ = nullptr;
  }
  if (factory_ != nullptr) {
    factory_->finalize();
    factory_->release();
    factory_ = nullptr;
  }
  pd_set_ = false;
  return 0;
}

uint32_t CVantorLayer::setPDLayer(IPDLayer* pd) {
  if (pd == nullptr) return kVantorNullArgument;
  if (pd_set_) return 0;
  if (factory_ == nullptr) return kVantorMissingPart;
  const uint32_t result = factory_->setPDLayer(pd);
  if (!core_failed(result)) pd_set_ = true;
  return result;
}

uint32_t CVantorLayer::unsetPDLayer() {
  if (!pd_set_) return 0;
  const uint32_t result = factory_->unsetPDLayer();
  if (!core_failed(result)) pd_set_ = false;
  return result;
}

uint32_t CVantorLayer::queryPreferenceManager(IVantorPreferenceManager** out) { return handOut(prefs_, out); }


uint32_t CVantorLayer::queryLiveStreamInterface(IVantorLiveStream** out) { return handOut(live_, out); }
uint32_t CVantorLayer::queryStoredStreamInterface(IVantorStoredStream** out) { return handOut(stored_, out); }
uint32_t CVantorLayer::queryChannelScannerInterface(IVantorChannelScanner** out) {
  return handOut(channel_scanner_, out);
}
uint32_t CVantorLayer::queryProgramScannerInterface(IVantorProgramScanner** out) {
  return handOut(program_scanner_, out);
}
uint32_t CVantorLayer::queryDownloaderInterface(IVantorDownloader** out) { return handOut(downloader_, out); }
uint32_t CVantorLayer::queryBoardScannerInterface(IVantorBoardScanner** out) { return handOut(board_scanner_, out); }
