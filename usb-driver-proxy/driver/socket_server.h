// The driver socket: a UNIX stream socket (mode 0600, in the 0700 runtime directory) served
// by one accept thread, which checks each peer's uid, reads the hellos of all new connections
// at once (a silent peer delays no other), and joins connections that ended; and one thread
// per accepted connection running its command loop. A connection of type 0 controls streams
// (StreamControlThread), one of type 1 reads the title lists (ContentsListControlThread).
//
// Stopping the daemon ends the accept thread only: open connections go on until their peer
// closes. StopConnections ends and joins them too. The server must outlive its threads: its
// destructor stops and joins everything.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/framing/data_serializer.h"

namespace usb_driver {

class DeviceSlot;
class DriverSocketServer;

// One accepted connection and its thread. The thread starts with Start and runs on_start,
// the command loop and on_end; the object's destruction stops and joins it.
class ProxyThread {
 public:
  ProxyThread(uint64_t key, int32_t type, int sock, DeviceSlot& device);
  virtual ~ProxyThread();
  ProxyThread(const ProxyThread&) = delete;
  ProxyThread& operator=(const ProxyThread&) = delete;

  // Starts the thread; false when it cannot be created.
  bool Start(DriverSocketServer* owner);
  // Asks the loop to end: wakes a blocked receive by shutting the socket down.
  void RequestStop();
  // Stops the thread and waits for it (unless called on it). Every derived destructor calls
  // it first, so that the thread never runs on a half-destroyed object.
  void StopAndJoin();

  uint64_t key() const { return key_; }
  int32_t type() const { return type_; }

 protected:
  virtual bool on_start() { return true; }
  virtual void on_end() {}
  // Handles one command; the reply payload may carry a descriptor (reply.fd).
  virtual int32_t process_command(uint32_t command, TunerIFProxy::DataSerializer& request,
                                  TunerIFProxy::DataSerializer& reply) = 0;

  DeviceSlot& device_;

 private:
  void thread_main(DriverSocketServer* owner);
  void thread_proc();

  const uint64_t key_;
  const int32_t type_;
  const int sock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DriverSocketServer {
 public:
  explicit DriverSocketServer(DeviceSlot& device) : device_(device) {}
  ~DriverSocketServer();
  DriverSocketServer(const DriverSocketServer&) = delete;
  DriverSocketServer& operator=(const DriverSocketServer&) = delete;

  // 0 running; 1 the socket cannot be created; 2 bind, listen or the thread start failed.
  // A stale file at path is removed first.
  int StartDaemon(const std::string& path);
  // Ends and joins the accept thread and closes the listening socket (the file stays).
  // Connections go on. Always 0.
  int StopDaemon();
  // Ends and joins every connection thread.
  void StopConnections();

  bool running() const { return listen_fd_ >= 0; }
  size_t connection_count() const;

 private:
  friend class ProxyThread;
  void daemon_proc();
  // Starts the connection of a peer whose hello named type.
  void accept_one(int fd, uint32_t type);
  // A connection thread leaving: drops its map entry into the finished list.
  void finished(ProxyThread* conn);
  void reap();

  DeviceSlot& device_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // pipe that wakes the accept thread
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;

  mutable std::mutex map_mutex_;
  std::map<uint64_t, std::shared_ptr<ProxyThread>> connections_;
  std::vector<std::shared_ptr<ProxyThread>> finished_;  // ended threads waiting to be joined
};

// The connection object for a hello's type: 0 stream control, 1 contents list, else null.
std::shared_ptr<ProxyThread> CreateProxyThread(uint32_t type, uint64_t key, int sock,
                                               DeviceSlot& device);

}  // namespace usb_driver
