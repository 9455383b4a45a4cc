// stream-probe play URL|FILE --seconds N [--full-hd] [--mode 1|3] [--service SID] [--packet-size 192]
//                  --out DIR [--wav PATH]
//   plays one service through the stream layer as a client does: IStream::CreateInstance of
//   the mode (default 1), the probe transport under the root's local tuner (the HTTP stream
//   receiver relayed into 3,008-byte units, or a file), the main player from GetStreamPlayer.
//   Its section filters read the PAT and the PMT of the service (default: the PAT's first
//   programme), whose PIDs are then set while it streams; the video goes to the headless
//   OpenGL view (surface 2), the audio queue to the wav sink (PATH; without --wav the sink
//   QUARN_AUDIO_SINK names). After N seconds StopStreaming and Release. Into DIR what probe_output.h lists, events
//   included. Prints the service's PIDs, then {"presented","audio_bytes","events","stop_ms",
//   "threads_left"}.
//   Needs a display (run under xvfb-run). Exit status 0; 1 when the stream cannot be set up or
//   played, or a player thread remains after the stop; 2 for a wrong command line.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gl/opengl_manager.h"
#include "tools/stream-probe/probe_output.h"
#include "tools/stream-probe/probe_sections.h"
#include "tools/stream-probe/probe_transport.h"
#include "tv-app/stream/player/stream.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: stream-probe play URL|FILE --seconds N [--full-hd] [--mode 1|3] [--service SID] "
               "[--packet-size 192] --out DIR [--wav PATH]\n");
  return 2;
}

