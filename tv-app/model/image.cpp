/*
 * Decodes PNG and JPEG bytes into tightly packed RGBA pixels, encodes such pixels back to either
 * format, and resizes them by area averaging. Decoders check the dimensions before allocating
 * pixels, while encoders and the scaler also require the buffer length to match the dimensions.
 * Failures of any kind come out as an empty optional. For JPEG this takes a jump out of libjpeg's
 * error handler, which dictates how the functions around it hold their memory.
 */
#include "tv-app/model/image.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace mirsk {

namespace {

// Bounding both sides also bounds the width * height * 4 products used for allocation. Zero is
// refused because the scaler divides by the target size.
bool plausible(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide; }

std::optional<Image> decode_png(const std::vector<uint8_t>& data) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return std::nullopt;
  if (!plausible(img.width, img.height)) {
    png_image_free(&img);
    return std::nullopt;
  }
  // Must be set before PNG_IMAGE_SIZE, which works out the bytes per pixel from the format; libpng
  // then converts grey, palette or RGB files to RGBA while reading.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means rows without padding. The call releases libpng's own state when it
  // succeeds, so only the early exits free it here.
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

// mgr has to stay the first member: libjpeg knows only a pointer to it, and jpeg_fail casts that
// pointer back to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's standard handler ends the process, and an error_exit handler must not return to its
// caller, so this one jumps back to the setjmp of the running function.
void jpeg_fail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Drops warnings and trace messages. Damage that libjpeg only warns about therefore still gives an
// image.
void jpeg_quiet(j_common_ptr, int) {}

std::optional<Image> decode_jpeg(const std::vector<uint8_t>& data) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // Kept outside the jump: the image is filled row by row and released on failure.
  auto* out = new Image;
  // Every libjpeg error below lands here. longjmp runs no destructors, so no object that owns
  // memory may be a plain local between this point and the last libjpeg call that can fail; the
  // image is reached through a pointer that does not change after setjmp.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete out;
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (!plausible(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    delete out;
    return std::nullopt;
  }
  // Has to come after jpeg_read_header, which sets a default, and before the start of
  // decompression. JPEG has no alpha, so this libjpeg-turbo format fills the fourth byte with 255.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->rgba.resize(size_t{out->width} * out->height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // The row address follows libjpeg's own counter, which jpeg_read_scanlines advances. Widening
    // to size_t first keeps the product out of 32-bit arithmetic.
    JSAMPROW row = out->rgba.data() + size_t{cinfo.output_scanline} * out->width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  Image result = std::move(*out);
  delete out;
  return result;
}

}  // namespace

// The leading bytes decide the format, not a file name or a declared type. Lengths are tested
// first, so short or empty input matches neither and gives nothing.
std::optional<Image> decodeImage(const std::vector<uint8_t>& data) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return decode_png(data);
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decode_jpeg(data);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> PNGRepresentationOfImage(const Image& image) {
  if (!plausible(image.width, image.height) || image.rgba.size() != size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = image.width;
  img.height = image.height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes into a buffer
  // of that size and updates size to the bytes stored.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return std::nullopt;
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

namespace {

bool consistent(const Image& image) {
  return plausible(image.width, image.height) && image.rgba.size() == size_t{image.width} * image.height * 4;
}

// The source span of each target position along one axis, with the share each source
// position contributes: target i covers [i * n / m, (i + 1) * n / m) of the source.
struct Tap {
  uint32_t first = 0;
  std::vector<double> weights;
};

// For 3 source and 2 target positions the scale is 1.5. Target 0 covers 0 to 1.5 and gets weights
// 2/3 and 1/3 from sources 0 and 1; target 1 covers 1.5 to 3 and gets 1/3 and 2/3 from sources 1
// and 2. The weights of a target add up to 1, apart from rounding, so brightness is kept. When
// enlarging, a span may lie within one source position, which then has weight 1.
std::vector<Tap> taps(uint32_t source, uint32_t target) {
  std::vector<Tap> out(target);
  const double scale = double(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double a = i * scale, b = (i + 1) * scale;
    Tap& t = out[i];
    t.first = uint32_t(a);
    // The span's end is exclusive, hence the ceiling minus one. The minimum catches a product that
    // rounds to just above the source length and would otherwise name a position past the end.
    const uint32_t last = std::min(source - 1, uint32_t(std::ceil(b)) - 1);
    for (uint32_t k = t.first; k <= last; ++k) {
      const double cover = std::min<double>(b, k + 1) - std::max<double>(a, k);
      t.weights.push_back(cover / scale);
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> JPEGRepresentationOfImage(const Image& image, int quality) {
  if (!consistent(image)) return std::nullopt;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // jpeg_mem_dest allocates this buffer with malloc and passes ownership to the caller, so both
  // exits release it with free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  // Chooses its defaults from in_color_space, so the input format must be set before it and the
  // quality after it. The alpha byte is ignored: transparent pixels are stored with whatever
  // colour they hold.
  jpeg_set_defaults(&cinfo);
  // A negative quality keeps the library's default, and values above 100 count as 100.
  if (quality >= 0) jpeg_set_quality(&cinfo, quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.rgba.data()) + size_t{cinfo.next_scanline} * image.width * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Created only after the last call that can jump, since a jump would skip its destructor.
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return out;
}

// Resizes in two passes, first across each source row and then down the columns, so a pixel costs
// the sum of the two spans and not their product. The aspect ratio is the caller's concern.
std::optional<Image> scaledImage(const Image& image, uint32_t width, uint32_t height) {
  if (!consistent(image) || !plausible(width, height)) return std::nullopt;
  const std::vector<Tap> across = taps(image.width, width), down = taps(image.height, height);
  // Premultiplied rows of the horizontal pass, four doubles a pixel.
  std::vector<double> rows(size_t{image.height} * width * 4, 0.0);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.rgba.data() + size_t{y} * image.width * 4;
    double* dst = rows.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const Tap& t = across[x];
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = src + size_t{t.first + k} * 4;
        // Colours are weighted by alpha so that invisible pixels do not tint the result. Opaque
        // red averaged with transparent green gives a red sum of 127.5 and an alpha of 127.5;
        // dividing by 0.5 later restores pure red at alpha 128. Unweighted, half the green would
        // show.
        const double w = t.weights[k], alpha = p[3] / 255.0;
        dst[4 * x] += w * p[0] * alpha;
        dst[4 * x + 1] += w * p[1] * alpha;
        dst[4 * x + 2] += w * p[2] * alpha;
        dst[4 * x + 3] += w * p[3];
      }
    }
  }
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.assign(size_t{width} * height * 4, 0);
  // The clamp matters because rounding can push a sum slightly outside the range, and a plain cast
  // of 256 would wrap to 0.
  auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& t = down[y];
    for (uint32_t x = 0; x < width; ++x) {
      double c[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const double* p = rows.data() + (size_t{t.first + k} * width + x) * 4;
        for (int i = 0; i < 4; ++i) c[i] += t.weights[k] * p[i];
      }
      uint8_t* d = out.rgba.data() + (size_t{y} * width + x) * 4;
      const double alpha = c[3] / 255.0;
      // Undoes the alpha weighting. A fully transparent result has no colour to restore and is set
      // to 0, which also avoids a division by zero.
      for (int i = 0; i < 3; ++i) d[i] = alpha > 0 ? byte(c[i] / alpha) : 0;
      d[3] = byte(c[3]);
    }
  }
  return out;
}

}  // namespace mirsk
