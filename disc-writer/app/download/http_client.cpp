#include "disc-writer/app/download/http_client.h"

#include <strings.h>

#include <utility>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <istream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "disc-writer/base/stream/qv_dprintf.h"

namespace tavrel::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace detail {

struct is_iless {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

bool ParseRequestUrl(const std::string& url, std::string& host, std::string& port, std::string& path) {
  static const std::regex kUrl(R"(([A-Za-z]+)://([0-9.:]+)([[:print:]]+))");
  static const std::regex kAuthority(R"(([0-9.]+):([0-9]+))");
  std::smatch m;
  if (!std::regex_search(url, m, kUrl) || m[1].str() != "http") return false;
  const std::string authority = m[2].str();
  path = m[3].str();
  if (authority.find(':') == std::string::npos) {
    host = authority;
    port = "80";
  } else {
    std::smatch a;
    if (!std::regex_search(authority, a, kAuthority) || !IsValidIpAddr(a[1].str())) return false;
    host = a[1].str();
    port = a[2].str();
  }
  // Only the home network's media servers: the URLs come from other processes.
  if (!IsHomeNetworkAddr(host)) {
    qv_dprintf("http client: host %s is not on the home network\n", host.c_str());
    return false;
  }
  return true;
}

std::string BuildRequest(const RequestParam& param, const std::string& host, const std::string& path) {
  std::string r = (param.headOnly ? "HEAD " : "GET ") + path + " HTTP/1.1\r\n";
  r += "Host: " + host + "\r\n";
  r += "Accept: */*\r\n";
  r += param.transferMode == 1 ? "transferMode.dlna.org: Background\r\n" : "transferMode.dlna.org: Streaming\r\n";
  if (param.hasRange && param.rangeStart) {
    if (param.timeSeek) {
      r += "TimeSeekRange.dlna.org: npt=" + MakeNptTimeString(*param.rangeStart) + "-";
      if (param.rangeEnd) r += MakeNptTimeString(*param.rangeEnd);
    } else {
      r += "Range: bytes=" + std::to_string(*param.rangeStart) + "-";
      if (param.rangeEnd) r += std::to_string(*param.rangeEnd);
    }
    r += "\r\n";
  }
  r += "Connection: Keep-alive\r\n\r\n";
  return r;
}

}  // namespace detail

// Everything the I/O thread touches lives here; the handlers hold it alive.
struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Impl(const RequestParam& p, std::chrono::milliseconds step) : param(p), callback(p.callback), stepTime(step) {}

  RequestParam param;
  ClientCallback callback;
  std::chrono::milliseconds stepTime;
  asio::io_context io;
  tcp::socket socket{io};
  asio::steady_timer timer{io};
  uint64_t timerGeneration = 0;  // I/O thread only
  std::thread thread;
  std::mutex mutex;  // StartReceive, StopReceive and destruction
  std::atomic<bool> stopped{false};
  std::atomic<uint64_t> returnedTimeSeek{0};
  std::string host, port, path;
  std::string request;
  asio::streambuf header{8192};
  detail::BodyBuffer body;
  std::array<uint8_t, 65536> readBuffer{};
  std::map<std::string, std::string, detail::is_iless> headers;
  uint64_t contentLength = 0;
  std::unique_ptr<detail::RawReceivedDataPasser> raw;
  std::unique_ptr<detail::ChunkedReceivedDataPasser> chunked;

  // Events pass only while the client is not stopped.
  bool raise(const uint8_t* data, uint64_t length, int32_t event, uint32_t status = 0) {
    if (stopped.load()) return false;
    return callback(data, length, event, status);
  }
  ClientCallback receiverCallback() {
    return [this](const uint8_t* data, uint64_t length, int32_t event, uint32_t status) {
      return raise(data, length, event, status);
    };
  }

  void arm(std::chrono::milliseconds duration, bool firstData) {
    if (stopped.load()) return;
    const uint64_t generation = ++timerGeneration;
    timer.expires_after(duration);
    timer.async_wait([self = shared_from_this(), generation, firstData](const boost::system::error_code& ec) {
      self->CheckReceiveTimeout(ec, generation, firstData);
    });
  }

  void CheckReceiveTimeout(const boost::system::error_code& ec, uint64_t generation, bool firstData) {
    // A wait cancelled by a re-arm or a stop, or one that expired just as it was re-armed.
    if (ec == asio::error::operation_aborted || generation != timerGeneration) return;
    if (ec) return StopReceiveInternal(CLIENT_EVENT_TIMEOUT);
    boost::system::error_code ignored;
    socket.cancel(ignored);
    StopReceiveInternal(firstData ? CLIENT_EVENT_FIRST_DATA_TIMEOUT : CLIENT_EVENT_TIMEOUT);
  }

