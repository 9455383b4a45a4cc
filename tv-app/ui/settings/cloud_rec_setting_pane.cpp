/*
 * Turns the two quota dictionaries and the model name into the four texts of the pane. figure()
 * reduces each entry to an unsigned byte count with 0 for one it cannot use, and textsOf() treats
 * a total of 0 as 0 % and an allowance of 0 as unlimited time.
 */
#include "tv-app/ui/settings/cloud_rec_setting_pane.h"

#include <cmath>
#include <cstdio>

#include "tv-app/shell/alerts.h"

namespace mirsk {

namespace {

// MiB a minute of playing: the NTX-D603 records at a higher rate than the other models.
double playingRate(const std::string& model) { return model == "NTX-D603" ? 36.0 : 33.75; }

// Negative numbers become 0 here, because converting them to unsigned would give enormous sizes.
uint64_t figure(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || !it->second.is_number()) return 0;
  const int64_t v = it->second.to_integer();
  return v > 0 ? uint64_t(v) : 0;
}

}  // namespace

CloudRecSettingViewController::CloudRecSettingViewController(SettingsContext context) : context_(std::move(context)) {}

// Depends only on its arguments and the localised strings. The percentage is cut off, not rounded:
// 2 GiB used of 3 gives 66.
CloudRecSettingViewController::Texts CloudRecSettingViewController::textsOf(uint64_t usedBytes, uint64_t totalBytes,
                                                                            uint64_t downloadedBytes,
                                                                            uint64_t allowedBytes,
                                                                            const std::string& modelName) {
  Texts t;
  // The divisor is 2 to the power of 30, though the text says GB: 5368709120 bytes show as 5.0GB.
  const double used = double(usedBytes) / double(1ull << 30), total = double(totalBytes) / double(1ull << 30);
  char text[128];
  std::snprintf(text, sizeof text, "%.1lfGB/%.1lfGB", used, total);
  t.storage = text;
  // A total of 0 (no account, or the query failed) shows 0 %.
  t.percent = totalBytes == 0 ? 0 : int(used * 100 / total);
  t.percentText = std::to_string(t.percent) + "%" + localizedString("CloudRecSettingStoragePercent");
  if (allowedBytes == 0) {
    t.remain = localizedString("Setting_CloudRemainingPlayTime_UnlimitedTime");
    return t;
  }
  // The comparison comes first because an unsigned subtraction would wrap round once more than the
  // allowance has been downloaded. The shift cuts the rest down to whole MiB.
  const uint64_t remainMiB = downloadedBytes < allowedBytes ? (allowedBytes - downloadedBytes) >> 20 : 0;
  // With 10 GiB left, 10240 MiB at 33.75 a minute is 303.4 minutes, shown as 5 hours 3 minutes; at
  // 36 it is 284.4, shown as 4 hours 44.
  const double minutes = double(remainMiB) / playingRate(modelName);
  const int hours = int(std::floor(minutes / 60));
  const int shownMinutes = int(minutes - hours * 60.0);
  if (hours < 1)
    t.remain = std::to_string(shownMinutes) + localizedString("CloudRecSettingStorageRemainMinute");
  else
    t.remain = std::to_string(hours) + localizedString("CloudRecSettingStorageRemainHour") +
               std::to_string(shownMinutes) + localizedString("CloudRecSettingStorageRemainMinute");
  return t;
}

// The context's functions are optional: a missing quota function gives an empty dictionary, so
// zeros, and an unknown model uses the 33.75 rate. changed() follows once all the texts are
// stored, so the view does not see a mixture of old and new.
void CloudRecSettingViewController::viewWillAppear() {
  const quarn::Dictionary storage = context_.baiduStorageStorageQuota ? context_.baiduStorageStorageQuota()
                                                                      : quarn::Dictionary{};
  const quarn::Dictionary download = context_.baiduStorageDownloadQuota ? context_.baiduStorageDownloadQuota()
                                                                        : quarn::Dictionary{};
  const std::string model =
      context_.connectedTunerModelName ? context_.connectedTunerModelName().value_or("") : std::string();
  const Texts t = textsOf(figure(storage, "UsedSize"), figure(storage, "TotalSize"), figure(download, "UsedSize"),
                          figure(download, "TotalSize"), model);
  storage_ = t.storage;
  percent_ = t.percent;
  percentText_ = t.percentText;
  remain_ = t.remain;
  changed();
}

}  // namespace mirsk
