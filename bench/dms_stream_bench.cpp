// The media server's recorded-title stream: a short title recorded by the running quarn-server
// (a reservation made with rec-client on the paced simulated tuner), then read whole over HTTP
// from quarn-dms, which opens it through the tuner-interface proxy's contents-controller
// connection and streams the play-out's blocks as a chunked body. For the reads the driver is
// started again in fast mode, so the title plays out as fast as the chain takes it. Reports
// the HTTP read's MB/s, the MB/s of a plain read of the title's file in the same run, and
// "ratio": the first over the second.
// Run: build/bin/bench_dms_stream
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/tests/title_time.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

struct World {
  std::unique_ptr<rec_test::ProcessRecorder> recorder;
  pid_t driver = -1, server = -1, dms = -1;
  std::string home, dms_log, file, path;
  uint16_t port = 0;
  std::vector<uint8_t> title;  // as it is served: from its first PCR packet, with the closing DIT pair
  uint64_t file_bytes = 0;
  std::string own_home;  // made here, removed at the end
  bool ready = false;
};
World g;

// GET path from quarn-dms: the body with its chunked framing taken off; false unless the
// answer is 200 and its body ends with the last chunk.
bool http_get(uint16_t port, const std::string& path, std::string* raw, std::string* body) {
  raw->clear();
  body->clear();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  char buf[1 << 16];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw->append(buf, size_t(n));
  ::close(fd);
  const size_t head = raw->find("\r\n\r\n");
  if (!ok || head == std::string::npos || raw->compare(0, 12, "HTTP/1.1 200") != 0) return false;
  size_t at = head + 4;
  for (;;) {
    const size_t eol = raw->find("\r\n", at);
    if (eol == std::string::npos) return false;
    const size_t n = std::strtoul(raw->c_str() + at, nullptr, 16);
    if (n == 0) return true;
    if (eol + 2 + n > raw->size()) return false;
    body->append(*raw, eol + 2, n);
    at = eol + 2 + n + 2;
  }
}

void tear_down() {
  for (pid_t* p : {&g.dms, &g.server, &g.driver})
    if (*p > 0) {
      quarn::testing::stop_program(*p, 30);
      *p = -1;
    }
  g.recorder.reset();
  g.ready = false;
  if (!g.own_home.empty()) quarn::testing::remove_tree(g.own_home);
  g.own_home.clear();
}

bool fail(const std::string& why) {
  std::fprintf(stderr, "set-up failed: %s\n", why.c_str());
  return false;
}

