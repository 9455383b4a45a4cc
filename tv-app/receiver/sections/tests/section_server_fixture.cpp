/*
 * Packs sections into 188-byte transport packets and passes them through file-fed demuxers to a
 * section server, while a mutex-guarded recorder keeps each delivery for the test thread. Both
 * feeding methods repeat one cycle: detach the layer, attach a fresh demuxer, start it, wait for
 * it, then use event removal as a barrier. Used demuxers stay in `spent` until the rig is
 * destroyed, and the rig's own demuxer becomes the layer again at the end.
 */
#include "tv-app/receiver/sections/tests/section_server_fixture.h"

#include <algorithm>
#include <map>

#include "tools/tsgen/sections.h"

namespace sections_test {

Bytes packetize(const std::vector<std::pair<uint16_t, Bytes>>& sections) {
  Bytes ts;
  std::map<uint16_t, uint8_t> cc;
  for (const auto& [pid, s] : sections) {
    size_t at = 0;
    bool first = true;
    // The `first` test gives an empty section one packet too.
    while (at < s.size() || first) {
      uint8_t p[188];
      std::fill(p, p + 188, 0xFF);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8));
      p[2] = static_cast<uint8_t>(pid);
      p[3] = static_cast<uint8_t>(0x10 | (cc[pid]++ & 0x0F));
      size_t o = 4;
      if (first) p[o++] = 0;  // pointer_field
      // The first packet holds 183 section bytes because of the pointer_field, later ones 184: a
      // section of 200 bytes is split into 183 and 17, and the 0xFF fill remains behind it.
      const size_t n = std::min(s.size() - at, size_t{188} - o);
      std::copy(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n), p + o);
      at += n;
      first = false;
      ts.insert(ts.end(), p, p + 188);
    }
  }
  return ts;
}

Bytes renumber(Bytes section, uint8_t number, uint8_t last) {
  section[6] = number;
  section[7] = last;
  quarn::tsgen::reseal(section);
  return section;
}

uint32_t Recorder::add(CEventDispatcher::eEventType kind, ISectionManager* m, unsigned short k, unsigned char n) {
  Event e{kind, m, k, n, std::this_thread::get_id(), std::chrono::steady_clock::now(), -1, 0, {}};
  // Runs before the lock is taken, so a slow `inspect` doesn't block readers, and waiters see an
  // event only once it is filled in.
  if (inspect) inspect(e);
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(e));
  cv_.notify_all();
  return 0;
}

std::vector<Event> Recorder::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t Recorder::count(CEventDispatcher::eEventType kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; }));
}

bool Recorder::wait_for(CEventDispatcher::eEventType kind, size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; })) >= n;
  });
}

void Recorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

Rig::Rig(Bytes ts, quarn::receiver_probe::FileDemuxer::Options options)
    : demux(std::make_unique<quarn::receiver_probe::FileDemuxer>(std::move(ts), options)) {
  server.initialize();
  layer_set = server.setPDLayer(demux.get()) == 0;
}

Rig::~Rig() {
  // The demuxers stop before the layer is detached and the server finalized. `demux` is declared
  // after `server` and so is destroyed first, hence the explicit detaching here.
  demux->stop();
  for (auto& d : spent) d->stop();
  server.unsetPDLayer();
  server.finalize();
}

void Rig::run(std::initializer_list<IEventObserver*> observers) {
  demux->start();
  demux->wait_done();
  for (IEventObserver* o : observers) server.removeEventAtEventObserver(o);  // a barrier per observer
}

void Rig::feed_stream(const Bytes& ts, size_t chunks, std::initializer_list<IEventObserver*> observers) {
  // Rounds up: 10 packets in 4 chunks give 3, 3, 3 and 1. `chunks` must not be zero, and bytes
  // after the last whole packet are dropped.
  const size_t packets = ts.size() / 188, per = (packets + chunks - 1) / chunks;
  for (size_t first = 0; first < packets; first += per) {
    const size_t last = std::min(packets, first + per);
    server.unsetPDLayer();
    spent.push_back(std::make_unique<quarn::receiver_probe::FileDemuxer>(
        Bytes(ts.begin() + static_cast<std::ptrdiff_t>(first * 188), ts.begin() + static_cast<std::ptrdiff_t>(last * 188)),
        quarn::receiver_probe::FileDemuxer::Options{}));
    server.setPDLayer(spent.back().get());
    spent.back()->start();
    spent.back()->wait_done();
    for (IEventObserver* o : observers) server.removeEventAtEventObserver(o);
  }
  server.unsetPDLayer();
  server.setPDLayer(demux.get());
}

void Rig::feed(const std::vector<std::vector<std::pair<uint16_t, Bytes>>>& parts,
               std::initializer_list<IEventObserver*> observers) {
  for (const auto& part : parts) {
    server.unsetPDLayer();
    spent.push_back(std::make_unique<quarn::receiver_probe::FileDemuxer>(packetize(part),
                                                                         quarn::receiver_probe::FileDemuxer::Options{}));
    server.setPDLayer(spent.back().get());
    spent.back()->start();
    spent.back()->wait_done();
    for (IEventObserver* o : observers) server.removeEventAtEventObserver(o);
  }
  server.unsetPDLayer();
  server.setPDLayer(demux.get());
}

const char* kind_name(CEventDispatcher::eEventType kind) {
  // Indexed by the enumerator's value, so the order must follow the enum.
  static const char* names[] = {"update", "timeout", "recovery", "partial", "stop", "barrier"};
  return names[kind];
}

}  // namespace sections_test
