/*
 * Reads and checks tuner update files and keeps one saved copy per firmware name in the caches
 * folder. The header checks and getters work on bytes in memory and test the length before they
 * touch a field. checkAppSavedFW joins them with the storage functions: it validates the saved
 * copy, compares its version with the bundle copy and replaces or removes it. The bundle source is
 * the shared state here and is reached under bundleLock.
 */
#include "tv-app/model/firmware_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"
#include "tv-app/model/crypt.h"

namespace mirsk {

namespace {

constexpr char kFwMagic[] = "NTX-C530_UPDATE_v1b";
constexpr char kMetaMagic[] = "NTX-C530_UPDATE_v1a";
constexpr size_t kMagicSize = 32;
// The fields follow one another without gaps: a 20-byte digest at 32 ends at 52, the version's
// four bytes end at 56, the second digest ends at 76, and 76 + 256 = 332. The assertion stops the
// build if a changed offset breaks the header's total.
constexpr size_t kMetaDigestAt = 32, kVersionAt = 52, kBodyDigestAt = 56, kUrlAt = 76,
                 kUrlSize = 256;
static_assert(kUrlAt + kUrlSize == kFirmwareHeaderSize);

// The magic text is 19 characters and the field 32 bytes, so the 13 bytes after the text must be
// zero as well; a longer text with the same beginning does not match.
bool magicIs(const FirmwareBytes& data, const char* magic) {
  if (data.size() < kMagicSize) return false;
  uint8_t want[kMagicSize] = {};
  std::memcpy(want, magic, std::strlen(magic));
  return std::memcmp(data.data(), want, kMagicSize) == 0;
}

// Compares the 20 bytes stored at "at" with the SHA-1 of the range from "from" up to, but not
// including, "to". The size test makes every header range valid. A file of exactly 332 bytes has
// an empty body, and its digest must then be that of no bytes.
bool digestAt(const FirmwareBytes& data, size_t at, size_t from, size_t to) {
  if (data.size() < kFirmwareHeaderSize) return false;
  const auto digest = SHA1(Bytes(data.begin() + long(from), data.begin() + long(to)));
  return std::memcmp(data.data() + at, digest.data(), digest.size()) == 0;
}

// "1.20-5" gives "1.20". Without a dash find returns npos, and substr then keeps the whole text.
std::optional<std::string> beforeDash(const picojson::object& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->second.is<std::string>()) return std::nullopt;
  const std::string& text = it->second.get<std::string>();
  return text.substr(0, text.find('-'));
}

// Guards the source in bundleSource, both when it is replaced and while it runs.
std::mutex& bundleLock() {
  static std::mutex m;
  return m;
}
std::function<std::optional<FirmwareBytes>(const std::string&)>& bundleSource() {
  static std::function<std::optional<FirmwareBytes>(const std::string&)> source;
  return source;
}

std::optional<std::string> baseName(int type) {
  switch (type) {
    case 0: return std::string("updatefileN510L");
    case 1: return std::string("updatefileN510LDV");
    case 2: return std::string("updatefileN510W");
    // Types 3 and 4 share a name and therefore one saved file: saving for either replaces the copy
    // of both.
    case 3:
    case 4: return std::string("updatefileN520");
    case 7: return std::string("updatefileA200W");
    default: return std::nullopt;
  }
}

std::optional<FirmwareBytes> bundleCopy(int type) {
  const auto name = baseName(type);
  if (!name) return std::nullopt;
  // The lock is held during the call, so a source must not install another source itself: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> g(bundleLock());
  return bundleSource() ? bundleSource()(*name) : std::nullopt;
}

std::string cachesFolder() { return quarn::paths::cache_dir(); }

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<FirmwareBytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return FirmwareBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const FirmwareBytes& data) {
  quarn::paths::make_dirs(cachesFolder());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace

// A null output pointer skips that key. On -1 the outputs keep their old values; on 0 a key that
// is missing or not a string empties its output, so 0 alone does not mean that a version was
// found.
int getFwVerAndUrl(const FirmwareBytes& info, std::optional<std::string>* version,
                   std::optional<std::string>* url, std::optional<std::string>* forceVersion) {
  picojson::value v;
  if (!quarn::json_parse(std::string(info.begin(), info.end()), &v) || !v.is<picojson::object>())
    return -1;
  const auto& o = v.get<picojson::object>();
  if (version) *version = beforeDash(o, "VERSION");
  if (url) {
    const auto it = o.find("URL");
    *url = it != o.end() && it->second.is<std::string>()
               ? std::optional<std::string>(it->second.get<std::string>())
               : std::nullopt;
  }
  if (forceVersion) *forceVersion = beforeDash(o, "FORCE_VERSION");
  return 0;
}

bool checkFwMagicNumber(const FirmwareBytes& data) { return magicIs(data, kFwMagic); }
bool checkMetaMagicNumber(const FirmwareBytes& data) { return magicIs(data, kMetaMagic); }

bool checkFwData(const FirmwareBytes& data) {
  return digestAt(data, kBodyDigestAt, kFirmwareHeaderSize, data.size());
}

// The covered range includes the body digest at 56, so this check ties the version, the body
// digest and the URL together, while checkFwData ties that digest to the body.
bool checkMetaData(const FirmwareBytes& data) {
  return digestAt(data, kMetaDigestAt, kVersionAt, kFirmwareHeaderSize);
}

// The fourth version byte is left out, so versions that differ only there compare equal. Bytes 1,
// 2, 3 give 0x01020300.
uint32_t getFwVer(const FirmwareBytes& data) {
  if (data.size() < kFirmwareHeaderSize) return 0;
  return uint32_t(data[kVersionAt]) << 24 | uint32_t(data[kVersionAt + 1]) << 16 |
         uint32_t(data[kVersionAt + 2]) << 8;
}

std::string getFwUrl(const FirmwareBytes& data) {
  if (data.size() < kFirmwareHeaderSize) return "";
  const char* field = reinterpret_cast<const char*>(data.data() + kUrlAt);
  return std::string(field, ::strnlen(field, kUrlSize));
}

std::optional<std::string> savedFirmwarePath(int type) {
  const auto name = baseName(type);
  if (!name) return std::nullopt;
  return quarn::paths::join(cachesFolder(), *name + ".firm");
}

std::optional<FirmwareBytes> getAppSavedFW(int type) {
  const auto path = savedFirmwarePath(type);
  if (!path) return std::nullopt;
  return readFile(*path);
}

uint32_t getAppSavedFWVer(int type) {
  const auto data = getAppSavedFW(type);
  return data ? getFwVer(*data) : 0;
}

// Writes the bytes as given; the magic and digest tests belong to checkAppSavedFW.
void saveAppSavedFW(const FirmwareBytes& data, int type) {
  const auto path = savedFirmwarePath(type);
  if (!path) return;
  std::remove(path->c_str());
  writeFile(*path, data);
}

// A saved copy that passes both checks stays unless the bundle is newer. One that fails them is
// removed, and the bundle copy takes its place if there is one. A type without a base name does
// nothing.
void checkAppSavedFW(int type) {
  const auto path = savedFirmwarePath(type);
  if (!path) return;
  if (isRegularFile(*path)) {
    // A file that cannot be read counts as empty, fails the magic test and is handled like a
    // damaged one.
    const auto saved = readFile(*path).value_or(FirmwareBytes{});
    if (checkFwMagicNumber(saved) && checkFwData(saved)) {
      const auto bundle = bundleCopy(type);
      const uint32_t bundleVersion = bundle ? getFwVer(*bundle) : 0;
      // Equal versions keep the saved file. Without a bundle copy the version is 0, which is never
      // greater, so a valid saved file survives.
      if (bundleVersion <= getFwVer(saved)) return;
      std::remove(path->c_str());
      if (bundle) writeFile(*path, *bundle);
      return;
    }
    std::remove(path->c_str());
  }
  if (const auto bundle = bundleCopy(type)) writeFile(*path, *bundle);
}

int checkTmpFWFromiTunes() { return 1; }

void setFirmwareBundleForTesting(
    std::function<std::optional<FirmwareBytes>(const std::string&)> source) {
  std::lock_guard<std::mutex> g(bundleLock());
  bundleSource() = std::move(source);
}

std::optional<std::string> firmwareInfoURL(const std::string& modelCode) {
  const auto base = quarn::UserDefaults::standard().string(kFirmwareInfoBaseURLKey);
  // rfind with position 0 tests the prefix only, and the match is case-sensitive. Passing it also
  // proves the base is not empty, which url.back() below relies on.
  if (!base || (base->rfind("http://", 0) != 0 && base->rfind("https://", 0) != 0)) return std::nullopt;
  if (modelCode.empty()) return std::nullopt;
  // Refusing "/", "." and "%" keeps the code to a single path segment. The cast is needed because
  // isalnum is undefined for negative char values.
  for (char c : modelCode)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return std::nullopt;
  std::string url = *base;
  if (url.back() != '/') url += '/';
  return url + "retail/" + modelCode + "/info.json";
}

}  // namespace mirsk
