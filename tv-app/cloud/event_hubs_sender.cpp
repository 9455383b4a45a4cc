/*
 * Turns an event's fields into one signed POST to the hub. sendValue asks for consent, builds the
 * envelope and passes it through sendJSONObject to sendDataToEventHubs, which reads the hub's
 * settings, deciphers the key, signs a token and submits the request to the transport. The free
 * functions supply the token, the time text and the facts about the machine. setUp has to run
 * before the first event, or that event carries a null application record.
 */
#include "tv-app/cloud/event_hubs_sender.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/tdac.h"

namespace mirsk {

namespace {

// The first line of a file without its line end; none when it cannot be read or is empty.
std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || std::isspace(static_cast<unsigned char>(line.back())))) line.pop_back();
  // A blank first line counts as nothing to read, even when later lines hold text.
  if (line.empty()) return std::nullopt;
  return line;
}

// None becomes JSON null, so the field stays in the document instead of vanishing.
picojson::value textOrNull(const std::optional<std::string>& s) { return s ? picojson::value(*s) : picojson::value(); }

}  // namespace

std::string sasEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that the shift below gives an index from 0 to 15; a
  // negative char would index outside the table. "/" (0x2F) becomes "%2F", and a UTF-8 character
  // of three bytes becomes three escapes.
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 0x80) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string getHMAC256(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The key's bytes are used as they stand, with no base64 decoding first. The 32-byte result
  // becomes 44 characters of base64.
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac, &length))
    return "";
  return quarn::base64_encode(quarn::Data(mac, mac + length));
}

std::string GetSASToken(const std::string& resourceUri, const std::string& keyName, const std::string& key,
                        double now) {
  // The fraction of a second is cut off: 1000.9 gives "605800".
  const std::string expiry = std::to_string(uint64_t(now + kSasTokenLifetime));
  const std::string uri = sasEncoded(resourceUri);
  // The signed text is the encoded address, a line feed and the expiry. The token must repeat the
  // same two strings, since the hub computes the signature again from them. Base64 may contain
  // "+", "/" and "=", so the signature is encoded too; keyName goes in unencoded.
  const std::string signature = getHMAC256(key, uri + "\n" + expiry);
  return "SharedAccessSignature sr=" + uri + "&sig=" + sasEncoded(signature) + "&se=" + expiry + "&skn=" + keyName;
}

std::string nowString(double now) {
  // Whole milliseconds first: a time's binary fraction (.123 held as .12299...) must not lose one.
  const int64_t ms = std::llround(now * 1000);
  // The double remainder keeps the milliseconds in 0 to 999 before 1970 too: for ms = -1 it gives
  // 999, and the whole seconds below become -1, not 0.
  const int millis = int(((ms % 1000) + 1000) % 1000);
  // Shifting by nine hours and then reading the result as UTC makes the text independent of the
  // machine's time zone: 0 gives "1970-01-01 09:00:00.000".
  const time_t tokyo = time_t((ms - millis) / 1000) + 9 * 3600;
  struct tm tm {};
  if (!gmtime_r(&tokyo, &tm)) return "";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::optional<std::string> getSysCtlString(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name == "hw.model") return firstLine("/sys/class/dmi/id/product_name");
  std::string path = "/proc/sys/";
  // "kernel.osrelease" becomes "/proc/sys/kernel/osrelease". A "/" in the name refuses it whole,
  // and as each dot turns into a slash, no ".." can form in the path.
  for (char c : name) {
    if (c == '.') path += '/';
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') path += c;
    else return std::nullopt;
  }
  return firstLine(path);
}

std::optional<std::string> getHwModelString() { return getSysCtlString("hw.model"); }

std::string getUUIDString() { return firstLine("/sys/class/dmi/id/product_serial").value_or(""); }

std::optional<std::string> osVersionString() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    // Quotes go only as a matching pair, so "22.04" in quotes gives 22.04; the size check keeps a
    // lone quote from pairing with itself.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

EventHubsSender::EventHubsSender(CloudEnv env, quarn::UserDefaults* defaults, Links links,
                                 std::chrono::milliseconds drainAtStop)
    : env_(std::move(env)), defaults_(defaults), links_(std::move(links)), transport_(drainAtStop) {}

EventHubsSender::~EventHubsSender() = default;

void EventHubsSender::setUp() {
  picojson::object platform;
  platform["version"] = textOrNull(osVersionString());
  platform["name"] = picojson::value("Linux");
  platform["hw.model"] = textOrNull(getHwModelString());
  picojson::object app;
  app["name"] = picojson::value(cloudBundleName());
  app["version"] = picojson::value(cloudBundleVersion());
  const std::string id = cloudBundleIdentifier();
  app["id"] = id.empty() ? picojson::value() : picojson::value(id);
  app["platform"] = picojson::value(std::move(platform));
  applicationValue = picojson::value(std::move(app));
}

void EventHubsSender::sendValue(const picojson::object* value, const std::optional<std::string>& type) {
  // Asked anew for each event, so a withdrawn consent counts from the next one. A missing link
  // means no consent.
  if (!links_.isEnabledCollectLog || !links_.isEnabledCollectLog()) return;
  picojson::object event;
  const std::string time = nowString(env_.now());
  event["time"] = time.empty() ? picojson::value() : picojson::value(time);
  event["application"] = applicationValue;
  event["device"] = deviceValue;
  event["user"] = userValue;
  event["type"] = textOrNull(type);
  // The caller's fields come last, so one with an envelope name, such as "type", replaces the
  // envelope's value.
  if (value)
    for (const auto& [k, v] : *value) event[k] = v;
  sendJSONObject(picojson::value(std::move(event)));
}

// True tells only that the value was an object: an event dropped because the hub is not configured
// gives true as well.
bool EventHubsSender::sendJSONObject(const picojson::value& object) {
  if (!object.is<picojson::object>()) return false;
  sendDataToEventHubs(object.serialize(true));
  return true;
}

void EventHubsSender::sendDataToEventHubs(const std::string& body) {
  const std::optional<std::string> base = cloudBaseURL(defaults(), kEventHubsBaseURLKey);
  // The key is looked up only once there is an address, so a missing address is logged alone. Both
  // lookups log their own failures, hence the silent return below.
  const std::optional<StoredCloudKey> stored = base ? cloudStoredKey(defaults(), kEventHubsKeySettings) : std::nullopt;
  if (!stored) return;
  std::optional<std::string> key = decipherStoredCloudKey(*stored);
  if (!key) {
    logCloudNotConfigured("the usage-event hub", "its access key does not decipher");
    return;
  }
  const std::string url = *base + kEventHubsPath;
  std::string authorization = "Authorization: " + GetSASToken(url, kEventHubsPolicy, *key, env_.now());
  wipeCloudSecret(*key);
  QisRequest form = cloudServiceRequest(defaults(), url);
  HttpTransferOptions options = httpTransferOptionsOf(form);
  options.method = "POST";
  options.headers = {authorization, "Content-Type: application/json",
                     "ContentType: application/atom+xml;type=entry;charset=utf-8"};
  options.body.assign(body.begin(), body.end());
  // The header list holds its own copy of the text, so wiping this string leaves the request
  // intact. It must come after the headers are filled.
  wipeCloudSecret(authorization);
  transport_.submit(url, std::move(options));
}

quarn::UserDefaults& EventHubsSender::defaults() const {
  return defaults_ ? *defaults_ : quarn::UserDefaults::standard();
}

}  // namespace mirsk
