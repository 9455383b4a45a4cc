// Fixtures of the MPEG-2 decoder tests: streams encoded by ffmpeg at test time, reference
// frames from ffmpeg's decoder, decoding through the MVD_ interface, and picture comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpeg2_test {

// Encodes `frames` frames of a moving test pattern with the given ffmpeg encoder arguments
// into $QUARN_HOME/<name>; returns its bytes (the file is reused by later calls).
std::vector<uint8_t> make_stream(const std::string& name, int width, int height, int frames,
                                 const std::string& encoder_args);
std::string stream_path(const std::string& name);
// Runs `esgen COMMAND` on `frames` frames of the test pattern at the given size into
// $QUARN_HOME/<name> (FFmpeg is the reference for these streams); returns its bytes.
std::vector<uint8_t> esgen_stream(const std::string& command, const std::string& name, int width = 720,
                                  int height = 480, int frames = 4);

struct Frames {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> planes;  // each a yuv420p frame
  std::vector<int> temporal_reference;       // item 33 after each frame (MVD only)
  std::vector<int> picture_coding_type;      // item 34
};

// ffmpeg's frames of a stream (IDCT xvid, no frame-rate conversion) through an optional filter.
Frames reference_frames(const std::string& path, int width, int height, const std::string& filter = "");

struct DecodeOptions {
  bool half_height = false;
  bool half_width = false;
  int pict_type = 13;
  size_t chunk = 65536;  // bytes per MVD_decode call
};
// Decodes through MVD_ (format 14), draining at the end; frames cut to the output size.
Frames decode(const std::vector<uint8_t>& es, int width, int height, const DecodeOptions& options = {});

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height);
double frame_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
int max_abs_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Path of a program built beside the test executables.
std::string tool(const std::string& name);
int run(const std::string& command);

}  // namespace mpeg2_test
