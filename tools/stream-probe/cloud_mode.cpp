// stream-probe cloud URL --user U [--offset S] --seconds N --out F
//   plays a cloud recording (its playlist URL as the control point gives it) through the cloud
//   receiver into a queue, writes what the queue delivers to F and counts it into the receiver's
//   traffic as the network-tuner transport does; prints one JSON line per state change
//   {"event":"state","state":N}, per traffic report {"event":"report","bytes","last","rc"}, and
//   at the end {"event":"end","bytes","state"}. Ends when the receiver has ended and the queue
//   is empty, or after N seconds. The settings are the TV application's (QUARN_HOME applies).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/foundation/bundle.h"
#include "tv-app/stream/source/cloud_receiver.h"

namespace {

int cloud_usage() {
  std::fprintf(stderr, "usage: stream-probe cloud URL --user U [--offset S] --seconds N --out F\n");
  return 2;
}

void printReports(m3u8StreamReceiver& r, size_t& shown) {
  const auto reports = r.reports();
  for (; shown < reports.size(); ++shown)
    std::printf("{\"event\":\"report\",\"bytes\":%lld,\"last\":%s,\"rc\":%d}\n", (long long)reports[shown].bytes,
                reports[shown].last ? "true" : "false", reports[shown].rc);
  std::fflush(stdout);
}

}  // namespace

int cloud_mode(int argc, char** argv) {
  if (argc < 3) return cloud_usage();
  const std::string url = argv[2];
  std::string user, out;
  double offset = 0, seconds = -1;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    char* end = nullptr;
    if (name == "--user") {
      user = argv[i + 1];
    } else if (name == "--out") {
      out = argv[i + 1];
    } else if (name == "--offset" || name == "--seconds") {
      errno = 0;
      const double v = std::strtod(argv[i + 1], &end);
      if (errno || *end || !(v >= 0) || v > 86400) return cloud_usage();
      (name == "--offset" ? offset : seconds) = v;
    } else {
      return cloud_usage();
    }
  }
  if ((argc - 3) % 2 || user.empty() || out.empty() || seconds < 0) return cloud_usage();
  quarn::Bundle::set_main("tavrel.Kelvane");
  FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) return 1;
  TsQueue queue(m3u8StreamReceiver::kChunkBytes, 1024);
  CloudReceiver receiver(&queue);
  receiver.setUserId(user);
  if (receiver.openHttpStream(url.c_str(), uint32_t(url.size() + 1), true, uint64_t(offset * 90000)) != 0 ||
      receiver.startStream() != 0) {
    std::fclose(file);
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int32_t state = -1;
  size_t shown = 0;
  long long bytes = 0;
  uint8_t unit[m3u8StreamReceiver::kChunkBytes];
  for (;;) {
    const int32_t now = receiver.receiver().state();
    if (now != state) {
      state = now;
      std::printf("{\"event\":\"state\",\"state\":%d}\n", state);
      std::fflush(stdout);
    }
    printReports(receiver.receiver(), shown);
    unsigned long n = 0;
    const uint32_t rc = queue.getData(unit, sizeof unit, &n, true, 50);
    if ((rc == TsQueue::kOk || rc == TsQueue::kLevelHigh || rc == TsQueue::kLevelLow) && n > 0) {
      std::fwrite(unit, 1, n, file);
      bytes += (long long)n;
      CloudReceiver::addDownloadSizeDeltaCallback(&receiver, int64_t(n));
      continue;
    }
    if (state == m3u8StreamReceiver::kEnded) {
      // The last partly filled unit comes once the queue knows the stream has ended.
      queue.setEofFlag();
      while (queue.getData(unit, sizeof unit, &n, false, 0) == TsQueue::kOk && n > 0) {
        std::fwrite(unit, 1, n, file);
        bytes += (long long)n;
        CloudReceiver::addDownloadSizeDeltaCallback(&receiver, int64_t(n));
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  std::fclose(file);
  receiver.closeStream();
  printReports(receiver.receiver(), shown);
  std::printf("{\"event\":\"end\",\"bytes\":%lld,\"state\":%d}\n", bytes, state);
  return state == m3u8StreamReceiver::kEnded ? 0 : 1;
}