bool parse_uint(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

struct Events {
  ProbeOutput* out = nullptr;
  std::atomic<int> count{0};
  static void on(void* self, int code, void*) {
    auto* e = static_cast<Events*>(self);
    e->out->Event(code);
    ++e->count;
  }
};

// Threads of this process named as the player's workers ("PT 1210" to "PT 1250").
int worker_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("PT 12", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

}  // namespace

int play_mode(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string input = argv[2];
  unsigned long seconds = 0, mode = 1, service = 0, packet_size = 188;
  bool fullhd = false;
  const char* out_dir = nullptr;
  const char* wav = nullptr;
  for (int i = 3; i < argc; ++i) {
    unsigned long v = 0;
    if (!std::strcmp(argv[i], "--full-hd")) {
      fullhd = true;
    } else if (i + 1 >= argc) {
      return usage();
    } else if (!std::strcmp(argv[i], "--seconds") && parse_uint(argv[i + 1], 86400, &v) && v > 0) {
      seconds = v;
      ++i;
    } else if (!std::strcmp(argv[i], "--mode") && parse_uint(argv[i + 1], 3, &v) && (v == 1 || v == 3)) {
      mode = v;
      ++i;
    } else if (!std::strcmp(argv[i], "--service") && parse_uint(argv[i + 1], 0xFFFF, &v)) {
      service = v;
      ++i;
    } else if (!std::strcmp(argv[i], "--packet-size") && parse_uint(argv[i + 1], 192, &v) && (v == 188 || v == 192)) {
      packet_size = v;
      ++i;
    } else if (!std::strcmp(argv[i], "--out")) {
      out_dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--wav")) {
      wav = argv[++i];
    } else {
      return usage();
    }
  }
  if (!seconds || !out_dir) return usage();

  ProbeOutput out;
  if (!out.Open(out_dir, true)) {
    std::fprintf(stderr, "stream-probe: cannot write into %s\n", out_dir);
    return 1;
  }
  if (wav) setenv("QUARN_AUDIO_SINK", (std::string("wav:") + wav).c_str(), 1);
  if (!quarn::gl::CreateHeadlessView(1280, 720)) {
    std::fprintf(stderr, "stream-probe: no OpenGL view (is there a display?)\n");
    return 1;
  }

  ProbeTransport transport(input, static_cast<int>(packet_size));
  // Enough of a file for a PAT, then for a PMT; the rest waits for the PIDs.
  constexpr size_t kSectionsSpan = 256 * 1024;
  transport.HoldFileAfter(kSectionsSpan);
  IStream* stream = nullptr;
  IStreamPlayer* player = nullptr;
  ServiceSections sections;
  sections.service_id = static_cast<uint16_t>(service);
  Events events;
  events.out = &out;
  int status = 0;
  if (StreamFailed(IStream::CreateInstance(static_cast<StreamLayerMode>(mode), &stream)) || !stream) {
    std::fprintf(stderr, "stream-probe: no stream layer of mode %lu\n", mode);
    quarn::gl::Shutdown();
    return 1;
  }
  ILocalTuner* tuner = nullptr;
  if (StreamFailed(stream->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner))) || !tuner ||
      StreamFailed(stream->GetStreamPlayer(&player, false)) || !player) {
    std::fprintf(stderr, "stream-probe: the stream layer gives no tuner or player\n");
    status = 1;
  }
  if (tuner) {
    tuner->SetTunerOptionalObject(&transport);
    tuner->Release();
  }
  if (!status) {
    auto* sp = static_cast<StreamPlayer*>(player);
    if (auto* video = dynamic_cast<VideoRendererX*>(sp->avPlayer()->videoRenderer()))
      video->SetDrawHook(&ProbeOutput::OnDraw, &out);
    if (auto* audio = dynamic_cast<AudioRendererX*>(sp->avPlayer()->audioRenderer()))
      audio->SetRenderHook(&ProbeOutput::OnPcm, &out);
    player->SetCallBack(&Events::on, &events);
    player->SetFullhdRendering(fullhd);
    const IsdbDemuxerSectionHandlerInfo pat = section_request(0x0000, 0x00, &sections);
    const QvRect view{0, 0, 1280, 720};
    if (StreamFailed(player->CreateSectionFilter()) || StreamFailed(player->SetSectionFilter({1, &pat})) ||
        StreamFailed(player->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, kVideoAngle0)) ||
        StreamFailed(stream->StartStreaming())) {
      std::fprintf(stderr, "stream-probe: cannot start playing %s\n", input.c_str());
      status = 1;
    }
  }
  // Filters and PIDs change here, on this thread, never inside a section callback.
  bool pmt_filter = false, pids_set = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!status && std::chrono::steady_clock::now() < end) {
    Service s;
    bool pat_seen, pmt_seen;
    uint16_t sid;
    {
      std::lock_guard<std::mutex> hold(sections.mutex);
      pat_seen = sections.pat_seen;
      pmt_seen = sections.pmt_seen;
      s = sections.service;
      sid = sections.service_id;
    }
    if (pat_seen && !pmt_filter) {
      const IsdbDemuxerSectionHandlerInfo pmt = section_request(s.pmt, 0x02, &sections);
      player->SetSectionFilter({1, &pmt});
        pmt_filter = true;
      transport.HoldFileAfter(kSectionsSpan);
    }
    if (pmt_seen && !pids_set) {
      std::printf("{\"service\":%u,\"pmt_pid\":%u,\"pcr_pid\":%u,\"video_pid\":%u,\"audio_pid\":%u,\"caption_pid\":%u}\n",
                  sid, s.pmt, s.pcr, s.video, s.audio, s.caption);
      std::fflush(stdout);
      player->SetPcrPid(s.pcr);
      player->SetAudioPid(s.audio);
      player->SetVideoPid(s.video);
      if (s.caption != 0xFFFF) player->SetSubtitlePid(s.caption);
      if (s.text != 0xFFFF) player->SetTextSuperPid(s.text);
      pids_set = true;
      transport.OpenGate();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!status && !pids_set) {
    std::fprintf(stderr, "stream-probe: service %lu not found in PAT and PMT\n", service);
    status = 1;
  }
  int64_t stop_ms = -1;
  int threads_left = 0;
  if (stream) {
    const auto before = std::chrono::steady_clock::now();
    stream->StopStreaming();
    if (player) {
      auto* sp = static_cast<StreamPlayer*>(player);
      threads_left = (sp->runLoopRunning() ? 1 : 0) + sp->runningWorkers();
      player->TerminateSectionFilter();
    }
    stream->Release();
    stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    // The run loop was counted above; the workers are named.
    threads_left += worker_threads();
  }
  ThreadContext::ResetInstance();  // the audio output's open and close thread
  if (!out.Close()) status = 1;
  if (threads_left) {
    std::fprintf(stderr, "stream-probe: %d player threads remain\n", threads_left);
    status = 1;
  }
  std::printf("{\"presented\":%" PRIu64 ",\"audio_bytes\":%" PRIu64 ",\"events\":%d,\"stop_ms\":%" PRId64
              ",\"threads_left\":%d}\n",
              out.pictures(), out.audio_bytes(), events.count.load(), stop_ms, threads_left);
  quarn::gl::Shutdown();
  return status;
}
