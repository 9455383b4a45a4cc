// audio-codecs-probe aac: the disc writer's AAC decoder as the AAC decoding filter drives it.
#include "tools/audio-codecs-probe/aac_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"
#include "disc-writer/audio-codecs/aac/qvaacd.h"

using namespace tolva::aacd;

namespace {

// The PES payloads of one PID of a 188-byte-packet transport stream, in order.
std::vector<std::vector<uint8_t>> pes_payloads(const std::vector<uint8_t>& ts, unsigned pid) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> pes;
  // Closes the unit collected so far. It is kept only if it opens with the bytes 0, 0, 1 and its
  // whole header is there; the byte at index 8 counts the optional header bytes, so a value of 5
  // strips 14 bytes in all.
  auto finish = [&]() {
    if (pes.size() >= 9 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) {
      const size_t header = 9u + pes[8];
      if (header <= pes.size()) out.emplace_back(pes.begin() + header, pes.end());
    }
    pes.clear();
  };
  for (size_t p = 0; p + 188 <= ts.size(); p += 188) {
    const uint8_t* k = ts.data() + p;
    // The PID is 13 bits: the low five of the second byte, then the third byte, so 0x41 0x00 is
    // PID 0x100.
    if (k[0] != 0x47 || (((k[1] & 0x1Fu) << 8) | k[2]) != pid) continue;
    const bool start = k[1] & 0x40;
    const int afc = (k[3] >> 4) & 3;
    size_t off = 4;
    // Values 0 and 2 mean the packet carries no payload.
    if (afc == 2 || afc == 0) continue;
    // The field's length byte does not count itself, hence the 1: a length of 7 puts the payload
    // at offset 12, leaving 176 bytes. The check below drops a length that reaches past the
    // packet, which would make the insert's range run backwards.
    if (afc == 3) off += 1u + k[4];
    if (off >= 188) continue;
    // The old unit has to be closed before this packet's bytes go in, or they would join the wrong
    // unit.
    if (start) finish();
    pes.insert(pes.end(), k + off, k + 188);
  }
  finish();
  return out;
}


struct Settings {
  uint32_t mixdown = 0, pcm24 = 0, mpeg4_lc = 0, max_input = 12288, sbr = 0;
  bool drc = false;
  float cut = 0.0f, boost = 0.0f;
};

// Builds both the first handle and its replacements under --rebuild-on-error, so they share the
// same settings. The caller deletes the handle.
QVAACD_HANDLE make(const Settings& s) {
  QVAACD_HANDLE h = nullptr;
  if (QVAACD_createHandle(&h) != QVAACD_ERR_NONE) return nullptr;
  QVAACD_setConfigure(h, QVAACD_MAX_INPUT_SIZE, &s.max_input, nullptr);
  QVAACD_setConfigure(h, QVAACD_MIXDOWN_PCM, &s.mixdown, nullptr);
  QVAACD_setConfigure(h, QVAACD_PCM_24BIT, &s.pcm24, nullptr);
  QVAACD_setConfigure(h, QVAACD_MPEG4_LC, &s.mpeg4_lc, nullptr);
  QVAACD_setConfigure(h, QVAACD_SBR_DECODE, &s.sbr, nullptr);
  if (s.drc) {
    uint32_t cut, boost;
    // The configure call is given 32-bit integers, so the floats travel as their bit patterns: 1.0
    // goes as 0x3F800000, not as 1.
    std::memcpy(&cut, &s.cut, 4);
    std::memcpy(&boost, &s.boost, 4);
    QVAACD_setConfigure(h, QVAACD_DRC_FACTORS, &cut, &boost);
  }
  QVAACD_detectConfigure(h);
  return h;
}

int usage() {
  std::fprintf(stderr,
               "usage: audio-codecs-probe aac IN OUT.pcm [--ts FILE.ts --pid N | --chunk N] [--mixdown 0|1] "
               "[--24bit] [--mpeg4-lc] [--max-input N] [--rebuild-on-error] [--sbr] [--drc CUT,BOOST]\n");
  return 2;
}

}  // namespace

