/*
 * Filter tests get their input and their observer from here. Capture stands in for a downstream
 * filter and records what reaches it, while the builders make elementary streams, PES packets, PSI
 * sections and transport packets, by hand or through the tsgen tools. broadcastTs() joins most of
 * these: it encodes video and audio, cuts them into pictures and ADTS frames, stamps them on one
 * 90 kHz time line and interleaves them. Builders that depend on an encode return empty bytes when
 * it fails, so a test should check for that first.
 */
#include "disc-writer/move/dvd-graph/tests/graph_support.h"

#include "tools/tsgen/adts.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/media.h"
#include "tools/tsgen/pes.h"
#include "tools/tsgen/sections.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/testing/testing.h"

namespace dvdg {

// The bytes are copied because the chunk only points at its sender's buffer, which may be gone
// when the test looks. Mark, layout and rate keep the Event's defaults when the chunk is not of
// the matching type.
bool Capture::receive(const TCD::StreamData& data, uint32_t pin) {
  Event e;
  e.kind = Event::RECEIVE;
  e.pin = pin;
  e.time = data.time;
  e.bytes.assign(data.data, data.data + data.length);
  if (auto* v = dynamic_cast<const TCD::VideoStreamData*>(&data)) e.mark = v->mark;
  if (auto* a = dynamic_cast<const TCD::AudioStreamData*>(&data)) {
    e.assign = a->assign;
    e.rate = a->rate;
  }
  events.push_back(std::move(e));
  return answer;
}

void Capture::flush(FlushType type, uint32_t pin) {
  Event e;
  e.kind = Event::FLUSH;
  e.pin = pin;
  e.flush = type;
  events.push_back(std::move(e));
}

std::vector<Event> Capture::received(uint32_t pin) const {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.kind == Event::RECEIVE && e.pin == pin) out.push_back(e);
  return out;
}

std::vector<TCD::IFilter::FlushType> Capture::flushes(uint32_t pin) const {
  std::vector<TCD::IFilter::FlushType> out;
  for (const Event& e : events)
    if (e.kind == Event::FLUSH && e.pin == pin) out.push_back(e.flush);
  return out;
}

// Cuts the unit into 188-byte packets, with the start flag on the first one only. The caller keeps
// one counter per pid; it advances here modulo 16, so successive units continue without a gap. The
// pid must fit in 13 bits, or it would spill into the flag bits.
Bytes tsPackets(uint16_t pid, const Bytes& unit, uint8_t* cc, bool sectionPointer) {
  Bytes data;
  if (sectionPointer) data.push_back(0);
  data.insert(data.end(), unit.begin(), unit.end());
  Bytes out;
  size_t at = 0;
  bool first = true;
  // Testing for the first packet as well lets an empty unit still produce one packet, made of
  // stuffing alone.
  while (at < data.size() || first) {
    uint8_t p[188];
    const size_t left = data.size() - at;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    size_t payload = 184;
    // With 16 bytes left, the adaptation field takes 168: its length byte says 167, stuffing runs
    // up to offset 171 and the payload starts at 172.
    if (left < 184) {
      // Adaptation-field stuffing fills the packet.
      const size_t af = 184 - left;
      p[3] = static_cast<uint8_t>(0x30 | (*cc & 0x0F));
      p[4] = static_cast<uint8_t>(af - 1);
      // With 183 bytes left, the field is its length byte alone, holding 0, and there is no room
      // for a flags byte.
      if (af > 1) {
        p[5] = 0;
        for (size_t i = 6; i < 4 + af; ++i) p[i] = 0xFF;
      }
      payload = left;
    } else {
      p[3] = static_cast<uint8_t>(0x10 | (*cc & 0x0F));
    }
    std::copy(data.begin() + at, data.begin() + at + payload, p + 188 - payload);
    at += payload;
    *cc = (*cc + 1) & 0x0F;
    out.insert(out.end(), p, p + 188);
    first = false;
  }
  return out;
}

