// The disc writer's UDF write path: 1 GiB written in 64 KiB calls through a file's extents
// (growing it through the partition's allocator), the partition's region writes and the
// packet cache, onto a test medium over an image file; against pwrite of the same bytes in
// the same calls to a file on the same file system in the same run. Reports MB/s and the
// counter "ratio": the anchor's time over the UDF path's (the goal: at least 0.5).
// Second, the free list of a 50 GB BD-RE's fragmented bitmap (24.4 M bits, every other block
// free: 12.2 M runs) built by a partition's allocator, against a plain scan of the same bitmap
// bytes into a vector of runs: "ratio" is the scan's time over the allocator's.
// Run: build/bin/bench_udf_write
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/partition.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/volume_integrity.h"
#include "tools/testing/testing.h"

namespace {

constexpr size_t kCall = 64 * 1024;
constexpr uint64_t kBytes = uint64_t(1) << 30;
constexpr unsigned kIntegrity = 64, kStart = 288;
constexpr unsigned kLength = unsigned(kBytes / 2048) + 8192;  // the file and room to spare
constexpr unsigned kSectors = kStart + kLength + 512;

// A fresh volume: the integrity descriptor and a space bitmap with every block free but its own.
void lay_volume(const std::string& path) {
  std::remove(path.c_str());
  udf_test::make_image(path, kSectors);
  const unsigned bitmapBytes = 24 + (kLength + 7) / 8, bitmapBlocks = (bitmapBytes + 2047) / 2048;
  udf_test::Sector bitmap(size_t(bitmapBlocks) * 2048, 0);
  for (unsigned b = bitmapBlocks; b < kLength; ++b) bitmap[24 + b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(bitmap.data()), 1, kLength,
                            (kLength + 7) / 8, 0, 0x0201);
  udf_test::put(path, kStart, bitmap);
  udf_test::Lvid lvid;
  lvid.freeBlocks = {kLength - bitmapBlocks};
  lvid.sizes = {kLength};
  udf_test::put(path, kIntegrity, udf_test::lvid_sector(lvid, kIntegrity));
}

// One file of kBytes through the UDF layers; false when a step fails.
bool write_through_udf(const std::string& path, const std::vector<unsigned char>& call) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<udf_testing::FileMedium> medium(new udf_testing::FileMedium(path, false, ODFS_MEDIUM_TYPE_BD_RE, err));
  if (err != ODFS_SUCCESS) return false;
  CAutoRefPtr<CCachedMediumAccess> cache(new CCachedMediumAccess(medium, err));
  if (err != ODFS_SUCCESS) return false;
  CAutoRefPtr<CVolumeIntegrity> integrity(
      new CVolumeIntegrity(cache, udf_test::extent_at(kIntegrity, 16), ODFS_ACCESS_TYPE_OVERWRITABLE, 1, err));
  if (err != ODFS_SUCCESS) return false;
  LV_PARTITION_INFO info;
  info.uStart = kStart;
  info.uLength = kLength;
  info.usBitmapExtent.m_location.m_uLBNumber = 0;
  info.usBitmapExtent.m_uLength = 24 + (kLength + 7) / 8;
  info.usBitmapExtent.m_uBlocks = (info.usBitmapExtent.m_uLength + 2047) / 2048;
  CAutoRefPtr<CPartition> partition(
      new CPartition(medium, cache, integrity, kSectors, 0, info, LV_LOGICAL_VOLUME_INFO(), err));
  if (err != ODFS_SUCCESS) return false;
  LBAddress icb;
  icb.m_uLBNumber = 0xFFFFFFFFu;
  CAutoRefPtr<CExtents> file(new CExtents(nullptr, partition, partition, integrity, ODFS_ACCESS_NORMAL, icb,
                                          EXTENT_TYPE_EMBEDDED, EXTENT_TYPE_SHORT, nullptr, 0, 0, 2048 - 176,
                                          ICB_ALLOCATE_FLAGS_FILE, 0, err));
  if (err != ODFS_SUCCESS) return false;
  for (uint64_t at = 0; at < kBytes; at += kCall) {
    unsigned n = 0;
    if (file->Write(at, call.data(), kCall, &n) != ODFS_SUCCESS || n != kCall) return false;
  }
  return partition->FlushCache(0) == ODFS_SUCCESS && file->GetSize() == kBytes;
}

double pwrite_seconds(const std::string& path, const std::vector<unsigned char>& call) {
  return bench::best_seconds(2, [&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (uint64_t at = 0; at < kBytes && fd >= 0; at += kCall)
      if (::pwrite(fd, call.data(), kCall, static_cast<off_t>(at)) != static_cast<ssize_t>(kCall)) break;
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  });
}

