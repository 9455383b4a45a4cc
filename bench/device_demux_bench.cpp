// The device demux alone on a media stream of the default broadcast (video, audio, captions and
// tables; 192-byte units in blocks of 1,024) through channel 0 with 20 section filters on
// distinct PIDs, the owner draining every notification after each block and giving the space
// back, as the result task and the broadcast-table side do. Anchors timed in the same run:
// memcpy of the same bytes, and libdvbpsi decoding PAT, PMT, SDT and EIT of the same buffer.
// Run: build/bin/bench_device_demux (the first run has ffmpeg make the media, then cached).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/runtime/core/pmo_printf.h"

#ifdef DEVICE_DEMUX_BENCH_DVBPSI
extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
}
#endif

namespace {

constexpr uint32_t kBlock = 196608;
constexpr uint32_t kRing = 256 * 1024;
constexpr int64_t kNow = 1797238800;

const quarn::tsgen::BroadcastSpec &spec() {
    static const quarn::tsgen::BroadcastSpec s = quarn::tsgen::default_preset(kNow);
    return s;
}

const std::vector<uint8_t> &stream() {
    static const std::vector<uint8_t> data = [] {
        quarn::tsgen::GenerateOptions opt;
        opt.seconds = 10;
        opt.packet_size = 192;
        opt.media = true;
        opt.cache_dir = quarn::testing::bin_dir() + "/../test-broadcasts/bench-media";
        auto g = quarn::tsgen::generate_transport_stream(spec(), 0, opt);
        if (!g.error.empty())
            fprintf(stderr, "stream generation failed: %s\n", g.error.c_str());
        return g.data;
    }();
    return data;
}

// Twenty distinct PIDs: the tables of the stream, the services' PMTs and captions, and PIDs
// the stream does not carry (a filter still waiting for its table).
std::vector<uint16_t> filter_pids() {
    std::vector<uint16_t> pids = {0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x0023, 0x0024, 0x0025, 0x0027, 0x0029};
    for (const auto &s : spec().streams[0].services) {
        pids.push_back(s.pmt_pid);
        if (s.caption_pid)
            pids.push_back(s.caption_pid);
    }
    for (uint16_t extra = 0x0030; pids.size() < 20; ++extra)
        pids.push_back(extra);
    pids.resize(20);
    return pids;
}

struct Filter {
    uint32_t slot = 0, rp = 0;
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRing);
};

#ifdef DEVICE_DEMUX_BENCH_DVBPSI
// One pass of libdvbpsi over the buffer with fresh decoders, so that every table is decoded:
// PAT on PID 0, each PMT on its PID, SDT and EIT through a demux on their PIDs.
struct DvbpsiPass {
    uint64_t tables = 0;
    static void on_pat(void *p, dvbpsi_pat_t *pat) {
        ++static_cast<DvbpsiPass *>(p)->tables;
        dvbpsi_pat_delete(pat);
    }
    static void on_pmt(void *p, dvbpsi_pmt_t *pmt) {
        ++static_cast<DvbpsiPass *>(p)->tables;
        dvbpsi_pmt_delete(pmt);
    }
    static void on_sdt(void *p, dvbpsi_sdt_t *sdt) {
        ++static_cast<DvbpsiPass *>(p)->tables;
        dvbpsi_sdt_delete(sdt);
    }
    static void on_eit(void *p, dvbpsi_eit_t *eit) {
        ++static_cast<DvbpsiPass *>(p)->tables;
        dvbpsi_eit_delete(eit);
    }
    static void on_new(dvbpsi_t *h, uint8_t table_id, uint16_t ext, void *p) {
        if (table_id == 0x42)
            dvbpsi_sdt_attach(h, table_id, ext, on_sdt, p);
        else if (table_id >= 0x4E && table_id <= 0x6F)
            dvbpsi_eit_attach(h, table_id, ext, on_eit, p);
    }

