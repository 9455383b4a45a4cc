// Decoding through the high-profile handle and the comparison with FFmpeg's h264 decoder that
// the bit-exactness tests share: every frame the handle hands out (planes packed as yuv420p)
// against the yuv420p frames FFmpeg decodes from the same stream, in count and order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hp_test {

struct Frames {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  int broken = 0, refused = 0;
};

// `deblocking` is the handle's deblocking mode (0 every picture, 1 reference pictures, 2 none).
Frames decode_units(const std::vector<std::vector<uint8_t>>& units, uint32_t workers, uint32_t deblocking = 0);
Frames decode(const std::vector<uint8_t>& stream, uint32_t workers, uint32_t deblocking = 0);
// FFmpeg's frames of the stream, cached beside the stream; inputOptions go before its input
// (-skip_loop_filter for the deblocking modes).
std::vector<uint8_t> reference(const std::vector<uint8_t>& stream, const std::string& inputOptions = "");
// Decodes with `workers` workers and expects FFmpeg's frames, none broken or refused; modes 1
// and 2 are compared with FFmpeg's -skip_loop_filter noref and all.
void expect_bit_exact(const std::vector<uint8_t>& stream, uint32_t workers = 3, uint32_t deblocking = 0);

}  // namespace hp_test
