// The vendor control adaptor's setting and status actions: the streaming channel, the network
// setting, logging level, recording parameter, device information, version, system time,
// unique device name and data directory. The antenna tuning, the tuner input, the transcoder
// and user-account settings and the last-channel and state reports are in
// brisca_control_tuning.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/brisca_control_adaptor.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/models/core/demo_model.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

constexpr uint32_t kPrefLoggingLevel = 544;
constexpr uint32_t kPrefDetachableRec = 3516;
constexpr uint32_t kPrefWifiMode = 2900;
constexpr uint32_t kPrefWifiAuto = 2901;
constexpr uint32_t kPrefBand = 2881;
constexpr uint32_t kPrefApBand = 2882;
constexpr uint32_t kPrefChannel2G = 2679;
constexpr uint32_t kPrefChannel5G = 2780;
constexpr uint32_t kPrefDhcp = 2883;
constexpr uint32_t kPrefIpAddress = 2884;
constexpr uint32_t kPrefSubnetMask = 2888;
constexpr uint32_t kPrefGateway = 2892;
constexpr uint32_t kPrefDns = 2896;
constexpr uint32_t kPrefSsid = 2781;  // 33 bytes
constexpr uint32_t kPrefPassPhraseStation = 2814;
constexpr uint32_t kPrefPassPhraseAp1 = 2612;
constexpr uint32_t kPrefPassPhraseAp2 = 2713;
constexpr uint32_t kLogEventLevel2 = 19, kLogEventLevel1 = 20;

void copy_out(char* out, size_t size, const char* text) {
  if (out) std::snprintf(out, size, "%s", text ? text : "");
}

// A number in the given base (0: any C base), the whole text; false otherwise.
bool parse_number(const char* text, int base, unsigned long* out) {
  if (!text || !*text || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, base);
  if (*end != 0 || errno != 0) return false;
  *out = v;
  return true;
}

uint32_t wave_number(const char* wave) {
  if (!wave) return 0;
  if (std::strcmp(wave, "tb") == 0) return 1;
  if (std::strcmp(wave, "bs") == 0) return 2;
  if (std::strcmp(wave, "cs") == 0) return 3;
  return 0;
}

// -1 empty (unchanged), else the band code, or -2 for a bad text.
int band_of(const char* text) {
  if (!text || !*text) return -1;
  if (std::strcmp(text, "2.4") == 0) return 0;
  if (std::strcmp(text, "5") == 0) return 1;
  return -2;
}

}  // namespace

