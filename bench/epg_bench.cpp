// A terrestrial update-all of the programme guide: the live harness with the whole reception
// and the guide, on the simulated tuner in fast mode over a tsgen broadcast made for the run.
// The anchor, from the same broadcast files: the stream time a receiver needs until every basic
// schedule section of each terrestrial file has passed once, summed over the streams (what the
// update waits for at broadcast speed). Counter `ratio` = update-all seconds / that time.
// Run: build/bin/bench_epg
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <tuple>

#include "bench/bench_anchor.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/models/epg/tests/update_all_rig.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

constexpr int64_t kBroadcastUtc = 1797555600;  // 2026-12-17 10:00 Japan time
constexpr int kSeconds = 10;

// Seconds of stream until every basic schedule section of the file (table 0x50-0x57, by
// service, table and section number) has been seen once.
double receiver_seconds(const std::string& path) {
    const std::vector<uint8_t> ts = quarn::testing::read_bytes(path);
    const size_t packets = ts.size() / 188;
    std::set<std::tuple<uint8_t, uint16_t, uint8_t>> all, seen;
    size_t last_new = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < packets; ++i) {
            const uint8_t* p = &ts[i * 188];
            if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != 0x0012 || !(p[1] & 0x40)) continue;
            size_t at = 4;
            if (p[3] & 0x20) at += 1 + p[4];
            if (at >= 188) continue;
            at += 1 + p[at];  // pointer field
            if (at + 8 > 188) continue;
            const uint8_t table = p[at];
            if (table < 0x50 || table > 0x57) continue;
            const auto key = std::make_tuple(table, uint16_t(p[at + 3] << 8 | p[at + 4]), p[at + 6]);
            if (pass == 0)
                all.insert(key);
            else if (seen.insert(key).second)
                last_new = i;
        }
    }
    return packets ? double(last_new + 1) / double(packets) * kSeconds : 0;
}

void BM_UpdateAllTerrestrial(benchmark::State& state) {
    const std::string dir = quarn::testing::make_temp_dir("bench-epg");
    setenv("QUARN_HOME", dir.c_str(), 1);
    DRTPF_PD_Live_SetTraceLines(0);
    std::string err;
    if (!epg_rig::make_broadcast(dir + "/broadcast", kBroadcastUtc, kSeconds) ||
        !live_test::start_driver_with_map(dir + "/broadcast/channels.json", &err)) {
        state.SkipWithError(("no simulated tuner: " + err).c_str());
        return;
    }
    double update_seconds = 0, receiver = 0;
    int runs = 0;
    for (auto _ : state) {
        pmo_libinit();
        live_test::wait_tuner(&err);
        DRTPF_PD_Tuner_ResetForTests();
        DRTPF_PD_Tessim_ResetForTests();
        DRTPF_PD_TS_Partializer_Initialize();
        DRTPF_PD_Tessim_Initialize(nullptr);
        pmo_clock_inject(kBroadcastUtc + 30, 1);
        live_test::reset_models();
        epg_rig::UpdateAllRig rig;
        if (!rig.start(1, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        update_seconds += bench::wall_seconds([&] {
            rig.request(epg::kEpgUpdateSelect1Wave, 1);
            rig.wait_finished(300000);
        });
        if (runs++ == 0)
            for (const auto& s : rig.map)
                if (s.wave == 1)
                    receiver += receiver_seconds(dir + "/broadcast/terrestrial-ch" + std::to_string(s.channel) + ".ts");
        rig.stop();
        live_test::reset_models();
        pmo_clock_release();
        pmo_runtime_reset();
    }
    live_test::stop_driver();
    if (runs > 0 && receiver > 0) {
        state.counters["update_s"] = update_seconds / runs;
        state.counters["receiver_s"] = receiver;
        state.counters["ratio"] = update_seconds / runs / receiver;
    }
}
BENCHMARK(BM_UpdateAllTerrestrial)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
