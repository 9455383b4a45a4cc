// stream-probe play URL|FILE --seconds N [--full-hd] [--mode 1|3] [--service SID] [--packet-size 192]
//                  [--loop] [--offset S] [--rate R] [--step K] --out DIR [--wav PATH]
//   plays one service through the stream layer as a client does: IStream::CreateInstance of
//   the mode (default 1), the probe transport under the root's local tuner (the HTTP stream
//   receiver relayed into 3,008-byte units, or a file), the main player from GetStreamPlayer.
//   --loop plays the file as the simulated tuner does: in real time, again from its start at
//   its end (as 192-byte packets).
//   Trick play, as a stored programme's player does it: --offset S fetches a URL from S seconds
//   in and tells the AV player of the seek (Seek, SetSeekMsec); --rate R sets the AV player's
//   play rate (tenths) once the first picture shows; --step K, from the first picture on, runs
//   a skip decode of K single pictures 300 ms apart. The summary adds "position_ms" (the AV
//   player's position at the stop), "rate" (its rate then), "rate_answer" (SetPlayRate's) and
//   "steps" (the pictures each step showed).
//   Its section filters read the PAT and the PMT of the service (default: the PAT's first
//   programme), whose PIDs are then set while it streams; the video goes to the headless
//   OpenGL view (surface 2), the audio queue to the wav sink (PATH; without --wav the sink
//   QUARN_AUDIO_SINK names). After N seconds StopStreaming and Release. Into DIR what probe_output.h lists, events
//   included. Prints the service's PIDs, then {"presented","audio_bytes","events","stop_ms",
//   "threads_left"}.
//   Needs a display (run under xvfb-run). Exit status 0; 1 when the stream cannot be set up or
//   played, or a player thread remains after the stop; 2 for a wrong command line.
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
#include "tools/stream-probe/probe_playback.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: stream-probe play URL|FILE --seconds N [--full-hd] [--mode 1|3] [--service SID] "
               "[--packet-size 192] [--loop] [--offset S] [--rate R] [--step K] --out DIR [--wav PATH]\n");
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

}  // namespace

int play_mode(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string input = argv[2];
  unsigned long seconds = 0, mode = 1, service = 0, packet_size = 188, offset = 0, rate = 0, steps = 0;
  bool fullhd = false, loop = false;
  const char* out_dir = nullptr;
  const char* wav = nullptr;
  for (int i = 3; i < argc; ++i) {
    unsigned long v = 0;
    if (!std::strcmp(argv[i], "--full-hd")) {
      fullhd = true;
    } else if (!std::strcmp(argv[i], "--loop")) {
      loop = true;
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
    } else if (!std::strcmp(argv[i], "--offset") && parse_uint(argv[i + 1], 86400, &v)) {
      offset = v;
      ++i;
    } else if (!std::strcmp(argv[i], "--rate") && parse_uint(argv[i + 1], 1000, &v)) {
      rate = v;
      ++i;
    } else if (!std::strcmp(argv[i], "--step") && parse_uint(argv[i + 1], 100, &v)) {
      steps = v;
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
  // The audio blocks' play times come from a WAV sink's side file.
  if (const char* sink = std::getenv("QUARN_AUDIO_SINK"); sink && !std::strncmp(sink, "wav:", 4))
    out.SetPlayedWav(sink + 4);
  if (!quarn::gl::CreateHeadlessView(1280, 720)) {
    std::fprintf(stderr, "stream-probe: no OpenGL view (is there a display?)\n");
    return 1;
  }

  ProbePlayback playback(input, static_cast<int>(packet_size), static_cast<uint16_t>(service), loop);
  Events events;
  events.out = &out;
  int status = playback.Create(static_cast<StreamLayerMode>(mode)) ? 0 : 1;
  if (!status) {
    StreamPlayer* sp = playback.player();
    if (auto* video = dynamic_cast<VideoRendererX*>(sp->avPlayer()->videoRenderer()))
      video->SetDrawHook(&ProbeOutput::OnDraw, &out);
    if (auto* audio = dynamic_cast<AudioRendererX*>(sp->avPlayer()->audioRenderer()))
      audio->SetRenderHook(&ProbeOutput::OnPcm, &out);
    sp->SetCallBack(&Events::on, &events);
    sp->SetFullhdRendering(fullhd);
    if (offset) playback.transport().SetOffsetSeconds(static_cast<double>(offset));
    if (!playback.Start(true)) status = 1;
  }
  AVPlayerImple* av = status ? nullptr : playback.player()->avPlayer();
  if (av && offset) {
    av->Seek(kSeekFromBeginning, static_cast<int64_t>(offset) * 1000);
    av->SetSeekMsec(static_cast<uint32_t>(offset * 1000), 0);
  }
  bool trick_done = false;
  StreamResult rate_answer = 0;
  std::string step_pictures;  // the pictures each step showed
  bool pids_set = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!status && std::chrono::steady_clock::now() < end) {
    if (!pids_set && playback.Poll()) {
      const Service s = playback.service();
      std::printf("{\"service\":%u,\"pmt_pid\":%u,\"pcr_pid\":%u,\"video_pid\":%u,\"audio_pid\":%u,\"caption_pid\":%u}\n",
                  playback.serviceId(), s.pmt, s.pcr, s.video, s.audio, s.caption);
      std::fflush(stdout);
      pids_set = true;
    }
    if (av && !trick_done && out.pictures() > 0) {
      trick_done = true;
      if (rate) rate_answer = av->SetPlayRate(static_cast<uint32_t>(rate));
      if (steps) {
        av->StartSkipDecode();
        for (unsigned long k = 0; k < steps; ++k) {
          const uint64_t before = out.pictures();
          av->PresentOnePicture();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          step_pictures += (step_pictures.empty() ? "" : ",") + std::to_string(out.pictures() - before);
        }
        av->StopSkipDecode();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int64_t position_ms = -1;
  uint32_t rate_now = 0;
  if (av) {
    av->GetCurrentPosition(&position_ms);
    av->GetPlayRate(&rate_now);
  }
  if (!status && !pids_set) {
    std::fprintf(stderr, "stream-probe: service %lu not found in PAT and PMT\n", service);
    status = 1;
  }
  int64_t stop_ms = -1;
  int threads_left = 0;
  playback.Stop(&threads_left, &stop_ms);
  ThreadContext::ResetInstance();  // the audio output's open and close thread
  if (!out.Close()) status = 1;
  if (threads_left) {
    std::fprintf(stderr, "stream-probe: %d player threads remain\n", threads_left);
    status = 1;
  }
  std::printf("{\"presented\":%" PRIu64 ",\"audio_bytes\":%" PRIu64 ",\"events\":%d,\"stop_ms\":%" PRId64
              ",\"threads_left\":%d,\"position_ms\":%" PRId64 ",\"rate\":%u,\"rate_answer\":%u,\"steps\":[%s]}\n",
              out.pictures(), out.audio_bytes(), events.count.load(), stop_ms, threads_left, position_ms, rate_now,
              rate_answer, step_pictures.c_str());
  quarn::gl::Shutdown();
  return status;
}