extern "C" {

uint32_t X_BriscaControl_X_SetStreamingChannel(void*, const char* wave, const char* frequency,
                                               const char* tsid, const char* service_id) {
  const uint32_t w = wave_number(wave);
  unsigned long freq = 0, ts = 0, sid = 0;
  if (w == 0 || !parse_number(frequency, 10, &freq) || !parse_number(tsid, 0, &ts) ||
      !parse_number(service_id, 0, &sid) || freq == 0 || ts == 0 || sid == 0 || ts > 0xFFFF ||
      sid > 0xFFFF || freq > 0xFFFFFFFFul)
    return kDmsBadArgument;
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(19);
  if (gate != 0) return gate;
  const SystemManagerAdaptorInterface* sm = SystemManagerAdaptor_GetInterface();
  if (!sm) return kDmsActionFailed;
  sm->StopDtvPlay(nullptr);
  DRTPF_PD_Tessim_StopStreaming(reinterpret_cast<void*>(1), nullptr);
  // A refused channel selection starts no stream.
  if (sm->StartDtvPlayWithSelectChannel(nullptr, w, static_cast<uint32_t>(sid),
                                        static_cast<uint32_t>(freq), static_cast<uint32_t>(ts), 0,
                                        0, 0) != 0)
    return kDmsActionFailed;
  pd_tessim_ctrl_transcode_setting_t s{};
  if (DRTPF_PD_Tessim_GetTranscodeSetting(&s) != 0) return kDmsActionFailed;
  s.input_source = w;
  s.service_id = static_cast<uint32_t>(sid);
  if (DRTPF_PD_Tessim_SetTranscodeSetting(&s) != 0) return kDmsActionFailed;
  return 0;
}

uint32_t X_BriscaControl_X_SetNetworkSetting(void*, const char* connection_mode,
                                             const char* channel2g, const char* channel5g,
                                             const char* dhcp, uint32_t* ip, uint32_t* mask,
                                             uint32_t* gateway, uint32_t* dns, const char* ssid,
                                             const char* pass_phrase, const char* band,
                                             const char* ap_band) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(8);
  if (gate != 0) return gate;
  // Every check comes before the first store.
  uint8_t mode = 0, automatic = 0;
  const char* m = connection_mode ? connection_mode : "";
  if (std::strcmp(m, "AP") == 0) mode = 0;
  else if (std::strcmp(m, "ST") == 0) mode = 2;
  else if (std::strcmp(m, "STAND_ALONE") == 0) mode = 1;
  else if (std::strcmp(m, "AUTO") == 0) mode = 0, automatic = 1;
  else if (std::strcmp(m, "UNKNOWN") == 0) {
    DMS_LOG(1, "connetctionMode UNKNOWN\n");
    return kDmsArgumentMismatch;
  } else {
    DMS_LOG(1, "connectionMode error INVALID\n");
    flight_record_printf("SetNetworkSetting : connectionMode is invalid\n");
    return kDmsBadArgument;
  }
  flight_record_printf("SetNetworkSetting : %s\n", m);
  const int b = band_of(band), ab = band_of(ap_band);
  if (b == -2) {
    DMS_LOG(1, "band error(band = %s)\n", band);
    return kDmsBadArgument;
  }
  if (ab == -2) {
    DMS_LOG(1, "apBand error(apBand = %s)\n", ap_band);
    return kDmsBadArgument;
  }
  unsigned long ch2 = 0, ch5 = 0;
  const bool has2 = channel2g && *channel2g, has5 = channel5g && *channel5g;
  if (has2 && (!parse_number(channel2g, 10, &ch2) || ch2 < 1 || ch2 > 14)) {
    DMS_LOG(1, "channel2G error (channel2G = %s)\n", channel2g);
    return kDmsBadArgument;
  }
  if (has5 && (!parse_number(channel5g, 10, &ch5) || (ch5 != 36 && ch5 != 40 && ch5 != 44 && ch5 != 48))) {
    DMS_LOG(1, "channel5G error (channel5G = %s)\n", channel5g);
    return kDmsBadArgument;
  }
  const size_t ssid_len = ssid ? std::strlen(ssid) : 0;
  const size_t pass_len = pass_phrase ? std::strlen(pass_phrase) : 0;
  if (ssid_len > 32 || pass_len > 64) {
    DMS_LOG(1, "ssid or passPhrase error \n");  // the pass phrase itself is never logged
    return kDmsBadArgument;
  }
  int dhcp_value = -1;
  if (dhcp && *dhcp) {
    if (std::strcmp(dhcp, "ON") == 0) dhcp_value = 1;
    else if (std::strcmp(dhcp, "OFF") == 0) dhcp_value = 0;
    else return kDmsBadArgument;
  }

  DRTPF_Model_Pref_SetData(kPrefWifiMode, &mode, 1);
  DRTPF_Model_Pref_SetData(kPrefWifiAuto, &automatic, 1);
  if (b >= 0) {
    const uint8_t v = static_cast<uint8_t>(b);
    DRTPF_Model_Pref_SetData(kPrefBand, &v, 1);
  }
  if (ab >= 0) {
    const uint8_t v = static_cast<uint8_t>(ab);
    DRTPF_Model_Pref_SetData(kPrefApBand, &v, 1);
  }
  if (has2) {
    const uint8_t v = static_cast<uint8_t>(ch2);
    DRTPF_Model_Pref_SetData(kPrefChannel2G, &v, 1);
  }
  if (has5) {
    const uint8_t v = static_cast<uint8_t>(ch5);
    DRTPF_Model_Pref_SetData(kPrefChannel5G, &v, 1);
  }
  if (dhcp_value >= 0) {
    const uint8_t v = static_cast<uint8_t>(dhcp_value);
    DRTPF_Model_Pref_SetData(kPrefDhcp, &v, 1);
  }
  const struct {
    uint32_t* value;
    uint32_t offset;
  } words[] = {{ip, kPrefIpAddress}, {mask, kPrefSubnetMask}, {gateway, kPrefGateway}, {dns, kPrefDns}};
  for (const auto& w : words)
    if (w.value && *w.value != 0) DRTPF_Model_Pref_SetData(w.offset, w.value, 4);
  if (ssid_len > 0) {
    char field[33] = {};
    std::memcpy(field, ssid, ssid_len);
    DRTPF_Model_Pref_SetData(kPrefSsid, field, sizeof field);
  }
  if (pass_len > 0) {
    char field[65] = {};
    std::memcpy(field, pass_phrase, pass_len);
    if (mode == 2) {
      DRTPF_Model_Pref_SetData(kPrefPassPhraseStation, field, sizeof field);
    } else {
      DRTPF_Model_Pref_SetData(kPrefPassPhraseAp1, field, sizeof field);
      DRTPF_Model_Pref_SetData(kPrefPassPhraseAp2, field, sizeof field);
    }
    std::memset(field, 0, sizeof field);
  }
  if (DRTPF_Model_Pref_Flush() != 0) return kDmsActionFailed;
  // The new setting takes effect with a restart of the server (the launcher starts it again).
  return X_BriscaControl_RequestRebootForSetting();
}

