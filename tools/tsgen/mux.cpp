/*
 * Builds a transport stream of fixed length, one 188-byte packet per slot, from repeating tables,
 * clock references and timed PES units. Callers register the inputs first; the run then fixes the
 * bit rate, derives each slot's time from its index, queues the sections that are due and picks
 * one source to fill the slot. Sections of one PID share a queue and its continuity counter.
 * Table, PES and counter positions move forward during a run and are not rewound, so a muxer is
 * good for one run.
 */
#include "tools/tsgen/mux.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn::tsgen {
namespace {
constexpr size_t kTs = 188;
constexpr size_t kMaxPendingSectionBytes = 512 * 1024;  // a slower cycle skips a repetition
}  // namespace

Muxer::Muxer(MuxConfig config) : config_(config) {}

// Finds or creates the queue of a PID. Tables on the same PID must share it, since sections may
// not interleave within a PID and the continuity counter has to run across them all.
size_t Muxer::queue_for(uint16_t pid) {
  for (size_t i = 0; i < queues_.size(); ++i)
    if (queues_[i].pid == pid) return i;
  queues_.push_back({pid, {}, 0, 0, 0});
  return queues_.size() - 1;
}

void Muxer::add_table(uint16_t pid, double period, TableSource source, bool bulk) {
  tables_.push_back({queue_for(pid), period, 0.0, std::move(source), bulk});
}

void Muxer::add_pcr(uint16_t pid, double period) { pcrs_.push_back({pid, period, 0.0}); }

// The scheduler looks only at each stream's current unit, so units must be in dts order; the
// stable sort keeps units of equal dts as given.
void Muxer::add_pes(uint16_t pid, std::vector<PesUnit> units) {
  std::stable_sort(units.begin(), units.end(), [](const PesUnit& a, const PesUnit& b) { return a.dts < b.dts; });
  pes_.push_back({pid, std::move(units), 0, 0, 0});
}

// Same origin as the PCR written in the run, in 90 kHz ticks wrapped to 33 bits, so timestamps
// made from it line up with the stream's clock.
uint64_t Muxer::clock_90k(double t) const {
  const auto ticks = static_cast<uint64_t>(std::llround(t * 90000.0));
  return (config_.clock_start_27mhz / 300 + ticks) & ((uint64_t{1} << 33) - 1);
}

// Sums the average load of every input, then adds 30 percent and 200 kbit/s and rounds up to a
// whole kbit/s: a load of 1,000,000 bit/s gives 1,500,000. Each table source is called once here,
// at time 0, before the run calls it again.
uint64_t Muxer::estimate_rate() {
  const double packet_bits = kTs * 8.0, per_payload = 188.0 / 184.0;
  double bits = 0;
  for (const auto& s : pes_) {
    double bytes = 0;
    for (const auto& u : s.units) bytes += static_cast<double>(u.pes.size()) + 184;  // last-packet stuffing
    bits += bytes * 8 * per_payload / std::max(config_.seconds, 0.1);
  }
  for (auto& t : tables_) {
    double bytes = 0;
    for (const auto& s : t.source(0)) bytes += static_cast<double>(s.size());
    // A table is sent at time 0 even when its period exceeds the run, so its cost is spread over
    // the shorter of the two.
    bits += (bytes + 184) * 8 * per_payload / std::max(std::min(t.period, config_.seconds), 0.05);
  }
  for (const auto& p : pcrs_) bits += packet_bits / p.period;
  if (faults_.empty_pid >= 0) bits += packet_bits / faults_.empty_period;
  const double rate = bits * 1.3 + 200'000;
  return static_cast<uint64_t>(std::ceil(rate / 1000.0)) * 1000;
}

void Muxer::packet_header(uint8_t* p, uint16_t pid, bool pusi, unsigned afc, uint8_t cc) {
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(afc << 4 | (cc & 0x0F));
}

void Muxer::apply_payload_faults(uint16_t pid, uint8_t* p, uint8_t& cc, double t) {
  if (!discontinuity_done_ && faults_.discontinuity_pid == pid && t >= faults_.discontinuity_at) {
    discontinuity_done_ = true;
    // Changing the stream's counter as well as the packet keeps the later packets consecutive:
    // after 4, this packet carries 6 instead of 5 and the next one 7.
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);  // one counter value goes missing
    p[3] = static_cast<uint8_t>((p[3] & 0xF0) | cc);
  }
  if (!scrambled_done_ && faults_.scrambled_pid == pid && t >= faults_.scrambled_at) {
    scrambled_done_ = true;
    p[3] |= 0xC0;
    // The header and any adaptation field stay readable; only the payload is altered.
    const size_t start = (p[3] & 0x20) ? 5 + p[4] : 4;
    for (size_t i = start; i < kTs; ++i) p[i] ^= 0x5A;
  }
}

