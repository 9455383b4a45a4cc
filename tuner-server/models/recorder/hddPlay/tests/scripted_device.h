// A scripted device behind the playback engine's device table: four free TTS buffers, a
// video decoder whose PTS follows the pictures it was sent (at the set speed, on the runtime's
// clock, which tests inject) with the STC as the clock in 45 kHz, an audio decoder that reports
// its start, and four section/PES filters that find their PID in what was sent and put each
// section (followed by five further bytes) or PES packet into their ring with a notification.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/models/recorder/hddPlay/hdd_play_device.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace scripted {

constexpr uint32_t kBuffers = 4;
constexpr uint32_t kBufferSize = 1u << 20;
constexpr uint32_t kRingSize = 64 * 1024;

struct Sent {
  std::vector<uint8_t> data;
  uint32_t end;
  int32_t speed;
  uint32_t at;  // clock of the send, ms
};

struct Filter {
  explicit Filter(uint8_t i) : id(i) {}
  uint8_t id;
  bool running = false;
  uint32_t pid = 8191;
  uint8_t match[16] = {}, mask[16] = {}, mode[16] = {};
  std::vector<uint8_t> ring = std::vector<uint8_t>(kRingSize);
  uint32_t write = 0;
  std::vector<uint8_t> assembling;  // section or PES being put together
};

struct Device {
  std::mutex m;  // guards everything below; never held while the engine's mutex is wanted
  pthread_mutex_t wm = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wc;
  struct Note {
    void* src;
    uint8_t kind;
    uint64_t value;
  };
  std::deque<Note> notes;  // under wm
  bool escaped = false;    // under wm
  bool waiting = false;    // under wm: the engine waits with a deadline in the future
  uint32_t deadline = 0;   // under wm
  pthread_cond_t settled = PTHREAD_COND_INITIALIZER;  // with wm: the engine came to wait
  uint8_t units[5] = {};
  Filter filters[5] = {Filter(0), Filter(1), Filter(2), Filter(3), Filter(4)};
  std::vector<uint8_t> buffers[kBuffers];
  bool busy[kBuffers] = {};      // sent, its pictures not all shown yet
  uint32_t busyPts[kBuffers] = {};
  uint32_t next = 0;
  uint32_t lastWanted = 0;
  std::vector<Sent> sent;
  bool videoRunning = false, audioRunning = false, pictureShown = false, sendRefused = false;
  uint32_t videoPid = 8191, audioPid = 8191;
  int32_t speed = 1000;
  bool havePts = false;
  uint32_t basePts = 0, baseMs = 0, lastPts = 0, maxPts = 0;
  uint32_t playbackMode = 0;
  uint32_t videoMute = 0;

  Device() {
    pmo_cond_init(&wc);
    for (auto& b : buffers) b.resize(kBufferSize);
  }
  ~Device() {
    pthread_cond_destroy(&wc);
    pthread_cond_destroy(&settled);
  }
  void note(void* src, uint8_t kind, uint64_t value = 0) {
    pthread_mutex_lock(&wm);
    notes.push_back({src, kind, value});
    pthread_cond_broadcast(&wc);
    pthread_mutex_unlock(&wm);
  }
  void* video() { return &units[3]; }
  void* audio() { return &units[0]; }
  void* filter(uint8_t id) { return &filters[id]; }

  uint32_t shown_pts() {
    if (!havePts) return 0;
    if (speed == 0) return basePts;
    if (speed < 0 || speed > 1000) return lastPts;
    const uint64_t t = basePts + uint64_t(pmo_time_get_msec() - baseMs) * 45 * uint32_t(speed) / 1000;
    return uint32_t(std::min<uint64_t>(t, maxPts));
  }
  // Buffers whose pictures have all been shown become free again, each with a data request.
  // Caller holds m; returns how many were freed.
  int consume() {
    int freed = 0;
    const uint32_t shown = shown_pts();
    for (uint32_t i = 0; i < kBuffers; i++) {
      if (!busy[i]) continue;
      if (!videoRunning || (havePts && int32_t(shown - busyPts[i]) >= 0)) {
        busy[i] = false;
        freed++;
      }
    }
    return freed;
  }
  void rebase() {
    basePts = shown_pts();
    baseMs = pmo_time_get_msec();
  }

