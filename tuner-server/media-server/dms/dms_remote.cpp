// quarn-dms as a tuner that can be viewed remotely: the remote-viewing account it hands to a
// paired application (X_GetXmppAccount) and its remote setting (X_GetRemoteSetting,
// X_SetRemoteSetting), kept in the media server's own settings. The account's fields are
// enciphered with the account field codec under the key and vector of the same settings
// domain; the password is never logged.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/account-codec/fd_account_codec.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "tuner-server/media-server/dms/dms_app.h"

namespace quarn::dms_app {

using media_server::ActionArgs;
using media_server::ActionResult;

namespace {

constexpr int kInvalidArgs = 402;
constexpr int kActionFailed = 501;
constexpr int kNotImplemented = 602;

void Fail(ActionResult* r, int code, const char* text) {
  r->out.clear();
  r->error = code;
  r->error_text = text;
}

bool Port(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return std::atoi(text.c_str()) <= 65535;
}

// A rule as the client side writes it: empty, "host:external" or "internal:host:external",
// ports in decimal, the host printable without colons.
bool RuleAcceptable(const std::string& rule) {
  if (rule.empty()) return true;
  if (rule.size() > 1100) return false;
  const size_t first = rule.find(':'), last = rule.rfind(':');
  if (first == std::string::npos) return false;
  if (!Port(rule.substr(last + 1))) return false;
  std::string host;
  if (first == last) {
    host = rule.substr(0, first);
  } else {
    if (!Port(rule.substr(0, first))) return false;
    host = rule.substr(first + 1, last - first - 1);
  }
  for (char c : host)
    if (c == ':' || !std::isprint(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

ActionResult RemoteAccountAction(const UserDefaults& own) {
  ActionResult r;
  const struct {
    const char* setting;
    const char* argument;
  } fields[] = {{kRemoteAccountServer, "Server"},
                {kRemoteAccountPort, "Port"},
                {kRemoteAccountUser, "Username"},
                {kRemoteAccountPassword, "Password"},
                {kRemoteAccountResourceId, "Id"}};
  const FdAccountCodecKey key = FdAccountCodecKeyFromDefaults(own);
  for (const auto& f : fields) {
    std::optional<std::string> value = own.string(f.setting);
    if (!value || value->empty()) {
      Fail(&r, kNotImplemented, "Optional Action Not Implemented");
      return r;
    }
    std::vector<char> hex(2 * value->size() + 19);
    const int rc = FdAccountCodec_encodeWithKey(key, value->c_str(), hex.data(), hex.size());
    std::fill(value->begin(), value->end(), '\0');
    if (rc != 0) {
      Fail(&r, kActionFailed, "Action Failed");
      return r;
    }
    r.out.push_back({f.argument, hex.data()});
  }
  return r;
}

ActionResult GetRemoteSettingAction(const UserDefaults& own) {
  ActionResult r;
  r.out.push_back({"TypeMask", std::to_string(static_cast<uint32_t>(own.integer(kRemoteTypeMask)))});
  r.out.push_back({"UdpStatic", own.string(kRemoteUdpStatic).value_or("")});
  r.out.push_back({"TcpStatic", own.string(kRemoteTcpStatic).value_or("")});
  return r;
}

ActionResult SetRemoteSettingAction(UserDefaults& own, const ActionArgs& in) {
  ActionResult r;
  auto arg = [&](const char* name) {
    const auto it = in.find(name);
    return it == in.end() ? std::string() : it->second;
  };
  const std::string mask = arg("TypeMask"), udp = arg("UdpStatic"), tcp = arg("TcpStatic");
  char* end = nullptr;
  const unsigned long long value = std::strtoull(mask.c_str(), &end, 10);
  if (mask.empty() || !std::isdigit(static_cast<unsigned char>(mask[0])) || *end || value > 0xFFFFFFFFull ||
      !RuleAcceptable(udp) || !RuleAcceptable(tcp)) {
    Fail(&r, kInvalidArgs, "Invalid Args");
    return r;
  }
  own.set(kRemoteTypeMask, Value(int64_t(value)));
  own.set(kRemoteUdpStatic, Value(udp));
  own.set(kRemoteTcpStatic, Value(tcp));
  if (!own.synchronize()) Fail(&r, kActionFailed, "Action Failed");
  return r;
}

}  // namespace quarn::dms_app