    uint64_t run(const std::vector<uint8_t> &ts) {
        tables = 0;
        std::vector<std::pair<uint16_t, dvbpsi_t *>> handles;
        dvbpsi_t *pat = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
        dvbpsi_pat_attach(pat, on_pat, this);
        handles.emplace_back(0x0000, pat);
        for (const auto &s : spec().streams[0].services) {
            dvbpsi_t *h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
            dvbpsi_pmt_attach(h, s.service_id, on_pmt, this);
            handles.emplace_back(s.pmt_pid, h);
        }
        for (uint16_t pid : {uint16_t(0x0011), uint16_t(0x0012)}) {
            dvbpsi_t *h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
            dvbpsi_AttachDemux(h, on_new, this);
            handles.emplace_back(pid, h);
        }
        std::vector<uint8_t> packet(188);
        for (size_t at = 0; at + 192 <= ts.size(); at += 192) {
            const uint8_t *p = ts.data() + at + 4;
            const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
            for (auto &[hp, h] : handles) {
                if (hp != pid)
                    continue;
                std::copy(p, p + 188, packet.begin());  // the library takes a mutable packet
                dvbpsi_packet_push(h, packet.data());
            }
        }
        dvbpsi_pat_detach(handles[0].second);
        dvbpsi_delete(handles[0].second);
        for (size_t i = 1; i < handles.size(); ++i) {
            if (handles[i].first == 0x0011 || handles[i].first == 0x0012)
                dvbpsi_DetachDemux(handles[i].second);
            else
                dvbpsi_pmt_detach(handles[i].second);
            dvbpsi_delete(handles[i].second);
        }
        return tables;
    }
};
#endif

void BM_DeviceDemuxTwentyFilters(benchmark::State &state) {
    pmo_printf_delcon(PMO_CON_STDOUT);
    const auto &ts = stream();
    if (ts.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    const std::vector<uint16_t> pids = filter_pids();
    PD_Demux_SetStreamDemand(nullptr, nullptr);
    DRTPF_PD_Demux_Initialize();
    std::vector<Filter> filters(pids.size());
    for (size_t i = 0; i < filters.size(); i++) {
        Filter &f = filters[i];
        f.slot = DRTPF_PD_Demux_AllocatePidFilter(0, PD_DEMUX_FILTER_SECTION, 2 + (uint32_t)i, f.ring.data(), kRing, 1, &f);
        DRTPF_PD_Demux_SetPidFilterBufferWritePos(0, f.slot, 0);
        DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, f.slot, kRing);
        DRTPF_PD_Demux_EnablePidFilter(0, f.slot, pids[i]);
    }
    uint64_t sections = 0, bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        seconds += bench::wall_seconds([&] {
            for (size_t off = 0; off < ts.size(); off += kBlock) {
                const uint32_t n = (uint32_t)std::min<size_t>(kBlock, ts.size() - off);
                DRTPF_PD_Demux_DemuxTsPackets(0, ts.data() + off, n, 192);
                bytes += n;
                pd_demux_notify_t note;
                while (DRTPF_PD_Demux_WaitNotify(0, &note, 0) == 0) {
                    auto *f = static_cast<Filter *>(note.userData);
                    if (note.status != PD_DEMUX_NOTIFY_SECTION) {
                        state.SkipWithError("near full");
                        return;
                    }
                    const uint32_t end = (uint32_t)note.endPos;
                    DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, f->slot, (end + kRing - f->rp) % kRing);
                    f->rp = end;
                    sections++;
                }
            }
        });
    }
    PD_Demux_Release();
    const double per_pass = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["sections/s"] = benchmark::Counter((double)sections, benchmark::Counter::kIsRate);
    state.counters["stream_MB"] = double(ts.size()) / 1e6;
    state.SetBytesProcessed((int64_t)bytes);
    bench::report_ratio(state, "memcpy", per_pass, bench::memcpy_seconds(ts.data(), ts.size(), kBlock));
#ifdef DEVICE_DEMUX_BENCH_DVBPSI
    DvbpsiPass dvbpsi;
    uint64_t tables = 0;
    const double dvbpsi_pass = bench::best_seconds(3, [&] { tables = dvbpsi.run(ts); });
    bench::report_ratio(state, "libdvbpsi", per_pass, dvbpsi_pass);
    state.counters["libdvbpsi_tables"] = double(tables);
#endif
}
BENCHMARK(BM_DeviceDemuxTwentyFilters)->Unit(benchmark::kMillisecond);

}  // namespace
