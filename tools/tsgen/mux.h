// Transport-stream multiplexer: sections with pointer fields (several per packet, split across
// packets), PES packets, PCR packets in adaptation fields and continuity counters, at a constant
// rate padded with null packets; 188-byte packets or 192-byte packets with a 4-byte big-endian
// 27 MHz arrival timestamp in front.
//
// Scheduling per packet slot, in this order: a due PCR; sections of ordinary tables; the PES
// packet whose decoding time is nearest (once it lies within the lead time); sections of bulk
// tables (programme schedule, logos, carousels), which take what bandwidth is left; a due
// payload-less packet of the fault options; else a null packet.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "tools/tsgen/bytes.h"
#include "tools/tsgen/sections.h"

namespace quarn::tsgen {

constexpr uint16_t kNullPid = 0x1FFF;

struct MuxConfig {
  double seconds = 10;
  int packet_size = 188;                           // 188 or 192
  uint64_t bitrate = 0;                            // bit/s; 0: sized from the content with headroom
  uint64_t clock_start_27mhz = 27'000'000ull * 100;  // PCR and arrival clock at stream start
  double pes_lead = 0.5;                           // a PES unit may be sent this long before its DTS
};

// One PES packet to deliver before `dts` (seconds of stream time).
struct PesUnit { double dts; Bytes pes; bool random_access = false; };

// Called at each repetition with the stream time in seconds; returns the sections to send.
using TableSource = std::function<std::vector<Section>(double t)>;

// Deliberate faults for receiver tests.
struct MuxFaults {
  int discontinuity_pid = -1;  // skip one continuity counter value on this PID ...
  double discontinuity_at = 0;  // ... at the first payload packet from this time on
  int scrambled_pid = -1;      // mark one payload packet scrambled (odd key) and garble it
  double scrambled_at = 0;
  int empty_pid = -1;          // send adaptation-field-only packets (no payload) on this PID
  double empty_period = 0.1;
};

class Muxer {
 public:
  explicit Muxer(MuxConfig config);
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  void add_table(uint16_t pid, double period, TableSource source, bool bulk = false);
  void add_pcr(uint16_t pid, double period = 0.04);
  void add_pes(uint16_t pid, std::vector<PesUnit> units);
  void set_faults(const MuxFaults& faults) { faults_ = faults; }

  // The 90 kHz clock (PTS/DTS) at stream time t, consistent with the PCR.
  uint64_t clock_90k(double t) const;

  // Produces the whole stream. The rate chosen is bitrate() afterwards.
  Bytes run();
  // Same, handing the packets to `sink` in chunks; stops early (returning false) when the
  // sink returns false.
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;
  bool run(const Sink& sink);
  uint64_t bitrate() const { return rate_; }

 private:
  // Sections waiting on one PID, sent one after the other. Sections of ordinary tables go
  // ahead of bulk sections that have not started, so a long schedule never holds them up.
  struct Queued { Bytes data; bool bulk; };
  struct SectionQueue {
    uint16_t pid;
    std::deque<Queued> sections;
    size_t sent = 0;   // bytes of the front section already in packets
    size_t bytes = 0;  // bytes waiting in all
    uint8_t cc = 0;
    void push(Bytes s, bool bulk);
  };
  struct Table { size_t queue; double period; double next; TableSource source; bool bulk; };
  struct Pcr { uint16_t pid; double period; double next; };
  struct Pes { uint16_t pid; std::vector<PesUnit> units; size_t unit = 0; size_t offset = 0; uint8_t cc = 0; };

  size_t queue_for(uint16_t pid);
  uint64_t estimate_rate();
  void packet_header(uint8_t* p, uint16_t pid, bool pusi, unsigned afc, uint8_t cc);
  void section_packet(SectionQueue& q, uint8_t* p, double t);
  void pes_packet(Pes& s, uint8_t* p, double t);
  void apply_payload_faults(uint16_t pid, uint8_t* p, uint8_t& cc, double t);

  MuxConfig config_;
  uint64_t rate_ = 0;
  std::vector<SectionQueue> queues_;
  std::vector<Table> tables_;
  std::vector<Pcr> pcrs_;
  std::vector<Pes> pes_;
  MuxFaults faults_;
  bool discontinuity_done_ = false, scrambled_done_ = false;
  size_t round_robin_ = 0;
};

}  // namespace quarn::tsgen