// PSI sections and PES packets come from the test-broadcast generator's writers.
Bytes pat(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version) {
  std::vector<quarn::tsgen::PatProgram> list;
  for (auto [program, pid] : programs) list.push_back({program, pid});
  return quarn::tsgen::pat(1, version, list);
}

Bytes pmt(uint16_t pcrPid, const std::vector<Stream>& streams, uint8_t version) {
  std::vector<quarn::tsgen::PmtStream> list;
  for (const Stream& s : streams) {
    Bytes descriptors;
    // A negative tag leaves the descriptor out.
    if (s.tag >= 0) descriptors = {0x52, 0x01, static_cast<uint8_t>(s.tag)};  // stream identifier
    list.push_back({s.type, s.pid, descriptors});
  }
  return quarn::tsgen::pmt(1, version, pcrPid, {}, list);
}

Bytes pes(uint8_t streamId, std::optional<int64_t> pts, const Bytes& payload, bool bounded) {
  std::optional<uint64_t> stamp;
  // PTS fields hold 33 bits, so a stamp wraps as in a real stream: 2^33 + 5 becomes 5.
  if (pts) stamp = static_cast<uint64_t>(*pts) & ((uint64_t(1) << 33) - 1);
  Bytes p = quarn::tsgen::pes_packet(streamId, stamp, std::nullopt, payload);
  // Bytes 4 and 5 are the packet length; zero means unbounded, which transport streams allow for
  // video.
  if (!bounded) p[4] = p[5] = 0;
  return p;
}

// Writes just enough MPEG-2 syntax for code that reads headers; the slice data is filler and
// cannot be decoded. The optional headers must keep this order: sequence, its extensions, GOP,
// picture, picture coding extension, slice.
Bytes picture(const Picture& p) {
  Bytes b;
  if (p.sequence) {
    // Width and height take 12 bits each and share the middle byte: 720 by 480 gives 0x2D, 0x01,
    // 0xE0.
    b.insert(b.end(), {0, 0, 1, 0xB3, static_cast<uint8_t>(p.width >> 4),
                       static_cast<uint8_t>(((p.width & 0x0F) << 4) | (p.height >> 8)), static_cast<uint8_t>(p.height),
                       static_cast<uint8_t>((p.aspect << 4) | 0x04), 0xFF, 0xFF, 0xE0, 0x18});
    // Sequence extension: profile/level, progressive_sequence, 4:2:0.
    b.insert(b.end(), {0, 0, 1, 0xB5, 0x14, static_cast<uint8_t>(0x82 | (p.progressiveSequence ? 0x08 : 0)), 0x00,
                       0x01, 0x00, 0x00});
    if (p.display) {
      const uint16_t w = p.displayWidth, h = p.height;
      // The display width is 14 bits, followed by a marker bit: 540 gives 0x08 and 0x72, which
      // FilterPSMuxer's window test accepts for a 720-wide picture once the low bits are masked.
      b.insert(b.end(), {0, 0, 1, 0xB5, 0x22, static_cast<uint8_t>(w >> 6),
                         static_cast<uint8_t>(((w & 0x3F) << 2) | 0x02 | (h >> 13)), static_cast<uint8_t>(h >> 5),
                         static_cast<uint8_t>((h & 0x1F) << 3)});
    }
  }
  if (p.gop) b.insert(b.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, static_cast<uint8_t>(p.closed ? 0x40 : 0x00)});
  // The temporal reference is 10 bits over two bytes, followed by the picture type: reference 5
  // with type 2 gives 0x01 and 0x50.
  b.insert(b.end(), {0, 0, 1, 0x00, static_cast<uint8_t>(p.tr >> 2),
                     static_cast<uint8_t>(((p.tr & 0x03) << 6) | (p.type << 3)), 0xFF, 0xF8});
  if (p.pce) {
    b.insert(b.end(), {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3,
                       static_cast<uint8_t>((p.topFirst ? 0x80 : 0) | (p.repeat ? 0x02 : 0) | 0x01),
                       static_cast<uint8_t>(p.progressiveFrame ? 0x80 : 0)});
  }
  b.insert(b.end(), {0, 0, 1, 0x01});
  // Bytes of 0x55 can never form a start code prefix, so parsers find no false headers in the
  // slice.
  for (size_t i = 0; i < p.slice; ++i) b.push_back(0x55);
  return b;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/dvd-graph-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  m_dir = made ? made : "/tmp";
}

