// stream-probe: the stream layer from the command line.
//   stream-probe fetch URL [--offset S] --seconds N --out F
//       runs the HTTP stream receiver into a queue of 8,192 units of 30,080 bytes for N
//       seconds (or until the end of the stream or a status report), writes what the queue
//       delivers to F and prints one JSON line {"units","bytes","statuses","eof"}.
//   stream-probe ts FILE [--packet-size 188|192]
//       the packet composer, PID filter and PES and section handlers over a file: one JSON
//       line per section {"pid","table_id","length"} (PAT, the PMTs it names, NIT, SDT, EIT,
//       TOT) and per PES packet {"pid","pts","length"} of the PMTs' elementary streams.
//   stream-probe demux FILE|URL --service SID [...]: the demultiplexer (demux_mode.cpp).
//   stream-probe decode FILE --service SID [...]: decoders, synchroniser and renderers
//       (decode_mode.cpp).
//   stream-probe play URL|FILE --seconds N [...]: the stream layer's root and player
//       (play_mode.cpp).
//   stream-probe cloud URL --user U [--offset S] --seconds N --out F: a cloud recording through
//       the cloud receiver (cloud_mode.cpp).
// Exit status 0, 1 when the input cannot be read or fetched, 2 for a wrong command line.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/ts_queue.h"
#include "tv-app/stream/ts/pes_section.h"

int demux_mode(int argc, char** argv);
int decode_mode(int argc, char** argv);
int play_mode(int argc, char** argv);
int cloud_mode(int argc, char** argv);

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: stream-probe fetch URL [--offset S] --seconds N --out F\n"
               "       stream-probe ts FILE [--packet-size 188|192]\n"
               "       stream-probe demux FILE|URL --service SID [--packet-size 192] [--oneseg-yuv OUT]\n"
               "       stream-probe decode FILE --service SID [--full-hd] --out DIR [--wav PATH]\n"
               "       stream-probe play URL|FILE --seconds N [--full-hd] [--mode 1|3] [--service SID]\n"
               "                         [--packet-size 192] [--loop] --out DIR [--wav PATH]\n"
               "       stream-probe cloud URL --user U [--offset S] --seconds N --out F\n");
  return 2;
}

bool parse_double(const char* text, double max, double* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(v >= 0) || v > max) return false;
  *out = v;
  return true;
}

struct StatusLog {
  std::mutex mutex;
  std::vector<int> statuses;
  static void on(void* self, int status) {
    auto* log = static_cast<StatusLog*>(self);
    std::lock_guard<std::mutex> hold(log->mutex);
    log->statuses.push_back(status);
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(mutex);
    return statuses.size();
  }
};

int fetch(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string url = argv[2];
  double offset = 0, seconds = -1;
  const char* out_path = nullptr;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    if (!std::strcmp(argv[i], "--offset")) {
      if (!parse_double(argv[i + 1], 1e7, &offset)) return usage();
    } else if (!std::strcmp(argv[i], "--seconds")) {
      if (!parse_double(argv[i + 1], 86400, &seconds) || seconds <= 0) return usage();
    } else if (!std::strcmp(argv[i], "--out")) {
      out_path = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (seconds <= 0 || !out_path) return usage();
  FILE* out = std::fopen(out_path, "wb");
  if (!out) {
    std::fprintf(stderr, "stream-probe: cannot write %s\n", out_path);
    return 1;
  }
  auto queue = std::make_unique<TsQueue>(30080, 8192);
  HttpStreamReceiver receiver;
  StatusLog log;
  receiver.setStatusCallback(&StatusLog::on, &log);
  receiver.setOffset(static_cast<uint64_t>(offset * 90000.0 + 0.5));
  if (receiver.start(url.c_str(), static_cast<unsigned>(url.size()), queue.get(), 0) != 0) {
    std::fclose(out);
    std::printf("{\"units\":0,\"bytes\":0,\"statuses\":[],\"eof\":false,\"error\":\"refused\"}\n");
    return 1;
  }
  std::vector<uint8_t> unit(30080);
  uint64_t units = 0, bytes = 0;
  bool eof = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && log.count() == 0) {
    unsigned long n = 0;
    const uint32_t r = queue->getData(unit.data(), static_cast<int>(unit.size()), &n, true, 200);
    if (r == TsQueue::kEndOfStream) {
      eof = true;
      break;
    }
    if (r <= TsQueue::kLevelLow) {
      std::fwrite(unit.data(), 1, n, out);
      ++units;
      bytes += n;
    }
  }
  queue->finish();  // frees a receiver blocked on a full queue
  receiver.stop();
  std::fclose(out);
  std::string statuses;
  {
    std::lock_guard<std::mutex> hold(log.mutex);
    for (int s : log.statuses) statuses += (statuses.empty() ? "" : ",") + std::to_string(s);
  }
  std::printf("{\"units\":%" PRIu64 ",\"bytes\":%" PRIu64 ",\"statuses\":[%s],\"eof\":%s}\n", units, bytes,
              statuses.c_str(), eof ? "true" : "false");
  return 0;
}

// ---- ts ----

struct Probe;

struct PesSink {
  Probe* probe;
  uint16_t pid;
  bool open = false;
  uint64_t length = 0;
  bool has_pts = false;
  int64_t pts = 0;
  void close() {
    if (!open) return;
    if (has_pts) {
      std::printf("{\"pid\":%u,\"pts\":%" PRId64 ",\"length\":%" PRIu64 "}\n", pid, pts, length);
    } else {
      std::printf("{\"pid\":%u,\"pts\":null,\"length\":%" PRIu64 "}\n", pid, length);
    }
    open = false;
  }
  static void on(const uint8_t*, uint32_t n, const PesHeaderInfo& info, void* self) {
    auto* s = static_cast<PesSink*>(self);
    if (info.hasPesHeader) {
      s->close();
      s->open = true;
      s->length = 0;
      s->has_pts = info.hasPts;
      s->pts = info.pts / 300;
    }
    if (s->open) s->length += n;
  }
};

