// WebSocketServer: an RFC 6455 server for the pages of this host only. It listens on
// 127.0.0.1 and runs on one thread of its own (named after the queue label it is given), where
// it delivers every delegate event: accept and disconnect synchronously (the server goes on
// only once the delegate returns), messages in the order each page sent them.
//
// The opening handshake is refused with 403 before any 101 answer unless: the request is a
// GET upgrade to websocket, version 13, with a key; its Origin header is absent or "null" (so
// no web page of any site can reach it through a browser); its Host names 127.0.0.1 or
// localhost with the server's port (so a rebound DNS name cannot); and its target carries the
// launch's token as the query parameter "token" (so no other local process can, without
// reading the token file). Client frames are masked, unfragmented text of at most 65,535
// bytes of UTF-8; others close that connection only (1003 binary or fragmented, 1009 too long,
// 1007 not UTF-8, 1002 protocol errors). Pings get pongs with the same payload; a close gets a
// close.
//
// Writes come from any thread and never block: each connection has a send queue bounded by
// frame count and bytes; a page whose queue is over the bound (one that stopped reading) is
// closed, and the others go on. A write to a connection that has gone is dropped.
//
// The destructor closes every connection, stops the thread and joins it; no delegate event
// runs after it returns. The delegate must outlive the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quarn::ws {

class Connection {
 public:
  virtual ~Connection() = default;
  // Queues one text frame; false when the connection has gone or went over its bound (it is
  // then closed).
  virtual bool write(std::string text) = 0;
  // Closes with the code (a close frame first when the queue has room).
  virtual void close(uint16_t code) = 0;
  // A number of its own for logs, unique for the server's life.
  virtual uint64_t id() const = 0;
};
using ConnectionRef = std::shared_ptr<Connection>;

class ServerDelegate {
 public:
  virtual ~ServerDelegate() = default;
  // After the 101 answer has been written, before the page's first message is read.
  virtual void didAcceptConnection(const ConnectionRef& connection) = 0;
  // The payload of one complete text message.
  virtual void didReceiveData(const ConnectionRef& connection, std::string data) = 0;
  // Once per accepted connection, when it has ended for any reason.
  virtual void clientDisconnected(const ConnectionRef& connection) = 0;
  // A refused handshake or frame (the connection is then closed).
  virtual void couldNotParseRawData(const ConnectionRef& connection, const std::string& error) {
    (void)connection;
    (void)error;
  }
};

struct ServerOptions {
  uint16_t port = 0;  // 0: any free port (tests)
  std::string token;  // required in the handshake's target
  std::string thread_name = "serverQ";
  size_t max_queue_frames = 256;
  size_t max_queue_bytes = 4u << 20;
  // A page that has not finished its handshake by then is dropped.
  int handshake_timeout_ms = 10000;
};

class WebSocketServer {
 public:
  virtual ~WebSocketServer() = default;
  // The port it listens on.
  virtual uint16_t port() const = 0;

  // Null, with *error set, when the port cannot be bound (for example in use).
  static std::unique_ptr<WebSocketServer> create(const ServerOptions& options, ServerDelegate* delegate,
                                                 std::string* error = nullptr);
};

}  // namespace quarn::ws
