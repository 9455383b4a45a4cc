// The vendor tuner-control connection (type 4): every command is one operation of the vendor
// tuner-control adaptor, whose table the connection copies when it starts.
//
// Firmware updates: the firmware URL that arrives here comes from the home network. The tuner
// server only hands it on to the adaptor as a text; nothing in the tuner server downloads,
// stores as a file or runs what it names. Fetching and checking the image (origin, signature)
// is the media-server back end's task before any update is applied.
#include <cstdio>
#include <cstring>
#include <memory>

#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/conn_util.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/proxy_conns.h"
#include "tuner-server/proxy/proxy_trace.h"

namespace TunerIFProxy {
namespace {

using namespace conn;
using Text = TextOut<kBriscaTextSize>;

class X_BriscaControlThread : public CommandTableThread<X_BriscaControlThread> {
 public:
  using CommandTableThread::CommandTableThread;
  static const Command kCommands[];

  bool on_start() override {
    std::memset(&ops_, 0, sizeof(ops_));
    X_BriscaControlAdaptor_Initialize(&ops_);
    return true;
  }
  void on_end() override {}

  uint32_t update_firmware(DataSerializer& in, DataSerializer&) {
    std::string mode, url;
    if (!read_texts(in, mode, url)) return kRefused;
    return call_op(ops_.X_UpdateFirmware, mode.c_str(), url.c_str());
  }
  uint32_t update_firmware_remote(DataSerializer& in, DataSerializer& out) {
    std::string mode, url;
    if (!read_texts(in, mode, url)) return kRefused;
    Text text;
    uint32_t ret = call_op(ops_.X_UpdateFirmwareRemote, mode.c_str(), url.c_str(), text.buf);
    if (ret == 0) text.write_to(out);
    return ret;
  }
  uint32_t one_text(DataSerializer& in, uint32_t (*op)(void*, const char*)) {
    std::string text;
    if (!read_texts(in, text)) return kRefused;
    return call_op(op, text.c_str());
  }
  uint32_t trigger_update(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_TriggerUpdate);
  }
  uint32_t start_channel_scan(DataSerializer& in, DataSerializer& out) {
    std::string wave, range, freq, tsid, scan_type, area;
    if (!read_texts(in, wave, range, freq, tsid, scan_type, area)) return kRefused;
    TUNER_IF_PROXY_TRACE(
        "%s: broadcastWave=%s, range=%s, freqList=%s, tsidList=%s, scanType=%s, areaCode=%s\n",
        "process_command", wave.c_str(), range.c_str(), freq.c_str(), tsid.c_str(),
        scan_type.c_str(), area.c_str());
    Text report, scan;
    uint32_t ret = call_op(ops_.X_StartChannelScan, wave.c_str(), range.c_str(), freq.c_str(),
                           tsid.c_str(), scan_type.c_str(), area.c_str(), report.buf, scan.buf);
    return scan_reply(ret, report, scan, out);
  }
  uint32_t cancel_channel_scan(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_CancelChannelScan);
  }
  uint32_t stop_channel_scan(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_StopChannelScan);
  }
  uint32_t start_epg_scan(DataSerializer& in, DataSerializer& out) {
    std::string wave, range, tsid;
    if (!read_texts(in, wave, range, tsid)) return kRefused;
    TUNER_IF_PROXY_TRACE("%s: broadcastWave=%s, range=%s, tsidList=%s\n", "process_command",
                         wave.c_str(), range.c_str(), tsid.c_str());
    Text report, scan;
    uint32_t ret = call_op(ops_.X_StartEpgScan, wave.c_str(), range.c_str(), tsid.c_str(),
                           report.buf, scan.buf);
    return scan_reply(ret, report, scan, out);
  }
  uint32_t stop_epg_scan(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_StopEpgScan);
  }
  uint32_t start_board_scan(DataSerializer&, DataSerializer& out) {
    Text report, scan;
    uint32_t ret = call_op(ops_.X_StartBoardScan, report.buf, scan.buf);
    return scan_reply(ret, report, scan, out);
  }
  uint32_t stop_board_scan(DataSerializer& in, DataSerializer& out) {
    std::string scan_id;
    if (!read_texts(in, scan_id)) return kRefused;
    // The board text is far longer than the other texts (up to 62,250 bytes): its own buffer,
    // on the heap rather than the connection thread's stack.
    auto result = std::make_unique<TextOut<kBriscaBoardTextBytes + 1>>();
    Text count;
    uint32_t ret = call_op(ops_.X_StopBoardScan, scan_id.c_str(), result->buf, count.buf);
    TUNER_IF_PROXY_TRACE("%s: result_str=%s, count_str=%s\n", "process_command", result->buf,
                         count.buf);
    if (ret == 0) {
      result->write_to(out);
      count.write_to(out);
    }
    return ret;
  }
  uint32_t get_last_channel(DataSerializer& in, DataSerializer& out) {
    std::string text;
    if (!read_texts(in, text)) return kRefused;
    BriscaLastChannel rec{};
    uint16_t sid[3] = {};
    uint32_t ret =
        call_op(ops_.X_GetLastChannel, text.c_str(), &rec.wave, &sid[0], &sid[1], &sid[2]);
    if (ret != 0) return ret;
    std::memcpy(rec.service_id, sid, sizeof(sid));
    write(out, rec);
    return 0;
  }
  uint32_t get_last_content(DataSerializer&, DataSerializer& out) {
    uint32_t uid = 0;
    uint32_t ret = call_op(ops_.X_GetLastContent, &uid);
    if (ret == 0) write(out, uid);
    return ret;
  }
  uint32_t get_device_info(DataSerializer&, DataSerializer& out) {
    TextOut<16> product, version, unique_id;
    uint32_t ret = call_op(ops_.GetDeviceInfo, product.buf, version.buf, unique_id.buf);
    if (ret != 0) return ret;
    BriscaDeviceInfo rec{};
    std::memcpy(rec.product, product.buf, sizeof(rec.product));
    std::memcpy(rec.version, version.buf, sizeof(rec.version));
    std::memcpy(rec.unique_id, unique_id.buf, sizeof(rec.unique_id));
    write(out, rec);
    return 0;
  }
  uint32_t set_network_setting(DataSerializer& in, DataSerializer&) {
    std::string t1, t2, t3, t4, t5, t6, t7, t8;
    uint32_t w[4];
    if (!read_texts(in, t1, t2, t3, t4) || !read(in, w) || !read_texts(in, t5, t6, t7, t8))
      return kRefused;
    return call_op(ops_.X_SetNetworkSetting, t1.c_str(), t2.c_str(), t3.c_str(), t4.c_str(),
                   &w[0], &w[1], &w[2], &w[3], t5.c_str(), t6.c_str(), t7.c_str(), t8.c_str());
  }
  uint32_t set_transcode_setting(DataSerializer& in, DataSerializer&) {
    Text f[5];
    if (!read_five(in, f)) return kRefused;
    return call_op(ops_.X_SetTranscodeSetting, f[0].buf, f[1].buf, f[2].buf, f[3].buf, f[4].buf);
  }
  uint32_t get_transcode_setting(DataSerializer& in, DataSerializer& out) {
    Text f[5];
    if (!read_five(in, f)) return kRefused;
    uint32_t ret =
        call_op(ops_.X_GetTranscodeSetting, f[0].buf, f[1].buf, f[2].buf, f[3].buf, f[4].buf);
    if (ret == 0) write_five(f, out);
    return ret;
  }
  uint32_t set_user_setting(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_SetUserSetting);
  }
  uint32_t format_drive(DataSerializer&, DataSerializer&) { return call_op(ops_.X_FormatDrive); }
  uint32_t reset_all(DataSerializer& in, DataSerializer&) { return one_text(in, ops_.X_ResetAll); }
  uint32_t set_tuner_setting(DataSerializer& in, DataSerializer&) {
    std::string attenuator, power;
    if (!read_texts(in, attenuator, power)) return kRefused;
    return call_op(ops_.X_SetTunerSetting, attenuator.c_str(), power.c_str());
  }
  uint32_t test(DataSerializer& in, DataSerializer& out) {
    std::string type;
    if (!read_texts(in, type)) return kRefused;
    Text response;
    uint32_t ret = call_op(ops_.X_Test, type.c_str(), response.buf);
    if (ret == 0) response.write_to(out);
    return ret;
  }
  uint32_t get_ofdm_tuner_info(DataSerializer&, DataSerializer& out) {
    Text f[5];
    uint32_t ret =
        call_op(ops_.X_GetOfdmTunerInfo, f[0].buf, f[1].buf, f[2].buf, f[3].buf, f[4].buf);
    if (ret == 0) write_five(f, out);
    return ret;
  }
  uint32_t set_tuning(DataSerializer& in, DataSerializer&) {
    std::string wave, frequency;
    if (!read_texts(in, wave, frequency)) return kRefused;
    return call_op(ops_.X_SetTuning, wave.c_str(), frequency.c_str());
  }
  uint32_t set_logging_level(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_SetLoggingLevel);
  }
  uint32_t text_query(uint32_t (*op)(void*, char*), DataSerializer& out) {
    Text text;
    uint32_t ret = call_op(op, text.buf);
    if (ret == 0) text.write_to(out);
    return ret;
  }
  uint32_t get_logging_level(DataSerializer&, DataSerializer& out) {
    return text_query(ops_.X_GetLoggingLevel, out);
  }
  uint32_t upgrade_device(DataSerializer& in, DataSerializer&) {
    return one_text(in, ops_.X_UpgradeDevice);
  }
  uint32_t get_state_versatile(DataSerializer&, DataSerializer& out) {
    BriscaStateVersatile rec{};
    uint16_t v[3] = {};
    Text f[5];
    uint32_t ret = call_op(ops_.X_GetStateVersatile, &rec.b, &v[0], &v[1], &v[2], f[0].buf,
                           f[1].buf, f[2].buf, f[3].buf, f[4].buf);
    if (ret != 0) return ret;
    std::memcpy(rec.v, v, sizeof(v));
    for (int i = 0; i < 5; ++i) std::memcpy(rec.field[i], f[i].buf, kBriscaTextSize);
    write(out, rec);
    return 0;
  }
  uint32_t get_system_time(DataSerializer&, DataSerializer& out) {
    return text_query(ops_.X_GetSystemTime, out);
  }
  uint32_t set_streaming_channel(DataSerializer& in, DataSerializer&) {
    std::string wave, frequency, tsid, sid;
    if (!read_texts(in, wave, frequency, tsid, sid)) return kRefused;
    return call_op(ops_.X_SetStreamingChannel, wave.c_str(), frequency.c_str(), tsid.c_str(),
                   sid.c_str());
  }
  uint32_t get_simple_version(DataSerializer&, DataSerializer& out) {
    return text_query(ops_.X_GetSimpleVersion, out);
  }
  uint32_t get_udn(DataSerializer&, DataSerializer& out) {
    return text_query(ops_.X_GetUDN, out);
  }
  uint32_t get_data_dir_path(DataSerializer&, DataSerializer& out) {
    TextOut<kBriscaDataDirPathSize> path;
    uint32_t ret = call_op(ops_.X_GetDataDirPath, path.buf);
    if (ret == 0) path.write_to(out);
    return ret;
  }
  uint32_t set_recording_parameter(DataSerializer& in, DataSerializer&) {
    uint8_t detachable = 0;
    if (!read(in, detachable)) return kRefused;
    return call_op(ops_.X_SetRecordingParameter, detachable);
  }
  uint32_t get_recording_parameter(DataSerializer&, DataSerializer& out) {
    uint8_t detachable = 0;
    uint32_t ret = call_op(ops_.X_GetRecordingParameter, &detachable);
    if (ret == 0) write(out, detachable);
    return ret;
  }

 private:
  static uint32_t scan_reply(uint32_t ret, const Text& report, const Text& scan,
                             DataSerializer& out) {
    if (ret != 0) return ret;
    TUNER_IF_PROXY_TRACE("%s: reportContainerID=%s, scanID=%s\n", "process_command", report.buf,
                         scan.buf);
    report.write_to(out);
    scan.write_to(out);
    return 0;
  }
  // The 640-byte settings record into five terminated texts.
  static bool read_five(DataSerializer& in, Text (&f)[5]) {
    BriscaFiveTexts rec;
    if (!read(in, rec)) return false;
    for (int i = 0; i < 5; ++i) std::memcpy(f[i].buf, rec.field[i], kBriscaTextSize);
    return true;
  }
  static void write_five(const Text (&f)[5], DataSerializer& out) {
    BriscaFiveTexts rec;
    for (int i = 0; i < 5; ++i) std::memcpy(rec.field[i], f[i].buf, kBriscaTextSize);
    write(out, rec);
  }

  X_BriscaControlAdaptorTable ops_{};
};

