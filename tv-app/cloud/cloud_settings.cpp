#include "tv-app/cloud/cloud_settings.h"

#include <openssl/rand.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"

#ifndef QUARN_VERSION
#define QUARN_VERSION "0"
#endif

namespace mirsk {

namespace {

std::mutex g_logLock;
// Never destroyed: background work of the process's last moments may still log.
std::set<std::string>& said() {
  static auto* s = new std::set<std::string>;
  return *s;
}

std::optional<CloudBytes> hexSetting(const quarn::UserDefaults& defaults, const char* key) {
  const std::optional<std::string> text = defaults.string(key);
  if (!text) return std::nullopt;
  return cloudBytesFromHex(*text);
}

// 16 numbers from a text (commas or blanks between them) or an array of numbers.
std::optional<std::array<uint32_t, 16>> indexSetting(const quarn::UserDefaults& defaults, const char* key) {
  std::vector<int64_t> numbers;
  const quarn::Value v = defaults.object(key);
  if (const quarn::Array* a = v.array()) {
    for (const quarn::Value& n : *a) {
      if (!n.is_number()) return std::nullopt;
      numbers.push_back(n.to_integer());
    }
  } else if (const std::string* s = v.string()) {
    std::string text = *s;
    for (char& c : text)
      if (c == ',') c = ' ';
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
      char* end = nullptr;
      const long long n = std::strtoll(word.c_str(), &end, 10);
      if (!end || *end) return std::nullopt;
      numbers.push_back(n);
    }
  } else {
    return std::nullopt;
  }
  if (numbers.size() != 16) return std::nullopt;
  std::array<uint32_t, 16> out{};
  for (size_t i = 0; i < 16; ++i) {
    if (numbers[i] < 0 || numbers[i] > 0xFFFFFF) return std::nullopt;
    out[i] = static_cast<uint32_t>(numbers[i]);
  }
  return out;
}

std::string caFile(const quarn::UserDefaults& defaults) { return defaults.string(kCloudCAFileKey).value_or(""); }

}  // namespace

void logCloudNotConfigured(const std::string& feature, const std::string& why) {
  std::lock_guard<std::mutex> g(g_logLock);
  if (!said().insert(feature).second) return;
  std::fprintf(stderr, "cloud services: %s is not configured (%s)\n", feature.c_str(), why.c_str());
}

void resetCloudNotConfiguredLog() {
  std::lock_guard<std::mutex> g(g_logLock);
  said().clear();
}

std::optional<std::string> cloudBaseURL(const quarn::UserDefaults& defaults, const std::string& key) {
  std::optional<std::string> url = defaults.string(key);
  if (!url || url->empty()) {
    logCloudNotConfigured(key, "no \"" + key + "\" setting");
    return std::nullopt;
  }
  if (url->size() <= 8 || strncasecmp(url->c_str(), "https://", 8) != 0 || (*url)[8] == '/') {
    logCloudNotConfigured(key, "\"" + key + "\" is not an https address");
    return std::nullopt;
  }
  while (!url->empty() && url->back() == '/') url->pop_back();
  return url;
}

std::optional<StoredCloudKey> cloudStoredKey(const quarn::UserDefaults& defaults, const CloudKeySettings& keys) {
  StoredCloudKey stored;
  std::optional<CloudBytes> block = hexSetting(defaults, keys.block);
  std::optional<CloudBytes> material = hexSetting(defaults, keys.material);
  std::optional<std::array<uint32_t, 16>> indexes = indexSetting(defaults, keys.indexes);
  std::string why;
  if (!block || block->size() != keys.blockBytes)
    why = std::string("\"") + keys.block + "\" is not " + std::to_string(keys.blockBytes) + " bytes of hex";
  else if (!material || material->empty())
    why = std::string("\"") + keys.material + "\" is not hex";
  else if (!indexes)
    why = std::string("\"") + keys.indexes + "\" is not 16 numbers";
  if (!why.empty()) {
    logCloudNotConfigured(keys.block, why);
    return std::nullopt;
  }
  stored.block = std::move(*block);
  stored.material = std::move(*material);
  stored.indexes = *indexes;
  return stored;
}

QisRequest cloudServiceRequest(const quarn::UserDefaults& defaults, std::string url) {
  QisRequest r(std::move(url));
  r.httpsOnly = true;
  r.maxBodyBytes = kCloudAnswerMaxBytes;
  r.caFile = caFile(defaults);
  return r;
}

QisRequest cloudDownloadRequest(const quarn::UserDefaults& defaults, std::string url) {
  QisRequest r = cloudServiceRequest(defaults, std::move(url));
  r.httpsOnly = false;
  return r;
}

std::string cloudBundleName() {
  const quarn::Bundle& b = quarn::Bundle::main();
  std::string name = b.info_string("CFBundleDisplayName");
  if (name.empty()) name = b.info_string("CFBundleName");
  return name.empty() ? "Quarn" : name;
}

std::string cloudBundleVersion() {
  const quarn::Bundle& b = quarn::Bundle::main();
  std::string version = b.info_string("CFBundleShortVersionString");
  if (version.empty()) version = b.info_string("CFBundleVersion");
  return version.empty() ? QUARN_VERSION : version;
}

std::string cloudBundleIdentifier() {
  const quarn::Bundle& b = quarn::Bundle::main();
  const std::string id = b.identifier();
  return id.empty() ? b.name() : id;
}

std::string cloudCacheFolder() {
  std::string caches;
  if (!quarn::paths::quarn_home().empty()) {
    caches = quarn::paths::cache_dir();
  } else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    caches = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    caches = quarn::paths::join(home, ".cache");
  } else {
    return "";
  }
  const std::string id = cloudBundleIdentifier();
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return "";
  const std::string folder = quarn::paths::join(caches, id);
  return quarn::paths::make_dirs(folder, 0700) ? folder : "";
}

std::string cloudCacheKey(quarn::UserDefaults& defaults, const std::string& key) {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  const std::optional<std::string> stored = defaults.string(key);
  if (stored && stored->size() == 16) return *stored;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string made;
  for (uint8_t b : bytes) made += kAlphabet[b % 62];
  defaults.set(key, made);
  defaults.synchronize();
  return made;
}

}  // namespace mirsk
