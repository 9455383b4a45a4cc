// The receive path as a viewer runs it: blocks from the simulated tuner through the driver
// proxy, the platform layer's preview stream and the receive thread to the streaming device's
// reader, in fast mode (as fast as the file is read) and in paced mode (real time), on the
// default (SD) broadcast and on the HD one (tsgen --hd, its encodes kept in QUARN_FIXTURE_CACHE
// when set). Reports the CPU per MB of the stream's own data, the CPU share of a core of the
// process (driver proxy, simulated tuner and the tuner server's path all run in it), the share
// of null filler, and the CPU against memcpy of the same bytes. Run: build/bin/bench_device_live
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "bench/bench_anchor.h"
#include "platform/tuner-device/sim_tuner.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

bool g_driver = false;
bool g_streaming = false;
live_test::MapChannel g_channel;

bool g_hd = false;  // the driver runs on the HD broadcast

// The HD broadcast's channel map, made once (empty when tsgen failed).
const std::string& hd_map() {
    static const std::string map = [] {
        const std::string dir = quarn::testing::make_temp_dir("bench-live-hd");
        const std::string bin = quarn::testing::bin_dir();
        const std::string cmd = "'" + bin + "/tsgen' --preset default --hd --seconds 10 --out '" + dir + "' --cache '" +
                                bin + "/tsgen-cache' >/dev/null";
        return std::system(cmd.c_str()) == 0 ? dir + "/channels.json" : std::string();
    }();
    return map;
}

bool start_driver(bool hd = false) {
    if (g_driver && g_hd == hd) return true;
    if (g_driver) {
        live_test::stop_driver();
        g_driver = false;
    }
    if (!getenv("QUARN_HOME")) setenv("QUARN_HOME", quarn::testing::make_temp_dir("bench-live").c_str(), 1);
    DRTPF_PD_Live_SetTraceLines(0);
    std::string err = hd && hd_map().empty() ? "tsgen --hd failed" : "";
    const bool up = err.empty() && (hd ? live_test::start_driver_with_map(hd_map(), &err) : live_test::start_driver(&err));
    if (!up || !live_test::first_terrestrial(&g_channel, &err)) {
        fprintf(stderr, "set-up failed: %s\n", err.c_str());
        return false;
    }
    g_driver = true;
    g_hd = hd;
    return true;
}

void stop_live() {
    if (g_streaming) DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
    g_streaming = false;
    DRTPF_PD_Tessim_ResetForTests();
}

// Tunes afresh (so the simulated tuner opens its stream in the asked mode) and starts live
// streaming of the first terrestrial service in whole blocks, as the media server reads it.
bool start_live(bool fast, bool hd) {
    if (!start_driver(hd)) return false;
    stop_live();
    auto sim = quarn::tuner_sim::settings();
    sim.fast = fast;
    quarn::tuner_sim::set_settings(sim);
    DRTPF_PD_Tuner_ResetForTests();
    DRTPF_PD_Tuner_SetLockPollIntervalMs(5);
    DRTPF_PD_Tuner_SetSource(0, 1);
    DRTPF_PD_Tuner_SetServiceid(0, g_channel.service_id);
    DRTPF_PD_Tuner_SetTsid(0, g_channel.tsid);
    uint8_t locked = 0;
    DRTPF_PD_Tuner_SetChannel(0, g_channel.mhz, &locked);
    if (!locked) return false;
    DRTPF_PD_TS_Partializer_Initialize();
    DRTPF_PD_Tessim_Initialize(nullptr);
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
    trascode_setting_t_ through{};
    DRTPF_PD_Tessim_SetTranscodeSettingForLive(&through);
    pd_tessim_ctrl_transcode_setting_t s{};
    s.input_source = 1;
    s.service_id = g_channel.service_id;
    s.network_delivery = 1;  // whole blocks from the start
    DRTPF_PD_Tessim_SetTranscodeSetting(&s);
    if (DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0) != 0) return false;
    g_streaming = true;
    return true;
}

// Round trips to the driver proxy: the receive loop's preview reads.
std::atomic<uint64_t> g_round_trips{0};

