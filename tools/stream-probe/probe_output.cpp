#include "tools/stream-probe/probe_output.h"

#include <cinttypes>
#include <vector>

#include "platform/gl/opengl_manager.h"
#include "tv-app/stream/render/av_sync.h"

bool ProbeOutput::Open(const std::string& dir, bool events) {
  std::lock_guard<std::mutex> hold(mutex_);
  dir_ = dir;
  frames_ = std::fopen((dir + "/frames.jsonl").c_str(), "w");
  timing_ = std::fopen((dir + "/timing.jsonl").c_str(), "w");
  audio_raw_ = std::fopen((dir + "/audio.raw").c_str(), "wb");
  audio_list_ = std::fopen((dir + "/audio.jsonl").c_str(), "w");
  if (events) events_ = std::fopen((dir + "/events.jsonl").c_str(), "w");
  closing_ = false;
  writer_ = std::thread([this] { writeFrames(); });
  return frames_ && timing_ && audio_raw_ && audio_list_ && (!events || events_);
}

void ProbeOutput::writeFrames() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    cond_.wait(hold, [&] { return closing_ || !pending_.empty(); });
    if (pending_.empty()) return;
    auto item = std::move(pending_.front());
    pending_.pop_front();
    hold.unlock();
    bool ok = false;
    if (FILE* f = std::fopen((dir_ + "/" + item.first).c_str(), "wb")) {
      ok = std::fwrite(item.second.data(), 1, item.second.size(), f) == item.second.size();
      ok = std::fclose(f) == 0 && ok;
    }
    hold.lock();
    if (!ok) failed_ = true;
  }
}

bool ProbeOutput::Close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
  }
  cond_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> hold(mutex_);
  for (FILE** f : {&frames_, &timing_, &audio_raw_, &audio_list_, &events_}) {
    if (*f && std::fclose(*f) != 0) failed_ = true;
    *f = nullptr;
  }
  return !failed_;
}

void ProbeOutput::OnDraw(void* self, const VideoRendererX::DrawInfo& info) {
  auto* p = static_cast<ProbeOutput*>(self);
  if (info.second_field) return;
  std::vector<uint8_t> rgba;
  if (!quarn::gl::ReadFramebuffer(info.offscreen_framebuffer, info.width, info.height, &rgba)) return;
  std::lock_guard<std::mutex> hold(p->mutex_);
  if (!p->frames_) return;
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06" PRIu64 ".rgba", p->frame_count_++);
  std::fprintf(p->frames_, "{\"file\":\"%s\",\"time\":%" PRId64 ",\"width\":%d,\"height\":%d}\n", name,
               info.sample_time, info.width, info.height);
  std::fprintf(p->timing_, "{\"kind\":\"video\",\"time\":%" PRId64 ",\"monotonic_us\":%" PRId64 "}\n",
               info.sample_time, info.monotonic_us);
  p->pending_.emplace_back(name, std::move(rgba));
  p->cond_.notify_one();
}

void ProbeOutput::OnPcm(void* self, IMediaSample* s, const uint8_t* data, size_t length) {
  auto* p = static_cast<ProbeOutput*>(self);
  int64_t time = 0;
  s->GetSampleTime(&time);
  int64_t now = 0;
  AVSync::GetClock(&now);
  std::lock_guard<std::mutex> hold(p->mutex_);
  if (!p->audio_raw_) return;
  if (std::fwrite(data, 1, length, p->audio_raw_) != length) p->failed_ = true;
  std::fprintf(p->audio_list_, "{\"time\":%" PRId64 ",\"offset\":%" PRIu64 ",\"bytes\":%zu}\n", time, p->audio_offset_,
               length);
  p->audio_offset_ += length;
  std::fprintf(p->timing_, "{\"kind\":\"audio\",\"time\":%" PRId64 ",\"monotonic_us\":%" PRId64 "}\n", time, now);
}

void ProbeOutput::Event(int code) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (events_) {
    std::fprintf(events_, "{\"code\":%d}\n", code);
    std::fflush(events_);
  }
}

uint64_t ProbeOutput::pictures() {
  std::lock_guard<std::mutex> hold(mutex_);
  return frame_count_;
}

uint64_t ProbeOutput::audio_bytes() {
  std::lock_guard<std::mutex> hold(mutex_);
  return audio_offset_;
}
