// stands in for: tuner-server/media-server/adaptor_gates.cpp
// The media-server back end's system-manager, log-sender and recorder adaptors: no interfaces.
#include "tuner-server/proxy/models/media_server_adaptors.h"

extern "C" {
const SystemManagerAdaptorInterface* SystemManagerAdaptor_GetInterface(void) { return nullptr; }
const LogSenderAdaptorInterface* LogSenderAdaptor_GetInterface(void) { return nullptr; }
const RecoderAdaptorInterface* RecoderAdaptor_GetInterface(void) { return nullptr; }
}
