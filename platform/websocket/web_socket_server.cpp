/*
 * Accepts web-socket clients on the loopback address, checks their handshake and passes their text
 * messages to a delegate, all on one thread that runs the io_context. A connection goes from
 * start() through handshakeRead() to a loop of readFrames(), framesRead() and handleFrames(), and
 * it ends in finish(). write() and close() may come from other threads: they change the queue
 * under mutex_ and post the socket work to the server thread. Pending operations hold their
 * connection by shared_ptr, so it can outlive its place in the server's set.
 */
#include "platform/websocket/web_socket_server.h"

#include <pthread.h>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/value_json.h"
#include "platform/websocket/frame.h"

namespace quarn::ws {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How long a closing connection waits for the page to end its side after our close frame.
constexpr int kLingerMs = 2000;
// The largest frame a page may send: a 10-byte header, the mask and the text.
constexpr size_t kReadBufferSize = 14 + kMaxTextPayload;

std::string_view sv(boost::beast::string_view v) { return std::string_view(v.data(), v.size()); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether a comma-separated header value holds the token, ignoring case and blanks.
bool has_token(std::string_view value, std::string_view token) {
  // Only the value is lowered, so the token must be given in lower case. "keep-alive, Upgrade"
  // holds "upgrade"; "upgrades" does not.
  const std::string v = lower(value);
  size_t at = 0;
  while (at <= v.size()) {
    size_t end = v.find(',', at);
    if (end == std::string::npos) end = v.size();
    size_t a = at, b = end;
    while (a < b && (v[a] == ' ' || v[a] == '\t')) ++a;
    while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t')) --b;
    if (v.compare(a, b - a, token) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Compares without an early exit, so the time taken tells nothing of where a guess differs.
bool equal_constant_time(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  // An empty expected value matches nothing, so a server with an empty token refuses every
  // handshake.
  return diff == 0 && !b.empty();
}

// The value of the query parameter `name` of a target "/path?a=b&c=d", or nothing.
bool query_value(std::string_view target, std::string_view name, std::string* out) {
  // The first pair with the name wins, and a pair without "=" is skipped. The value is taken as
  // sent, with percent escapes left in.
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      *out = std::string(pair.substr(eq + 1));
      return true;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return false;
}

std::string plain_answer(int status, const char* reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

class ServerImpl;

// One client, from handshake to close. The server's set, the pending operations and whoever kept
// the pointer given to the delegate may hold it, so after finish() the object can live on with a
// closed socket, and write() and close() must then work without server_.
class ConnectionImpl : public Connection, public std::enable_shared_from_this<ConnectionImpl> {
 public:
  ConnectionImpl(ServerImpl& server, tcp::socket socket, uint64_t id);

  bool write(std::string text) override;
  void close(uint16_t code) override;
  uint64_t id() const override { return id_; }

  void start();
  // On the server thread at the server's end: drops the socket, accepts no more writes.
  void shut();

 private:
  void readHandshake();
  void handshakeRead(const error_code& ec);
  void refuse(int status, const char* reason, const std::string& why);
  void readFrames();
  void framesRead(const error_code& ec, size_t n);
  // Returns false when the connection is ending.
  bool handleFrames();
  void fail(uint16_t code, const std::string& why);
  // Queues a frame even past the bound (close frames and pongs), unless closed for writes.
  void enqueueLocked(std::string frame);
  void kickLocked();
  void writeNext();
  void written(const error_code& ec, size_t n);
  void lingerAfterClose();
  void abort();
  void finish();

  ServerImpl& server_;  // used on the server thread only, which ends before the server
  const std::shared_ptr<asio::io_context> io_;
  // Copied from the options because write() may run when the server is already gone.
  const size_t max_queue_frames_, max_queue_bytes_;
  std::optional<tcp::socket> socket_;
  asio::steady_timer timer_;
  const uint64_t id_;

  // Handshake.
  boost::beast::flat_buffer hbuf_;
  std::optional<http::request_parser<http::empty_body>> parser_;

  // Frames read.
  std::vector<uint8_t> rbuf_;
  size_t rlen_ = 0;
  bool accepted_ = false;
  bool finished_ = false;
  bool reading_discard_ = false;
  // True while a read waits on the socket, so lingerAfterClose() does not start a second one into
  // the same buffer.
  bool read_pending_ = false;

  // Writes; guarded by mutex_.
  std::mutex mutex_;
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  // True from the posting of writeNext() until it finds the queue empty, so at most one queued
  // frame is being written at a time.
  bool writing_ = false;
  bool closed_for_writes_ = true;  // until the handshake is answered
  bool close_after_flush_ = false;
  bool dead_ = false;
};

// Owner of the listening socket, the thread and the set of live connections. Its destructor joins
// the thread, so the server must not be destroyed from a delegate callback.
class ServerImpl : public WebSocketServer {
 public:
  ServerImpl(const ServerOptions& options, ServerDelegate* delegate)
      : options_(options),
        delegate_(delegate),
        io_(std::make_shared<asio::io_context>()),
        acceptor_(*io_),
        work_(asio::make_work_guard(*io_)) {}

  ~ServerImpl() override {
    // Runs on the server thread, where sockets and connections may be touched. After a failed
    // listen() there is no thread, and poll() below runs it instead.
    asio::post(*io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      std::set<std::shared_ptr<ConnectionImpl>> all;
      {
        std::lock_guard<std::mutex> lock(connections_mutex_);
        // Taken out first, because shut() leads to remove(), which locks the same mutex and erases
        // from the set.
        all.swap(connections_);
      }
      for (const auto& c : all) c->shut();
      work_.reset();
      io_->stop();
    });
    if (thread_.joinable()) thread_.join();
    // Every connection has finished: what is left are the completions of its cancelled
    // operations, which hold the connections; run them so nothing keeps the context alive.
    io_->restart();
    io_->poll();
  }

  bool listen(std::string* error) {
    error_code ec;
    // Loopback only, so other machines cannot connect. Port 0 lets the system pick one, which
    // local_endpoint() reports below.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      if (error) *error = "port " + std::to_string(options_.port) + ": " + ec.message();
      return false;
    }
    port_ = acceptor_.local_endpoint(ec).port();
    // The first accept is queued and port_ is set before the thread starts, so the thread finds
    // work and reads port_ without a lock.
    accept();
    thread_ = std::thread([this] {
      // Linux takes at most 15 characters and a closing zero; a longer name would be refused
      // whole.
      pthread_setname_np(pthread_self(), options_.thread_name.substr(0, 15).c_str());
      io_->run();
    });
    return true;
  }

  uint16_t port() const override { return port_; }

  const ServerOptions& options() const { return options_; }
  ServerDelegate* delegate() const { return delegate_; }
  const std::shared_ptr<asio::io_context>& io() { return io_; }

  void remove(const std::shared_ptr<ConnectionImpl>& c) {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    connections_.erase(c);
  }

 private:
  void accept() {
    acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        auto c = std::make_shared<ConnectionImpl>(*this, std::move(socket), ++next_id_);
        {
          std::lock_guard<std::mutex> lock(connections_mutex_);
          connections_.insert(c);
        }
        c->start();
      }
      accept();
    });
  }

  const ServerOptions options_;
  // Not owned. The destructor still leads to clientDisconnected calls on it, so it must outlive
  // the server.
  ServerDelegate* const delegate_;
  // Shared with the connections, which may outlive the server in their holders' hands.
  const std::shared_ptr<asio::io_context> io_;
  tcp::acceptor acceptor_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  uint16_t port_ = 0;
  uint64_t next_id_ = 0;
  std::mutex connections_mutex_;
  std::set<std::shared_ptr<ConnectionImpl>> connections_;
};

ConnectionImpl::ConnectionImpl(ServerImpl& server, tcp::socket socket, uint64_t id)
    : server_(server),
      io_(server.io()),
      max_queue_frames_(server.options().max_queue_frames),
      max_queue_bytes_(server.options().max_queue_bytes),
      socket_(std::move(socket)),
      timer_(*io_),
      id_(id) {}

void ConnectionImpl::start() {
  error_code ignored;
  socket_->set_option(tcp::no_delay(true), ignored);
  // One limit covers the whole handshake, from reading the request to writing the answer.
  timer_.expires_after(std::chrono::milliseconds(server_.options().handshake_timeout_ms));
  timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    // The expiry may already be queued when the timer is cancelled, so accepted_ is checked as
    // well.
    if (!ec && !self->accepted_) self->abort();
  });
  readHandshake();
}