// When no directory could be made, the path is the shared /tmp itself, which must not be removed.
// The error code keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  if (m_dir != "/tmp") std::filesystem::remove_all(m_dir, ignored);
}

std::string esgenPath() { return ESGEN_PATH; }

// The command goes through the shell, so callers must quote their paths. Only an exit status of
// zero counts as success.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<Bytes> adtsFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t i = 0;
  while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0) {
    // The frame length is 13 bits spread over three bytes and includes the header: 0x2E in byte 4
    // and 0x60 in byte 5 give 46 * 8 + 3 = 371.
    const size_t n = ((s[i + 3] & 3) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
    // A length under 7 cannot cover the header, and zero would keep the loop from advancing. A
    // truncated last frame is dropped.
    if (n < 7 || i + n > s.size()) break;
    frames.emplace_back(s.begin() + i, s.begin() + i + n);
    i += n;
  }
  return frames;
}

// ffmpeg's encodes, kept between runs where the other tsgen-made recordings keep theirs.
std::string mediaCache() { return quarn::testing::bin_dir() + "/../test-broadcasts/ffmpeg-cache"; }

Bytes aacStream(int rate, int channels, double seconds, bool crc) {
  quarn::tsgen::AudioParams p;
  p.sample_rate = rate;
  p.channels = channels;
  p.seconds = seconds;
  p.tone_hz = 440;
  const quarn::tsgen::MediaResult m = quarn::tsgen::make_audio(p, mediaCache());
  if (!m.error.empty()) return {};
  Bytes s;
  for (const auto& u : m.units) s.insert(s.end(), u.data.begin(), u.data.end());
  if (!crc) return quarn::tsgen::set_broadcast_headers(&s) ? s : Bytes();
  Bytes out;
  for (const Bytes& f : quarn::tsgen::broadcast_adts(std::move(s))) out.insert(out.end(), f.begin(), f.end());
  return out;
}

Bytes tsgenBroadcast(double seconds) {
  quarn::tsgen::BroadcastSpec spec = quarn::tsgen::default_preset(1797757200);  // a fixed time: the same bytes every run
  spec.streams.resize(1);
  quarn::tsgen::GenerateOptions o;
  o.seconds = seconds;
  o.cache_dir = mediaCache();
  o.adts_crc = true;
  quarn::tsgen::GeneratedStream g = quarn::tsgen::generate_transport_stream(spec, 0, o);
  return g.error.empty() ? std::move(g.data) : Bytes();
}

// Each chunk holds one picture with the headers before it. Sequence header, GOP header and picture
// in a row make a single cut, at the sequence header; a picture without headers is cut at its own
// start code. Bytes before the first cut are left out.
std::vector<Bytes> esPictures(const Bytes& es) {
  std::vector<size_t> cuts;
  bool headers = false;  // a sequence or GOP header opened the current chunk
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (!headers) cuts.push_back(i);
      headers = true;
    } else if (code == 0x00) {
      if (!headers) cuts.push_back(i);
      headers = false;
    }
  }
  std::vector<Bytes> out;
  for (size_t k = 0; k < cuts.size(); ++k)
    out.emplace_back(es.begin() + cuts[k], k + 1 < cuts.size() ? es.begin() + cuts[k + 1] : es.end());
  return out;
}

