// A whole UDF image of local files read as the burner reads it: four 1 GiB files (sparse, so
// that the run costs no disc writes; both sides read the same holes through the same page
// cache) laid out by the disc-image formatter on a DVD+RW-sized plain volume that ends after its
// data, and the image stream read from LBA 0 in 32-sector reads; against `cat` of the same files
// to /dev/null in the same run. Reports MB/s and "ratio", cat's time over the stream's (the
// goal: at least 0.5).
// Run: build/bin/bench_udf_image_stream
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/local_file_access.h"
#include "tools/testing/testing.h"

namespace {

constexpr unsigned kFiles = 4;
constexpr unsigned long long kFileBytes = 1ull << 30;

std::vector<std::string> make_files(const std::string& dir) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < kFiles; ++i) {
    const std::string path = dir + "/f" + std::to_string(i) + ".m2ts";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) std::abort();
    ::close(fd);
    out.push_back(path);
  }
  return out;
}

// Builds the image and reads the whole stream; the bytes read.
unsigned long long stream_image(const std::vector<std::string>& files) {
  ODFS_MEDIUM_INFO m{};
  m.eMediumType = ODFS_MEDIUM_TYPE_DVD_PLUS_RW;
  m.uLayerCount = 1;
  m.auLayerSize[0] = m.uMaximumSize = 2295104;
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  v.wUDFRevision = 0x0250;
  v.uAccessType = 4;
  v.byLayoutFlags = IMAGE_LAYOUT_FIT;
  IImageFormatter* made = nullptr;
  if (IImageFormatter::CreateInstance(&m, 0, 255, &v, &made)) std::abort();
  CAutoRefPtr<IImageFormatter> f;
  f.Attach(made);
  for (size_t i = 0; i < files.size(); ++i)
    if (f->CreateNewFile((L"\\f" + std::to_wstring(i)).c_str(), LFA_FromUTF8(files[i]).c_str())) std::abort();
  IImageStream* s = nullptr;
  if (f->FixupImage(IMAGE_FIXUP_SMALL_MINIMUM, &s)) std::abort();
  CAutoRefPtr<IImageStream> stream;
  stream.Attach(s);
  std::vector<unsigned char> buffer(32 * 2048);
  const unsigned size = stream->GetImageSize();
  stream->SetCurrentLBA(0);
  unsigned long long bytes = 0;
  for (unsigned lba = 0; lba < size;) {
    unsigned got = 0;
    if (stream->GetImageData(buffer.data(), std::min(32u, size - lba), &got) || !got) std::abort();
    lba += got;
    bytes += static_cast<unsigned long long>(got) * 2048;
  }
  return bytes;
}

void BM_ImageStream(benchmark::State& state) {
  const std::string dir = quarn::testing::make_temp_dir("udf-image-stream");
  const std::vector<std::string> files = make_files(dir);
  std::string cat = "cat";
  for (const std::string& f : files) cat += " '" + f + "'";
  cat += " >/dev/null";
  const double plain = bench::best_seconds(2, [&] {
    if (std::system(cat.c_str()) != 0) std::abort();
  });
  unsigned long long bytes = 0;
  double total = 0;
  for (auto _ : state) total += bench::wall_seconds([&] { bytes = stream_image(files); });
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["MB/s"] = double(bytes) / 1e6 / perRun;
  state.counters["ratio"] = perRun > 0 ? plain / perRun : 0;
  state.counters["cat_ms"] = plain * 1e3;
  for (const std::string& f : files) std::remove(f.c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_ImageStream)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
