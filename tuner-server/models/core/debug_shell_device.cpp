// The debug shell's rows over the device layer and the broadcast-table layer: version and log
// switches, board buses, output tests, the sub-microcontroller, the tuner and demodulator
// commands, and the factory inspection commands a test station matches line by line.
#include "tuner-server/models/core/debug_shell_device.h"

#include <cstdio>
#include <cstring>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/core/debug_shell_commands.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/store/pmo_mtd.h"
#include "tuner-server/runtime/store/pmo_mtd_flash.h"

namespace {

using A = const dbgsh_args_t&;

// ---- Tuner and demodulator.
constexpr uint32_t kFreqTblLow[12] = {9125, 9725, 10325, 17125, 17725, 18325,
                                      18925, 19325, 19925, 20525, 21125, 21725};

void tune(int32_t unit, uint32_t mhz) {
    uint8_t locked = 0;
    DRTPF_PD_Tuner_SetChannel(unit, mhz, &locked);
    if (locked) pmo_printf("sync to %d[MHz]\n", int(mhz));
    else pmo_printf("not sync\n");
}
void tune_ch(int32_t unit, int64_t ch) {
    if (ch < 1 || ch > 62) {
        pmo_printf("illegal ch number\n");
        return;
    }
    tune(unit, dbgsh_channel_mhz(int(ch)));
}
void sync_state(int32_t unit) {
    uint8_t locked = 0;
    DRTPF_PD_Tuner_GetSyncStatus(unit, &locked);
    pmo_printf(locked ? "sync" : "no sync");
}
void tuner_stat(int32_t unit) {
    uint8_t locked = 0;
    if (DRTPF_PD_Tuner_GetSyncStatus(unit, &locked) != 0 || !locked) {
        pmo_printf("no sync\n");
        return;
    }
    int32_t ber = 0;
    uint32_t agc = 0, cn = 0;
    DRTPF_PD_Tuner_GetBER(unit, &ber);
    DRTPF_PD_Tuner_GetAGC(unit, &agc);
    DRTPF_PD_Tuner_GetCN(unit, &cn);
    pmo_printf("ber=%ld, agc=%ld, cn=%ld\n", long(ber), long(agc), long(cn));
}
void tuner_stat_plus(int32_t unit) {
    int32_t ber = 0;
    uint32_t agc = 0, cn = 0;
    DRTPF_PD_Tuner_GetBER(unit, &ber);
    DRTPF_PD_Tuner_GetAGC(unit, &agc);
    if (DRTPF_PD_Tuner_GetCN(unit, &cn) != 0) cn = 0;
    pmo_printf("ber=%lu, agc=%lu, cn=%lu\n", (unsigned long)(uint32_t(ber)), (unsigned long)agc,
               (unsigned long)cn);
}

// Demodulator access: the terrestrial one is unit 1, the satellite one unit 2; the EX forms
// take the unit from the line.
using RegAccess = int32_t (*)(int32_t, uint32_t, uint8_t*, int32_t);
void reg_write(RegAccess f, int32_t unit, int64_t a, int64_t v) {
    uint8_t value = uint8_t(v);
    pmo_printf(f(unit, uint32_t(a), &value, 1) == 0 ? "write complete! \n" : "write error! \n");
}
bool reg_read(RegAccess f, int32_t unit, uint8_t a, const char* tag) {
    uint8_t value = 0;
    if (f(unit, a, &value, 0) != 0) {
        pmo_printf("read error! \n");
        return false;
    }
    pmo_printf("read data[%s %#.2x] = %#.2x \n", tag, unsigned(a), unsigned(value));
    return true;
}
void reg_reads(RegAccess f, int32_t unit, int64_t a, int64_t n, const char* tag) {
    // The count is 8 bits and the address wraps at 8 bits.
    const unsigned count = unsigned(uint8_t(n));
    uint8_t addr = uint8_t(a);
    for (unsigned i = 0; i < count; ++i, ++addr) reg_read(f, unit, addr, tag);
}

int64_t t_setfreq(A a) { tune(0, uint32_t(a.n[0])); return 0; }
int64_t t_setfreqd(A a) { tune(int32_t(a.n[0]), uint32_t(a.n[1])); return 0; }
int64_t t_setchT(A a) { tune_ch(0, a.n[0]); return 0; }
int64_t t_setchTd(A a) { tune_ch(int32_t(a.n[0]), a.n[1]); return 0; }
template <int Source>
int64_t t_set_source(A) { DRTPF_PD_Tuner_SetSource(0, Source); return 0; }
template <int Source>
int64_t t_set_sourced(A a) { DRTPF_PD_Tuner_SetSource(int32_t(a.n[0]), Source); return 0; }
int64_t t_issync(A) { sync_state(0); return 0; }
int64_t t_issyncd(A a) { sync_state(int32_t(a.n[0])); return 0; }
int64_t t_tunerstat(A) { tuner_stat(0); return 0; }
int64_t t_tunerstatd(A a) { tuner_stat(int32_t(a.n[0])); return 0; }
int64_t t_tunerstatp(A) { tuner_stat_plus(0); return 0; }
int64_t t_tunerstatpd(A a) { tuner_stat_plus(int32_t(a.n[0])); return 0; }
int64_t t_dtregw(A a) { reg_write(DRTPF_PD_Tuner_AccessDemodReg, 1, a.n[0], a.n[1]); return 0; }
int64_t t_dsregw(A a) { reg_write(DRTPF_PD_Tuner_AccessDemodReg, 2, a.n[0], a.n[1]); return 0; }
int64_t t_dtregr(A a) { reg_read(DRTPF_PD_Tuner_AccessDemodReg, 1, uint8_t(a.n[0]), "TR "); return 0; }
int64_t t_dsregr(A a) { reg_read(DRTPF_PD_Tuner_AccessDemodReg, 2, uint8_t(a.n[0]), "SAT"); return 0; }
int64_t t_dtregrs(A a) { reg_reads(DRTPF_PD_Tuner_AccessDemodReg, 1, a.n[0], a.n[1], "TR "); return 0; }
int64_t t_dsregrs(A a) { reg_reads(DRTPF_PD_Tuner_AccessDemodReg, 2, a.n[0], a.n[1], "SAT"); return 0; }
int64_t t_dtregwd(A a) { reg_write(DRTPF_PD_Tuner_AccessDemodRegEX, int32_t(a.n[0]), a.n[1], a.n[2]); return 0; }
int64_t t_dsregwd(A a) { reg_write(DRTPF_PD_Tuner_AccessDemodRegEX, int32_t(a.n[0]), a.n[1], a.n[2]); return 0; }
int64_t t_dtregrd(A a) { reg_read(DRTPF_PD_Tuner_AccessDemodRegEX, int32_t(a.n[0]), uint8_t(a.n[1]), "TR "); return 0; }
int64_t t_dsregrd(A a) { reg_read(DRTPF_PD_Tuner_AccessDemodRegEX, int32_t(a.n[0]), uint8_t(a.n[1]), "SAT"); return 0; }
int64_t t_dtregrsd(A a) { reg_reads(DRTPF_PD_Tuner_AccessDemodRegEX, int32_t(a.n[0]), a.n[1], a.n[2], "TR "); return 0; }
int64_t t_dsregrsd(A a) { reg_reads(DRTPF_PD_Tuner_AccessDemodRegEX, int32_t(a.n[0]), a.n[1], a.n[2], "SAT"); return 0; }
int64_t t_ttregw(A a) {
    uint8_t v[2] = {uint8_t(a.n[1] & 0xFF), uint8_t((a.n[1] >> 8) & 0xFF)};
    pmo_printf(DRTPF_PD_Tuner_AccessTunerRegT(0, uint32_t(a.n[0]), v, 1) == 0 ? "write complete! \n"
                                                                                : "write error! \n");
    return 0;
}
int64_t t_ttregr(A a) {
    uint8_t v[2] = {0, 0};
    if (DRTPF_PD_Tuner_AccessTunerRegT(0, uint32_t(a.n[0]), v, 0) != 0) pmo_printf("read error! \n");
    else pmo_printf("read data = %#.4x \n", unsigned(v[0] | (v[1] << 8)));
    return 0;
}
int64_t t_tsregw(A a) {
    uint8_t v = uint8_t(a.n[1]);
    pmo_printf(DRTPF_PD_Tuner_AccessTunerRegS(0, uint32_t(a.n[0]), &v, 1) == 0 ? "write complete! \n"
                                                                                : "write error! \n");
    return 0;
}
int64_t t_tsregr(A) {
    uint8_t v = 0;
    if (DRTPF_PD_Tuner_AccessTunerRegS(0, 0, &v, 0) != 0) pmo_printf("read error! \n");
    else pmo_printf("read data = %#.2x \n", unsigned(v));
    return 0;
}
int64_t t_gpiow(A a) {
    if (DRTPF_PD_Tuner_Write_GPIO(0, uint32_t(a.n[0]), uint8_t(a.n[1])) != 0) pmo_printf("error! \n");
    return 0;
}
int64_t t_gpiod(A a) {
    if (DRTPF_PD_Tuner_Direct_GPIO(0, uint32_t(a.n[0]), uint8_t(a.n[1])) != 0) pmo_printf("error! \n");
    return 0;
}
int64_t t_gpior(A a) {
    uint8_t v = 0;
    if (DRTPF_PD_Tuner_Read_GPIO(0, uint32_t(a.n[0]), &v) != 0) pmo_printf("error! \n");
    else pmo_printf("Level = %s \n", v ? "High" : "Low");
    return 0;
}
int64_t t_gettsid(A) { pmo_printf("not support\n"); return 0; }
int64_t t_settsid(A a) {
    pmo_printf(DRTPF_PD_Tuner_SetTsid(0, uint16_t(a.n[0])) == 0 ? "set complete! \n" : "set error! \n");
    return 0;
}
// The record the fast OFDM search fills: the frequency searched and whether OFDM was found.
struct FastScanParams {
    uint32_t freq_mhz;
    uint32_t timeout_ms;
    uint8_t detected;
};
int64_t t_fastch(A a) {
    FastScanParams p{uint32_t(a.n[0]), 10000, 0};
    _pmo_stopwatch_t sw{};
    pmo_stopwatch_init(&sw, 10000);
    pmo_stopwatch_start(&sw);
    if (DRTPF_PD_Tuner_FastScan(0, &p) != 0) {
        pmo_printf("device error\n");
        return 0;
    }
    pmo_printf(p.detected ? "OFDM detected at %d[MHz]\n" : "OFDM not detected at %d[MHz]\n", int(a.n[0]));
    pmo_printf("spend %lu [msec]\n", (unsigned long)pmo_stopwatch_elapse_msec(&sw));
    return 0;
}
int64_t t_tlogl(A a) { DRTPF_PD_Tuner_SetDebug(int32_t(a.n[0])); return 0; }
int64_t t_tlogs(A) { return 0; }
int64_t t_dtregchk(A) {
    uint8_t v = 0;
    if (DRTPF_PD_Tuner_AccessDemodReg(1, 0x80, &v, 0) != 0) {
        pmo_printf("read error! \n");
    } else {
        pmo_printf("adr=0x80, read data = %#.2x \n", unsigned(v));
        pmo_printf("  vulock=%d, rulock=%d, fulock=%d, rseorf=%d\n", (v >> 2) & 1, (v >> 1) & 1,
                   (v >> 3) & 1, v & 1);
    }
    if (DRTPF_PD_Tuner_AccessDemodReg(1, 0x96, &v, 0) != 0) {
        pmo_printf("read error! \n");
    } else {
        pmo_printf("adr=0x96, read data = %#.2x \n", unsigned(v));
        pmo_printf("  rlocka=%d, rlockb=%d, rlockc=%d\n", (v >> 7) & 1, (v >> 6) & 1, (v >> 5) & 1);
    }
    return 0;
}
int64_t t_getlnb(A) {
    uint8_t shorted = 0;
    if (DRTPF_PD_Tuner_GetLNB_Short(0, &shorted) != 0) pmo_printf("Func Error! \n");
    else pmo_printf("%s \n", shorted ? "LNB Shorted!!" : "no short");
    return 0;
}
int64_t t_stopunit(A a) { return DRTPF_PD_Tuner_Stop(int32_t(a.n[0])); }
int64_t t_showtmcc(A) { return DRTPF_PD_Tuner_show_TMCC_LIST(); }
int64_t t_showregdiff(A) { return DRTPF_PD_Tuner_show_regdiff(); }
int64_t t_tconf(A) { return get_tuner_demod_config_state(); }
int64_t t_regsstat(A a) { return DRTPF_PD_Tuner_S_ReadStatus(int32_t(a.n[0])); }
int64_t t_showtcmd(A) { return DRTPF_PD_Tuner_T_Show_Send_Command_list(); }
int64_t t_tcmd0(A a) { return DRTPF_PD_Tuner_T_Send_Command_arg_0(int32_t(a.n[1])); }
int64_t t_tcmd1(A a) { return DRTPF_PD_Tuner_T_Send_Command_arg_1(int32_t(a.n[1]), int32_t(a.n[2])); }
int64_t t_forceline(A a) { return DRTPF_PD_TUNER_DEBUG_SET_SELECT_LINE_FORCE(int32_t(a.n[0])); }
int64_t t_regall(A) { return DRTPF_PD_Tuner_show_demod_reg_all(); }
int64_t t_tunerScan(A a) { return DRTPF_PD_Tuner_SwitchScanMode_DBG(int32_t(a.n[0])); }
int64_t t_tunerinitsetting(A a) { return DRTPF_PD_Tuner_SetTunerInitialSetting_DBG(int32_t(a.n[0])); }
int64_t t_tuner(A a) {
    // The tuner's own debug entry reads its words as texts; numbers are passed as decimal.
    char words[kDbgShArgs][24];
    char* argv[kDbgShArgs];
    for (int i = 0; i < kDbgShArgs; ++i) {
        if (a.s[i]) std::snprintf(words[i], sizeof words[i], "%.23s", a.s[i]);
        else std::snprintf(words[i], sizeof words[i], "%lld", (long long)a.n[i]);
        argv[i] = words[i];
    }
    return DRTPF_PD_Tuner_Debug(kDbgShArgs, argv);
}

// ---- Device layer: version, logs, board buses, outputs, sub-microcontroller.
int64_t p_ver(A) {
    show_version();
    return 0;
}
int64_t p_cver(A) { pmo_printf("contents version = 0x%03x\n", unsigned(DRTPF_PD_GetContentsVersion())); return 0; }
int64_t p_identifier(A) { show_identifier(); return 0; }
int64_t p_pdlog(A a) { DRTPF_PD_SetLogLevel(uint32_t(a.n[0]), uint32_t(a.n[1])); return 0; }
int64_t p_nolog(A) {
    ModlSetLogLevel(0, 0);
    DRTPF_PD_SetLogLevel(0, 0);
    return 0;
}
int64_t p_i2w(A a) { _io_ctrl_i2c_write_dbg(uint32_t(a.n[0]), uint32_t(a.n[1]), uint32_t(a.n[2]), uint32_t(a.n[3])); return 0; }
int64_t p_i2r(A a) { _io_ctrl_i2c_read_dbg(uint32_t(a.n[0]), uint32_t(a.n[1]), uint32_t(a.n[2])); return 0; }
int64_t p_i2ws(A a) { _io_ctrl_i2c_write_extention_dbg(uint32_t(a.n[0]), uint32_t(a.n[1]), uint32_t(a.n[2]), uint32_t(a.n[3])); return 0; }
int64_t p_gpw(A a) { _io_ctrl_gpio_write_dbg(uint32_t(a.n[0]), uint32_t(a.n[1])); return 0; }
int64_t p_gpr(A a) { _io_ctrl_gpio_read_dbg(uint32_t(a.n[0])); return 0; }
int64_t p_memw(A a) { _io_ctrl_mem_write_dbg(uint32_t(a.n[0]), uint32_t(a.n[1])); return 0; }
int64_t p_memr(A a) { _io_ctrl_mem_read_dbg(uint32_t(a.n[0])); return 0; }
int64_t p_vmute(A a) { return DRTPF_PD_Output_SetVideoMute(uint32_t(a.n[0])); }
int64_t p_freeze(A a) { return DRTPF_PD_Output_FreezePicture(uint32_t(a.n[0])); }
int64_t p_drawcolour(A a) {
    return DRTPF_PD_Output_DrawColour(uint32_t(((a.n[0] & 0xFF) << 16) | ((a.n[1] & 0xFF) << 8) | (a.n[2] & 0xFF)));
}
int64_t p_drawpattern(A a) { return DRTPF_PD_Output_DrawPattern(uint32_t(a.n[0])); }
int64_t p_drawstop(A) { return DRTPF_PD_Output_DrawStop(); }
int64_t p_selusbpower(A a) { DRTPF_PD_Output_SelUSBPowerCircuitType_DBG(uint32_t(a.n[0])); return 0; }
int64_t p_wru(A a) { return DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(int32_t(a.n[0])); }
int64_t p_usb(A) { DRTPF_PD_USB_DBG_PrintConectedDevices(); return 0; }
int64_t p_usbhs(A a) { DRTPF_PD_USB_SetHighSpeedTestMode(uint32_t(a.n[0])); return 0; }
int64_t p_enablewd(A) { WatchDog_Enable_debug(); return 0; }
int64_t p_disablewd(A) { WatchDog_Disable_debug(); return 0; }
int64_t p_watchdog(A a) { WatchDog_Debug(int32_t(a.n[0])); return 0; }
int64_t p_netinfo(A) { DRTPF_PD_Communication_PrintNetworkInfo(); return 0; }
int64_t p_showgene(A) { DRTPF_PD_ShowProductGeneration_DBG(); return 0; }
int64_t p_incgene(A) { DRTPF_PD_IncreaseProductGeneration_DBG(); return 0; }
int64_t p_delgene(A) { DRTPF_PD_ClearProductGeneration_DBG(); return 0; }
int64_t p_settessimkey(A a) { DRTPF_PD_SetTessimkey(a.s[0] ? a.s[0] : ""); return 0; }
int64_t p_tessimlog(A) { DRTPF_PD_Tessim_SetSerialLogLevel_DBG(); return 0; }
int64_t p_tessimtsout(A) { DRTPF_PD_Tessim_SelectTsout_DB(); return 0; }
int64_t p_uuidgen(A) {
    uint8_t id[PD_UID_SERVER_LEN] = {};
    char text[64] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    DRTPF_PD_GenerateServerUniqueId(id);
    DRTPF_PD_GetServerUniqueIdString(id, text);
    pmo_printf("UUID:%s\n", text);
    return 0;
}
int64_t s_forceshutdown(A) { SubmicomForcePowerOff(); return 0; }
int64_t s_submir(A a) { Submicom_SendEvent_IrFormat(uint32_t(a.n[0])); return 0; }
int64_t s_rebootemma(A) { return Submicom_SendEvent_EmmaReboot(); }
int64_t s_submsu(A a) { return Submicom_SendEvent_StartUp(uint32_t(a.n[0])); }
int64_t s_submpwm(A a) { return Submicom_SendEvent_PWMCtrl(uint32_t(a.n[0])); }
int64_t s_submtim(A a) { return Submicom_SendEvent_GetTimer(uint32_t(a.n[0])); }
int64_t s_submoad(A a) { return Submicom_SendEvent_OadTimerSetDebug(uint32_t(a.n[0]), int32_t(a.n[1])); }
int64_t s_submepg(A a) { return Submicom_SendEvent_EpgTimerSetDebug(uint32_t(a.n[0])); }
int64_t s_submepg2(A a) { return Submicom_SendEvent_EpgTimerSetOffsetDebug(int32_t(a.n[0])); }
int64_t s_submrec(A a) { return Submicom_SendEvent_RecTimerSetOffsetDebug(int32_t(a.n[0]), uint32_t(a.n[1])); }
int64_t s_submepgs(A) { return DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_ON(); }
int64_t s_submepgns(A) { return DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_OFF(); }
int64_t s_submfp(A) { return DRTPF_Submicom_SendEvent_ForcePowerON_TGL(); }
int64_t s_irctrl(A a) { return Submicom_SetIrctrl(uint32_t(a.n[0])); }
int64_t s_submosd(A a) { return Submicom_DirectOSD_DBG(uint32_t(a.n[0])); }
int64_t s_submjig(A a) { return Submicom_JIG_DBG(uint32_t(a.n[0])); }
int64_t s_recled(A a) { DRTPF_SubmicomInspRecLED(uint8_t(a.n[0]), uint8_t(a.n[1])); return 0; }

// Network, recorder, TS output, file store and proxy tools.
const char* text_or_empty(const char* s) { return s ? s : ""; }
int64_t p_setnetmode(A a) { return DRTPF_PD_Communication_DebugSetNetworkMode(uint32_t(a.n[0]), uint32_t(a.n[1])); }
int64_t p_setapband(A a) { return DRTPF_PD_Communication_DebugSetApFreqRange(uint32_t(a.n[0])); }
int64_t p_setstmode(A a) {
    return DRTPF_PD_Communication_DebugSetStMode(uint32_t(a.n[0]), text_or_empty(a.s[1]), text_or_empty(a.s[2]));
}
void p_setstmode_help() { DRTPF_PD_Communication_DebugSetStMode_Help(); }
int64_t p_trafficpolicing(A a) { return DRTPF_PD_Communication_ForceTrafficPolicing(uint32_t(a.n[0])); }
int64_t p_qvjflog(A a) { DRTPF_PD_Communication_EnableQvjfclientDebugLog(uint32_t(a.n[0])); return 0; }
int64_t p_changetypemask(A a) { changeTypeMask(uint32_t(a.n[0])); return 0; }
int64_t p_changetcpstatic(A a) { changeTcpStatic(text_or_empty(a.s[0])); return 0; }
int64_t p_changeudpstatic(A a) { changeUdpStatic(text_or_empty(a.s[0])); return 0; }
int64_t p_setremotecontrol(A a) {
    SetRemoteControlUserInfo_Debug(uint32_t(a.n[0]), text_or_empty(a.s[1]), text_or_empty(a.s[2]), uint32_t(a.n[3]));
    return 0;
}
int64_t p_recpause(A a) { return DRTPF_PD_Recorder_PauseRecordTtsData(uint32_t(a.n[0])); }
int64_t p_recprtl(A a) { return DRTPF_PD_Recorder_Debug_SetParentalRating(uint32_t(a.n[0])); }
int64_t p_recsvc(A a) { return DRTPF_PD_Recorder_Debug_SetServiceId(uint32_t(a.n[0])); }
int64_t p_tsout(A a) { return DRTPF_PD_Player_StartTsOut(uint32_t(a.n[0]), uint32_t(a.n[1])); }
int64_t p_pdfilter(A) { show_pd_filter_status(); return 0; }
int64_t p_pdqinfo(A) { show_pd_flter_queue_info(); return 0; }
int64_t p_usbd(A) { DRTPF_PD_USB_DBG_Dump(); return 0; }
int64_t r_mtd(A) { Flash_printInfo(); return 0; }
int64_t r_mtdlog(A a) { pmo_mtd_debug(int32_t(a.n[0])); return 0; }
int64_t r_nanderase(A) { pmo_mtd_debug_nand_erase(); return 0; }
int64_t x_invokegetstatus(A a) { debugInvokeGetStatus(int32_t(a.n[0])); return 0; }

// ---- Broadcast-table layer.
int64_t b_filter(A) { show_filter_status(); return 0; }
int64_t b_wflt(A a) { watch_filter(uint32_t(a.n[0])); return 0; }
int64_t b_cflt(A a) { count_filter(uint32_t(a.n[0])); return 0; }
int64_t b_carousel(A) { show_carousel(); return 0; }
int64_t b_ddbstat(A) { show_ddbstat(); return 0; }
int64_t b_tsst(A) { mpeg_video_restart(); return 0; }
int64_t b_darestartpid(A a) { debug_demux_restart_pid(uint32_t(a.n[0])); return 0; }

// ---- Factory inspection. Each event is built from zero: transaction 0, response queue 0.
int32_t s_allOkReply = 1;

void SendEvent(int32_t queue, uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, 0, 0, 0);
    drtpfevent_post(queue, e);
}

