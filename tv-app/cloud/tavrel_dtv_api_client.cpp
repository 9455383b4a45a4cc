#include "tv-app/cloud/tavrel_dtv_api_client.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/cloud/cloud_json.h"
#include "tv-app/cloud/cloud_settings.h"

namespace mirsk {

namespace {

constexpr const char* kFeature = "the TV-programme web service";

double countOf(const quarn::Value& entry) {
  const quarn::Value* count = entry.find("count");
  return count && count->is_number() ? count->to_real() : 0;
}

int64_t serviceIdOf(const quarn::Value& entry) {
  const quarn::Value* program = entry.find("program");
  const quarn::Value* id = program ? program->find("service_id") : nullptr;
  return id && id->is_number() ? id->to_integer() : 0;
}

// Ranks one group by itself: equal counts share the rank of the first of them (1, 2, 2, 4).
void appendRanked(std::vector<const quarn::Value*> group, quarn::Array* out) {
  std::stable_sort(group.begin(), group.end(),
                   [](const quarn::Value* a, const quarn::Value* b) { return countOf(*a) > countOf(*b); });
  int64_t rank = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    if (i == 0 || countOf(*group[i]) != countOf(*group[i - 1])) rank = int64_t(i) + 1;
    quarn::Dictionary entry = *group[i]->dictionary();
    entry["rankInSegment"] = quarn::Value(rank);
    out->emplace_back(std::move(entry));
  }
}

const char* broadcastTypeText(int broadcastIndex) {
  return broadcastIndex == 3 ? "cs" : broadcastIndex == 2 ? "bs" : "tr";
}

}  // namespace

quarn::Array rankPresentPrograms(const quarn::Array& answer) {
  std::vector<const quarn::Value*> full, oneSeg;
  for (const quarn::Value& entry : answer) {
    if (!entry.is_dictionary()) continue;
    (isOneSegmentServiceId(serviceIdOf(entry)) ? oneSeg : full).push_back(&entry);
  }
  quarn::Array out;
  out.reserve(full.size() + oneSeg.size());
  appendRanked(std::move(full), &out);
  appendRanked(std::move(oneSeg), &out);
  return out;
}

TavrelDtvApiClient& TavrelDtvApiClient::sharedInstance() {
  // Never destroyed: transfers and timers of the process's last moments may still reach it.
  static TavrelDtvApiClient* client = new TavrelDtvApiClient(CloudEnv::standard(), nullptr);
  return *client;
}

TavrelDtvApiClient::TavrelDtvApiClient(CloudEnv env, quarn::UserDefaults* defaults)
    : env_(std::move(env)), defaults_(defaults) {
  requestAuthenticate();
}

TavrelDtvApiClient::~TavrelDtvApiClient() {
  alive_->store(false);
  for (auto& timer : clearing_)
    if (timer) env_.cancel(*timer);
}

std::string TavrelDtvApiClient::rankingURL(const std::string& base, const std::vector<uint16_t>& serviceIds,
                                           int broadcastIndex) {
  std::string url = base + kRankingPath;
  if (serviceIds.empty()) return url;
  url += "?broadcast_type=";
  url += broadcastTypeText(broadcastIndex);
  for (uint16_t id : serviceIds) url += "&service_ids=" + std::to_string(id);
  return url;
}

void TavrelDtvApiClient::requestAuthenticate() {
  if (authenticating_.exchange(true)) return;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  env_.onBackground([this, alive] {
    std::shared_ptr<const std::string> key = apiKey_.load();
    if (!key) {
      std::optional<StoredCloudKey> stored;
      if (cloudBaseURL(defaults(), kTvProgramBaseURLKey)) stored = cloudStoredKey(defaults(), kTvProgramKeySettings);
      std::optional<std::string> text = stored ? decipherStoredCloudKey(*stored) : std::nullopt;
      if (stored && !text) logCloudNotConfigured(kFeature, "its API key does not decipher");
      if (!text) {
        authenticating_ = false;
        return;
      }
      key = std::make_shared<const std::string>(std::move(*text));
    }
    env_.onMain([this, alive, key] {
      if (!alive->load()) return;
      apiKey_.store(key);
      authenticating_ = false;
      quarn::NotificationCenter::default_center().post(kTavrelDtvApiClientDidReceiveRequestAuthenticateNotification,
                                                       this);
    });
  });
}

void TavrelDtvApiClient::requestPresentProgramsWithServiceIds(const std::vector<uint16_t>& serviceIds,
                                                              int broadcastIndex) {
  const std::shared_ptr<const std::string> key = apiKey_.load();
  if (!key) {
    requestAuthenticate();
    return;
  }
  const std::optional<std::string> base = cloudBaseURL(defaults(), kTvProgramBaseURLKey);
  if (!base) return;
  QisRequest request = cloudServiceRequest(defaults(), rankingURL(*base, serviceIds, broadcastIndex));
  request.headers.push_back("X-Api-Key: " + *key);
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  env_.fetch(
      std::move(request),
      [this, alive, broadcastIndex](const std::vector<uint8_t>& body) {
        if (alive->load()) presentProgramsArrived(body, broadcastIndex);
      },
      [](const QisDownloaderError& error) {
        std::fprintf(stderr, "TV-programme service: the ranking request failed (%ld %s)\n", error.code,
                     error.description.c_str());
      });
}

void TavrelDtvApiClient::presentProgramsArrived(const std::vector<uint8_t>& body, int broadcastIndex) {
  const std::optional<quarn::Value> answer = cloudValueFromJson(body);
  if (!answer || !answer->is_array()) {
    std::fprintf(stderr, "TV-programme service: the ranking answer is not a JSON array (%zu bytes)\n", body.size());
    return;
  }
  auto ranked = std::make_shared<const quarn::Array>(rankPresentPrograms(*answer->array()));
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  env_.onMain([this, alive, ranked, broadcastIndex] {
    if (!alive->load()) return;
    if (broadcastIndex >= 1 && broadcastIndex <= 3) {
      const size_t i = size_t(broadcastIndex - 1);
      programs_[i].store(ranked);
      if (clearing_[i]) env_.cancel(*clearing_[i]);
      clearing_[i] = env_.after(kPresentProgramsLifetime, [this, alive, i] {
        if (!alive->load()) return;
        clearing_[i].reset();
        programs_[i].store(nullptr);
      });
    }
    quarn::NotificationCenter::default_center().post(kTavrelDtvApiClientDidReceivePresentProgramsNotification, this,
                                                     quarn::Value(quarn::Dictionary{{"json", quarn::Value(*ranked)}}));
  });
}

TavrelDtvApiClient::Programs TavrelDtvApiClient::presentPrograms(int broadcastIndex) const {
  if (broadcastIndex < 1 || broadcastIndex > 3) return nullptr;
  return programs_[size_t(broadcastIndex - 1)].load();
}

quarn::UserDefaults& TavrelDtvApiClient::defaults() const {
  return defaults_ ? *defaults_ : quarn::UserDefaults::standard();
}

}  // namespace mirsk
