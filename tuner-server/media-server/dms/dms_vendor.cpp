// quarn-dms's vendor control service X_BriscaControl: each SOAP action becomes one command of
// the vendor control connection (type 4); a code the tuner server answers becomes a SOAP
// fault of that code, an action without a back end in this system answers 602. Actions that
// wipe, restart or re-credential the tuner (reset, format, network and user settings,
// firmware) are taken only from loopback peers unless the setting "AllowRemoteControl" is on
// (606 otherwise). Those and the actions that change what the tuner receives or holds (a
// channel scan, whose initial form replaces the lists, a tuning, the streamed channel) are
// taken from a loopback peer only when it runs as the tuner's own user. The remote-viewing
// account (a credential, served as those actions are), the remote setting and the user id of
// the cloud-recording storage account (set as the changing actions are) live in the media
// server's own settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "platform/media-server/upnp_device.h"
#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/proxy/conn_records.h"

namespace quarn::dms_app {

using media_server::ActionArgs;
using media_server::ActionResult;
using TunerIFProxy::BriscaFiveTexts;
using TunerIFProxy::BriscaStateVersatile;
using TunerIFProxy::DataSerializer;

namespace {

constexpr int kActionFailed = 501;
constexpr int kNotImplemented = 602;
constexpr int kNotAuthorized = 606;
// The actions whose back end is the media server's own settings (dms_remote.cpp).
constexpr int kOwnSettings = -2;

struct VendorAction {
  const char* name;
  std::vector<const char*> ins;
  std::vector<const char*> outs;
  bool destructive;  // changes or deletes: served to the own user (and the LAN only by setting)
  // Builds the request and reads the reply; the command id, or -1 for no back end.
  int command;
  std::function<void(const ActionArgs&, dms::Request&)> request;
  std::function<bool(DataSerializer&, ActionResult&)> reply;
};

std::string arg(const ActionArgs& in, const char* name) {
  auto it = in.find(name);
  return it == in.end() ? "" : it->second;
}

// Requests of plain texts in the order given.
std::function<void(const ActionArgs&, dms::Request&)> texts(std::vector<const char*> names) {
  return [names](const ActionArgs& in, dms::Request& r) {
    for (const char* n : names) r.text(arg(in, n));
  };
}
// Replies of plain texts, one per out-argument.
std::function<bool(DataSerializer&, ActionResult&)> text_outs(std::vector<const char*> names) {
  return [names](DataSerializer& reply, ActionResult& res) {
    for (const char* n : names) {
      std::string v;
      if (!reply.ReadCString(v)) return false;
      res.out.push_back({n, v});
    }
    return true;
  };
}
std::function<bool(DataSerializer&, ActionResult&)> no_outs() {
  return [](DataSerializer&, ActionResult&) { return true; };
}

std::string field(const char (&f)[TunerIFProxy::kBriscaTextSize]) {
  return std::string(f, strnlen(f, sizeof f));
}

// "0xc0a80001" (the first address byte first) as the word the tuner server stores.
uint32_t address_word(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

std::string channel_object(const char* container, uint16_t service_id) {
  if (service_id == 0xFFFF) return "";
  char b[24];
  std::snprintf(b, sizeof b, "%s_%04x", container, service_id);
  return b;
}

const std::vector<VendorAction>& actions() {
  static const std::vector<VendorAction> table = {
      {"X_GetOfdmTunerInfo", {}, {"Frequency", "SignalStrength", "Cn", "Ber", "Agc", "Sync", "NeedNetworkStationSearch"},
       false, TunerIFProxy::kBcGetOfdmTunerInfo, nullptr,
       [](DataSerializer& reply, ActionResult& res) {
         BriscaFiveTexts rec{};
         if (!reply.Read(&rec, sizeof rec)) return false;
         const char* names[] = {"Frequency", "SignalStrength", "Cn", "Ber", "Agc"};
         for (int i = 0; i < 5; i++) res.out.push_back({names[i], field(rec.field[i])});
         // The tuner server reports no lock flag here: a signal above 0 counts as locked.
         res.out.push_back({"Sync", std::strtoul(rec.field[1], nullptr, 10) > 0 ? "1" : "0"});
         res.out.push_back({"NeedNetworkStationSearch", "0"});
         return true;
       }},
      {"X_SetNetworkSetting",
       {"ConnectionMode", "Channel2G", "Channel5G", "Dhcp", "IpAddress", "SubnetMask", "GateWay",
        "Dns", "Ssid", "Passphrase", "Band"},
       {}, true, TunerIFProxy::kBcSetNetworkSetting,
       [](const ActionArgs& in, dms::Request& r) {
         r.text(arg(in, "ConnectionMode")).text(arg(in, "Channel2G")).text(arg(in, "Channel5G"))
             .text(arg(in, "Dhcp"));
         for (const char* n : {"IpAddress", "SubnetMask", "GateWay", "Dns"})
           r.put(address_word(arg(in, n)));
         r.text(arg(in, "Ssid")).text(arg(in, "Passphrase")).text(arg(in, "Band")).text("");
       },
       no_outs()},
      {"X_GetStateVersatile", {},
       {"LastObjectID", "TbObjectID", "BsObjectID", "CsObjectID", "RecordState", "BroadcastWave",
        "ServiceId", "StorageState", "FwVersion"},
       false, TunerIFProxy::kBcGetStateVersatile, nullptr,
       [](DataSerializer& reply, ActionResult& res) {
         BriscaStateVersatile rec{};
         if (!reply.Read(&rec, sizeof rec)) return false;
         res.out.push_back({"LastObjectID", rec.b >= 10 && rec.b <= 12 ? std::to_string(rec.b) : "-1"});
         res.out.push_back({"TbObjectID", channel_object("10", rec.v[0])});
         res.out.push_back({"BsObjectID", channel_object("11", rec.v[1])});
         res.out.push_back({"CsObjectID", channel_object("12", rec.v[2])});
         res.out.push_back({"RecordState", field(rec.field[0])});
         res.out.push_back({"BroadcastWave", field(rec.field[1])});
         res.out.push_back({"ServiceId", field(rec.field[2])});
         res.out.push_back({"StorageState", field(rec.field[3])});
         // The firmware version this server reports everywhere (description, information
         // container): the project's, as the three numbers the action carries ("0.1" is
         // "0.1.0").
         unsigned v[3] = {0, 0, 0};
         sscanf(QUARN_VERSION, "%u.%u.%u", &v[0], &v[1], &v[2]);
         res.out.push_back({"FwVersion", std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                             std::to_string(v[2])});
         return true;
       }},
      {"X_FormatDrive", {}, {}, true, TunerIFProxy::kBcFormatDrive, nullptr, no_outs()},
      {"X_ResetAll", {"ResetMode"}, {}, true, TunerIFProxy::kBcResetAll, texts({"ResetMode"}), no_outs()},
      {"X_SetTunerSetting", {"Attenuator", "PowerSupply"}, {}, true, TunerIFProxy::kBcSetTunerSetting,
       texts({"Attenuator", "PowerSupply"}), no_outs()},
      {"X_StartChannelScan",
       {"BroadcastWave", "Range", "FrequencyList", "TransportStreamIDs", "ScanType", "AreaCode"},
       {"ReportContainerID", "ScanID"}, false, TunerIFProxy::kBcStartChannelScan,
       texts({"BroadcastWave", "Range", "FrequencyList", "TransportStreamIDs", "ScanType", "AreaCode"}),
       text_outs({"ReportContainerID", "ScanID"})},
      {"X_CancelChannelScan", {"ScanID"}, {}, false, TunerIFProxy::kBcCancelChannelScan,
       texts({"ScanID"}), no_outs()},
      {"X_StopChannelScan", {"ScanID"}, {}, false, TunerIFProxy::kBcStopChannelScan, texts({"ScanID"}),
       no_outs()},
      {"X_StartEpgScan", {"BroadcastWave", "Range", "TransportStreamIDs"}, {"ReportContainerID", "ScanID"},
       false, TunerIFProxy::kBcStartEpgScan, texts({"BroadcastWave", "Range", "TransportStreamIDs"}),
       text_outs({"ReportContainerID", "ScanID"})},
      {"X_StopEpgScan", {"ScanID"}, {}, false, TunerIFProxy::kBcStopEpgScan, texts({"ScanID"}), no_outs()},
      {"X_StartBoardScan", {}, {"ReportContainerID", "ScanID"}, false, TunerIFProxy::kBcStartBoardScan,
       nullptr, text_outs({"ReportContainerID", "ScanID"})},
      {"X_StopBoardScan", {"ScanID"}, {"Result", "Count"}, false, TunerIFProxy::kBcStopBoardScan,
       texts({"ScanID"}), text_outs({"Result", "Count"})},
      {"X_GetTranscodeSetting", {"Mode"},
       {"Mode", "Transcode", "Resolution", "VideoBitrate", "DualMonoral", "Other"}, false,
       TunerIFProxy::kBcGetTranscodeSetting,
       [](const ActionArgs& in, dms::Request& r) {
         BriscaFiveTexts rec{};
         std::snprintf(rec.field[0], sizeof rec.field[0], "%s", arg(in, "Mode").c_str());
         r.bytes(&rec, sizeof rec);
       },
       [](DataSerializer& reply, ActionResult& res) {
         BriscaFiveTexts rec{};
         if (!reply.Read(&rec, sizeof rec)) return false;
         const std::string mode = field(rec.field[0]);
         res.out.push_back({"Mode", mode});
         // The tuner server keeps no on/off switch for the transcoder: a preview always
         // transcodes, a recording unless its quality is "direct".
         res.out.push_back({"Transcode", mode == "record" && field(rec.field[4]) == "direct" ? "" : "yes"});
         const char* names[] = {"Resolution", "VideoBitrate", "DualMonoral", "Other"};
         for (int i = 0; i < 4; i++) res.out.push_back({names[i], field(rec.field[i + 1])});
         return true;
       }},
      {"X_SetTranscodeSetting", {"Mode", "Transcode", "Resolution", "VideoBitrate", "DualMonoral", "Other"},
       {}, true, TunerIFProxy::kBcSetTranscodeSetting,
       [](const ActionArgs& in, dms::Request& r) {
         BriscaFiveTexts rec{};
         const char* names[] = {"Mode", "Resolution", "VideoBitrate", "DualMonoral", "Other"};
         for (int i = 0; i < 5; i++)
           std::snprintf(rec.field[i], sizeof rec.field[i], "%s", arg(in, names[i]).c_str());
         r.bytes(&rec, sizeof rec);
       },
       no_outs()},
      {"X_GetRecordingParameter", {}, {"DetachableRec"}, false, TunerIFProxy::kBcGetRecordingParameter,
       nullptr,
       [](DataSerializer& reply, ActionResult& res) {
         uint8_t v = 0;
         if (!reply.Read(&v, 1)) return false;
         res.out.push_back({"DetachableRec", v ? "1" : "0"});
         return true;
       }},
      {"X_SetRecordingParameter", {"DetachableRec"}, {}, true, TunerIFProxy::kBcSetRecordingParameter,
       [](const ActionArgs& in, dms::Request& r) {
         r.put(static_cast<uint8_t>(arg(in, "DetachableRec") == "1" ? 1 : 0));
       },
       no_outs()},
      {"X_UpdateFirmware", {"UpdateMode", "FirmwareURL"}, {}, true, TunerIFProxy::kBcUpdateFirmware,
       texts({"UpdateMode", "FirmwareURL"}), no_outs()},
      {"X_UpdateFirmwareRemote", {"UpdateMode", "FirmwareURL"}, {"UpdateID"}, true,
       TunerIFProxy::kBcUpdateFirmwareRemote, texts({"UpdateMode", "FirmwareURL"}), text_outs({"UpdateID"})},
      {"X_TriggerUpdate", {"UpdateID"}, {}, true, TunerIFProxy::kBcTriggerUpdate, texts({"UpdateID"}),
       no_outs()},
      {"X_SetUserSetting", {"Setting"}, {}, true, TunerIFProxy::kBcSetUserSetting, texts({"Setting"}),
       no_outs()},
      {"X_SetTuning", {"BroadcastWave", "Frequency"}, {}, false, TunerIFProxy::kBcSetTuning,
       texts({"BroadcastWave", "Frequency"}), no_outs()},
      {"X_SetStreamingChannel", {"BroadcastWave", "Frequency", "TransportStreamID", "ServiceID"}, {},
       false, TunerIFProxy::kBcSetStreamingChannel,
       texts({"BroadcastWave", "Frequency", "TransportStreamID", "ServiceID"}), no_outs()},
      {"X_SetLoggingLevel", {"Level"}, {}, true, TunerIFProxy::kBcSetLoggingLevel, texts({"Level"}),
       no_outs()},
      {"X_GetLoggingLevel", {}, {"Level"}, false, TunerIFProxy::kBcGetLoggingLevel, nullptr,
       text_outs({"Level"})},
      {"X_GetSystemTime", {}, {"SystemTime"}, false, TunerIFProxy::kBcGetSystemTime, nullptr,
       text_outs({"SystemTime"})},
      {"X_GetSimpleVersion", {}, {"Version"}, false, TunerIFProxy::kBcGetSimpleVersion, nullptr,
       text_outs({"Version"})},
      {"X_GetUDN", {}, {"UDN"}, false, TunerIFProxy::kBcGetUDN, nullptr, text_outs({"UDN"})},
      // The remote-viewing account is a credential: served as the changing actions are.
      {"X_GetXmppAccount", {}, {"Server", "Port", "Username", "Password", "Id"}, true, kOwnSettings, nullptr,
       nullptr},
      {"X_GetRemoteSetting", {}, {"TypeMask", "UdpStatic", "TcpStatic"}, false, kOwnSettings, nullptr, nullptr},
      {"X_SetRemoteSetting", {"TypeMask", "UdpStatic", "TcpStatic"}, {}, true, kOwnSettings, nullptr, nullptr},
      // The user id of the cloud-recording storage account the tuner records to.
      {"X_GetBaiduStorageAccountUserID", {}, {"UserID"}, false, kOwnSettings, nullptr, nullptr},
      {"X_SetBaiduStorageAccountUserID", {"UserID"}, {}, true, kOwnSettings, nullptr, nullptr},
      // Part of the vocabulary, with no back end in this system.
      {"X_StartRelayStationSearch", {"PauseSearchCn"}, {}, false, -1, nullptr, nullptr},
  };
  return table;
}

std::string scpd_of(const std::vector<std::pair<const char*, std::pair<std::vector<const char*>,
                                                                        std::vector<const char*>>>>& list) {
  std::string s =
      "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
  for (const auto& [name, args] : list) {
    s += "<action><name>" + std::string(name) + "</name><argumentList>";
    for (const char* a : args.first)
      s += "<argument><name>" + std::string(a) +
           "</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_String"
           "</relatedStateVariable></argument>";
    for (const char* a : args.second)
      s += "<argument><name>" + std::string(a) +
           "</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_String"
           "</relatedStateVariable></argument>";
    s += "</argumentList></action>";
  }
  return s;
}

// Actions that change what the tuner receives or holds; a peer on the LAN keeps them (the TV
// application of another host scans and tunes its network tuner with them), a local peer must
// be the tuner's own user, as another local user could take the tuner or replace its lists.
bool OwnUserWhenLocal(const std::string& action) {
  return action == "X_StartChannelScan" || action == "X_SetTuning" || action == "X_SetStreamingChannel";
}

}  // namespace

std::string BriscaControlScpd() {
  std::vector<std::pair<const char*, std::pair<std::vector<const char*>, std::vector<const char*>>>> list;
  for (const VendorAction& a : actions()) list.push_back({a.name, {a.ins, a.outs}});
  return scpd_of(list) +
         "</actionList><serviceStateTable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_String"
         "</name><dataType>string</dataType></stateVariable></serviceStateTable></scpd>";
}

bool IsDestructiveVendorAction(const std::string& action) {
  for (const VendorAction& a : actions())
    if (action == a.name) return a.destructive;
  return false;
}

ActionResult MediaServerApp::VendorAction(const std::string& action, const ActionArgs& in,
                                          const media_server::ControlPeer& peer) {
  ActionResult res;
  const struct VendorAction* found = nullptr;
  for (const struct VendorAction& a : actions())
    if (action == a.name) found = &a;
  if (!found) {
    res.error = 401;
    res.error_text = "Invalid Action";
    return res;
  }
  if ((found->destructive && !MayChange(peer, settings_.allow_remote_control)) ||
      (OwnUserWhenLocal(action) && peer.loopback && !peer.same_user)) {
    res.error = kNotAuthorized;
    res.error_text = "Not authorized";
    return res;
  }
  if (found->command == kOwnSettings) {
    UserDefaults own(kDmsDomain, paths::defaults_dir());
    if (action == "X_GetXmppAccount") return RemoteAccountAction(own);
    if (action == "X_GetRemoteSetting") return GetRemoteSettingAction(own);
    if (action == "X_GetBaiduStorageAccountUserID") {
      res.out.push_back({"UserID", own.string(kStorageAccountUserId).value_or("")});
      return res;
    }
    if (action == "X_SetBaiduStorageAccountUserID") {
      own.set(kStorageAccountUserId, Value(arg(in, "UserID")));
      if (!own.synchronize()) {
        res.error = kActionFailed;
        res.error_text = "Action Failed";
      }
      return res;
    }
    return SetRemoteSettingAction(own, in);
  }
  if (found->command < 0) {
    res.error = kNotImplemented;
    res.error_text = "Optional Action Not Implemented";
    return res;
  }
  std::lock_guard<std::mutex> lock(vendor_lock_);
  if (!vendor_.is_open() && vendor_.Open(TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL) != 0) {
    res.error = kActionFailed;
    res.error_text = "Action Failed";
    return res;
  }
  dms::Request request;
  if (found->request) found->request(in, request);
  DataSerializer reply;
  const uint32_t r = vendor_.Call(static_cast<uint32_t>(found->command), request, reply);
  if (r != 0) {
    res.error = r >= 400 && r < 1000 ? static_cast<int>(r) : kActionFailed;
    res.error_text = "Action Failed";
    return res;
  }
  if (found->reply && !found->reply(reply, res)) {
    res.out.clear();
    res.error = kActionFailed;
    res.error_text = "Action Failed";
  }
  return res;
}

}  // namespace quarn::dms_app
