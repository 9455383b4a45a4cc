// The default broadcast (tables only, 192-byte units) through demux channel 0 with 20 active
// section filters, the owner draining every notification after each block and giving the
// space back, as the result task and the broadcast-table side do.
#include <benchmark/benchmark.h>

#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

constexpr uint32_t kBlock = 196608;
constexpr uint32_t kRing = 256 * 1024;

const std::vector<uint8_t> &stream() {
    static const std::vector<uint8_t> data = [] {
        auto spec = quarn::tsgen::default_preset(1797238800);
        quarn::tsgen::GenerateOptions opt;
        opt.seconds = 10;
        opt.packet_size = 192;
        opt.media = false;
        return quarn::tsgen::generate_transport_stream(spec, 0, opt).data;
    }();
    return data;
}

struct Filter {
    uint32_t slot = 0, rp = 0;
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRing);
};

void BM_DemuxTwentyFilters(benchmark::State &state) {
    pmo_printf_delcon(PMO_CON_STDOUT);
    const auto &ts = stream();
    auto spec = quarn::tsgen::default_preset(1797238800);
    std::vector<uint16_t> pids = {0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x0024, 0x0029};
    for (const auto &s : spec.streams[0].services)
        pids.push_back(s.pmt_pid);
    PD_Demux_SetStreamDemand(nullptr, nullptr);
    DRTPF_PD_Demux_Initialize();
    std::vector<Filter> filters(20);
    for (size_t i = 0; i < filters.size(); i++) {
        Filter &f = filters[i];
        f.slot = DRTPF_PD_Demux_AllocatePidFilter(0, PD_DEMUX_FILTER_SECTION, 2 + (uint32_t)i, f.ring.data(), kRing, 1, &f);
        DRTPF_PD_Demux_SetPidFilterBufferWritePos(0, f.slot, 0);
        DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, f.slot, kRing);
        DRTPF_PD_Demux_EnablePidFilter(0, f.slot, pids[i % pids.size()]);
    }
    uint64_t sections = 0, bytes = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < ts.size(); off += kBlock) {
            const uint32_t n = (uint32_t)std::min<size_t>(kBlock, ts.size() - off);
            DRTPF_PD_Demux_DemuxTsPackets(0, ts.data() + off, n, 192);
            bytes += n;
            pd_demux_notify_t note;
            while (DRTPF_PD_Demux_WaitNotify(0, &note, 0) == 0) {
                auto *f = static_cast<Filter *>(note.userData);
                if (note.status != PD_DEMUX_NOTIFY_SECTION) {
                    state.SkipWithError("near full");
                    PD_Demux_Release();
                    return;
                }
                const uint32_t end = (uint32_t)note.endPos;
                DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, f->slot, (end + kRing - f->rp) % kRing);
                f->rp = end;
                sections++;
            }
        }
    }
    state.counters["sections/s"] = benchmark::Counter((double)sections, benchmark::Counter::kIsRate);
    state.SetBytesProcessed((int64_t)bytes);
    PD_Demux_Release();
}
BENCHMARK(BM_DemuxTwentyFilters)->Unit(benchmark::kMillisecond);

}  // namespace
