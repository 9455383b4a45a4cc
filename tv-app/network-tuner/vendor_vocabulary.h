// The wire vocabulary through which the control point drives a media server: the service ids
// (the two vendor ones built from the vendor-domain setting), every action the control point
// sends with its in-argument names in order and the out-arguments it asks for, the result codes
// of the operations built on them, and the readers and writers of the values' text forms.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tv-app/network-tuner/dmc.h"

namespace vendor {

// The user-default key of the vendor's domain and its value when the key is absent.
inline constexpr const char* kVendorDomainKey = "VendorDomain";
inline constexpr const char* kDefaultVendorDomain = "schemas-tavrel-com";

inline constexpr const char* kContentDirectory = "urn:upnp-org:serviceId:ContentDirectory";
inline constexpr const char* kScheduledRecording = "X_ScheduledRecording";
inline constexpr const char* kBriscaControl = "X_BriscaControl";

inline std::string vendorDomain() {
  auto domain = quarn::UserDefaults::standard().string(kVendorDomainKey);
  return domain && !domain->empty() ? *domain : kDefaultVendorDomain;
}
// "urn:" + domain + ":serviceId:" + name, for kScheduledRecording and kBriscaControl.
inline std::string serviceId(const char* name, const std::string& domain = vendorDomain()) {
  return "urn:" + domain + ":serviceId:" + name;
}

// Result codes of the action operations (0 is success).
inline constexpr uint32_t kBadArgument = 0x80000001u;
inline constexpr uint32_t kWrongState = 0x80000003u;
inline constexpr uint32_t kUnknownConnectionMode = 0x80000004u;
inline constexpr uint32_t kNotSupported = 0x80000005u;
inline constexpr uint32_t kNotCached = 0x80000007u;
inline constexpr uint32_t kActionFailed = 0x80000009u;
inline constexpr uint32_t kTunerBusy = 0x8000000Au;
// UPnP errors of a scan start that mean "busy, try again", and the reset's final refusal.
inline constexpr int kScanBusy1 = 815, kScanBusy2 = 818, kResetRefused = 817;
// UPnP errors of a scan start while another scan runs on the tuner (a channel, guide or board
// scan, the launcher's first start among them): it lasts far longer than a retry waits.
inline constexpr int kScanRunningChannel = 812, kScanRunningEpg = 813, kScanRunningBoard = 814;

// One action: its service (kContentDirectory or a vendor short name), name, in-arguments in
// the order they are sent and the out-arguments requested.
struct Action {
  const char* service;
  const char* name;
  std::vector<const char*> in;
  std::vector<const char*> out;
};

// Every action the control point sends.
inline const std::vector<Action>& actions() {
  static const std::vector<Action> table = {
      {kContentDirectory, "Browse",
       {"ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"},
       {"Result", "NumberReturned", "TotalMatches", "UpdateID"}},
      {kContentDirectory, "UpdateObject", {"ObjectID", "CurrentTagValue", "NewTagValue"}, {}},
      {kContentDirectory, "DestroyObject", {"ObjectID"}, {}},
      {kScheduledRecording, "X_BrowseRecordSchedules",
       {"Filter", "StartingIndex", "RequestedCount", "SortCriteria"},
       {"Result", "NumberReturned", "TotalMatches", "UpdateID"}},
      {kScheduledRecording, "X_CreateRecordSchedule", {"Elements"},
       {"RecordScheduleID", "Result", "UpdateID"}},
      {kScheduledRecording, "X_DeleteRecordSchedule", {"RecordScheduleID"}, {}},
      {kScheduledRecording, "X_GetRecordState", {}, {"RecordState", "BroadcastWave", "ServiceId"}},
      {kBriscaControl, "X_GetOfdmTunerInfo", {},
       {"Frequency", "SignalStrength", "Cn", "Ber", "Agc", "Sync", "NeedNetworkStationSearch"}},
      {kBriscaControl, "X_SetNetworkSetting",
       {"ConnectionMode", "Channel2G", "Channel5G", "Dhcp", "IpAddress", "SubnetMask", "GateWay",
        "Dns", "Ssid", "Passphrase", "Band"},
       {}},
      {kBriscaControl, "X_GetXmppAccount", {}, {"Server", "Port", "Username", "Password", "Id"}},
      {kBriscaControl, "X_GetRemoteSetting", {}, {"TypeMask", "UdpStatic", "TcpStatic"}},
      {kBriscaControl, "X_SetRemoteSetting", {"TypeMask", "UdpStatic", "TcpStatic"}, {}},
      {kBriscaControl, "X_GetStateVersatile", {},
       {"LastObjectID", "TbObjectID", "BsObjectID", "CsObjectID", "RecordState", "BroadcastWave",
        "ServiceId", "StorageState", "FwVersion"}},
      {kBriscaControl, "X_FormatDrive", {}, {}},
      {kBriscaControl, "X_SetTunerSetting", {"Attenuator", "PowerSupply"}, {}},
      {kBriscaControl, "X_StartChannelScan",
       {"BroadcastWave", "Range", "FrequencyList", "TransportStreamIDs", "ScanType", "AreaCode"},
       {"ReportContainerID", "ScanID"}},
      {kBriscaControl, "X_StartEpgScan", {"BroadcastWave", "Range", "TransportStreamIDs"},
       {"ReportContainerID", "ScanID"}},
      {kBriscaControl, "X_StartBoardScan", {}, {"ReportContainerID", "ScanID"}},
      {kBriscaControl, "X_CancelChannelScan", {"ScanID"}, {}},
      {kBriscaControl, "X_StopChannelScan", {"ScanID"}, {}},
      {kBriscaControl, "X_StopEpgScan", {"ScanID"}, {}},
      {kBriscaControl, "X_StopBoardScan", {"ScanID"}, {"Result", "Count"}},
      {kBriscaControl, "X_StartRelayStationSearch", {"PauseSearchCn"}, {}},
      // Sent with Mode "record", or without an in-argument (then Mode is an out-argument).
      {kBriscaControl, "X_GetTranscodeSetting", {"Mode"},
       {"Mode", "Transcode", "Resolution", "VideoBitrate", "DualMonoral", "Other"}},
      {kBriscaControl, "X_SetTranscodeSetting",
       {"Mode", "Transcode", "Resolution", "VideoBitrate", "DualMonoral", "Other"}, {}},
      {kBriscaControl, "X_GetRecordingParameter", {}, {"DetachableRec"}},
      {kBriscaControl, "X_SetRecordingParameter", {"DetachableRec"}, {}},
      {kBriscaControl, "X_UpdateFirmware", {"UpdateMode", "FirmwareURL"}, {}},
      {kBriscaControl, "X_ResetAll", {"ResetMode"}, {}},
  };
  return table;
}

// The action's entry, or null.
inline const Action* findAction(const char* name) {
  for (const Action& a : actions())
    if (strcmp(a.name, name) == 0) return &a;
  return nullptr;
}

// The out-arguments of an action as the invoke layer asks for them: names with empty values.
inline ActionArguments outArguments(std::initializer_list<const char*> names) {
  ActionArguments out;
  for (const char* n : names) out.emplace_back(n, "");
  return out;
}
inline ActionArguments outArguments(const Action& action) {
  ActionArguments out;
  for (const char* n : action.out) out.emplace_back(n, "");
  return out;
}

// The value of a name in an argument list, empty when absent.
inline std::string valueOf(const ActionArguments& args, const char* name) {
  for (const auto& [n, v] : args)
    if (n == name) return v;
  return {};
}

// Decimal and hexadecimal readings: the standard conversion that stops at the first character
// that is no digit of the base ("12abc" is 12, "" is 0); hexadecimal also takes a leading "0x".
inline unsigned long readDecimal(const std::string& text) {
  return strtoul(text.c_str(), nullptr, 10);
}
inline unsigned long readHex(const std::string& text) {
  return strtoul(text.c_str(), nullptr, 16);
}
// A "%d" reading: the target stays 0 when the text has no number.
inline int readInt(const std::string& text) {
  int value = 0;
  if (sscanf(text.c_str(), "%d", &value) != 1) value = 0;
  return value;
}
// Content-directory flags: "1", "true" or "yes".
inline bool readFlag(const std::string& text) {
  return text == "1" || text == "true" || text == "yes";
}

// An IPv4 address, first octet first, as "0x" and eight lower-case hexadecimal digits.
inline std::string writeAddress(const uint8_t address[4]) {
  char text[11];
  const uint32_t value = uint32_t(address[0]) << 24 | uint32_t(address[1]) << 16 |
                         uint32_t(address[2]) << 8 | address[3];
  snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Copies at most max bytes of text, cut back to the last whole UTF-8 character, and a zero;
// the bytes stored.
inline size_t copyUtf8(char* dst, const std::string& text, size_t max) {
  size_t n = text.size() < max ? text.size() : max;
  if (n < text.size()) {
    // Step back over continuation bytes to the lead byte of the character that was cut.
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    n = lead;
  }
  memcpy(dst, text.data(), n);
  dst[n] = '\0';
  return n;
}

// Plain truncation for fields that are not shown as text (ids, URLs).
inline void copyBytes(char* dst, const std::string& text, size_t max) {
  const size_t n = text.size() < max ? text.size() : max;
  memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace vendor
