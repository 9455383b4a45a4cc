#include "tv-app/receiver/core/arib_tuner.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/vantor/vantor_channel.h"

namespace {

class CCoreAribTunerInterface : public CCoreInterfaceOf<ICoreAribTuner, CCoreAribTuner> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t setChannel(VantorBroadcastType type, const CVantorChannel* channel, bool flag) override {
    return component_->setChannel(type, channel, flag);
  }
  uint32_t start(void (*)(void*), void*, uint32_t) override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t getSignalIntensity(uint32_t* level) override { return component_->getSignalIntensity(level); }
  uint32_t getSyncState(bool& locked) override { return component_->getSyncState(locked); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribTunerInterface(static_cast<CCoreAribTuner*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CCoreAribTuner::s_componentType_(0, 1, "CoreArib::Tuner");

CCoreComponentBase* CoreAribCreateTuner(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribTuner::create(factory, server);
}

CCoreComponentBase* CCoreAribTuner::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribTuner(factory, server);
}

CCoreAribTuner::CCoreAribTuner(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribTuner::~CCoreAribTuner() { unsetPDLayer(); }

uint32_t CCoreAribTuner::setPDLayer(IPDLayer* layer) {
  unsetPDLayer();
  IPDTuner* tuner = nullptr;
  if (layer != nullptr && !core_failed(layer->queryIPDTuner(&tuner))) tuner_ = tuner;
  return 0;
}

uint32_t CCoreAribTuner::unsetPDLayer() {
  if (tuner_ != nullptr) tuner_->release();
  tuner_ = nullptr;
  return 0;
}

uint32_t CCoreAribTuner::setChannel(VantorBroadcastType type, const CVantorChannel* channel, bool flag) {
  if (tuner_ == nullptr) return kCoreWrongState;
  if (channel == nullptr) return kCoreEmptyArgument;
  PdChannel pd{type, channel->getPhysicalFrequency(), channel->getTransportStreamID(), channel->getServiceID()};
  return tuner_->setChannel(&pd, flag);
}

uint32_t CCoreAribTuner::getSignalIntensity(uint32_t* level) {
  if (tuner_ == nullptr) return kCoreWrongState;
  return tuner_->getIntensity(level);
}

uint32_t CCoreAribTuner::getSyncState(bool& locked) {
  if (tuner_ == nullptr) return kCoreWrongState;
  return tuner_->getSynchronous(locked);
}
