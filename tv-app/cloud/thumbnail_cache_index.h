// The programme-thumbnail cache's index, "ProgramThumbnailCacheList.bin": an XML property list
// whose root is an array of records (service id, broadcast index and event id as integers, the
// programme's start as a date, the thumbnail's file name as a string). Written whole; read
// strictly: a file that is not of this form reads as no index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

struct ThumbnailCacheRecord {
  uint64_t serviceId = 0;
  uint64_t broadcastIndex = 0;
  uint64_t eventId = 0;
  double startTime = 0;  // seconds since 1970 (UTC), whole seconds in the file
  std::string thumbnailFileName;
  bool operator==(const ThumbnailCacheRecord&) const = default;
};

inline constexpr const char* kThumbnailCacheIndexName = "ProgramThumbnailCacheList.bin";

std::string thumbnailCacheIndexText(const std::vector<ThumbnailCacheRecord>& records);
std::optional<std::vector<ThumbnailCacheRecord>> thumbnailCacheIndexFromText(const std::string& text);
// "%lu-%lu-%lu.thumb" of broadcast index, service id and event id.
std::string thumbnailFileName(uint64_t broadcastIndex, uint64_t serviceId, uint64_t eventId);
// True for a name of that form (three decimal numbers), so that a record names no file outside
// the cache folder.
bool isThumbnailFileName(const std::string& name);

}  // namespace mirsk