void ConnectionImpl::readHandshake() {
  parser_.emplace();
  // A longer header, or a body, ends the read with an error that handshakeRead() answers with 400.
  parser_->header_limit(8192);
  parser_->body_limit(0);
  http::async_read(*socket_, hbuf_, *parser_,
                   [self = shared_from_this()](const error_code& ec, size_t) { self->handshakeRead(ec); });
}

void ConnectionImpl::handshakeRead(const error_code& ec) {
  if (finished_) return;
  if (ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted)
      return abort();
    return refuse(400, "Bad Request", "malformed handshake: " + ec.message());
  }
  // req and the views taken from it point into parser_, so they must be used up before
  // parser_.reset() below; the key is copied because the answer needs it later.
  const auto& req = parser_->get();
  if (req.method() != http::verb::get || req.version() != 11)
    return refuse(400, "Bad Request", "handshake is not GET HTTP/1.1");
  if (!has_token(sv(req[http::field::upgrade]), "websocket") || !has_token(sv(req[http::field::connection]), "upgrade"))
    return refuse(400, "Bad Request", "handshake is not a websocket upgrade");
  if (req[http::field::sec_websocket_version] != "13")
    return refuse(400, "Bad Request", "websocket version is not 13");
  const std::string key(req[http::field::sec_websocket_key]);
  Data decoded;
  if (!base64_decode(key, &decoded) || decoded.size() != 16)
    return refuse(400, "Bad Request", "bad Sec-WebSocket-Key");
  // A page of any web site carries its origin; the views' pages carry none or "null".
  if (req.find(http::field::origin) != req.end() && req[http::field::origin] != "null")
    return refuse(403, "Forbidden", "origin refused: " + std::string(req[http::field::origin]));
  const std::string host = lower(sv(req[http::field::host]));
  const std::string port = ":" + std::to_string(server_.port());
  if (host != "127.0.0.1" + port && host != "localhost" + port)
    return refuse(403, "Forbidden", "host refused: " + std::string(req[http::field::host]));
  const std::string_view target(req.target().data(), req.target().size());
  std::string token;
  // "/?token=abc" passes when the options hold "abc"; other parameters may stand beside it, but
  // another path is refused.
  if (target.substr(0, target.find('?')) != "/" || !query_value(target, "token", &token) ||
      !equal_constant_time(token, server_.options().token))
    return refuse(403, "Forbidden", "missing or wrong token");

  // Bytes the page sent after its request are its first frames.
  rbuf_.resize(kReadBufferSize);
  const auto pending = hbuf_.data();
  if (pending.size() > rbuf_.size()) return refuse(400, "Bad Request", "too much data after the handshake");
  rlen_ = asio::buffer_copy(asio::buffer(rbuf_), pending);
  hbuf_.consume(hbuf_.size());
  parser_.reset();

  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      accept_key(key) + "\r\n\r\n";
  auto self = shared_from_this();
  auto text = std::make_shared<std::string>(std::move(answer));
  asio::async_write(*socket_, asio::buffer(*text), [self, text](const error_code& ec, size_t) {
    if (self->finished_) return;
    if (ec) return self->abort();
    self->timer_.cancel();
    self->accepted_ = true;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Opened before didAcceptConnection, so the delegate can already write from within that
      // call.
      self->closed_for_writes_ = false;
    }
    self->server_.delegate()->didAcceptConnection(self);
    if (self->finished_) return;
    // Frames that came with the request are handled before the first read, or they would wait
    // until the page sent more.
    if (!self->handleFrames()) return;
    self->readFrames();
  });
}