uint32_t X_BriscaControl_X_SetLoggingLevel(void*, const char* level) {
  unsigned long v = 0;
  if (!parse_number(level, 10, &v) || (v != 1 && v != 2)) return kDmsBadArgument;
  const uint8_t b = static_cast<uint8_t>(v);
  DRTPF_Model_Pref_SetData(kPrefLoggingLevel, &b, 1);
  if (DRTPF_Model_Pref_Flush() != 0) {
    std::printf("%s[%d]: ERROR DRTPF_Model_Pref_Flush()\n", __func__, __LINE__);
    return kDmsActionFailed;
  }
  DRTPF_Model_LogSender_SendSyslogEvent(v == 2 ? kLogEventLevel2 : kLogEventLevel1, 0, 0, nullptr,
                                        0, nullptr, 0);
  return 0;
}

uint32_t X_BriscaControl_X_GetLoggingLevel(void*, char* level) {
  uint8_t v = 0;
  DRTPF_Model_Pref_GetData(kPrefLoggingLevel, &v, 1);
  if (level) std::snprintf(level, 128, "%u", v);
  return 0;
}

uint32_t X_BriscaControl_X_SetRecordingParameter(void*, uint8_t detachable) {
  if (DRTPF_Model_Pref_SetData(kPrefDetachableRec, &detachable, 1) != 0) return kDmsActionFailed;
  return DRTPF_Model_Pref_Flush() == 0 ? 0 : kDmsActionFailed;
}

uint32_t X_BriscaControl_X_GetRecordingParameter(void*, uint8_t* detachable) {
  uint8_t v = 0;
  if (DRTPF_Model_Pref_GetData(kPrefDetachableRec, &v, 1) != 0) return kDmsActionFailed;
  if (detachable) *detachable = v;
  return 0;
}

