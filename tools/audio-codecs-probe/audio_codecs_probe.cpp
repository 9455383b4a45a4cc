// audio-codecs-probe MODE ...: drives the MPEG audio handle as the disc writer's filters do.
//   mp2 IN.pcm OUT.mp2 --rate R --channels 1|2 --mode 0|1|2|3 [--kbps N] [--crc 0|1] [--call-bytes N]
//   mpa-decode IN OUT.pcm [--call-bytes N]
//   resample IN.pcm OUT.pcm --in R --out R --channels 1|2 [--call-frames N]
//   aac IN OUT.pcm [--ts FILE.ts --pid N | --chunk N] [--mixdown 0|1] [--24bit] [--mpeg4-lc] ... (aac_mode.h)
//   ac3 IN.pcm OUT.ac3 --mode 0|1|2|7 [--lfe 0|1] [--channels N] ... (ac3_mode.h)
// PCM is interleaved 16-bit little-endian. Exit status 0 when every call succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"
#include "tools/audio-codecs-probe/aac_mode.h"
#include "tools/audio-codecs-probe/ac3_mode.h"

// Runs one codec mode per invocation: the input is read whole into memory, pushed through a codec
// handle in call-sized pieces, and each call is logged as a JSON line while its output goes to a
// file. The MPEG audio modes in this file share one course: parse the options after the two paths,
// create a handle, set its items, call MAF_detectConfigure, then loop over MAF_convert. The aac
// and ac3 modes are passed on to run_aac and run_ac3. The usage text goes with exit status 2,
// other failures with 1.
bool read_file(const char* path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

namespace {

// Goes to stderr so that stdout holds nothing but JSON lines, and returns 2 so that a caller can
// write return usage().
int usage() {
  std::fprintf(stderr,
               "usage: audio-codecs-probe mp2 IN.pcm OUT.mp2 --rate R --channels 1|2 --mode 0|1|2|3 [--kbps N] "
               "[--crc 0|1] [--call-bytes N]\n"
               "       audio-codecs-probe mpa-decode IN OUT.pcm [--call-bytes N]\n"
               "       audio-codecs-probe resample IN.pcm OUT.pcm --in R --out R --channels 1|2 [--call-frames N]\n"
               "       audio-codecs-probe aac IN OUT.pcm [--ts FILE.ts --pid N | --chunk N] [--mixdown 0|1] [--24bit]\n"
               "                              [--mpeg4-lc] [--max-input N] [--rebuild-on-error] [--sbr] [--drc CUT,BOOST]\n"
               "       audio-codecs-probe ac3 IN.pcm OUT.ac3 --mode 0|1|2|7 [--lfe 0|1] [--channels N] [--rate-code N]\n"
               "                              [--fs 48000|44100|32000] [--max-in N] [--call-bytes N]\n");
  return 2;
}


// Keys are kept without their leading dashes. Once ok is false the values are incomplete, so
// callers test it before they read any.
struct Options {
  std::map<std::string, unsigned long> values;
  bool ok = true;
  unsigned long get(const char* name, unsigned long fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  bool has(const char* name) const { return values.count(name) != 0; }
};

// Takes strict name and value pairs: "--rate 48000" becomes values["rate"] = 48000. A word without
// dashes, or a last option with no value, clears ok and ends the parse. A repeated option keeps
// its last value.
Options parse(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
      o.ok = false;
      break;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[i + 1], &end, 10);
    // strtoul stops at the first character it cannot use, so "48k" leaves end on the k and is
    // refused.
    if (*end != '\0') {
      o.ok = false;
      break;
    }
    o.values[argv[i] + 2] = v;
    ++i;
  }
  return o;
}

// The result field holds the library's code where there is one; file errors pass 0 and a failed
// create passes a fixed 2.
int fail(const char* what, int32_t r) {
  std::printf("{\"error\":\"%s\",\"result\":%d}\n", what, r);
  return 1;
}

// Frame lengths of the MPEG audio frames a call wrote, from their headers.
void print_frames(const uint8_t* p, unsigned long size, unsigned long& frameNo) {
  // Layer II bit rates in kbit/s by header index. Index 0 means free format and has no fixed rate.
  static const int kL2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kHz[3] = {44100, 48000, 32000};
  unsigned long pos = 0;
  // Four bytes are needed to read a header. The walk relies on the call's output starting at a
  // frame boundary and stops at the first position without the sync bits.
  while (pos + 4 <= size && p[pos] == 0xFF && (p[pos + 1] & 0xF0) == 0xF0) {
    const int bri = p[pos + 2] >> 4, sfi = (p[pos + 2] >> 2) & 3, pad = (p[pos + 2] >> 1) & 1;
    // Index 15 would read past kL2 and sfi 3 past kHz, while index 0 gives a length of 0 or 1 and
    // would stall the walk.
    if (bri == 0 || bri == 15 || sfi == 3) break;
    // 192 kbit/s at 48000 Hz gives 144 * 192000 / 48000 = 576 bytes. At 44100 Hz the division
    // drops a fraction, 626.9 to 626, which the padding byte makes up for in some frames.
    const unsigned long len = 144ul * kL2[bri] * 1000 / kHz[sfi] + pad;
    std::printf("{\"frame\":%lu,\"bytes\":%lu,\"padding\":%d}\n", frameNo++, len, pad);
    pos += len;
  }
}

int run_mp2(int argc, char** argv) {
  if (argc < 4) return usage();
  const Options o = parse(argc, argv, 4);
  if (!o.ok || !o.has("rate") || !o.has("channels") || !o.has("mode")) return usage();
  std::vector<uint8_t> in;
  if (!read_file(argv[2], in)) return fail("cannot read input", 0);
  const unsigned long channels = o.get("channels", 2);
  // One Layer II frame is 1152 samples of 2 bytes, or 2304 bytes per channel, so by default a
  // stereo call carries 4608 bytes.
  const unsigned long callBytes = o.get("call-bytes", channels * 2304);
  MafHandle* h = nullptr;
  if (MAF_createHandle(&h) != 0) return fail("create", 2);
  const struct { unsigned long item, value; } items[] = {
      {MAF_INPUT_FREQ_HZ, o.get("rate", 48000)}, {MAF_INPUT_FORMAT, 0},
      {MAF_INPUT_CHANNEL, channels},            {MAF_MODE, o.get("mode", 0)},
      {MAF_INPUT_DATA_SIZE, callBytes},         {MAF_OUTPUT_FREQ_HZ, o.get("rate", 48000)},
      {MAF_OUTPUT_FORMAT, 2},                   {MAF_OUTPUT_RATE_KBPS, o.get("kbps", 192)},
      {MAF_ERROR_PROTECTION, o.get("crc", 1)},
  };
  // The first refused item ends the run. The handle is deleted here because fail only prints.
  for (const auto& it : items) {
    const int32_t r = MAF_setConfigure(h, it.item, it.value, nullptr);
    if (r != 0) {
      MAF_deleteHandle(h);
      return fail("setConfigure", r);
    }
  }
  int32_t r = MAF_detectConfigure(h);
  if (r != 0) {
    MAF_deleteHandle(h);
    return fail("detectConfigure", r);
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    MAF_deleteHandle(h);
    return fail("cannot write output", 0);
  }
  // Every frame one call can produce, plus the 3 bytes the bit writer runs ahead.
  std::vector<uint8_t> area((callBytes / (channels * 2304) + 2) * 1728 + 3);
  unsigned long call = 0, frameNo = 0, pos = 0;
  int status = 0;
  // Calls go on with zero bytes after the input is used up, until one of them also writes nothing;
  // this drains frames the handle still holds.
  for (bool end = false; !end;) {
    const unsigned long n = pos < in.size() ? std::min<unsigned long>(callBytes, in.size() - pos) : 0;
    unsigned long written = 0;
    unsigned long before = 0, after = 0;
    // The frame count is read on both sides of the call, and the difference is what this call
    // added.
    MAF_getConfigure(h, MAF_FRAME_COUNT, &before, nullptr);
    r = MAF_convert(h, in.data() + pos, n, area.data(), &written);
    MAF_getConfigure(h, MAF_FRAME_COUNT, &after, nullptr);
    std::printf("{\"call\":%lu,\"in\":%lu,\"result\":%d,\"written\":%lu,\"frames\":%lu}\n", call++, n, r, written,
                after - before);
    // frameNo is passed by reference, so the numbering runs on from call to call.
    print_frames(area.data(), written, frameNo);
    std::fwrite(area.data(), 1, written, out);
    pos += n;
    // Tested after the log line and the write, so a failing call still leaves its trace and any
    // bytes it reported.
    if (r != 0) {
      status = 1;
      break;
    }
    end = n == 0 && written == 0;
  }
  std::fclose(out);
  MAF_deleteHandle(h);
  return status;
}

int run_decode(int argc, char** argv) {
  if (argc < 4) return usage();
  const Options o = parse(argc, argv, 4);
  if (!o.ok) return usage();
  std::vector<uint8_t> in;
  if (!read_file(argv[2], in)) return fail("cannot read input", 0);
  const unsigned long callBytes = o.get("call-bytes", 8192);
  MafHandle* h = nullptr;
  if (MAF_createHandle(&h) != 0) return fail("create", 2);
  MAF_setConfigure(h, MAF_INPUT_FORMAT, 1, nullptr);
  MAF_setConfigure(h, MAF_OUTPUT_FORMAT, 0, nullptr);
  if (MAF_setConfigure(h, MAF_INPUT_DATA_SIZE, callBytes, nullptr) != 0) return usage();
  int32_t r = MAF_detectConfigure(h);
  if (r != 0) return fail("detectConfigure", r);
  // The size is read back from the handle, so the PCM area follows the value the handle holds and
  // not the one asked for.
  unsigned long dataSize = 0;
  MAF_getConfigure(h, MAF_INPUT_DATA_SIZE, &dataSize, nullptr);
  // The smallest frames (32 kbit/s) yield 48 bytes of PCM per input byte.
  std::vector<uint8_t> area(48 * (dataSize + 1728));
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) return fail("cannot write output", 0);
  unsigned long call = 0, pos = 0;
  int status = 0;
  // Makes one call with zero bytes after the input ends and writes its output too. Unlike run_mp2,
  // it does not repeat the empty call.
  for (;;) {
    const unsigned long n = std::min<unsigned long>(callBytes, in.size() - pos);
    unsigned long written = 0;
    r = MAF_convert(h, in.data() + pos, n, area.data(), &written);
    // The third argument selects the counter, 0 for skipped and 1 for losses, and the count comes
    // back through the fourth. Both selectors are set afresh in each pass.
    unsigned long idx0 = 0, idx1 = 1, skipped = 0, losses = 0;
    MAF_getConfigure(h, MAF_SYNC_ERROR_COUNT, &idx0, &skipped);
    MAF_getConfigure(h, MAF_SYNC_ERROR_COUNT, &idx1, &losses);
    std::printf("{\"call\":%lu,\"in\":%lu,\"result\":%d,\"written\":%lu,\"skipped\":%lu,\"sync_losses\":%lu}\n", call++,
                n, r, written, skipped, losses);
    std::fwrite(area.data(), 1, written, out);
    pos += n;
    if (r != 0) status = 1;
    if (n == 0 || r != 0) break;
  }
  std::fclose(out);
  MAF_deleteHandle(h);
  return status;
}

