// stands in for: tuner-server/media-server/virtual_directory_adaptor.cpp
// The media-server back end's virtual-directory adaptor: an all-null table.
#include <cstring>

#include "tuner-server/proxy/models/media_server_adaptors.h"

extern "C" uint32_t VirtualDirectoryAdaptor_Initialize(VirtualDirectoryAdaptorTable* table) {
    std::memset(table, 0, sizeof(*table));
    return kModelNotAvailable;
}