// The video is one continuous encode over all parts, while the audio is encoded per part with its
// own channel count. A change of part can therefore alter the video pid and the audio layout
// without breaking the time line.
Bytes broadcastTs(const std::vector<Part>& parts) {
  double total = 0;
  for (const Part& p : parts) total += p.seconds;
  quarn::tsgen::VideoParams vp;
  vp.seconds = total;
  vp.bitrate_kbps = 3000;
  vp.encoder_options = {"-g", "15", "-bf", "2", "-aspect", "4:3"};
  const quarn::tsgen::MediaResult video = quarn::tsgen::make_video(vp, mediaCache());
  if (!video.error.empty()) return {};
  Bytes es;
  for (const auto& u : video.units) es.insert(es.end(), u.data.begin(), u.data.end());
  const auto pictures = esPictures(es);
  // The audio of every part, frame after frame, and where each part begins (in frames).
  std::vector<Bytes> frames;
  std::vector<double> partStart;
  double at = 0;
  for (const Part& p : parts) {
    partStart.push_back(at);
    for (Bytes& f : adtsFrames(aacStream(48000, p.channels, p.seconds))) frames.push_back(std::move(f));
    at += p.seconds;
  }
  if (pictures.empty() || frames.empty()) return {};
  const int64_t base = 900000;
  Ts ts;
  size_t part = 0;
  uint8_t version = 0;
  // Reads the current part at each call, so the same lambda describes the new video pid after a
  // switch.
  auto program = [&] { return std::vector<Stream>{{0x02, parts[part].videoPid, 0}, {0x0F, 0x112, 0x10}}; };
  ts.psi(program(), version);
  int64_t gopBase = 0, gopCount = 0;
  size_t a = 0;
  for (const Bytes& p : pictures) {
    // Temporal references restart at each GOP, so gopBase counts the pictures before it. A part
    // due at 2.0 s waits for the GOP at picture 60, as 60 * 1001 = 60060 reaches 60000 while
    // picture 45 gives only 45045.
    if (TCD::findStartCode(p.data(), p.size(), 0xB8) >= 0) {
      gopBase += gopCount;
      gopCount = 0;
      // A part begins at the first GOP at or after its time.
      if (part + 1 < parts.size() && gopBase * 1001 >= int64_t(partStart[part + 1] * 30000)) {
        const uint16_t old = parts[part].videoPid;
        ++part;
        // The table version rises only when the pid really changes; a part that differs in audio
        // alone brings no new tables.
        if (parts[part].videoPid != old) ts.psi(program(), ++version);
      }
    }
    const int64_t pic = TCD::findStartCode(p.data(), p.size(), 0x00);
    const int64_t tr = (p[pic + 4] << 2) | (p[pic + 5] >> 6);
    ++gopCount;
    // One picture lasts 3003 ticks at 30000/1001 per second. With 15 pictures before the GOP and
    // reference 2, the stamp is 900000 + 18 * 3003 = 954054.
    const int64_t pts = base + (gopBase + tr + 1) * 3003;
    ts.unit(parts[part].videoPid, pes(0xE0, pts, p, false));
    const int64_t decodeTime = base + (gopBase + gopCount) * 3003;
    // Audio follows the pictures in decode order: a group goes out once its first frame's stamp is
    // no later than the decode time. A frame of 1024 samples at 48 kHz lasts 1920 ticks, and up to
    // three share a packet stamped for the first.
    while (a < frames.size() && base + 3003 + int64_t(a) * 1920 <= decodeTime) {
      Bytes group;
      const size_t first = a;
      for (int k = 0; k < 3 && a < frames.size(); ++k, ++a) group.insert(group.end(), frames[a].begin(), frames[a].end());
      ts.unit(0x112, pes(0xC0, base + 3003 + int64_t(first) * 1920, group));
    }
    // The tables are repeated every 30 pictures, about once a second, with their version
    // unchanged.
    if ((gopBase + gopCount) % 30 == 0) ts.psi(program(), version);
  }
  ts.tail();
  return ts.bytes;
}

}  // namespace dvdg
