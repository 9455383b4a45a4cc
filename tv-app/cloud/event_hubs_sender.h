// EventHubsSender: one usage event of the application as one JSON document, posted over HTTPS
// to the usage-event hub ("<EventHubsBaseURL>/syslog/messages") and authorised by a Shared
// Access Signature of the hub's "SendOnly" policy. It owns the envelope every event carries
// (time in Tokyo time, application, device, user, type), the consent gate (nothing is built
// or sent unless the user agreed to usage-data collection), the transport and the token. No
// queue, no batching, no retry: each event is one request, sent once.
//
// Events are built on the caller's thread (the main thread here); the properties are set there
// too. The stored signing key is deciphered just before each request is signed and wiped once
// the token is made; neither it nor the Authorization value is ever logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/json_read.h"
#include "tv-app/cloud/cloud_env.h"
#include "tv-app/cloud/event_hubs_transport.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

inline constexpr const char* kEventHubsPath = "/syslog/messages";
inline constexpr const char* kEventHubsPolicy = "SendOnly";
inline constexpr double kSasTokenLifetime = 604800;

// Every byte but ASCII letters and digits as "%XX" (upper-case hex).
std::string sasEncoded(const std::string& text);
// Base64 of the HMAC-SHA256 of data under key.
std::string getHMAC256(const std::string& key, const std::string& data);
// "SharedAccessSignature sr=<uri>&sig=<signature>&se=<expiry>&skn=<name>", expiring seven days
// after now (seconds since 1970).
std::string GetSASToken(const std::string& resourceUri, const std::string& keyName, const std::string& key,
                        double now);
// "yyyy-MM-dd HH:mm:ss.SSS" of the moment in Tokyo time (UTC+9, no daylight saving).
std::string nowString(double now);
// A named system query: "hw.model" is the machine's product name (DMI); a dotted name of
// /proc/sys otherwise ("kernel.osrelease"). None for no name or when it cannot be read.
std::optional<std::string> getSysCtlString(const std::string& name);
std::optional<std::string> getHwModelString();
// The machine's serial number (DMI), "" when it cannot be read (usual for a user).
std::string getUUIDString();
// VERSION_ID of /etc/os-release; none when absent.
std::optional<std::string> osVersionString();

class EventHubsSender {
 public:
  struct Links {
    // The user's consent to usage-data collection ("Persistent+IsEnabledCollectLog").
    std::function<bool()> isEnabledCollectLog;
  };

  // The seams, the defaults domain (for the hub's settings; it outlives the sender; none: the
  // application's standard domain at each use) and the links; setUp is left to the caller (a subclass extends it).
  EventHubsSender(CloudEnv env, quarn::UserDefaults* defaults, Links links,
                  std::chrono::milliseconds drainAtStop = EventHubsTransport::kDrainAtStop);
  virtual ~EventHubsSender();
  EventHubsSender(const EventHubsSender&) = delete;
  EventHubsSender& operator=(const EventHubsSender&) = delete;

  // Builds the application record.
  virtual void setUp();
  // Builds the document (nothing without consent) and hands it to sendJSONObject.
  void sendValue(const picojson::object* value, const std::optional<std::string>& type);
  // True when the object was a JSON object, serialised and handed to the transport.
  bool sendJSONObject(const picojson::value& object);

  void sendActivate() { sendValue(nullptr, "activate"); }
  void sendDeactivate() { sendValue(nullptr, "deactivate"); }
  void sendLivePlay(const picojson::object& value) { sendValue(&value, "live_play"); }
  void sendLiveStop() { sendValue(nullptr, "live_stop"); }
  void sendTimeshiftPlay(const picojson::object* value) { sendValue(value, "timeshift_play"); }
  void sendTimeshiftStop(const picojson::object* value) { sendValue(value, "timeshift_stop"); }
  virtual void sendFilePlay(const picojson::object& value) { sendValue(&value, "file_play"); }
  void sendFileStop() { sendValue(nullptr, "file_stop"); }
  void sendReservationAdded(const picojson::object& value) { sendValue(&value, "reservation_added"); }
  void sendReservationUpdated(const picojson::object& value) { sendValue(&value, "reservation_updated"); }
  void sendReservationDeleted(const picojson::object& value) { sendValue(&value, "reservation_deleted"); }
  void sendRecStart(const picojson::object* value) { sendValue(value, "rec_start"); }
  void sendRecStop(const picojson::object* value) { sendValue(value, "rec_stop"); }

  // Copied unchanged into every event; null until set.
  picojson::value applicationValue, deviceValue, userValue;

  EventHubsTransport& transport() { return transport_; }

 protected:
  // Posts the bytes as one event (SendDataToEventHubs); nothing when the hub is not configured.
  void sendDataToEventHubs(const std::string& body);

  CloudEnv env_;
  // The domain given, or (none) the application's standard domain as it is at each use: a test
  // may make a new one while the shared objects live on.
  quarn::UserDefaults* defaults_;
  quarn::UserDefaults& defaults() const;
  Links links_;

 private:
  EventHubsTransport transport_;
};

}  // namespace mirsk
