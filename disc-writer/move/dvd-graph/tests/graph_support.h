// The DVD graph tests' support: a filter that records what reaches it, builders of transport
// stream packets, PSI sections, PES packets and MPEG-2 picture headers, and AAC streams made by
// ffmpeg through the tsgen library (CRC-protected MPEG-2 ADTS, as broadcasts carry them).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disc-writer/move/dvd-graph/filter.h"

namespace dvdg {

using Bytes = std::vector<uint8_t>;

struct Event {
  enum Kind { RECEIVE, FLUSH } kind = RECEIVE;
  uint32_t pin = 0;
  int64_t time = 0;
  Bytes bytes;
  uint8_t mark = 0;
  uint32_t assign = 0;
  uint32_t rate = 0;
  TCD::IFilter::FlushType flush = TCD::IFilter::FLUSH_END;
};

// Records every receive and flush; receive answers `answer`.
class Capture : public TCD::IMultiInputFilter {
 public:
  using IMultiInputFilter::flush;
  using IMultiInputFilter::receive;
  bool receive(const TCD::StreamData& data, uint32_t pin) override;
  void flush(FlushType type, uint32_t pin) override;
  std::vector<Event> received(uint32_t pin = 0) const;
  std::vector<TCD::IFilter::FlushType> flushes(uint32_t pin = 0) const;
  std::vector<Event> events;
  bool answer = true;
};

// ---- Transport stream (sections and PES by tools/tsgen's writers) ----
// The packets carrying one payload unit on a PID (the continuity counter advances in *cc);
// the last packet is padded with adaptation-field stuffing.
Bytes tsPackets(uint16_t pid, const Bytes& unit, uint8_t* cc, bool sectionPointer = false);
Bytes pat(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version = 0);
struct Stream {
  uint8_t type;
  uint16_t pid;
  int tag;  // -1: no stream identifier descriptor
};
Bytes pmt(uint16_t pcrPid, const std::vector<Stream>& streams, uint8_t version = 0);
// A PES packet; bounded: PES_packet_length set (else 0).
Bytes pes(uint8_t streamId, std::optional<int64_t> pts, const Bytes& payload, bool bounded = true);

// Packets of several PIDs, each with its own continuity counter.
struct Ts {
  std::map<uint16_t, uint8_t> cc;
  Bytes bytes;
  Ts& section(uint16_t pid, const Bytes& s) {
    append(tsPackets(pid, s, &cc[pid], true));
    return *this;
  }
  Ts& unit(uint16_t pid, const Bytes& u) {
    append(tsPackets(pid, u, &cc[pid]));
    return *this;
  }
  // A PAT of program 1 and its PMT.
  Ts& psi(const std::vector<Stream>& streams, uint8_t version = 0, uint16_t pmtPid = 0x100, uint16_t pcrPid = 0x1FF) {
    section(0, pat({{1, pmtPid}}));
    return section(pmtPid, pmt(pcrPid, streams, version));
  }
  // Null packets, so that every packet before them is taken.
  Ts& tail() { return unit(0x1FFF, Bytes(400, 0xFF)); }
  void append(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// ---- MPEG-2 video headers ----
struct Picture {
  uint16_t tr = 0;
  uint8_t type = 1;  // 1 I, 2 P, 3 B
  bool sequence = false;
  uint16_t width = 720, height = 480;
  uint8_t aspect = 2;
  bool display = false;  // a sequence display extension
  uint16_t displayWidth = 720;
  bool progressiveSequence = false;
  bool gop = false;
  bool closed = true;
  bool pce = false;  // a picture coding extension
  bool topFirst = false, repeat = false, progressiveFrame = false;
  size_t slice = 16;  // bytes of slice data
};
Bytes picture(const Picture& p);

// ---- Files and ffmpeg ----
// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

 private:
  std::string m_dir;
};
bool run(const std::string& command);
// The build's esgen.
std::string esgenPath();
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
// Chunks of an MPEG-2 elementary stream, one picture each with the headers before it.
std::vector<Bytes> esPictures(const Bytes& es);
// The first terrestrial stream of tsgen's default broadcast with --adts-crc (its first service:
// MPEG-2 720 x 480, AAC stereo as CRC-protected MPEG-2 ADTS), `seconds` long. Empty on failure.
Bytes tsgenBroadcast(double seconds);
// A transport stream built with the tsgen library in parts one after another, from 720 x 480
// MPEG-2 video (15-picture GOPs with B pictures) and AAC as CRC-protected MPEG-2 ADTS: PAT, PMT
// (video 0x111 at first, audio 0x112, PCR 0x1FF), a PES per picture and one per three AAC
// frames, with PTS from 900,000 on. Each part's AAC has its own channel count (1, 2 or 6) and
// its video its own PID (a new PMT version at the part's first GOP when it changes). Empty on
// failure.
struct Part {
  double seconds;
  int channels;
  uint16_t videoPid;
};
Bytes broadcastTs(const std::vector<Part>& parts);
// AAC-LC of `seconds` (a 440 Hz tone) made by ffmpeg through the tsgen library's cache, with
// broadcast headers (ID 1, buffer fullness 0x400), CRC-protected (FF F8) or not (FF F9);
// channels 1, 2 or 6; empty on failure.
Bytes aacStream(int rate, int channels, double seconds, bool crc = true);
// The whole ADTS frames of a stream.
std::vector<Bytes> adtsFrames(const Bytes& stream);

}  // namespace dvdg
