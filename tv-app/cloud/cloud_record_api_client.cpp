#include "tv-app/cloud/cloud_record_api_client.h"

#include <array>
#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/cloud/cloud_http.h"
#include "tv-app/cloud/cloud_json.h"
#include "tv-app/cloud/cloud_settings.h"

namespace mirsk {

namespace {

constexpr const char* kFeature = "cloud-recording sign-in";

std::optional<std::string> clientId(const quarn::UserDefaults& defaults) {
  const std::optional<std::string> id = defaults.string(kCloudSignInClientIDKey);
  if (!id || id->empty()) {
    logCloudNotConfigured(kFeature, std::string("no \"") + kCloudSignInClientIDKey + "\" setting");
    return std::nullopt;
  }
  return id;
}

const char* notificationOf(int slot) {
  switch (slot) {
    case 0: return kCloudRecordApiClientDidReceiveCloudStorageLoginDeviceCodeNotification;
    case 1: return kCloudRecordApiClientDidReceiveCloudStorageLoginUserIdNotification;
    default: return kCloudRecordApiClientDidReceiveCloudStorageManagementDeviceCodeNotification;
  }
}

}  // namespace

std::optional<QisRequest> cloudDeviceCodeRequest(const quarn::UserDefaults& defaults, const std::string& data) {
  const std::optional<std::string> base = cloudBaseURL(defaults, kCloudSignInBaseURLKey);
  const std::optional<std::string> id = base ? clientId(defaults) : std::nullopt;
  if (!id) return std::nullopt;
  QisRequest request = cloudServiceRequest(defaults, *base + kDeviceCodesPath);
  request.method = "POST";
  request.headers.push_back("Content-Type: application/json");
  request.headers.push_back("Accept: application/json");
  picojson::object body;
  body["ClientID"] = picojson::value(*id);
  body["Data"] = picojson::value(data);
  const std::string text = picojson::value(body).serialize(true);
  request.body.assign(text.begin(), text.end());
  return request;
}

std::optional<QisRequest> cloudDeviceCodePoll(const quarn::UserDefaults& defaults, const std::string& deviceCode) {
  const std::optional<std::string> base = cloudBaseURL(defaults, kCloudSignInBaseURLKey);
  const std::optional<std::string> id = base ? clientId(defaults) : std::nullopt;
  if (!id) return std::nullopt;
  // The values are encoded: a device code from the service's answer must not add query keys.
  QisRequest request = cloudServiceRequest(defaults, *base + kDeviceCodesPath + "?clientID=" + cloudUrlEncode(*id) +
                                                         "&deviceCode=" + cloudUrlEncode(deviceCode));
  request.headers.push_back("Accept: application/json");
  return request;
}

CloudRecordApiClient& CloudRecordApiClient::sharedInstance() {
  // Never destroyed: answers of the process's last moments may still reach it.
  static CloudRecordApiClient* client = new CloudRecordApiClient(CloudEnv::standard(), nullptr);
  return *client;
}

CloudRecordApiClient::CloudRecordApiClient(CloudEnv env, quarn::UserDefaults* defaults)
    : env_(std::move(env)), defaults_(defaults) {}

CloudRecordApiClient::~CloudRecordApiClient() { alive_->store(false); }

quarn::UserDefaults& CloudRecordApiClient::defaults() const {
  return defaults_ ? *defaults_ : quarn::UserDefaults::standard();
}

void CloudRecordApiClient::requestCloudStorageLoginDeviceCode() {
  send(cloudDeviceCodeRequest(defaults(), kCloudSignInData), kLoginDeviceCode);
}

void CloudRecordApiClient::requestCloudStorageLoginUserId(const std::string& deviceCode) {
  send(cloudDeviceCodePoll(defaults(), deviceCode), kLoginUserId);
}

void CloudRecordApiClient::requestCloudStorageManagementDeviceCode(const std::string& data) {
  send(cloudDeviceCodeRequest(defaults(), data), kManagementDeviceCode);
}

void CloudRecordApiClient::send(std::optional<QisRequest> request, Slot slot) {
  if (!request) return;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  env_.fetch(
      std::move(*request),
      [this, alive, slot](const std::vector<uint8_t>& body) {
        const std::optional<quarn::Value> answer = cloudValueFromJson(body);
        if (!answer || !answer->is_dictionary() || !alive->load()) return;
        const quarn::Dictionary dictionary = *answer->dictionary();
        env_.onMain([this, alive, slot, dictionary] {
          if (!alive->load()) return;
          {
            std::lock_guard<std::mutex> g(lock_);
            answers_[slot] = dictionary;
          }
          quarn::NotificationCenter::default_center().post(notificationOf(slot), this, quarn::Value(dictionary));
        });
      },
      [](const QisDownloaderError& error) {
        std::fprintf(stderr, "cloud-recording sign-in: a request failed (%ld %s)\n", error.code,
                     error.description.c_str());
      });
}

std::optional<quarn::Dictionary> CloudRecordApiClient::cloudStorageLoginDeviceCode() const {
  std::lock_guard<std::mutex> g(lock_);
  return answers_[kLoginDeviceCode];
}

std::optional<quarn::Dictionary> CloudRecordApiClient::cloudStorageLoginUserId() const {
  std::lock_guard<std::mutex> g(lock_);
  return answers_[kLoginUserId];
}

std::optional<quarn::Dictionary> CloudRecordApiClient::cloudStorageManagementDeviceCode() const {
  std::lock_guard<std::mutex> g(lock_);
  return answers_[kManagementDeviceCode];
}

std::vector<uint8_t> Base64Data::dataFromBase64Data(const std::vector<uint8_t>& text) {
  // The decoding table, built once: every other byte decodes as 0.
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = i;
    return t;
  }();
  std::vector<uint8_t> out;
  if (text.size() < 4 || text.size() % 4 != 0) return out;
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const uint32_t v = uint32_t(table[text[i]]) << 18 | uint32_t(table[text[i + 1]]) << 12 |
                       uint32_t(table[text[i + 2]]) << 6 | uint32_t(table[text[i + 3]]);
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  out.resize(out.size() - padding);
  return out;
}

}  // namespace mirsk
