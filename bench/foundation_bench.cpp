// Costs of the platform stand-ins every process sits on: a function posted to a run loop
// from another thread, a dispatch to a serial queue, and a defaults write that lands on disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

void BM_RunLoopPostRoundTrip(benchmark::State& state) {
  quarn::RunLoop loop;
  std::thread runner([&] { loop.run(); });
  for (auto _ : state) {
    std::promise<void> done;
    loop.post([&] { done.set_value(); });
    done.get_future().wait();
  }
  loop.stop();
  runner.join();
}
BENCHMARK(BM_RunLoopPostRoundTrip);

void BM_SerialQueueSync(benchmark::State& state) {
  auto q = quarn::DispatchQueue::serial("bench");
  int n = 0;
  for (auto _ : state) q->sync([&] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SerialQueueSync);

// One changed key synchronized into a domain of 200 keys (plus one large blob that is not
// rewritten): the cost of every saved-data write.
void BM_DefaultsSynchronize(benchmark::State& state) {
  char tmpl[] = "/tmp/bench-defaults-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  quarn::UserDefaults d("bench.domain", dir);
  for (int i = 0; i < 200; ++i) d.set("key" + std::to_string(i), i);
  d.set("blob", quarn::Data(1 << 20, 7));
  d.synchronize();
  int v = 0;
  for (auto _ : state) {
    d.set("key0", ++v);
    if (!d.synchronize()) state.SkipWithError("synchronize failed");
  }
  d.remove_domain();
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_DefaultsSynchronize)->Unit(benchmark::kMicrosecond);

}  // namespace
