// Transport-stream helpers of the simulated tuner: a file reader that hands out 192-byte
// timestamped packets paced by the stream's PCR, and the partial-stream filter that keeps one
// service's packets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarn::tuner_device {

inline constexpr size_t kTsPacket = 188;
inline constexpr size_t kTtsPacket = 192;
inline constexpr uint64_t kPcrHz = 27000000;

// The 27 MHz PCR of a 188-byte packet, or -1 when it carries none.
int64_t packet_pcr(const uint8_t* ts);
inline uint16_t packet_pid(const uint8_t* ts) { return uint16_t(((ts[1] & 0x1f) << 8) | ts[2]); }

// Reads a 188- or 192-byte transport-stream file as 192-byte timestamped packets. 192-byte
// files pass unchanged; 188-byte packets get a timestamp (27 MHz, low 30 bits, big-endian)
// interpolated from the PCR. Paced mode releases packets no earlier than their PCR says,
// measured from the first read, and a read that finds nothing due sleeps (a bounded while)
// until the next packet is; fast mode releases everything at once. The file is read in large
// blocks. A read never crosses
// the end of the file, so a looping reader's passes can be told apart.
//
// Where a looping reader starts the file again its PCR, time stamps and continuity counters go
// back, as at a splice of a broadcast: the reader marks it as a broadcast does, with the
// discontinuity_indicator on the first packet of every PID in the new pass (on its PCR PID a
// time-base break), so that a receiver takes the new pass as a new time base and drops the
// PES packet the file's end cut short. A first packet without an adaptation field gets an
// adaptation-field-only packet before it (same PID and timestamp, the continuity counter one
// before its own), which carries the mark.
class TsFileReader {
 public:
  // Opens the file; nullptr when it cannot be read or holds no whole packet.
  static std::unique_ptr<TsFileReader> open(const std::string& path, bool loop, bool fast);
  ~TsFileReader();
  TsFileReader(const TsFileReader&) = delete;
  TsFileReader& operator=(const TsFileReader&) = delete;

  // Copies up to max_bytes / 192 whole packets that are due into dst; returns the bytes copied.
  // In paced mode it may first sleep up to kMaxPacedWaitMs for the next packet to fall due.
  size_t read(uint8_t* dst, size_t max_bytes);
  static constexpr int64_t kMaxPacedWaitMs = 50;
  // Positions the reader at the first PCR packet at or after offset90k from the stream's first
  // PCR (or at its end); answers the 90 kHz offset of that packet. Offset 0 is the stream's
  // first packet.
  uint64_t seek_90k(uint64_t offset90k);
  // Completed passes over the file (loops).
  uint64_t passes() const { return passes_; }
  bool at_end() const { return !loop_ && eof_; }
  size_t packet_size() const { return in_size_; }

 private:
  TsFileReader() = default;
  static constexpr size_t kChunkPackets = 1024;  // file reads of this many input packets
  static constexpr int64_t kMaxPacedWaitTicks = kMaxPacedWaitMs * int64_t(kPcrHz / 1000);
  bool fill_next(uint8_t* out);  // reads one input packet as 192 bytes; false at end of file
  // Marks the first packet of each PID in a pass after the first (see above): sets the
  // indicator, or holds the packet back (held_) and turns `out` into the marking packet.
  void mark_wrap(uint8_t* out);
  const uint8_t* next_input();   // the next whole input packet of the file, or null at its end
  void rewind_file();
  int64_t now_ticks() const;     // 27 MHz clock since the first read
  // Copies the packets due by `now`; holds back the first that is not (pending_).
  size_t copy_due(uint8_t* dst, size_t max_packets, int64_t now);

  std::FILE* f_ = nullptr;
  size_t in_size_ = kTtsPacket;
  bool loop_ = false;
  bool fast_ = false;
  bool eof_ = false;
  uint64_t passes_ = 0;
  // Pacing: wall clock at the first read; stream time of the first PCR.
  bool started_ = false;
  std::chrono::steady_clock::time_point t0_;
  int pcr_pid_ = -1;           // the PID whose PCR is the stream's clock
  int64_t first_pcr_ = -1;
  int64_t last_pcr_ = -1;      // within the current pass
  int64_t loop_offset_ = 0;    // stream time added for each completed pass
  // Timestamping of 188-byte input.
  int64_t ts_anchor_ = 0;      // 27 MHz clock at the last PCR packet
  uint64_t since_anchor_ = 0;  // packets since then
  int64_t ticks_per_packet_ = 0;
  uint64_t packets_in_pass_ = 0;
  uint64_t anchor_index_ = 0;
  // One packet read ahead that was not yet due, and when it is (27 MHz, -1 = none).
  std::vector<uint8_t> pending_;
  int64_t pending_due_ = -1;
  // The wrap's marks: the PIDs of the pass marked so far, and a packet held behind its mark.
  bool marking_ = false;
  std::vector<bool> marked_ = std::vector<bool>(8192, false);
  std::vector<uint8_t> held_;
  // Input read ahead from the file.
  std::vector<uint8_t> chunk_;
  size_t chunk_pos_ = 0;
  size_t chunk_len_ = 0;
};

// Keeps the packets of one service: a PAT rewritten to list that service alone, its PMT, its
// PCR and every elementary stream the PMT lists, as a partial stream does. The time tables
// (PID 0x0014) pass too, and of PID 0x0012 only the service's own present/following EIT
// sections (table 0x4E), each whole in packets of its own: the recorder of such a stream reads
// the clock and the programme running from them. Packets are 192 bytes with timestamps; the
// filter drops everything until it has seen the PAT and the service's PMT.
class PartialStreamFilter {
 public:
  explicit PartialStreamFilter(uint16_t service_id) : service_id_(service_id) {}
  void set_service(uint16_t service_id);
  // Filters in place: data holds whole 192-byte packets; returns the bytes kept at its start.
  size_t filter(uint8_t* data, size_t length);

  static constexpr uint16_t kEitPid = 0x0012;
  static constexpr uint16_t kTimePid = 0x0014;

 private:
  void on_section(uint16_t pid, const uint8_t* section, size_t length);
  void collect(uint16_t pid, const uint8_t* ts);
  size_t write_pat(uint8_t* out_tts, const uint8_t* stamp);
  // Writes the EIT sections completed so far as packets of their own at out, where room bytes
  // are free; a section that does not fit is dropped (the broadcast repeats it).
  size_t write_eit(uint8_t* out_tts, size_t room, const uint8_t* stamp);

  uint16_t service_id_;
  int pmt_pid_ = -1;
  int pat_version_ = 0;
  uint16_t ts_id_ = 0;
  std::set<uint16_t> keep_;
  uint8_t pat_cc_ = 0;
  uint8_t eit_cc_ = 0;
  std::vector<uint8_t> sec_buf_[3];  // PAT, PMT, EIT section assembly
  bool sec_open_[3] = {false, false, false};
  std::vector<std::vector<uint8_t>> eit_ready_;  // the service's present/following sections
};

}  // namespace quarn::tuner_device
