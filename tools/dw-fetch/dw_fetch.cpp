// dw-fetch: the disc writer's recording download from the command line, one JSON line per
// status on standard output.
//   dw-fetch URL --cache DIR         a move-mode download into a new cache of DIR (the data
//                                    statuses summed per MiB), then the cache's index name,
//                                    stream bytes and PCR pairs; exit 1 unless the whole
//                                    recording came
//   dw-fetch URL --play --time-seek MS | --byte-seek N
//                                    a play-mode download to nowhere, then the time the
//                                    server says it started at
//   dw-fetch read INDEX [--offset PCR] --out FILE
//                                    the cache's stream from the block of a PCR offset (90 kHz)
//   dw-fetch title TEXT [--limit N]  the title as a disc's 8-unit code (hex; a limit as a move
//                                    gives it, 0 for no limit) and the text its DVD-VR program
//                                    title reads back as; exit 1 when it cannot be encoded
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc-writer/app/download/dmp_download.h"
#include "disc-writer/app/move/local_contents.h"
#include "disc-writer/app/util/eight_unit_code.h"
#include "platform/foundation/value_json.h"

namespace {

constexpr uint64_t kMiB = 1048576;

int usage() {
  std::fprintf(stderr,
               "usage: dw-fetch URL --cache DIR\n"
               "       dw-fetch URL --play --time-seek MS|--byte-seek N\n"
               "       dw-fetch read INDEX [--offset PCR] --out FILE\n"
               "       dw-fetch title TEXT [--limit N]\n");
  return 2;
}

struct Fetch {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool complete = false;
  bool failed_write = false;
  tolva::LocalContentsCreater* cache = nullptr;
  uint64_t pending_bytes = 0;  // data not yet reported
  uint64_t pcr = 0;

  void flush_locked() {
    if (pending_bytes == 0) return;
    std::printf("{\"status\":0,\"bytes\":%llu,\"pcr\":%llu}\n", static_cast<unsigned long long>(pending_bytes),
                static_cast<unsigned long long>(pcr));
    pending_bytes = 0;
  }

  static int32_t callback(void* user, const uint8_t* data, uint32_t length, bool, uint32_t status, int32_t*) {
    auto* self = static_cast<Fetch*>(user);
    std::lock_guard lock(self->mutex);
    if (self->ended) return 0;
    if (status == DMP_STATUS_DATA) {
      if (self->cache && self->cache->setRawStream(data, length, &self->pcr) != 0) self->failed_write = true;
      self->pending_bytes += length;
      if (self->pending_bytes >= kMiB) self->flush_locked();
      return 0;
    }
    self->flush_locked();
    std::printf("{\"status\":%u}\n", status);
    std::fflush(stdout);
    if (status == DMP_STATUS_CLEAR || status == DMP_STATUS_START_RECEIVE) return 0;
    self->ended = true;
    self->complete = status == DMP_STATUS_END_OF_SRC_DATA;
    self->changed.notify_all();
    return 0;
  }

  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return ended; });
  }
};

// Starts the download, says its start, and waits for its end when it started.
int32_t run_download(QvDmpDownload& download, Fetch& fetch, _tagDMP_DOWNLOAD_PARAMS params) {
  download.setParam(&params);
  download.setCallback(&Fetch::callback, &fetch);
  const int32_t started = download.startDownload();
  std::printf("{\"start\":%d}\n", started);
  std::fflush(stdout);
  if (started == 0) fetch.wait();
  return started;
}

int fetch_move(const std::string& url, const std::string& dir) {
  auto cache = std::make_unique<tolva::LocalContentsCreater>(dir.c_str(), dir.size());
  if (!cache->usable()) {
    std::fprintf(stderr, "dw-fetch: cannot make a cache in %s\n", dir.c_str());
    return 1;
  }
  Fetch fetch;
  fetch.cache = cache.get();
  QvDmpDownload download(true);
  const int32_t started = run_download(download, fetch, {url.c_str(), 0, 0, 0});
  download.stopDownload();
  download.finalize();
  if (started != 0 || !fetch.complete || fetch.failed_write) return 1;
  cache->finishStream();
  const uint64_t stream_bytes = cache->bytesWritten();
  const std::string index = cache->indexName();
  cache.reset();  // writes the index
  const std::string path = dir + index;
  tolva::LocalContentsParser reader(path.c_str(), path.size());
  std::printf("{\"index\":\"%s\",\"stream_bytes\":%llu,\"pairs\":%zu}\n", index.c_str(),
              static_cast<unsigned long long>(stream_bytes), reader.pairs().size());
  return reader.getIsOk() ? 0 : 1;
}

int fetch_play(const std::string& url, int32_t seekType, uint64_t position) {
  Fetch fetch;
  QvDmpDownload download(false);
  const int32_t started = run_download(download, fetch, {url.c_str(), seekType, 0, position});
  const int32_t seconds = download.getReturnedTimeSeekValue();
  download.stopDownload();
  std::printf("{\"returned_time_seek_s\":%d}\n", seconds);
  return started == 0 && fetch.complete ? 0 : 1;
}

int read_cache(const std::string& index, int64_t offset, const std::string& out) {
  tolva::LocalContentsParser reader(index.c_str(), index.size());
  if (!reader.getIsOk() || reader.openStream(offset) != 0) {
    std::fprintf(stderr, "dw-fetch: cannot read the cache of %s\n", index.c_str());
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> buffer(tolva::kCacheBlockSize * 640);
  size_t length = 0;
  uint64_t total = 0;
  while (reader.getRawStream(buffer.data(), buffer.size(), &length) == 0) {
    file.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(length));
    total += length;
  }
  file.close();
  std::printf("{\"read\":%llu}\n", static_cast<unsigned long long>(total));
  return file ? 0 : 1;
}

int title(const std::string& text, int limit) {
  const auto bytes = tolva::eightUnitCode(text, limit);
  if (!bytes) {
    std::printf("{\"eight_unit\":null,\"text\":null}\n");
    return 1;
  }
  std::string hex;
  for (uint8_t b : *bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  const auto back = tolva::stringWith8UnitCodeSJIS(*bytes);
  std::printf("{\"eight_unit\":\"%s\",\"text\":%s}\n", hex.c_str(),
              back ? quarn::to_json(quarn::Value(*back)).c_str() : "null");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  auto value = [&](const char* name) -> const std::string* {
    for (size_t i = 1; i + 1 < args.size(); ++i)
      if (args[i] == name) return &args[i + 1];
    return nullptr;
  };
  if (args[0] == "title") {
    const std::string* limit = value("--limit");
    if (args.size() < 2) return usage();
    return title(args[1], limit ? std::atoi(limit->c_str()) : 0);
  }
  if (args[0] == "read") {
    const std::string* out = value("--out");
    const std::string* offset = value("--offset");
    if (args.size() < 2 || !out) return usage();
    return read_cache(args[1], offset ? std::strtoll(offset->c_str(), nullptr, 10) : 0, *out);
  }
  if (const std::string* dir = value("--cache")) return fetch_move(args[0], *dir);
  bool play = false;
  for (const std::string& a : args) play = play || a == "--play";
  if (play) {
    if (const std::string* ms = value("--time-seek")) return fetch_play(args[0], 2, std::strtoull(ms->c_str(), nullptr, 10));
    if (const std::string* n = value("--byte-seek")) return fetch_play(args[0], 1, std::strtoull(n->c_str(), nullptr, 10));
  }
  return usage();
}
