// cut-probe: the stream cutter and its GOP collector from the command line, one JSON object a
// line on standard output, numbers decimal.
//
//   cut-probe gops FILE [--packet-size 188|192]
//   cut-probe cut FILE --ranges MS-MS[,MS-MS...] --out OUT [--open-end] [--chunk BYTES]
//                 [--progress T,K,WS] [--setting ITEM=VALUE...]
//
// gops runs the GOP collector over FILE and prints a line per finished GOP: {"start","end"}
// (90 kHz, time-stamp discontinuities removed), "bytes", "packets", "pat", "pmt", "pcr", "sit"
// (whether it carries the table packets seen before it) and "frame" (3003 or 1502).
// cut drives CStreamCutter as the move chain does (SetTimeList, SetProgressParams with kept
// weight 200,000, CutStream per chunk of default 640 x 3008 bytes, FlushAllData) and writes
// what it hands out to OUT; --open-end makes the last range end TIME_NONE; --setting passes
// items 1 to 3 to the time-list filter underneath. A line per chunk {"in_ms","out_ms",
// "progress","bytes"}, last {"kept":[[s,e]...],"removed":[[s,e]...],"status","dits"} (dits:
// the DIT blocks in OUT). Exit status 0, 1 when the cutter fails, 2 for a bad command line or
// an unreadable file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/move/cutter/gop_collector.h"
#include "disc-writer/move/cutter/stream_cutter.h"
#include "disc-writer/move/cutter/time_list_filter.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "cut-probe: %s\n"
               "usage: cut-probe gops FILE [--packet-size 188|192]\n"
               "       cut-probe cut FILE --ranges MS-MS[,MS-MS...] --out OUT [--open-end] [--chunk BYTES]\n"
               "                 [--progress T,K,WS] [--setting ITEM=VALUE...]\n",
               why.c_str());
  return 2;
}

bool number(const std::string& text, int64_t* out, int64_t low, int64_t high) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = s.find(c, at)) != std::string::npos; at = next + 1) parts.push_back(s.substr(at, next - at));
  parts.push_back(s.substr(at));
  return parts;
}

std::string units(const TLF_LIB::_TLF_TIME_LIST* list) {
  std::string s = "[";
  for (uint32_t i = 0; list && i < list->count; ++i)
    s += (i ? ",[" : "[") + std::to_string(list->items[i].start) + "," + std::to_string(list->items[i].end) + "]";
  return s + "]";
}

