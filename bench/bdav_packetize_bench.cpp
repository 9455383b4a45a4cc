// The BDAV stream translator with its writer thread on a 2 GiB recording of 1440x1080
// interlaced MPEG-2 at 18 Mbit/s, as a move onto a BD disc runs it: 1,203,200-byte chunks in,
// 196,608-byte blocks out into a file. The anchor, in the same run on the same file, is
// ffmpeg remuxing it into 192-byte packets (`-c copy -f mpegts -mpegts_m2ts_mode 1`). Goal: at
// most twice the anchor's time and at least 100 MB/s (a 12x BD write is 54 MB/s).
//
// The recording is a minute of the BDAV fixtures (the encode is kept in the fixture cache),
// repeated with its clock running on until it reaches 2 GiB, written below a temporary folder
// and removed afterwards.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/bdav/bdav_translator.h"
#include "disc-writer/bdav/testing/recording.h"
#include "tools/testing/testing.h"

namespace {

constexpr uint64_t kTarget = uint64_t{2} << 30;
constexpr uint32_t kChunk = 1203200;

// The 2 GiB recording's path; empty when it could not be made.
std::string make_input(const std::string& dir) {
  bdav_testing::RecordingSpec spec;
  spec.width = 1440;
  spec.height = 1080;
  spec.interlaced = true;
  spec.seconds = 60;
  spec.bitrate_kbps = 18000;
  spec.constant_rate = true;
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  if (!r.error.empty()) {
    std::fprintf(stderr, "bench_bdav_packetize: %s\n", r.error.c_str());
    return {};
  }
  // The clock of each repetition runs on from the last PCR of the one before.
  int64_t first = -1, last = -1;
  for (size_t at = 0; at + 188 <= r.packets.size(); at += 188) {
    const uint8_t* ts = r.packets.data() + at;
    if ((ts[3] & 0x20) && ts[4] >= 7 && (ts[5] & 0x10)) {
      const uint8_t* f = ts + 6;
      const int64_t base = int64_t{f[0]} << 25 | int64_t{f[1]} << 17 | int64_t{f[2]} << 9 | int64_t{f[3]} << 1 | (f[4] >> 7);
      last = base * 300 + ((f[4] & 1) << 8 | f[5]);
      if (first < 0) first = last;
    }
  }
  const int64_t period = last - first + 27000000 / 25;
  const std::string path = dir + "/recording.ts";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  uint64_t written = 0;
  std::vector<uint8_t> copy = r.packets;
  for (int k = 0; kTarget - written >= 188; ++k) {
    if (k > 0) bdav_testing::shift_timestamps(copy, 188, 0, period);
    const size_t n = std::min<uint64_t>(copy.size(), kTarget - written) / 188 * 188;
    if (std::fwrite(copy.data(), 1, n, f) != n) break;
    written += n;
  }
  std::fclose(f);
  return kTarget - written < 188 ? path : std::string();
}

// The translator as the move engine drives it: the receiver reads and puts, the writer thread
// takes the blocks and writes them to `out`. The bytes written.
uint64_t translate(const std::string& in, const std::string& out) {
  std::FILE* input = std::fopen(in.c_str(), "rb");
  std::FILE* output = std::fopen(out.c_str(), "wb");
  HRESULT made = E_FAIL;
  CBDAVTranslator* translator = new CBDAVTranslator(nullptr, nullptr, &made);
  translator->AddRef();
  translator->SetPausePos(INT64_MAX, 0, nullptr, nullptr);
  translator->Resume(1);
  std::atomic<bool> done{false};
  uint64_t written = 0;
  std::thread writer([&] {
    while (!done) {
      QVST_DATA_BUFFER* block = nullptr;
      if (translator->GetStream(&block) != S_OK) continue;
      written += std::fwrite(block->data, 1, block->length, output);
      translator->ReleaseBuffer(block);
    }
  });
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), input);
    if (n == 0) break;
    QVST_DATA_BUFFER* buffer = nullptr;
    while (translator->RequireBufferForInput(&buffer, uint32_t(n)) != S_OK) {
    }
    std::memcpy(buffer->data, chunk.data(), n);
    buffer->length = uint32_t(n);
    if (translator->PutStream(buffer) != S_OK) {
      translator->ReleaseBuffer(buffer);
      break;
    }
  }
  translator->FlushAllData();
  done = true;
  writer.join();
  translator->Release();
  std::fclose(input);
  std::fclose(output);
  return written;
}

void BM_BdavPacketize(benchmark::State& state) {
  quarn::testing::TempDir dir("bench-bdav");
  const std::string in = make_input(dir.path());
  if (in.empty()) {
    state.SkipWithError("the recording could not be made");
    return;
  }
  const std::string anchor_out = dir.path() + "/anchor.m2ts", ours_out = dir.path() + "/clip.m2ts";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y -i '" + in + "' -map 0:v -map 0:a -c copy -f mpegts -mpegts_m2ts_mode 1 '" +
                             anchor_out + "'";
  for (auto _ : state) {
    double anchor = 0, ours = 0;
    uint64_t bytes = 0;
    // The input is read once beforehand so that both start from the page cache.
    translate(in, ours_out);
    anchor = bench::wall_seconds([&] {
      if (std::system(ffmpeg.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    });
    ours = bench::wall_seconds([&] { bytes = translate(in, ours_out); });
    state.SetIterationTime(ours);
    state.counters["seconds"] = ours;
    state.counters["anchor_seconds"] = anchor;
    state.counters["ratio"] = ours / anchor;
    state.counters["MB_per_s"] = double(kTarget) / 1e6 / ours;
    state.counters["clip_GiB"] = double(bytes) / double(uint64_t{1} << 30);
    std::printf("bdav_packetize: %.2f s (%.1f MB/s), ffmpeg %.2f s, ratio %.2f (goal <= 2), %s\n", ours,
                double(kTarget) / 1e6 / ours, anchor, ours / anchor,
                ours / anchor <= 2 && double(kTarget) / 1e6 / ours >= 100 ? "goal met" : "goal missed");
  }
}
BENCHMARK(BM_BdavPacketize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
