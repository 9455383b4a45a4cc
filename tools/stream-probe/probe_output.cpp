/*
 * Records a playback run in one directory: every captured picture as a raw RGBA file, the PCM
 * joined into one file, and JSON lines for pictures, audio blocks, timing and events. The draw and
 * PCM hooks append to the lists under one mutex, while picture bytes pass through a queue to a
 * writer thread, so drawing does not wait for those files. Open comes before the hooks. Close lets
 * the writer finish, closes the lists and only then adds the audio play times, found by comparing
 * the sink's WAV with the PCM recorded here.
 */
#include "tools/stream-probe/probe_output.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gl/opengl_manager.h"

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
  // The events file counts towards success only when it was asked for.
  return frames_ && timing_ && audio_raw_ && audio_list_ && (!events || events_);
}

void ProbeOutput::writeFrames() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    cond_.wait(hold, [&] { return closing_ || !pending_.empty(); });
    // An empty queue after the wait means that closing was requested. Testing the queue rather
    // than the flag gets all waiting pictures written before the thread ends.
    if (pending_.empty()) return;
    auto item = std::move(pending_.front());
    pending_.pop_front();
    hold.unlock();
    bool ok = false;
    if (FILE* f = std::fopen((dir_ + "/" + item.first).c_str(), "wb")) {
      ok = std::fwrite(item.second.data(), 1, item.second.size(), f) == item.second.size();
      // fclose stands first in the expression so that the file is closed even after a short write.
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
  // The lock is free during the join, since the writer needs it to take the remaining pictures.
  cond_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> hold(mutex_);
  // Closing audio.raw flushes it, which the comparison below relies on when it reads the file
  // back. The null pointers make later hook calls and a second Close do nothing with these files.
  for (FILE** f : {&frames_, &audio_raw_, &audio_list_, &events_}) {
    if (*f && std::fclose(*f) != 0) failed_ = true;
    *f = nullptr;
  }
  if (timing_) {
    writeAudioPlayTimes_locked();
    if (std::fclose(timing_) != 0) failed_ = true;
    timing_ = nullptr;
  }
  return !failed_;
}

void ProbeOutput::SetPlayedWav(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  played_wav_ = path;
}

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  std::ifstream in(path, std::ios::binary);
  if (in) out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out;
}

}  // namespace

// Runs with the mutex held and timing_ still open. Without a WAV, its times file or any audio
// block it adds no lines, and that is not counted as a failure.
void ProbeOutput::writeAudioPlayTimes_locked() {
  if (played_wav_.empty() || audio_blocks_.empty()) return;
  const std::vector<uint8_t> wav = fileBytes(played_wav_);
  const std::vector<uint8_t> raw = fileBytes(dir_ + "/audio.raw");
  std::ifstream times(played_wav_ + ".times");
  if (wav.size() < 44 || !times) return;
  // The sink's buffers in order (WAV data offset, bytes, play start, rate, channels). The
  // given PCM is played in order; between its bytes the output plays silence of its own (at
  // a start and an underrun), which matches no given byte run.
  struct Played {
    uint64_t raw;  // where the buffer's bytes begin in audio.raw
    int64_t start_us;
    uint64_t bytes;
    double bytes_per_us;
  };
  std::vector<Played> played;
  uint64_t at = 0;
  long long offset = 0, start = 0;
  size_t n = 0;
  unsigned rate = 0, channels = 0;
  std::string line;
  while (std::getline(times, line)) {
    if (std::sscanf(line.c_str(), "%lld %zu %lld %u %u", &offset, &n, &start, &rate, &channels) != 5 || !rate ||
        !channels || offset < 0 || 44 + uint64_t(offset) + n > wav.size())
      continue;
    const uint8_t* bytes = wav.data() + 44 + offset;
    // at is the number of given bytes matched so far and moves only on a match, so the matched
    // buffers cover audio.raw from its start without gaps.
    if (at + n <= raw.size() && std::memcmp(bytes, raw.data() + at, n) == 0) {
      // Samples take two bytes each, so two channels at 48,000 Hz give 0.192 bytes per
      // microsecond.
      played.push_back({at, start, n, 2.0 * channels * rate / 1e6});
      at += n;
    } else if (at == 0 || std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; })) {
      continue;  // an earlier run's sound in a WAV written again, or the output's silence
    } else {
      break;  // the rest was not played as given
    }
  }
  // Blocks and buffers both ascend by offset, so one forward pass is enough. With buffers of 4,096
  // bytes, a block at offset 4,096 skips the first, which ends there, and falls into the second.
  size_t i = 0;
  for (const AudioBlock& b : audio_blocks_) {
    while (i < played.size() && played[i].raw + played[i].bytes <= b.offset) ++i;
    if (i == played.size()) break;
    if (played[i].raw > b.offset) continue;
    // The distance into the buffer becomes time: at 0.192 bytes per microsecond, a block 19,200
    // bytes in plays 100,000 microseconds after the buffer's start.
    const int64_t play_us =
        played[i].start_us + static_cast<int64_t>((b.offset - played[i].raw) / played[i].bytes_per_us + 0.5);
    std::fprintf(timing_, "{\"kind\":\"audio\",\"time\":%" PRId64 ",\"monotonic_us\":%" PRId64 "}\n", b.time, play_us);
  }
}

// A second field is skipped. The framebuffer is read before the lock is taken, and a failed read
// uses up no frame number.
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
  std::lock_guard<std::mutex> hold(p->mutex_);
  if (!p->audio_raw_) return;
  if (std::fwrite(data, 1, length, p->audio_raw_) != length) p->failed_ = true;
  std::fprintf(p->audio_list_, "{\"time\":%" PRId64 ",\"offset\":%" PRIu64 ",\"bytes\":%zu}\n", time, p->audio_offset_,
               length);
  // Its timing line waits for its play time (Close): the hand-off to the renderer comes the
  // output's queue ahead of the sound.
  p->audio_blocks_.push_back({time, p->audio_offset_});
  p->audio_offset_ += length;
}

void ProbeOutput::Event(int code) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (events_) {
    std::fprintf(events_, "{\"code\":%d}\n", code);
    // Flushed line by line, so that events already reported are in the file even if the run ends
    // abruptly.
    std::fflush(events_);
  }
}

// Counts pictures as soon as they are listed, when their bytes may still be waiting for the
// writer. play_mode polls it to notice the first picture and to count those of each step.
uint64_t ProbeOutput::pictures() {
  std::lock_guard<std::mutex> hold(mutex_);
  return frame_count_;
}

uint64_t ProbeOutput::audio_bytes() {
  std::lock_guard<std::mutex> hold(mutex_);
  return audio_offset_;
}
