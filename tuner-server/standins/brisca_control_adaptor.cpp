// stands in for: tuner-server/media-server/brisca_control_adaptor.cpp
// The media-server back end's vendor control adaptor: an all-null table.
#include <cstring>

#include "tuner-server/proxy/models/media_server_adaptors.h"

extern "C" uint32_t X_BriscaControlAdaptor_Initialize(X_BriscaControlAdaptorTable* table) {
    std::memset(table, 0, sizeof(*table));
    return kModelNotAvailable;
}