uint32_t X_BriscaControl_GetDeviceInfo(void*, char* product, char* version, char* unique_id) {
  if (!product || !version || !unique_id) return kDmsBadArgument;
  std::memset(product, 0, 16);
  std::memset(version, 0, 16);
  std::memset(unique_id, 0, 16);
  char text[256] = {};
  if (DRTPF_PD_GetProductInfoString(text) != 0 || !text[0]) std::snprintf(text, sizeof text, "Unknown");
  std::strncpy(product, text, 15);
  uint32_t len = 0;
  DRTPF_PD_GetMajorMinorSubminorVersionString(version, 16, &len);
  version[15] = 0;
  DRTPF_PD_GetProductUniqueId(unique_id, 16);
  return 0;
}

uint32_t X_BriscaControl_X_GetSystemTime(void*, char* time_text) {
  if (!drtpf_model_peers().datetime_is_valid_date()) return kDmsActionFailed;
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(pmo_time_getsystem(), &dt);  // answers the weekday
  if (time_text)
    std::snprintf(time_text, 20, "%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day,
                  dt.hour, dt.minute, dt.second);
  return 0;
}

uint32_t X_BriscaControl_X_GetSimpleVersion(void*, char* version) {
  char text[128] = {};
  DRTPF_PD_GetSimpleVersionString(text, sizeof text);
  text[15] = 0;
  copy_out(version, 128, text);
  return 0;
}

uint32_t X_BriscaControl_X_GetUDN(void*, char* udn) {
  uint8_t id[PD_UID_SERVER_LEN] = {};
  if (DRTPF_PD_GetServerUniqueId(id) != PD_UID_SERVER_LEN) {
    if (DRTPF_PD_GenerateServerUniqueId(id) != 0 || DRTPF_PD_SetServerUniqueId(id) != 0)
      return kDmsActionFailed;
  }
  char text[128] = {};
  if (DRTPF_PD_GetServerUniqueIdString(id, text) != 0) return kDmsActionFailed;
  const size_t n = strnlen(text, sizeof text);
  if (n == 0 || n > 58) return kDmsActionFailed;
  if (udn) std::snprintf(udn, 128, "uuid:%s", text);
  return 0;
}

uint32_t X_BriscaControl_X_GetDataDirPath(void*, char* path) {
  if (path) std::snprintf(path, 257, "%.256s", g_data_path);
  return 0;
}

uint32_t X_BriscaControl_X_UpgradeDevice(void*, const char*) {
  std::printf("%s[%d]: not implemented!!!!!!!\n", __func__, __LINE__);
  return kDmsNotImplemented;
}

uint32_t X_BriscaControl_X_Test(void*, const char* test_type, char* response) {
  if (test_type && std::strcmp(test_type, "Ombrel") == 0) {
    if (response) std::snprintf(response, 128, "%u", DRTPF_Model_Ombrel_testUser());
    return 0;
  }
  if (response) std::snprintf(response, 128, "0");
  return kDmsBadArgument;
}

}  // extern "C"

void X_BriscaControl_FillSettingActions(X_BriscaControlAdaptorTable* table) {
  table->X_SetStreamingChannel = X_BriscaControl_X_SetStreamingChannel;
  table->X_SetNetworkSetting = X_BriscaControl_X_SetNetworkSetting;
  table->X_SetLoggingLevel = X_BriscaControl_X_SetLoggingLevel;
  table->X_GetLoggingLevel = X_BriscaControl_X_GetLoggingLevel;
  table->X_SetRecordingParameter = X_BriscaControl_X_SetRecordingParameter;
  table->X_GetRecordingParameter = X_BriscaControl_X_GetRecordingParameter;
  table->GetDeviceInfo = X_BriscaControl_GetDeviceInfo;
  table->X_GetSystemTime = X_BriscaControl_X_GetSystemTime;
  table->X_GetSimpleVersion = X_BriscaControl_X_GetSimpleVersion;
  table->X_GetUDN = X_BriscaControl_X_GetUDN;
  table->X_GetDataDirPath = X_BriscaControl_X_GetDataDirPath;
  table->X_UpgradeDevice = X_BriscaControl_X_UpgradeDevice;
  table->X_Test = X_BriscaControl_X_Test;
}
