#include "tv-app/receiver/core/arib_stream.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

class CCoreAribStreamInterface : public CCoreInterfaceOf<ICoreAribStream, CCoreAribStream> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t start() override { return component_->start(); }
  uint32_t stop() override { return component_->stop(); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribStreamInterface(static_cast<CCoreAribStream*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CCoreAribStream::s_componentType_(0, 0, "CoreArib::Stream");

CCoreComponentBase* CoreAribCreateStream(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribStream::create(factory, server);
}

CCoreComponentBase* CCoreAribStream::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribStream(factory, server);
}

CCoreAribStream::CCoreAribStream(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribStream::~CCoreAribStream() { unsetPDLayer(); }

uint32_t CCoreAribStream::setPDLayer(IPDLayer* layer) {
  unsetPDLayer();
  IPDStreamer* streamer = nullptr;
  if (layer != nullptr && !core_failed(layer->queryIPDStreamer(&streamer))) streamer_ = streamer;
  return 0;
}

uint32_t CCoreAribStream::unsetPDLayer() {
  if (streamer_ != nullptr) streamer_->release();
  streamer_ = nullptr;
  return 0;
}

uint32_t CCoreAribStream::start() {
  if (streamer_ == nullptr) return kCoreWrongState;
  const uint32_t result = streamer_->start();
  if (core_failed(result)) return result;
  running_ = true;
  return 0;
}

uint32_t CCoreAribStream::stop() {
  if (streamer_ == nullptr) return kCoreWrongState;
  const uint32_t result = streamer_->stop();
  running_ = false;
  return result;
}