void Muxer::SectionQueue::push(Bytes s, bool bulk) {
  bytes += s.size();
  auto at = sections.end();
  if (!bulk) {
    // Before the first bulk section that has not started.
    at = std::find_if(sections.begin() + (sent > 0 && !sections.empty() ? 1 : 0), sections.end(),
                      [](const Queued& q) { return q.bulk; });
  }
  // Ordinary sections overtake waiting bulk ones but stay in order among themselves. A section
  // already partly sent keeps the front, because its remaining bytes must follow directly.
  sections.insert(at, Queued{std::move(s), bulk});
}

void Muxer::section_packet(SectionQueue& q, uint8_t* p, double t) {
  // A section starting within this packet's data needs the pointer field: the front one when
  // nothing of it was sent, else the next one when the front ends early enough.
  const size_t front_left = q.sections.front().data.size() - q.sent;
  size_t first_start = SIZE_MAX;
  if (q.sent == 0) first_start = 0;
  else if (q.sections.size() > 1 && front_left < 183) first_start = front_left;
  // With 100 bytes of the front section left and another queued, the pointer is 100: the tail
  // fills bytes 5 to 104 and the next section starts at byte 105.
  const bool pusi = first_start != SIZE_MAX;
  packet_header(p, q.pid, pusi, 1, q.cc);
  size_t at = 4;
  if (pusi) p[at++] = static_cast<uint8_t>(first_start);
  size_t room = kTs - at;
  // A section due to start on the last byte cannot be pointed at: stuff that byte and start
  // the section in the next packet.
  if (!pusi && front_left == 183 && q.sections.size() > 1) room = 183;
  while (room > 0 && !q.sections.empty()) {
    const Bytes& s = q.sections.front().data;
    const size_t n = std::min(room, s.size() - q.sent);
    std::memcpy(p + at, s.data() + q.sent, n);
    at += n;
    room -= n;
    q.sent += n;
    q.bytes -= n;
    if (q.sent == s.size()) {
      q.sections.pop_front();
      q.sent = 0;
    }
  }
  std::memset(p + at, 0xFF, kTs - at);
  apply_payload_faults(q.pid, p, q.cc, t);
  q.cc = static_cast<uint8_t>((q.cc + 1) & 0x0F);
}

void Muxer::pes_packet(Pes& s, uint8_t* p, double t) {
  const PesUnit& u = s.units[s.unit];
  const bool first = s.offset == 0;
  const bool rai = first && u.random_access;
  const size_t left = u.pes.size() - s.offset;
  size_t af = rai ? 2 : 0;
  size_t n = std::min(left, kTs - 4 - af);
  // With 100 payload bytes left, the field takes 84 bytes, its length byte included. With 183 left
  // it is that length byte alone, holding 0, hence the check before the flags are written.
  if (n < kTs - 4 - af) af = kTs - 4 - n;  // stuffing in the adaptation field
  packet_header(p, s.pid, first, af ? 3 : 1, s.cc);
  if (af) {
    p[4] = static_cast<uint8_t>(af - 1);
    if (af > 1) {
      p[5] = rai ? 0x40 : 0x00;
      std::memset(p + 6, 0xFF, af - 2);
    }
  }
  std::memcpy(p + 4 + af, u.pes.data() + s.offset, n);
  s.offset += n;
  if (s.offset == u.pes.size()) { ++s.unit; s.offset = 0; }
  apply_payload_faults(s.pid, p, s.cc, t);
  s.cc = static_cast<uint8_t>((s.cc + 1) & 0x0F);
}

Bytes Muxer::run() {
  Bytes out;
  run([&](const uint8_t* d, size_t n) {
    out.insert(out.end(), d, d + n);
    return true;
  });
  return out;
}