  // The condition of a section filter over the header without its length bytes.
  bool accepts(const Filter& f, const std::vector<uint8_t>& sec) {
    uint8_t h[6] = {sec[0], sec[3], sec[4], sec[5], sec[6], sec[7]};
    bool differ_wanted = false, differ_found = false;
    for (int i = 0; i < 6; i++) {
      for (int b = 0; b < 8; b++) {
        const uint8_t bit = uint8_t(1u << b);
        if (!(f.mask[i] & bit)) continue;
        const bool same = (h[i] & bit) == (f.match[i] & bit);
        if (f.mode[i] & bit) {
          if (!same) return false;
        } else {
          differ_wanted = true;
          differ_found |= !same;
        }
      }
    }
    return !differ_wanted || differ_found;
  }
  void put(Filter& f, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) f.ring[(f.write + i) % kRingSize] = p[i];
    f.write = uint32_t((f.write + n) % kRingSize);
  }
  void complete(Filter& f) {
    const bool pes = f.id < 2;
    std::vector<uint8_t>& a = f.assembling;
    if (pes) {
      put(f, a.data(), a.size());
    } else {
      if (!accepts(f, a)) return;
      put(f, a.data(), a.size());
      const uint8_t extra[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      put(f, extra, 5);
    }
    note(&f, 0, f.write);
  }
  void demux(const uint8_t* ts) {
    const uint32_t pid = uint32_t(ts[1] & 0x1F) << 8 | ts[2];
    const bool start = ts[1] & 0x40;
    const uint8_t afc = (ts[3] >> 4) & 3;
    size_t off = 4;
    if (afc & 2) off += 1 + ts[4];
    if (!(afc & 1) || off >= 188) return;
    for (Filter& f : filters) {
      if (!f.running || f.pid != pid) continue;
      const bool pes = f.id < 2;
      const uint8_t* p = ts + off;
      size_t n = 188 - off;
      if (start) {
        if (!pes) {
          const size_t ptr = p[0];
          p += 1 + ptr;
          n = n > 1 + ptr ? n - 1 - ptr : 0;
        }
        f.assembling.assign(p, p + n);
      } else if (!f.assembling.empty()) {
        f.assembling.insert(f.assembling.end(), p, p + n);
      }
      auto& a = f.assembling;
      size_t want = 0;
      if (pes && a.size() >= 6) want = (size_t(a[4]) << 8 | a[5]) + 6;
      if (!pes && a.size() >= 3) want = (size_t(a[1] & 0x0F) << 8 | a[2]) + 3;
      if (want && a.size() >= want) {
        a.resize(want);
        complete(f);
        a.clear();
      }
    }
  }
};

inline Device* g_device = nullptr;
inline Device& D() { return *g_device; }