struct Probe {
  std::vector<uint8_t> filter_memory = std::vector<uint8_t>(PID_Filter_getMemorySize());
  PID_Filter* filter = nullptr;
  SectionHandler sections{"stream-probe"};
  std::set<uint16_t> section_pids;
  std::vector<uint16_t> pending_sections, pending_pes;
  std::map<uint16_t, std::unique_ptr<PesHandler>> pes;
  std::map<uint16_t, std::unique_ptr<PesSink>> sinks;

  static void on_section(uint16_t pid, const uint8_t* s, uint32_t n, void* self) {
    auto* p = static_cast<Probe*>(self);
    std::printf("{\"pid\":%u,\"table_id\":%u,\"length\":%u}\n", pid, s[0], n);
    if (pid == 0 && s[0] == 0x00) {
      for (uint32_t i = 8; i + 8 <= n; i += 4) {
        const uint16_t program = static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
        const uint16_t pmt = static_cast<uint16_t>((s[i + 2] & 0x1F) << 8 | s[i + 3]);
        if (program != 0) p->pending_sections.push_back(pmt);
      }
    } else if (s[0] == 0x02 && n >= 16) {
      uint32_t i = 12 + static_cast<uint32_t>((s[10] & 0x0F) << 8 | s[11]);
      while (i + 5 <= n - 4) {
        const uint8_t type = s[i];
        const uint16_t es = static_cast<uint16_t>((s[i + 1] & 0x1F) << 8 | s[i + 2]);
        // Streams carried in PES packets: video, audio, captions and superimposed text.
        if (type == 0x02 || type == 0x0F || type == 0x1B || type == 0x06 || type == 0x04 || type == 0x03)
          p->pending_pes.push_back(es);
        i += 5 + static_cast<uint32_t>((s[i + 3] & 0x0F) << 8 | s[i + 4]);
      }
    }
  }

  void add_sections(uint16_t pid) {
    if (!section_pids.insert(pid).second) return;
    IsdbDemuxerSectionHandlerInfo r{};
    r.enable = 1;
    r.pid = pid;
    r.callback = &on_section;
    r.user = this;
    sections.SetSectionFilter(filter, {1, &r});
  }

  void add_pes(uint16_t pid) {
    if (pes.count(pid) || section_pids.count(pid)) return;
    auto handler = std::make_unique<PesHandler>("stream-probe");
    auto sink = std::make_unique<PesSink>(PesSink{this, pid});
    handler->Initialize();
    handler->SetReceivePesFragmentHandler(&PesSink::on, sink.get());
    if (StreamFailed(handler->SetPid(pid, filter))) return;
    pes[pid] = std::move(handler);
    sinks[pid] = std::move(sink);
  }

  // Registrations found inside a callback wait until the packet's dispatch is over.
  void apply_pending() {
    for (uint16_t pid : std::exchange(pending_sections, {})) add_sections(pid);
    for (uint16_t pid : std::exchange(pending_pes, {})) add_pes(pid);
  }
};

int ts(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  uint32_t packet_size = 188;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--packet-size") != 0) return usage();
    if (!std::strcmp(argv[4], "188")) packet_size = 188;
    else if (!std::strcmp(argv[4], "192")) packet_size = 192;
    else return usage();
  }
  FILE* in = std::fopen(argv[2], "rb");
  if (!in) {
    std::fprintf(stderr, "stream-probe: cannot read %s\n", argv[2]);
    return 1;
  }
  Probe probe;
  MemoryResource fm{probe.filter_memory.data(), probe.filter_memory.size(), nullptr, nullptr};
  probe.filter = PID_Filter_create(&fm);
  std::vector<uint8_t> composer_memory(TS_PacketComposer_getMemorySize());
  MemoryResource cm{composer_memory.data(), composer_memory.size(), nullptr, nullptr};
  TS_PacketComposer* composer = TS_PacketComposer_create("stream-probe", &cm);
  TS_PacketComposer_setTsPacketSize(composer, packet_size);
  probe.sections.Initialize();
  for (uint16_t pid : {0x0000, 0x0010, 0x0011, 0x0012, 0x0014}) probe.add_sections(pid);
  std::vector<uint8_t> buffer(1 << 16);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    TS_PacketComposer_setBuffer(composer, buffer.data(), static_cast<uint32_t>(n));
    while (const uint8_t* packet = TS_PacketComposer_getTSPacket(composer)) {
      PID_Filter_setTSPacket(probe.filter, packet, 188);
      probe.apply_pending();
    }
  }
  std::fclose(in);
  for (auto& [pid, sink] : probe.sinks) sink->close();
  for (auto& [pid, handler] : probe.pes) handler->SetPid(0xFFFF, probe.filter);
  probe.sections.TerminateSectionFilter();
  for (uint16_t pid : probe.section_pids) probe.sections.RemoveHandler(pid, probe.filter);
  TS_PacketComposer_delete(composer);
  PID_Filter_delete(probe.filter);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (!std::strcmp(argv[1], "fetch")) return fetch(argc, argv);
  if (!std::strcmp(argv[1], "ts")) return ts(argc, argv);
  if (!std::strcmp(argv[1], "demux")) return demux_mode(argc, argv);
  if (!std::strcmp(argv[1], "decode")) return decode_mode(argc, argv);
  if (!std::strcmp(argv[1], "play")) return play_mode(argc, argv);
  if (!std::strcmp(argv[1], "cloud")) return cloud_mode(argc, argv);
  return usage();
}
