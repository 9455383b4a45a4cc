// stream-probe demux FILE|URL --service SID [--packet-size 192] [--oneseg-yuv OUT] [--seconds N]
//   the local tuner source over a small transport (a file fed into the player queue, or the
//   HTTP stream receiver relayed into 3,008-byte units), the demultiplexer with its own
//   section filters reading PAT and PMT (the PMT readers give the service's PIDs), then one
//   JSON line per output sample. With --oneseg-yuv the video samples go through the
//   one-segment H.264 decoder and the pictures are written as packed yuv420p. A URL is read
//   for --seconds (default 8); a file to its end.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/stream-probe/probe_sections.h"
#include "tools/stream-probe/probe_transport.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/stream/decode/video_decoder.h"
#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/local_tuner_source.h"
#include "tv-app/stream/source/native_transport.h"
#include "tv-app/stream/ts/isdb_demuxer.h"

namespace {

// The most bytes read from the source in one pass, which is 16 packets of 188 bytes. Packets of
// 192 bytes do not divide it evenly, so with them a unit can end in the middle of a packet.
constexpr int kUnit = 3008;

// State shared by the output callbacks and the main loop. The inherited mutex is taken around the
// service's PIDs, the seen flags and to_decode. The applied flags are changed by the main loop
// alone, so it may read them later without the lock.
struct Probe : ServiceSections {
  ISDBDemuxer* demux = nullptr;
  bool applied_pmt_filter = false, applied_pids = false;
  std::deque<IMediaSample*> to_decode;  // one reference each
  bool decode = false;
  FILE* yuv = nullptr;
  uint64_t pictures = 0;

  // A sample without a buffer prints as length 0. The time is left out altogether when the sample
  // has none, so that it cannot be mistaken for a real time of 0.
  static void print(IsdbDemuxerOutputType type, uint16_t pid, IMediaSample* s) {
    CComPtr<IMediaBuffer> b;
    size_t length = 0;
    if (StreamSucceeded(s->GetBuffer(&b))) b->GetCurrentLength(&length);
    int64_t time = 0;
    uint32_t header = 0, tail = 0;
    bool disc = false;
    char t[48] = "";
    if (StreamSucceeded(s->GetSampleTime(&time))) std::snprintf(t, sizeof t, ",\"time\":%" PRId64, time);
    s->GetUint32(kHasPesHeader, &header);
    s->GetUint32(kHasPesTail, &tail);
    s->GetDiscontinuity(&disc);
    std::printf("{\"type\":%d,\"pid\":%u%s,\"length\":%zu,\"has_pes_header\":%s,\"has_pes_tail\":%s,\"discontinuity\":%s}\n",
                static_cast<int>(type), pid, t, length, header ? "true" : "false", tail ? "true" : "false",
                disc ? "true" : "false");
  }

  // Fetches one sample for one announcement. The PID is copied under the lock, which is released
  // again before the demultiplexer is called and before hand, which may take the same
  // non-recursive mutex. A type outside the four named ones counts as PCR in both selections.
  void take(IsdbDemuxerOutputType type) {
    IMediaSample* s = nullptr;
    StreamResult r;
    uint16_t pid;
    {
      std::lock_guard<std::mutex> hold(mutex);
      pid = type == kIsdbOutputAudio ? service.audio : type == kIsdbOutputVideo ? service.video
          : type == kIsdbOutputCaption ? service.caption : type == kIsdbOutputTextSuper ? service.text : service.pcr;
    }
    switch (type) {
      case kIsdbOutputAudio: r = demux->GetAudioEs(&s); break;
      case kIsdbOutputVideo: r = demux->GetVideoEs(&s); break;
      case kIsdbOutputCaption: r = demux->GetSubtitleEs(&s); break;
      case kIsdbOutputTextSuper: r = demux->GetTextSuperEs(&s); break;
      default: r = demux->GetPcr(&s); break;
    }
    if (StreamFailed(r) || !s) return;
    hand(type, s, pid);
  }
  // Prints a sample and keeps a video sample for the decoder.
  void hand(IsdbDemuxerOutputType type, IMediaSample* s, uint16_t pid = 0xFFFF) {
    // 0xFFFF means that no PID was given, as in the drain at the end of demux_mode, so it is
    // looked up here. That drain does not ask for PCR, so whatever is not audio, video or caption
    // gets the text PID.
    if (pid == 0xFFFF) {
      std::lock_guard<std::mutex> hold(mutex);
      pid = type == kIsdbOutputAudio ? service.audio : type == kIsdbOutputVideo ? service.video
          : type == kIsdbOutputCaption ? service.caption : service.text;
    }
    print(type, pid, s);
    // The caller's reference ends in hand: with decoding on, a video sample moves into the queue
    // together with its reference, and any other sample is released below. Callers must not use
    // the sample afterwards.
    if (type == kIsdbOutputVideo && decode) {
      std::lock_guard<std::mutex> hold(mutex);
      to_decode.push_back(s);
      return;
    }
    s->Release();
  }
  static void on_output(void* self, IsdbDemuxerOutputType type) { static_cast<Probe*>(self)->take(type); }

