// The MPEG audio library's tests' support: test signals, whole-stream runs through the MAF_
// handle, a small reader of Layer II side information, FFmpeg's decodes and SNR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"

namespace mpa_test {

// Tones and pseudo-random noise, interleaved, peaking near `peak` (deterministic per seed).
std::vector<int16_t> music_like(int rate, int channels, int frames, uint32_t seed, double peak = 16000);
// A sine of `hz` at amplitude `amp`, one channel.
std::vector<int16_t> tone(int rate, int frames, double hz, double amp);

bool write_file(const std::string& path, const void* data, size_t size);
template <typename T>
bool write_vector(const std::string& path, const std::vector<T>& v) {
  return write_file(path, v.data(), v.size() * sizeof(T));
}
std::vector<int16_t> read_pcm(const std::string& path);
std::vector<float> read_f32(const std::string& path);

// A handle configured item by item; null when an item or the detection is refused (the
// result then in *result).
struct Item {
  unsigned long item;
  unsigned long value;
};
MafHandle* make_handle(const std::vector<Item>& items, int32_t* result = nullptr);
MafHandle* encode_handle(int rate, int channels, int mode, int kbps, int crc);

// The whole stream through an encode handle in calls of `callBytes`, ended by empty blocks.
std::vector<uint8_t> encode_stream(MafHandle* h, const std::vector<int16_t>& pcm, size_t callBytes);
std::vector<uint8_t> encode_pcm(const std::vector<int16_t>& pcm, int rate, int channels, int mode, int kbps, int crc);
// The stream through a decode handle in calls of `callBytes`.
std::vector<int16_t> decode_stream(const std::vector<uint8_t>& mpa, size_t callBytes = 4096);

// The frames of an MPEG-1 Layer II stream with their header fields and side information.
struct Frame {
  size_t offset = 0;
  size_t bytes = 0;
  int bitrate_index = 0, sampling_frequency = 0, padding = 0, mode = 0, mode_ext = 0, protection = 0;
  int sblimit = 0, channels = 0;
  uint32_t alloc[2][32] = {};
  uint32_t scfsi[2][32] = {};
  uint32_t sf[2][3][32] = {};
  int used_bits = 0;       // side information and samples after the header and CRC
  int available_bits = 0;  // what the allocation may spend (frame less header, CRC, allocation fields)
};
std::vector<Frame> parse_layer2(const std::vector<uint8_t>& stream);

// FFmpeg's float decode of a file (decoder e.g. "mp2float"), interleaved, scaled to 16-bit
// units; empty when ffmpeg failed.
std::vector<double> ffmpeg_decode(const std::string& path, const char* decoder);
// SNR in dB of `test` against `ref`, both interleaved with `channels`, at the best lag of
// test behind ref within maxLag frames, over the common part (skipping `skip` frames).
double snr_db(const std::vector<double>& ref, const std::vector<double>& test, int channels, int maxLag = 0,
              int skip = 0, int* lagOut = nullptr);
std::vector<double> to_double(const std::vector<int16_t>& v);

// Whether an outside tool runs here (ffmpeg, twolame).
bool have_tool(const char* name);
// A shell command's exit status (its output thrown away).
int run(const std::string& command);

}  // namespace mpa_test
