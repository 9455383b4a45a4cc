// dvd-probe packs --in SRC --out OUT: a test of the pack bytes, not a multiplex. The first
// video stream and the first MPEG audio or AC-3 stream of the program stream SRC are cut with
// the multiplexer's parsers, keep SRC's time stamps and go out through the pack writer alone:
// an RDI pack before each group of pictures, the group's video packs (PTS and DTS in the pack
// where its I-picture starts, the P-STD extension in each stream's first pack of the VOBU),
// then the audio frames that start before the next group. One pack per SCR slot, no slot left
// out, no buffer model. One line per pack, then a summary.
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/output_pin.h"
#include "disc-writer/dvd/mux/pack_writer.h"
#include "tools/dvd-probe/probe.h"
#include "tools/dvd-probe/video_stream.h"

namespace dvd_probe {
namespace {

// PES payloads of one stream gathered into its elementary stream, with their time stamps.
struct Elementary {
  uint32_t stream_code = 0;
  uint8_t sub_stream_id = 0;
  CBufferUtil bytes;
  struct Pes {
    int64_t es_offset, length, pts, dts;  // -1 without
  };
  std::vector<Pes> pes;
  void Add(const MPEG_PACKET_DATA& d, const uint8_t* payload, uint32_t length) {
    pes.push_back({bytes.Length(), length, d.has_pts ? d.pts : -1, d.has_dts ? d.dts : -1});
    bytes.Add(payload, length);
  }
};

struct Gop {
  int64_t start, end, i_picture;
  int64_t pts = -1, dts = -1;
};

struct Frame {
  int64_t start, size, pts;
};

class Packer {
 public:
  Packer(CPSPackWriter& writer, CPSMuxOutputPin& pin, CFileWriter& out) : writer_(writer), pin_(pin), out_(out) {}

  int32_t Pack(const char* kind, const PS_PACKET_DESC& d) {
    const uint64_t slot = writer_.SlotCount();
    int32_t r = writer_.MakePack();
    if (r == kMuxOk && d.stream_id == 0xBF) r = writer_.MakeSystem(1, 1);
    const uint32_t room = d.stream ? writer_.PayloadRoom(d.stream, d.has_pts, d.has_dts, writer_.NeedsPSTDExtension(d.stream)) : 0;
    if (r == kMuxOk) r = writer_.MakePacket(d);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (r == kMuxOk) r = pin_.DeliverBytes(&data, &length);
    if (r == kMuxOk) r = out_.Write(data, length);
    if (r != kMuxOk) return r;
    quarn::Dictionary line{{"slot", static_cast<int64_t>(slot)}, {"kind", kind}, {"stream", int64_t{d.stream_id}},
                           {"payload", int64_t{d.payload_length}}, {"leftover", int64_t{room - d.payload_length}}};
    if (d.stream_id == 0xBF) line["leftover"] = int64_t{0};
    if (d.has_pts) line["pts"] = d.pts;
    if (d.has_dts) line["dts"] = d.dts;
    emit(line);
    return kMuxOk;
  }

 private:
  CPSPackWriter& writer_;
  CPSMuxOutputPin& pin_;
  CFileWriter& out_;
};

}  // namespace

int packs_command(const std::vector<std::string>& args) {
  std::string in, out;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--in") in = args[i + 1];
    else if (args[i] == "--out") out = args[i + 1];
    else return 2;
  }
  if (in.empty() || out.empty() || args.size() != 4) return 2;

  // The two streams of SRC.
  Elementary video, audio;
  PsVisitor visit;
  visit.packet = [&](int64_t, const MPEG_PACKET_DATA& d, const uint8_t* packet) {
    const uint32_t code = d.stream_code;
    const uint8_t* payload = packet + d.header_length;
    const uint32_t length = d.packet_length - d.header_length;
    if (code >= 0x1E0 && code <= 0x1EF && (!video.stream_code || video.stream_code == code)) {
      video.stream_code = code;
      video.Add(d, payload, length);
    }
    const bool mpa = code >= 0x1C0 && code <= 0x1DF;
    const bool ac3 = code == kPrivateStream1Code && d.first_payload_byte >= 0x80 && d.first_payload_byte <= 0x87;
    const uint8_t sub = ac3 ? d.first_payload_byte : 0;
    if ((mpa || ac3) && (!audio.stream_code || (audio.stream_code == code && audio.sub_stream_id == sub))) {
      audio.stream_code = code;
      audio.sub_stream_id = sub;
      audio.Add(d, payload + d.private_header_length, length - d.private_header_length);
    }
  };
  int32_t r = walk_program_stream(in, visit);
  if (r != kMuxOk) return failed("program stream", r);
  if (!video.stream_code || !audio.stream_code) return failed("no video or no MPEG audio or AC-3 stream", -50);
  const bool ac3 = audio.stream_code == kPrivateStream1Code;