int gops(const std::vector<uint8_t>& data, int64_t size) {
  TLF_LIB::CGOPDataContainer c;
  auto take = [&] {
    const uint8_t* b = nullptr;
    uint32_t n = 0;
    int64_t start = 0, end = 0;
    TLF_LIB::_stGOPPATPMTData t;
    c.GetGOPData(&b, &n, &start, &end, &t);
    if (!n) return;
    std::printf("{\"start\":%lld,\"end\":%lld,\"bytes\":%u,\"packets\":%u,\"pat\":%s,\"pmt\":%s,\"pcr\":%s,\"sit\":%s,"
                "\"frame\":%u}\n",
                static_cast<long long>(start), static_cast<long long>(end), n, n / 188, t.pat_length ? "true" : "false",
                t.pmt_length ? "true" : "false", t.pcr_length ? "true" : "false", t.sit_length ? "true" : "false",
                c.frame_duration());
  };
  const size_t skip = static_cast<size_t>(size) - 188;
  for (size_t at = 0; at + static_cast<size_t>(size) <= data.size(); at += static_cast<size_t>(size)) {
    const int32_t r = c.InputData(data.data() + at + skip, 188, false);
    if (r == TLF_LIB::kTlfNoMemory) return 1;
    take();
  }
  c.InputData(nullptr, 0, true);
  take();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("a mode and a file are needed");
  const std::string mode = argv[1], path = argv[2];
  if (mode != "gops" && mode != "cut") return usage("unknown mode " + mode);
  int64_t size = 188, chunk = 640 * 3008;
  std::string out_path;
  bool open_end = false, progress = false;
  std::vector<QV_STRMCUT_DURATION> ranges;
  QV_STRMCUT_PROGRESS_PARAMS params{0, 0, 200000, 0};
  std::vector<std::pair<int64_t, int64_t>> settings;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = v != nullptr;
    if (a == "--open-end" && mode == "cut") {
      open_end = true;
      continue;
    } else if (a == "--packet-size" && mode == "gops") {
      ok = ok && number(v, &size, 188, 192) && (size == 188 || size == 192);
    } else if (a == "--chunk" && mode == "cut") {
      ok = ok && number(v, &chunk, 1, 1 << 30);
    } else if (a == "--out" && mode == "cut" && v) {
      out_path = v;
    } else if (a == "--ranges" && mode == "cut" && v) {
      for (const std::string& r : split(v, ',')) {
        const auto se = split(r, '-');
        int64_t s = 0, e = 0;
        ok = ok && se.size() == 2 && number(se[0], &s, 0, TLF_LIB::TLF_TIME_NONE) &&
             number(se[1], &e, 0, TLF_LIB::TLF_TIME_NONE);
        ranges.push_back({s, e});
      }
    } else if (a == "--progress" && mode == "cut" && v) {
      const auto p = split(v, ',');
      ok = ok && p.size() == 3 && number(p[0], &params.totalTime, 0, INT64_MAX / 400000) &&
           number(p[1], &params.keptTime, 0, INT64_MAX / 400000) && number(p[2], &params.skippedWeight, 0, 1 << 30);
      progress = true;
    } else if (a == "--setting" && mode == "cut" && v) {
      const auto p = split(v, '=');
      int64_t item = 0, value = 0;
      ok = ok && p.size() == 2 && number(p[0], &item, 1, 3) && number(p[1], &value, 0, 1);
      settings.push_back({item, value});
    } else {
      return usage("bad option " + a);
    }
    if (!ok) return usage("bad value for " + a);
    ++i;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return usage("cannot read " + path);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (mode == "gops") return gops(data, size);

  if (ranges.empty() || out_path.empty()) return usage("cut needs --ranges and --out");
  if (open_end) ranges.back().end = TLF_LIB::TLF_TIME_NONE;
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  if (!out) return usage("cannot write " + out_path);
  HRESULT hr = S_OK;
  CStreamCutter cutter(nullptr, &hr);
  if (hr != S_OK) return 1;
  cutter.SetTimeList(static_cast<uint32_t>(ranges.size()), ranges.data());
  for (const auto& [item, value] : settings)
    TLF_setConfigure(cutter.filter(), static_cast<uint32_t>(item), static_cast<uint64_t>(value), 0);
  if (progress) cutter.SetProgressParams(&params);
  uint64_t dits = 0;
  auto write = [&](const uint8_t* o, uint32_t n) {
    for (uint32_t k = 0; k + 188 <= n; k += 188) {
      const uint8_t* p = o + k;
      if (((p[1] & 0x1F) << 8 | p[2]) == 0x001E && (p[3] & 0x30) == 0x20 && p[4] && (p[5] & 0x80)) ++dits;
    }
    return n == 0 || std::fwrite(o, 1, n, out) == n;
  };
  int status = 0;
  for (size_t at = 0; at < data.size() && status == 0; at += static_cast<size_t>(chunk)) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(chunk), data.size() - at));
    uint8_t* o = nullptr;
    uint32_t length = 0;
    if (cutter.CutStream(data.data() + at, n, &o, &length) != S_OK) status = 1;
    if (!write(o, length)) status = 1;
    uint32_t percent = 0;
    cutter.GetProgress(&percent);
    std::printf("{\"in_ms\":%lld,\"out_ms\":%lld,\"progress\":%u,\"bytes\":%u}\n",
                static_cast<long long>(cutter.input_position()), static_cast<long long>(cutter.output_position()),
                percent, length);
  }
  uint8_t* o = nullptr;
  uint32_t length = 0;
  if (status == 0 && (cutter.FlushAllData(&o, &length) != S_OK || !write(o, length))) status = 1;
  if (std::fclose(out) != 0) status = 1;
  TLF_LIB::_TLF_TIME_LIST* kept = nullptr;
  TLF_LIB::_TLF_TIME_LIST* removed = nullptr;
  TLF_getTimeList(cutter.filter(), TLF_LIB::TLF_TIMELIST_KEPT, &kept);
  TLF_getTimeList(cutter.filter(), TLF_LIB::TLF_TIMELIST_REMOVED, &removed);
  std::printf("{\"kept\":%s,\"removed\":%s,\"status\":%u,\"dits\":%llu}\n", units(kept).c_str(), units(removed).c_str(),
              TLF_getStatus(cutter.filter()), static_cast<unsigned long long>(dits));
  return status;
}
