// Receive path throughput: blocks from the simulated tuner in fast mode through the driver
// proxy, the platform layer's preview stream and the receive thread to the streaming device's
// reader, in MB/s. A terrestrial transport stream runs at about 2 MB/s; the path must stay far
// above that.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testing/testing.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

bool g_ready = false;

bool start_live() {
    if (g_ready) return true;
    if (!getenv("QUARN_HOME")) setenv("QUARN_HOME", quarn::testing::make_temp_dir("bench-live").c_str(), 1);
    DRTPF_PD_Live_SetTraceLines(0);
    std::string err;
    live_test::MapChannel ch;
    if (!live_test::start_driver(&err) || !live_test::first_terrestrial(&ch, &err)) {
        fprintf(stderr, "set-up failed: %s\n", err.c_str());
        return false;
    }
    DRTPF_PD_Tuner_SetLockPollIntervalMs(5);
    DRTPF_PD_Tuner_SetSource(0, 1);
    DRTPF_PD_Tuner_SetServiceid(0, ch.service_id);
    DRTPF_PD_Tuner_SetTsid(0, ch.tsid);
    uint8_t locked = 0;
    DRTPF_PD_Tuner_SetChannel(0, ch.mhz, &locked);
    if (!locked) return false;
    DRTPF_PD_TS_Partializer_Initialize();
    DRTPF_PD_Tessim_Initialize(nullptr);
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
    trascode_setting_t_ through{};
    DRTPF_PD_Tessim_SetTranscodeSettingForLive(&through);
    pd_tessim_ctrl_transcode_setting_t s{};
    s.input_source = 1;
    s.service_id = ch.service_id;
    s.network_delivery = 1;  // whole blocks from the start
    DRTPF_PD_Tessim_SetTranscodeSetting(&s);
    if (DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0) != 0) return false;
    g_ready = true;
    return true;
}

void BM_ReceivePathToReader(benchmark::State& state) {
    if (!start_live()) {
        state.SkipWithError("live path did not start");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        int32_t len = 0;
        DRTPF_PD_Tessim_ReadStreamData(&data, nullptr, &len, 0);
        benchmark::DoNotOptimize(data);
        bytes += len;
    }
    state.SetBytesProcessed(bytes);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["floor_MB/s"] = 2.0;
}
BENCHMARK(BM_ReceivePathToReader)->UseRealTime()->MinTime(2.0);

}  // namespace

// Our own main: the receive thread and the driver proxy are stopped and joined before exit.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ready) DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
    DRTPF_PD_Tessim_ResetForTests();
    live_test::stop_driver();
    benchmark::Shutdown();
    return 0;
}
