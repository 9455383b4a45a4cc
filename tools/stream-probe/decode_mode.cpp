// stream-probe decode FILE --service SID [--full-hd] --out DIR [--wav PATH]
//   plays one full-segment service of a transport-stream file through the demultiplexer, the
//   video decoder wrapper (MPEG-2 or H.264 by the PMT's stream type), the audio decoder
//   wrapper, the A/V synchroniser and the renderers, with the video renderer on the headless
//   OpenGL view and the audio queue on the wav sink (PATH; without --wav the sink
//   QUARN_AUDIO_SINK names). Into DIR what probe_output.h lists
//   (frames, audio and timing).
//   Needs a display (run under xvfb-run). Exit status 0, 1 when the input cannot be read or no
//   OpenGL view can be had, 2 for a wrong command line.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/opengl_manager.h"
#include "tools/stream-probe/probe_output.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/stream/decode/audio_decoder.h"
#include "tv-app/stream/decode/video_decoder.h"
#include "tv-app/stream/decode/video_decoder_h264_mphp.h"
#include "tv-app/stream/render/audio_renderer.h"
#include "tv-app/stream/render/av_sync.h"
#include "tv-app/stream/render/video_renderer.h"
#include "tv-app/stream/ts/isdb_demuxer.h"

namespace {

constexpr size_t kUnit = 3008;

int usage() {
  std::fprintf(stderr, "usage: stream-probe decode FILE --service SID [--full-hd] --out DIR [--wav PATH]\n");
  return 2;
}

struct Pids {
  uint16_t pmt = 0xFFFF, pcr = 0xFFFF, video = 0xFFFF, audio = 0xFFFF;
  uint8_t video_type = 0;
};

// The service's PIDs from the first PAT and PMT of the file (sections in one packet each).
bool find_pids(const std::vector<uint8_t>& ts, uint16_t service, Pids* out) {
  for (int pass = 0; pass < 2; ++pass) {
    const uint16_t want = pass == 0 ? 0 : out->pmt;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      const uint8_t* p = ts.data() + at;
      if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
      const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
      if (pid != want) continue;
      size_t off = 4;
      if (p[3] & 0x20) off += 1 + p[4];
      if (off >= 188) continue;
      off += 1 + p[off];  // pointer field
      if (off + 3 > 188) continue;
      const uint8_t* s = p + off;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(188 - off, 3 + (((s[1] & 0x0F) << 8) | s[2])));
      if (pass == 0 && s[0] == 0x00) {
        uint32_t count = 0;
        if (PAT_getNumberOfLoopEntities(s, n, &count) != 0) continue;
        for (uint32_t i = 0; i < count; ++i) {
          uint16_t program = 0, pmt = 0;
          if (PAT_getProgramNumber(s, n, static_cast<int32_t>(i), &program) == 0 && program == service &&
              PAT_getPID(s, n, static_cast<int32_t>(i), &pmt) == 0)
            out->pmt = pmt;
        }
        if (out->pmt != 0xFFFF) break;
      } else if (pass == 1 && s[0] == 0x02) {
        uint16_t program = 0;
        if (PMT_getProgramNumber(s, n, &program) != 0 || program != service) continue;
        PMT_getPCRPID(s, n, &out->pcr);
        uint32_t count = 0;
        PMT_getNumberOfESLoopEntities(s, n, &count);
        for (uint32_t i = 0; i < count; ++i) {
          uint8_t type = 0;
          uint16_t es = 0;
          if (PMT_getStreamType(s, n, static_cast<int32_t>(i), &type) != 0 ||
              PMT_getElementaryPID(s, n, static_cast<int32_t>(i), &es) != 0)
            continue;
          if ((type == 0x02 || type == 0x1B) && out->video == 0xFFFF) {
            out->video = es;
            out->video_type = type;
          }
          if (type == 0x0F && out->audio == 0xFFFF) out->audio = es;
        }
        return out->video != 0xFFFF;
      }
    }
    if (out->pmt == 0xFFFF) return false;
  }
  return false;
}

// A queue of samples (one reference each) between the demultiplexer and a worker.
struct SampleQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<IMediaSample*> items;
  bool closed = false;
  void push(IMediaSample* s) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      items.push_back(s);
    }
    cv.notify_one();
  }
  IMediaSample* pop() {
    std::unique_lock<std::mutex> hold(mutex);
    cv.wait(hold, [&] { return closed || !items.empty(); });
    if (items.empty()) return nullptr;
    IMediaSample* s = items.front();
    items.pop_front();
    return s;
  }
  void close() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      closed = true;
    }
    cv.notify_all();
  }
  bool empty() {
    std::lock_guard<std::mutex> hold(mutex);
    return items.empty();
  }
};

struct Player {
  ISDBDemuxer* demux = nullptr;
  AVSyncTavrel sync;
  VideoRendererX* video_renderer = nullptr;
  AudioRendererX audio_renderer;
  bool audio_open = false;
  SampleQueue pcr, video, audio;
  ProbeOutput out;
  std::atomic<int64_t> presented{0};

