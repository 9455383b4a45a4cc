// dvd-probe headers FILE: the packs, system headers and PES packets of a program stream (or
// nothing of these for an elementary video stream), and the sequence headers, groups of
// pictures and pictures of its first video stream, each as the parsers read it.
#include <cstdio>

#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/file_wrapper.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {
namespace {

// Turns one unit from the walker into an output line. A negative stream_id means there is no
// enclosing program stream, and the key is then left out instead of printed as -1.
quarn::Dictionary unit_line(const VideoWalker::Unit& u, int64_t stream_id) {
  quarn::Dictionary line{{"es_pos", u.offset}};
  if (stream_id >= 0) line["stream_id"] = stream_id;
  if (u.code == kSequenceHeaderCode) {
    const SEQEXT_INFO& s = u.sequence;
    line["item"] = "sequence_header";
    line["version"] = int64_t{s.version};
    line["horizontal_size"] = int64_t{s.horizontal_size};
    line["vertical_size"] = int64_t{s.vertical_size};
    line["aspect_ratio_code"] = int64_t{s.aspect_ratio_code};
    line["display_width"] = int64_t{s.display_width};
    line["display_height"] = int64_t{s.display_height};
    line["frame_rate_code"] = int64_t{s.frame_rate_code};
    line["frame_rate"] = static_cast<double>(s.frame_rate);
    line["picture_period"] = int64_t{s.picture_period};
    line["bit_rate"] = int64_t{s.bit_rate};
    line["vbv_buffer_size"] = int64_t{s.vbv_buffer_size};
    line["header_length"] = int64_t{s.header_length};
    line["profile_and_level_indication"] = int64_t{s.profile_and_level_indication};
    line["progressive_sequence"] = int64_t{s.progressive_sequence};
    line["chroma_format"] = int64_t{s.chroma_format};
    line["low_delay"] = int64_t{s.low_delay};
  } else if (u.code == kPictureStartCode) {
    const PICEXT_INFO& p = u.picture;
    line["item"] = "picture";
    line["temporal_reference"] = int64_t{p.temporal_reference};
    line["picture_coding_type"] = int64_t{p.picture_coding_type};
    line["vbv_delay"] = int64_t{p.vbv_delay};
    line["picture_structure"] = int64_t{p.picture_structure};
    line["top_field_first"] = int64_t{p.top_field_first};
    line["repeat_first_field"] = int64_t{p.repeat_first_field};
    line["progressive_frame"] = int64_t{p.progressive_frame};
  } else {
    // Whatever is neither a sequence header nor a picture is labelled a group of pictures, so a
    // further kind of unit from the walker would need a branch of its own.
    line["item"] = "group_of_pictures";
  }
  return line;
}

// An elementary video stream: its units alone.
int elementary(const std::string& path) {
  CFileWrapper file(CFSSpec(path), CFileWrapper::kRead);
  int32_t r = file.Active();
  if (r != kMuxOk) return failed("open", r);
  CFileReader reader(&file, &r);
  VideoWalker walker([](const VideoWalker::Unit& u) { emit(unit_line(u, -1)); });
  std::vector<uint8_t> chunk(1 << 20);
  for (;;) {
    uint32_t got = 0;
    if ((r = reader.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), &got)) != kMuxOk) return failed("read", r);
    walker.Feed(chunk.data(), got);
    // A read shorter than the 1 MiB buffer marks the end. The test follows Feed so that the last,
    // partial chunk is still parsed: 2.5 MiB takes two full reads and a half one, while exactly 2
    // MiB needs a third read to end.
    if (got < chunk.size()) break;
  }
  walker.Finish();
  return 0;
}

}  // namespace

int headers_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  const std::string& path = args[0];
  uint8_t first[4] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    const size_t n = std::fread(first, 1, 4, f);
    std::fclose(f);
    // 00 00 01 B3 is the start code of an MPEG video sequence header, so the file is bare video.
    // Other beginnings, a file under four bytes and one that cannot be opened go on to the program
    // stream walk, whose result then decides the exit status.
    if (n == 4 && first[0] == 0 && first[1] == 0 && first[2] == 1 && first[3] == 0xB3) return elementary(path);
  }
  // The walker's callback holds video_id by reference, so its lines carry the id chosen later,
  // when the first video packet arrives. One walker serves the whole file because a unit may span
  // packets.
  int64_t video_id = -1;
  VideoWalker walker([&](const VideoWalker::Unit& u) { emit(unit_line(u, video_id)); });
  PsVisitor visit;
  visit.pack = [](int64_t pos, const MPEG_PACK_DATA& p) {
    emit({{"item", "pack"}, {"pos", pos}, {"header_length", int64_t{p.header_length}}, {"scr", p.scr},
          {"scr_extension", int64_t{p.scr_extension}}, {"mux_rate", int64_t{p.mux_rate}}, {"kind", int64_t{p.kind}}});
  };
  visit.system_header = [](int64_t pos, const SYSTEM_HEADER_DATA& s) {
    emit({{"item", "system_header"}, {"pos", pos}, {"header_length", int64_t{s.header_length}}});
  };
  visit.packet = [&](int64_t pos, const MPEG_PACKET_DATA& d, const uint8_t* packet) {
    quarn::Dictionary line{{"item", "pes"},
                           {"pos", pos},
                           {"stream_id", int64_t{d.stream_code & 0xFF}},
                           {"packet_length", int64_t{d.packet_length}},
                           {"header_length", int64_t{d.header_length}}};
    if (d.stream_code == kPrivateStream1Code) {
      line["sub_stream_id"] = int64_t{d.first_payload_byte};
      line["private_header_length"] = int64_t{d.private_header_length};
    }
    // Time stamps are printed only when the packet has them, so a missing key differs from a stamp
    // of 0.
    if (d.has_pts) line["pts"] = d.pts;
    if (d.has_dts) line["dts"] = d.dts;
    emit(line);
    const int64_t id = d.stream_code & 0xFF;
    // The first id from 0xE0 to 0xEF wins. If that is 0xE0, packets of 0xE1 still get their pes
    // line but are not fed to the walker.
    if (id >= 0xE0 && id <= 0xEF && (video_id < 0 || video_id == id)) {
      // Set before Feed, which can call back at once and print this id.
      video_id = id;
      // Both lengths count from the packet's start: with packet_length 2034 and header_length 14,
      // 2020 bytes are fed from offset 14. The header must not be longer than the packet, or the
      // difference is no valid size.
      walker.Feed(packet + d.header_length, d.packet_length - d.header_length);
    }
  };
  const int32_t r = walk_program_stream(path, visit);
  // Runs even when the walk failed, so the walker is finished before the error is reported.
  walker.Finish();
  return r == kMuxOk ? 0 : failed("program stream", r);
}

}  // namespace dvd_probe