// Tells the delegate, sends a plain HTTP answer and then lingers. The delegate can thus hear of a
// connection that didAcceptConnection never announced. The handshake timer runs on meanwhile and
// ends the connection if the page does not take the answer.
void ConnectionImpl::refuse(int status, const char* reason, const std::string& why) {
  server_.delegate()->couldNotParseRawData(shared_from_this(), why);
  auto text = std::make_shared<std::string>(plain_answer(status, reason));
  asio::async_write(*socket_, asio::buffer(*text), [self = shared_from_this(), text](const error_code&, size_t) {
    if (self->finished_) return;
    error_code ignored;
    self->socket_->shutdown(tcp::socket::shutdown_send, ignored);
    self->lingerAfterClose();
  });
}

void ConnectionImpl::readFrames() {
  read_pending_ = true;
  // An incomplete frame leaves room here, because rbuf_ can hold the largest allowed frame whole.
  // With no room the read would complete at once with zero bytes, again and again.
  socket_->async_read_some(asio::buffer(rbuf_.data() + rlen_, rbuf_.size() - rlen_),
                           [self = shared_from_this()](const error_code& ec, size_t n) { self->framesRead(ec, n); });
}

void ConnectionImpl::framesRead(const error_code& ec, size_t n) {
  read_pending_ = false;
  if (finished_) return;
  if (ec) return finish();
  if (reading_discard_) {
    rlen_ = 0;
    return readFrames();
  }
  rlen_ += n;
  if (!handleFrames()) return;
  readFrames();
}

