// bdav-probe: the BDAV writing stages from the command line, one JSON object a line on
// standard output: packetize (below), analyse (analyse.cpp), database and load (database.cpp).
//
//   bdav-probe packetize IN --out OUT.m2ts [--chunk N] [--pause BYTES] [--split TICKS]
//              [--stop-at-event] [--disc-play-items N] [--user-playlist S-E]... [--trace FILE]
//
// packetize drives the BDAV stream translator as the move engine does: a receiver thread takes
// a free input buffer (retried), copies the next N bytes of IN (default 1,203,200) into it and
// puts it; a writer thread takes each output block, writes it to OUT and gives the buffer back;
// at the end the translator is flushed. Lines: {"block","bytes"} per block taken, {"dit"} per
// discontinuity time counted, {"event","time"} per event of the translator (the pause
// position, the split point or a play-item limit), which is answered from the main thread by
// going on (by stopping with --stop-at-event), and last {"bytes","packets","null_packets",
// "progress_time","dit_times"}. --disc-play-items gives the translator a disc that holds N play
// items; each --user-playlist a user playlist of one play item from S to E (27 MHz ticks).
// --trace writes {"pid","profile","level","avc","mb_size","mb_leak","rx"} per video PID once
// configured, and {"packet","pid","model","moved_to"} per packet that would overflow a decoder
// buffer (moved_to null when it kept its time). Exit status 0, 1 on a failure, 2 for a bad
// command line.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/bdav/bdav_translator.h"
#include "disc-writer/bdav/packetizer_trace.h"
#include "tools/bdav-probe/analyse.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "bdav-probe: %s\n"
               "usage: bdav-probe packetize IN --out OUT.m2ts [--chunk N] [--pause BYTES] [--split TICKS]\n"
               "                  [--stop-at-event] [--disc-play-items N] [--user-playlist S-E]... [--trace FILE]\n",
               why.c_str());
  return 2;
}

bool parse_int(const char* text, int64_t* out, int64_t low, int64_t high) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// Lines of standard output come from three threads.
std::mutex g_print;
void print_line(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_print);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A disc that holds `items` play items of recordings already.
class DiscFormat : public IVideoFormat {
 public:
  explicit DiscFormat(uint16_t items) : items_(items) {}
  HRESULT GetDiscTitle(QV_REPR_TEXT_INFO*) override { return S_OK; }
  HRESULT GetOriginalPlayListCount(uint16_t* n) override { return Give(n, items_ ? 1 : 0); }
  HRESULT GetOriginalPlayItemCount(uint16_t* n) override { return Give(n, items_); }
  HRESULT GetOriginalPlayListChaptorCount(uint16_t* n) override { return Give(n, 0); }
  HRESULT GetUserDefinedPlayListCount(uint16_t* n) override { return Give(n, 0); }
  HRESULT GetUserDefinedPlayItemCount(uint16_t* n) override { return Give(n, 0); }
  HRESULT GetUserDefinedPlayListChaptorCount(uint16_t* n) override { return Give(n, 0); }
  HRESULT CanAppendOneOriginalPlayList(int32_t* fits) override {
    if (!fits) return E_POINTER;
    *fits = 1;
    return S_OK;
  }
  HRESULT CanAppendStream(QV_STREAM_CONFIG*) override { return S_OK; }

 private:
  static HRESULT Give(uint16_t* out, uint16_t value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  uint16_t items_;
};

class Trace : public BDAV_SP::IPacketizerTrace {
 public:
  explicit Trace(std::FILE* file) : file_(file) {}
  void VideoConfigured(uint32_t pid, uint8_t profile, uint8_t level, uint8_t avc, uint32_t mbSize, uint32_t mbLeak,
                       uint32_t rx) override {
    if (!file_ || !configured_.insert(pid).second) return;
    std::fprintf(file_, "{\"pid\":%u,\"profile\":%u,\"level\":%u,\"avc\":%u,\"mb_size\":%u,\"mb_leak\":%u,\"rx\":%u}\n",
                 pid, profile, level, avc, mbSize, mbLeak, rx);
  }
  void Overflow(uint64_t packet, uint32_t pid, BDAV_SP::BufferModel model, int64_t movedTo) override {
    if (!file_) return;
    char moved[32] = "null";
    if (movedTo >= 0) std::snprintf(moved, sizeof moved, "%lld", static_cast<long long>(movedTo));
    std::fprintf(file_, "{\"packet\":%llu,\"pid\":%u,\"model\":\"%s\",\"moved_to\":%s}\n",
                 static_cast<unsigned long long>(packet), pid, BDAV_SP::BufferModelName(model), moved);
  }
  void Discontinuity(int64_t time) override { print_line("{\"dit\":" + std::to_string(time) + "}"); }