inline const hdd_play_device_t* table() {
  static const hdd_play_device_t t = {
      [](uint8_t i) -> void* { return &D().units[i]; },
      [](uint8_t id) -> void* { return D().filter(id); },
      [](uint8_t id, uint32_t* size) -> uint8_t* {
        *size = kRingSize;
        return D().filters[id].ring.data();
      },
      [](void* f, const uint8_t a[16], const uint8_t b[16], const uint8_t c[16]) {
        std::lock_guard<std::mutex> l(D().m);
        Filter& x = *static_cast<Filter*>(f);
        std::memcpy(x.match, a, 16), std::memcpy(x.mask, b, 16), std::memcpy(x.mode, c, 16);
        return 0;
      },
      [](void* f, uint32_t wp, uint32_t) {
        std::lock_guard<std::mutex> l(D().m);
        if (wp != 0xFFFFFFFFu) static_cast<Filter*>(f)->write = wp % kRingSize;
        return 0;
      },
      [](void* f, uint32_t pid) {
        std::lock_guard<std::mutex> l(D().m);
        Filter& x = *static_cast<Filter*>(f);
        x.running = true, x.pid = pid, x.assembling.clear();
        return 0;
      },
      [](void* f) {
        std::lock_guard<std::mutex> l(D().m);
        static_cast<Filter*>(f)->running = false;
        return 0;
      },
      [](void** src, uint8_t* kind, uint64_t* value, uint32_t timeout) {
        Device& d = D();
        pthread_mutex_lock(&d.wm);
        const uint32_t until = pmo_time_get_msec() + timeout;
        int32_t r = kHddPlayWaitTimeout;
        for (;;) {
          if (!d.notes.empty()) {
            const Device::Note n = d.notes.front();
            d.notes.pop_front();
            *src = n.src, *kind = n.kind, *value = n.value;
            r = 0;
            break;
          }
          int freed = 0;
          {
            // A running player with room asks for data every 100 ms.
            std::lock_guard<std::mutex> l(d.m);
            freed = d.consume();
            bool room = false;
            for (bool b : d.busy) room |= !b;
            if (!freed && room && d.videoRunning && d.speed != 0 &&
                int32_t(pmo_time_get_msec() - d.lastWanted) >= 100) freed = 1;
            if (freed) d.lastWanted = pmo_time_get_msec();
          }
          if (freed) {
            d.notes.push_back({d.video(), kHddPlayVideoDataWanted, 0});
            continue;
          }
          const uint32_t now = pmo_time_get_msec();
          const int32_t left = int32_t(until - now);
          if (d.escaped || left <= 0) break;
          // The deadline the test judges by is this wait's own: a clock advanced up to it wakes
          // the wait, so the engine is not quiet again until it waits anew (judged by the
          // whole wait's end, a test could advance again while the engine still works).
          const int32_t step = std::min(left, 10);
          d.waiting = true;
          d.deadline = now + uint32_t(step);
          pthread_cond_broadcast(&d.settled);
          pmo_cond_wait_timed(&d.wc, &d.wm, uint32_t(step));
          d.waiting = false;
        }
        d.escaped = false;
        pthread_mutex_unlock(&d.wm);
        return r;
      },
      [] {
        Device& d = D();
        pthread_mutex_lock(&d.wm);
        d.escaped = true;
        pthread_cond_broadcast(&d.wc);
        pthread_mutex_unlock(&d.wm);
      },
      [](void* u, uint32_t pid) {
        Device& d = D();
        {
          std::lock_guard<std::mutex> l(d.m);
          if (u == d.video()) {
            d.videoRunning = true, d.videoPid = pid, d.havePts = false, d.pictureShown = false;
          } else {
            d.audioRunning = true, d.audioPid = pid;
          }
        }
        if (u == d.audio()) {
          d.note(u, 1);
          d.note(u, 2);
        } else {
          d.note(u, kHddPlayVideoDataWanted);
        }
        return 0;
      },
      [](void* u) {
        Device& d = D();
        {
          std::lock_guard<std::mutex> l(d.m);
          if (u == d.video()) {
            d.videoRunning = false, d.havePts = false;
            for (bool& b : d.busy) b = false;
          } else {
            d.audioRunning = false;
          }
        }
        if (u == d.video()) d.note(u, kHddPlayVideoStopped);
        return 0;
      },
      [](void*, uint32_t) { return 0; },
      [](void*, uint32_t) { return 0; },
      [](pd_av_picture_info_t* out) {
        *out = pd_av_picture_info_t{};
        out->aspect = 3, out->width = out->displayWidth = 720, out->height = out->displayHeight = 480;
        return 0;
      },
      [](pd_av_audio_info_t* out) {
        out->samplingFrequency = 48000, out->channels = 2;
        return 0;
      },
      [](void* u, uint32_t* pts, uint32_t* stc) {
        Device& d = D();
        std::lock_guard<std::mutex> l(d.m);
        if (u != d.video() || !d.videoRunning || !d.havePts) return int32_t(0x80000002u);
        *pts = d.shown_pts();
        *stc = pmo_time_get_msec() * 45;
        return 0;
      },
      [](void*, uint16_t pid) {
        std::lock_guard<std::mutex> l(D().m);
        D().videoPid = pid;
        return 0;
      },
      [](void* u, int32_t s) {
        bool wants = false;
        {
          std::lock_guard<std::mutex> l(D().m);
          D().rebase();
          wants = D().speed == 0 && s != 0 && D().videoRunning;
          D().speed = s;
        }
        // A decoder that goes on from a pause asks for data again.
        if (wants) D().note(u, kHddPlayVideoDataWanted);
      },
      [](void*, uint32_t) {},
      [](uint8_t** a, uint32_t* size) {
        Device& d = D();
        std::lock_guard<std::mutex> l(d.m);
        for (uint32_t k = 0; k < kBuffers; k++) {
          d.next = (d.next + 1) % kBuffers;
          if (d.busy[d.next]) continue;
          *a = d.buffers[d.next].data();
          *size = kBufferSize;
          return 0;
        }
        return int32_t(0x80000004u);
      },
      [] {
        Device& d = D();
        std::lock_guard<std::mutex> l(d.m);
        int32_t n = 0;
        for (bool b : d.busy) n += b ? 0 : 1;
        return n;
      },
      [](uint8_t* a, uint32_t n, uint32_t end) {
        Device& d = D();
        bool first_picture = false, busy_none = false;
        {
          std::lock_guard<std::mutex> l(d.m);
          if (d.sendRefused) return int32_t(0x8000000Au);
          d.sent.push_back({std::vector<uint8_t>(a, a + n), end, d.speed, pmo_time_get_msec()});
          bool picture = false;
          uint32_t newest = 0;
          for (uint32_t off = 0; off + 192 <= n; off += 192) {
            const uint8_t* ts = a + off + 4;
            const uint32_t pid = uint32_t(ts[1] & 0x1F) << 8 | ts[2];
            uint32_t half = 0;
            if (d.videoRunning && pid == d.videoPid && (ts[1] & 0x40) &&
                psi_analyze_getPtsFromPesHeader(ts, &half, nullptr)) {
              if (!d.havePts) {
                d.havePts = true;
                d.basePts = d.maxPts = half;
                d.baseMs = pmo_time_get_msec();
                first_picture = !d.pictureShown;
                d.pictureShown = true;
              }
              d.lastPts = half;
              if (int32_t(half - d.maxPts) > 0) d.maxPts = half;
              if (!picture || int32_t(half - newest) > 0) newest = half;
              picture = true;
            }
            d.demux(ts);
          }
          // At normal and slow speeds the buffer stays taken until its pictures were shown;
          // in trick play only its first picture is shown, at once.
          for (uint32_t k = 0; k < kBuffers; k++) {
            if (d.buffers[k].data() != a) continue;
            if (picture && d.speed >= 0 && d.speed <= 1000) {
              d.busy[k] = true;
              d.busyPts[k] = newest;
            } else {
              busy_none = true;
            }
          }
        }
        if (first_picture) d.note(d.video(), kHddPlayVideoPicture);
        if (busy_none) d.note(d.video(), kHddPlayVideoDataWanted);
        return 0;
      },
      [](uint32_t mode) {
        D().playbackMode = mode;
        return 0;
      },
      [](uint32_t) {},
      [](uint32_t) {},
      [](uint32_t) {},
      [](uint32_t m) {
        D().videoMute = m;
        return 0u;
      },
      [](uint32_t) { return 0u; },
      [] { return pmo_time_get_msec(); },
  };
  return &t;
}

// The engine waits on the device with a deadline still ahead and nothing queued.
inline bool quiet_locked(Device& d) {
  return d.waiting && d.notes.empty() && int32_t(d.deadline - pmo_time_get_msec()) > 0;
}

// Waits (real time, at most 3 s) until the engine is quiet; false when it never came to wait
// (it spins, or waits somewhere else). Only the engine's wait makes it quiet, and that wakes
// this one.
inline bool settle() {
  Device& d = D();
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += 10;  // a loaded machine may take seconds; a spinning engine never settles
  pthread_mutex_lock(&d.wm);
  bool q = quiet_locked(d);
  while (!q && pthread_cond_clockwait(&d.settled, &d.wm, CLOCK_MONOTONIC, &until) != ETIMEDOUT)
    q = quiet_locked(d);
  q = q || quiet_locked(d);
  pthread_mutex_unlock(&d.wm);
  return q;
}

}  // namespace scripted