  // Groups of pictures: from the sequence header before a group (or the group) to the next.
  std::vector<Gop> gops;
  std::vector<int64_t> pictures;
  int64_t sequence_at = -1;
  VideoWalker walker([&](const VideoWalker::Unit& u) {
    if (u.code == kSequenceHeaderCode && sequence_at < 0) sequence_at = u.offset;
    if (u.code == kGroupStartCode) {
      const int64_t start = gops.empty() ? 0 : sequence_at >= 0 ? sequence_at : u.offset;
      if (!gops.empty()) gops.back().end = start;
      gops.push_back({start, -1, -1});
      sequence_at = -1;
    }
    if (u.code == kPictureStartCode) {
      pictures.push_back(u.offset);
      sequence_at = -1;
      if (!gops.empty() && gops.back().i_picture < 0 && u.picture.picture_coding_type == 1) gops.back().i_picture = u.offset;
    }
  });
  walker.Feed(video.bytes.Data(), video.bytes.Length());
  walker.Finish();
  if (gops.empty()) return failed("no group of pictures", -50);
  gops.back().end = video.bytes.Length();
  // A PES packet's time stamps belong to the first picture that starts in it.
  std::map<int64_t, std::pair<int64_t, int64_t>> stamps;
  size_t next_picture = 0;
  for (const Elementary::Pes& p : video.pes) {
    while (next_picture < pictures.size() && pictures[next_picture] < p.es_offset) ++next_picture;
    if (p.pts >= 0 && next_picture < pictures.size() && pictures[next_picture] < p.es_offset + p.length)
      stamps[pictures[next_picture]] = {p.pts, p.dts >= 0 ? p.dts : p.pts};
  }
  for (Gop& g : gops)
    if (stamps.count(g.i_picture)) std::tie(g.pts, g.dts) = stamps[g.i_picture];

  // Audio frames, each with its PTS: SRC's for the first frame that starts in a PES packet,
  // counted on by frame durations for the others.
  std::vector<Frame> frames;
  {
    const uint8_t* p = audio.bytes.Data();
    const int64_t n = audio.bytes.Length();
    size_t next_pes = 0;
    double pts = -1, duration = 0;
    for (int64_t i = 0; i + 4 <= n;) {
      int64_t size = 0;
      uint32_t fs = 0, samples = 0;
      if (ac3) {
        _MPB_ST_DOLBY_AC3_INFO info{};
        if (p[i] == 0x0B && p[i + 1] == 0x77 && info.SetFromStream(p + i, static_cast<uint32_t>(n - i)) == 0) {
          size = info.FrameSize();
          fs = info.SamplingFrequency();
          samples = 1536;
        }
      } else {
        aud_info f{};
        if (NS_MPEGAUDIO::ParseMpegAudioHeader(p + i, static_cast<uint32_t>(n - i), &f) == 0) {
          size = NS_MPEGAUDIO::GetMpegAudioFrameLength(f);
          fs = NS_MPEGAUDIO::SamplingFrequency(f);
          samples = NS_MPEGAUDIO::dwSamplesPerFrame[f.layer];
        }
      }
      if (size <= 0 || i + size > n) {
        ++i;
        continue;
      }
      duration = 90000.0 * samples / fs;
      while (next_pes < audio.pes.size() && audio.pes[next_pes].es_offset + audio.pes[next_pes].length <= i) ++next_pes;
      bool stamped = false;
      if (next_pes < audio.pes.size() && audio.pes[next_pes].pts >= 0 && audio.pes[next_pes].es_offset <= i) {
        // The first frame that starts in this packet.
        const bool first = frames.empty() || frames.back().start < audio.pes[next_pes].es_offset;
        if (first) {
          pts = static_cast<double>(audio.pes[next_pes].pts);
          stamped = true;
        }
      }
      if (!stamped && pts >= 0) pts += duration;
      frames.push_back({i, size, pts < 0 ? -1 : std::llround(pts)});
      i += size;
    }
  }

  const int64_t video_bytes = video.bytes.Length(), audio_bytes = audio.bytes.Length();

  // The output: the pin the pack writer writes into, drained into OUT after each pack.
  // OUT is written anew; only a regular file is replaced (a device such as /dev/null is written).
  struct stat st {};
  if (lstat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) CFWDeleteFile(out.c_str());
  CFileWrapper out_file(CFSSpec(out), CFileWrapper::kWrite);
  CFileWriter out_writer(&out_file, &r);
  if (r != kMuxOk) return failed("output", r);
  CPSMuxOutputPin pin(&r);
  if (r != kMuxOk) return failed("output pin", r);
  CMuxCoreFileWriter core(pin.Stream(), &r);
  CPSPackWriter writer;
  if (r != kMuxOk || (r = writer.InitPackWriter(ETM_ENCTYP_DVDVR, &core)) != kMuxOk) return failed("pack writer", r);

