// Streams of the engine thread, with the results, events and states that the tunnel, the relays
// and the carrier share: a read or write answers error, success, block or end of stream; a
// blocked side hears a write or read event later; events are posted to the stream's thread and
// delivered on a later turn, never synchronously. SocketStream is a stream over a non-blocking
// TCP socket (the relays' local side); TcpSocket also listens and accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tv-app/remote/qvjf/message_thread.h"

namespace qvjf {

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };
enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface : public MessageHandler {
 public:
  explicit StreamInterface(MessageThread* thread = nullptr) : MessageHandler(thread) {}
  ~StreamInterface() override = default;
  virtual StreamState GetState() const = 0;
  virtual StreamResult Read(void* buffer, size_t length, size_t* read, int* error) = 0;
  virtual StreamResult Write(const void* data, size_t length, size_t* written, int* error) = 0;
  virtual void Close() = 0;

  // Delivers (this, events, error) to SignalEvent on a later turn of the stream's thread.
  void PostEvent(int events, int error);
  Signal<StreamInterface*, int, int> SignalEvent;

  void OnMessage(int id, std::unique_ptr<MessageData> data) override;
  static constexpr int kMsgEvent = 1;
};

// A non-blocking IPv4 TCP socket whose readiness reaches its owner through the loop of its
// thread. Read interest is armed while a caller waits (after a read that blocked or on
// request) and write interest after a write that blocked, as libjingle's sockets do.
class TcpSocket {
 public:
  explicit TcpSocket(MessageThread* thread = nullptr, int fd = -1);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // SO_REUSEADDR only: SO_REUSEPORT would let another socket of the same user share the port.
  bool Bind(const std::string& ip, int port);
  bool Listen(int backlog);
  // Null when nothing is waiting.
  TcpSocket* Accept(std::string* remote_ip, int* remote_port);
  // Starts connecting; on_connect(error) follows (0 success).
  bool Connect(const std::string& ip, int port);
  // >= 0 bytes, or -1 with errno (EAGAIN: wait for on_readable / on_writable).
  long Recv(void* buffer, size_t length);
  long Send(const void* data, size_t length);
  void Close();

  int fd() const { return fd_; }
  bool connected() const { return state_ == kConnected; }
  bool connecting() const { return state_ == kConnecting; }
  int local_port() const;
  std::string local_ip() const;
  void ArmRead();
  // A descriptor that already listens (made elsewhere) is taken as listening.
  void MarkListening() {
    state_ = kListening;
    want_read_ = true;
    Update();
  }

  std::function<void()> on_readable;      // also a listening socket's pending connection
  std::function<void()> on_writable;
  std::function<void(int error)> on_connect;
  std::function<void(int error)> on_close;  // the peer closed or the socket failed

 private:
  enum State { kIdle, kListening, kConnecting, kConnected, kClosed };
  void Update();
  void OnEvents(short revents);
  MessageThread* thread_;
  int fd_;
  int watch_ = 0;
  State state_ = kIdle;
  bool want_read_ = true;
  bool want_write_ = false;
};

// A stream over a TcpSocket it owns: open once connected, end of stream when the peer closed,
// the close event when the socket fails or closes.
class SocketStream : public StreamInterface {
 public:
  explicit SocketStream(TcpSocket* socket);
  ~SocketStream() override;
  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t length, size_t* written, int* error) override;
  void Close() override;
  TcpSocket* socket() const { return socket_; }

 private:
  void Hook();
  TcpSocket* socket_;
  bool closed_ = false;
};

}  // namespace qvjf
