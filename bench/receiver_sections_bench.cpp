// Sections per second of the EIT schedule (table 0x50, PID 0x0012) of a tsgen stream through
// the file-fed demuxer, the section server (the schedule manager chain of the first service,
// its mirrors and the dispatcher) and an observer that reads each delivered segment, reported
// as a ratio to the same file merely split into those sections by the same demuxer with a
// counting observer, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "bench/bench_anchor.h"
#include "tools/receiver-probe/file_demuxer.h"
#include "tools/tsgen/broadcast.h"
#include "tv-app/receiver/sections/section_server.h"

namespace {

using quarn::receiver_probe::FileDemuxer;

const std::vector<uint8_t>& stream() {
  static const std::vector<uint8_t> ts = [] {
    quarn::tsgen::GenerateOptions o;
    o.seconds = 30;
    o.media = false;
    return quarn::tsgen::generate_transport_stream(quarn::tsgen::default_preset(1797325200), 0, o).data;
  }();
  return ts;
}

class Counter : public IPDFilterObserver {
 public:
  uint32_t update(const IPDSectionFilter*, const unsigned char*, unsigned) override {
    ++count;
    return 0;
  }
  uint64_t count = 0;
};

class SegmentReader : public IEventObserver {
 public:
  uint32_t update(ISectionManager* m, unsigned short, unsigned char) override { return read(m); }
  uint32_t partial(ISectionManager* m, unsigned short, unsigned char) override { return read(m); }
  std::atomic<uint64_t> events{0};
  uint64_t loops = 0;

 private:
  uint32_t read(ISectionManager* m) {
    const CEit** eits = nullptr;
    unsigned count = 0;
    if (m->getSection(&eits, &count) == 0)
      for (unsigned i = 0; i < 8; ++i)
        if (eits[i]->length() > 0) loops += eits[i]->getNumberOfLoopEntities();
    events.fetch_add(1);
    return 0;
  }
};

// Seconds and sections of one split-only pass.
double split_once(uint64_t* sections) {
  FileDemuxer demux(stream(), {});
  Counter counter;
  IPDSectionFilter* filter = nullptr;
  unsigned char value[kPDFilterBytes] = {0x50}, mask[kPDFilterBytes] = {0xFF}, mode[kPDFilterBytes] = {0xFF};
  demux.createFilter(&counter, value, mask, mode, kSectionEitScheduleActual, &filter);
  demux.startFilter(filter, 0x0012, false);
  const double s = bench::wall_seconds([&] {
    demux.start();
    demux.wait_done();
  });
  *sections = counter.count;
  return s;
}

double server_once(uint64_t* sections, uint64_t* events) {
  FileDemuxer demux(stream(), {});
  CSectionServer server;
  server.initialize();
  server.setPDLayer(&demux);
  SegmentReader reader;
  server.subscribe(kSectionEitScheduleActual, &reader, 0x0400);
  const double s = bench::wall_seconds([&] {
    demux.start();
    demux.wait_done();
    server.removeEventAtEventObserver(&reader);  // every event delivered
  });
  *sections = demux.sections_delivered();
  *events = reader.events.load();
  server.unsubscribe(kSectionEitScheduleActual, &reader, 0x0400);
  server.unsetPDLayer();
  server.finalize();
  return s;
}

void BM_EitScheduleThroughSectionServer(benchmark::State& state) {
  uint64_t split_sections = 0, sections = 0, events = 0;
  double anchor = 1e300, total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double s = server_once(&sections, &events);
    state.SetIterationTime(s);
    total += s;
    ++runs;
    state.PauseTiming();
    const double a = split_once(&split_sections);
    if (a < anchor) anchor = a;
    state.ResumeTiming();
  }
  const double per_run = total / static_cast<double>(runs);
  state.counters["sections_per_s"] = static_cast<double>(sections) / per_run;
  state.counters["split_sections_per_s"] = static_cast<double>(split_sections) / anchor;
  // Throughput of the server path as a share of the bare split's (1 = as fast).
  state.counters["ratio_to_split"] = (static_cast<double>(sections) / per_run) / (static_cast<double>(split_sections) / anchor);
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_EitScheduleThroughSectionServer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