 private:
  std::FILE* file_;
  std::set<uint32_t> configured_;
};

// The events the translator tells, handed from the receiver thread to the main thread.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<int32_t, int64_t>> waiting;
  bool receiver_done = false;

  static int32_t callback(void* user, int32_t code, int64_t record, int64_t) {
    auto* self = static_cast<Events*>(user);
    auto* wrote = reinterpret_cast<QV_WROTE_INFO*>(record);
    const int64_t time = wrote ? wrote->elapsed : 0;
    delete wrote;  // the record is the callee's
    {
      std::lock_guard<std::mutex> hold(self->lock);
      self->waiting.emplace_back(code, time);
    }
    self->changed.notify_all();
    return 0;
  }
};

int packetize(int argc, char** argv) {
  if (argc < 3) return usage("packetize needs IN");
  const std::string in_path = argv[2];
  std::string out_path, trace_path;
  int64_t chunk = 1203200, pause = INT64_MAX, split = 0, disc_items = -1;
  bool stop_at_event = false;
  QV_STREAM_CONFIG config{};
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--stop-at-event") {
      stop_at_event = true;
      continue;
    }
    if (!value) return usage(a + " needs a value");
    ++i;
    if (a == "--out") {
      out_path = value;
    } else if (a == "--trace") {
      trace_path = value;
    } else if (a == "--chunk") {
      if (!parse_int(value, &chunk, 1, 64 << 20)) return usage("bad --chunk");
    } else if (a == "--pause") {
      if (!parse_int(value, &pause, 0, INT64_MAX)) return usage("bad --pause");
    } else if (a == "--split") {
      if (!parse_int(value, &split, 0, INT64_MAX)) return usage("bad --split");
    } else if (a == "--disc-play-items") {
      if (!parse_int(value, &disc_items, 0, 0xFFFF)) return usage("bad --disc-play-items");
    } else if (a == "--user-playlist") {
      const std::string range = value;
      const size_t dash = range.find('-');
      int64_t start = 0, end = 0;
      if (dash == std::string::npos || !parse_int(range.substr(0, dash).c_str(), &start, 0, INT64_MAX) ||
          !parse_int(range.substr(dash + 1).c_str(), &end, start, INT64_MAX))
        return usage("bad --user-playlist");
      QV_STREAM_CONFIG::UD_PLST playlist{};
      playlist.playItems.push_back({0, start, end});
      playlist.recordStartTime = -1;
      config.userPlaylists.push_back(playlist);
    } else {
      return usage("unknown option " + a);
    }
  }
  if (out_path.empty()) return usage("packetize needs --out");

  std::FILE* in = std::fopen(in_path.c_str(), "rb");
  if (!in) return std::fprintf(stderr, "bdav-probe: cannot read %s\n", in_path.c_str()), 1;
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  if (!out) return std::fclose(in), std::fprintf(stderr, "bdav-probe: cannot write %s\n", out_path.c_str()), 1;
  std::FILE* trace_file = nullptr;
  if (!trace_path.empty() && !(trace_file = std::fopen(trace_path.c_str(), "w"))) {
    std::fclose(in);
    std::fclose(out);
    return std::fprintf(stderr, "bdav-probe: cannot write %s\n", trace_path.c_str()), 1;
  }

  HRESULT made = E_FAIL;
  CBDAVTranslator* translator = new CBDAVTranslator(nullptr, &config, &made);
  translator->AddRef();
  DiscFormat format(static_cast<uint16_t>(disc_items < 0 ? 0 : disc_items));
  Trace trace(trace_file);
  Events events;
  translator->SetVideoFormatInfo(disc_items < 0 ? nullptr : &format);
  translator->SetPausePos(pause, split, Events::callback, &events);
  translator->SetTrace(&trace);
  translator->Resume(1);

  std::atomic<bool> failed{made != S_OK};
  std::atomic<bool> writer_stop{false};
  uint64_t written = 0, nulls = 0, blocks = 0;
  std::thread writer([&] {
    while (!writer_stop) {
      QVST_DATA_BUFFER* block = nullptr;
      if (translator->GetStream(&block) != S_OK) continue;
      if (std::fwrite(block->data, 1, block->length, out) != block->length) failed = true;
      for (uint32_t at = 0; at + 192 <= block->length; at += 192)
        nulls += ((block->data[at + 5] & 0x1F) << 8 | block->data[at + 6]) == 0x1FFF;
      written += block->length;
      print_line("{\"block\":" + std::to_string(blocks++) + ",\"bytes\":" + std::to_string(block->length) + "}");
      translator->ReleaseBuffer(block);
    }
  });
  std::thread receiver([&] {
    std::vector<uint8_t> chunk_bytes(static_cast<size_t>(chunk));
    bool stopped = false;
    while (!failed) {
      const size_t n = std::fread(chunk_bytes.data(), 1, chunk_bytes.size(), in);
      if (n == 0) break;
      QVST_DATA_BUFFER* buffer = nullptr;
      while (translator->RequireBufferForInput(&buffer, static_cast<uint32_t>(n)) != S_OK) {
      }
      std::memcpy(buffer->data, chunk_bytes.data(), n);
      buffer->length = static_cast<uint32_t>(n);
      const HRESULT hr = translator->PutStream(buffer);
      if (hr < 0) {
        translator->ReleaseBuffer(buffer);
        std::fprintf(stderr, "bdav-probe: PutStream failed: 0x%08X\n", static_cast<unsigned>(hr));
        failed = true;
      } else if (hr == CBDAVTranslator::kStop) {
        stopped = true;
        break;
      }
    }
    if (!stopped && !failed && translator->FlushAllData() != S_OK) {
      std::fprintf(stderr, "bdav-probe: FlushAllData failed\n");
      failed = true;
    }
    {
      std::lock_guard<std::mutex> hold(events.lock);
      events.receiver_done = true;
    }
    events.changed.notify_all();
  });

  // The main thread answers the events, as the move engine does from a thread of its own.
  for (;;) {
    std::unique_lock<std::mutex> hold(events.lock);
    events.changed.wait(hold, [&] { return !events.waiting.empty() || events.receiver_done; });
    if (events.waiting.empty()) break;
    const auto [code, time] = events.waiting.front();
    events.waiting.pop_front();
    hold.unlock();
    char line[96];
    std::snprintf(line, sizeof line, "{\"event\":\"0x%08X\",\"time\":%lld}", static_cast<unsigned>(code),
                  static_cast<long long>(time));
    print_line(line);
    translator->Resume(stop_at_event ? 0 : 1);
  }
  receiver.join();
  writer_stop = true;
  writer.join();

  std::string times;
  for (const int64_t t : translator->GetDiscontinuityTimes()) times += (times.empty() ? "" : ",") + std::to_string(t);
  print_line("{\"bytes\":" + std::to_string(written) + ",\"packets\":" + std::to_string(written / 192) +
             ",\"null_packets\":" + std::to_string(nulls) + ",\"progress_time\":" +
             std::to_string(translator->GetProgressTime()) + ",\"dit_times\":[" + times + "]}");
  translator->SetTrace(nullptr);
  translator->Release();
  std::fclose(in);
  if (std::fclose(out) != 0) failed = true;
  if (trace_file && std::fclose(trace_file) != 0) failed = true;
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no mode");
  const std::string mode = argv[1];
  if (mode == "packetize") return packetize(argc, argv);
  if (mode == "analyse") return bdav_probe_analyse(argc, argv);
  if (mode == "database") return bdav_probe_database(argc, argv);
  if (mode == "load") return bdav_probe_load(argc, argv);
  if (mode == "author") return bdav_probe_author(argc, argv);
  if (mode == "summary") return bdav_probe_summary(argc, argv);
  return usage("unknown mode " + mode);
}
