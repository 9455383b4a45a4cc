#include "tv-app/remote/qvjf/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvjf {

namespace {
struct EventData : MessageData {
  EventData(int e, int err) : events(e), error(err) {}
  int events;
  int error;
};

bool to_sockaddr(const std::string& ip, int port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  if (ip.empty()) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, ip.c_str(), &out->sin_addr) == 1;
}
}  // namespace

void StreamInterface::PostEvent(int events, int error) {
  if (thread_) thread_->Post(this, kMsgEvent, std::make_unique<EventData>(events, error));
}

void StreamInterface::OnMessage(int id, std::unique_ptr<MessageData> data) {
  if (id != kMsgEvent || !data) return;
  auto* e = static_cast<EventData*>(data.get());
  SignalEvent(this, e->events, e->error);
}

TcpSocket::TcpSocket(MessageThread* thread, int fd)
    : thread_(thread ? thread : MessageThread::Current()), fd_(fd) {
  if (fd_ < 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  } else {
    state_ = kConnected;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  if (fd_ >= 0 && thread_) watch_ = thread_->Watch(fd_, 0, [this](short revents) { OnEvents(revents); });
  Update();
}

TcpSocket::~TcpSocket() { Close(); }

void TcpSocket::Close() {
  if (watch_ && thread_) thread_->Unwatch(watch_);
  watch_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = kClosed;
}

bool TcpSocket::Bind(const std::string& ip, int port) {
  sockaddr_in addr;
  if (fd_ < 0 || !to_sockaddr(ip, port, &addr)) return false;
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool TcpSocket::Listen(int backlog) {
  if (fd_ < 0 || ::listen(fd_, backlog) != 0) return false;
  state_ = kListening;
  want_read_ = true;
  Update();
  return true;
}

TcpSocket* TcpSocket::Accept(std::string* remote_ip, int* remote_port) {
  want_read_ = true;
  Update();
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  if (remote_ip) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    *remote_ip = text;
  }
  if (remote_port) *remote_port = ntohs(addr.sin_port);
  return new TcpSocket(thread_, fd);
}

bool TcpSocket::Connect(const std::string& ip, int port) {
  sockaddr_in addr;
  if (fd_ < 0 || !to_sockaddr(ip, port, &addr)) return false;
  const int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) return false;
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  state_ = kConnecting;
  want_write_ = true;
  Update();
  return true;
}

long TcpSocket::Recv(void* buffer, size_t length) {
  if (fd_ < 0 || state_ != kConnected) {
    errno = ENOTCONN;
    return -1;
  }
  const ssize_t n = ::recv(fd_, buffer, length, 0);
  if (n == 0 && length) {
    // As libjingle's sockets do: the end of the peer's data reads as a block, and the close
    // event follows.
    state_ = kClosed;
    if (watch_) thread_->Unwatch(watch_);
    watch_ = 0;
    if (on_close) on_close(0);
    errno = EWOULDBLOCK;
    return -1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    want_read_ = true;
    Update();
  }
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    const int e = errno;
    state_ = kClosed;
    if (watch_) thread_->Unwatch(watch_);
    watch_ = 0;
    if (on_close) on_close(e);
    errno = e;
  }
  return n;
}

long TcpSocket::Send(const void* data, size_t length) {
  if (fd_ < 0 || state_ != kConnected) {
    errno = ENOTCONN;
    return -1;
  }
  const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    want_write_ = true;
    Update();
  }
  return n;
}

void TcpSocket::ArmRead() {
  want_read_ = true;
  Update();
}

int TcpSocket::local_port() const {
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

std::string TcpSocket::local_ip() const {
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return text;
}

void TcpSocket::Update() {
  if (!watch_ || !thread_) return;
  short events = 0;
  if (state_ == kListening || state_ == kConnected) {
    if (want_read_) events |= POLLIN;
  }
  if (state_ == kConnecting || (state_ == kConnected && want_write_)) events |= POLLOUT;
  thread_->ModifyWatch(watch_, events);
}

void TcpSocket::OnEvents(short revents) {
  if (state_ == kConnecting) {
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    want_write_ = false;
    if (error) {
      state_ = kClosed;
      if (watch_) thread_->Unwatch(watch_);
      watch_ = 0;
    } else {
      state_ = kConnected;
      want_read_ = true;
      Update();
    }
    if (on_connect) on_connect(error);
    return;
  }
  if ((revents & (POLLIN | POLLHUP | POLLERR)) && want_read_) {
    want_read_ = false;
    Update();
    if (on_readable) on_readable();
  }
  if (state_ == kConnected && (revents & (POLLOUT | POLLERR)) && want_write_) {
    want_write_ = false;
    Update();
    if (on_writable) on_writable();
  }
}

SocketStream::SocketStream(TcpSocket* socket) : StreamInterface(nullptr), socket_(socket) { Hook(); }

SocketStream::~SocketStream() {
  delete socket_;
}

void SocketStream::Hook() {
  socket_->on_readable = [this] { PostEvent(SE_READ, 0); };
  socket_->on_writable = [this] { PostEvent(SE_WRITE, 0); };
  socket_->on_connect = [this](int error) {
    if (error) {
      closed_ = true;
      PostEvent(SE_CLOSE, error);
    } else {
      PostEvent(SE_OPEN | SE_READ | SE_WRITE, 0);
    }
  };
  socket_->on_close = [this](int error) {
    closed_ = true;
    PostEvent(SE_CLOSE, error);
  };
}

StreamState SocketStream::GetState() const {
  if (closed_ || !socket_ || socket_->fd() < 0) return SS_CLOSED;
  if (socket_->connecting()) return SS_OPENING;
  return socket_->connected() ? SS_OPEN : SS_CLOSED;
}

StreamResult SocketStream::Read(void* buffer, size_t length, size_t* read, int* error) {
  if (read) *read = 0;
  if (closed_) return SR_EOS;
  if (socket_->connecting()) return SR_BLOCK;  // the open event follows
  const long n = socket_->Recv(buffer, length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SR_BLOCK;
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (read) *read = static_cast<size_t>(n);
  return SR_SUCCESS;
}

StreamResult SocketStream::Write(const void* data, size_t length, size_t* written, int* error) {
  if (written) *written = 0;
  if (closed_ || !socket_->connected()) return socket_->connecting() ? SR_BLOCK : SR_EOS;
  const long n = socket_->Send(data, length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SR_BLOCK;
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (written) *written = static_cast<size_t>(n);
  return SR_SUCCESS;
}

void SocketStream::Close() {
  closed_ = true;
  socket_->Close();
}

}  // namespace qvjf
