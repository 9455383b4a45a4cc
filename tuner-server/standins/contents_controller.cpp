// stands in for: tuner-server/media-server/contents_controller.cpp
// The media-server back end's contents controller: no interface (the connection closes at once).
#include "tuner-server/proxy/models/model_services.h"

extern "C" const ContentsControllerAdaptorInterface* ContentsControllerAdaptor_GetInterface(void) {
    return nullptr;
}
