#include "tv-app/receiver/core/arib_video_pes_handler.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

class CAribVideoPesHandlerInterface : public CCorePesHandlerInterfaceOf<ICoreVideoPesHandler, CAribVideoPesHandler> {
 public:
  using CCorePesHandlerInterfaceOf::CCorePesHandlerInterfaceOf;
  uint32_t getVideoPictureInfo(CVantorVideoPictureInfo* info) override { return component_->getVideoPictureInfo(info); }
  uint32_t setNeedsDisplay(bool on) override { return component_->setNeedsDisplay(on); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CAribVideoPesHandlerInterface(static_cast<CAribVideoPesHandler*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CAribVideoPesHandler::s_componentType_(0, 20, "CoreArib::PesHandler::AribVideo");

CCoreComponentBase* CoreAribCreateAribVideoPesHandler(CCoreAribFactory* factory, CSectionServer* server) {
  return CAribVideoPesHandler::create(factory, server);
}

CCoreComponentBase* CAribVideoPesHandler::create(CCoreAribFactory*, CSectionServer* server) {
  return new (std::nothrow) CAribVideoPesHandler(server);
}

CAribVideoPesHandler::CAribVideoPesHandler(CSectionServer* server)
    : CCoreVideoPesHandler(s_componentType_, createInterface, destroyInterface, kMediaTypeNone, server) {}

bool CAribVideoPesHandler::isSupportedMediaType(VantorMediaType type) {
  return type == static_cast<VantorMediaType>(0x01) || type == static_cast<VantorMediaType>(0x02) ||
         type == static_cast<VantorMediaType>(0x1B);
}
