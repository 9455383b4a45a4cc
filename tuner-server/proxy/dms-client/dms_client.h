// The media server's side of the tuner-interface proxy, as a small library for tests and for
// a media-server stand-in: a connection of any type to a tuner-server instance, requests built
// field by field, and the client's callback socket that receives scheduled-recording events
// and acknowledges container updates on a thread of its own (a container update waits for its
// acknowledgement, so it must never be answered from the thread that sends commands).
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/framing/data_serializer.h"

namespace dms {

using TunerIFProxy::DataSerializer;

// A request payload built field by field in host order.
class Request {
 public:
  template <typename T>
  Request& put(const T& value) {
    ds.Write(&value, sizeof(value));
    return *this;
  }
  Request& words(std::initializer_list<uint32_t> ws);
  Request& text(const std::string& s);
  Request& bytes(const void* data, size_t n);
  // n zero bytes (or a fixed block filled in later through data()).
  Request& zeros(size_t n);

  DataSerializer ds;
};

// One connection of a type to an instance's proxy socket. The server keeps one connection
// per type and client process (the kernel's pid of the connecting process); a stand-in for
// several media-server processes gives each its own process id, and a connection opened with
// a process id other than ours is connected from a short-lived child process.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Close(); }

  // 0 open, 1 no connection (or a server of another user), 2 the hello or ping failed (the
  // type is refused or not served). process_id 0 means our own.
  int Open(uint32_t type, int instance = 0, uint32_t process_id = 0);
  void Close();
  bool is_open() const { return sock_ >= 0; }
  // One command: the result word, 0xFFFFFFFF also when the exchange failed (the connection
  // is then closed, its stream being out of step).
  uint32_t Call(uint32_t command, Request& request, DataSerializer& reply);
  uint32_t Call(uint32_t command, DataSerializer& reply);

 private:
  std::mutex lock_;
  int sock_ = -1;
};

// Registers a callback socket: type 5 command 7 (events) or type 7 command 13 (container
// updates; an empty path unregisters). The result word.
uint32_t RegisterEventCallback(Connection& conn, const std::string& path);
uint32_t UnregisterEventCallback(Connection& conn);
uint32_t SetContainerUpdateCallback(Connection& conn, const std::string& path);

// The client's callback socket in the runtime directory.
class CallbackListener {
 public:
  enum Kind { kEvents, kContainerUpdates };
  struct Message {
    uint32_t type = 0;  // events only
    std::string text;
  };

  CallbackListener(Kind kind, const std::string& name);
  ~CallbackListener() { Stop(); }
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // Binds and listens at path(); false on failure.
  bool Start();
  void Stop();
  const std::string& path() const { return path_; }

  // Container updates: answer with value, or stay silent (a client that hangs).
  void set_answer(bool answer, uint32_t value = 0);
  // Hands each message to sink (on the reader's thread, after the answer) instead of keeping
  // it: a long-running client keeps no history. Set before Start.
  void set_sink(std::function<void(const Message&)> sink) { sink_ = std::move(sink); }
  // Waits until at least count messages arrived or timeout_ms passed; all messages so far.
  std::vector<Message> WaitFor(size_t count, int timeout_ms = 5000);
  std::vector<Message> messages();
  // Waits until the tuner server has closed count callback connections (or the time-out).
  bool WaitForClosed(size_t count, int timeout_ms = 5000);

 private:
  void accept_loop();
  void serve(int fd);

  const Kind kind_;
  std::string path_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  std::vector<int> fds_;
  std::vector<std::thread> readers_;
  size_t closed_ = 0;
  bool answer_ = true;
  uint32_t answer_value_ = 0;
  bool stopping_ = false;
  std::function<void(const Message&)> sink_;
};

}  // namespace dms
