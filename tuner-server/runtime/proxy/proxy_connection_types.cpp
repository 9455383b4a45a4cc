// The connection types this build serves, one registration call per type. A new type adds
// its registration function here.
#include "tuner-server/runtime/proxy/proxy_connection_types.h"

#include "tuner-server/runtime/proxy/proxy_server.h"

namespace TunerIFProxy {

void RegisterBuiltinConnectionTypes() {
  RegisterContentsControllerConnection();
  RegisterP2PBriscaConnection();
}

}  // namespace TunerIFProxy
