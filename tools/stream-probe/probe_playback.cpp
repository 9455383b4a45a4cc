#include "tools/stream-probe/probe_playback.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

// Enough of a file or a recording for a PAT, then for a PMT, at the rate of a standard-
// definition broadcast; the rest waits for the PIDs, and what went by before them is played
// again once they are set. A stream of a higher rate (high definition) that has not shown the
// table within the span is let on by another span at a time.
constexpr size_t kSectionsSpan = 256 * 1024;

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

ProbePlayback::ProbePlayback(const std::string& input, int packetSize, uint16_t serviceId, bool loop)
    : input_(input), transport_(input, packetSize, loop) {
  sections_.service_id = serviceId;
  transport_.HoldAfter(kSectionsSpan);
}

ProbePlayback::~ProbePlayback() {
  int threads = 0;
  int64_t ms = 0;
  Stop(&threads, &ms);
}

bool ProbePlayback::Create(StreamLayerMode mode) {
  if (StreamFailed(IStream::CreateInstance(mode, &stream_)) || !stream_) {
    std::fprintf(stderr, "no stream layer of mode %d\n", static_cast<int>(mode));
    return false;
  }
  ILocalTuner* tuner = nullptr;
  const bool ok = StreamSucceeded(stream_->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner))) &&
                  tuner && StreamSucceeded(stream_->GetStreamPlayer(&player_, false)) && player_;
  if (tuner) {
    tuner->SetTunerOptionalObject(&transport_);
    tuner->Release();
  }
  if (!ok) std::fprintf(stderr, "the stream layer gives no tuner or player\n");
  return ok;
}

bool ProbePlayback::Start(bool video) {
  const IsdbDemuxerSectionHandlerInfo pat = section_request(0x0000, 0x00, &sections_);
  const QvRect view{0, 0, 1280, 720};
  if (StreamFailed(player_->CreateSectionFilter()) || StreamFailed(player_->SetSectionFilter({1, &pat})) ||
      (video &&
       StreamFailed(player_->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, kVideoAngle0))) ||
      StreamFailed(stream_->StartStreaming())) {
    std::fprintf(stderr, "cannot start playing %s\n", input_.c_str());
    return false;
  }
  return true;
}

Service ProbePlayback::service() {
  std::lock_guard<std::mutex> hold(sections_.mutex);
  return sections_.service;
}

uint16_t ProbePlayback::serviceId() {
  std::lock_guard<std::mutex> hold(sections_.mutex);
  return sections_.service_id;
}

bool ProbePlayback::Poll() {
  if (pidsSet_) return true;
  Service s;
  bool pat_seen, pmt_seen;
  {
    std::lock_guard<std::mutex> hold(sections_.mutex);
    pat_seen = sections_.pat_seen;
    pmt_seen = sections_.pmt_seen;
    s = sections_.service;
  }
  if (pat_seen && !pmtFilter_) {
    const IsdbDemuxerSectionHandlerInfo pmt = section_request(s.pmt, 0x02, &sections_);
    player_->SetSectionFilter({1, &pmt});
    pmtFilter_ = true;
    transport_.HoldAfter(kSectionsSpan);
  }
  if ((!pat_seen || !pmt_seen) && transport_.Held()) transport_.HoldAfter(kSectionsSpan);
  if (pmt_seen && !dropAsked_) {
    // What the player has not taken yet goes first; the PIDs come on the next step, once it
    // has gone, so that the player decodes the stream from the start of what it was given.
    transport_.DropQueued();
    dropAsked_ = true;
    return false;
  }
  if (pmt_seen && transport_.Dropped()) {
    player_->SetPcrPid(s.pcr);
    player_->SetAudioPid(s.audio);
    player_->SetVideoPid(s.video);
    if (s.caption != 0xFFFF) player_->SetSubtitlePid(s.caption);
    if (s.text != 0xFFFF) player_->SetTextSuperPid(s.text);
    pidsSet_ = true;
    transport_.OpenGate();
  }
  return pidsSet_;
}

void ProbePlayback::Stop(int* threadsLeft, int64_t* stopMs) {
  *threadsLeft = 0;
  *stopMs = -1;
  if (!stream_) return;
  const auto before = std::chrono::steady_clock::now();
  stream_->StopStreaming();
  if (player_) {
    auto* sp = static_cast<StreamPlayer*>(player_);
    *threadsLeft = (sp->runLoopRunning() ? 1 : 0) + sp->runningWorkers();
    player_->TerminateSectionFilter();
  }
  stream_->Release();
  stream_ = nullptr;
  player_ = nullptr;
  *stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
  // The run loop was counted above; the workers are named.
  *threadsLeft += worker_threads();
}
