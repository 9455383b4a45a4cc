/*
 * Answers driver calls over two paths that share one mutex: service methods run on the run-loop
 * thread, and each accepted socket connection gets its own thread, which reads requests in turn
 * and passes them to the handler. Test callbacks run with the mutex free, so they may call back
 * into this object. Stopping wakes held requests first, then ends the service, the accept thread
 * and the connection threads.
 */
#include "tuner-server/runtime/tests/driverlink_fake_driver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/driver-protocol/protocol.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"

using namespace TunerIFProxy;

namespace driverlink_test {

FakeDriver::FakeDriver() = default;

FakeDriver::~FakeDriver() { stop(); }

void FakeDriver::method(const std::string& name, Method m) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    methods_[name] = std::move(m);
  }
  // Before the service starts the method is only stored; start_service() installs what is stored.
  if (server_) install(name);
}

void FakeDriver::install(const std::string& name) {
  // The lambda looks the method up by name at each call, so a later replacement takes effect on a
  // running server.
  server_->add_method(name, [this, name](const quarn::ipc::Peer&, const quarn::Array& args,
                                         quarn::Array& results) {
    Method m;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      m = methods_[name];
      ++calls_[name];
      args_[name] = args;
    }
    results = m(args);
    return true;
  });
}

void FakeDriver::answer(const std::string& name, quarn::Array results) {
  method(name, [results](const quarn::Array&) { return results; });
}

void FakeDriver::handler(Handler h) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(h);
}

int FakeDriver::calls(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_[name];
}

quarn::Array FakeDriver::last_args(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return args_[name];
}

void FakeDriver::start(bool with_socket) {
  stopping_ = false;
  if (with_socket) {
    std::string path = usb_driver::DriverSocketPath();
    ::unlink(path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    unsigned len = 0;
    MakeUnixAddress(path, &addr, &len);
    // The socket listens before start_service() registers the name, so a client that finds the
    // service can already connect.
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 8) != 0)
      abort();
    int fd = listen_fd_;
    accept_thread_ = std::thread([this, fd] { accept_loop(fd); });
  }
  start_service();
}

void FakeDriver::start_service() {
  loop_ = std::make_unique<quarn::RunLoop>();
  server_ = std::make_unique<quarn::ipc::Server>(*loop_);
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, m] : methods_) names.push_back(name);
  }
  for (const std::string& name : names) install(name);
  if (!server_->register_name(usb_driver::kServiceName)) abort();
  quarn::RunLoop* loop = loop_.get();
  loop_thread_ = std::thread([loop] { loop->run(); });
}

void FakeDriver::stop_service() {
  if (loop_) loop_->stop();
  if (loop_thread_.joinable()) loop_thread_.join();
  // The loop's thread has ended by now, and the server goes before the loop it was built on. A
  // second call finds nothing to do.
  server_.reset();
  loop_.reset();
}

void FakeDriver::hold(uint32_t command) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_command_ = command;
}

void FakeDriver::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The field is 64 bits wide, so -1 equals no command: even 0xFFFFFFFF compares as 4294967295.
    hold_command_ = -1;
  }
  released_.notify_all();
}

int FakeDriver::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void FakeDriver::stop() {
  stopping_ = true;
  release();
  stop_service();
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Once this thread has ended, no connection or thread can be added to the lists below.
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the mutex, which serve() needs to finish. The descriptors are closed only
  // afterwards, so no thread is left using a number that could be reused.
  for (auto& t : conn_threads_) t.join();
  conn_threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : conns_) ::close(fd);
  conns_.clear();
}

void FakeDriver::accept_loop(int listen_fd) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (stopping_) {
      ::close(fd);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    conns_.push_back(fd);
    conn_threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeDriver::serve(int fd) {
  SocketWrapper link(fd);
  Hello hello{};
  if (!ReceiveHello(link, &hello)) return;
  for (;;) {
    uint32_t command = 0;
    DataSerializer request;
    if (ReceiveRequest(link, &command, request) != 1) return;
    DataSerializer reply;
    uint32_t result;
    // Pings are answered here as two bare words, so they are neither held nor seen by the handler.
    if (command == kPingCommand) {
      uint32_t answer[2] = {ping_.first, ping_.second};
      link.send(answer, sizeof(answer));
      continue;
    }
    Handler h;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (hold_command_ == command) {
        ++held_;
        // Waiting frees the mutex, so held() and release() can get in. The handler is fetched
        // afterwards, so one set during the hold answers the request.
        released_.wait(lock, [&] { return hold_command_ != command; });
        --held_;
      }
      h = handler_;
    }
    result = h ? h(hello.connection_type, command, request, reply) : kUnhandledResult;
    SendReply(link, result, reply);
    // The handler gives up the descriptor it put in the reply, so it should pass a duplicate of
    // one it keeps.
    if (reply.fd >= 0) ::close(reply.fd);
  }
}

}  // namespace driverlink_test
