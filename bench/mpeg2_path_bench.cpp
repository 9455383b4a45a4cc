// The MPEG-2 decode path's cost over the bare decoder: a 1440x1080i stream made once by ffmpeg
// (IBBP, GOP 15, field DCT) is cut into one PES packet per picture (sequence and GOP headers
// with the picture after them, a PTS each). BM_WrapperToBareRatio times, in one run, the
// pictures through VideoDecoderTavrelCpu (window, header parse, time-stamp table, picture pool,
// delivery thread; full-HD rendering on) and the same picture bytes through MVD_decode into one
// buffer, and reports wrapper_pps / bare_pps (1.0: the wrapper costs nothing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "tv-app/decoders/mpeg2/mvd.h"
#include "tv-app/stream/decode/video_decoder.h"

namespace {

constexpr int kWidth = 1440, kHeight = 1080, kFrames = 60;
using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// The coded pictures of the elementary stream, each with the headers before it.
const std::vector<Bytes>& pictures() {
  static const std::vector<Bytes> cut = [] {
    std::vector<Bytes> out;
    char dir[] = "/tmp/quarn-bench-mpeg2-path-XXXXXX";
    if (!mkdtemp(dir)) return out;
    const std::string path = std::string(dir) + "/hd.m2v";
    const std::string cmd = std::string(MPEG2_PATH_BENCH_FFMPEG) +
                            " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1440x1080:r=30000/1001 -frames:v " +
                            std::to_string(kFrames) +
                            " -vf noise=alls=12:allf=t,setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1"
                            " -g 15 -bf 2 -b:v 18M -maxrate 18M -bufsize 9781248 -aspect 16:9 -f mpeg2video " + path;
    const Bytes es = std::system(cmd.c_str()) == 0 ? read_file(path) : Bytes{};
    std::remove(path.c_str());
    rmdir(dir);
    size_t start = 0;
    bool picture_seen = false;
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
      if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
      const uint8_t code = es[i + 3];
      const bool begins = code == 0x00 || code == 0xB3 || code == 0xB8;
      if (begins && picture_seen) {
        out.emplace_back(es.begin() + long(start), es.begin() + long(i));
        start = i;
        picture_seen = false;
      }
      if (code == 0x00) picture_seen = true;
    }
    if (picture_seen) out.emplace_back(es.begin() + long(start), es.end());
    return out;
  }();
  return cut;
}

Bytes pes_of(const Bytes& picture, int64_t pts90) {
  Bytes b = {0x00, 0x00, 0x01, 0xE0, 0, 0, 0x80, 0x80, 5};
  b.push_back(uint8_t(0x21 | ((pts90 >> 29) & 0x0E)));
  b.push_back(uint8_t(pts90 >> 22));
  b.push_back(uint8_t(0x01 | ((pts90 >> 14) & 0xFE)));
  b.push_back(uint8_t(pts90 >> 7));
  b.push_back(uint8_t(0x01 | ((pts90 << 1) & 0xFE)));
  b.insert(b.end(), picture.begin(), picture.end());
  return b;
}

const std::vector<Bytes>& pes_packets() {
  static const std::vector<Bytes> all = [] {
    std::vector<Bytes> out;
    int64_t pts = 90000;
    for (const Bytes& p : pictures()) out.push_back(pes_of(p, pts += 3003));
    return out;
  }();
  return all;
}

// Bare decoder: each picture without the start code after it, as the wrapper feeds them.
int64_t run_bare() {
  MVD_HANDLE h = nullptr;
  if (MVD_createHandle(&h) != MVD_OK) return -1;
  int32_t report = MVD_NO_DATA_REPORT, type = MVD_PICT_TYPE_ALL, format = MVD_FORMAT_YV12_TEXTURE, off = 0;
  int32_t w = kWidth, hh = kHeight;
  MVD_setConfigure(h, MVD_ITEM_NO_DATA_INPUT, &report, nullptr);
  MVD_setConfigure(h, MVD_ITEM_OUTPUT_PICT_TYPE, &type, nullptr);
  MVD_setConfigure(h, MVD_ITEM_OUTPUT_FORMAT, &format, nullptr);
  MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_HORI, &off, nullptr);
  MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_VERT, &off, nullptr);
  MVD_setConfigure(h, MVD_ITEM_PICTURE_SIZE, &w, &hh);
  if (MVD_detectConfigure(h) != MVD_OK) return -1;
  uint64_t size = 0;
  MVD_getConfigure(h, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr);
  std::vector<uint8_t> out(size);
  int64_t frames = 0;
  const auto& all = pictures();
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (MVD_decode(h, all[i].data(), all[i].size(), out.data()) == MVD_OK) ++frames;
  MVD_releaseConfigure(h);
  MVD_deleteHandle(h);
  return frames;
}

struct Count {
  std::atomic<int64_t> pictures{0};
  static void on(void* self, IMediaSample*) { static_cast<Count*>(self)->pictures++; }
};

int64_t run_wrapper() {
  Count count;
  VideoDecoderTavrelCpu d;
  VideoDecoderInitInfo info{kVideoDecodeMpeg2, &Count::on, &count, nullptr, nullptr, true};
  if (d.Init(&info) != 0x40000u) return -1;
  for (const Bytes& pes : pes_packets()) {
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, const_cast<uint8_t*>(pes.data()), pes.size(), nullptr);
    buffer->SetCurrentLength(pes.size());
    IMediaSample* s = nullptr;
    CreateMediaSample(&s, buffer);
    buffer->Release();
    s->SetUint32(kHasPesHeader, 1);
    d.Decode(s, false);
    s->Release();
  }
  while (d.pendingPictures() != 0) std::this_thread::yield();
  d.Terminate();
  return count.pictures.load();
}

void BM_WrapperToBareRatio(benchmark::State& state) {
  if (pictures().size() < size_t(kFrames) / 2) return state.SkipWithError("ffmpeg made no stream");
  double wrapper_s = 0, bare_s = 0;
  int64_t wrapper_n = 0, bare_n = 0;
  for (auto _ : state) {
    int64_t n = 0;
    wrapper_s += bench::wall_seconds([&] { n = run_wrapper(); });
    wrapper_n += n;
    bare_s += bench::wall_seconds([&] { n = run_bare(); });
    bare_n += n;
    if (n <= 0) return state.SkipWithError("the bare decoder gave no picture");
  }
  const double wrapper_pps = double(wrapper_n) / wrapper_s, bare_pps = double(bare_n) / bare_s;
  state.counters["wrapper_pps"] = wrapper_pps;
  state.counters["bare_pps"] = bare_pps;
  state.counters["ratio"] = wrapper_pps / bare_pps;
}
BENCHMARK(BM_WrapperToBareRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