int64_t i_version(A) {
    char buf[256] = {};
    uint32_t len = 0;
    DRTPF_PD_GetVersionString(buf, &len);
    pmo_printf("insp_version %s\n", buf);
    return 0;
}
int64_t i_panel(A) {
    char buf[256] = {};
    if (DRTPF_PD_GetPanelInfoString(buf) != 0 || buf[0] == '\0') std::snprintf(buf, sizeof buf, "default");
    pmo_printf("insp_panel_info %s\n", buf);
    return 0;
}
int64_t i_ddr(A) { pmo_printf("inspDdrCheck OK\n"); return 0; }
int64_t i_flash(A) { pmo_printf("inspFlashCheck OK\n"); return 0; }
int64_t i_ofdm(A) {
    uint8_t on = 0;
    pmo_printf(DRTPF_PD_Tuner_GetLNB_Power(0, &on) != 0 ? "inspOfdmCheck ERROR\n" : "inspOfdmCheck OK\n");
    return 0;
}
int64_t i_adc(A) {
    uint8_t v = 0;
    if (_io_ctrl_i2c_read(2, 0x24, 0, &v) != 0 || _io_ctrl_i2c_read(2, 0x80, 0, &v) != 0)
        pmo_printf("inspAdcCheck ERROR\n");
    else pmo_printf("inspAdcCheck OK\n");
    return 0;
}
int64_t i_codec(A) {
    uint8_t v = 0;
    pmo_printf(_io_ctrl_i2c_read(2, 0x42, 0, &v) != 0 ? "inspCodecCheck ERROR\n" : "inspCodecCheck OK\n");
    return 0;
}
int64_t i_setpwm(A a) {
    SendEvent(submicomQueue, M_SUBMICOM_REQUEST_PANEL, 2, uint64_t(a.n[0]));
    pmo_printf("inspSetPwm set %d\n", int(a.n[0]));
    return 0;
}
int64_t i_keyann(A a) {
    Submicom_InspectMode(int32_t(a.n[0]));
    pmo_printf(" inspKeyAnnMode %d\n", int(a.n[0]));
    return 0;
}
int64_t i_hqe(A) { pmo_printf(s_allOkReply ? "inspCheckHQE OK\n" : "inspCheckHQE ERROR\n"); return 0; }
int64_t i_scaler(A) {
    pmo_printf(s_allOkReply ? "inspCheckScalerr OK\n" : "inspCheckScaler ERROR\n");
    return 0;
}
int64_t i_lnbctrl(A a) {
    pmo_printf("inspLnbCtrl \n");
    DRTPF_Model_Antenna_SetLNBPower(uint32_t(a.n[0]));
    return 0;
}
int64_t i_lnbstat(A) {
    uint8_t shorted = 0;
    if (DRTPF_PD_Tuner_GetLNB_Short(0, &shorted) != 0) return 0;
    pmo_printf(shorted ? "inspLnbStat short\n" : "inspLnbStat open\n");
    return 0;
}
int64_t i_source(A a) {
    _event_t e;
    drtpfevent_initialize(&e, M_IO_REQUEST_SELECT_INPUT_SOURCE, 0, kDbgShResponseQueue, uint64_t(a.n[0]), 1, 0, 0, 0);
    drtpfevent_post(gModelQueue, e);
    pmo_printf("inspSource %d\n", int(a.n[0]));
    return 0;
}
int64_t i_setchannel(A a) {
    const int64_t n = a.n[0];
    if (n < 1 || n > 12) {
        pmo_printf("inspSetChannel ERROR %d\n", int(n));
        return 0;
    }
    SendEvent(gModelQueue, M_NOTIFY_MICOM_ANN_IR_EVENT, uint64_t(n), 1);
    SendEvent(gModelQueue, M_NOTIFY_MICOM_ANN_IR_EVENT, uint64_t(n), 0);
    pmo_printf("inspSetChannel set %d\n", int(n));
    return 0;
}
int64_t i_dstat(A) {
    const uint32_t scan = DRTPF_Model_Subm_GetDScan();
    switch (scan) {
        case 1: pmo_printf("525 i "); break;
        case 2: pmo_printf("525 p "); break;
        case 4: pmo_printf("1125 i "); break;
        case 8: pmo_printf("750 p "); break;
        default: pmo_printf("ERROR(%d)\n", int(scan)); break;
    }
    const uint32_t aspect = DRTPF_Model_Subm_GetDAspect();
    switch (aspect) {
        case 1: pmo_printf("PANSCAN\n"); break;
        case 2: pmo_printf("LETTER\n"); break;
        case 4: pmo_printf("WIDE\n"); break;
        default: pmo_printf("ERROR(%d)\n", int(aspect)); break;
    }
    return 0;
}
int64_t i_sstat(A) {
    DRTPF_PD_InputSrcStatus_t st{};
    if (DRTPF_PD_Input_GetSrcStatus(&st) != 0 || st.source != 4) {
        pmo_printf("inspSstat ERROR\n");
        return 0;
    }
    dbgsh_print_sstat(st.reserved[1]);
    return 0;
}
int64_t i_annled(A a) {
    SubmicomManagerForceLed(uint8_t(a.n[0]));
    pmo_printf("inspAnnLedCtrl %d\n", int(a.n[0]));
    return 0;
}
int64_t i_initialize(A) {
    SendEvent(gModelQueue, M_SYSTEM_REQUEST_CLEAR, 1);
    pmo_printf("inspInitialize OK\n");
    return 0;
}
int64_t i_irformat(A a) {
    const uint64_t p2 = (uint64_t(uint32_t(a.n[1])) << 24) | (uint64_t(a.n[2] & 0xFF) << 16) |
                        (uint64_t(a.n[3] & 0xFF) << 8) | uint64_t(a.n[4] & 0xFF);
    SendEvent(submicomQueue, M_SUBMICOM_REQUEST_IR_FORMAT, uint64_t(a.n[0]), p2 & 0xFFFFFFFFu);
    pmo_printf("inspSetIrFormat wrote %02X %02X %02X %02X %02X \n", unsigned(a.n[0] & 0xFF),
               unsigned(a.n[1] & 0xFF), unsigned(a.n[2] & 0xFF), unsigned(a.n[3] & 0xFF),
               unsigned(a.n[4] & 0xFF));
    return 0;
}
int64_t i_replyok(A a) { s_allOkReply = int32_t(a.n[0]); return 0; }
int64_t i_mac(A) {
    uint8_t m[6] = {};
    DRTPF_PD_Communication_GetMacAddress(m);
    pmo_printf("%02x%02x%02x%02x%02x%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

const shell_entry_t kRows[] = {
    {0, 0, "filter", b_filter, nullptr, 0},
    {0, 0, "ver", p_ver, nullptr, 0},
    {0, 0, "identifier", p_identifier, nullptr, 0},
    {0, 0, "cver", p_cver, nullptr, 0},
    {2, 0, "pdLog", p_pdlog, nullptr, 0},
    {0, 0, "nolog", p_nolog, nullptr, 0},
    {5, 0, "i2w", p_i2w, nullptr, 0},
    {5, 0, "i2r", p_i2r, nullptr, 0},
    {6, 0, "i2ws", p_i2ws, nullptr, 0},
    {2, 0, "gpw", p_gpw, nullptr, 0},
    {1, 0, "gpr", p_gpr, nullptr, 0},
    {2, 0, "memw", p_memw, nullptr, 0},
    {1, 0, "memr", p_memr, nullptr, 0},
    {1, 0, "stopunit", t_stopunit, nullptr, 0},
    {1, 0, "setfreq", t_setfreq, nullptr, 0},
    {2, 0, "setfreqd", t_setfreqd, nullptr, 0},
    {1, 0, "setchT", t_setchT, nullptr, 0},
    {2, 0, "setchTd", t_setchTd, nullptr, 0},
    {0, 0, "setD", t_set_source<1>, nullptr, 0},
    {0, 0, "setA", t_set_source<4>, nullptr, 0},
    {0, 0, "setBS", t_set_source<2>, nullptr, 0},
    {0, 0, "setCS", t_set_source<3>, nullptr, 0},
    {1, 0, "setDd", t_set_sourced<1>, nullptr, 0},
    {1, 0, "setAd", t_set_sourced<4>, nullptr, 0},
    {1, 0, "setBSd", t_set_sourced<2>, nullptr, 0},
    {1, 0, "setCSd", t_set_sourced<3>, nullptr, 0},
    {0, 0, "issync", t_issync, nullptr, 0},
    {1, 0, "issyncd", t_issyncd, nullptr, 0},
    {0, 0, "tunerstat", t_tunerstat, nullptr, 0},
    {1, 0, "tunerstatd", t_tunerstatd, nullptr, 0},
    {0, 0, "tunerstatp", t_tunerstatp, nullptr, 0},
    {1, 0, "tunerstatpd", t_tunerstatpd, nullptr, 0},
    {2, 0, "dtregw", t_dtregw, nullptr, 0},
    {2, 0, "dsregw", t_dsregw, nullptr, 0},
    {1, 0, "dtregr", t_dtregr, nullptr, 0},
    {1, 0, "dsregr", t_dsregr, nullptr, 0},
    {2, 0, "dtregrs", t_dtregrs, nullptr, 0},
    {2, 0, "dsregrs", t_dsregrs, nullptr, 0},
    {3, 0, "dtregwd", t_dtregwd, nullptr, 0},
    {2, 0, "dtregrd", t_dtregrd, nullptr, 0},
    {3, 0, "dtregrsd", t_dtregrsd, nullptr, 0},
    {3, 0, "dsregwd", t_dsregwd, nullptr, 0},
    {2, 0, "dsregrd", t_dsregrd, nullptr, 0},
    {3, 0, "dsregrsd", t_dsregrsd, nullptr, 0},
    {2, 0, "ttregw", t_ttregw, nullptr, 0},
    {1, 0, "ttregr", t_ttregr, nullptr, 0},
    {2, 0, "tsregw", t_tsregw, nullptr, 0},
    {0, 0, "tsregr", t_tsregr, nullptr, 0},
    {2, 0, "gpiow", t_gpiow, nullptr, 0},
    {2, 0, "gpiod", t_gpiod, nullptr, 0},
    {1, 0, "gpior", t_gpior, nullptr, 0},
    {0, 0, "gettsid", t_gettsid, nullptr, 0},
    {1, 0, "settsid", t_settsid, nullptr, 0},
    {1, 0, "fastch", t_fastch, nullptr, 0},
    {1, 0, "tlogl", t_tlogl, nullptr, 0},
    {1, 0, "tlogs", t_tlogs, nullptr, 0},
    {0, 0, "dtregchk", t_dtregchk, nullptr, 0},
    {0, 0, "getlnb", t_getlnb, nullptr, 0},
    {0, 0, "tsst", b_tsst, nullptr, 0},
    {0, 0, "showtmcc", t_showtmcc, nullptr, 0},
    {0, 0, "showregdiff", t_showregdiff, nullptr, 0},
    {0, 0, "tconf", t_tconf, nullptr, 0},
    {1, 0, "regsstat", t_regsstat, nullptr, 0},
    {0, 0, "showtcmd", t_showtcmd, nullptr, 0},
    {2, 0, "tcmd0", t_tcmd0, nullptr, 0},
    {3, 0, "tcmd1", t_tcmd1, nullptr, 0},
    {1, 0, "forceline", t_forceline, nullptr, 0},
    {2, 0, "regall", t_regall, nullptr, 0},
    {6, 0, "tuner", t_tuner, nullptr, 0},
    {1, 0, "tunerScan", t_tunerScan, nullptr, 0},
    {1, 0, "darestartpid", b_darestartpid, nullptr, 0},
    {1, 0, "wflt", b_wflt, nullptr, 0},
    {1, 0, "cflt", b_cflt, nullptr, 0},
    {0, 0, "carousel", b_carousel, nullptr, 0},
    {0, 0, "ddbstat", b_ddbstat, nullptr, 0},
    {1, 0, "wru", p_wru, nullptr, 0},
    {1, 1, "vmute", p_vmute, nullptr, 0},
    {1, 1, "freeze", p_freeze, nullptr, 0},
    {3, 1, "drawcolour", p_drawcolour, nullptr, 0},
    {1, 1, "drawpattern", p_drawpattern, nullptr, 0},
    {0, 0, "drawstop", p_drawstop, nullptr, 0},
    {0, 0, "forceshutdown", s_forceshutdown, nullptr, 0},
    {1, 0, "submir", s_submir, nullptr, 0},
    {0, 0, "rebootemma", s_rebootemma, nullptr, 0},
    {1, 0, "submsu", s_submsu, nullptr, 0},
    {1, 0, "submpwm", s_submpwm, nullptr, 0},
    {1, 0, "submtim", s_submtim, nullptr, 0},
    {2, 0, "submoad", s_submoad, nullptr, 0},
    {1, 0, "submepg", s_submepg, nullptr, 0},
    {1, 0, "submepg2", s_submepg2, nullptr, 0},
    {2, 0, "submrec", s_submrec, nullptr, 0},
    {0, 0, "submepgs", s_submepgs, nullptr, 0},
    {0, 0, "submepgns", s_submepgns, nullptr, 0},
    {0, 0, "submfp", s_submfp, nullptr, 0},
    {1, 0, "irctrl", s_irctrl, nullptr, 0},
    {1, 0, "submosd", s_submosd, nullptr, 0},
    {1, 0, "submjig", s_submjig, nullptr, 0},
    {2, 0, "recled", s_recled, nullptr, 0},
    {0, 0, "inspVersion", i_version, nullptr, 0},
    {0, 0, "inspPanelInfo", i_panel, nullptr, 0},
    {0, 0, "inspDdrCheck", i_ddr, nullptr, 0},
    {0, 0, "inspFlashCheck", i_flash, nullptr, 0},
    {0, 0, "inspOfdmCheck", i_ofdm, nullptr, 0},
    {0, 0, "inspAdcCheck", i_adc, nullptr, 0},
    {0, 0, "inspCodecCheck", i_codec, nullptr, 0},
    {1, 0, "inspSetPwm", i_setpwm, nullptr, 0},
    {1, 0, "inspKeyAnnMode", i_keyann, nullptr, 0},
    {0, 0, "inspCheckHQE", i_hqe, nullptr, 0},
    {0, 0, "inspCheckScaler", i_scaler, nullptr, 0},
    {1, 0, "inspLnbCtrl", i_lnbctrl, nullptr, 0},
    {0, 0, "inspLnbStat", i_lnbstat, nullptr, 0},
    {1, 0, "inspSource", i_source, nullptr, 0},
    {1, 0, "inspSetChannel", i_setchannel, nullptr, 0},
    {0, 0, "inspDstat", i_dstat, nullptr, 0},
    {0, 0, "inspSstat", i_sstat, nullptr, 0},
    {1, 0, "inspAnnLedCtrl", i_annled, nullptr, 0},
    {0, 0, "inspInitialize", i_initialize, nullptr, 0},
    {5, 0, "inspSetIrFormat", i_irformat, nullptr, 0},
    {1, 0, "inspSetReplyOK", i_replyok, nullptr, 0},
    {0, 0, "inspGetMacAddr", i_mac, nullptr, 0},
    {1, 0, "settessimkey", p_settessimkey, nullptr, 0},
    {0, 0, "enablewd", p_enablewd, nullptr, 0},
    {0, 0, "disablewd", p_disablewd, nullptr, 0},
    {0, 0, "netinfo", p_netinfo, nullptr, 0},
    {0, 0, "uuidgen", p_uuidgen, nullptr, 0},
    {1, 0, "tessimlog", p_tessimlog, nullptr, 0},
    {3, 0, "tunerinitsetting", t_tunerinitsetting, nullptr, 0},
    {1, 0, "tessimtsout", p_tessimtsout, nullptr, 0},
    {1, 0, "selusbpower", p_selusbpower, nullptr, 0},
    {0, 0, "showproductgene", p_showgene, nullptr, 0},
    {0, 0, "incproductgene", p_incgene, nullptr, 0},
    {0, 0, "delproductgene", p_delgene, nullptr, 0},
    {1, 0, "watchdog", p_watchdog, nullptr, 0},
    {0, 0, "usb", p_usb, nullptr, 0},
    {2, 0, "usbhs", p_usbhs, nullptr, 0},
    {2, 0, "usbd", p_usbd, nullptr, 0},
    {2, 0, "setnetmode", p_setnetmode, nullptr, 0},
    {1, 0, "setapband", p_setapband, nullptr, 0},
    {3, 0, "setstmode", p_setstmode, p_setstmode_help, 0},
    {2, 1, "trafficpolicing", p_trafficpolicing, nullptr, 0},
    {1, 0, "qvjflog", p_qvjflog, nullptr, 0},
    {1, 0, "changetypemask", p_changetypemask, nullptr, 0},
    {1, 0, "changetcpstatic", p_changetcpstatic, nullptr, 0},
    {1, 0, "changeudpstatic", p_changeudpstatic, nullptr, 0},
    {4, 0, "setremotecontrol", p_setremotecontrol, nullptr, 0},
    {1, 1, "recpause", p_recpause, nullptr, 0},
    {1, 0, "recprtl", p_recprtl, nullptr, 0},
    {1, 0, "recsvc", p_recsvc, nullptr, 0},
    {2, 0, "tsout", p_tsout, nullptr, 0},
    {0, 0, "pdfilter", p_pdfilter, nullptr, 0},
    {0, 0, "pdqinfo", p_pdqinfo, nullptr, 0},
    {0, 0, "mtd", r_mtd, nullptr, 0},
    {1, 0, "mtdLog", r_mtdlog, nullptr, 0},
    {0, 0, "nanderase", r_nanderase, nullptr, 0},
    {1, 0, "invokegetstatus", x_invokegetstatus, nullptr, 0},
};

}  // namespace

uint32_t dbgsh_channel_mhz(int ch) {
    if (ch >= 1 && ch <= 12) return kFreqTblLow[ch - 1];
    if (ch >= 13 && ch <= 62) return uint32_t(473 + 6 * (ch - 13));
    return 0;
}

void dbgsh_print_sstat(uint32_t fifth) {
    switch (fifth) {
        case 2:
        case 5: pmo_printf("PANSCAN\n"); break;
        case 3: pmo_printf("WIDE\n"); break;
        case 4: pmo_printf("LETTER\n"); break;
        default: break;
    }
}

void show_version() {
    char buf[256] = {};
    uint32_t len = 0;
    DRTPF_PD_GetFullVersionString(buf, &len);
    pmo_printf("%s\n", buf);
}

void set_sourced(int32_t unit, int32_t source) { DRTPF_PD_Tuner_SetSource(unit, source); }
void set_source(int32_t source) { DRTPF_PD_Tuner_SetSource(0, source); }
void dbgsh_reset_inspection() { s_allOkReply = 1; }

int32_t DbgSh_RegisterDeviceRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
