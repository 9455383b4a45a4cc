// Fixtures of the baseline decoder's tests: streams made by libx264 through ffmpeg at test
// time, FFmpeg's own decoding of them as the reference, and a driver that feeds the decoder
// one access unit per call as the stream layer does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tv-app/decoders/h264/baseline/qvh264bdec.h"

namespace h264b_test {

// Encodes `frames` frames of a lavfi source with libx264 (baseline, level 3.0 unless the
// options say otherwise) and returns the stream's bytes; made once per process and options.
std::vector<uint8_t> make_stream(const std::string& source, int frames,
                                 const std::string& options = "");
// FFmpeg's yuv420p frames of a stream, optionally with extra decoder options.
std::vector<std::vector<uint8_t>> reference_frames(const std::vector<uint8_t>& stream,
                                                   int frameBytes,
                                                   const std::string& decoderOptions = "");
// Runs a command line and returns its standard output.
std::string run(const std::string& command);
std::string work_path(const std::string& name);

struct Decoded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<QvH264BDecPictureInfo> infos;  // the record of each decode that gave pictures
  std::vector<int32_t> results;              // every decode result
  std::vector<int32_t> pictureNumbers;
};

struct Settings {
  int32_t colorSpace = 0;
  int32_t deblockingMode = 0;
  uint32_t maximumSize = 1620 * 384;
};

Decoded decode(const std::vector<uint8_t>& stream, const Settings& settings = {});
Decoded decode_units(const std::vector<std::vector<uint8_t>>& units, const Settings& settings = {});
std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t>& stream);

// NAL units of a stream, each with its start code.
std::vector<std::vector<uint8_t>> nal_units(const std::vector<uint8_t>& bytes);

}  // namespace h264b_test
