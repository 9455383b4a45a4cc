// Weak stand-ins for the media-server back end's adaptors while it is not linked: interfaces
// are null (the connection then closes at once) and the tables that the connections fill in
// place stay all null, which each connection answers with kModelNotAvailable.
#include <cstring>

#include "tuner-server/proxy/models/cds_adaptor.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"

#define WEAK __attribute__((weak))

extern "C" {

WEAK const SystemManagerAdaptorInterface* SystemManagerAdaptor_GetInterface(void) {
  return nullptr;
}
WEAK const LogSenderAdaptorInterface* LogSenderAdaptor_GetInterface(void) { return nullptr; }
WEAK const RecoderAdaptorInterface* RecoderAdaptor_GetInterface(void) { return nullptr; }

WEAK uint32_t X_BriscaControlAdaptor_Initialize(X_BriscaControlAdaptorTable* table) {
  std::memset(table, 0, sizeof(*table));
  return kModelNotAvailable;
}

WEAK uint32_t X_ScheduledRecordingAdaptor_Initialize(X_ScheduledRecordingAdaptorTable* table,
                                                     X_ScheduledRecordingEventCallback,
                                                     X_ScheduledRecordingEventCallback) {
  std::memset(table, 0, sizeof(*table));
  return kModelNotAvailable;
}

WEAK uint32_t VirtualDirectoryAdaptor_Initialize(VirtualDirectoryAdaptorTable* table) {
  std::memset(table, 0, sizeof(*table));
  return kModelNotAvailable;
}

WEAK const ContentDirectoryServiceInformationAdaptorInterface*
ContentDirectoryServiceInformationAdaptor_GetInterface(void) {
  return nullptr;
}

}  // extern "C"
