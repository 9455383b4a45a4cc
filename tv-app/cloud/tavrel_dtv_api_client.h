// TavrelDtvApiClient: the application's one client of the maker's TV-programme web service. It
// prepares the API key every request carries (deciphered from its stored form), asks for the
// ranking of the programmes on air on the channels of one broadcast wave (1 terrestrial, 2 BS,
// 3 CS), ranks the answer within each segment (full-segment services first, then one-segment
// services) and keeps the ranked list per wave for 120 seconds.
//
// Threads: requests may be made on any thread; answers are parsed on a background thread; the
// key and the kept lists change, and the notifications are posted, on the main thread. The kept
// lists are read from any thread: a stored list never changes, and its reference is swapped
// under a small lock of its own (SharedSlot). The client outlives every transfer it starts (the shared one lives for the
// process; a test's is drained by the test before it goes).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/shared_slot.h"
#include "platform/foundation/value.h"
#include "tv-app/cloud/cloud_env.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

inline constexpr const char* kTavrelDtvApiClientDidReceiveRequestAuthenticateNotification =
    "TavrelDtvApiClientDidReceiveRequestAuthenticateNotification";
inline constexpr const char* kTavrelDtvApiClientDidReceivePresentProgramsNotification =
    "TavrelDtvApiClientDidReceivePresentProgramsNotification";
// Declared here, posted by nothing in this application (the schedule requests send nothing).
inline constexpr const char* kTavrelDtvApiClientDidReceiveCurrentScheduleProgramsNotification =
    "TavrelDtvApiClientDidReceiveCurrentScheduleProgramsNotification";
inline constexpr const char* kTavrelDtvApiClientDidReceiveScheduleProgramNotification =
    "TavrelDtvApiClientDidReceiveScheduleProgramNotification";
inline constexpr const char* kRankingPath = "/api/v1/presentprograms/ranking";
inline constexpr double kPresentProgramsLifetime = 120;

// The broadcast index of a channel's broadcast type: CS (4) 3, BS (2) 2, anything else 1.
inline int broadcastIndexOfBroadcastType(int64_t broadcastType) {
  return broadcastType == 4 ? 3 : broadcastType == 2 ? 2 : 1;
}

// "rankInSegment" added to each entry of the answer, the full-segment group first; entries that
// are not objects are left out. Exposed for tests.
quarn::Array rankPresentPrograms(const quarn::Array& answer);
// True for a one-segment service id (bits 7 and 8 both set).
inline bool isOneSegmentServiceId(int64_t serviceId) { return ((serviceId >> 7) & 3) == 3; }

class TavrelDtvApiClient {
 public:
  using Programs = std::shared_ptr<const quarn::Array>;

  // The one client, made on first use (the first use starts preparing the key).
  static TavrelDtvApiClient& sharedInstance();

  // A client on these seams and this defaults domain (both outlive it; none: the application's
  // standard domain at each use); setup runs at once.
  TavrelDtvApiClient(CloudEnv env, quarn::UserDefaults* defaults);
  ~TavrelDtvApiClient();
  TavrelDtvApiClient(const TavrelDtvApiClient&) = delete;
  TavrelDtvApiClient& operator=(const TavrelDtvApiClient&) = delete;

  // Prepares the API key in the background, then (main thread) keeps it and posts the
  // authenticate notification. Without the service's settings nothing is kept or posted.
  void requestAuthenticate();
  // One ranking request for these services of the wave; none goes out before the key is ready
  // (that call starts preparing it instead).
  void requestPresentProgramsWithServiceIds(const std::vector<uint16_t>& serviceIds, int broadcastIndex);
  // The kept ranking of wave 1, 2 or 3; none for another wave or when nothing came in the last
  // 120 seconds.
  Programs presentPrograms(int broadcastIndex) const;
  Programs presentProgramsTR() const { return presentPrograms(1); }
  Programs presentProgramsBS() const { return presentPrograms(2); }
  Programs presentProgramsCS() const { return presentPrograms(3); }
  // Placeholders: they send and post nothing.
  void requestCurrentScheduleProgramsWithServiceIds(const std::vector<uint16_t>&, int) {}
  void requestScheduleProgramsWithChannel(uint16_t, int, uint16_t) {}

  bool hasApiKey() const { return apiKey_.load() != nullptr; }
  // The ranking request's URL for a base address (exposed for tests).
  static std::string rankingURL(const std::string& base, const std::vector<uint16_t>& serviceIds, int broadcastIndex);

 private:
  void presentProgramsArrived(const std::vector<uint8_t>& body, int broadcastIndex);

  CloudEnv env_;
  // The domain given, or (none) the application's standard domain as it is at each use: a test
  // may make a new one while the shared objects live on.
  quarn::UserDefaults* defaults_;
  quarn::UserDefaults& defaults() const;
  quarn::SharedSlot<const std::string> apiKey_;  // authJson's "valueOfXApiKey"
  std::array<quarn::SharedSlot<const quarn::Array>, 3> programs_;
  std::array<std::optional<CloudEnv::TimerId>, 3> clearing_;  // main thread
  std::atomic<bool> authenticating_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mirsk
