// Seconds of one Vantor programme-scanner pass over every transport stream of the default
// broadcast (a layer per stream on the file-fed test double, delivered as fast as it can be
// read, one table per service), reported as a ratio to `receiver-probe guide` filling the
// table of every service from the same files in the same run. The probe is the one beside this
// program (build/bin).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "tools/tsgen/broadcast.h"
#include "tv-app/receiver/vantor/tests/scan_layer.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace {

namespace tsgen = quarn::tsgen;

struct Broadcast {
  tsgen::BroadcastSpec spec = tsgen::default_preset(1797325200);
  std::vector<std::vector<uint8_t>> streams;
  std::string dir;
};

const Broadcast& broadcast() {
  static const Broadcast b = [] {
    Broadcast out;
    char tmpl[] = "/tmp/bench_epgscan_XXXXXX";
    out.dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    tsgen::GenerateOptions o;
    o.seconds = 10;
    o.media = false;
    for (size_t i = 0; i < out.spec.streams.size(); ++i) {
      out.streams.push_back(tsgen::generate_transport_stream(out.spec, i, o).data);
      std::ofstream f(out.dir + "/" + std::to_string(i) + ".ts", std::ios::binary);
      f.write(reinterpret_cast<const char*>(out.streams.back().data()), static_cast<std::streamsize>(out.streams.back().size()));
    }
    return out;
  }();
  return b;
}

std::string probe_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  return path.substr(0, path.find_last_of('/') + 1) + "receiver-probe";
}

struct Finished {
  static void note(void* self, IUNotification*) {
    auto* f = static_cast<Finished*>(self);
    std::lock_guard<std::mutex> hold(f->mutex);
    f->done = true;
    f->cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(mutex);
    cv.wait_for(hold, std::chrono::seconds(120), [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// One pass of a layer's programme scanner over one stream; the events filled.
uint64_t scan_stream(const Broadcast& b, size_t index) {
  const tsgen::TransportStreamSpec& ts = b.spec.streams[index];
  const VantorBroadcastType type = ts.wave == tsgen::Wave::kTerrestrial ? 0 : ts.wave == tsgen::Wave::kBs ? 2 : 3;
  vantor_test::ScanLayer pd(b.streams[index], 0);
  IVantorLayer* made = nullptr;
  VantorRoot::createVantorLayer(&made);
  auto* layer = static_cast<CVantorLayer*>(made);
  layer->initialize(0);
  layer->setPDLayer(&pd);
  IVantorProgramScanner* face = nullptr;
  layer->queryProgramScannerInterface(&face);
  auto* scanner = static_cast<CVantorProgramScanner*>(face);
  std::vector<IVantorProgramTable*> tables;
  for (const tsgen::ServiceSpec& s : ts.services) {
    CVantorChannel c;
    c.network_id = ts.network_id;
    c.transport_stream_id = ts.transport_stream_id;
    c.service_id = s.service_id;
    c.service_type = s.one_segment ? 2 : 0;
    IVantorProgramTable* t = nullptr;
    VantorProgramTableAllocate(type, ts.transport_stream_id, s.service_id, kVantorProgramTableBothHalves, false, &t);
    tables.push_back(t);
    scanner->registerTableFor(&c, t);
  }
  Finished finished;
  const uint32_t kind = kVantorNoteScanFinished;
  layer->getNotificationCenter()->addObserver(Finished::note, &finished, kind);
  scanner->start(3);
  finished.wait();
  scanner->stop();
  layer->getNotificationCenter()->removeObserver(Finished::note, &finished, kind);
  uint64_t events = 0;
  for (IVantorProgramTable* t : tables)
    for (eVantorProgramTableDuration half : {kVantorProgramTableFirstHalf, kVantorProgramTableSecondHalf})
      for (uint32_t i = 0; i < 32; ++i)
        if (IVantorProgramSegment* s = t->getSegmentFor(half, i))
          for (uint32_t k = 0; k < s->getCountOfSections(); ++k) events += s->getSectionAt(k)->events()->getSize();
  scanner->unregisterAllTables();
  for (IVantorProgramTable* t : tables) VantorProgramTableDeallocate(t);
  scanner->release();
  layer->unsetPDLayer();
  layer->finalize();
  layer->release();
  pd.stop();
  return events;
}

void BM_ProgramScannerPass(benchmark::State& state) {
  const Broadcast& b = broadcast();
  const std::string probe = probe_path();
  uint64_t events = 0;
  double pass = 0;
  for (auto _ : state) {
    pass = bench::wall_seconds([&] {
      events = 0;
      for (size_t i = 0; i < b.streams.size(); ++i) events += scan_stream(b, i);
    });
    state.SetIterationTime(pass);
  }
  // The anchor: receiver-probe guide on each service of each file.
  const double anchor = bench::wall_seconds([&] {
    for (size_t i = 0; i < b.streams.size(); ++i) {
      const tsgen::TransportStreamSpec& ts = b.spec.streams[i];
      const int type = ts.wave == tsgen::Wave::kTerrestrial ? 0 : ts.wave == tsgen::Wave::kBs ? 2 : 3;
      for (const tsgen::ServiceSpec& s : ts.services) {
        const std::string cmd = "'" + probe + "' guide --file '" + b.dir + "/" + std::to_string(i) + ".ts' --service " +
                                std::to_string(s.service_id) + " --type " + std::to_string(type) + " > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("receiver-probe guide failed");
      }
    }
  });
  state.counters["pass_s"] = pass;
  state.counters["guide_s"] = anchor;
  state.counters["ratio_to_guide"] = anchor > 0 ? pass / anchor : 0;
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ProgramScannerPass)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
