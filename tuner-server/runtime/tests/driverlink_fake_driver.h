// A stand-in for the USB driver proxy inside the test process: its distributed-objects
// service (methods given by the test) on a run-loop thread, and its driver socket, whose
// commands a handler of the test answers. stop() takes both away as a dying proxy would;
// start() brings them back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ipc/server.h"
#include "platform/framing/data_serializer.h"

namespace driverlink_test {

class FakeDriver {
 public:
  // Answers one socket command: the result word; reply (and reply.fd) as the handler fills it.
  using Handler = std::function<uint32_t(uint32_t type, uint32_t command,
                                         TunerIFProxy::DataSerializer& request,
                                         TunerIFProxy::DataSerializer& reply)>;
  using Method = std::function<quarn::Array(const quarn::Array& args)>;

  FakeDriver();
  ~FakeDriver();

  void method(const std::string& name, Method m);
  // A method that answers one fixed result list.
  void answer(const std::string& name, quarn::Array results);
  void handler(Handler h);
  // How many times a method was called.
  int calls(const std::string& name);
  quarn::Array last_args(const std::string& name);

  void start(bool with_socket = true);
  void stop();
  // Takes the distributed-objects service away (and brings it back) while the socket keeps
  // serving: the link's connection to the service dies, as after a failed call.
  void stop_service();
  void start_service();
  // Socket requests with this command are read and then never answered until release() (or
  // stop()); held() counts the requests being held.
  void hold(uint32_t command);
  void release();
  int held();
  // The ping answer the socket gives (tests of a wrong handshake).
  void set_ping_answer(uint32_t result, uint32_t length) { ping_ = {result, length}; }

 private:
  void install(const std::string& name);
  void accept_loop(int listen_fd);
  void serve(int fd);

  std::mutex mutex_;
  std::map<std::string, Method> methods_;
  std::map<std::string, int> calls_;
  std::map<std::string, quarn::Array> args_;
  Handler handler_;
  std::pair<uint32_t, uint32_t> ping_{0xFFFFFFFFu, 0};

  std::unique_ptr<quarn::RunLoop> loop_;
  std::unique_ptr<quarn::ipc::Server> server_;
  std::thread loop_thread_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::vector<int> conns_;
  std::vector<std::thread> conn_threads_;
  std::atomic<bool> stopping_{false};
  std::condition_variable released_;
  int64_t hold_command_ = -1;
  int held_ = 0;
};

}  // namespace driverlink_test