bool ConnectionImpl::handleFrames() {
  while (rlen_ > 0) {
    const FrameResult r = parse_client_frame(rbuf_.data(), rlen_);
    if (r.kind == FrameResult::kNeedMore) break;
    if (r.kind == FrameResult::kFail) {
      fail(r.close_code, r.reason);
      return false;
    }
    // Copied before the memmove, as r.payload points into the bytes it overwrites. With 20 bytes
    // held and 12 consumed, 8 move to the front.
    std::string payload(r.payload);
    std::memmove(rbuf_.data(), rbuf_.data() + r.consumed, rlen_ - r.consumed);
    rlen_ -= r.consumed;
    switch (r.opcode) {
      case kOpText:
        server_.delegate()->didReceiveData(shared_from_this(), std::move(payload));
        if (finished_) return false;
        break;
      case kOpPing: {
        std::lock_guard<std::mutex> lock(mutex_);
        enqueueLocked(server_frame(kOpPong, payload));
        break;
      }
      case kOpPong:
        break;
      case kOpClose: {
        // Answer with the page's code (a close without one is answered without one).
        uint16_t code = 0;
        // 0x03 0xE8 gives 1000; a lone byte counts as no code.
        if (payload.size() >= 2)
          code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
        std::lock_guard<std::mutex> lock(mutex_);
        // When this side closed first, the frame is the page's answer and gets no second close
        // frame.
        if (!closed_for_writes_) {
          enqueueLocked(code ? close_frame(code) : server_frame(kOpClose, {}));
          // Set only after enqueueLocked(), which drops frames once writes are closed.
          closed_for_writes_ = true;
          close_after_flush_ = true;
          kickLocked();
        }
        return true;  // reads go on until the page ends its side
      }
    }
  }
  return true;
}

void ConnectionImpl::fail(uint16_t code, const std::string& why) {
  server_.delegate()->couldNotParseRawData(shared_from_this(), why);
  close(code);
}

// The caller holds mutex_, as for kickLocked(); the mutex is not recursive.
void ConnectionImpl::enqueueLocked(std::string frame) {
  if (closed_for_writes_) return;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  kickLocked();
}

void ConnectionImpl::kickLocked() {
  // A write chain already running takes new frames along by itself, so nothing is posted for them.
  if (writing_ || dead_ || queue_.empty()) return;
  writing_ = true;
  asio::post(*io_, [self = shared_from_this()] { self->writeNext(); });
}

