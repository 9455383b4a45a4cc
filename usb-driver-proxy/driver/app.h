// The driver proxy process: observes its terminate notification, registers the
// distributed-objects service, starts the driver socket and creates the device object in the
// background. Everything it starts is stopped and joined by Shutdown.
//
// The app, its run loop's callbacks and the objects it owns belong to the loop's thread:
// construct, launch, run and destroy it there (or while the loop is not running).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "usb-driver-proxy/driver/device.h"

namespace quarn {
class RunLoop;
namespace ipc {
class DistributedNotificationCenter;
class Server;
}  // namespace ipc
}  // namespace quarn

namespace usb_driver {

class DriverSocketServer;

struct DriverAppOptions {
  std::string runtime_dir;  // "" = paths::runtime_dir()
  ManagerFactory manager_factory = MakeDefaultManager;
};

class DriverApp {
 public:
  explicit DriverApp(quarn::RunLoop& loop, DriverAppOptions options = {});
  ~DriverApp();
  DriverApp(const DriverApp&) = delete;
  DriverApp& operator=(const DriverApp&) = delete;

  // The launch. false with *error when the runtime directory is unusable or another copy
  // holds the service name: then nothing else is started and the process should end.
  bool Launch(std::string* error = nullptr);
  // What the terminate notification does: ends the loop's run.
  void Terminate();
  // Stops the socket server and its connections, waits for the device object's creation and
  // withdraws the service. Idempotent.
  void Shutdown();

  DeviceSlot& device() { return *device_; }
  const std::string& socket_path() const { return socket_path_; }
  // The socket server's start result (0 running), kept for the record: a failure leaves the
  // service running without streams.
  int socket_start_result() const { return socket_result_; }

 private:
  quarn::RunLoop& loop_;
  DriverAppOptions options_;
  std::string runtime_dir_;
  std::string socket_path_;
  int socket_result_ = -1;
  // Declared in the order they may be destroyed last: the device posts through the centre.
  std::unique_ptr<quarn::ipc::DistributedNotificationCenter> center_;
  std::unique_ptr<DeviceSlot> device_;
  std::unique_ptr<quarn::ipc::Server> server_;
  std::unique_ptr<DriverSocketServer> socket_;
  std::thread creator_;
  uint64_t terminate_observer_ = 0;
};

// The program: runs the app on the main loop until its terminate notification. Returns the
// exit status.
int RunDriverProxy();

}  // namespace usb_driver