  static void on_output(void* self, IsdbDemuxerOutputType type) {
    auto* p = static_cast<Player*>(self);
    IMediaSample* s = nullptr;
    switch (type) {
      case kIsdbOutputPcr:
        if (StreamSucceeded(p->demux->GetPcr(&s)) && s) p->pcr.push(s);
        break;
      case kIsdbOutputVideo:
        if (StreamSucceeded(p->demux->GetVideoEs(&s)) && s) p->video.push(s);
        break;
      case kIsdbOutputAudio:
        if (StreamSucceeded(p->demux->GetAudioEs(&s)) && s) p->audio.push(s);
        break;
      case kIsdbOutputCaption:
        if (StreamSucceeded(p->demux->GetSubtitleEs(&s)) && s) s->Release();
        break;
      case kIsdbOutputTextSuper:
        if (StreamSucceeded(p->demux->GetTextSuperEs(&s)) && s) s->Release();
        break;
      default:
        break;
    }
  }

  static void on_picture(void* self, IMediaSample* s) {
    auto* p = static_cast<Player*>(self);
    if (StreamFailed(p->sync.SyncForVideo(s))) return;  // late, too early, or stopped: not shown
    if (StreamSucceeded(p->video_renderer->Present(s))) ++p->presented;
  }

  static void on_pcm(void* self, IMediaSample* s, bool valid) {
    auto* p = static_cast<Player*>(self);
    if (!valid || !s) return;
    if (StreamFailed(p->sync.SyncForAudio(s))) return;
    if (!p->audio_open) {
      AudioRendererInitInfo info{s};
      if (StreamFailed(p->audio_renderer.Init(&info)) || StreamFailed(p->audio_renderer.StartRendering())) return;
      p->audio_renderer.SetMute(kMuteOff);
      p->sync.SetAudioRenderer(&p->audio_renderer);
      p->audio_renderer.SetRenderHook(&ProbeOutput::OnPcm, &p->out);
      p->audio_open = true;
    }
    p->audio_renderer.Render(s);
  }
};

}  // namespace

