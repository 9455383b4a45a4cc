/*
 * Builds test signals, runs them through the MAF_ handle as whole streams, and measures what comes
 * back. Samples from music_like or tone go into encode_pcm; the bytes then go to parse_layer2,
 * which re-reads the frames on its own, or to decode_stream or, by way of a file, ffmpeg_decode.
 * to_double brings 16-bit samples to the type and scale of ffmpeg_decode, so that snr_db can
 * compare either with the source. Handles from make_handle and encode_handle belong to the caller,
 * while encode_pcm and decode_stream delete their own.
 */
#include "disc-writer/audio-codecs/qv_mpega/tests/mpa_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

namespace mpa_test {

// Takes one or two channels, as pink has a state for two; peak must fit in 16 bits.
std::vector<int16_t> music_like(int rate, int channels, int frames, uint32_t seed, double peak) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  uint32_t s = seed * 2654435761u + 1;
  double pink[2] = {0, 0};
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // One generator serves both channels in turn, so each gets different noise and the loop
      // order is part of the result.
      s = s * 1664525u + 1013904223u;
      // The upper 24 bits map to -1 up to just below 1: 0 gives -1, 1 << 23 gives 0.
      const double white = (static_cast<double>(s >> 8) / (1 << 24)) * 2.0 - 1.0;
      // A one-pole low-pass. Its sum with the tones can pass 1, hence the clamp before scaling.
      pink[c] = 0.97 * pink[c] + 0.03 * white * 6.0;
      const double t = static_cast<double>(i) / rate;
      const double v = 0.35 * std::sin(2 * M_PI * (440.0 + 110 * c) * t) + 0.2 * std::sin(2 * M_PI * 3150.0 * t) +
                       0.1 * std::sin(2 * M_PI * 9000.0 * t * (1 + 0.1 * std::sin(t))) + 0.3 * pink[c];
      out[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, v)) * peak));
    }
  return out;
}

std::vector<int16_t> tone(int rate, int frames, double hz, double amp) {
  std::vector<int16_t> out(frames);
  for (int i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // The close comes first so that it happens after a short write too, and its own failure counts,
  // since buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

std::vector<int16_t> read_pcm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An odd last byte is dropped: 5 bytes give 2 samples. A file that can't be opened gives an
  // empty vector, just like an empty file.
  std::vector<int16_t> out(b.size() / 2);
  std::copy_n(b.data(), out.size() * 2, reinterpret_cast<char*>(out.data()));
  return out;
}

std::vector<float> read_f32(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out(b.size() / 4);
  std::copy_n(b.data(), out.size() * 4, reinterpret_cast<char*>(out.data()));
  return out;
}

MafHandle* make_handle(const std::vector<Item>& items, int32_t* result) {
  MafHandle* h = nullptr;
  if (MAF_createHandle(&h) != 0) return nullptr;
  // Items are set in the order given and the first refusal ends the set-up, deleting the handle.
  for (const Item& it : items) {
    const int32_t r = MAF_setConfigure(h, it.item, it.value, nullptr);
    if (r != 0) {
      if (result) *result = r;
      MAF_deleteHandle(h);
      return nullptr;
    }
  }
  const int32_t r = MAF_detectConfigure(h);
  if (result) *result = r;
  if (r != 0) {
    MAF_deleteHandle(h);
    return nullptr;
  }
  return h;
}

MafHandle* encode_handle(int rate, int channels, int mode, int kbps, int crc) {
  // The casts are needed, since a braced list refuses to narrow a variable int to unsigned long.
  return make_handle({{MAF_INPUT_FREQ_HZ, static_cast<unsigned long>(rate)},
                      {MAF_INPUT_FORMAT, 0},
                      {MAF_INPUT_CHANNEL, static_cast<unsigned long>(channels)},
                      {MAF_MODE, static_cast<unsigned long>(mode)},
                      {MAF_INPUT_DATA_SIZE, 2048},
                      {MAF_OUTPUT_FREQ_HZ, static_cast<unsigned long>(rate)},
                      {MAF_OUTPUT_FORMAT, 2},
                      {MAF_OUTPUT_RATE_KBPS, static_cast<unsigned long>(kbps)},
                      {MAF_ERROR_PROTECTION, static_cast<unsigned long>(crc)}});
}

std::vector<uint8_t> encode_stream(MafHandle* h, const std::vector<int16_t>& pcm, size_t callBytes) {
  std::vector<uint8_t> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  // 2304 bytes are 1152 mono samples, one Layer II frame, and 1728 bytes is the longest such frame
  // (384 kbps at 32 kHz). For 4608 callBytes this makes 4 * 1728 + 3 = 6915 bytes.
  std::vector<uint8_t> area((callBytes / 2304 + 2) * 1728 + 3);
  for (size_t pos = 0;;) {
    // Once the input is used up n stays 0, and the empty calls go on until one writes nothing.
    // callBytes must be above 0, or the loop takes no input.
    const size_t n = std::min(callBytes, total - pos);
    unsigned long written = 0;
    if (MAF_convert(h, bytes + pos, n, area.data(), &written) != 0) break;
    out.insert(out.end(), area.begin(), area.begin() + static_cast<long>(written));
    pos += n;
    if (n == 0 && written == 0) break;
  }
  return out;
}

std::vector<uint8_t> encode_pcm(const std::vector<int16_t>& pcm, int rate, int channels, int mode, int kbps, int crc) {
  MafHandle* h = encode_handle(rate, channels, mode, kbps, crc);
  if (h == nullptr) return {};
  // One frame per call: 1152 samples of 2 bytes for each channel, so 4608 bytes for stereo.
  std::vector<uint8_t> out = encode_stream(h, pcm, static_cast<size_t>(channels) * 2304);
  MAF_deleteHandle(h);
  return out;
}

std::vector<int16_t> decode_stream(const std::vector<uint8_t>& mpa, size_t callBytes) {
  MafHandle* h = make_handle({{MAF_INPUT_FORMAT, 1}, {MAF_OUTPUT_FORMAT, 0}, {MAF_INPUT_DATA_SIZE, callBytes}});
  if (h == nullptr) return {};
  unsigned long dataSize = 0;
  MAF_getConfigure(h, MAF_INPUT_DATA_SIZE, &dataSize, nullptr);
  // Sized from the data size the handle reports, not from callBytes: a reported 4096 gives 48 *
  // 5824 = 279552 bytes.
  std::vector<uint8_t> area(48 * (dataSize + 1728));
  std::vector<int16_t> out;
  // Ends with the last input byte, without empty calls. callBytes must be above 0, or pos would
  // stand still.
  for (size_t pos = 0; pos < mpa.size();) {
    const size_t n = std::min(callBytes, mpa.size() - pos);
    unsigned long written = 0;
    MAF_convert(h, mpa.data() + pos, n, area.data(), &written);
    const auto* v = reinterpret_cast<const int16_t*>(area.data());
    out.insert(out.end(), v, v + written / 2);
    pos += n;
  }
  MAF_deleteHandle(h);
  return out;
}

namespace {
// Reads bits from the highest of each byte down. At or past end it yields zeros, but pos still
// moves on.
struct Bits {
  const uint8_t* p;
  size_t end;  // in bits
  size_t pos;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | (pos < end ? (p[pos >> 3] >> (7 - (pos & 7))) & 1u : 0u);
    return v;
  }
};
}  // namespace

