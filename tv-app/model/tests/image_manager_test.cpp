// The image cache: result codes, digests over the PNG form, the enciphered form with its key,
// damaged cache data, and the JPEG and PNG decoders.
#include <jpeglib.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/crypt.h"
#include "tv-app/model/image_manager.h"
#include "tv-app/model/tests/model_values.h"

namespace {

using mirsk::Image;
using mirsk::ImageManager;
using model_test::ModelValues;

// The enciphered-form tests pass this 16-character key explicitly, so they do not touch the key
// kept in the defaults.
const std::string kKey = "0123456789abcdef";

// Each pixel is the shade, the low byte of its index, 0x40 and full opacity. Another shade
// therefore changes every pixel and with it the PNG digest, which is what the add tests rely on.
// The index byte wraps, so pixel 256 of a larger picture repeats pixel 0.
Image picture(uint8_t shade, uint32_t w = 8, uint32_t h = 4) {
  Image img;
  img.width = w;
  img.height = h;
  for (uint32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {shade, uint8_t(i), 0x40, 0xFF});
  return img;
}

std::vector<uint8_t> jpeg_of(const Image& img) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = 4;
  // The four-byte RGBA input is a libjpeg-turbo extension. It must be set before
  // jpeg_set_defaults, which derives the output components from it; the alpha byte is not stored
  // in the JPEG.
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // jpeg_write_scanlines advances next_scanline, which ends the loop. With a width of 16, row 3
    // starts at byte 3 * 16 * 4 = 192.
    JSAMPROW row = const_cast<uint8_t*>(img.rgba.data()) + size_t{c.next_scanline} * img.width * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // out and size are final only after jpeg_finish_compress, so the copy is taken between that call
  // and the free.
  std::vector<uint8_t> data(out, out + size);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocated this buffer with malloc, and jpeg_destroy_compress does not release
  // it.
  free(out);
  return data;
}

TEST_F(ModelValues, ResultCodes) {
  ImageManager m(std::nullopt, kKey);
  EXPECT_EQ(m.addImage(std::nullopt, "a"), ImageManager::kArgumentMissing);
  EXPECT_EQ(m.addImage(picture(1), std::nullopt), ImageManager::kArgumentMissing);
  EXPECT_EQ(m.deleteImage("a"), ImageManager::kNotFound);
  // An empty list is a valid argument that finds nothing to delete, while a missing list is an
  // argument error.
  EXPECT_EQ(m.deleteImageNotIncludedInNameArray(std::vector<std::string>{}), ImageManager::kNotFound);
  EXPECT_EQ(m.deleteImageNotIncludedInNameArray(std::nullopt), ImageManager::kArgumentMissing);

  EXPECT_EQ(m.addImage(picture(1), "0400-7fe1"), ImageManager::kDone);
  // The same name with the same picture is kept; picture(2) under that name differs and replaces
  // it.
  EXPECT_EQ(m.addImage(picture(1), "0400-7fe1"), ImageManager::kKept);
  EXPECT_EQ(m.addImage(picture(2), "0400-7fe1"), ImageManager::kDone);
  EXPECT_EQ(m.imageNamed("0400-7fe1"), picture(2));

  // Without the hash check a name already present is enough to keep the old picture, although
  // picture(3) differs.
  EXPECT_EQ(m.addImageWithoutHashCheck(picture(3), "0400-7fe1"), ImageManager::kKept);
  EXPECT_EQ(m.imageNamed("0400-7fe1"), picture(2));
  EXPECT_EQ(m.addImageWithoutHashCheck(picture(3), "bz:1"), ImageManager::kDone);

  auto png = mirsk::PNGRepresentationOfImage(picture(3));
  ASSERT_TRUE(png);
  EXPECT_EQ(m.entry("bz:1")->getHash(), mirsk::SHA1(*png));

  // Only "0400-7fe1" is outside the list, so one of the two entries goes and "bz:1" stays.
  EXPECT_EQ(m.deleteImageNotIncludedInNameArray(std::vector<std::string>{"bz:1"}), ImageManager::kSomeDeleted);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_EQ(m.deleteImage(std::nullopt), ImageManager::kArgumentMissing);
  EXPECT_EQ(m.deleteImage("bz:1"), ImageManager::kDone);
  EXPECT_EQ(m.count(), 0u);
}