bool Muxer::run(const Sink& sink) {
  rate_ = config_.bitrate ? config_.bitrate : estimate_rate();
  const double packet_seconds = kTs * 8.0 / static_cast<double>(rate_);
  const auto packets = static_cast<uint64_t>(std::ceil(config_.seconds / packet_seconds));
  const size_t unit = config_.packet_size == 192 ? 192 : kTs;
  constexpr uint64_t kChunk = 1024;
  Bytes chunk(kChunk * unit);
  double empty_next = 0;
  for (uint64_t i = 0; i < packets; ++i) {
    // Hands over the full buffer before its first slot is overwritten; a false return from the
    // sink ends the run.
    if (i % kChunk == 0 && i != 0 && !sink(chunk.data(), chunk.size())) return false;
    const double t = static_cast<double>(i) * packet_seconds;
    const uint64_t arrival = config_.clock_start_27mhz + static_cast<uint64_t>(std::llround(t * 27e6));
    uint8_t* slot = chunk.data() + (i % kChunk) * unit;
    if (unit == 192) {
      for (int b = 0; b < 4; ++b) slot[b] = static_cast<uint8_t>(arrival >> (24 - 8 * b));
      slot += 4;
    }
    for (auto& tb : tables_) {
      // Adding the period to the due time, not to the current time, avoids drift. The period must
      // be above zero for this loop to end. A full queue drops the repetition but still moves the
      // schedule on.
      while (tb.next <= t) {
        SectionQueue& q = queues_[tb.queue];
        if (q.bytes < kMaxPendingSectionBytes)
          for (auto& s : tb.source(t)) q.push(std::move(s), tb.bulk);
        tb.next += tb.period;
      }
    }
    bool done = false;
    for (auto& pc : pcrs_) {
      // One slot carries one PCR, so another that is due at the same time waits for the next slot.
      if (done || t < pc.next) continue;
      packet_header(slot, pc.pid, false, 2, 0);
      slot[4] = 183;
      slot[5] = 0x10;
      const uint64_t base = (arrival / 300) & ((uint64_t{1} << 33) - 1), ext = arrival % 300;
      slot[6] = static_cast<uint8_t>(base >> 25);
      slot[7] = static_cast<uint8_t>(base >> 17);
      slot[8] = static_cast<uint8_t>(base >> 9);
      slot[9] = static_cast<uint8_t>(base >> 1);
      slot[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | (ext >> 8));
      slot[11] = static_cast<uint8_t>(ext);
      std::memset(slot + 12, 0xFF, kTs - 12);
      pc.next += pc.period;
      done = true;
    }
    // Takes the next table in rotation whose queue has a front section of the wanted class, so no
    // table starves the others of its class.
    auto serve_sections = [&](bool bulk) {
      for (size_t k = 0; k < tables_.size() && !done; ++k) {
        const Table& tb = tables_[(round_robin_ + k) % tables_.size()];
        SectionQueue& q = queues_[tb.queue];
        if (tb.bulk != bulk || q.sections.empty() || q.sections.front().bulk != bulk) continue;
        section_packet(q, slot, t);
        round_robin_ = (round_robin_ + k + 1) % tables_.size();
        done = true;
      }
    };
    serve_sections(false);
    if (!done) {
      Pes* best = nullptr;
      for (auto& s : pes_) {
        if (s.unit >= s.units.size()) continue;
        const PesUnit& u = s.units[s.unit];
        // A unit may start only within the lead before its dts; once started, it stays eligible
        // until finished. Among eligible streams the earliest dts wins.
        if (s.offset == 0 && t < u.dts - config_.pes_lead) continue;
        if (!best || u.dts < best->units[best->unit].dts) best = &s;
      }
      if (best) { pes_packet(*best, slot, t); done = true; }
    }
    // Bulk sections get only the slots that clock references, ordinary sections and PES data leave
    // free.
    serve_sections(true);
    if (!done && faults_.empty_pid >= 0 && t >= empty_next) {
      packet_header(slot, static_cast<uint16_t>(faults_.empty_pid), false, 2, 0);
      slot[4] = 183;
      slot[5] = 0x00;
      std::memset(slot + 6, 0xFF, kTs - 6);
      empty_next = t + faults_.empty_period;
      done = true;
    }
    if (!done) {
      packet_header(slot, kNullPid, false, 1, 0);
      std::memset(slot + 4, 0xFF, kTs - 4);
    }
  }
  // The loop flushes a chunk only on entering the next, so the last one is still held here, even
  // when full: 2048 packets leave 1024, 2050 leave 2.
  const uint64_t tail = packets % kChunk == 0 && packets ? kChunk : packets % kChunk;
  return sink(chunk.data(), tail * unit);
}

}  // namespace quarn::tsgen