  CFileWrapper video_stream(&video.bytes), audio_stream(&audio.bytes);
  PlainVideoStream video_util(&video_stream, &r);
  if (r != kMuxOk) return failed("video stream", r);
  int32_t counter = 0;
  uint32_t consumed = UINT32_MAX;
  stMultiPlexInputFile audio_input(nullptr, &audio_stream, ac3 ? MPB_MPINPUT_AC3 : MPB_MPINPUT_MPEGAUDIO,
                                   ETM_ENCTYP_DVDVR, ac3 ? audio.sub_stream_id - 0x80u : (audio.stream_code & 0x1F));
  std::unique_ptr<CAudioUtil> audio_util(
      CreateAudioUtil(&audio_input, ac3 ? ETM_AUDFMT_AC3 : ETM_AUDFMT_MPEG1, &counter, &consumed, &r));
  if (!audio_util || r != kMuxOk) return failed("audio stream", r);

  Packer packer(writer, pin, out_writer);
  const uint32_t audio_id = ac3 ? 0xBD : audio.stream_code & 0xFF;
  int64_t audio_done = 0;  // audio bytes out so far
  size_t next_frame = 0;
  for (size_t g = 0; g < gops.size(); ++g) {
    PS_PACKET_DESC rdi;
    rdi.stream_id = 0xBF;
    rdi.opens_vobu = true;
    if ((r = packer.Pack("rdi", rdi)) != kMuxOk) return failed("rdi pack", r);

    const Gop& gop = gops[g];
    const bool stamped = gop.pts >= 0 && gop.i_picture >= 0;
    for (int64_t o = gop.start; o < gop.end;) {
      PS_PACKET_DESC d;
      d.stream_id = video.stream_code & 0xFF;
      d.stream = &video_util;
      const bool ext = writer.NeedsPSTDExtension(&video_util);
      const int64_t with = writer.PayloadRoom(&video_util, true, true, ext);
      const int64_t without = writer.PayloadRoom(&video_util, false, false, ext);
      if (stamped && gop.i_picture >= o && gop.i_picture < o + with) {
        d.has_pts = d.has_dts = true;
        d.pts = gop.pts;
        d.dts = gop.dts;
        d.payload_length = static_cast<uint32_t>(std::min(with, gop.end - o));
      } else {
        int64_t n = std::min(without, gop.end - o);
        // The I-picture must start in a pack that carries its time stamps.
        if (stamped && gop.i_picture > o && gop.i_picture < o + n) n = gop.i_picture - o;
        d.payload_length = static_cast<uint32_t>(n);
      }
      d.gop_in_payload = o == gop.start;
      if ((r = packer.Pack("video", d)) != kMuxOk) return failed("video pack", r);
      o += d.payload_length;
    }

    // The audio frames that start before the next group's I-picture (all that are left after
    // the last group), with any bytes between them.
    const bool last = g + 1 == gops.size();
    size_t end_frame = next_frame;
    while (end_frame < frames.size() &&
           (last || gops[g + 1].pts < 0 || frames[end_frame].pts < 0 || frames[end_frame].pts < gops[g + 1].pts))
      ++end_frame;
    const int64_t span_end = last || end_frame >= frames.size() ? audio_bytes : frames[end_frame].start;
    for (int64_t o = audio_done; o < span_end;) {
      PS_PACKET_DESC d;
      d.stream_id = audio_id;
      d.sub_stream_id = audio.sub_stream_id;
      d.stream = audio_util.get();
      const bool ext = writer.NeedsPSTDExtension(audio_util.get());
      const int64_t with = writer.PayloadRoom(audio_util.get(), true, false, ext);
      const int64_t without = writer.PayloadRoom(audio_util.get(), false, false, ext);
      while (next_frame < frames.size() && frames[next_frame].start < o) ++next_frame;
      const bool starts = next_frame < frames.size() && frames[next_frame].start < span_end;
      int64_t n = 0;
      if (starts && frames[next_frame].start < o + with && frames[next_frame].pts >= 0) {
        d.has_pts = true;
        d.pts = frames[next_frame].pts;
        n = std::min(with, span_end - o);
      } else {
        n = std::min(without, span_end - o);
        // A frame must start in a pack that carries its PTS.
        if (starts && frames[next_frame].pts >= 0 && frames[next_frame].start > o && frames[next_frame].start < o + n)
          n = frames[next_frame].start - o;
      }
      d.payload_length = static_cast<uint32_t>(n);
      uint32_t headers = 0;
      for (size_t f = next_frame; f < frames.size() && frames[f].start < o + n; ++f) ++headers;
      d.frame_headers = headers;
      d.first_access_unit = headers ? static_cast<uint32_t>(1 + frames[next_frame].start - o) : 0;
      if ((r = packer.Pack("audio", d)) != kMuxOk) return failed("audio pack", r);
      o += n;
      audio_done = o;
    }
    next_frame = end_frame;
  }
  if ((r = out_writer.Flush()) != kMuxOk) return failed("output", r);
  emit({{"packs", static_cast<int64_t>(writer.PackCount())},
        {"gops", static_cast<int64_t>(gops.size())},
        {"video_bytes", video_bytes},
        {"audio_bytes", audio_bytes},
        {"audio_frames", static_cast<int64_t>(frames.size())}});
  return 0;
}

}  // namespace dvd_probe
