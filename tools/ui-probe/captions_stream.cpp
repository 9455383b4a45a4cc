/*
 * Guards a ProbePlayback with a locked flag: create() sets it once the playback exists, stop()
 * clears it before teardown, and readPcr() reaches the player only while it is set.
 */
#include "tools/ui-probe/captions_stream.h"

#include "tools/stream-probe/probe_playback.h"
#include "tv-app/stream/player/stream_player.h"
#include "tv-app/stream/render/audio_renderer.h"

CaptionsStream::CaptionsStream(const std::string& ts, int packetSize, uint16_t serviceId)
    : playback_(std::make_unique<ProbePlayback>(ts, packetSize, serviceId)) {}

CaptionsStream::~CaptionsStream() { stop(); }

bool CaptionsStream::create() {
  // After a failed Create playing_ stays false, so stop() returns early and never calls
  // playback_->Stop.
  if (!playback_->Create(1)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  playing_ = true;
  return true;
}

bool CaptionsStream::start() { return playback_->Start(false); }

bool CaptionsStream::poll() { return playback_->Poll(); }

void CaptionsStream::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Makes a repeated stop harmless, such as the destructor's after an explicit call.
    if (!playing_) return;
    playing_ = false;
  }
  // Runs outside the lock, so a caption thread in readPcr gets false at once instead of waiting
  // for the teardown.
  int threads = 0;
  int64_t stopMs = 0;
  playback_->Stop(&threads, &stopMs);
  ThreadContext::ResetInstance();  // the audio output's open and close thread
}

bool CaptionsStream::readPcr(uint64_t* pcr) {
  std::lock_guard<std::mutex> hold(lock_);
  return playing_ && playback_->player() && StreamSucceeded(playback_->player()->GetPreviewingPcr(pcr));
}
