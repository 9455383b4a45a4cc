// The connection types this build serves, one registration call per type. A new type adds
// its registration function here.
#include "tuner-server/proxy/proxy_connection_types.h"

#include "tuner-server/proxy/proxy_conns.h"
#include "tuner-server/proxy/proxy_server.h"

namespace TunerIFProxy {

void RegisterBuiltinConnectionTypes() {
  RegisterContentsControllerConnection();
  RegisterP2PBriscaConnection();
  RegisterMediaServerConnections();  // types 0, 1, 3, 4, 5, 7, 9
}

}  // namespace TunerIFProxy
