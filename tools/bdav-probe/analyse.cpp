// bdav-probe analyse CLIP [--mode 0|1|2|3] [--collect 0|1|2] [--interval N] [--chunk N]
//
// Makes the BDAVS_ calls in their order, feeding CLIP in chunks of N bytes (196,608 by
// default), and prints one JSON object a line: each STC sequence, each of its video and audio
// streams and each entry point, then a summary:
//   {"seq","spn_start","spn_end","pts_start","pts_end","leading_gap","trailing_gap",
//    "main_video_pid","pcr_pid","pmt_pid","tsid","program","rate","pmt_versions"}
//   {"seq","pid","type","width","height","format","frame_rate","aspect","progressive",
//    "bit_rate","user_data","entries","pts_breaks"}
//   {"seq","pid","type","tag","frequency","channels"}
//   {"seq","pid","pts","dts","spn","i_end_video","i_end_all"}
//   {"packets","sequences","3d","tu_notes"}
// Source packet numbers count packets of the clip's length (192, or 188 for plain transport
// packets). A failing call prints {"call","code"} and exits 3; exit 2 for a bad command line or
// an unreadable clip.
#include "tools/bdav-probe/analyse.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


namespace {

// Feeds a clip through the stream-analysis library in chunks and prints the result as JSON lines.
// bdav_probe_analyse checks the options, loads the function table and calls analyse_clip, which
// creates the handle, configures it, passes the file through, signals the end and fetches the
// result. Failures travel back in ClipAnalysis: a library call leaves its name and code and leads
// to status 3, an unreadable file leaves a reason and leads to status 2. The result is printed
// while the handle that owns it is still alive.
int usage(const std::string& why) {
  std::fprintf(stderr,
               "bdav-probe: %s\n"
               "usage: bdav-probe analyse CLIP [--mode 0|1|2|3] [--collect 0|1|2] [--interval N] [--chunk N]\n",
               why.c_str());
  return 2;
}

// Accepts a decimal number that fills the whole text and lies within low and high, both included.
// A null text, as for an option without a value, is refused, and *out changes only on success.
bool number(const char* text, uint64_t low, uint64_t high, uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // refuse a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

int failed(const char* call, int32_t code) {
  std::printf("{\"call\":\"%s\",\"code\":%d}\n", call, code);
  std::fprintf(stderr, "bdav-probe: %s returned %d\n", call, code);
  return 3;
}

// Builds one member with its trailing comma, so that calls can be strung together in a printf;
// last leaves the comma off before the closing brace.
std::string j(const char* key, int64_t value, bool last = false) {
  return "\"" + std::string(key) + "\":" + std::to_string(value) + (last ? "" : ",");
}

}  // namespace

// seek is a borrowed pointer, so the function table must outlive this object. The handle stays
// null if no create call was made.
ClipAnalysis::~ClipAnalysis() {
  if (handle && seek) seek->deleteHandle(handle);
}

// After the first failure ok stays false and the remaining library calls are skipped, but the file
// is still closed. The handle is left to the destructor of *out in either case. *out should be
// fresh, since the create call writes over its handle.
bool analyse_clip(const _BDAV_AUTHORING_LIB::CLibFunc& seek, const std::string& path, const _BDAVS_CONFIGURE& config,
                  size_t chunk, ClipAnalysis* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    out->why = "cannot open " + path;
    return false;
  }
  out->seek = &seek;
  // Records the failing call and returns false, so its result can be assigned straight to ok.
  auto fail = [&](const char* call, int32_t code) {
    out->call = call;
    out->code = code;
    return false;
  };
  int32_t r = seek.createSeekHdl(&out->handle);
  bool ok = r == 0 || fail("BDAVS_createSeekHdl", r);
  // config is const, so the library is given a pointer to a local copy.
  _BDAVS_CONFIGURE c = config;
  if (ok && (r = seek.setConfigure(out->handle, 1, &c, 0)) != 0) ok = fail("BDAVS_setConfigure", r);
  if (ok && (r = seek.detectConfigure(out->handle)) != 0) ok = fail("BDAVS_detectConfigure", r);
  std::vector<uint8_t> buffer(chunk);
  bool first = true;
  while (ok) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    if (n == 0) break;
    // Plain transport packets start with the sync byte 0x47, while 192-byte packets carry 4 bytes
    // ahead of it. If both positions hold 0x47 the clip counts as 192, because a prefix may start
    // with that value by chance. A first read under 5 bytes keeps the default of 192.
    if (first && n > 4) out->packet = buffer[0] == 0x47 && buffer[4] != 0x47 ? 188 : 192;
    first = false;
    if ((r = seek.seekStream(out->handle, buffer.data(), static_cast<uint32_t>(n), 0)) != 0) ok = fail("BDAVS_seekStream", r);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  if (ok && std::ferror(f)) {
    out->why = "cannot read " + path;
    ok = false;
  }
  std::fclose(f);
  // The null buffer with a last argument of 1 marks the end of the stream. It must come after all
  // the data and before getProperty.
  if (ok && (r = seek.seekStream(out->handle, nullptr, 0, 1)) != 0) ok = fail("BDAVS_seekStream", r);
  if (ok && (r = seek.getProperty(out->handle, &out->info)) != 0) ok = fail("BDAVS_getProperty", r);
  // Success without a result is turned into a failure with code -1, so a true return guarantees a
  // non-null info.
  if (ok && !out->info) ok = fail("BDAVS_getProperty", -1);
  return ok;
}

