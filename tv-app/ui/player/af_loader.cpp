/*
 * Reads the enciphered caption font from disk, deciphers it with a key taken from the user
 * defaults and registers the result with Qt's font database. The id Qt gives back is the state
 * that links the calls: load stores it, unload sets it back to -1, and aribFontWithSize picks the
 * caption or the system font by it.
 */
#include "tv-app/ui/player/af_loader.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tv-app/model/crypt.h"
#include "tv-app/shell/neighbours.h"

namespace mirsk {

namespace {

std::string& resource_override() {
  static std::string path;
  return path;
}

std::string resource_path() {
  if (!resource_override().empty()) return resource_override();
  return quarn::install::resources_dir() + "/resources/" + kCaptionFontName + ".encrypted";
}

// The default is registered before the read, so an unset key reads as the built-in one; value_or
// covers a read that still gives no string.
std::string font_key() {
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  // The key used to be built in; it is a setting now, whose default is that key.
  defaults.register_defaults({{kCaptionFontKeySetting, std::string(kCaptionFontDefaultKey)}});
  return defaults.string(kCaptionFontKeySetting).value_or(kCaptionFontDefaultKey);
}

}  // namespace

AFLoader& AFLoader::sharedLoader() {
  static AFLoader loader;
  return loader;
}

AFLoader::~AFLoader() {
  // The font database is gone with the application; only unregister while it exists.
  if (QGuiApplication::instance()) unload();
}

void AFLoader::setResourcePathForTesting(const std::string& path) { resource_override() = path; }

// Path and key are looked up on every call, so a changed setting or test path counts from the next
// load on.
std::optional<std::vector<uint8_t>> AFLoader::ttfData(int which) const {
  if (which != 0) return std::nullopt;
  std::vector<uint8_t> enciphered;
  if (!quarn::paths::read_file(resource_path(), enciphered) || enciphered.empty()) return std::nullopt;
  return decryptWithKey(enciphered, font_key());
}

bool AFLoader::load() {
  if (loaded()) return false;
  const std::optional<std::vector<uint8_t>> ttf = ttfData(0);
  if (!ttf) {
    SMLog("ttfData: failed.");
    return false;
  }
  const QByteArray bytes(reinterpret_cast<const char*>(ttf->data()), static_cast<qsizetype>(ttf->size()));
  const int id = QFontDatabase::addApplicationFontFromData(bytes);
  if (id < 0) {
    SMLog("QFontDatabase::addApplicationFontFromData() failed.");
    return false;
  }
  fontId_ = id;
  return true;
}

bool AFLoader::unload() {
  if (!loaded()) return false;
  // The id is dropped even when Qt refuses the removal; otherwise loaded() would stay true and
  // load could not register again.
  if (!QFontDatabase::removeApplicationFont(fontId_)) SMLog("QFontDatabase::removeApplicationFont failed.");
  fontId_ = -1;
  return true;
}

QFont AFLoader::aribFontWithSize(double size) const {
  QFont font = loaded() ? QFont(QString::fromLatin1(kCaptionFontName)) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setFamilies({font.family(), QString::fromLatin1(kCaptionSymbolFallbackFamily)});
  // Rounds to the nearest pixel, 17.5 giving 18; sizes below 1, zero and negatives included,
  // become 1 because Qt accepts only positive pixel sizes.
  font.setPixelSize(size >= 1 ? static_cast<int>(size + 0.5) : 1);
  return font;
}

void AFLoaderLoad() { AFLoader::sharedLoader().load(); }
void AFLoaderUnload() { AFLoader::sharedLoader().unload(); }

}  // namespace mirsk