std::vector<Frame> parse_layer2(const std::vector<uint8_t>& s) {
  std::vector<Frame> frames;
  size_t off = 0;
  // 0xFE masks out the protection bit, so 0xFC and 0xFD both pass. The first mismatch ends the
  // parse; there is no search for a later sync.
  while (off + 4 <= s.size() && s[off] == 0xFF && (s[off + 1] & 0xFE) == 0xFC) {
    Frame f;
    f.offset = off;
    f.protection = (s[off + 1] & 1) == 0;
    f.bitrate_index = s[off + 2] >> 4;
    f.sampling_frequency = (s[off + 2] >> 2) & 3;
    f.padding = (s[off + 2] >> 1) & 1;
    f.mode = s[off + 3] >> 6;
    f.mode_ext = (s[off + 3] >> 4) & 3;
    // These values name no table bitrate or frequency, so no frame length could be worked out.
    if (f.bitrate_index == 0 || f.bitrate_index == 15 || f.sampling_frequency == 3) break;
    MieFrameParams fr{};
    fr.version = 1;
    fr.layer = 2;
    fr.mode = f.mode;
    fr.mode_ext = f.mode_ext;
    fr.freq_hz = kMieFreq[1][f.sampling_frequency];
    fr.kbps = kMieBitrate[1][1][f.bitrate_index];
    // Must run before sblimit, stereo and alloc are read from fr below.
    mie_hdr_to_frps(&fr);
    // The division rounds down: 192 kbps at 44100 Hz gives 626 bytes, or 627 with padding.
    f.bytes = 144u * fr.kbps * 1000u / fr.freq_hz + f.padding;
    f.sblimit = fr.sblimit;
    f.channels = fr.stereo;
    const auto& t = *fr.alloc;
    Bits b{s.data() + off, f.bytes * 8, 32};
    // The CRC word is skipped, not checked.
    if (f.protection) b.get(16);
    const size_t sideStart = b.pos;
    int nbal = 0;
    for (int sb = 0; sb < f.sblimit; ++sb) {
      // Entry 0 of a subband's row gives the width of its allocation field; the sample count below
      // uses the entry that the field's value selects.
      nbal += t[sb][0].bits * f.channels;
      for (int c = 0; c < f.channels; ++c) f.alloc[c][sb] = b.get(t[sb][0].bits);
    }
    // A 627-byte frame with CRC and 100 allocation bits leaves 5016 - 32 - 16 - 100 = 4868.
    f.available_bits = static_cast<int>(f.bytes * 8) - 32 - (f.protection ? 16 : 0) - nbal;
    // The stream holds all scfsi fields before the first scale factor, hence separate passes. A
    // subband with allocation 0 has neither, and reading one would shift all that follows.
    for (int sb = 0; sb < f.sblimit; ++sb)
      for (int c = 0; c < f.channels; ++c)
        if (f.alloc[c][sb]) f.scfsi[c][sb] = b.get(2);
    for (int sb = 0; sb < f.sblimit; ++sb)
      for (int c = 0; c < f.channels; ++c) {
        if (!f.alloc[c][sb]) continue;
        uint32_t* x = &f.sf[c][0][sb];
        // The code tells which of the three parts share a scale factor: 0 sends three (18 bits), 1
        // shares the first two, 2 sends one for all (6 bits), 3 shares the last two.
        switch (f.scfsi[c][sb]) {
          case 0: x[0] = b.get(6); f.sf[c][1][sb] = b.get(6); f.sf[c][2][sb] = b.get(6); break;
          case 1: x[0] = f.sf[c][1][sb] = b.get(6); f.sf[c][2][sb] = b.get(6); break;
          case 2: x[0] = f.sf[c][1][sb] = f.sf[c][2][sb] = b.get(6); break;
          default: x[0] = b.get(6); f.sf[c][1][sb] = f.sf[c][2][sb] = b.get(6); break;
        }
      }
    int sampleBits = 0;
    for (int sb = 0; sb < f.sblimit; ++sb)
      for (int c = 0; c < f.channels; ++c)
        if (f.alloc[c][sb]) {
          const MieAllocEntry& e = t[sb][f.alloc[c][sb]];
          // A subband has 12 triplets per frame. A grouped triplet is one codeword, so 5 bits cost
          // 60; ungrouped, 5 bits cost 180.
          sampleBits += 12 * e.bits * (e.grouped ? 1 : 3);
        }
    // nbal comes off because pos has run over the allocation fields, which available_bits leaves
    // out too.
    f.used_bits = static_cast<int>(b.pos - sideStart) - nbal + sampleBits;
    frames.push_back(f);
    off += f.bytes;
  }
  return frames;
}

