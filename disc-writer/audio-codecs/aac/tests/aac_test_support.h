// The AAC decoder's tests' support: streams made by FFmpeg's AAC encoder at test time, whole
// runs through a QVAACD_ handle in chunks as the AAC decoding filter drives it, and FFmpeg's
// decode as the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/aac/qvaacd.h"

namespace aacd_test {

// An AAC-LC stream (ADTS headers with ID 1, as broadcasts carry) of `seconds` of tones and noise made by ffmpeg: format "adts" or "latm"
// (LOAS); extra is added to the encoder's options (e.g. "-b:a 192k"). The bytes, empty when
// ffmpeg failed.
std::vector<uint8_t> make_stream(const char* format, int rate, int channels, double seconds,
                                 const std::string& extra = "", const std::string& source = "");

// An HE-AAC stream of one second: make_stream's LC core at `rate` (24 kHz or less, 64 kbit/s)
// with SBR added by `esgen sbr` and its options; empty when either failed.
std::vector<uint8_t> make_he_stream(int rate, int channels, const std::string& options = "");
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// FFmpeg writes ADTS headers with ID 0 (MPEG-4); broadcasts carry ID 1 (MPEG-2), which
// make_stream sets in every header. This sets it back.
void set_adts_id(std::vector<uint8_t>* stream, int id);

// A handle set up as the filter does (item 3 = 12288), with the given items before detection.
struct Item {
  uintptr_t item;
  uint32_t value;
};
tolva::aacd::QVAACD_HANDLE make_handle(const std::vector<Item>& items = {});

// One run: chunks of `chunk` bytes (0: the whole input in one call), then calls of length 0
// until nothing more comes out; with rebuild, the handle is deleted and made again after every
// nonzero result, as the filter does.
struct Run {
  std::vector<uint8_t> pcm;
  std::vector<int32_t> results;
  std::vector<size_t> written;
  uint32_t frames = 0, freq = 0, mode = 0, channels = 0;
  size_t max_written = 0;
};
Run decode(const std::vector<uint8_t>& stream, size_t chunk, bool rebuild = false,
           const std::vector<Item>& items = {});

// FFmpeg's float decode of the stream, interleaved, in the 16-bit scale, with its first 1024
// samples per channel dropped (the decoder writes nothing for the first frame); empty when
// ffmpeg failed. With downmix_stereo unset the stream's own channel order.
std::vector<double> reference(const std::vector<uint8_t>& stream, const char* format, int channels);
// Interleaved little-endian 16- or 24-bit PCM in the 16-bit scale.
std::vector<double> samples(const std::vector<uint8_t>& pcm, bool pcm24);
// SNR in dB per channel of test against ref over their common length.
std::vector<double> snr_db(const std::vector<double>& ref, const std::vector<double>& test, int channels);

// The ADTS frames of a stream, each whole.
std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& stream);

}  // namespace aacd_test