int decode_mode(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string input = argv[2];
  unsigned long service = 0x10000;
  bool fullhd = false;
  const char* out_dir = nullptr;
  const char* wav = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--full-hd")) {
      fullhd = true;
    } else if (i + 1 < argc && !std::strcmp(argv[i], "--service")) {
      char* end = nullptr;
      errno = 0;
      service = std::strtoul(argv[++i], &end, 0);
      if (errno || *end || service > 0xFFFF) return usage();
    } else if (i + 1 < argc && !std::strcmp(argv[i], "--out")) {
      out_dir = argv[++i];
    } else if (i + 1 < argc && !std::strcmp(argv[i], "--wav")) {
      wav = argv[++i];
    } else {
      return usage();
    }
  }
  if (service > 0xFFFF || !out_dir) return usage();

  std::vector<uint8_t> ts;
  if (FILE* f = std::fopen(input.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) ts.insert(ts.end(), buf, buf + n);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "stream-probe: cannot read %s\n", input.c_str());
    return 1;
  }
  Pids pids;
  if (!find_pids(ts, static_cast<uint16_t>(service), &pids)) {
    std::fprintf(stderr, "stream-probe: no video of service %lu in %s\n", service, input.c_str());
    return 1;
  }
  if (wav) setenv("QUARN_AUDIO_SINK", (std::string("wav:") + wav).c_str(), 1);
  if (!quarn::gl::CreateHeadlessView(1280, 720)) {
    std::fprintf(stderr, "stream-probe: no OpenGL view (is there a display?)\n");
    return 1;
  }

  auto player = std::make_unique<Player>();
  Player& p = *player;
  if (!p.out.Open(out_dir, false)) {
    std::fprintf(stderr, "stream-probe: cannot write into %s\n", out_dir);
    return 1;
  }
  // The audio blocks' play times come from a WAV sink's side file.
  if (const char* sink = std::getenv("QUARN_AUDIO_SINK"); sink && !std::strncmp(sink, "wav:", 4))
    p.out.SetPlayedWav(sink + 4);
  std::printf("{\"service\":%lu,\"pmt_pid\":%u,\"pcr_pid\":%u,\"video_pid\":%u,\"video_type\":%u,\"audio_pid\":%u}\n",
              service, pids.pmt, pids.pcr, pids.video, pids.video_type, pids.audio);

  p.video_renderer = new VideoRendererX();
  p.video_renderer->Init(VideoRendererInitInfo{}, nullptr);
  const QvRect view{0, 0, 1280, 720};
  p.video_renderer->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, view, view, kVideoAngle0);
  p.video_renderer->SetDrawHook(&ProbeOutput::OnDraw, &p.out);

  std::unique_ptr<VideoDecoder> video;
  if (pids.video_type == 0x1B)
    video = std::make_unique<VideoDecoderTavrelCpuH264MPHP>();
  else
    video = std::make_unique<VideoDecoderTavrelCpu>();
  VideoDecoderInitInfo vinfo{pids.video_type == 0x1B ? kVideoDecodeH264 : kVideoDecodeMpeg2, &Player::on_picture, &p,
                             nullptr, nullptr, fullhd};
  AudioDecoderTavrel audio;
  AudioDecoderInitInfo ainfo;
  ainfo.pcm_callback = &Player::on_pcm;
  ainfo.pcm_context = &p;
  AVSyncInitInfo sinfo;
  p.sync.Init(&sinfo);
  // The AV player's start-up delays: the clock 500 ms behind the first PCR, and audio released
  // 250 ms earlier than its latency alone asks, for the renderer starts its output only once
  // 250 ms of sound are queued (the start threshold). Without the audio delay every sound
  // plays a threshold late.
  p.sync.SetDelay(kAVSyncClock, 500);
  p.sync.SetDelay(kAVSyncAudio, -250);
  p.sync.EnableSyncClock(true);
  p.sync.Restart(kAVSyncVideo);
  p.sync.Restart(kAVSyncAudio);
  p.sync.SetVideoDecoder(video.get());

  p.demux = ISDBDemuxer::CreateISDBDemuxer(pids.video_type == 0x1B ? 4 : 1);
  int status = 0;
  if (!p.demux || StreamFailed(p.demux->Init()) || StreamFailed(p.demux->SetTsPacketType(kTsPacket188)) ||
      StreamFailed(video->Init(&vinfo)) || StreamFailed(audio.Init(&ainfo))) {
    std::fprintf(stderr, "stream-probe: cannot set up the decoders\n");
    status = 1;
  }
  std::thread pcr_worker, video_worker, audio_worker;
  if (!status) {
    p.demux->SetOutputNotifier(&Player::on_output, &p);
    p.demux->SetPcrPid(pids.pcr);
    p.demux->SetVideoPid(pids.video);
    if (pids.audio != 0xFFFF) p.demux->SetAudioPid(pids.audio);
    p.demux->StartStreaming();
    pcr_worker = std::thread([&] {
      while (IMediaSample* s = p.pcr.pop()) {
        p.sync.SetPcr(s);
        s->Release();
      }
    });
    video_worker = std::thread([&] {
      while (IMediaSample* s = p.video.pop()) {
        video->Decode(s, false);
        s->Release();
      }
    });
    audio_worker = std::thread([&] {
      while (IMediaSample* s = p.audio.pop()) {
        audio.Decode(s, false);
        s->Release();
      }
    });
    for (size_t at = 0; at < ts.size(); at += kUnit) {
      IMediaSample* sample = nullptr;
      if (StreamFailed(p.demux->GetInputSample(&sample))) break;
      CComPtr<IMediaBuffer> buffer;
      sample->GetBuffer(&buffer);
      uint8_t* data = nullptr;
      size_t max = 0, current = 0;
      buffer->Lock(&data, &max, &current);
      const size_t n = std::min(std::min(kUnit, ts.size() - at), max);
      std::memcpy(data, ts.data() + at, n);
      buffer->SetCurrentLength(n);
      buffer->Unlock();
      p.demux->InputTsData(sample);
      sample->Release();
    }
    while (!p.demux->IsEmptyTSInputBuffer()) usleep(1000);
    p.demux->DeliverPendingPes();  // the file's last PES packets
    // Until the workers have taken everything and the last picture and audio block are out.
    while (!p.video.empty() || !p.audio.empty() || !p.pcr.empty()) usleep(10000);
    usleep(1500000);
  }
  p.sync.Cancel(kAVSyncClock);
  p.sync.Cancel(kAVSyncVideo);
  p.sync.Cancel(kAVSyncAudio);
  video->CancelDecode();
  audio.CancelDecode();
  p.pcr.close();
  p.video.close();
  p.audio.close();
  if (pcr_worker.joinable()) pcr_worker.join();
  if (video_worker.joinable()) video_worker.join();
  if (audio_worker.joinable()) audio_worker.join();
  if (p.demux) {
    p.demux->StopStreaming();
    p.demux->Terminate();
  }
  for (SampleQueue* q : {&p.pcr, &p.video, &p.audio})
    while (IMediaSample* s = q->pop()) s->Release();
  video->Terminate();
  audio.Terminate();
  p.sync.SetAudioRenderer(nullptr);
  if (p.audio_open) p.audio_renderer.Terminate();
  ThreadContext::ResetInstance();
  p.video_renderer->Terminate();
  p.video_renderer->Release();
  if (p.demux) ISDBDemuxer::DestroyISDBDemuxer(p.demux);
  if (!p.out.Close()) status = 1;
  std::printf("{\"presented\":%" PRId64 ",\"drawn\":%" PRIu64 ",\"audio_bytes\":%" PRIu64 "}\n", p.presented.load(),
              p.out.pictures(), p.out.audio_bytes());
  quarn::gl::Shutdown();
  return status;
}
