// Hand-made transport-stream packets and PES packets for the demultiplexer's tests, and a
// driver that feeds bytes as input samples and waits until the worker has taken them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tv-app/stream/ts/isdb_demuxer.h"

namespace demux_test {

using Bytes = std::vector<uint8_t>;

// One 188-byte packet; the payload is padded with an adaptation field of stuffing.
inline Bytes packet(uint16_t pid, bool start, uint8_t counter, const uint8_t* payload, size_t n,
                    int64_t pcr27 = -1) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  // The adaptation field (length byte included) fills what the payload leaves.
  size_t field = n < 184 ? 184 - n : 0;
  if (pcr27 >= 0 && field < 8) field = 8;
  const bool has_payload = n > 0;
  p[3] = static_cast<uint8_t>((field ? 0x20 : 0) | (has_payload ? 0x10 : 0) | (counter & 0x0F));
  size_t at = 4;
  if (field) {
    p[4] = static_cast<uint8_t>(field - 1);
    if (field > 1) p[5] = 0x00;
    if (pcr27 >= 0) {
      const uint64_t base = static_cast<uint64_t>(pcr27 / 300), ext = static_cast<uint64_t>(pcr27 % 300);
      p[5] = 0x10;
      p[6] = static_cast<uint8_t>(base >> 25);
      p[7] = static_cast<uint8_t>(base >> 17);
      p[8] = static_cast<uint8_t>(base >> 9);
      p[9] = static_cast<uint8_t>(base >> 1);
      p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
      p[11] = static_cast<uint8_t>(ext);
    }
    at += field;
  }
  if (n) std::memcpy(p.data() + at, payload, n);
  return p;
}

// A PES packet with a PTS (90 kHz) and `size` payload bytes; length 0 when unbounded.
inline Bytes pes(uint8_t stream_id, int64_t pts, size_t size, bool bounded = true, uint8_t fill = 0x11) {
  Bytes b = {0x00, 0x00, 0x01, stream_id, 0, 0, 0x80, 0x80, 5};
  b.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  b.push_back(static_cast<uint8_t>(pts >> 22));
  b.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  b.push_back(static_cast<uint8_t>(pts >> 7));
  b.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  b.insert(b.end(), size, fill);
  if (bounded) {
    const size_t length = b.size() - 6;
    b[4] = static_cast<uint8_t>(length >> 8);
    b[5] = static_cast<uint8_t>(length);
  }
  return b;
}

// The packets of one PES on a PID, counters continuing from *counter.
inline Bytes packetize(uint16_t pid, const Bytes& pes_bytes, uint8_t* counter) {
  Bytes out;
  for (size_t at = 0; at < pes_bytes.size(); at += 184) {
    const size_t n = std::min<size_t>(184, pes_bytes.size() - at);
    Bytes p = packet(pid, at == 0, (*counter)++, pes_bytes.data() + at, n);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Feeds bytes in input samples of up to `unit` bytes, then one null packet (the packet
// composer keeps a packet until the next one's sync byte confirms it); packet_size 0: no
// null packet.
inline void feed(ISDBDemuxer* d, const Bytes& input, size_t unit = 3008, size_t packet_size = 188) {
  Bytes bytes = input;
  if (packet_size >= 188) {
    append(bytes, Bytes(packet_size - 188, 0));
    append(bytes, packet(0x1FFF, false, 0, nullptr, 0));
  }
  for (size_t at = 0; at < bytes.size(); at += unit) {
    IMediaSample* sample = nullptr;
    ASSERT_EQ(d->GetInputSample(&sample), 0x30000u);
    CComPtr<IMediaBuffer> buffer;
    sample->GetBuffer(&buffer);
    uint8_t* data = nullptr;
    size_t max = 0, current = 0;
    buffer->Lock(&data, &max, &current);
    const size_t n = std::min(unit, bytes.size() - at);
    ASSERT_LE(n, max);
    std::memcpy(data, bytes.data() + at, n);
    buffer->SetCurrentLength(n);
    buffer->Unlock();
    d->InputTsData(sample);
    sample->Release();
  }
}

inline void idle(ISDBDemuxer* d) {
  while (!d->IsEmptyTSInputBuffer()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Got {
  Bytes bytes;
  int64_t time = -1;
  bool header = false, tail = false, discontinuity = false, end = false;
  bool has_stamp = false;
  uint32_t stamp = 0;
};

inline Got describe(IMediaSample* s) {
  Got g;
  CComPtr<IMediaBuffer> buffer;
  s->GetBuffer(&buffer);
  uint8_t* data = nullptr;
  size_t max = 0, current = 0;
  buffer->Lock(&data, &max, &current);
  g.bytes.assign(data, data + current);
  buffer->Unlock();
  int64_t t = -1;
  if (s->GetSampleTime(&t) == 0x10000u) g.time = t;
  uint32_t v = 0;
  g.header = s->GetUint32(kHasPesHeader, &v) == 0x10000u && v;
  v = 0;
  g.tail = s->GetUint32(kHasPesTail, &v) == 0x10000u && v;
  v = 0;
  g.end = s->GetUint32(kGUIDEndOfElementaryStream, &v) == 0x10000u && v;
  bool disc = false;
  g.discontinuity = s->GetDiscontinuity(&disc) == 0x10000u && disc;
  g.has_stamp = s->GetUint32(kPcrTimeStamp, &g.stamp) == 0x10000u;
  return g;
}

// Collects what the notifier announces, taking one sample per announcement.
struct Collector {
  ISDBDemuxer* d = nullptr;
  std::atomic<bool> take{true};
  std::atomic<bool> take_pcr{true};
  std::mutex mutex;
  std::vector<Got> out[5];
  int notes[5] = {};
  static void on(void* self, IsdbDemuxerOutputType type) {
    auto* c = static_cast<Collector*>(self);
    std::lock_guard<std::mutex> hold(c->mutex);
    ++c->notes[type];
    if (!c->take || (type == kIsdbOutputPcr && !c->take_pcr)) return;
    IMediaSample* s = nullptr;
    StreamResult r = 0;
    switch (type) {
      case kIsdbOutputAudio: r = c->d->GetAudioEs(&s); break;
      case kIsdbOutputVideo: r = c->d->GetVideoEs(&s); break;
      case kIsdbOutputCaption: r = c->d->GetSubtitleEs(&s); break;
      case kIsdbOutputTextSuper: r = c->d->GetTextSuperEs(&s); break;
      case kIsdbOutputPcr: r = c->d->GetPcr(&s); break;
    }
    if (r == 0x30000u && s) {
      c->out[type].push_back(describe(s));
      s->Release();
    }
  }
  int note(int type) {
    std::lock_guard<std::mutex> hold(mutex);
    return notes[type];
  }
  // Takes what stayed queued (the last sample of each output is never announced).
  // The demultiplexer is called without the collector's lock, as the notifier is called
  // with the demultiplexer's own locks held.
  void drain() {
    IMediaSample* s = nullptr;
    auto keep = [&](int type) {
      Got g = describe(s);
      s->Release();
      std::lock_guard<std::mutex> hold(mutex);
      out[type].push_back(std::move(g));
    };
    while (d->GetAudioEs(&s) == 0x30000u) keep(0);
    while (d->GetVideoEs(&s) == 0x30000u) keep(1);
    while (d->GetSubtitleEs(&s) == 0x30000u) keep(2);
    while (d->GetTextSuperEs(&s) == 0x30000u) keep(3);
  }
};

}  // namespace demux_test