int32_t counted_preview(uint8_t *buffer, uint64_t length, uint64_t *count) {
    ++g_round_trips;
    return MacPD_getPreviewStream(buffer, length, count);
}

bool is_filler(const uint8_t *unit) {
    return unit[4] == 0x47 && ((unit[5] & 0x1F) << 8 | unit[6]) == 0x1FFF &&
           memcmp(unit + 8, "QVX ZERO READ PACKET", 20) == 0;
}

// Reads as the media server does for `seconds` or until `max_bytes`, and reports the CPU the
// whole process used (the driver proxy, the simulated tuner and the tuner server's path all
// run in it) per MB of the stream's own data, the share of null filler, and the CPU against
// memcpy of the same bytes.
void receive_path(benchmark::State &state, bool fast, double seconds, uint64_t max_bytes, bool hd = false) {
    if (!start_live(fast, hd)) {
        state.SkipWithError("live path did not start");
        return;
    }
    uint64_t data_bytes = 0, filler_bytes = 0, reads = 0;
    double wall = 0, cpu = 0;
    SetStreamThreadPreviewSource(counted_preview);
    g_round_trips = 0;
    for (auto _ : state) {
        const double cpu0 = bench::process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end && data_bytes < max_bytes) {
            uint8_t *data = nullptr;
            int32_t len = 0;
            DRTPF_PD_Tessim_ReadStreamData(&data, nullptr, &len, 0);
            ++reads;
            for (int32_t at = 0; at + 192 <= len; at += 192) {
                if (is_filler(data + at))
                    filler_bytes += 192;
                else
                    data_bytes += 192;
            }
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = bench::process_cpu_seconds() - cpu0;
        state.SetIterationTime(wall);
    }
    const uint64_t round_trips = g_round_trips.load();
    stop_live();
    SetStreamThreadPreviewSource(nullptr);
    const double mb = double(data_bytes) / 1e6;
    state.counters["round_trips_per_MB"] = mb > 0 ? double(round_trips) / mb : 0;
    state.counters["data_MB/s"] = wall > 0 ? mb / wall : 0;
    state.counters["CPU_ms_per_MB"] = mb > 0 ? cpu * 1e3 / mb : 0;
    state.counters["CPU_%_core"] = wall > 0 ? cpu / wall * 100 : 0;
    state.counters["filler_%"] =
        data_bytes + filler_bytes ? double(filler_bytes) * 100 / double(data_bytes + filler_bytes) : 0;
    state.counters["reads/s"] = wall > 0 ? double(reads) / wall : 0;
    std::vector<uint8_t> block(196608, 0x47);
    const double anchor = bench::best_seconds(5, [&] {
        std::vector<uint8_t> dst(block.size());
        for (uint64_t at = 0; at < data_bytes; at += block.size()) {
            memcpy(dst.data(), block.data(), block.size());
            benchmark::ClobberMemory();
        }
    });
    bench::report_ratio(state, "memcpy", cpu, anchor);
}

// Fast mode: the simulated tuner hands out its file as fast as it is read.
void BM_ReceivePathFast(benchmark::State &state) { receive_path(state, true, 3.0, 256u << 20); }
BENCHMARK(BM_ReceivePathFast)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Paced mode: the stream in real time, as a viewer runs it.
void BM_ReceivePathPaced(benchmark::State &state) { receive_path(state, false, 4.0, ~uint64_t(0)); }
BENCHMARK(BM_ReceivePathPaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same on the HD broadcast (1440x1080i MPEG-2 at 16.8 Mb/s on the terrestrial channel).
void BM_ReceivePathFastHd(benchmark::State &state) { receive_path(state, true, 3.0, 256u << 20, true); }
BENCHMARK(BM_ReceivePathFastHd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ReceivePathPacedHd(benchmark::State &state) { receive_path(state, false, 4.0, ~uint64_t(0), true); }
BENCHMARK(BM_ReceivePathPacedHd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Our own main: the receive thread and the driver proxy are stopped and joined before exit.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    stop_live();
    if (g_driver) live_test::stop_driver();
    benchmark::Shutdown();
    return 0;
}
