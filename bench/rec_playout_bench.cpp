// The recorded-stream output: a title recorded on the simulated tuner (fast mode, the driver
// proxy in this process) played out through the output into the TS output in read mode and read
// as the media-server back end reads it, to the title's end. Reports MB/s and the counter
// "ratio": the playout's time against a plain read of the same title file in the same run.
// Run: build/bin/bench_rec_playout
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

constexpr uint64_t kTitleBytes = 4ull << 20;  // the title's size: loops of the broadcast

uint32_t g_uid = 0;
std::string g_file;
std::atomic<int> g_ends{0};

// Records the first terrestrial service until its title holds kTitleBytes; false on failure.
bool set_up() {
  if (g_uid != 0) return true;
  if (!getenv("QUARN_HOME")) setenv("QUARN_HOME", quarn::testing::make_temp_dir("bench-playout").c_str(), 1);
  if (pmo_libinit() != 0) return false;
  pmo_printf_delcon(PMO_CON_STDOUT);
  std::string err;
  live_test::MapChannel ch;
  if (!live_test::start_driver(&err) || !live_test::first_terrestrial(&ch, &err)) {
    std::fprintf(stderr, "set-up failed: %s\n", err.c_str());
    return false;
  }
  const std::string dir = quarn::testing::make_temp_dir("bench-playout-titles");
  if (MacPD_setRecContentSavePath(dir.c_str(), uint32_t(dir.size())) != 0 ||
      MacPD_selectChannel(0, uint64_t(ch.mhz) * 1000000 + 142857, ch.tsid, ch.service_id) != 0)
    return false;
  uint32_t locked = 0;
  if (!quarn::testing::wait_for([&] {
        return MacPD_getSignalLevel(&locked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
               locked == 1;
      }))
    return false;
  uint32_t id = 0;
  bool flag = true;
  if (MacPD_setRecInfo(&id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 1) != 0 || MacPD_startRecord() != 0) return false;
  const std::string file = dir + "/" + std::to_string(id) + ".ts";
  const bool filled = quarn::testing::wait_for(
      [&] {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) return false;
        std::fseek(f, 0, SEEK_END);
        const long n = std::ftell(f);
        std::fclose(f);
        return uint64_t(n) >= kTitleBytes;
      },
      60);
  if (MacPD_stopRecord() != 0 || !filled) return false;
  PD_TsOut_Initialize();
  DRTPF_Model_HddPlayTsOut_Initialize();
  g_uid = id;
  g_file = file;
  return true;
}

const hdd_play_ts_out_callbacks_t kCallbacks = {[](uint32_t) { g_ends++; }, nullptr, nullptr};

// Plays the title from its start to its end; the bytes the reader got.
uint64_t play_once() {
  const uint32_t zero = 0;
  g_ends = 0;
  DRTPF_PD_Player_EnableReadTTSData();  // a stop of the TS output leaves read mode
  if (DRTPF_Model_HddPlayTsOut_Open(g_uid) != 0 || DRTPF_Model_HddPlayTsOut_Seek(&zero) != 0 ||
      DRTPF_Model_HddPlayTsOut_Play(&kCallbacks) != 0)
    return 0;
  uint64_t bytes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    uint8_t* p = nullptr;
    uint64_t pos = 0;
    uint32_t len = 0;
    DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
    if (p) {
      bytes += len;
      benchmark::DoNotOptimize(p[0]);
      continue;
    }
    if (g_ends.load() > 0) break;
    std::this_thread::yield();
  }
  DRTPF_Model_HddPlayTsOut_Stop();
  DRTPF_Model_HddPlayTsOut_Close();
  return bytes;
}

// The same file read plainly in pieces of one TS buffer.
double plain_read_seconds() {
  std::vector<uint8_t> buf(0x2F400);
  return bench::best_seconds(3, [&] {
    std::FILE* f = std::fopen(g_file.c_str(), "rb");
    if (!f) return;
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) benchmark::ClobberMemory();
    std::fclose(f);
  });
}

// Every thread ends before the process does: the output, the TS output, the driver proxy's
// loop and the platform layer's link.
void tear_down() {
  if (g_uid != 0) {
    DRTPF_Model_HddPlayTsOut_Finalize();
    PD_TsOut_Finalize();
  }
  g_uid = 0;
  live_test::stop_driver();
  UsbOstraDriverInterProcComm::shutdown();
}

void BM_RecPlayout(benchmark::State& state) {
  if (!set_up()) {
    state.SkipWithError("no title was recorded");
    tear_down();
    return;
  }
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = play_once();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    if (bytes == 0) {
      state.SkipWithError("the playout did not run");
      tear_down();
      return;
    }
  }
  const double plain = plain_read_seconds();
  state.counters["MB/s"] = seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
  state.counters["title_MB"] = double(bytes) / 1e6;
  state.counters["ratio"] = plain > 0 ? seconds / plain : 0;
  state.counters["plain_ms"] = plain * 1e3;
  tear_down();
}
BENCHMARK(BM_RecPlayout)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);


}  // namespace