  // Closes the connection and cancels the timer; raises the event unless stopped before.
  void StopReceiveInternal(int32_t event) {
    const bool was = stopped.exchange(true);
    boost::system::error_code ignored;
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
    ++timerGeneration;
    timer.cancel();
    if (!was) callback(nullptr, 0, event, 0);
  }

  void OnConnected(const boost::system::error_code& ec) {
    if (ec) return StopReceiveInternal(CLIENT_EVENT_CONNECT_FAILED);
    try {
      arm(stepTime, false);
      request = detail::BuildRequest(param, host, path);
      asio::async_write(socket, asio::buffer(request),
                        [self = shared_from_this()](const boost::system::error_code& e, size_t) {
                          self->OnSentRequest(e);
                        });
    } catch (const std::exception&) {
      StopReceiveInternal(CLIENT_EVENT_CONNECT_FAILED);
    }
  }

  void readHeader() {
    asio::async_read_until(socket, header, "\r\n\r\n",
                           [self = shared_from_this()](const boost::system::error_code& e, size_t) {
                             self->OnReadReplyHeader(e);
                           });
  }

  void OnSentRequest(const boost::system::error_code& ec) {
    if (ec) return StopReceiveInternal(CLIENT_EVENT_SEND_FAILED);
    try {
      arm(stepTime, false);
      readHeader();
    } catch (const std::exception&) {
      StopReceiveInternal(CLIENT_EVENT_SEND_FAILED);
    }
  }

  // One line of the header buffer without its LF; false for a line longer than 999 characters.
  bool headerLine(std::istream& in, std::string& line) {
    std::getline(in, line);
    return line.size() <= 999;
  }

  void OnReadReplyHeader(const boost::system::error_code& ec) {
    if (ec) return StopReceiveInternal(CLIENT_EVENT_INVALID_REPLY_HEADER);
    try {
      arm(std::chrono::seconds(param.firstDataTimeout), true);
      std::istream in(&header);
      std::string line;
      if (!headerLine(in, line)) return StopReceiveInternal(CLIENT_EVENT_INVALID_REPLY_HEADER);
      static const std::regex kStatus(R"(HTTP/([0-9]+)\.([0-9]+) *([0-9]+) *([[:print:]]+)\r)");
      std::smatch m;
      if (!std::regex_search(line, m, kStatus)) return StopReceiveInternal(CLIENT_EVENT_INVALID_REPLY_HEADER);
      const unsigned long status = std::stoul(m[3].str());
      if (status >= 100 && status <= 102) {
        // An interim reply: drop the rest of its header and read the next one.
        while (std::getline(in, line) && line != "\r") {
        }
        return readHeader();
      }
      if (status != 200 && status != 206) {
        const bool was = stopped.exchange(true);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        ++timerGeneration;
        timer.cancel();
        if (!was) callback(nullptr, 0, CLIENT_EVENT_INVALID_STATUS_CODE, static_cast<uint32_t>(status));
        return;
      }
      static const std::regex kHeader(R"(([^: ]+) *: *([^\r]*)\r)");
      for (;;) {
        if (!headerLine(in, line)) return StopReceiveInternal(CLIENT_EVENT_INVALID_REPLY_HEADER);
        if (line == "\r" || (!in && line.empty())) break;
        std::smatch h;
        if (std::regex_search(line, h, kHeader)) headers.emplace(h[1].str(), h[2].str());
      }
      if (auto it = headers.find("TimeSeekRange.dlna.org"); it != headers.end()) {
        detail::TimeSeekRangeValues values;
        if (detail::timeSeekRangeParser(it->second, values)) {
          int64_t value = *values.start;
          if (values.end && *values.end <= value) value = *values.end;
          returnedTimeSeek = static_cast<uint64_t>(value);
        }
      }
      const auto length = headers.find("Content-Length");
      if (length != headers.end()) contentLength = std::stoull(length->second);
      if (param.headOnly) return StopReceiveInternal(CLIENT_EVENT_HEADER_ONLY);
      const auto encoding = headers.find("Transfer-Encoding");
      if (encoding != headers.end() && strcasecmp(encoding->second.c_str(), "chunked") == 0) {
        chunked = std::make_unique<detail::ChunkedReceivedDataPasser>(receiverCallback(), body);
      } else {
        if (length == headers.end() || contentLength - 1 > 0xFFFFFFFFFFFEull)
          return StopReceiveInternal(CLIENT_EVENT_INVALID_REPLY_HEADER);
        raw = std::make_unique<detail::RawReceivedDataPasser>(receiverCallback(), body);
        raw->set_total(contentLength);
      }
      // Bytes the header read brought beyond the header belong to the body.
      const auto extra = header.data();
      body.append(static_cast<const uint8_t*>(extra.data()), extra.size());
      header.consume(extra.size());
      raise(nullptr, 0, CLIENT_EVENT_RECEIVE_START);
      // A body that came whole with the header is delivered now: a server that keeps the
      // connection open sends nothing more to read.
      if (body.size() > 0) return bodyStep(false);
      readBody();
    } catch (const std::exception&) {
      StopReceiveInternal(CLIENT_EVENT_INVALID_REPLY_HEADER);
    }
  }