int bdav_probe_analyse(int argc, char** argv) {
  if (argc < 3) return usage("analyse needs a clip");
  const std::string path = argv[2];
  // 196608 is 1024 packets of 192 bytes. A chunk need not be a multiple of the packet length.
  uint64_t mode = 0, collect = 0, interval = 0, chunk = 196608;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    // The upper limits keep each value within the 32-bit casts made later. --chunk starts at 1
    // because an empty buffer would make the first read look like the end of the file.
    if (a == "--mode") ok = number(value, 0, 3, &mode);
    else if (a == "--collect") ok = number(value, 0, 2, &collect);
    else if (a == "--interval") ok = number(value, 0, 0xFFFFFFFF, &interval);
    else if (a == "--chunk") ok = number(value, 1, 64u << 20, &chunk);
    else return usage("unknown option " + a);
    if (!ok) return usage("bad value for " + a);
    ++i;
  }
  _BDAV_AUTHORING_LIB::CLibFunc seek;
  if (const int32_t r = seek.DyncLoadSeekLib(); r != 0) return failed("DyncLoadSeekLib", r);
  _BDAVS_CONFIGURE config{static_cast<uint32_t>(collect), static_cast<uint32_t>(mode), static_cast<uint32_t>(interval)};
  // Declared after seek, so it is destroyed first and its destructor can still call through the
  // table.
  ClipAnalysis clip;
  int status = 0;
  // A null call means that the file, not the library, was at fault, and why holds the reason.
  if (!analyse_clip(seek, path, config, chunk, &clip)) status = clip.call ? failed(clip.call, clip.code) : usage(clip.why);
  const _BDAVS_ATC_STREAM_INFO* info = clip.info;
  const uint32_t packet = clip.packet;
  if (status == 0 && info) {
    for (size_t s = 0; s < info->stc.size(); ++s) {
      const _BDAVS_STC_STREAM_INFO& q = info->stc[s];
      const int64_t seq = static_cast<int64_t>(s);
      // Positions are byte offsets, and dividing by the packet length gives packet numbers: offset
      // 1920 in a 192-byte clip is packet 10.
      std::printf("{%s%s%s%s%s%s%s%s%s%s%s%s%s%s}\n", j("seq", seq).c_str(), j("spn_start", q.start_position / packet).c_str(),
                  j("spn_end", q.end_position / packet).c_str(), j("pts_start", q.presentation_start).c_str(),
                  j("pts_end", q.presentation_end).c_str(), j("leading_gap", q.leading_gap).c_str(),
                  j("trailing_gap", q.trailing_gap).c_str(), j("main_video_pid", q.main_video_PID).c_str(),
                  j("pcr_pid", q.PCR_PID).c_str(), j("pmt_pid", q.PMT_PID).c_str(), j("tsid", q.transport_stream_id).c_str(),
                  j("program", q.program_number).c_str(), j("rate", q.recording_rate).c_str(),
                  j("pmt_versions", static_cast<int64_t>(q.program_maps.size()), true).c_str());
      for (const _BDAVS_VIDEO_STREAM_INFO& v : q.video) {
        std::printf("{%s%s%s%s%s%s%s%s%s%s%s%s%s}\n", j("seq", seq).c_str(), j("pid", v.PID).c_str(),
                    j("type", v.stream_coding_type).c_str(), j("width", v.horizontal_size).c_str(),
                    j("height", v.vertical_size).c_str(), j("format", v.video_format).c_str(),
                    j("frame_rate", v.frame_rate).c_str(), j("aspect", v.aspect_ratio).c_str(),
                    j("progressive", v.progressive).c_str(), j("bit_rate", v.bit_rate).c_str(),
                    j("user_data", v.user_data).c_str(), j("entries", static_cast<int64_t>(v.entries.size())).c_str(),
                    j("pts_breaks", static_cast<int64_t>(v.pts_breaks.size()), true).c_str());
      }
      for (const _BDAVS_AUDIO_STREAM_INFO& a : q.audio)
        std::printf("{%s%s%s%s%s%s}\n", j("seq", seq).c_str(), j("pid", a.PID).c_str(),
                    j("type", a.stream_coding_type).c_str(), j("tag", a.component_tag).c_str(),
                    j("frequency", a.sampling_frequency).c_str(), j("channels", a.channels, true).c_str());
      // A second pass over the video streams, so that entry points follow all the stream lines of
      // their sequence.
      for (const _BDAVS_VIDEO_STREAM_INFO& v : q.video)
        for (const _BDAVS_ELEMENTARY_STREAM_NODE& e : v.entries)
          std::printf("{%s%s%s%s%s%s%s}\n", j("seq", seq).c_str(), j("pid", v.PID).c_str(), j("pts", e.PTS).c_str(),
                      j("dts", e.DTS).c_str(), j("spn", e.SPN).c_str(), j("i_end_video", e.I_end_video).c_str(),
                      j("i_end_all", e.I_end_all, true).c_str());
    }
    // Printed even if no sequence was found, so a successful run gives at least this line.
    std::printf("{%s%s%s%s}\n", j("packets", info->packet_count).c_str(),
                j("sequences", static_cast<int64_t>(info->stc.size())).c_str(), j("3d", info->flag_3d).c_str(),
                j("tu_notes", static_cast<int64_t>(info->tu_notes.size()), true).c_str());
  }
  return status;
}
