// CloudRecordApiClient: the application's client of the cloud-recording user service's
// device-code sign-in: the code request (with the sign-in data, or a caller's data for the
// management page) and the poll with a device code. Each JSON-object answer, whatever its
// status, is kept in its property and posted on the main thread; anything else (a transfer
// failure, a body that is not a JSON object, as while the sign-in is not done) changes nothing.
// Without the service's settings ("CloudSignInBaseURL", "CloudSignInClientID") nothing is sent.
// Beside it Base64Data, one Base64 decoding operation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/cloud/cloud_env.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

inline constexpr const char* kCloudSignInBaseURLKey = "CloudSignInBaseURL";
inline constexpr const char* kCloudSignInClientIDKey = "CloudSignInClientID";
// The page where the user enters the user code (opened only when it is http or https).
inline constexpr const char* kCloudUserCodePageURLKey = "CloudUserCodePageURL";
// The standard Base64 of {"type":"signin"}, the data of the sign-in code request.
inline constexpr const char* kCloudSignInData = "rmY5xWRaKbkyv0dfcbbjSq9=";
inline constexpr const char* kDeviceCodesPath = "/api/v2/DeviceCodes";

inline constexpr const char* kCloudRecordApiClientDidReceiveCloudStorageLoginDeviceCodeNotification =
    "CloudRecordApiClientDidReceiveCloudStorageLoginDeviceCodeNotification";
inline constexpr const char* kCloudRecordApiClientDidReceiveCloudStorageLoginUserIdNotification =
    "CloudRecordApiClientDidReceiveCloudStorageLoginUserIdNotification";
inline constexpr const char* kCloudRecordApiClientDidReceiveCloudStorageManagementDeviceCodeNotification =
    "CloudRecordApiClientDidReceiveCloudStorageManagementDeviceCodeNotification";

// The sign-in service's requests as the client and the sign-in pane send them; none when the
// service is not configured.
std::optional<QisRequest> cloudDeviceCodeRequest(const quarn::UserDefaults& defaults, const std::string& data);
std::optional<QisRequest> cloudDeviceCodePoll(const quarn::UserDefaults& defaults, const std::string& deviceCode);

class CloudRecordApiClient {
 public:
  static CloudRecordApiClient& sharedInstance();
  // A client on these seams and defaults (both outlive it; none: the application's).
  CloudRecordApiClient(CloudEnv env, quarn::UserDefaults* defaults);
  ~CloudRecordApiClient();
  CloudRecordApiClient(const CloudRecordApiClient&) = delete;
  CloudRecordApiClient& operator=(const CloudRecordApiClient&) = delete;

  void requestCloudStorageLoginDeviceCode();
  void requestCloudStorageLoginUserId(const std::string& deviceCode);
  void requestCloudStorageManagementDeviceCode(const std::string& data);

  std::optional<quarn::Dictionary> cloudStorageLoginDeviceCode() const;
  std::optional<quarn::Dictionary> cloudStorageLoginUserId() const;
  std::optional<quarn::Dictionary> cloudStorageManagementDeviceCode() const;

 private:
  enum Slot { kLoginDeviceCode, kLoginUserId, kManagementDeviceCode };
  void send(std::optional<QisRequest> request, Slot slot);
  quarn::UserDefaults& defaults() const;

  CloudEnv env_;
  quarn::UserDefaults* defaults_;
  mutable std::mutex lock_;
  std::optional<quarn::Dictionary> answers_[3];
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

class Base64Data {
 public:
  // Standard Base64 with "=" padding: empty for a text shorter than 4 or not a multiple of 4
  // long; three bytes a group, less one per trailing "="; characters outside the alphabet count
  // as 0.
  static std::vector<uint8_t> dataFromBase64Data(const std::vector<uint8_t>& text);
};

}  // namespace mirsk
