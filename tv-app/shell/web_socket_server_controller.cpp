#include "tv-app/shell/web_socket_server_controller.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/paths.h"

namespace mirsk {

namespace {

void serverLog(const std::string& text) { fprintf(stderr, "bridge: %s\n", text.c_str()); }

// Writes the token to the runtime directory's file, readable by the user only; the file is
// made anew each launch (a temporary name, then renamed over the old one).
void writeTokenFile(const std::string& token) {
  std::string error;
  const std::string dir = quarn::paths::runtime_dir(&error);
  if (dir.empty()) {
    serverLog("no runtime directory for the token file: " + error);
    return;
  }
  const std::string path = quarn::paths::join(dir, kBridgeTokenFile);
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    serverLog("cannot write the token file " + temp);
    return;
  }
  const bool ok = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    serverLog("cannot write the token file " + path);
  }
}

}  // namespace

std::string makeBridgeToken(const std::function<ssize_t(void* buffer, size_t length)>& random) {
  unsigned char bytes[16];
  size_t got = 0;
  // An interrupted call is tried again; a source that keeps failing (a kernel without the
  // call, a filter refusing it) leaves no token after a bounded number of tries.
  for (int failures = 0; got < sizeof bytes && failures < 100;) {
    const ssize_t n = random(bytes + got, sizeof bytes - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      ++failures;
    }
  }
  if (got < sizeof bytes) {
    serverLog(std::string("no random bytes for the token: ") + std::strerror(errno));
    return "";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

std::string makeBridgeToken() {
  return makeBridgeToken([](void* buffer, size_t length) { return ::getrandom(buffer, length, 0); });
}

uint16_t bridgePortFromEnvironment() {
  const char* text = std::getenv("QUARN_BRIDGE_PORT");
  if (text && *text) {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end == '\0' && port > 0 && port <= 65535) return static_cast<uint16_t>(port);
    serverLog(std::string("QUARN_BRIDGE_PORT is not a port: ") + text);
  }
  return kBridgePort;
}

WebSocketServerController::WebSocketServerController(uint16_t port, std::string token, RequestHandler handler,
                                                     std::function<void()> afterReply)
    : token_(std::move(token)),
      handler_(std::move(handler)),
      afterReply_(std::move(afterReply)),
      receiveQ_(quarn::DispatchQueue::serial("receiveQ")) {
  if (!handler_) handler_ = [](const std::string&) { return std::optional<std::string>(); };
  if (token_.empty()) {
    // Without a token any local process could use the bridge: it does not start.
    serverLog("no token: the web-socket server does not start");
    return;
  }
  quarn::ws::ServerOptions options;
  options.port = port;
  options.token = token_;
  options.thread_name = "serverQ";
  std::string error;
  ws_ = quarn::ws::WebSocketServer::create(options, this, &error);
  if (!ws_)
    serverLog("no web-socket server: " + error);
  else
    serverLog("listening on 127.0.0.1:" + std::to_string(ws_->port()));
}

WebSocketServerController::~WebSocketServerController() {
  ws_.reset();
  receiveQ_.reset();
  std::lock_guard<std::mutex> lock(arrayLock_);
  connectedSocketArray_.clear();
}

std::unique_ptr<WebSocketServerController> WebSocketServerController::initWithPort(uint16_t port, RequestHandler handler,
                                                                                   std::function<void()> afterReply) {
  std::string token = makeBridgeToken();
  if (!token.empty()) writeTokenFile(token);
  return std::make_unique<WebSocketServerController>(port, std::move(token), std::move(handler), std::move(afterReply));
}

bool WebSocketServerController::writeWebSocketFrame(const std::string& data) {
  std::vector<quarn::ws::ConnectionRef> pages;
  {
    std::lock_guard<std::mutex> lock(arrayLock_);
    pages = connectedSocketArray_;
  }
  if (pages.empty()) return false;
  // Each write only queues the frame on its page, so a page that stopped reading holds up
  // no other (it is closed once its queue is over the bound).
  for (const auto& page : pages) page->write(data);
  return true;
}

size_t WebSocketServerController::connectedCount() const {
  std::lock_guard<std::mutex> lock(arrayLock_);
  return connectedSocketArray_.size();
}

void WebSocketServerController::didAcceptConnection(const quarn::ws::ConnectionRef& connection) {
  std::lock_guard<std::mutex> lock(arrayLock_);
  if (std::find(connectedSocketArray_.begin(), connectedSocketArray_.end(), connection) == connectedSocketArray_.end())
    connectedSocketArray_.push_back(connection);
}

void WebSocketServerController::didReceiveData(const quarn::ws::ConnectionRef& connection, std::string data) {
  const size_t bytes = data.size();
  bool over = false;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    Pending& p = pending_[connection->id()];
    if (p.frames + 1 > kMaxPendingFrames || p.bytes + bytes > kMaxPendingBytes) {
      over = true;
    } else {
      ++p.frames;
      p.bytes += bytes;
    }
  }
  if (over) {
    // A page that sends faster than its requests are answered is closed, as one that stops
    // reading its answers is; the other pages go on.
    serverLog("page " + std::to_string(connection->id()) + ": too many requests waiting; closed");
    connection->close(1008);
    return;
  }
  receiveQ_->async([this, connection, bytes, data = std::move(data)] {
    const std::optional<std::string> reply = handler_(data);
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      auto it = pending_.find(connection->id());
      if (it != pending_.end()) {
        it->second.frames -= 1;
        it->second.bytes -= bytes;
        if (it->second.frames == 0) pending_.erase(it);
      }
    }
    if (reply) connection->write(*reply);
    if (afterReply_) afterReply_();
  });
}

void WebSocketServerController::clientDisconnected(const quarn::ws::ConnectionRef& connection) {
  std::lock_guard<std::mutex> lock(arrayLock_);
  connectedSocketArray_.erase(std::remove(connectedSocketArray_.begin(), connectedSocketArray_.end(), connection),
                              connectedSocketArray_.end());
}

void WebSocketServerController::couldNotParseRawData(const quarn::ws::ConnectionRef& connection,
                                                     const std::string& error) {
  serverLog("page " + std::to_string(connection->id()) + ": " + error);
}

}  // namespace mirsk
