// ImageManager: a named collection of pictures that turns into one enciphered block of data
// and back (station logos, recording thumbnails). ImageData is one entry: the picture as
// given, the display picture decoded again from its PNG form, the SHA-1 digest of that PNG
// form and the entry's name. Every operation of a manager holds that manager's lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/image.h"

namespace mirsk {

inline constexpr const char* kImageCacheKeySetting = "ImageCacheKey";

// The application's 16-character cache key from its defaults ("ImageCacheKey"), made at random
// and stored on first use (also when the stored value is not 16 characters).
std::string imageCacheKey();

class ImageData {
 public:
  // Null when the picture has no PNG form.
  static std::shared_ptr<ImageData> initWithImage(const Image& image, const std::string& name);
  // From an archive ("Image_key", "ImageHash_key", "ImageName_key"); null when it does not read.
  static std::shared_ptr<ImageData> initWithCoder(const quarn::Value& archive);
  quarn::Dictionary encodeWithCoder() const;

  const Image& image() const { return display_; }
  const Image& givenImage() const { return given_; }
  const std::array<uint8_t, 20>& getHash() const { return hash_; }
  const std::string& name() const { return name_; }

 private:
  Image given_;
  Image display_;
  std::vector<uint8_t> png_;
  std::array<uint8_t, 20> hash_{};
  std::string name_;
};

class ImageManager {
 public:
  enum Result : uint8_t {
    kDone = 0,
    kKept = 1,
    kNotFound = 2,
    kSomeDeleted = 3,
    kArgumentMissing = 4,
  };

  // With data: deciphered with the key and read; data that does not decipher or read gives
  // an empty manager. Without a key argument the application's cache key is used.
  explicit ImageManager(const std::optional<std::vector<uint8_t>>& encrypted = std::nullopt);
  ImageManager(const std::optional<std::vector<uint8_t>>& encrypted, std::string key);

  // The enciphered form of the current map; none when enciphering fails.
  std::optional<std::vector<uint8_t>> getEncryptedData() const;

  uint8_t addImage(const std::optional<Image>& image, const std::optional<std::string>& name);
  uint8_t addImageWithoutHashCheck(const std::optional<Image>& image, const std::optional<std::string>& name);
  std::optional<Image> imageNamed(const std::string& name) const;
  uint8_t deleteImage(const std::optional<std::string>& name);
  uint8_t deleteImageNotIncludedInNameArray(const std::optional<std::vector<std::string>>& names);
  size_t count() const;
  std::shared_ptr<const ImageData> entry(const std::string& name) const;

 private:
  std::string key_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ImageData>> images_;
};

}  // namespace mirsk
