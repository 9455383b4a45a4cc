// The probe's ac3 mode: the AC-3 encoding filter's handle set-up (routing, items 7, 3 and 2)
// and its calls, with the A/52 header of every frame reported.
#include "tools/audio-codecs-probe/ac3_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/ac3/ac3e.h"
#include "tools/audio-codecs-probe/aac_mode.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: audio-codecs-probe ac3 IN.pcm OUT.ac3 --mode 0|1|2|7 [--lfe 0|1] [--channels N] [--rate-code N]\n"
               "                              [--fs 48000|44100|32000] [--max-in N] [--call-bytes N]\n");
  return 2;
}

// One line per frame of the bytes written: size, acmod of its header, padding bit.
void frames_of(const uint8_t* p, size_t n, int asked, unsigned long* count) {
  // Steps from frame to frame by the size worked out from each header; fewer than eight bytes left
  // end the walk.
  for (size_t at = 0; at + 8 <= n;) {
    const int fscod = p[at + 4] >> 6, frmsizecod = p[at + 4] & 0x3F;
    static constexpr int kRate[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    // Two neighbouring codes share each bit rate, so the low bit is shifted out: codes 20 and 21
    // both give 192. The remainder keeps codes above 37 inside the table.
    const int kbps = kRate[(frmsizecod >> 1) % 19];
    // At 192 kbps a frame is 768 bytes for fscod 0 and 1152 for 32 kHz. At 44.1 kHz the division
    // rounds down to 417 two-byte words, 834 bytes, and an odd code adds one word, making 836.
    const int bytes = fscod == 0 ? kbps * 4 : fscod == 1 ? 2 * (kbps * 320 / 147 + (frmsizecod & 1)) : kbps * 6;
    const int acmod = p[at + 6] >> 5;
    // The count belongs to the caller, so numbering runs on across calls and the final release.
    std::printf("{\"frame\":%lu,\"bytes\":%d,\"acmod_asked\":%d,\"acmod\":%d,\"padding\":%d}\n", (*count)++, bytes, asked,
                acmod, fscod == 1 ? (frmsizecod & 1) : 0);
    if (bytes <= 0) break;
    at += size_t(bytes);
  }
}

}  // namespace

