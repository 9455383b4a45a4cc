// The network tuner's firmware information and update files: reading the information document
// of the update server, the 332-byte header of an update file (magic, header and body SHA-1s,
// version, URL), and the saved copy of an update file per firmware type in the user's caches
// folder ($QUARN_HOME/cache, else $XDG_CACHE_HOME/quarn, else ~/.cache/quarn). The application
// ships no firmware, so there are no bundle copies (tests install their own source).
//
// Data shorter than a whole header fails the header checks and has version 0 and no URL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

using FirmwareBytes = std::vector<uint8_t>;

inline constexpr size_t kFirmwareHeaderSize = 332;
inline constexpr const char* kFirmwareInfoBaseURLKey = "FirmwareInfoBaseURL";

// 0, with each key present filled in (texts before the first "-" for the two versions); -1
// when the bytes are not JSON or the top level is not an object.
int getFwVerAndUrl(const FirmwareBytes& info, std::optional<std::string>* version,
                   std::optional<std::string>* url, std::optional<std::string>* forceVersion);

bool checkFwMagicNumber(const FirmwareBytes& data);
bool checkMetaMagicNumber(const FirmwareBytes& data);
// Bytes 56 to 75 are the SHA-1 of the body (332 to the end).
bool checkFwData(const FirmwareBytes& data);
// Bytes 32 to 51 are the SHA-1 of bytes 52 to 331.
bool checkMetaData(const FirmwareBytes& data);
// byte52 << 24 | byte53 << 16 | byte54 << 8; 0 without a whole header.
uint32_t getFwVer(const FirmwareBytes& data);
// The URL field up to its first zero byte (never beyond its 256 bytes); "" without a header.
std::string getFwUrl(const FirmwareBytes& data);

// The saved file of a firmware type ("updatefileN510L.firm" for 0, ...; none for other types).
std::optional<std::string> savedFirmwarePath(int type);
std::optional<FirmwareBytes> getAppSavedFW(int type);
uint32_t getAppSavedFWVer(int type);
void saveAppSavedFW(const FirmwareBytes& data, int type);
// Keeps the saved file up to date with the bundle copy of the type.
void checkAppSavedFW(int type);
int checkTmpFWFromiTunes();

// The bundle copy of a file base name (default: none). Tests install their own.
void setFirmwareBundleForTesting(std::function<std::optional<FirmwareBytes>(const std::string&)> source);

// The information document's address for a model code: the setting "FirmwareInfoBaseURL"
// (an http or https URL naming the server's "firm_update/" folder) joined with
// "retail/<code>/info.json". None without a base URL, for one of another scheme, and for a
// code that is not a plain model code (letters, digits, "-" and "_").
std::optional<std::string> firmwareInfoURL(const std::string& modelCode);

}  // namespace mirsk
