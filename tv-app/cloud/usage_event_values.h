// The JSON conversion helpers of the application's usage events: the application's records
// (a channel's network and service ids, a programme-guide item, a recording, a reservation, the
// main window and the sound settings) as the value objects the events carry. The records are
// plain copies the application makes of its models, so the helpers need none of them.
// Dates are written "yyyy-MM-dd HH:mm:ss" in the computer's local time zone; durations
// "%02ld:%02ld:%02ld" (hours not wrapped at 24); numbers as decimal strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/json_read.h"

namespace mirsk {

struct UsageChannelInfo {
  uint16_t originalNetworkId = 0;
  uint16_t serviceId = 0;
};

struct UsageEpgItem {
  uint16_t eventId = 0;
  std::optional<double> startTime;  // seconds since 1970
  int64_t duration = 0;             // seconds
  uint8_t ca_pay_service = 0;
  uint8_t rating = 0;
  std::optional<std::string> eventName;
  std::optional<std::string> eventDescription;
  // (main, sub) genre numbers; a missing one is none.
  std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> genres;
  // (name, text) of the extended-event items.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> items;
};

struct UsageMediaContent {
  std::optional<std::string> object_id;
  int64_t playbackState = 0;
  int64_t res_duration = 0;  // seconds
  uint32_t resumeOffset = 0;  // 90 kHz ticks
  std::optional<std::string> dc_title, eventName, serviceName;
  uint64_t recordedTotalSize = 0;
  bool isProtected = false;
  std::optional<double> startDate, endDate;
  std::optional<UsageChannelInfo> channel;
  std::optional<UsageEpgItem> epgItem;
};

struct UsageReservation {
  std::optional<std::string> object_id;
  std::optional<UsageChannelInfo> channel;
  int64_t type = 0;  // 1 date and time, 2 programme
  std::optional<UsageEpgItem> epgItem;
  std::optional<double> startTime;
  int64_t duration = 0;
};

// The main window's frame in points (none without a main window), the stored mute flag and
// output volume (0 to 1).
struct UsageStatus {
  std::optional<std::pair<double, double>> windowSize;
  bool muted = false;
  double volume = 1.0;
};

std::string eventHubsDateTimeString(double seconds);
std::string stringFromHourMinuteSecond(int64_t hours, int64_t minutes, int64_t seconds);
std::string stringFromDuration(int64_t seconds);

picojson::object serviceFromChannelInfo(const UsageChannelInfo& channel);
picojson::object eventInfoFromEPGItem(const UsageEpgItem* item);
picojson::object JSONObjectFromChannelInfo(const UsageChannelInfo& channel, const picojson::object* program);
picojson::object contentInfoFromMediaContent(const UsageMediaContent* content);
picojson::object reservationInfoFromReservationItem(const UsageReservation* reservation);
picojson::object JSONObjectFromStatus(const picojson::object* extra, const UsageStatus& status);

}  // namespace mirsk
