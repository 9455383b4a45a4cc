// Registration functions of the connection types, each defined in the file of its connection
// class and called by RegisterBuiltinConnectionTypes.
#pragma once

namespace TunerIFProxy {

void RegisterContentsControllerConnection();  // type 6
void RegisterP2PBriscaConnection();           // type 10

}  // namespace TunerIFProxy