std::vector<double> ffmpeg_decode(const std::string& path, const char* decoder) {
  const std::string out = path + "." + decoder + ".f32";
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -c:a ") + decoder + " -i '" + path +
                          "' -c:a pcm_f32le -f f32le '" + out + "'";
  if (run(cmd) != 0) return {};
  const std::vector<float> f = read_f32(out);
  std::remove(out.c_str());
  std::vector<double> r(f.size());
  // Full scale 1.0 becomes 32768, so 0.5 becomes 16384.
  for (size_t i = 0; i < f.size(); ++i) r[i] = f[i] * 32768.0;
  return r;
}

std::vector<double> to_double(const std::vector<int16_t>& v) { return std::vector<double>(v.begin(), v.end()); }

namespace {
double snr_at(const std::vector<double>& ref, const std::vector<double>& test, int channels, int lag, long skip,
              long limit) {
  const long refFrames = static_cast<long>(ref.size()) / channels;
  const long testFrames = static_cast<long>(test.size()) / channels;
  // With 10000 frames on both sides, lag 481 and skip 1000, 8519 frames overlap and a limit of
  // 8192 cuts them. No overlap gives -1e9, which can't win the lag search.
  const long n = std::min(std::min(refFrames, testFrames - lag) - skip, limit);
  if (n <= 0) return -1e9;
  double s = 0, e = 0;
  for (long i = skip; i < skip + n; ++i)
    for (int c = 0; c < channels; ++c) {
      const double x = ref[static_cast<size_t>(i * channels + c)];
      const double y = test[static_cast<size_t>((i + lag) * channels + c)];
      s += x * x;
      e += (x - y) * (x - y);
    }
  // Identical signals would divide by zero, so they count as 200 dB.
  return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}
}  // namespace

double snr_db(const std::vector<double>& ref, const std::vector<double>& test, int channels, int maxLag, int skip,
              int* lagOut) {
  // The lag from a window of 8192 frames, the SNR over everything at that lag.
  double best = -1e9;
  int bestLag = 0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    const double snr = snr_at(ref, test, channels, lag, skip, 8192);
    // The strict comparison keeps the smallest of equal lags.
    if (snr > best) {
      best = snr;
      bestLag = lag;
    }
  }
  if (lagOut) *lagOut = bestLag;
  return snr_at(ref, test, channels, bestLag, skip, 1L << 40);
}

bool have_tool(const char* name) { return run(std::string("command -v ") + name) == 0; }

int run(const std::string& command) {
  const int r = std::system((command + " >/dev/null 2>&1").c_str());
  // A shell that did not exit normally gives -1, so callers can test for 0 alone.
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

}  // namespace mpa_test