  // Appends one decoded picture to the output without its row padding. The buffer is unlocked on
  // every path that locked it, also when the picture is skipped as too short.
  static void on_picture(void* self, IMediaSample* s) {
    auto* p = static_cast<Probe*>(self);
    uint32_t w = 0, h = 0, stride = 0;
    s->GetUint32(kQvxWidth, &w);
    s->GetUint32(kQvxHeight, &h);
    s->GetUint32(kQvxTextureStride, &stride);
    CComPtr<IMediaBuffer> b;
    if (StreamFailed(s->GetBuffer(&b))) return;
    uint8_t* data = nullptr;
    size_t max = 0, cur = 0;
    if (StreamFailed(b->Lock(&data, &max, &cur))) return;
    // The buffer must hold h luma rows and h / 2 chroma rows, all of them stride bytes long. With
    // a stride of 384 and h = 180 that is 384 * 270 = 103,680 bytes.
    if (static_cast<size_t>(stride) * (h + h / 2) <= cur) {
      for (uint32_t y = 0; y < h; ++y) std::fwrite(data + y * stride, 1, w, p->yuv);
      // Both chroma planes share the rows below the luma, the first at the left and the second w /
      // 2 bytes further on. They are written one whole plane after the other, as planar yuv420p
      // needs. For w = 320 and h = 180 the file grows by 57,600 luma bytes and twice 14,400 chroma
      // bytes.
      for (uint32_t plane = 0; plane < 2; ++plane)
        for (uint32_t y = 0; y < h / 2; ++y) std::fwrite(data + (h + y) * stride + plane * (w / 2), 1, w / 2, p->yuv);
      ++p->pictures;
    }
    b->Unlock();
  }
};

// Empties the queue on the calling thread. The lock covers only the removal, so hand can queue
// further samples while Decode runs. The reference taken over from the queue is released after
// decoding.
void decode_queued(Probe& probe, VideoDecoderTavrelCpu& decoder) {
  for (;;) {
    IMediaSample* v = nullptr;
    {
      std::lock_guard<std::mutex> hold(probe.mutex);
      if (probe.to_decode.empty()) return;
      v = probe.to_decode.front();
      probe.to_decode.pop_front();
    }
    decoder.Decode(v, false);
    v->Release();
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: stream-probe demux FILE|URL --service SID [--packet-size 192] [--oneseg-yuv OUT] [--seconds N]\n");
  return 2;
}

// Base 0 accepts decimal, 0x and leading-zero octal forms, so "0x1F8" gives 504 and "010" gives 8.
// errno is cleared first because strtoul sets it only on an error. Trailing characters are
// refused, and "-1" wraps to the largest value and fails the limit. The output is written only on
// success.
bool parse_uint(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int demux_mode(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string input = argv[2];
  // The service starts one above the largest ID the parser accepts, so the check after the loop
  // can tell a missing --service from every valid value, 0 included.
  unsigned long service = 0x10000, packet_size = 188, seconds = 8;
  const char* yuv_path = nullptr;
  // Every option takes a value, hence the step of two. A value that does not parse falls through
  // the chain to the usage message, just like an unknown option.
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    unsigned long v = 0;
    if (!std::strcmp(argv[i], "--service") && parse_uint(argv[i + 1], 0xFFFF, &v)) {
      service = v;
    } else if (!std::strcmp(argv[i], "--packet-size") && parse_uint(argv[i + 1], 192, &v) && (v == 188 || v == 192)) {
      packet_size = v;
    } else if (!std::strcmp(argv[i], "--oneseg-yuv")) {
      yuv_path = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--seconds") && parse_uint(argv[i + 1], 86400, &v) && v > 0) {
      seconds = v;
    } else {
      return usage();
    }
  }
  if (service > 0xFFFF) return usage();
  // Only this prefix makes the input a URL. Anything else is read to its end, and --seconds then
  // has no effect.
  const bool url = input.rfind("http://", 0) == 0;

  Probe probe;
  probe.service_id = static_cast<uint16_t>(service);
  if (yuv_path) {
    probe.yuv = std::fopen(yuv_path, "wb");
    if (!probe.yuv) {
      std::fprintf(stderr, "stream-probe: cannot write %s\n", yuv_path);
      return 1;
    }
    probe.decode = true;
  }
  ProbeTransport transport(input, static_cast<int>(packet_size));
  LocalTunerSource* source = LocalTunerSource::CreateInstance();
  if (!source) return 1;
  source->SetTunerOptionalObject(&transport);
  IStreamSource* stream = source;
  ISDBDemuxer* demux = ISDBDemuxer::CreateISDBDemuxer(yuv_path ? 2 : 1);
  probe.demux = demux;
  TsPacketType type = kTsPacket188;
  VideoDecoderTavrelCpu decoder;
  VideoDecoderInitInfo info{kVideoDecodeH264, &Probe::on_picture, &probe, nullptr, nullptr, false};
  int status = 0;
  // The chain stops at the first failure. The packet type is asked of the source before it is
  // passed to the demultiplexer, and the decoder is set up only when pictures are wanted. A
  // failure skips the streaming but still goes through the teardown below.
  if (!demux || StreamFailed(demux->Init()) || StreamFailed(stream->GetPacketType(&type)) ||
      StreamFailed(demux->SetTsPacketType(type)) || (yuv_path && StreamFailed(decoder.Init(&info)))) {
    std::fprintf(stderr, "stream-probe: cannot set up the demultiplexer\n");
    status = 1;
  }
  const IsdbDemuxerSectionHandlerInfo pat = section_request(0x0000, 0x00, &probe);
  if (!status) {
    // The notifier and the PAT filter are in place before streaming starts, so the first packets
    // already find them. The demultiplexer starts before the source that supplies its input.
    demux->SetOutputNotifier(&Probe::on_output, &probe);
    demux->SetSectionFilter({1, &pat});
    if (StreamFailed(demux->StartStreaming()) || StreamFailed(stream->StartStreaming())) {
      std::fprintf(stderr, "stream-probe: cannot read %s\n", input.c_str());
      status = 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> unit(kUnit);
  while (!status) {
    if (url && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
    size_t got = 0;
    const StreamResult r = stream->GetStream(unit.data(), unit.size(), &got, nullptr);
    // This code is tested ahead of the general failure check and leaves the status at 0, so the
    // drain after the loop still runs.
    if (r == 0x20053u) break;  // the end of the stream
    if (StreamFailed(r)) {
      status = 1;
      break;
    }
    // A successful read may bring no bytes. The pass then feeds nothing but still applies filters
    // and decodes what is queued.
    if (got) {
      IMediaSample* sample = nullptr;
      if (StreamFailed(demux->GetInputSample(&sample))) break;
      CComPtr<IMediaBuffer> buffer;
      sample->GetBuffer(&buffer);
      uint8_t* data = nullptr;
      size_t max = 0, current = 0;
      buffer->Lock(&data, &max, &current);
      std::memcpy(data, unit.data(), std::min(got, max));
      buffer->SetCurrentLength(std::min(got, max));
      buffer->Unlock();
      demux->InputTsData(sample);
      sample->Release();
    }
    // Filters and PIDs change here, between input samples, never inside a section callback.
    Service s;
    bool add_pmt = false, set_pids = false;
    {
      std::lock_guard<std::mutex> hold(probe.mutex);
      // Each step happens once, because its flag is set in the same locked section that tests it.
      // The PMT filter has to wait for the PAT, which supplies its PID, and the service is copied
      // so that the demultiplexer calls below run without the lock that callbacks take.
      if (probe.pat_seen && !probe.applied_pmt_filter) add_pmt = probe.applied_pmt_filter = true;
      if (probe.pmt_seen && !probe.applied_pids) set_pids = probe.applied_pids = true;
      s = probe.service;
    }
    if (add_pmt) {
      const IsdbDemuxerSectionHandlerInfo pmt = section_request(s.pmt, 0x02, &probe);
      demux->SetSectionFilter({1, &pmt});
    }
    if (set_pids) {
      std::printf("{\"service\":%lu,\"pmt_pid\":%u,\"pcr_pid\":%u,\"video_pid\":%u,\"audio_pid\":%u,\"caption_pid\":%u}\n",
                  service, s.pmt, s.pcr, s.video, s.audio, s.caption);
      demux->SetPcrPid(s.pcr);
      demux->SetVideoPid(s.video);
      demux->SetAudioPid(s.audio);
      demux->SetSubtitlePid(s.caption);
      demux->SetTextSuperPid(s.text);
    }
    decode_queued(probe, decoder);
  }
  if (!status) {
    while (!demux->IsEmptyTSInputBuffer()) usleep(1000);
    demux->DeliverPendingPes();  // the last PES packets end with the input
    // What stayed queued: the last sample of each output is announced by no later one.
    for (auto type : {kIsdbOutputAudio, kIsdbOutputVideo, kIsdbOutputCaption, kIsdbOutputTextSuper}) {
      // Announcements fetch one sample each, so here each output is read until it fails or returns
      // nothing.
      for (;;) {
        IMediaSample* s = nullptr;
        StreamResult r = type == kIsdbOutputAudio ? demux->GetAudioEs(&s) : type == kIsdbOutputVideo ? demux->GetVideoEs(&s)
                       : type == kIsdbOutputCaption ? demux->GetSubtitleEs(&s) : demux->GetTextSuperEs(&s);
        if (StreamFailed(r) || !s) break;
        probe.hand(type, s);
      }
    }
    decode_queued(probe, decoder);
    while (decoder.pendingPictures() > 0) usleep(1000);
    if (!probe.applied_pids) {
      std::fprintf(stderr, "stream-probe: service %lu not found in PAT and PMT\n", service);
      status = 1;
    }
  }
  if (demux) {
    stream->StopStreaming();
    demux->SetOutputNotifier(nullptr, nullptr);
    demux->StopStreaming();
  }
  {
    // After a failure the drain was skipped, so samples may still be queued, each holding a
    // reference.
    std::lock_guard<std::mutex> hold(probe.mutex);
    for (IMediaSample* v : probe.to_decode) v->Release();
    probe.to_decode.clear();
  }
  decoder.Terminate();  // hands the last pictures out and joins the delivery thread
  if (demux) {
    demux->Terminate();
    ISDBDemuxer::DestroyISDBDemuxer(demux);
  }
  // The source goes while the transport, a local object it was given, still exists.
  LocalTunerSource::DestroyInstance(source);
  // The picture file is closed only after decoder.Terminate, whose last pictures are still written
  // to it. A failed close counts as an error, because buffered bytes may reach the disk only now.
  if (probe.yuv && std::fclose(probe.yuv) != 0) status = 1;
  std::fflush(stdout);
  return status;
}
