// The tuner-interface proxy server: every tuner-server instance listens on its own UNIX socket
// "tuner_if_proxy_private_socket_<euid>[_<instance>]" in the runtime directory. A client's
// hello names a connection type; the server looks the type up in its table of connection
// types, creates that type's connection object and runs it on a thread of its own, answering
// one command after another through the connection's command table.
//
// Adding a connection type: write a ProxyThread subclass (usually a CommandTableThread) in a
// file of its own with a registration function that calls RegisterConnectionType, and call
// that function from RegisterBuiltinConnectionTypes (proxy_connection_types.cpp).
//
// Only peers running as our own effective uid are served; everyone else is closed at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/framing/data_serializer.h"

extern "C" {
// 0 running; 1 the socket could not be created; 2 bind, listen or thread creation failed.
int TunerIFProxyServer_StartDaemon(void);
// Ends the accept loop (running connections go on); 0, also when not running.
int TunerIFProxyServer_StopDaemon(void);
}

namespace TunerIFProxy {

// One accepted connection. The server's connection map owns it; removing it from the map
// stops its thread (stop flag, the descriptor shut down, the thread awaited unless it is the
// thread itself) and only then destroys it, so no command or on_end ever runs on a half
// destroyed object.
class ProxyThread {
 public:
  ProxyThread(uint64_t key, uint32_t type, int sock) : key(key), type(type), sock(sock) {}
  ProxyThread(const ProxyThread&) = delete;
  ProxyThread& operator=(const ProxyThread&) = delete;
  // Closes the descriptor.
  virtual ~ProxyThread();

  // true when the connection may run; false removes it at once (without on_end).
  virtual bool on_start() = 0;
  virtual void on_end() = 0;
  // Runs one command; the result word goes back with the reply payload (and its descriptor).
  virtual uint32_t process_command(uint32_t command, DataSerializer& in, DataSerializer& out) = 0;
  // Commands that run for every stream chunk are not traced.
  virtual bool traced(uint32_t /*command*/) const { return true; }

  const uint64_t key;
  const uint32_t type;
  const int sock;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// A connection whose commands are a table from command id to member function. Commands the
// table does not list (the ping among them) answer 0xFFFFFFFF with an empty reply.
template <class Derived>
class CommandTableThread : public ProxyThread {
 public:
  using Handler = uint32_t (Derived::*)(DataSerializer& in, DataSerializer& out);
  struct Command {
    uint32_t id;
    Handler run;
  };
  using ProxyThread::ProxyThread;

  uint32_t process_command(uint32_t command, DataSerializer& in, DataSerializer& out) override {
    for (const Command& c : Derived::kCommands)
      if (c.id == command) return (static_cast<Derived*>(this)->*c.run)(in, out);
    return 0xFFFFFFFFu;
  }
};

using ProxyThreadFactory = std::unique_ptr<ProxyThread> (*)(uint64_t key, uint32_t type,
                                                            int sock);

struct ConnectionTypeInfo {
  uint32_t type;
  const char* class_name;
  ProxyThreadFactory create;
};

// Enters a connection type in the server's table; false when the type is already taken by
// another factory or the table is full. Registering the same entry again is harmless.
bool RegisterConnectionType(const ConnectionTypeInfo& info);
// Removes a type again (tests, and a type whose back end went away).
void UnregisterConnectionType(uint32_t type);
// Looks a type up (a copy, so later registrations cannot move it); false when the server does
// not serve the type.
bool FindConnectionType(uint32_t type, ConnectionTypeInfo* out);
// Registers every connection type this build serves (proxy_connection_types.cpp). Called by
// the server's start; idempotent.
void RegisterBuiltinConnectionTypes();

// Socket path of an instance: "<runtime dir>/tuner_if_proxy_private_socket_<euid>", with
// "_<instance>" appended for instances other than 0. "" when the runtime directory is unusable.
std::string ProxySocketPath(int instance);

// Stops and forgets every running connection (process exit, and tests between cases). The map
// is emptied under its lock first, then each connection is stopped outside it.
void StopAllConnections();
// Number of running connections (tests).
size_t ConnectionCount();

class CallbackRegistry;
// The callback registries of the scheduled-recording connections (type 5, events) and the
// content-directory connections (type 7, container updates). The server state owns them, so
// they outlive every connection, whose end unregisters from them, also at process exit.
CallbackRegistry& EventCallbackRegistry();
CallbackRegistry& ContainerUpdateCallbackRegistry();

}  // namespace TunerIFProxy
