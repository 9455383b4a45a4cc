// stands in for: tuner-server/media-server/cds_information_adaptor.cpp
// The media-server back end's content-directory information adaptor: no interface.
#include "tuner-server/proxy/models/cds_adaptor.h"

extern "C" const ContentDirectoryServiceInformationAdaptorInterface*
ContentDirectoryServiceInformationAdaptor_GetInterface(void) {
    return nullptr;
}
