// A carrier stream over one end of a socketpair, for the tunnel's tests and benchmark.
#pragma once

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tv-app/remote/qvjf/stream.h"

namespace qvjf {

// One end of a socketpair as a carrier stream. limit caps the bytes its writes still take
// (a write past it blocks until Allow); every byte written is kept in `sent` while `record`.
class PairCarrier : public StreamInterface {
 public:
  explicit PairCarrier(int fd) : socket_(new TcpSocket(nullptr, fd)) {
    socket_->on_readable = [this] { PostEvent(SE_READ, 0); };
    socket_->on_writable = [this] { PostEvent(SE_WRITE, 0); };
    socket_->on_close = [this](int) { PostEvent(SE_CLOSE, 0); };
  }
  ~PairCarrier() override { delete socket_; }
  StreamState GetState() const override { return closed_ ? SS_CLOSED : SS_OPEN; }
  StreamResult Read(void* buffer, size_t length, size_t* read, int*) override {
    if (read) *read = 0;
    if (closed_) return SR_EOS;
    const long n = socket_->Recv(buffer, length);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? SR_BLOCK : SR_ERROR;
    if (read) *read = static_cast<size_t>(n);
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t length, size_t* written, int*) override {
    if (written) *written = 0;
    if (closed_) return SR_EOS;
    if (limit == 0) {
      blocked = true;
      return SR_BLOCK;
    }
    const size_t n = std::min(length, limit);
    const long w = socket_->Send(data, n);
    if (w < 0) return errno == EAGAIN ? SR_BLOCK : SR_ERROR;
    if (limit != SIZE_MAX) limit -= static_cast<size_t>(w);
    if (record) sent.insert(sent.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + w);
    if (written) *written = static_cast<size_t>(w);
    return SR_SUCCESS;
  }
  void Close() override {
    closed_ = true;
    socket_->Close();
  }
  void Allow(size_t n) {
    limit = n;
    if (blocked) PostEvent(SE_WRITE, 0);
    blocked = false;
  }
  size_t limit = SIZE_MAX;
  bool blocked = false;
  bool record = true;  // keep what is written in `sent`
  std::vector<uint8_t> sent;

 private:
  TcpSocket* socket_;
  bool closed_ = false;
};

}  // namespace qvjf
