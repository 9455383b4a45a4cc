// Bytes per second through the tunnel's frame path (a stream's writes, the frames on a
// socketpair carrier, the peer stream's reads) with both directions encrypted (crypto 3) and in
// the clear (crypto 0), against OpenSSL's EVP AES-128-CTR over the same bytes in the same run.
#include <openssl/evp.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tv-app/remote/qvjf/tests/pair_carrier.h"
#include "tv-app/remote/qvjf/tunnel.h"

using namespace qvjf;

namespace {

void FramePath(benchmark::State& state) {
  const int crypto = static_cast<int>(state.range(0));
  MessageThread loop;
  MessageThread::Scope scope(&loop);
  QvjfTunnel a("a@b.c/x", 4, 6, 0, "", 0, "127.0.0.1", 80, crypto);
  QvjfTunnel b("a@b.c/y", a.description());
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
  auto* ca = new PairCarrier(fds[0]);
  auto* cb = new PairCarrier(fds[1]);
  ca->record = cb->record = false;
  std::unique_ptr<QvjfStream> peer;
  b.SignalControlFrame.connect(&b, [&](QvjfTunnel* t, int kind, unsigned short port) {
    if (kind == kControlOpen) peer.reset(t->CreateStream(port, false));
  });
  ca->SignalEvent.connect(&a, [&](StreamInterface*, int e, int err) { a.OnStreamEvent(e, err); });
  cb->SignalEvent.connect(&b, [&](StreamInterface*, int e, int err) { b.OnStreamEvent(e, err); });
  a.SetTunnel(ca);
  b.SetTunnel(cb);
  ca->PostEvent(SE_WRITE | SE_READ, 0);
  cb->PostEvent(SE_WRITE | SE_READ, 0);
  std::unique_ptr<QvjfStream> s(a.CreateStream(1, true));
  loop.RunUntil([&] { return peer != nullptr; }, 5000);
  const std::vector<uint8_t> data(1 << 20, 0x5A);
  std::vector<uint8_t> sink(65536);
  for (auto _ : state) {
    size_t sent = 0, got = 0;
    loop.RunUntil([&] {
      while (sent < data.size()) {
        size_t w = 0;
        if (s->Write(data.data() + sent, data.size() - sent, &w, nullptr) != SR_SUCCESS) break;
        sent += w;
      }
      for (;;) {
        size_t r = 0;
        if (peer->Read(sink.data(), sink.size(), &r, nullptr) != SR_SUCCESS) break;
        got += r;
      }
      return got == data.size();
    }, 60000);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  s.reset();
  peer.reset();
}
BENCHMARK(FramePath)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond);

// The same bytes through OpenSSL's own AES-128-CTR: what the encryption alone costs.
void EvpAesCtr(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3}, iv[16] = {4, 5, 6};
  std::vector<uint8_t> data(1 << 20, 0x5A), out(data.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(EvpAesCtr)->Unit(benchmark::kMillisecond);

// The tunnel's own counter mode over the same bytes (its little-endian counter).
void TunnelCipherAlone(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3}, counter[16] = {4, 5, 6};
  std::vector<uint8_t> data(1 << 20, 0x5A);
  TunnelCipher c;
  c.InitKey(key, counter);
  for (auto _ : state) {
    c.Process(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(TunnelCipherAlone)->Unit(benchmark::kMillisecond);

}  // namespace
