// The administration server of instance 0: the methods of the protocol SMServer on the
// distributed-objects server registered as "tavrel.Quarn-Server". Clients are told apart by
// their connection; a client proxy is the value the client passes in (any value), kept only
// so that the same client can be found and removed again. Peers of another user are refused
// by the distributed-objects layer before any method runs.
//
// The password handed to setPassword:andUsername: is passed on to the power-management
// framework and never logged, shown or stored here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quarn {
class RunLoop;
namespace ipc {
class Server;
}
namespace power {
class Wakeward;
}
}  // namespace quarn

namespace brisca {

class PowerEvents;

class SMServer {
 public:
  struct Client {
    uint64_t connection;
    quarn::Value proxy;
  };

  explicit SMServer(quarn::RunLoop& loop);
  ~SMServer();
  SMServer(const SMServer&) = delete;
  SMServer& operator=(const SMServer&) = delete;

  bool register_name(const std::string& name, std::string* error);
  void unregister();
  // power and wakeward (may be null) must outlive the server; on_if_name_set ends the process.
  void attach(PowerEvents* power, quarn::power::Wakeward* wakeward,
              std::function<void()> on_if_name_set);

  const std::vector<Client>& clients() const { return clients_; }

 private:
  void add_methods();
  void removeInvalidConnection(uint64_t connection);

  quarn::RunLoop& loop_;
  std::unique_ptr<quarn::ipc::Server> server_;
  PowerEvents* power_ = nullptr;
  quarn::power::Wakeward* wakeward_ = nullptr;
  std::function<void()> on_if_name_set_;
  std::vector<Client> clients_;
};

}  // namespace brisca