TEST_F(ModelValues, EncipheredFormReadsBackOnlyWithItsKey) {
  ImageManager m(std::nullopt, kKey);
  m.addImage(picture(1), "a");
  m.addImage(picture(2, 96, 54), "b");
  auto data = m.getEncryptedData();
  ASSERT_TRUE(data);
  ImageManager back(data, kKey);
  ASSERT_EQ(back.count(), 2u);
  EXPECT_EQ(back.imageNamed("b"), picture(2, 96, 54));
  EXPECT_EQ(back.entry("a")->getHash(), m.entry("a")->getHash());
  EXPECT_EQ(back.entry("a")->name(), "a");

  // A wrong key gives an empty store and no error, so callers can only see it in the count.
  EXPECT_EQ(ImageManager(data, "fedcba9876543210").count(), 0u);

  // Damaged data: cut, altered in the middle, altered in the last block.
  auto cut = *data;
  cut.resize(cut.size() / 2);
  EXPECT_EQ(ImageManager(cut, kKey).count(), 0u);
  auto altered = *data;
  altered[altered.size() / 2] ^= 0x55;
  // Only an upper bound is checked: after damage in the middle, at most one of the two pictures
  // may still be read.
  EXPECT_LE(ImageManager(altered, kKey).count(), 1u);
  altered = *data;
  altered.back() ^= 1;
  EXPECT_EQ(ImageManager(altered, kKey).count(), 0u);
  EXPECT_EQ(ImageManager(std::vector<uint8_t>{}, kKey).count(), 0u);
}

TEST_F(ModelValues, TheCacheKeyIsMadeOnceAndKept) {
  auto& defaults = quarn::UserDefaults::standard();
  EXPECT_FALSE(defaults.contains(mirsk::kImageCacheKeySetting));
  ImageManager first;
  first.addImage(picture(1), "a");
  // The manager was built without a key argument, so by now a key must have been made and stored
  // under the setting.
  const std::string key = *defaults.string(mirsk::kImageCacheKeySetting);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(mirsk::imageCacheKey(), key);
  EXPECT_EQ(ImageManager(first.getEncryptedData()).count(), 1u);
  // Dropping the shared defaults object forces the next read to come from what was stored.
  quarn::UserDefaults::reset_standard();
  EXPECT_EQ(mirsk::imageCacheKey(), key);  // stored in the defaults' file
}

TEST_F(ModelValues, DecodesJpegAndPng) {
  Image img = picture(0x80, 16, 8);
  auto jpeg = mirsk::decodeImage(jpeg_of(img));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 16u);
  EXPECT_EQ(jpeg->height, 8u);
  // JPEG is lossy, so only the size, 16 * 8 * 4 = 512 bytes, and the opaque alpha are compared.
  // PNG is lossless and must return equal pixels.
  EXPECT_EQ(jpeg->rgba.size(), 16u * 8 * 4);
  EXPECT_EQ(jpeg->rgba[3], 0xFF);
  EXPECT_EQ(mirsk::decodeImage(*mirsk::PNGRepresentationOfImage(img)), img);
  auto broken = jpeg_of(img);
  // Twenty bytes hold just the start marker and the JFIF header, so the decoder finds no picture
  // in them.
  broken.resize(20);
  EXPECT_FALSE(mirsk::decodeImage(broken));
  EXPECT_FALSE(mirsk::decodeImage({1, 2, 3}));
  EXPECT_FALSE(mirsk::PNGRepresentationOfImage(Image{}));
}

}  // namespace
