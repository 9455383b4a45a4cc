// The codecs' worker pools, processor information and aligned memory.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace {

using QvxThreadLib::QvxJobManager;
using QvxThreadLib::QvxThreadManager;

// Worker counts for R requested workers on P processors: R when it fits; above, the candidate
// from P to 63 dividing R best, the smaller one on equal remainders.
TEST(CodecPools, WorkerCountRule) {
  struct Case {
    uint32_t requested, processors, workers;
  } cases[] = {
      {6, 4, 6},   {7, 4, 7},  {10, 4, 5}, {68, 4, 4},  {6, 8, 6},   {7, 8, 7},  {10, 8, 10},
      {68, 8, 17}, {3, 8, 3},  {0, 4, 0},  {200, 64, 64},
      {97, 5, 6},  // prime: no candidate divides it; the first smallest remainder (97 mod 6 = 1) wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(QvxThreadLib::ChooseWorkerCount(c.requested, c.processors), c.workers)
        << "R=" << c.requested << " P=" << c.processors;
}

// The same rule on real pools, their processors narrowed to 4 and 8.
TEST(CodecPools, PoolsSizeToTheThreadsProcessors) {
  for (int processors : {4, 8}) {
    if (mvt_test::usable_processors() < processors) GTEST_SKIP() << "fewer than " << processors << " processors";
    mvt_test::ScopedProcessors narrow(processors);
    ASSERT_TRUE(narrow.ok());
    uint32_t logical = 0, ht = 0, cores = 0;
    ASSERT_EQ(QVX_PI_NumOfProcessors(&logical, &ht, &cores), 1);
    EXPECT_EQ(logical, uint32_t(processors));
    for (uint32_t requested : {6u, 7u, 10u, 68u}) {
      QvxJobManager jobs;
      ASSERT_EQ(jobs.Initialize(1), 0);
      ASSERT_EQ(jobs.CreateJob(0, requested, [](void* p) -> void* { return p; }), 0);
      EXPECT_EQ(jobs.WorkerCount(0), QvxThreadLib::ChooseWorkerCount(requested, uint32_t(processors)))
          << "R=" << requested << " P=" << processors;
    }
  }
}

TEST(CodecPools, ArgumentsAndStates) {
  QvxJobManager jobs;
  int task = 0;
  EXPECT_EQ(jobs.AddTask(0, &task), -2);  // no jobs at all
  ASSERT_EQ(jobs.Initialize(2), 0);
  EXPECT_EQ(jobs.CreateJob(2, 1, [](void* p) -> void* { return p; }), -2);  // index equal to the count
  EXPECT_EQ(jobs.AddTask(1, &task), -5);                                     // no job there
  EXPECT_EQ(jobs.WaitForCompletion(1), -5);
  EXPECT_EQ(jobs.WaitForCompletion(2), -2);
  ASSERT_EQ(jobs.CreateJob(0, 2, [](void* p) -> void* { return p; }), 0);
  EXPECT_EQ(jobs.AddTask(0, nullptr), -2);
  EXPECT_EQ(jobs.CreateJob(0, 2, [](void* p) -> void* { return p; }), -2);  // each index once
  EXPECT_EQ(jobs.AddTask(0, &task), 0);
  EXPECT_EQ(jobs.WaitForCompletion(0), 0);
  jobs.dispose();
  EXPECT_EQ(jobs.JobCount(), 0u);
  QvxThreadManager none;
  EXPECT_EQ(none.Initialize([](void* p) -> void* { return p; }, 0), 0);
  EXPECT_EQ(none.AddTask(&task), -5);
  EXPECT_EQ(none.WaitForCompletion(), -5);
}

// 10,000 batches of uneven tasks on four jobs driven from four threads at once: every task of
// a batch has run exactly once when its WaitForCompletion returns, and the records are
// untouched afterwards.
TEST(CodecPools, ManyBatchesOfUnevenTasksOnFourJobs) {
  struct Task {
    std::atomic<int> runs{0};
    int work = 0;
    uint64_t sink = 0;
  };
  auto entry = [](void* p) -> void* {
    auto* t = static_cast<Task*>(p);
    uint64_t x = uint64_t(t->work);
    for (int i = 0; i < t->work; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    t->sink = x;
    t->runs.fetch_add(1);
    return nullptr;
  };
  QvxJobManager jobs;
  ASSERT_EQ(jobs.Initialize(4), 0);
  for (uint32_t j = 0; j < 4; ++j) ASSERT_EQ(jobs.CreateJob(j, 2 + j, entry), 0);
  constexpr int kBatches = 10000 / 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> owners;
  for (uint32_t j = 0; j < 4; ++j)
    owners.emplace_back([&, j] {
      std::vector<Task> tasks(7);
      for (int b = 0; b < kBatches; ++b) {
        const size_t n = 1 + size_t(b + j) % tasks.size();
        for (size_t i = 0; i < n; ++i) {
          tasks[i].runs = 0;
          tasks[i].work = int((b * 7 + i * 131) % 900);
          if (jobs.AddTask(j, &tasks[i]) != 0) failures.fetch_add(1);
        }
        if (jobs.WaitForCompletion(j) != 0) failures.fetch_add(1);
        for (size_t i = 0; i < n; ++i)
          if (tasks[i].runs.load() != 1) failures.fetch_add(1);
      }
    });
  for (auto& t : owners) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ProcessorInformation, Queries) {
  uint32_t logical = 0, ht = 7, cores = 7;
  EXPECT_EQ(QVX_PI_NumOfProcessors(nullptr, &ht, &cores), 0);
  EXPECT_EQ(ht, 7u);  // nothing written
  EXPECT_EQ(cores, 7u);
  ASSERT_EQ(GetNumOfProcessors(&logical, &ht, &cores), 1);
  EXPECT_EQ(logical, uint32_t(mvt_test::usable_processors()));
  {
    mvt_test::ScopedProcessors one(1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(QVX_PI_LogicalProcessors(), 1u);  // as taskset -c 0 gives
  }
  char brand[48];
  EXPECT_EQ(QVX_PI_ProcessorBrandString(brand, 47), 0);
  EXPECT_EQ(QVX_PI_GetVersion(), 0x3000000u);
  EXPECT_TRUE(HasCPUID());
  EXPECT_FALSE(Cpuid(0, 0, 0, 0, nullptr));
  uint32_t r[4] = {};
  EXPECT_TRUE(Cpuid(0, 0, 0, 0, r));
  // Every x86-64 processor has SSE2 (and the FPU, MMX, SSE, CMOV below it).
  EXPECT_EQ(QVX_PI_InstructionSet() & 0x3F, 0x3Fu);
}

TEST(ProcessorInformation, ClassAndCoreTables) {
  const uint32_t intel = 0x6c65746e, amd = 0x444d4163;
  auto leaf1 = [](uint32_t family, uint32_t model) {
    return (family & 0xF) << 8 | (family >> 4) << 20 | (model & 0xF) << 4 | (model >> 4) << 16;
  };
  struct Case {
    uint32_t vendor, family, model, code;
  } cases[] = {{intel, 4, 0, 2},   {intel, 5, 9, 3},   {intel, 6, 5, 4},  {intel, 6, 11, 5}, {intel, 6, 13, 7},
               {intel, 6, 14, 8},  {intel, 6, 23, 9},  {intel, 6, 28, 10}, {intel, 6, 42, 11}, {intel, 6, 60, 1},
               {intel, 15, 6, 6},  {intel, 15, 5, 1},  {intel, 15, 8, 1}, {intel, 9, 0, 1},  {intel, 0x1F, 1, 1},
               {amd, 0x17, 1, 256}, {0x12345678, 6, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(qvx_pi::processor_type(c.vendor, leaf1(c.family, c.model)), c.code)
        << "family " << c.family << " model " << c.model;
  uint32_t ht = 9, cores = 9;
  qvx_pi::hyper_threading_and_cores(0, 0x00080000, intel, 0, 0, &ht, &cores);  // no HTT flag
  EXPECT_EQ(ht, 0u);
  EXPECT_EQ(cores, 1u);
  qvx_pi::hyper_threading_and_cores(1u << 28, 0x00100000, intel, 7u << 26, 0, &ht, &cores);  // 16 per package, 8 cores
  EXPECT_EQ(ht, 1u);
  EXPECT_EQ(cores, 8u);
  qvx_pi::hyper_threading_and_cores(1u << 28, 0x00080000, amd, 0, 7, &ht, &cores);  // 8 per package, 8 cores
  EXPECT_EQ(ht, 0u);
  EXPECT_EQ(cores, 8u);
  qvx_pi::hyper_threading_and_cores(1u << 28, 0x00080000, 0x1, 0, 0, &ht, &cores);  // other vendor
  EXPECT_EQ(ht, 0u);
  EXPECT_EQ(cores, 1u);
}

TEST(AlignedMemory, AlignmentAndStoredStart) {
  for (size_t n : {size_t(1), size_t(15), size_t(16), size_t(1000)}) {
    void* p = AlignedMalloc(n, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    void* start;
    memcpy(&start, static_cast<char*>(p) - 8, sizeof start);
    EXPECT_GE(static_cast<char*>(p) - static_cast<char*>(start), 8);
    memset(p, 0xA5, n);  // the whole size is usable (AddressSanitizer checks)
    AlignedFree(p);
  }
  AlignedFree(nullptr);
}

}  // namespace