using T = X_BriscaControlThread;
const T::Command T::kCommands[] = {
    {kBcUpdateFirmware, &T::update_firmware},
    {kBcUpdateFirmwareRemote, &T::update_firmware_remote},
    {kBcTriggerUpdate, &T::trigger_update},
    {kBcStartChannelScan, &T::start_channel_scan},
    {kBcCancelChannelScan, &T::cancel_channel_scan},
    {kBcStopChannelScan, &T::stop_channel_scan},
    {kBcStartEpgScan, &T::start_epg_scan},
    {kBcStopEpgScan, &T::stop_epg_scan},
    {kBcStartBoardScan, &T::start_board_scan},
    {kBcStopBoardScan, &T::stop_board_scan},
    {kBcGetLastChannel, &T::get_last_channel},
    {kBcGetLastContent, &T::get_last_content},
    {kBcGetDeviceInfo, &T::get_device_info},
    {kBcSetNetworkSetting, &T::set_network_setting},
    {kBcSetTranscodeSetting, &T::set_transcode_setting},
    {kBcGetTranscodeSetting, &T::get_transcode_setting},
    {kBcSetUserSetting, &T::set_user_setting},
    {kBcFormatDrive, &T::format_drive},
    {kBcResetAll, &T::reset_all},
    {kBcSetTunerSetting, &T::set_tuner_setting},
    {kBcTest, &T::test},
    {kBcGetOfdmTunerInfo, &T::get_ofdm_tuner_info},
    {kBcSetTuning, &T::set_tuning},
    {kBcSetLoggingLevel, &T::set_logging_level},
    {kBcGetLoggingLevel, &T::get_logging_level},
    {kBcUpgradeDevice, &T::upgrade_device},
    {kBcGetStateVersatile, &T::get_state_versatile},
    {kBcGetSystemTime, &T::get_system_time},
    {kBcSetStreamingChannel, &T::set_streaming_channel},
    {kBcGetSimpleVersion, &T::get_simple_version},
    {kBcGetUDN, &T::get_udn},
    {kBcGetDataDirPath, &T::get_data_dir_path},
    {kBcSetRecordingParameter, &T::set_recording_parameter},
    {kBcGetRecordingParameter, &T::get_recording_parameter},
};

}  // namespace

void RegisterBriscaControlConnection() {
  RegisterConnectionType({TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL, "X_BriscaControlThread",
                          make_connection<X_BriscaControlThread>});
}

}  // namespace TunerIFProxy
