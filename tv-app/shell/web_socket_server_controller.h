// WebSocketServerController: owns the HTML views' web-socket server, keeps the list of
// connected pages, runs every received message on the serial queue "receiveQ" through the
// request handler (the JSON bridge's makeSendData) and sends its reply to the page that
// asked, and sends pushes to every connected page.
//
// The server listens on 127.0.0.1 only and accepts a page only with the launch's token (see
// platform/websocket). The token is 128 random bits, written to the runtime directory's
// "bridge-token" (mode 0600) for the tests and handed to the views in their page URLs.
// A port in use leaves the controller without a server (logged, no retry); pushes then find
// no page.
//
// Thread safety: pushes and the list come from any thread; the list's lock is held only to
// copy it or to change it, and writes never block (each connection queues its frames).
// Destruction stops the server first (no event after it), then the request queue.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/websocket/web_socket_server.h"

namespace mirsk {

inline constexpr uint16_t kBridgePort = 51101;
inline constexpr const char* kBridgeTokenFile = "bridge-token";

// 128 random bits as 32 hexadecimal digits (getrandom); empty, logged, when the source keeps
// failing. The second form takes the source (getrandom's contract).
std::string makeBridgeToken();
std::string makeBridgeToken(const std::function<ssize_t(void* buffer, size_t length)>& random);
// The port: QUARN_BRIDGE_PORT when it holds a port number, else 51101.
uint16_t bridgePortFromEnvironment();

class WebSocketServerController : public quarn::ws::ServerDelegate {
 public:
  using RequestHandler = std::function<std::optional<std::string>(const std::string& bytes)>;

  // Starts the server on the port (0: any free port) with the token (none without a token);
  // `handler` answers each message (the launch passes the JSON bridge's
  // MirskController::makeSendData; empty: no message is answered), and `afterReply` runs on the
  // queue once its answer is on its way (the bridge's alerts of that request, which must not
  // hold up its answer). A page's requests waiting on the receive queue are bounded as its
  // send queue is (frames and bytes): a page over the bound is closed.
  WebSocketServerController(uint16_t port, std::string token, RequestHandler handler = {},
                            std::function<void()> afterReply = {});
  ~WebSocketServerController() override;
  WebSocketServerController(const WebSocketServerController&) = delete;
  WebSocketServerController& operator=(const WebSocketServerController&) = delete;

  // The launch's controller: a new token written to the token file.
  static std::unique_ptr<WebSocketServerController> initWithPort(uint16_t port, RequestHandler handler = {},
                                                                 std::function<void()> afterReply = {});

  // Push to every page: false when no page is connected.
  bool writeWebSocketFrame(const std::string& data);

  // Whether the server runs, and its port (0 without one).
  bool hasServer() const { return ws_ != nullptr; }
  uint16_t port() const { return ws_ ? ws_->port() : 0; }
  const std::string& token() const { return token_; }
  quarn::DispatchQueue& getReceiveQueue() { return *receiveQ_; }
  size_t connectedCount() const;

  // The server's events (its thread).
  void didAcceptConnection(const quarn::ws::ConnectionRef& connection) override;
  void didReceiveData(const quarn::ws::ConnectionRef& connection, std::string data) override;
  void clientDisconnected(const quarn::ws::ConnectionRef& connection) override;
  void couldNotParseRawData(const quarn::ws::ConnectionRef& connection, const std::string& error) override;

 private:
  static constexpr size_t kMaxPendingFrames = 256;
  static constexpr size_t kMaxPendingBytes = 4u << 20;
  struct Pending {
    size_t frames = 0, bytes = 0;
  };
  std::string token_;
  RequestHandler handler_;
  std::function<void()> afterReply_;
  std::mutex pendingLock_;
  std::map<uint64_t, Pending> pending_;  // by connection id
  std::unique_ptr<quarn::DispatchQueue> receiveQ_;
  mutable std::mutex arrayLock_;
  std::vector<quarn::ws::ConnectionRef> connectedSocketArray_;
  std::unique_ptr<quarn::ws::WebSocketServer> ws_;
};

}  // namespace mirsk
