// dvd-probe vro STREAM [--copy OUT] [--buffer BYTES]
//                      [--ifo IN --add OUT [--as-cell] [--title T] [--channel N] [--start EPOCH]]
// One VRO analyser over STREAM as one VOB, fed in buffers of BYTES (a multiple of 2048; 32,768
// by default). --copy writes the analysed bytes (RDI packs completed, sequence headers
// rewritten) to OUT. One line per VOBU entry, then the attributes and the VOB's times. With
// --ifo, the VOB is added to the management information IN (as a new programme, or as a
// further cell of the last one) at the sector where IN's movie data ends, with the title, the
// channel number as item text "%03d" and the recording time EPOCH (now when not given), and
// the image is written to OUT.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "disc-writer/dvd/vrlib/vro_analyzer.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {
namespace {

quarn::Dictionary audio_line(const stVOB_AUDIO_STI& a) {
  return {{"coding_mode", a.coding_mode}, {"application_flag", a.application_flag},
          {"quantization_drc", a.quantization_drc}, {"fs", a.fs}, {"channels", a.channels},
          {"bitrate", a.bitrate}};
}

bool parse_number(const std::string& s, int64_t* out) {
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end) return false;
  *out = v;
  return true;
}

}  // namespace

int vro_command(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string stream = args[0];
  std::string copy, ifo_in, ifo_out, title;
  int64_t buffer = 32768, channel = 0xFFFF, start = -1;
  bool as_cell = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--as-cell") as_cell = true;
    else if (a == "--copy" && has_value) copy = args[++i];
    else if (a == "--ifo" && has_value) ifo_in = args[++i];
    else if (a == "--add" && has_value) ifo_out = args[++i];
    else if (a == "--title" && has_value) title = args[++i];
    else if (a == "--buffer" && has_value) {
      if (!parse_number(args[++i], &buffer) || buffer <= 0 || buffer % 2048) return 2;
    } else if (a == "--channel" && has_value) {
      if (!parse_number(args[++i], &channel) || channel < 0 || channel > 0xFFFF) return 2;
    } else if (a == "--start" && has_value) {
      if (!parse_number(args[++i], &start)) return 2;
    } else {
      return 2;
    }
  }
  if (ifo_in.empty() != ifo_out.empty()) return 2;

  std::ifstream in(stream, std::ios::binary);
  if (!in) return failed("read " + stream, -1);
  std::ofstream out;
  if (!copy.empty()) {
    out.open(copy, std::ios::binary | std::ios::trunc);
    if (!out) return failed("write " + copy, -1);
  }
  VOBU_ENT_mg entries;
  stVOB_STI sti{};
  std::unique_ptr<CVROAnalyzer> analyzer(NewVROAnalyzer());
  if (!analyzer) return failed("analyser", -1);
  analyzer->AnalyzeParams(&entries, &sti);
  std::vector<uint8_t> data(static_cast<size_t>(buffer));
  while (in) {
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (int32_t r = analyzer->AnalyzeVOB(data.data(), static_cast<uint32_t>(got))) return failed("analysis", r);
    if (out.is_open()) out.write(reinterpret_cast<const char*>(data.data()), got);
  }
  analyzer->SetLastEntry();
  if (out.is_open() && !out.flush()) return failed("write " + copy, -1);

  for (const VOBU_ENT_mg::Node* n = entries.First(); n; n = n->next)
    emit({{"vobu", n->number}, {"1stref_sz", n->first_ref_size}, {"vobu_pb_tm", n->playback_time}, {"vobu_sz", n->size}});
  emit({{"ast_ns", sti.AST_Ns},
        {"spst_ns", sti.SPST_Ns},
        {"video_compression_mode", sti.video_compression_mode},
        {"tv_system", sti.tv_system},
        {"aspect_ratio", sti.aspect_ratio},
        {"application_flag", sti.video_application_flag},
        {"line21_switch_1", sti.line21_switch_1},
        {"line21_switch_2", sti.line21_switch_2},
        {"video_resolution", sti.video_resolution},
        {"audio", quarn::Array{audio_line(sti.audio[0]), audio_line(sti.audio[1])}}});
  const _PTM_ s = analyzer->StartTime(), e = analyzer->EndTime();
  emit({{"vobu_ent_ns", entries.Count()},
        {"start", quarn::Array{int64_t{s.base}, int64_t{s.extension}}},
        {"end", quarn::Array{int64_t{e.base}, int64_t{e.extension}}}});
  if (ifo_in.empty()) return 0;

  std::vector<uint8_t> image;
  if (!read_whole(ifo_in, &image)) return failed("read " + ifo_in, -1);
  RTR_VMG vmg;
  if (int32_t r = vmg.SetRTR_VMG(image.data(), image.size())) return failed("management information", r);
  const stVOB_Info info{vmg.GetVR_MOVIE_SZ(), s, e};
  CDateTime when;
  if (start >= 0) {
    const time_t t = static_cast<time_t>(start);
    struct tm local {};
    localtime_r(&t, &local);
    when.year = static_cast<uint16_t>(local.tm_year + 1900);
    when.month = static_cast<uint8_t>(local.tm_mon + 1);
    when.day = static_cast<uint8_t>(local.tm_mday);
    when.hour = static_cast<uint8_t>(local.tm_hour);
    when.minute = static_cast<uint8_t>(local.tm_min);
    when.second = static_cast<uint8_t>(local.tm_sec);
  }
  RTR_VMG_Modifier modifier(&vmg);
  int32_t r = 0;
  if (as_cell) {
    r = modifier.AddVOB_Once_LastPGN(&entries, &sti, &info, when);
  } else {
    // The programme's texts: the title's first 64 bytes; the channel number as an item text.
    stADDTXTI text{};
    std::memcpy(text.text.title, title.data(), std::min<size_t>(title.size(), 64));
    if (channel != 0xFFFF) {
      text.text.item_text_flag = 1;
      text.text.first_code = 0x60;
      std::snprintf(text.text.first_text, sizeof text.text.first_text, "%03d", static_cast<int>(channel));
    }
    r = modifier.AddVOB_Once(&entries, &sti, &info, &text, when);
  }
  if (r) return failed("add", r);
  if (int status = write_image(vmg, ifo_out)) return status;
  emit({{"added", int64_t{vmg.M_VOBI_SRP_Ns}}, {"adr_ofs", int64_t{info.start_sector}}, {"size", vmg.GetSaveDataSize()}});
  return 0;
}

}  // namespace dvd_probe