// Records the title, then starts the driver (fast mode), quarn-server and quarn-dms on it and
// waits until the title comes whole over HTTP.
bool set_up() {
  if (g.ready) return true;
  if (!std::getenv("QUARN_HOME")) {
    g.own_home = quarn::testing::make_temp_dir("bench-dms");
    setenv("QUARN_HOME", g.own_home.c_str(), 1);
  }
  g.home = quarn::testing::home();
  g.recorder = std::make_unique<rec_test::ProcessRecorder>();
  std::string error;
  rec_test::ProcessTitle t;
  if (!g.recorder->start(&error) || !rec_test::record_short_title(*g.recorder, &t, &error))
    return fail(error + "\n" + g.recorder->log());
  g.recorder->stop();
  g.file = t.file;
  g.title = quarn::testing::read_bytes(g.file);
  if (g.title.empty()) return fail("no title file");
  g.file_bytes = g.title.size();
  g.path = "/rec." + std::to_string(t.uid) + "." + kDmsDeliveryToken + "&transcode=no";

  const std::string bin = quarn::testing::bin_dir();
  setenv("QUARN_TUNER_FAST", "1", 1);
  g.driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver", nullptr, g.home + "/bench-driver.out");
  const std::string socket = quarn::paths::runtime_dir() + "/usbdriver_if_proxy_private_socket_" +
                             std::to_string(::geteuid());
  if (g.driver <= 0 || !quarn::testing::wait_for([&] { return ::access(socket.c_str(), F_OK) == 0; }))
    return fail("the driver did not start");
  g.server = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", g.home + "/bench-server.out");
  g.dms_log = g.home + "/bench-dms.out";
  g.dms = quarn::testing::spawn_program(bin + "/quarn-dms", "-p 2", g.dms_log);
  if (g.server <= 0 || g.dms <= 0) return fail("the servers did not start");
  if (!quarn::testing::wait_for([&] {
        const std::string text = quarn::testing::read_text(g.dms_log);
        const size_t at = text.find("files on port ");
        if (at == std::string::npos) return false;
        g.port = uint16_t(std::atoi(text.c_str() + at + 14));
        return true;
      }, 60))
    return fail("quarn-dms did not serve:\n" + quarn::testing::read_text(g.dms_log));
  std::string raw, body;
  if (!quarn::testing::wait_for([&] { return http_get(g.port, g.path, &raw, &body); }, 60))
    return fail("the title was not served: " + raw.substr(0, 400));
  // Played from its start, the title begins at its first PCR packet; a play-out read to its
  // end closes with two packets of a discontinuity information table (PID 0x001E).
  const size_t from = dms_test::title_offset_at(g.title, 0);
  g.title.erase(g.title.begin(), g.title.begin() + std::ptrdiff_t(from));
  constexpr size_t kTts = 192, kDitPid = 0x001E;
  const size_t whole = g.title.size();
  bool ok = body.size() == whole + 2 * kTts && std::memcmp(body.data(), g.title.data(), whole) == 0;
  for (size_t k = 0; ok && k < 2; ++k) {
    const uint8_t* ts = reinterpret_cast<const uint8_t*>(body.data()) + whole + k * kTts + 4;
    ok = ts[0] == 0x47 && ((size_t(ts[1] & 0x1F) << 8) | ts[2]) == kDitPid;
  }
  if (!ok)
    return fail("the title did not come whole: " + std::to_string(body.size()) + " bytes for " +
                std::to_string(whole) + " of title and two DIT packets");
  g.title.insert(g.title.end(), body.end() - 2 * kTts, body.end());
  g.ready = true;
  return true;
}

// The title's file read plainly in pieces of one TS buffer (best of a few rounds).
double plain_read_seconds() {
  std::vector<uint8_t> buf(0x2F400);
  return bench::best_seconds(5, [&] {
    std::FILE* f = std::fopen(g.file.c_str(), "rb");
    if (!f) return;
    while (std::fread(buf.data(), 1, buf.size(), f) > 0) benchmark::ClobberMemory();
    std::fclose(f);
  });
}

void BM_DmsStream(benchmark::State& state) {
  if (!set_up()) {
    state.SkipWithError("no title was served");
    tear_down();
    return;
  }
  std::string raw, body;
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double s = bench::wall_seconds([&] {
      if (!http_get(g.port, g.path, &raw, &body)) body.clear();
    });
    state.SetIterationTime(s);
    if (body.size() != g.title.size()) {
      std::fprintf(stderr, "%zu of %zu bytes; the answer began: %s\n", body.size(), g.title.size(),
                   raw.substr(0, 300).c_str());
      state.SkipWithError("the title did not come whole");
      tear_down();
      return;
    }
    bytes += body.size();
    seconds += s;
  }
  const double plain = plain_read_seconds();
  const double http_mbs = seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
  const double plain_mbs = plain > 0 ? double(g.file_bytes) / 1e6 / plain : 0;
  state.counters["MB/s"] = http_mbs;
  state.counters["direct_MB/s"] = plain_mbs;
  state.counters["ratio"] = plain_mbs > 0 ? http_mbs / plain_mbs : 0;
  state.counters["title_MB"] = double(g.title.size()) / 1e6;
  tear_down();
}
BENCHMARK(BM_DmsStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
