// Fuzz target: the tunnel's frame reader on random carrier bytes, with the received direction
// in the clear and encrypted (the first byte chooses), then the streams the frames opened read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tv-app/remote/qvjf/tunnel.h"

using namespace qvjf;

namespace {
// The given bytes as a carrier: read in pieces, then blocked; writes are taken and dropped.
class BytesCarrier : public StreamInterface {
 public:
  BytesCarrier(const uint8_t* d, size_t n) : data_(d), size_(n) {}
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* b, size_t n, size_t* r, int*) override {
    *r = 0;
    if (pos_ >= size_) return SR_BLOCK;
    const size_t k = std::min({n, size_ - pos_, size_t{97}});
    std::memcpy(b, data_ + pos_, k);
    pos_ += k;
    *r = k;
    return SR_SUCCESS;
  }
  StreamResult Write(const void*, size_t n, size_t* w, int*) override {
    *w = n;
    return SR_SUCCESS;
  }
  void Close() override { pos_ = size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  MessageThread loop;
  MessageThread::Scope scope(&loop);
  const int crypto = data[0] & 1 ? 3 : 0;
  QvjfTunnel local("a@b.c/x", 4, 6, 0, "", 0, "127.0.0.1", 80, crypto);
  auto tunnel = std::make_unique<QvjfTunnel>("a@b.c/y", local.description());
  std::vector<std::unique_ptr<QvjfStream>> streams;
  tunnel->SignalControlFrame.connect(&streams, [&](QvjfTunnel* t, int kind, unsigned short port) {
    if (kind == kControlOpen && streams.size() < 64) streams.emplace_back(t->CreateStream(port, false));
  });
  auto* carrier = new BytesCarrier(data + 1, size - 1);
  tunnel->SetTunnel(carrier);
  uint8_t buf[4096];
  for (int round = 0; round < 64; ++round) {
    tunnel->OnStreamEvent(SE_READ | SE_WRITE, 0);
    for (auto& s : streams) {
      size_t n = 0;
      while (s->Read(buf, sizeof buf, &n, nullptr) == SR_SUCCESS) {
      }
    }
    loop.Turn(0);
  }
  tunnel.reset();
  streams.clear();
  loop.Turn(0);
  return 0;
}
