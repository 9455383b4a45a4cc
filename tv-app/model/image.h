// Pictures of the model (station logos, recording thumbnails) as 8-bit RGBA bitmaps, decoded
// from PNG (libpng) or JPEG (libjpeg-turbo) and written as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mirsk {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  bool operator==(const Image&) const = default;
};

// Pictures larger than this on either side are refused.
inline constexpr uint32_t kMaxImageSide = 8192;

// A PNG or JPEG file's picture (by its signature); none for anything else or a broken file.
std::optional<Image> decodeImage(const std::vector<uint8_t>& data);
// PNG data of the picture at its own size; none for an empty or inconsistent image.
std::optional<std::vector<uint8_t>> PNGRepresentationOfImage(const Image& image);
// JPEG data of the picture (at quality 0 to 100; libjpeg's default for a negative one; alpha
// dropped); none for an empty or inconsistent image.
std::optional<std::vector<uint8_t>> JPEGRepresentationOfImage(const Image& image, int quality = -1);
// The picture scaled to fill width x height: every target pixel is the coverage-weighted mean
// of the source area it covers (colours weighted by their alpha). None for an empty or
// inconsistent image or target.
std::optional<Image> scaledImage(const Image& image, uint32_t width, uint32_t height);

}  // namespace mirsk