int run_ac3(int argc, char** argv) {
  if (argc < 4) return usage();
  long mode = -1, lfe = 0, channels = 0, code = -1, fs = 48000, max_in = -1, call_bytes = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option here takes a value, so a name at the end of the line is an error.
    if (i + 1 >= argc) return usage();
    char* end = nullptr;
    const long v = std::strtol(argv[++i], &end, 0);
    if (*end) return usage();
    if (a == "--mode") mode = v;
    else if (a == "--lfe") lfe = v;
    else if (a == "--channels") channels = v;
    else if (a == "--rate-code") code = v;
    else if (a == "--fs") fs = v;
    else if (a == "--max-in") max_in = v;
    else if (a == "--call-bytes") call_bytes = v;
    else return usage();
  }
  // The initial -1 fails this test too, which makes --mode mandatory.
  if (mode != 0 && mode != 1 && mode != 2 && mode != 7) return usage();
  std::vector<uint8_t> in;
  if (!read_file(argv[2], in)) {
    std::printf("{\"error\":\"cannot read input\"}\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return usage();
  const int32_t rate_code = fs == 44100 ? 1 : fs == 32000 ? 2 : 0;
  EncoderHandle* h2 = nullptr;
  AC3E_5_1_EncHdl* h6 = nullptr;
  uint32_t max_out = 0;
  int input_channels = 0;
  int32_t r = 0;
  // Only one of the two handles is created; from here on, a non-null h2 selects which encoder's
  // functions are called.
  if (mode != 7) {
    AC3E_CreateHandle(&h2);
    // A negative value means the option was not given, so --rate-code 0 is still passed on as 0
    // instead of becoming 10.
    const int32_t m = int32_t(mode), mi = int32_t(max_in < 0 ? 4096 : max_in), sr = rate_code,
                  c = int32_t(code < 0 ? 10 : code);
    AC3E_SetConfigure(h2, AC3E_AUDIO_CODING_MODE, &m);
    AC3E_SetConfigure(h2, AC3E_MAX_IN_SIZE, &mi);
    AC3E_SetConfigure(h2, AC3E_SAMPLE_RATE_CODE, &sr);
    AC3E_SetConfigure(h2, AC3E_BITRATE_CODE, &c);
    r = AC3E_DetectConfigure(h2);
    AC3E_GetConfigure(h2, AC3E_MAX_OUT_SIZE, &max_out);
    input_channels = mode == 1 ? 1 : 2;
  } else {
    AC3E_5_1_CreateHandle(&h6);
    // Without --channels the count follows the LFE flag: 6 with it, 5 without.
    const int32_t m = 7, l = int32_t(lfe), n = int32_t(channels ? channels : (lfe ? 6 : 5)),
                  mi = int32_t(max_in < 0 ? 0x4800 : max_in), sr = 0, c = int32_t(code < 0 ? 14 : code);
    AC3E_5_1_SetConfigure(h6, AC3E_5_1_AUDIO_CODING_MODE, &m);
    AC3E_5_1_SetConfigure(h6, AC3E_INPUT_CHANNEL_COUNT, &n);
    AC3E_5_1_SetConfigure(h6, AC3E_5_1_LFE_CHANNEL_PRESENT, &l);
    // The filter's PCM arrives as L, R, C, [LFE,] Ls, Rs.
    const char* order = lfe ? "LRCslr" : "LRClr";
    // Each input position has its own key, counting up from -6: six letters use -6 to -1, five use
    // -6 to -2. In the string, s stands for the LFE and lower-case l and r for the surrounds.
    for (int i = 0; order[i]; ++i) AC3E_5_1_SetConfigure(h6, -6 + i, order + i);
    AC3E_5_1_SetConfigure(h6, AC3E_5_1_MAX_IN_SIZE, &mi);
    AC3E_5_1_SetConfigure(h6, AC3E_5_1_SAMPLE_RATE_CODE, &sr);
    AC3E_5_1_SetConfigure(h6, AC3E_BITRATE_CODE, &c);
    r = AC3E_5_1_DetectConfigure(h6);
    // Read after the detect call, since the output area below is sized from it.
    AC3E_5_1_GetConfigure(h6, AC3E_MAX_OUT_SIZE, &max_out);
    input_channels = n;
  }
  if (r != 0) {
    std::printf("{\"detect\":%d}\n", r);
    std::fclose(out);
    AC3E_DeleteHandle(h2);
    AC3E_5_1_DeleteHandle(h6);
    return 1;
  }
  // By default each call gets one AC-3 frame's worth of input, 1536 samples of two bytes per
  // channel: 6144 bytes for stereo, 18432 for six channels. The last call may be shorter.
  const size_t step = call_bytes > 0 ? size_t(call_bytes) : size_t(1536) * 2 * size_t(input_channels);
  std::vector<uint8_t> area(max_out);
  unsigned long frame = 0, failures = 0;
  size_t call = 0;
  for (size_t at = 0; at < in.size(); at += step, ++call) {
    const size_t n = std::min(step, in.size() - at);
    size_t w = 0;
    r = h2 ? AC3E_Encode(h2, in.data() + at, n, area.data(), &w) : AC3E_5_1_Encode(h6, in.data() + at, n, area.data(), &w);
    // Printed before frames_of advances the count, so a call with output adds one here: the first
    // such call shows 1 and its frame line is numbered 0.
    std::printf("{\"call\":%zu,\"in\":%zu,\"result\":%d,\"written\":%zu,\"frames\":%lu}\n", call, n, r, w, frame + (w ? 1 : 0));
    // After a failure the length is forced to 0, so whatever is in the area is neither listed nor
    // written. The loop then goes on with the next piece.
    frames_of(area.data(), r == 0 ? w : 0, int(mode), &frame);
    std::fwrite(area.data(), 1, r == 0 ? w : 0, out);
    if (r != 0) ++failures;
  }
  size_t w = 0;
  // The release can still hand back output, so it is listed and written like a call's before the
  // file is closed and the handles are deleted.
  r = h2 ? AC3E_ReleaseConfigure(h2, area.data(), &w) : AC3E_5_1_ReleaseConfigure(h6, area.data(), &w);
  frames_of(area.data(), r == 0 ? w : 0, int(mode), &frame);
  std::fwrite(area.data(), 1, r == 0 ? w : 0, out);
  std::printf("{\"release\":%d,\"written\":%zu}\n", r, w);
  std::fclose(out);
  AC3E_DeleteHandle(h2);
  AC3E_5_1_DeleteHandle(h6);
  // One failed call is enough for exit code 1, even if later calls and the release succeed.
  return failures || r ? 1 : 0;
}