int run_resample(int argc, char** argv) {
  if (argc < 4) return usage();
  const Options o = parse(argc, argv, 4);
  if (!o.ok || !o.has("in") || !o.has("out") || !o.has("channels")) return usage();
  std::vector<uint8_t> in;
  if (!read_file(argv[2], in)) return fail("cannot read input", 0);
  const unsigned long channels = o.get("channels", 1);
  const unsigned long callFrames = o.get("call-frames", 1152);
  MafHandle* h = nullptr;
  if (MAF_createHandle(&h) != 0) return fail("create", 2);
  const struct { unsigned long item, value; } items[] = {
      {MAF_INPUT_FREQ_HZ, o.get("in", 0)}, {MAF_OUTPUT_FREQ_HZ, o.get("out", 0)}, {MAF_INPUT_FORMAT, 0},
      {MAF_OUTPUT_FORMAT, 0},              {MAF_INPUT_CHANNEL, channels},        {MAF_INPUT_DATA_SIZE, 2048},
  };
  for (const auto& it : items) {
    const int32_t r = MAF_setConfigure(h, it.item, it.value, nullptr);
    if (r != 0) return fail("setConfigure", r);
  }
  int32_t r = MAF_detectConfigure(h);
  if (r != 0) return fail("detectConfigure", r);
  // The area below is sized from these: 1000 mono frames from 44100 to 48000 Hz give 1088 after
  // division, plus 2 spare, times 2 bytes, or 2180 bytes.
  const unsigned long inRate = o.get("in", 0), outRate = o.get("out", 0);
  std::vector<uint8_t> area((callFrames * outRate / inRate + 2) * 2 * channels);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) return fail("cannot write output", 0);
  const unsigned long block = 2 * channels;
  unsigned long call = 0;
  // Runs only while a whole sample frame is left, so a trailing partial frame is never passed on.
  // No empty call follows the last piece.
  for (unsigned long pos = 0; pos + block <= in.size();) {
    // Rounds the rest down to whole frames: with 10 stereo bytes left and a block of 4, the call
    // gets 8.
    const unsigned long n = std::min<unsigned long>(callFrames * block, (in.size() - pos) / block * block);
    unsigned long written = 0;
    r = MAF_convert(h, in.data() + pos, n, area.data(), &written);
    std::printf("{\"call\":%lu,\"in\":%lu,\"result\":%d,\"written\":%lu}\n", call++, n, r, written);
    std::fwrite(area.data(), 1, written, out);
    pos += n;
    if (r != 0) break;
  }
  std::fclose(out);
  MAF_deleteHandle(h);
  // r is the last convert result, or the 0 from MAF_detectConfigure if the input was too short for
  // a single call.
  return r == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "mp2") return run_mp2(argc, argv);
  if (mode == "mpa-decode") return run_decode(argc, argv);
  if (mode == "resample") return run_resample(argc, argv);
  if (mode == "aac") return run_aac(argc, argv);
  if (mode == "ac3") return run_ac3(argc, argv);
  return usage();
}
