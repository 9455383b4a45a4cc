// MB/s of demultiplexing a default-broadcast file (the first terrestrial stream, media
// included, 188-byte packets) in 3,008-byte input samples: the worker thread splits it into
// audio, video, caption and PCR samples of the first full-segment service and PAT and PMT
// sections, and a consumer on the notifier takes and releases every sample. Reported as the
// ratio x_read to reading the same file from disk into memory in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "tools/tsgen/broadcast.h"
#include "tv-app/stream/ts/isdb_demuxer.h"

namespace {

struct File {
  std::string dir, path;
  File() {
    char tmpl[] = "/tmp/bench-demux-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    path = dir + "/terrestrial.ts";
    auto spec = quarn::tsgen::default_preset(1797238800);
    quarn::tsgen::GenerateOptions opt;
    opt.seconds = 10;
    opt.cache_dir = dir + "/cache";
    quarn::tsgen::generate_transport_stream_file(spec, 0, opt, path);
  }
  ~File() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const File& file() {
  static const File f;
  return f;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::fseek(f, 0, SEEK_END);
  out.resize(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  const size_t n = std::fread(out.data(), 1, out.size(), f);
  out.resize(n);
  std::fclose(f);
  return out;
}

struct Consumer {
  ISDBDemuxer* d;
  uint64_t samples = 0;
  static void on(void* self, IsdbDemuxerOutputType type) {
    auto* c = static_cast<Consumer*>(self);
    IMediaSample* s = nullptr;
    StreamResult r = type == kIsdbOutputAudio ? c->d->GetAudioEs(&s) : type == kIsdbOutputVideo ? c->d->GetVideoEs(&s)
                   : type == kIsdbOutputCaption ? c->d->GetSubtitleEs(&s) : type == kIsdbOutputTextSuper ? c->d->GetTextSuperEs(&s)
                   : c->d->GetPcr(&s);
    if (StreamSucceeded(r) && s) {
      ++c->samples;
      s->Release();
    }
  }
};

void on_section(uint16_t, const uint8_t*, uint32_t, void* count) { ++*static_cast<uint64_t*>(count); }

void BM_Demux(benchmark::State& state) {
  const std::vector<uint8_t> bytes = read_file(file().path);
  if (bytes.empty()) {
    state.SkipWithError("no default broadcast (tsgen)");
    return;
  }
  ISDBDemuxer* d = ISDBDemuxer::CreateISDBDemuxer(1);
  Consumer consumer{d};
  uint64_t sections = 0;
  d->Init();
  d->SetOutputNotifier(&Consumer::on, &consumer);
  IsdbDemuxerSectionHandlerInfo requests[2] = {};
  for (int i = 0; i < 2; ++i) {
    requests[i].enable = 1;
    requests[i].pid = i == 0 ? 0x0000 : 0x01F0;
    requests[i].callback = &on_section;
    requests[i].user = &sections;
  }
  d->SetSectionFilter({2, requests});
  d->SetPcrPid(0x01FF);
  d->SetVideoPid(0x0101);
  d->SetAudioPid(0x0102);
  d->SetSubtitlePid(0x0103);
  auto pass = [&] {
    d->StartStreaming();
    for (size_t at = 0; at < bytes.size(); at += 3008) {
      IMediaSample* sample = nullptr;
      if (StreamFailed(d->GetInputSample(&sample))) break;
      CComPtr<IMediaBuffer> buffer;
      sample->GetBuffer(&buffer);
      uint8_t* data = nullptr;
      size_t max = 0, current = 0;
      buffer->Lock(&data, &max, &current);
      const size_t n = std::min<size_t>(3008, bytes.size() - at);
      std::memcpy(data, bytes.data() + at, n);
      buffer->SetCurrentLength(n);
      buffer->Unlock();
      d->InputTsData(sample);
      sample->Release();
    }
    while (!d->IsEmptyTSInputBuffer()) std::this_thread::yield();
    d->StopStreaming();
  };
  pass();
  double seconds = 0;
  for (auto _ : state) seconds += bench::wall_seconds(pass);
  const double per_run = seconds / static_cast<double>(state.iterations());
  const double read = bench::best_seconds(3, [&] { benchmark::DoNotOptimize(read_file(file().path).data()); });
  state.counters["MB_per_s"] = static_cast<double>(bytes.size()) / per_run / 1e6;
  state.counters["samples"] = static_cast<double>(consumer.samples) / static_cast<double>(state.iterations() + 1);
  bench::report_ratio(state, "read", per_run, read);
  d->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(d);
}

BENCHMARK(BM_Demux)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
