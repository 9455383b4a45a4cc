// A raw web-socket client for tests of the bridge: a blocking TCP connection to 127.0.0.1
// that sends an opening handshake with the headers a test chooses, masked frames of any
// kind (also ones a real client would never send) and reads server frames one at a time,
// each read bounded by a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quarn::testing {

class WsClient {
 public:
  struct Frame {
    uint8_t opcode = 0;
    bool fin = false;
    std::string payload;
    // For a close frame: its code, or 0.
    uint16_t close_code() const {
      return payload.size() >= 2 ? uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1])) : 0;
    }
  };

  WsClient() = default;
  ~WsClient() { disconnect(); }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connect(int port) {
    disconnect();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      disconnect();
      return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    port_ = port;
    return true;
  }
  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  // Makes the receive buffer small, so a client that stops reading fills up quickly.
  void shrinkReceiveBuffer() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // Sends "GET target HTTP/1.1" with the usual upgrade headers, Host 127.0.0.1:port unless
  // `headers` names another, plus `headers` (a value "" leaves that header out), and reads
  // the answer's head. Returns its status code (101 on success), or -1.
  int handshake(const std::string& target, std::map<std::string, std::string> headers = {}) {
    std::map<std::string, std::string> h{{"Host", "127.0.0.1:" + std::to_string(port_)},
                                         {"Upgrade", "websocket"},
                                         {"Connection", "Upgrade"},
                                         {"Sec-WebSocket-Key", kKey},
                                         {"Sec-WebSocket-Version", "13"}};
    for (auto& [k, v] : headers) h[k] = v;
    std::string req = "GET " + target + " HTTP/1.1\r\n";
    for (auto& [k, v] : h)
      if (!v.empty()) req += k + ": " + v + "\r\n";
    req += "\r\n";
    if (!sendAll(req)) return -1;
    answer_head_.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return -1;
    }
    answer_head_ = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    if (answer_head_.compare(0, 9, "HTTP/1.1 ") != 0) return -1;
    return std::atoi(answer_head_.c_str() + 9);
  }
  const std::string& answerHead() const { return answer_head_; }
  // The value of a header of the answer ("" when absent).
  std::string answerHeader(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = answer_head_.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return answer_head_.substr(from, answer_head_.find("\r\n", from) - from);
  }

  // A frame with the given first byte (FIN, RSV and opcode), masked unless told otherwise.
  bool sendFrame(uint8_t first_byte, const std::string& payload, bool masked = true) {
    std::string f(1, char(first_byte));
    const uint64_t n = payload.size();
    const char mask_bit = masked ? char(0x80) : 0;
    if (n < 126) {
      f.push_back(char(mask_bit | char(n)));
    } else if (n <= 0xFFFF) {
      f.push_back(char(mask_bit | 126));
      f.push_back(char(n >> 8));
      f.push_back(char(n & 0xFF));
    } else {
      f.push_back(char(mask_bit | 127));
      for (int s = 56; s >= 0; s -= 8) f.push_back(char((n >> s) & 0xFF));
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i) f.push_back(masked ? char(payload[i] ^ mask[i & 3]) : payload[i]);
    return sendAll(f);
  }
  bool sendText(const std::string& text) { return sendFrame(0x81, text); }

  // The next server frame, or nothing when none came in time or the connection ended.
  std::optional<Frame> readFrame(int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      if (buffer_.size() >= 2) {
        const uint8_t b0 = uint8_t(buffer_[0]), b1 = uint8_t(buffer_[1]);
        size_t header = 2;
        uint64_t n = b1 & 0x7F;
        bool have = true;
        if (n == 126) {
          have = buffer_.size() >= 4;
          if (have) n = (uint64_t(uint8_t(buffer_[2])) << 8) | uint8_t(buffer_[3]);
          header = 4;
        } else if (n == 127) {
          have = buffer_.size() >= 10;
          if (have) {
            n = 0;
            for (int i = 2; i < 10; ++i) n = (n << 8) | uint8_t(buffer_[i]);
          }
          header = 10;
        }
        if (have && buffer_.size() >= header + n) {
          Frame f;
          f.fin = b0 & 0x80;
          f.opcode = b0 & 0x0F;
          f.payload = buffer_.substr(header, n);
          buffer_.erase(0, header + n);
          return f;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // The next text frame's payload, skipping nothing; nothing on time-out or another kind.
  std::optional<std::string> readText(int timeout_ms = 5000) {
    auto f = readFrame(timeout_ms);
    if (!f || f->opcode != 0x1) return std::nullopt;
    return f->payload;
  }
  // True when the server ended the connection (end of stream or reset) within the time.
  bool closedByServer(int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      buffer_.clear();
      if (!fill(deadline)) return eof_;
    }
  }

  int fd() const { return fd_; }

  static constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";  // RFC 6455's sample key

 private:
  bool sendAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // Reads what is there (waiting until the deadline); false on time-out or end.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    eof_ = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(buf, size_t(n));
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  bool eof_ = false;
  std::string buffer_;
  std::string answer_head_;
};

}  // namespace quarn::testing
