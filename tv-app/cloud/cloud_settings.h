// The settings of the cloud services, in the application's defaults domain: the maker's
// services' base addresses and their stored keys (none by default: a feature without them is
// not configured, says so once a process and requests nothing), the certificates that verify
// them, and the request form every request to them takes: https alone, certificates checked,
// the answer bounded. Also where the cloud services keep files (the cache folder), the
// application's bundle values, and the random keys of on-disk caches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tv-app/cloud/tdac.h"
#include "tv-app/remote/qis_downloader.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

// TV-programme web service: base address, the 80-byte enciphered API key (hex), its key
// material (hex) and the 16 positions in it (numbers separated by commas or blanks, or an
// array of numbers).
struct CloudKeySettings {
  const char* block;
  const char* material;
  const char* indexes;
  size_t blockBytes;
};
inline constexpr const char* kTvProgramBaseURLKey = "TvProgramBaseURL";
inline constexpr CloudKeySettings kTvProgramKeySettings{"TvProgramApiKeyBlock", "TvProgramKeyMaterial",
                                                        "TvProgramKeyIndexes", 80};
// Event hub: scheme and host of the hub's namespace, and its 48-byte enciphered access key.
inline constexpr const char* kEventHubsBaseURLKey = "EventHubsBaseURL";
inline constexpr CloudKeySettings kEventHubsKeySettings{"EventHubsKeyBlock", "EventHubsKeyMaterial",
                                                        "EventHubsKeyIndexes", 48};
// The certificates that verify the cloud services ("" or absent: the system store).
inline constexpr const char* kCloudCAFileKey = "CloudCAFile";
// The programme-thumbnail files' key (16 characters, made at random on first use).
inline constexpr const char* kThumbnailCacheKey = "ThumbnailCacheKey";
// Answers of the cloud services and downloaded thumbnails larger than this fail.
inline constexpr size_t kCloudAnswerMaxBytes = 4 * 1024 * 1024;

// The base address under key: none (logged once per key) when absent, not https, or without a
// host. A final "/" is dropped.
std::optional<std::string> cloudBaseURL(const quarn::UserDefaults& defaults, const std::string& key);
// The stored key of a service; none (logged once per service) when a part is missing or
// malformed or the block is not of its length.
std::optional<StoredCloudKey> cloudStoredKey(const quarn::UserDefaults& defaults, const CloudKeySettings& keys);
// Says once a process, per feature, why it is not configured (feature: what the user misses).
void logCloudNotConfigured(const std::string& feature, const std::string& why);
// Forgets what was said (tests).
void resetCloudNotConfiguredLog();

// A request to one of the maker's services: https alone, the answer bounded, the certificates
// of "CloudCAFile" (else the system store).
QisRequest cloudServiceRequest(const quarn::UserDefaults& defaults, std::string url);
// A download of an address a service gave (a thumbnail): http or https, bounded, verified alike.
QisRequest cloudDownloadRequest(const quarn::UserDefaults& defaults, std::string url);

// The application's bundle values: display name (else name), version, identifier (the bundle's
// information, else the suite's own).
std::string cloudBundleName();
std::string cloudBundleVersion();
std::string cloudBundleIdentifier();
// The cloud services' cache folder: the per-user caches folder ($XDG_CACHE_HOME, else
// ~/.cache; under QUARN_HOME its "cache" folder) joined with the bundle identifier, created
// 0700 when missing; "" when it cannot be made.
std::string cloudCacheFolder();

// A 16-character key of letters and digits from the secure generator, kept under key in the
// defaults and made there on first use; "" when none can be made.
std::string cloudCacheKey(quarn::UserDefaults& defaults, const std::string& key);

}  // namespace mirsk
