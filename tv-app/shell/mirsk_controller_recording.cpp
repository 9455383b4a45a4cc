// The bridge's direct recording requests, which the direct recording controller carries out,
// and the recording destinations with their remaining recording time.
#include <cstdio>
#include <limits>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

namespace {

// Gigabytes of one hour of recording on a network tuner box, and when the storage gives no
// bitrate.
constexpr double kHourlyGigabytes = 10.5;
// Megabytes of one minute of cloud recording.
constexpr double kCloudMegabytesPerMinute = 33.75;

// The text of a refused request's code; empty for code 10, which shows nothing.
std::string directRecordErrorText(int64_t code) {
  const std::string key = DirectRecordController::messageKeyForResult(code);
  return key.empty() ? std::string() : localizedString(key);
}

Json partitionList(Json recordableTime) {
  JsonObject p;
  p["partitionId"] = Json(int64_t{1});
  p["path"] = Json("/");
  p["recordableTime"] = std::move(recordableTime);
  return Json(JsonArray{Json(p)});
}

uint64_t quotaBytes(const quarn::Dictionary& quota, const char* key) {
  const auto it = quota.find(key);
  if (it == quota.end()) return 0;
  const int64_t v = it->second.to_integer();
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

}  // namespace

bool MirskController::startRecording(bool toCloud) {
  const int64_t code = Control::sharedInstance().directRecordController()->startRecording(toCloud);
  if (code == DirectRecordController::kAccepted) return true;
  if (code != DirectRecordController::kFailed) {
    const std::string text = directRecordErrorText(code);
    fprintf(stderr, "bridge: direct recording refused (%lld): %s\n", static_cast<long long>(code), text.c_str());
    if (!text.empty()) onMain([text] { ErrorAlert(AlertText::localized(text), ""); });
  }
  return false;
}

bool MirskController::stopRecording(uint32_t serviceId, uint32_t originalNetworkId) {
  // A channel not in the list is handed on as none: the stop of the direct recording.
  const ChannelRef channel = ChannelList::sharedInstance().channelWithServiceId(
      static_cast<uint16_t>(serviceId), static_cast<uint16_t>(originalNetworkId));
  const int64_t code = Control::sharedInstance().directRecordController()->stopRecording(channel);
  if (code == DirectRecordController::kAccepted) return true;
  if (code != DirectRecordController::kFailed)
    fprintf(stderr, "bridge: stop of the recording refused (%lld): %s\n", static_cast<long long>(code),
            directRecordErrorText(code).c_str());
  return false;
}

uint32_t storageRecordableTime(int64_t freeMegabytes, double assumedBitrate, bool brisca) {
  const double hourly = brisca || assumedBitrate == 0 ? kHourlyGigabytes : assumedBitrate * 3600 / 1024 / 8;
  const double seconds = static_cast<double>(freeMegabytes / 1024) / hourly * 60 * 60;
  if (!(seconds > 0)) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(seconds);
}

double cloudRecordableTime(uint64_t totalBytes, uint64_t usedBytes) {
  const uint64_t freeMegabytes = usedBytes < totalBytes ? (totalBytes - usedBytes) >> 20 : 0;
  return static_cast<double>(freeMegabytes) / kCloudMegabytesPerMinute * 60;
}

Json MirskController::getPartitionList() {
  int64_t total = 0, used = 0, free = 0;
  double bitrate = 0;
  if (Control::sharedInstance().getStorageCapacity(&total, &used, &free, &bitrate) != 0 || total < 1)
    return Json(JsonArray{});
  const bool brisca = ProductNameManager::sharedInstance().connectedTunerIsBrisca();
  return partitionList(Json(static_cast<int64_t>(storageRecordableTime(free, bitrate, brisca))));
}

Json MirskController::getCloudPartitionList() {
  if (!ProductNameManager::sharedInstance().isCloudRecSupported()) return Json(JsonArray{});
  const quarn::Dictionary quota = Control::sharedInstance().baiduStorageStorageQuota();
  const uint64_t totalBytes = quotaBytes(quota, "TotalSize");
  const uint64_t usedBytes = quotaBytes(quota, "UsedSize");
  fprintf(stderr, "bridge: cloud storage %.2f GB of %.2f GB used\n", static_cast<double>(usedBytes) / (1ull << 30),
          static_cast<double>(totalBytes) / (1ull << 30));
  return partitionList(Json(cloudRecordableTime(totalBytes, usedBytes)));
}

}  // namespace mirsk
