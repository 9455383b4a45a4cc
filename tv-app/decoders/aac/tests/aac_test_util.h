// Helpers of the AAC decoder tests: fixtures made by ffmpeg's aac encoder, reference decoding
// by ffmpeg's aac decoder, and feeding a stream to the decoder one ADTS frame per call as the
// stream layer does.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tv-app/decoders/aac/qvaacd.h"

namespace aac_test {

struct Fixture {
  std::string name;
  int rate = 48000;
  int channels = 2;  // 1, 2, 4 or 6
  std::string args;  // further encoder options
  double seconds = 1.5;
  std::string source;  // a lavfi source of its own instead of the tone mix (channels from -ac)
};

// Writes the fixture's ADTS file below the test process's QUARN_HOME and returns its path
// (empty when ffmpeg failed). A tone mix with clicks (for short blocks) over low-level noise.
// ffmpeg makes each fixture once a build, in a folder beside the test programs.
std::string make_adts(const Fixture& f);

// Decodes a file with ffmpeg's aac decoder to interleaved s16 (once a build for each content:
// the decode is kept beside the test programs).
std::vector<int16_t> reference_pcm(const std::string& path);

struct Config {
  bool multichannel = false;
  bool sbr = true;
  bool lc_tools = false;
  uint32_t dual_mono = 0;
  uint32_t stereo_mode = 0;
  uint32_t sbr_bypass = 1;  // item 19 as the stream layer sets it with the player-order flag off
};

struct Decoded {
  std::vector<int16_t> pcm;
  uint32_t rate = 0;
  uint32_t mode = 0;  // item 6
  int failures = 0;
  int calls = 0;
};

bool configure(QVAACD_HANDLE h, const Config& c);

// Splits an ADTS stream into frames (by syncword and frame_length).
std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& data);

// Decodes frame by frame; after each call, on_block (when given) sees the handle.
Decoded decode_frames(const std::vector<std::vector<uint8_t>>& frames, const Config& c,
                      const std::function<void(QVAACD_HANDLE)>& on_block = {});
Decoded decode_file(const std::string& path, const Config& c,
                    const std::function<void(QVAACD_HANDLE)>& on_block = {});

// SNR in dB of test against ref for one channel of interleaved data, ref skipped by
// ref_skip frames (the decoder withholds its first two blocks).
double snr_db(const std::vector<int16_t>& test, const std::vector<int16_t>& ref, int channels, int channel,
              size_t ref_skip);
double snr_db(const std::vector<float>& test, const std::vector<float>& ref);

int run(const std::string& command);

// In-place radix-2 FFT (the size a power of two), forward.
void fft(std::vector<std::complex<double>>& a);

}  // namespace aac_test
