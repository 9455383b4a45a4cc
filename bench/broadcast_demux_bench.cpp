// The default broadcast (tables only, 192-byte units) through the device demux, the filter
// controller's result task and the demux manager's polling task, with 20 section filters and a
// consumer that copies each delivered section out and releases it, as the section manager does.
// Each block is drained through the whole chain before the next is fed, so no ring runs full.
//
// bytes/s: stream bytes fed per second. sections/s: sections delivered per second.
// ratio_vs_memcpy: that byte rate divided by the rate of memcpy copying the same stream bytes
// in blocks of the same size, timed in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/probe-harness/probe_harness.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

constexpr uint32_t kBlock = 196608;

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

struct FilterStart {
    uint8_t id;
    uint16_t pid;
};

// Every object of the 20 filters has walked what the device committed and got it back.
bool drained(const std::vector<uint8_t> &ids) {
    for (uint8_t id : ids) {
        demux::filter_t *f = demux::filter_of(id);
        const pd_pid_filter_t *slot = PD_Demux_PeekFilter(0, f->handle->demuxSlot);
        pthread_mutex_lock(&f->mutex);
        const bool done = slot->bufRp == slot->bufCp && f->writeLoc == slot->bufCp % f->bufSize && f->allReleased;
        pthread_mutex_unlock(&f->mutex);
        if (!done) return false;
    }
    return pmo_msgq_count(gDtvSubQueue.load()) == 0;
}

void BM_DemuxManagerTwentyFilters(benchmark::State &state) {
    const auto &ts = stream();
    auto spec = quarn::tsgen::default_preset(1797238800);
    pmo_libinit();
    pmo_printf_delcon(PMO_CON_STDOUT);
    PD_Demux_SetStreamDemand(nullptr, nullptr);
    DRTPF_PD_Demux_Initialize();
    PD_Filter_Initialize();
    std::atomic<uint64_t> sections{0};
    std::vector<uint8_t> scratch(4096);
    quarn::probe::DtvPump pump;
    pump.start([&](const _event_t &e) {
        const demux_receive_section_t n = section_notify_receive(e);
        uint8_t *p = nullptr;
        uint32_t len = 0;
        Demux_GetData(n.data, &p, &len);
        std::memcpy(scratch.data(), p, std::min<uint32_t>(len, uint32_t(scratch.size())));
        Demux_ReleaseData(n.data);
        sections.fetch_add(1, std::memory_order_relaxed);
    });
    Demux_Initialize();
    Demux_Spawn();
    std::vector<FilterStart> starts = {{2, 0x0000}, {4, spec.streams[0].services[0].pmt_pid},
                                       {5, 0x0010}, {6, 0x0010}, {7, 0x0011}, {8, 0x0011}, {9, 0x0014},
                                       {10, 0x0024}, {19, 0x0023}, {20, 0x0023}, {23, 0x0029}, {24, 0x0025}};
    for (uint8_t id = 28; id <= 35; id++) starts.push_back({id, 0x0012});
    std::vector<uint8_t> objects = {2, 4, 5, 7, 9, 10, 19, 20, 23, 24, 28};
    uint16_t tr = 1;
    auto start_all = [&] {
        for (const FilterStart &s : starts) {
            _event_t e, reply;
            drtpfevent_initialize(&e, 0x80220301u, tr++, 0, s.pid, s.id, DEMUX_TIMEOUT_NEVER, 1,
                                  s.id == 4 ? spec.streams[0].services[0].service_id : 0);
            Demux_SendEvent(&e);
            pump.wait_main(0x40220301u, &reply, 5000);
        }
    };
    auto stop_all = [&] {
        _event_t e, reply;
        drtpfevent_initialize(&e, 0x80220302u, tr++, 0, 0xFFFF, 0, 2, 0, 0);
        Demux_SendEvent(&e);
        pump.wait_main(0x40220302u, &reply, 5000);
    };
    start_all();
    // The schedule filters start at the demux manager's first idle second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));

    std::vector<uint8_t> copy(kBlock);
    double pipeline_s = 0, memcpy_s = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stop_all();
        start_all();  // each run delivers every section once more
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t off = 0; off < ts.size(); off += kBlock) {
            const uint32_t n = uint32_t(std::min<size_t>(kBlock, ts.size() - off));
            DRTPF_PD_Demux_DemuxTsPackets(0, ts.data() + off, n, 192);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!drained(objects)) {
                if (std::chrono::steady_clock::now() > limit) {
                    state.SkipWithError("the demux did not drain a block within 5 s");
                    break;
                }
                std::this_thread::yield();
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        for (size_t off = 0; off < ts.size(); off += kBlock) {
            const size_t n = std::min<size_t>(kBlock, ts.size() - off);
            std::memcpy(copy.data(), ts.data() + off, n);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        const auto t2 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        pipeline_s += std::chrono::duration<double>(t1 - t0).count();
        memcpy_s += std::chrono::duration<double>(t2 - t1).count();
        bytes += ts.size();
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["sections/s"] = benchmark::Counter(double(sections.load()) / (pipeline_s > 0 ? pipeline_s : 1));
    state.counters["ratio_vs_memcpy"] = benchmark::Counter(pipeline_s > 0 ? memcpy_s / pipeline_s : 0);
    pump.drop_sections();
    Demux_Shutdown();
    pump.stop();
    PD_Filter_Finalize();
    PD_Demux_Release();
    DRTPF_Model_ResetQueueIds();
    pmo_runtime_reset();
}
BENCHMARK(BM_DemuxManagerTwentyFilters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
