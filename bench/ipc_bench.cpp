// Round trip of one request and reply in the proxy framing, against plain socket reads and
// writes of the same bytes, and latency of one distributed-objects call.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_anchor.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/server.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"

namespace {

// Reads exactly n bytes; false at the end of the stream or on an error.
bool read_all(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

// The anchor: the same exchange with plain write and read of the length word and the bytes,
// answered by a 4-byte result word from a peer thread that lives for the whole run.
double raw_round_trips_seconds(const std::vector<uint8_t>& data, int64_t rounds) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::thread peer([&] {
    std::vector<uint8_t> in(data.size());
    uint32_t n = 0;
    const uint8_t ok[4] = {0, 0, 0, 0};
    while (read_all(sv[1], reinterpret_cast<uint8_t*>(&n), sizeof n) && n == in.size() &&
           read_all(sv[1], in.data(), n) && write_all(sv[1], ok, sizeof ok)) {
    }
  });
  const double seconds = bench::best_seconds(3, [&] {
    const uint32_t n = uint32_t(data.size());
    uint8_t reply[4];
    for (int64_t i = 0; i < rounds; ++i) {
      write_all(sv[0], reinterpret_cast<const uint8_t*>(&n), sizeof n);
      write_all(sv[0], data.data(), data.size());
      read_all(sv[0], reply, sizeof reply);
    }
  });
  shutdown(sv[0], SHUT_RDWR);
  peer.join();
  close(sv[0]);
  close(sv[1]);
  return seconds;
}

// One request of the proxy framing sent and its reply received over a socket pair, against
// a peer thread that lives for the whole run (no thread is started per call, as none is in
// the tuner server and the driver proxy).
void BM_PayloadRoundTrip(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  TunerIFProxy::SocketWrapper a(sv[0]), b(sv[1]);
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x47);
  std::thread peer([&] {
    for (;;) {
      TunerIFProxy::DataSerializer request;
      if (request.Deserialize(b, false) != 0) break;
      TunerIFProxy::DataSerializer reply;
      const uint32_t result = 0;
      reply.Write(&result, sizeof result);
      if (reply.Serialize(b) != 0) break;
    }
  });
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TunerIFProxy::DataSerializer p;
    p.Write(data.data(), data.size());
    p.Serialize(a);
    TunerIFProxy::DataSerializer r;
    benchmark::DoNotOptimize(r.Deserialize(a, false));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  shutdown(sv[0], SHUT_RDWR);
  peer.join();
  state.SetBytesProcessed(state.iterations() * state.range(0));
  close(sv[0]);
  close(sv[1]);
  const int64_t rounds = std::min<int64_t>(state.iterations(), 2000);
  const double per_call = state.iterations() ? seconds / double(state.iterations()) : 0;
  bench::report_ratio(state, "raw_socket", per_call, raw_round_trips_seconds(data, rounds) / double(rounds));
}
BENCHMARK(BM_PayloadRoundTrip)->Arg(4096)->Arg(1 << 20)->Arg(4 << 20);

void BM_EchoCall(benchmark::State& state) {
  char tmpl[] = "/tmp/quarn-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  quarn::RunLoop loop;
  quarn::ipc::Server server(loop);
  server.add_method("echo", [](const quarn::ipc::Peer&, const quarn::Array& in,
                               quarn::Array& out) {
    out = in;
    return true;
  });
  server.register_name("bench.Echo", nullptr, dir);
  std::thread t([&] { loop.run(); });
  auto c = quarn::ipc::Connection::connect("bench.Echo", nullptr,
                                           quarn::ipc::Connection::kDefaultTimeout, dir);
  quarn::Array args = {quarn::Value(1), quarn::Value("text")};
  quarn::Array out;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c->call("echo", args, &out));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  c.reset();
  loop.stop();
  t.join();
  server.unregister();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Anchor: a raw exchange of a small request (the call's arguments are a few dozen bytes).
  const int64_t rounds = std::min<int64_t>(state.iterations(), 2000);
  const double per_call = state.iterations() ? seconds / double(state.iterations()) : 0;
  bench::report_ratio(state, "raw_socket", per_call,
                      raw_round_trips_seconds(std::vector<uint8_t>(64, 0x47), rounds) / double(rounds));
}
BENCHMARK(BM_EchoCall);

}  // namespace
