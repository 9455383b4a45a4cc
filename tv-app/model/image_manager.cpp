/*
 * Keeps named pictures in memory and turns the whole collection into one enciphered block and
 * back. A picture goes to PNG and is decoded again, and the entry holds both forms with the PNG's
 * digest, by which a later add under the same name is recognised as unchanged. Saving puts the
 * entries' archives under "ImageDict", writes that as JSON and enciphers it; the constructor takes
 * the same steps backwards. An entry is not altered once it is in the map, only replaced or
 * erased, so pointers handed out can be read without the lock.
 */
#include "tv-app/model/image_manager.h"

#include <algorithm>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/model/crypt.h"

namespace mirsk {

std::string imageCacheKey() { return cloudCacheKey(quarn::UserDefaults::standard(), kImageCacheKeySetting); }

std::shared_ptr<ImageData> ImageData::initWithImage(const Image& image, const std::string& name) {
  auto png = PNGRepresentationOfImage(image);
  if (!png) return nullptr;
  auto display = decodeImage(*png);
  if (!display) return nullptr;
  auto d = std::make_shared<ImageData>();
  d->given_ = image;
  d->display_ = std::move(*display);
  // The digest has to be taken before the next line moves the PNG bytes away.
  d->hash_ = SHA1(*png);
  d->png_ = std::move(*png);
  d->name_ = name;
  return d;
}

std::shared_ptr<ImageData> ImageData::initWithCoder(const quarn::Value& archive) {
  const quarn::Dictionary* a = archive.dictionary();
  if (!a) return nullptr;
  const quarn::Value* png = archive.find("Image_key");
  const quarn::Value* hash = archive.find("ImageHash_key");
  const quarn::Value* name = archive.find("ImageName_key");
  // The digest must be exactly 20 bytes, because it is copied below into a fixed array of that
  // size.
  if (!png || !png->data() || !hash || !hash->data() || hash->data()->size() != 20 || !name || !name->string()) {
    return nullptr;
  }
  auto image = decodeImage(*png->data());
  if (!image) return nullptr;
  auto d = std::make_shared<ImageData>();
  // No separate original is archived, so after reading, the given and the display picture are
  // equal. The copy must come before the move.
  d->given_ = *image;
  d->display_ = std::move(*image);
  d->png_ = *png->data();
  std::copy(hash->data()->begin(), hash->data()->end(), d->hash_.begin());
  d->name_ = *name->string();
  return d;
}

quarn::Dictionary ImageData::encodeWithCoder() const {
  quarn::Dictionary d;
  d["Image_key"] = quarn::Data(png_);
  d["ImageHash_key"] = quarn::Data(hash_.begin(), hash_.end());
  d["ImageName_key"] = name_;
  return d;
}

ImageManager::ImageManager(const std::optional<std::vector<uint8_t>>& encrypted)
    : ImageManager(encrypted, imageCacheKey()) {}

// Each failed step returns early and leaves the map empty, but key_ is already set, so the manager
// can still be filled and saved. No lock is needed, as no other thread can know the object yet.
ImageManager::ImageManager(const std::optional<std::vector<uint8_t>>& encrypted, std::string key)
    : key_(std::move(key)) {
  if (!encrypted || key_.size() != 16) return;
  auto plain = decryptWithKey(*encrypted, key_);
  if (!plain) return;
  quarn::Value root;
  if (!quarn::from_json(std::string(plain->begin(), plain->end()), &root)) return;
  const quarn::Value* dict = root.find("ImageDict");
  if (!dict || !dict->dictionary()) return;
  for (const auto& [name, archive] : *dict->dictionary()) {
    auto entry = ImageData::initWithCoder(archive);
    if (entry) images_[name] = std::move(entry);  // an entry that does not read is dropped
  }
}

std::optional<std::vector<uint8_t>> ImageManager::getEncryptedData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With a key of another length nothing is enciphered, just as the constructor reads nothing with
  // one.
  if (key_.size() != 16) return std::nullopt;
  quarn::Dictionary map;
  for (const auto& [name, entry] : images_) map[name] = entry->encodeWithCoder();
  const std::string plain = quarn::to_json(quarn::Dictionary{{"ImageDict", std::move(map)}});
  return encryptWithKey(std::vector<uint8_t>(plain.begin(), plain.end()), key_);
}

uint8_t ImageManager::addImage(const std::optional<Image>& image, const std::optional<std::string>& name) {
  if (!image || !name) return kArgumentMissing;
  // The PNG work is done before the lock is taken, so other threads are not held up by it. A
  // picture without a PNG form gives the same result as a missing argument.
  auto entry = ImageData::initWithImage(*image, *name);
  if (!entry) return kArgumentMissing;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = images_.find(*name);
  // Same name and same digest keeps the old entry; a different digest falls through and replaces
  // it.
  if (it != images_.end() && it->second->getHash() == entry->getHash()) return kKept;
  images_[*name] = std::move(entry);
  return kDone;
}

uint8_t ImageManager::addImageWithoutHashCheck(const std::optional<Image>& image,
                                               const std::optional<std::string>& name) {
  if (!image || !name) return kArgumentMissing;
  {
    // This early look spares the PNG work when the name is taken. The inner block releases the
    // lock before the encoding starts, and the mutex is not recursive, so it must be free again
    // before the second lock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (images_.count(*name)) return kKept;
  }
  auto entry = ImageData::initWithImage(*image, *name);
  if (!entry) return kArgumentMissing;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have added the name while the lock was free, so it is checked again; the
  // first entry stays.
  if (images_.count(*name)) return kKept;
  images_[*name] = std::move(entry);
  return kDone;
}

std::optional<Image> ImageManager::imageNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = images_.find(name);
  if (it == images_.end()) return std::nullopt;
  return it->second->image();
}

std::shared_ptr<const ImageData> ImageManager::entry(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = images_.find(name);
  // The shared pointer keeps the entry alive even if it is deleted or replaced in the map
  // afterwards.
  return it == images_.end() ? nullptr : it->second;
}

uint8_t ImageManager::deleteImage(const std::optional<std::string>& name) {
  if (!name) return kArgumentMissing;
  std::lock_guard<std::mutex> lock(mutex_);
  return images_.erase(*name) ? kDone : kNotFound;
}

// Keeps just the entries whose names are listed. With "a", "b" and "c" stored and "b" and "x"
// given, "a" and "c" go and the result is kSomeDeleted. An empty list deletes everything, while an
// absent one deletes nothing.
uint8_t ImageManager::deleteImageNotIncludedInNameArray(const std::optional<std::vector<std::string>>& names) {
  if (!names) return kArgumentMissing;
  std::lock_guard<std::mutex> lock(mutex_);
  bool deleted = false;
  for (auto it = images_.begin(); it != images_.end();) {
    if (std::find(names->begin(), names->end(), it->first) == names->end()) {
      // erase returns the following element; the erased iterator must not be advanced.
      it = images_.erase(it);
      deleted = true;
    } else {
      ++it;
    }
  }
  return deleted ? kSomeDeleted : kNotFound;
}

size_t ImageManager::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return images_.size();
}

}  // namespace mirsk