  void readBody() {
    socket.async_read_some(asio::buffer(readBuffer),
                           [self = shared_from_this()](const boost::system::error_code& e, size_t n) {
                             self->OnReadReplyBody(e, n);
                           });
  }

  void OnReadReplyBody(const boost::system::error_code& ec, size_t n) {
    if (stopped.load()) return;
    try {
      if (n > 0) body.append(readBuffer.data(), n);
      if (ec == asio::error::eof) return bodyStep(true);
      if (ec) return StopReceiveInternal(CLIENT_EVENT_REPLY_BODY_FAILED);
      bodyStep(false);
    } catch (const std::exception&) {
      StopReceiveInternal(CLIENT_EVENT_REPLY_BODY_FAILED);
    }
  }

  // Delivers what the buffer allows; at the end of the stream a body still short fails at
  // once (a further read would only report the end again).
  void bodyStep(bool endOfStream) {
    if (raw) {
      raw->ReceiveDataCallback();
      if (stopped.load()) return;
      if (raw->complete()) return StopReceiveInternal(CLIENT_EVENT_RECEIVE_COMPLETE);
      if (endOfStream) {
        raw->DeliverRest();
        return StopReceiveInternal(CLIENT_EVENT_REPLY_BODY_FAILED);
      }
    } else {
      chunked->ReceiveDataCallback();
      if (chunked->IsReceiveEnd()) {
        // The receiver raised its own final event (or a delivery was refused).
        stopped = true;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        ++timerGeneration;
        timer.cancel();
        return;
      }
      if (stopped.load()) return;
    }
    if (endOfStream) return StopReceiveInternal(CLIENT_EVENT_REPLY_BODY_FAILED);
    arm(stepTime, false);
    readBody();
  }
};

Client::Client(const RequestParam& param, std::chrono::milliseconds stepTime)
    : impl_(std::make_shared<Impl>(param, stepTime)) {}

Client::~Client() {
  StopReceive();
  // Handlers still queued hold the state; run them out so the context lets go of them.
  std::lock_guard lock(impl_->mutex);
  impl_->io.restart();
  impl_->io.poll();
}

uint32_t Client::StartReceive() {
  Impl& c = *impl_;
  std::lock_guard lock(c.mutex);
  if (c.param.url.empty() || c.param.transferMode == 0 || !c.param.callback) return kStartInvalidRequest;
  if (c.thread.joinable()) return kStartAlreadyStarted;
  if (!detail::ParseRequestUrl(c.param.url, c.host, c.port, c.path)) return kStartUrlRefused;
  try {
    tcp::resolver resolver(c.io);
    const auto endpoints = resolver.resolve(c.host, c.port);
    asio::async_connect(c.socket, endpoints,
                        [self = impl_](const boost::system::error_code& ec, const tcp::endpoint&) {
                          self->OnConnected(ec);
                        });
    asio::post(c.io, [self = impl_] { self->arm(self->stepTime, false); });
    c.thread = std::thread([self = impl_.get()] {
      try {
        self->io.run();
      } catch (...) {
        // An error of the run ends the thread quietly.
      }
    });
  } catch (const std::exception&) {
    return kStartException;
  }
  return kStartOk;
}

void Client::StopReceive() {
  Impl& c = *impl_;
  c.stopped = true;
  if (c.thread.joinable() && c.thread.get_id() == std::this_thread::get_id()) {
    c.StopReceiveInternal(CLIENT_EVENT_RECEIVE_COMPLETE);
    c.io.stop();
    return;
  }
  try {
    std::lock_guard lock(c.mutex);
    if (c.thread.joinable()) {
      asio::post(c.io, [self = impl_] {
        self->StopReceiveInternal(CLIENT_EVENT_RECEIVE_COMPLETE);
        self->io.stop();
      });
      c.thread.join();
    }
    // The I/O thread is gone (or never ran): the state is this thread's alone now.
    c.StopReceiveInternal(CLIENT_EVENT_RECEIVE_COMPLETE);
  } catch (...) {
  }
}

uint64_t Client::returnedTimeSeekValue() const { return impl_->returnedTimeSeek.load(); }

}  // namespace tavrel::http
