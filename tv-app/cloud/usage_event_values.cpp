/*
 * Turns the application's plain records into the picojson objects that usage events carry. Small
 * formatters produce the strings for times, durations and numbers, and the record builders nest
 * one another's results: a recording and a reservation both embed the service and programme
 * objects. A null record gives an empty object, and a missing optional text or date leaves its key
 * out. Nothing is kept between calls, so the functions can be called in any order.
 */
#include "tv-app/cloud/usage_event_values.h"

#include <cstdio>
#include <ctime>

namespace mirsk {

namespace {

picojson::value text(const std::string& s) { return picojson::value(s); }
// As a string a 64-bit value such as a file size keeps every digit, which a double would lose
// above 2^53. The parameter is unsigned, so signed or floating input must be brought to zero or
// above first.
picojson::value number(uint64_t n) { return picojson::value(std::to_string(n)); }

}  // namespace

std::string eventHubsDateTimeString(double seconds) {
  const time_t t = time_t(seconds);
  struct tm tm {};
  // A time that cannot be converted gives an empty string, which the callers still store under
  // their key.
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string stringFromHourMinuteSecond(int64_t hours, int64_t minutes, int64_t seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", long(hours), long(minutes), long(seconds));
  return buf;
}

std::string stringFromDuration(int64_t seconds) {
  // Only minutes and seconds wrap: 3725 gives "01:02:05" and 90000 gives "25:00:00".
  return stringFromHourMinuteSecond(seconds / 3600, seconds / 60 % 60, seconds % 60);
}

picojson::object serviceFromChannelInfo(const UsageChannelInfo& channel) {
  const uint16_t onid = channel.originalNetworkId;
  picojson::object o;
  // Every other id falls to "tr", including the 0 of a default-built channel.
  o["broadcasting"] = text(onid == 4 ? "bs" : onid == 6 || onid == 7 ? "cs" : onid == 0x200 ? "tmm" : "tr");
  o["service_id"] = number(channel.serviceId);
  o["original_network_id"] = number(onid);
  return o;
}

picojson::object eventInfoFromEPGItem(const UsageEpgItem* item) {
  picojson::object o;
  if (!item) return o;
  o["event_id"] = number(item->eventId);
  if (item->startTime) o["start_time"] = text(eventHubsDateTimeString(*item->startTime));
  if (item->duration > 0) o["duration"] = text(stringFromDuration(item->duration));
  o["free_CA_mode"] = text(item->ca_pay_service == 1 ? "true" : "false");
  o["parental_rating"] = number(item->rating);
  if (item->eventName) o["name"] = text(*item->eventName);
  if (item->eventDescription) o["text"] = text(*item->eventDescription);
  picojson::array content;
  for (const auto& [main, sub] : item->genres) {
    // Tests presence, not value: a genre number of 0 is kept, while a pair lacking either half is
    // dropped whole.
    if (!main || !sub) continue;
    picojson::object g;
    g["content_nibble_level_1"] = text(std::to_string(*main));
    g["content_nibble_level_2"] = text(std::to_string(*sub));
    content.emplace_back(std::move(g));
  }
  // Written even when no genre survived, as an empty array.
  o["content"] = picojson::value(std::move(content));
  picojson::array extended;
  for (const auto& [name, value] : item->items) {
    if (!name || !value) continue;
    picojson::object e;
    e["item_description"] = text(*name);
    e["item"] = text(*value);
    extended.emplace_back(std::move(e));
  }
  o["extended_event"] = picojson::value(std::move(extended));
  return o;
}

picojson::object JSONObjectFromChannelInfo(const UsageChannelInfo& channel, const picojson::object* program) {
  picojson::object o;
  o["service"] = picojson::value(serviceFromChannelInfo(channel));
  o["program"] = picojson::value(program ? *program : picojson::object{});
  return o;
}

picojson::object contentInfoFromMediaContent(const UsageMediaContent* c) {
  picojson::object o;
  if (!c) return o;
  if (c->object_id) o["programIndex"] = text(*c->object_id);
  o["watched"] = text(c->playbackState == 1 || c->playbackState == 2 ? "1" : "0");
  if (c->res_duration != 0) o["duration"] = text(stringFromDuration(c->res_duration));
  // Integer division drops the part second: 1350000 ticks give "15", 89999 give "0".
  o["resumeTime"] = number(c->resumeOffset / 90000);
  if (c->dc_title) o["title"] = text(*c->dc_title);
  if (c->eventName) o["programName"] = text(*c->eventName);
  if (c->serviceName) o["serviceName"] = text(*c->serviceName);
  o["fileSize"] = number(c->recordedTotalSize);
  o["profile"] = text("3");
  o["locked"] = text(c->isProtected ? "1" : "0");
  if (c->startDate) o["recordStartTime"] = text(eventHubsDateTimeString(*c->startDate));
  if (c->endDate) o["recordEndTime"] = text(eventHubsDateTimeString(*c->endDate));
  // Without a channel the service object is still written, with both ids "0".
  o["service"] = picojson::value(serviceFromChannelInfo(c->channel.value_or(UsageChannelInfo{})));
  o["program"] = picojson::value(eventInfoFromEPGItem(c->epgItem ? &*c->epgItem : nullptr));
  return o;
}

picojson::object reservationInfoFromReservationItem(const UsageReservation* r) {
  picojson::object o;
  if (!r) return o;
  picojson::object inner;
  if (r->object_id) inner["id"] = text(*r->object_id);
  inner["service"] = picojson::value(serviceFromChannelInfo(r->channel.value_or(UsageChannelInfo{})));
  // Type 2 takes its times from the programme item, type 1 from the reservation itself; other
  // types carry just the id and service.
  if (r->type == 2) inner["program"] = picojson::value(eventInfoFromEPGItem(r->epgItem ? &*r->epgItem : nullptr));
  if (r->type == 1) {
    if (r->startTime) inner["start_time"] = text(eventHubsDateTimeString(*r->startTime));
    if (r->duration > 0) inner["duration"] = text(stringFromDuration(r->duration));
  }
  o["reservation"] = picojson::value(std::move(inner));
  return o;
}

picojson::object JSONObjectFromStatus(const picojson::object* extra, const UsageStatus& status) {
  // The extra keys are copied first, so "video", "audio" and "orientation" set below replace any
  // of the same name.
  picojson::object o = extra ? *extra : picojson::object{};
  picojson::object window;
  const auto size = status.windowSize.value_or(std::pair<double, double>{0, 0});
  // Clamped before the cast, since converting a negative double to an unsigned type is undefined.
  window["width"] = number(uint64_t(size.first > 0 ? size.first : 0));
  window["height"] = number(uint64_t(size.second > 0 ? size.second : 0));
  window["state"] = text("undefined");
  picojson::object video;
  video["window"] = picojson::value(std::move(window));
  o["video"] = picojson::value(std::move(video));
  picojson::object audio;
  const double volume = status.volume * 100;
  // Mute wins over the stored level; otherwise 0.5 becomes "50", with any fraction cut off.
  audio["volume"] = status.muted ? text("0") : number(uint64_t(volume > 0 ? volume : 0));
  o["audio"] = picojson::value(std::move(audio));
  o["orientation"] = text("unknown");
  return o;
}

}  // namespace mirsk
