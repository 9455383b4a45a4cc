// Registration of the media server's connection types 0, 1, 3, 4, 5, 7 and 9, each defined in
// the file of its connection class (proxy_conn_*.cpp).
#pragma once

namespace TunerIFProxy {

void RegisterSystemConnections();            // types 0, 1, 3
void RegisterBriscaControlConnection();      // type 4
void RegisterScheduledRecordingConnection();  // type 5
void RegisterContentDirectoryConnection();   // type 7
void RegisterVirtualDirectoryConnection();   // type 9

inline void RegisterMediaServerConnections() {
  RegisterSystemConnections();
  RegisterBriscaControlConnection();
  RegisterScheduledRecordingConnection();
  RegisterContentDirectoryConnection();
  RegisterVirtualDirectoryConnection();
}

}  // namespace TunerIFProxy
