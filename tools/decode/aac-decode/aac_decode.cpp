// aac-decode IN OUT [--multichannel] [--no-sbr] [--rate R]: decodes an ADTS or ADIF AAC file to
// raw s16le PCM with the playback decoder, configured as the stream layer configures it (down-mix
// and SBR on, one ADTS frame per call, flush and reconfigure after an error). With --rate other
// than 1 every decoded block passes through the time-scaler in chunks of 1024 frames, in place, as
// the stream layer plays at that rate (1.0 to 2.0). The last line on standard error is
// "RATE CHANNELS" of the output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tv-app/decoders/aac/qvaacd.h"
#include "tv-app/decoders/aac/time_scale.h"

namespace {

struct Options {
  bool multichannel = false;
  bool sbr = true;
  double rate = 1.0;
};

bool configure(QVAACD_HANDLE h, const Options& o) {
  QVAACD_releaseConfigure(h);
  return QVAACD_setConfigure(h, QVAACD_ITEM_MAX_INPUT, 12288, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_DOWNMIX, o.multichannel ? 0 : 1, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_SBR, o.sbr ? 1 : 0, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_DUAL_MONO, 0, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_SBR_BYPASS, 1, nullptr) == 0 && QVAACD_detectConfigure(h) == 0;
}

// Length of the ADTS frame at p, or 0 when p does not start one.
size_t adts_frame(const uint8_t* p, size_t left) {
  if (left < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
  size_t len = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
  return len >= 7 && len <= left ? len : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--multichannel")) {
      o.multichannel = true;
    } else if (!std::strcmp(argv[i], "--no-sbr")) {
      o.sbr = false;
    } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) {
      char* end = nullptr;
      o.rate = std::strtod(argv[++i], &end);
      if (*end || !(o.rate >= 1.0 && o.rate <= 2.0)) {
        std::fprintf(stderr, "aac-decode: --rate takes 1.0 to 2.0\n");
        return 2;
      }
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: aac-decode IN OUT [--multichannel] [--no-sbr] [--rate R]\n");
    return 2;
  }
  FILE* in = std::fopen(files[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "aac-decode: cannot open %s\n", files[0].c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + got);
  std::fclose(in);
  FILE* out = std::fopen(files[1].c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "aac-decode: cannot write %s\n", files[1].c_str());
    return 1;
  }
  QVAACD_HANDLE h = nullptr;
  if (QVAACD_createHandle(&h) != 0 || !configure(h, o)) {
    std::fprintf(stderr, "aac-decode: cannot create the decoder\n");
    return 1;
  }
  CTimeScaleManager* scaler = nullptr;
  if (o.rate != 1.0) {
    scaler = CTimeScaleManager::CreateInstance();
    if (!scaler || !scaler->SetRate(o.rate)) {
      std::fprintf(stderr, "aac-decode: cannot create the time-scaler\n");
      return 1;
    }
    scaler->InitializeBuffer();
  }
  std::vector<uint8_t> pcm(32 * 12288 + 196608);
  const bool adif = data.size() >= 4 && std::memcmp(data.data(), "ADIF", 4) == 0;
  uint32_t rate = 0, channels = 0;
  long errors = 0;
  auto feed = [&](const uint8_t* p, size_t n) {
    uint64_t written = 0;
    int32_t r = QVAACD_decode(h, p, n, pcm.data(), &written);
    if (written) {
      uint32_t nch = 0;
      QVAACD_getConfigure(h, QVAACD_ITEM_SAMPLING_RATE, &rate, nullptr);
      QVAACD_getConfigure(h, QVAACD_ITEM_CHANNEL_MODE, &nch, nullptr);
      channels = o.multichannel ? (nch == 0 ? 0 : nch < 6 ? nch : 6) : (nch <= 1 ? 1 : 2);
      uint64_t bytes = written;
      if (scaler && channels > 0) {
        // Chunks of 1024 frames, each chunk's output written behind what earlier chunks produced.
        auto* samples = reinterpret_cast<int16_t*>(pcm.data());
        const int frames = static_cast<int>(written / (2 * channels));
        int produced = 0;
        for (int pos = 0; pos < frames; pos += 1024) {
          int got = 0;
          if (scaler->Transform(static_cast<int>(channels), static_cast<int>(rate), samples + pos * channels,
                                std::min(1024, frames - pos), samples + produced * channels, got) == 0)
            produced += got;
        }
        bytes = static_cast<uint64_t>(produced) * 2 * channels;
      }
      std::fwrite(pcm.data(), 1, bytes, out);
    }
    if (r != 0) {
      ++errors;
      std::fprintf(stderr, "aac-decode: decoder result %d\n", r);
      QVAACD_flush(h);
      configure(h, o);
    }
    return written;
  };
  size_t pos = 0;
  while (pos < data.size()) {
    // ADIF has no framing: the header comes alone, then chunks of item 3 bytes, so that every
    // block finds a full window behind it until the end of the stream.
    size_t n = adif ? std::min<size_t>(pos == 0 ? 512 : 12288, data.size() - pos)
                    : adts_frame(data.data() + pos, data.size() - pos);
    if (n == 0) n = std::min<size_t>(1024, data.size() - pos);  // not at a frame: let the decoder resynchronise
    feed(data.data() + pos, n);
    pos += n;
  }
  static const uint8_t kNone[1] = {0};
  for (int i = 0; i < 64 && feed(kNone, 0) > 0; ++i) {
  }
  std::fclose(out);
  QVAACD_releaseConfigure(h);
  QVAACD_deleteHandle(h);
  CTimeScaleManager::DestroyInstance(scaler);
  std::fprintf(stderr, "%u %u\n", rate, channels);
  return 0;
}
