// Throughput of the proxy framing and latency of one distributed-objects call.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/run_loop.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/server.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"

namespace {

// One payload sent and received over a socket pair.
void BM_PayloadRoundTrip(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  TunerIFProxy::SocketWrapper a(sv[0]), b(sv[1]);
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x47);
  for (auto _ : state) {
    std::thread sender([&] {
      TunerIFProxy::DataSerializer p;
      p.Write(data.data(), data.size());
      p.Serialize(a);
    });
    TunerIFProxy::DataSerializer r;
    benchmark::DoNotOptimize(r.Deserialize(b, false));
    sender.join();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  close(sv[0]);
  close(sv[1]);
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
  for (auto _ : state) benchmark::DoNotOptimize(c->call("echo", args, &out));
  c.reset();
  loop.stop();
  t.join();
  server.unregister();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_EchoCall);

}  // namespace