// Returns true when the text is queued, not when it is sent. The frame is built before the lock is
// taken, so a long copy does not hold up other callers.
bool ConnectionImpl::write(std::string text) {
  std::string frame = server_frame(kOpText, text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_for_writes_ || dead_) return false;
  // The frame being sent still counts, as written() removes it afterwards. With a bound of 1000
  // bytes and 990 queued, a frame of 12 is refused and ends the connection.
  if (queue_.size() >= max_queue_frames_ || queued_bytes_ + frame.size() > max_queue_bytes_) {
    // The page stopped reading: drop it rather than hold every later push.
    closed_for_writes_ = true;
    asio::post(*io_, [self = shared_from_this()] {
      if (self->finished_) return;
      self->server_.delegate()->couldNotParseRawData(self, "send queue over its bound");
      // Reset rather than close: what the page never read is thrown away at once, also in
      // the kernel's buffers.
      error_code ignored;
      self->socket_->set_option(asio::socket_base::linger(true, 0), ignored);
      self->abort();
    });
    return false;
  }
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  kickLocked();
  return true;
}

// Frames queued earlier go out first, then the close frame, then the sending side ends. The queue
// bounds are not applied, so a connection with a full queue can still be closed. Before the
// handshake is answered, or after an earlier close, it does nothing.
void ConnectionImpl::close(uint16_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_for_writes_ || dead_) return;
  queued_bytes_ += 4;
  queue_.push_back(close_frame(code));
  closed_for_writes_ = true;
  close_after_flush_ = true;
  kickLocked();
}

void ConnectionImpl::writeNext() {
  if (finished_) return;
  const std::string* front;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
      writing_ = false;
      // Writes were closed under the same lock that set this flag, so no frame can follow the
      // shutdown.
      if (close_after_flush_) {
        close_after_flush_ = false;
        error_code ignored;
        socket_->shutdown(tcp::socket::shutdown_send, ignored);
        lingerAfterClose();
      }
      return;
    }
    front = &queue_.front();  // stays put: only this thread pops, and deque keeps elements
  }
  asio::async_write(*socket_, asio::buffer(*front),
                    [self = shared_from_this()](const error_code& ec, size_t n) { self->written(ec, n); });
}

void ConnectionImpl::written(const error_code& ec, size_t n) {
  if (finished_) return;
  if (ec) return finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // async_write reports success only for the whole frame, so n is the size added when it was
    // queued.
    queued_bytes_ -= n;
    queue_.pop_front();
  }
  writeNext();
}

void ConnectionImpl::lingerAfterClose() {
  // Reads on (and throws away) what the page still sends until it closes its side, so our
  // close frame is not lost to a reset; a page that never does is dropped after a while.
  if (reading_discard_) return;
  reading_discard_ = true;
  // A new expiry cancels a handshake wait still pending; its handler then gets an error and does
  // nothing.
  timer_.expires_after(std::chrono::milliseconds(kLingerMs));
  timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->finish();
  });
  // A handshake refused early gets here before rbuf_ was given a size.
  if (rbuf_.empty()) rbuf_.resize(4096);
  rlen_ = 0;
  // A read already waiting goes on in discard mode.
  if (!read_pending_) readFrames();
}

void ConnectionImpl::abort() { finish(); }

// Endings meet here, and finished_ lets the body run once. Closing the socket makes pending
// operations complete with an error; their handlers find finished_ set and return.
void ConnectionImpl::finish() {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_for_writes_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }
  error_code ignored;
  timer_.cancel();
  socket_->close(ignored);
  // Holds the object past remove(), which may drop the last other reference.
  auto self = shared_from_this();
  server_.remove(self);
  // Pairs with didAcceptConnection; a refused handshake gets no such call.
  if (accepted_) server_.delegate()->clientDisconnected(self);
}

void ConnectionImpl::shut() {
  finish();
  std::lock_guard<std::mutex> lock(mutex_);
  // The io_context is about to stop, so holders that still call write() or close() must post
  // nothing to it.
  dead_ = true;
}

}  // namespace

std::unique_ptr<WebSocketServer> WebSocketServer::create(const ServerOptions& options, ServerDelegate* delegate,
                                                         std::string* error) {
  auto server = std::make_unique<ServerImpl>(options, delegate);
  // On failure listen() has filled error, and the server is destroyed without its thread ever
  // having started.
  if (!server->listen(error)) return nullptr;
  return server;
}

}  // namespace quarn::ws
