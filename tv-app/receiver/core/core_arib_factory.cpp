#include "tv-app/receiver/core/core_arib_factory.h"

#include <new>

#include "tv-app/receiver/sections/section_server.h"

const CoreComponentCreateFunc CCoreAribFactory::s_createFuncs_[CCoreAribFactory::kSlotCount] = {
    CoreAribCreateStream,              CoreAribCreateTuner,
    CoreAribCreateService,             CoreAribCreateServiceScanner,
    CoreAribCreateServiceDataStorage,  CoreAribCreateEitCollector,
    CoreAribCreateRecord,              CoreAribCreateTotReceiver,
    CoreAribCreateServiceListBuilder,  CoreAribCreateCaAlternative,
    CoreAribCreateEitScheduleCollector, CoreAribCreateDsmcc,
    CoreAribCreateDownload,            CoreAribCreateBoard,
    CoreAribCreateLdtCollector,        CoreAribCreateAacAudioPesHandler,
    CoreAribCreateAribVideoPesHandler, CoreAribCreateTextSuperPesHandler,
    CoreAribCreateSubtitlePesHandler,
};

CCoreAribFactory::CCoreAribFactory(VantorStandard standard) : CCoreFactoryBase(standard, 0, kSlotCount) {}

CCoreAribFactory::~CCoreAribFactory() = default;

CCoreAribFactory* CCoreAribFactory::create(VantorStandard standard) {
  return new (std::nothrow) CCoreAribFactory(standard);
}

ICoreFactory* createCoreAribFactory(VantorStandard standard) { return CCoreAribFactory::create(standard); }

void CCoreAribFactory::release() { delete this; }

uint32_t CCoreAribFactory::initialize() {
  if (initialized_) return kCoreWrongState;
  if (allocateCoreComponentHolder() != 0) return kCoreNoMemory;
  initialized_ = true;
  server_ = new (std::nothrow) CSectionServer();
  if (server_ == nullptr) {
    teardown();
    return kCoreNoMemory;
  }
  uint32_t result = server_->initialize();
  if (core_failed(result)) {
    teardown();
    return result;
  }
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    CCoreComponentBase* component = table_[i](this, server_);
    if (component == nullptr) {
      teardown();
      return kCoreNoMemory;
    }
    result = component->init();
    if (core_failed(result)) {
      // Not yet in its slot: the component is released here, the slots by the teardown.
      component->fin();
      component->release();
      teardown();
      return result;
    }
    setCoreComponentAtIndex(component, i);
  }
  return 0;
}

void CCoreAribFactory::finalize() { teardown(); }

void CCoreAribFactory::teardown() {
  // The dispatcher stops first: no section event can reach a component once it is released.
  if (server_ != nullptr) server_->CEventDispatcher::finalize();
  if (initialized_) {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      CCoreComponentBase* component = getCoreComponentAtIndex(i);
      if (component == nullptr) continue;
      component->fin();
      component->release();
      setCoreComponentAtIndex(nullptr, i);
    }
    deallocateCoreComponentHolder();
    initialized_ = false;
  }
  if (server_ != nullptr) {
    server_->finalize();
    delete server_;
    server_ = nullptr;
  }
}

uint32_t CCoreAribFactory::setPDLayer(IPDLayer* layer) {
  uint32_t result = server_ != nullptr ? server_->setPDLayer(layer) : kCoreWrongState;
  if (!core_failed(result)) result = CCoreFactoryBase::setPDLayer(layer);
  if (core_failed(result)) {
    unsetPDLayer();
    return result;
  }
  return 0;
}

uint32_t CCoreAribFactory::unsetPDLayer() {
  CCoreFactoryBase::unsetPDLayer();
  return server_ != nullptr ? server_->unsetPDLayer() : 0;
}
