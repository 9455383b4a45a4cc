/*
 * Sets up and takes down the receiver adapter on a test transport and listens to its notes. open
 * settles which stream is tuned, then builds the transport and starts the adapter on it; close
 * reverses this and does nothing when not open. notify sets ended_ under mutex_, which wakes
 * waitEnd.
 */
#include "tools/receiver-probe/probe_platform.h"

#include <stdlib.h>

#include <cstdio>

namespace quarn::receiver_probe {

namespace {
// Held across text, newline and flush, so lines from different threads can't mix.
std::mutex g_print;
}  // namespace

void print_json_line(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_print);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ProbePlatform::~ProbePlatform() { close(); }

bool ProbePlatform::open(const std::string& url, const std::string& path, bool printNotes, int32_t receiverType) {
  print_ = printNotes;
  stream_ = MappedStream{};
  stream_.wave = 2;
  stream_.frequency = 1;
  if (!path.empty()) {
    // "/a/b/x.ts" gives folder "/a/b" and name "x.ts"; a bare "x.ts" gives folder ".".
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!load_channel_map(folder + "/channels.json", &map_)) {
      std::fprintf(stderr, "receiver-probe: no channels.json beside %s\n", path.c_str());
      return false;
    }
    bool found = false;
    // Only file names are compared, and the loop runs on after a match, so the entry with the
    // highest key wins.
    for (const auto& [key, m] : map_) {
      const size_t s = m.path.find_last_of('/');
      if (m.path.substr(s + 1) != name) continue;
      stream_ = m;
      found = true;
    }
    if (!found) {
      std::fprintf(stderr, "receiver-probe: channels.json does not list %s\n", name.c_str());
      return false;
    }
  }
  // A value already in the environment is kept.
  if (!getenv("QUARN_AUDIO_SINK")) setenv("QUARN_AUDIO_SINK", "null", 1);
  transport_ = url.empty() ? std::make_unique<ProbeTransport>(map_) : std::make_unique<ProbeTransport>(url);

  ReceiverInitParam param{receiverType, 1, 0, 0, 0};
  // Set before init so that close() on the failure path doesn't return early.
  open_ = true;
  const uint32_t r = adapter_.init(param, loader_);
  if (r != 0) {
    std::fprintf(stderr, "receiver-probe: platform set-up answers 0x%08X\n", r);
    close();
    return false;
  }
  adapter_.addObserver(this);
  adapter_.SetTunerOptionalObject(transport_.get());
  const RectPoint rect{0, 0, 320, 180};
  adapter_.SetSurface(1, reinterpret_cast<void*>(1), rect, rect, rect, 0, 0, 0, 0);
  return true;
}

void ProbePlatform::close() {
  if (!open_) return;
  open_ = false;
  adapter_.removeObserver(this);
  // The adapter was lent a raw pointer to the transport, so it must be terminated before the
  // transport is destroyed.
  adapter_.term();
  transport_.reset();
}

bool ProbePlatform::waitEnd(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate is tested before sleeping, so an end reported earlier returns true at once.
  return cv_.wait_for(hold, limit, [this] { return ended_; });
}

uint32_t ProbePlatform::notify(const note_msg_t* m) {
  if (print_) {
    char line[160];
    std::snprintf(line, sizeof line, "{\"note\":%d,\"sub\":%u,\"word1\":%u,\"word2\":%u}", m->type, m->sub, m->word1,
                  m->word2);
    print_json_line(line);
  }
  free(m->pointer2);  // what a note hands over
  if (m->type == 21 && m->sub == 100 && m->word1 == 7) {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  return 0;
}

}  // namespace quarn::receiver_probe
