/*
 * Brings the driver process up, runs it on the main loop and takes it down again. Launch builds in
 * dependency order: notification centre, device slot, named service, then socket, with the slow
 * creation of the device object left to a thread. The service name acts as the lock between
 * copies, so the socket path is touched only once the name is held. Terminate merely stops the
 * loop; the teardown is Shutdown's, which RunDriverProxy calls once the loop returns.
 */
#include "usb-driver-proxy/driver/app.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/server.h"
#include "platform/driver-protocol/protocol.h"
#include "usb-driver-proxy/driver/service.h"
#include "usb-driver-proxy/driver/socket_server.h"

namespace usb_driver {

DriverApp::DriverApp(quarn::RunLoop& loop, DriverAppOptions options)
    : loop_(loop), options_(std::move(options)) {}

DriverApp::~DriverApp() { Shutdown(); }

bool DriverApp::Launch(std::string* error) {
  runtime_dir_ = options_.runtime_dir.empty() ? quarn::paths::runtime_dir(error) : options_.runtime_dir;
  if (runtime_dir_.empty()) return false;

  center_ = std::make_unique<quarn::ipc::DistributedNotificationCenter>(loop_, runtime_dir_);
  terminate_observer_ =
      center_->add_observer(kTerminateNotification, "", [this](const auto&) { Terminate(); }, error);
  if (!terminate_observer_) return false;

  // The poster keeps this raw pointer; center_ is declared before device_ and so is destroyed
  // after it.
  quarn::ipc::DistributedNotificationCenter* center = center_.get();
  device_ = std::make_unique<DeviceSlot>(
      options_.manager_factory, [center](const std::string& name, const quarn::Dictionary& info) {
        center->post(name, "", quarn::Value(info));
      });

  server_ = std::make_unique<quarn::ipc::Server>(loop_);
  // The methods go in before the name is registered, so a client that finds the name finds them
  // all.
  AddDriverMethods(*server_, *device_);
  if (!server_->register_name(kServiceName, error, runtime_dir_)) {
    // Another copy serves the name: leave it alone.
    server_.reset();
    center_->remove_observer(terminate_observer_);
    terminate_observer_ = 0;
    return false;
  }

  socket_ = std::make_unique<DriverSocketServer>(*device_);
  socket_path_ = DriverSocketPath(nullptr, runtime_dir_);
  socket_result_ = socket_path_.empty() ? 2 : socket_->StartDaemon(socket_path_);

  // Creating the device object creates the library's manager, whose callbacks then announce
  // the tuner; a call that needs it before waits for this creation.
  DeviceSlot* slot = device_.get();
  // The thread holds a plain pointer to the slot, so it must be joined before device_ goes.
  creator_ = std::thread([slot] { slot->Get(); });
  return true;
}

void DriverApp::Terminate() { loop_.stop(); }

// The socket file is unlinked before the service name is given up: once the name is free, another
// copy may bind the same path, and its file must stay.
void DriverApp::Shutdown() {
  if (socket_) {
    socket_->StopDaemon();
    socket_->StopConnections();
    // This copy owned the driver socket (it holds the service name): its file goes too.
    struct stat st{};
    if (socket_result_ == 0 && lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      unlink(socket_path_.c_str());
    // Keeps a second call, such as the destructor's, from unlinking again.
    socket_result_ = -1;
  }
  if (creator_.joinable()) creator_.join();
  if (server_) server_->unregister();
  if (center_ && terminate_observer_) center_->remove_observer(terminate_observer_);
  terminate_observer_ = 0;
}

int RunDriverProxy() {
  quarn::RunLoop& loop = quarn::RunLoop::main();
  int status = 0;
  // SIGTERM (the launcher's stop) and SIGINT end the run loop like the terminate notification,
  // so the shut-down below removes the sockets.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked before any thread starts, since threads inherit the mask; an unblocked thread would
  // take the signal's default action instead of leaving it to signal_fd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd >= 0) {
    loop.add_fd(signal_fd, EPOLLIN, [&loop, signal_fd](uint32_t) {
      struct signalfd_siginfo info {};
      while (read(signal_fd, &info, sizeof info) == sizeof info) {
      }
      loop.stop();
    });
  }
  // Declared ahead of the app, so it runs after the app is destroyed, on the early return too.
  struct CloseSignals {
    quarn::RunLoop& loop;
    int fd;
    ~CloseSignals() {
      if (fd < 0) return;
      loop.remove_fd(fd);
      close(fd);
    }
  } close_signals{loop, signal_fd};
  {
    DriverApp app(loop);
    std::string error;
    if (!app.Launch(&error)) {
      std::fprintf(stderr, "UsbOstraDriver: %s\n", error.c_str());
      return 1;
    }
    if (app.socket_start_result() != 0)
      std::fprintf(stderr, "UsbOstraDriver: driver socket %s not started (%d)\n",
                   app.socket_path().c_str(), app.socket_start_result());
    loop.run();
    app.Shutdown();
  }
  return status;
}

}  // namespace usb_driver