void BM_UdfWrite(benchmark::State& state) {
  if (!getenv("QUARN_HOME")) setenv("QUARN_HOME", quarn::testing::make_temp_dir("bench-udf").c_str(), 1);
  const std::string dir = quarn::testing::make_temp_dir("bench-udf-write");
  const std::string image = dir + "/volume.img";
  std::vector<unsigned char> call(kCall);
  for (size_t i = 0; i < call.size(); ++i) call[i] = static_cast<unsigned char>(i * 31 + 7);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lay_volume(image);
    state.ResumeTiming();
    bool ok = true;
    seconds += bench::wall_seconds([&] { ok = write_through_udf(image, call); });
    if (!ok) {
      state.SkipWithError("the UDF write failed");
      break;
    }
  }
  std::remove(image.c_str());
  const double plain = pwrite_seconds(dir + "/plain.bin", call);
  const double perRun = seconds / double(state.iterations());
  state.counters["MB/s"] = double(kBytes) / 1e6 / perRun;
  state.counters["ratio"] = perRun > 0 ? plain / perRun : 0;
  state.counters["pwrite_ms"] = plain * 1e3;
  quarn::testing::remove_tree(dir);
}
BENCHMARK(BM_UdfWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

constexpr unsigned kFragmentedBits = 24438784;  // a 50 GB BD-RE's blocks

void BM_FragmentedFreeList(benchmark::State& state) {
  if (!getenv("QUARN_HOME")) setenv("QUARN_HOME", quarn::testing::make_temp_dir("bench-udf").c_str(), 1);
  const std::string dir = quarn::testing::make_temp_dir("bench-udf-bitmap");
  const std::string image = dir + "/volume.img";
  const unsigned bitmapBytes = 24 + (kFragmentedBits + 7) / 8, bitmapBlocks = (bitmapBytes + 2047) / 2048;
  const unsigned sectors = kStart + kFragmentedBits + 512;
  udf_test::make_image(image, sectors);
  udf_test::Sector bitmap(size_t(bitmapBlocks) * 2048, 0);
  unsigned freeBlocks = 0;
  for (unsigned b = bitmapBlocks | 1; b < kFragmentedBits; b += 2, ++freeBlocks)
    bitmap[24 + b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(bitmap.data()), 1, kFragmentedBits,
                            (kFragmentedBits + 7) / 8, 0, 0x0201);
  udf_test::put(image, kStart, bitmap);
  udf_test::Lvid lvid;
  lvid.freeBlocks = {freeBlocks};
  lvid.sizes = {kFragmentedBits};
  udf_test::put(image, kIntegrity, udf_test::lvid_sector(lvid, kIntegrity));
  double seconds = 0;
  unsigned runs = 0;
  for (auto _ : state) {
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<udf_testing::FileMedium> medium(new udf_testing::FileMedium(image, false, ODFS_MEDIUM_TYPE_BD_RE, err));
    CAutoRefPtr<CVolumeIntegrity> integrity(
        new CVolumeIntegrity(medium, udf_test::extent_at(kIntegrity, 16), ODFS_ACCESS_TYPE_OVERWRITABLE, 1, err));
    LV_PARTITION_INFO info;
    info.uStart = kStart;
    info.uLength = kFragmentedBits;
    info.usBitmapExtent.m_location.m_uLBNumber = 0;
    info.usBitmapExtent.m_uLength = bitmapBytes;
    info.usBitmapExtent.m_uBlocks = bitmapBlocks;
    CAutoRefPtr<CPartition> partition;
    seconds += bench::wall_seconds([&] {
      partition = new CPartition(medium, medium, integrity, sectors, 0, info, LV_LOGICAL_VOLUME_INFO(), err);
    });
    IAllocator* a = nullptr;
    if (err != ODFS_SUCCESS || partition->GetAllocator(&a) != ODFS_SUCCESS) {
      state.SkipWithError("the partition cannot be built");
      break;
    }
    runs = static_cast<unsigned>(dynamic_cast<CAllocatorImpl*>(a)->GetFreeBlockList().GetCount());
    a->Release();
  }
  // The anchor: the same bits scanned into runs in a plain vector.
  const double scan = bench::best_seconds(3, [&] {
    std::vector<USB_SECTOR_BLOCK> out;
    uint32_t start = 0;
    bool inRun = false;
    for (uint32_t b = 0; b < kFragmentedBits; ++b) {
      const bool free = bitmap[24 + b / 8] >> (b % 8) & 1;
      if (free && !inRun) start = b;
      if (!free && inRun) out.push_back(USB_SECTOR_BLOCK{start, b - start});
      inRun = free;
    }
    if (inRun) out.push_back(USB_SECTOR_BLOCK{start, kFragmentedBits - start});
    benchmark::DoNotOptimize(out.data());
  });
  const double perRun = seconds / double(state.iterations());
  state.counters["runs"] = runs;
  state.counters["ratio"] = perRun > 0 ? scan / perRun : 0;
  state.counters["scan_ms"] = scan * 1e3;
  quarn::testing::remove_tree(dir);
}
BENCHMARK(BM_FragmentedFreeList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
