// Sector buffers of 1 sector (a descriptor) and 16 sectors (a DVD packet) taken from the
// process's pool and given back, eight at a time per thread, on four threads that share the
// pool's lock; and the same sizes with operator new[] and delete[], the plain way the pool
// stands against. Each benchmark reports buffers per second.
#include <benchmark/benchmark.h>

#include "disc-writer/base/odfs/sector_buffer.h"

namespace {

constexpr int kHeld = 8;

template <unsigned Sectors>
void BM_SectorPool(benchmark::State& state) {
  CSectorBufferAllocator& pool = CSectorBuffer::m_sAllocator;
  unsigned char* held[kHeld];
  for (auto _ : state) {
    for (auto& p : held) p = pool.Allocate(Sectors);
    for (auto& p : held) p[0] = 1;
    benchmark::ClobberMemory();
    for (auto& p : held) pool.Deallocate(p, Sectors);
  }
  state.SetItemsProcessed(state.iterations() * kHeld);
}

template <unsigned Sectors>
void BM_OperatorNew(benchmark::State& state) {
  unsigned char* held[kHeld];
  for (auto _ : state) {
    for (auto& p : held) p = new unsigned char[Sectors * ODFS_SECTOR_SIZE];
    for (auto& p : held) p[0] = 1;
    benchmark::ClobberMemory();
    for (auto& p : held) delete[] p;
  }
  state.SetItemsProcessed(state.iterations() * kHeld);
}

BENCHMARK_TEMPLATE(BM_SectorPool, 1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_OperatorNew, 1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SectorPool, 16)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_OperatorNew, 16)->Threads(4)->UseRealTime();

}  // namespace