int run_aac(int argc, char** argv) {
  if (argc < 4) return usage();
  Settings s;
  std::string ts_path;
  long pid = -1;
  size_t chunk = 0;
  bool rebuild = false;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as a non-negative number; base 0 lets 0x100 and 256 mean the same.
    // When it fails, no later branch matches the name, so the chain ends in usage().
    auto value = [&](long* v) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *v = std::strtol(argv[++i], &end, 0);
      return *end == '\0' && *v >= 0;
    };
    long v = 0;
    if (a == "--ts" && i + 1 < argc) {
      ts_path = argv[++i];
    } else if (a == "--pid" && value(&v)) {
      pid = v;
    } else if (a == "--chunk" && value(&v) && v > 0) {
      chunk = size_t(v);
    } else if (a == "--mixdown" && value(&v)) {
      s.mixdown = v != 0;
    } else if (a == "--max-input" && value(&v)) {
      s.max_input = uint32_t(v);
    } else if (a == "--24bit") {
      s.pcm24 = 1;
    } else if (a == "--mpeg4-lc") {
      s.mpeg4_lc = 1;
    } else if (a == "--rebuild-on-error") {
      rebuild = true;
    } else if (a == "--sbr") {
      s.sbr = 1;
    } else if (a == "--drc" && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%f,%f", &s.cut, &s.boost) == 2) {
      // The argument is consumed only once both numbers have been read; "0.5" alone falls through
      // to usage().
      ++i;
      s.drc = true;
    } else {
      return usage();
    }
  }
  // IN is the stream, or with --ts the transport stream's PID (IN is then ignored, "-" by use).
  std::vector<uint8_t> in;
  std::vector<std::vector<uint8_t>> calls;
  if (!ts_path.empty()) {
    if (pid < 0 || !read_file(ts_path.c_str(), in)) return usage();
    calls = pes_payloads(in, unsigned(pid));
  } else {
    if (!read_file(argv[2], in)) {
      std::printf("{\"error\":\"cannot read input\"}\n");
      return 1;
    }
    // Without --chunk the whole input is one call. With --chunk 4, ten bytes become calls of 4, 4
    // and 2.
    const size_t n = chunk ? chunk : (in.empty() ? 1 : in.size());
    for (size_t p = 0; p < in.size(); p += n) calls.emplace_back(in.begin() + p, in.begin() + std::min(in.size(), p + n));
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return usage();
  QVAACD_HANDLE h = make(s);
  if (!h) return 1;
  uint32_t max_output = 0;
  QVAACD_getConfigure(h, QVAACD_MAX_OUTPUT_SIZE, &max_output, nullptr);
  // Sized once from the first handle and reused after a rebuild, which applies the same settings.
  std::vector<uint8_t> pcm(max_output);
  unsigned long long total_in = 0, total_out = 0, nonzero = 0;
  int empty_calls = 0;
  // After the input, empty calls drain the decoder until two in a row write nothing; one that
  // writes sets the count back to 0. With three inputs and output only from the first empty call,
  // the loop makes six calls.
  for (size_t call = 0; call < calls.size() || empty_calls < 2; ++call) {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& data = call < calls.size() ? calls[call] : none;
    size_t written = 0;
    const QVAACD_ERR r = QVAACD_decode(h, data.data(), data.size(), pcm.data(), &written);
    // A decode error keeps its byte count, so that output still reaches the file; other errors
    // count as no output.
    if (r != QVAACD_ERR_NONE && r != QVAACD_ERR_DECODE) written = 0;
    uint32_t freq = 0, core = 0, mode = 0, channels = 0, out_channels = 0, frames = 0, state = 0;
    // These are read before any rebuild below, so the line describes the handle that gave the
    // result.
    QVAACD_getConfigure(h, QVAACD_FREQ_HZ, &freq, nullptr);
    QVAACD_getConfigure(h, QVAACD_CORE_FREQ_HZ, &core, nullptr);
    QVAACD_getConfigure(h, QVAACD_AUDIO_CODING_MODE, &mode, nullptr);
    QVAACD_getConfigure(h, QVAACD_CHANNELS, &channels, nullptr);
    QVAACD_getConfigure(h, QVAACD_OUTPUT_CHANNELS, &out_channels, nullptr);
    QVAACD_getConfigure(h, QVAACD_FRAME_COUNT, &frames, nullptr);
    state = uint32_t(h->state);
    // Position and end are in bits; 20 bits left are reported as 2 bytes. Comparing first gives 0
    // when the position has reached or passed the end.
    const unsigned long long held = h->sa->end > h->sa->position ? (h->sa->end - h->sa->position) / 8 : 0;
    std::printf("{\"call\":%zu,\"in\":%zu,\"result\":%d,\"written\":%zu,\"state\":%u,\"freq\":%u,\"core_freq\":%u,"
                "\"mode\":%d,\"channels\":%u,\"out_channels\":%u,\"frames\":%u,\"held\":%llu",
                call, data.size(), int(r), written, state, freq, core, int32_t(mode), channels, out_channels, frames,
                held);
    if (s.sbr) {
      uint32_t present = 0;
      QVAACD_getConfigure(h, QVAACD_SBR_PRESENT, &present, nullptr);
      std::printf(",\"sbr_present\":%u,\"sbr_applied\":%d", present, int(h->sbr_applied));
    }
    std::printf("}\n");
    std::fwrite(pcm.data(), 1, written, out);
    total_in += data.size();
    total_out += written;
    if (r != QVAACD_ERR_NONE) ++nonzero;
    // The new handle goes on with the next input; what the old one still held is not carried over.
    if (r != QVAACD_ERR_NONE && rebuild) {
      QVAACD_deleteHandle(h);
      h = make(s);
    }
    if (call >= calls.size()) empty_calls = written ? 0 : empty_calls + 1;
  }
  // "calls" counts the input pieces without the draining calls, while "nonzero" includes errors
  // from both. Decode errors do not change the exit code.
  std::printf("{\"calls\":%zu,\"in\":%llu,\"written\":%llu,\"nonzero\":%llu}\n", calls.size(), total_in, total_out,
              nonzero);
  std::fclose(out);
  QVAACD_deleteHandle(h);
  return 0;
}
